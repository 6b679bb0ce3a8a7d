#pragma once
// A hosted group message delivered to every member in turn: the message and its deliveries,
// one hosted turn submitted per member (saved and flushed before it is sent, never resent once
// it may have reached the service) and polled until it completes; "Check replies" re-polls the
// saved turns without sending anything.
//
//   if (auto refused = chat::send_group_message(panel, text, cx)) panel.status = *refused;

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "domain/chat/group_conversation.h"
#include "glaze/app/context.h"
#include "ui/chat/chat_records.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::chat {

class ChatPanel;

inline constexpr std::size_t kGroupPollAttempts = 240;
inline constexpr std::chrono::milliseconds kGroupPollInterval{1500};
inline constexpr std::size_t kMaxHostedTurns = 4096;
inline constexpr std::size_t kMaxGroupMessageCharacters = 6000;

enum class GroupTurnMode : std::uint8_t { send, check };

// The group as the domain's group rules read it.
::halvo::chat::ChatGroup domain_group(const ChatGroup& group);
// "grp_", the message id and the thread id with every "-" removed.
std::string group_submission_key(std::string_view message_id, std::string_view thread_id);
// Whether a delivery of the group is dispatched but not settled (Sending or NeedsCheck).
bool has_unresolved_delivery(const ChatGroup& group);

// The send pipeline's group branch: its refusals, then the message and its group turn.
std::optional<std::string> send_group_message(ChatPanel& panel, std::string_view text, glaze::Context<ChatPanel>& cx);
std::optional<std::string> start_group_turn(ChatPanel& panel, const std::string& group_id, const std::string& message_id,
                                            GroupTurnMode mode, glaze::Context<ChatPanel>& cx);

// One member's hosted submission (the existing turn's id when there is one) and one poll.
struct SubmissionInputs {
  ProviderProfile profile;
  std::string state_directory;
  std::string connection_namespace;
  std::string thread_id;
  std::string request_text;
  std::string submission_key;
  std::optional<std::string> turn_id;
};
::halvo::ServiceResult<std::string> submit_hosted_turn(const SubmissionInputs& inputs);
struct HostedTurnState {
  std::string state;
  std::optional<std::string> reply;
};
std::expected<HostedTurnState, std::string> fetch_hosted_turn(const ProviderProfile& profile, std::string_view state_directory,
                                                             std::string_view connection_namespace,
                                                             std::string_view thread_id, std::string_view turn_id);

}  // namespace halvo::ui::chat
