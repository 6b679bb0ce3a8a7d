#pragma once
// The checks a provider turn passes off the main thread before it may leave the machine, in a
// fixed order, and the request they build: the profile, the account credential, the namespace
// captured at send time, the conversation's connection identity, the route and its model.
// The gate and the Sources re-check belong to the send pipeline and come in as callbacks.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/chat/connection.h"
#include "ui/chat/chat_records.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kStoppedBeforeSent = "Stopped before the message was sent.";
inline constexpr std::string_view kCredentialChanged =
    "The account credential changed. Reconcile the connection in Settings before sending; your draft is retained.";
inline constexpr std::string_view kConnectHalvoAccount =
    "Connect your Halvo account in Chat settings before sending. Your draft is retained.";
inline constexpr std::string_view kForeignConversation =
    "This conversation belongs to a different or unverifiable account/provider. Its history and draft are retained; "
    "start a new conversation for this connection.";
inline constexpr std::string_view kChooseAdvertisedModel = "Choose a model advertised by this provider.";
inline constexpr std::string_view kNoRunnableModel = "No runnable Chat model is available.";
inline constexpr std::string_view kCatalogDefaultModel = "catalog-default";

using ModelLister = std::function<::halvo::ServiceResult<platform::chat::ModelCatalogue>(
    const platform::chat::ChatConnection& connection)>;

struct TurnInputs {
  ProviderProfile profile;
  std::optional<std::string> send_namespace;
  std::vector<ChatMessage> history;
  std::optional<ConnectionIdentity> identity;
  std::string system_prompt;
  std::string submitted_text;
  std::string state_directory;
  std::optional<std::string> idempotency_key;                   // the submission's key
  std::function<bool()> gate_open;                              // the dispatch gate is still open
  std::function<std::optional<std::string>()> check_sources;    // the Sources passages still hold
  ModelLister list_models;                                      // none: the chat worker's catalogue request
};

struct PreparedTurn {
  platform::chat::ChatConnection connection;
  platform::chat::ChatRequest request;
  ConnectionIdentity identity;
  std::string connection_namespace;
  std::string model;
};

std::expected<PreparedTurn, std::string> prepare_turn(const TurnInputs& inputs);

// The connection a profile and its stored credential give (the model "catalog-default" when the
// profile names none); the error text otherwise.
std::expected<platform::chat::ChatConnection, std::string> profile_connection(const ProviderProfile& profile,
                                                                             std::optional<std::string_view> credential);

}  // namespace halvo::ui::chat
