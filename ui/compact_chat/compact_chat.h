#pragma once
// What the workspace's compact chat asks of the chat panel: the reply to show, a short status
// label, and the send gate that the panel's own composer shares, so both refuse alike.

#include <optional>
#include <string>
#include <string_view>

#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kFinishEditing = "Finish choosing or editing the conversation before sending.";
inline constexpr std::string_view kCloseSetup = "Close conversation setup before sending.";
inline constexpr std::string_view kCompactChatClosing = "Chat is closing.";
inline constexpr std::string_view kRecoverStorage = "Recover conversation storage before sending.";
inline constexpr std::string_view kFinishConnectionSetup = "Finish connection setup before sending.";
inline constexpr std::string_view kFinishCurrentResponse = "Finish or recover the current response before sending.";
inline constexpr std::string_view kConnectAccount = "Connect an account before sending.";
inline constexpr std::string_view kEnterMessage = "Enter a message.";
inline constexpr std::string_view kWaitForRepl = "Wait for the native consent REPL.";
inline constexpr std::string_view kWaitForGroup = "Wait for the active group operation.";
inline constexpr std::string_view kConfigureConversation = "Configure this conversation before sending.";
inline constexpr std::string_view kFinishVeySession = "Finish or reconnect the current Vey session before sending.";

// Messages with the user role; for a Vey conversation, its messages whose role is "user" in
// any ASCII case.
std::size_t user_message_count(const Conversation& conversation);
// The refusal text unless it is what the last message already says.
std::optional<std::string> distinct_refusal(const Conversation& conversation);

std::optional<std::string> compact_latest_reply(const ChatPanel& panel);
std::optional<std::string_view> compact_status_label(const ChatPanel& panel);
std::optional<std::string> compact_send_blocker(const ChatPanel& panel, std::string_view message);

}  // namespace halvo::ui::chat
