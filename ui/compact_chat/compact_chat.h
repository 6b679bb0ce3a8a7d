#pragma once
// What the workspace's compact chat asks of the chat panel: the reply to show, a short status
// label, the notices and the controls it offers. Its send gate is the panel's own
// (`ChatPanel::compact_send_blocker`).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

// Messages with the user role; for a Vey conversation, its messages whose role is "user" in
// any ASCII case.
std::size_t user_message_count(const Conversation& conversation);
// The refusal text unless it is what the last message already says.
std::optional<std::string> distinct_refusal(const Conversation& conversation);

std::optional<std::string> compact_latest_reply(const ChatPanel& panel);
std::optional<std::string_view> compact_status_label(const ChatPanel& panel);

// The notice lines under the compact bar, each once: the panel's status and notice and the
// selected conversation's error, then the status label unless it says nothing new (ready, or
// the sending the reply line already shows).
std::vector<std::string> compact_notices(const ChatPanel& panel);
// What the compact bar offers beside its reply: the reconnect of a Vey session that was
// interrupted, a new conversation once the session has ended or while another connection's
// conversation is read, and then also the way back to this connection's chat.
bool compact_offers_reconnect(const ChatPanel& panel);
bool compact_offers_new_conversation(const ChatPanel& panel);
bool compact_offers_return(const ChatPanel& panel);
// The composer's state the compact bar shows: a reply in progress (stop instead of send), the
// service being checked (the provider's save or the account's reload), and no bound account.
bool compact_reply_in_progress(const ChatPanel& panel);
bool compact_checking(const ChatPanel& panel);
bool compact_account_unbound(const ChatPanel& panel);

}  // namespace halvo::ui::chat
