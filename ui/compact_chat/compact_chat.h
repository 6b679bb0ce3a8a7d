#pragma once
// What the workspace's compact chat asks of the chat panel: the reply to show and a short status
// label. Its send gate is the panel's own (`ChatPanel::compact_send_blocker`).

#include <optional>
#include <string>
#include <string_view>

#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

// Messages with the user role; for a Vey conversation, its messages whose role is "user" in
// any ASCII case.
std::size_t user_message_count(const Conversation& conversation);
// The refusal text unless it is what the last message already says.
std::optional<std::string> distinct_refusal(const Conversation& conversation);

std::optional<std::string> compact_latest_reply(const ChatPanel& panel);
std::optional<std::string_view> compact_status_label(const ChatPanel& panel);

}  // namespace halvo::ui::chat
