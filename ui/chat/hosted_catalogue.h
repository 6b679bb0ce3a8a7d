#pragma once
// The Halvo account's hosted conversations and agents ("threads" and "bots") as the chat panel
// lists them for its groups: the account connection check every hosted request passes, and the
// catalogue refresh (a background fetch with its limits, applied on the main thread only while
// the account it was fetched for is still the panel's).
//
//   if (auto refused = chat::refresh_hosted_catalogue(panel, cx)) panel.status = *refused;

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/context.h"
#include "platform/chat/connection.h"
#include "platform/records/hosted_conversation_records.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::chat {

class ChatPanel;

inline constexpr std::size_t kMaxHostedThreads = 4096;
inline constexpr std::size_t kMaxHostedBots = 256;
inline constexpr std::size_t kMaxHostedTitleBytes = 1024;
inline constexpr std::size_t kMaxHostedNameBytes = 1024;

struct HostedConnection {
  platform::chat::ChatConnection connection;
  std::string model;
};
// The account gateway of `profile` while its stored credential still gives `captured_namespace`.
std::expected<HostedConnection, std::string> hosted_account_connection(const ProviderProfile& profile,
                                                                      std::string_view state_directory,
                                                                      std::string_view captured_namespace);

struct HostedCatalogue {
  std::vector<records::hosted::CloudThread> threads;
  std::vector<records::hosted::CloudRecipient> bots;
};
// The two GETs and every check of the catalogue, all or nothing (background thread).
std::expected<HostedCatalogue, std::string> fetch_hosted_catalogue(const ProviderProfile& profile,
                                                                  std::string_view state_directory,
                                                                  std::string_view captured_namespace);
// Checks the lists of a fetched catalogue; the refusal, if any.
std::optional<std::string> check_hosted_catalogue(const HostedCatalogue& catalogue);

std::optional<std::string> refresh_hosted_catalogue(ChatPanel& panel, glaze::Context<ChatPanel>& cx);
void apply_hosted_catalogue(ChatPanel& panel, std::string_view captured_namespace,
                            std::expected<HostedCatalogue, std::string> result);

}  // namespace halvo::ui::chat
