#pragma once
// The chat panel's action keys: every control of the chat view hands its key to
// `handle_action`, which changes the panel and returns nothing or one refusal sentence for the
// panel's status. Prefix keys ("thread:", "group.select:", ...) carry an argument after the
// prefix; fixed keys match exactly.
//
//   if (auto refusal = handle_action(panel, "chat.rail.new-thread", cx)) panel.status = *refusal;

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kChatClosing = "Chat is closing; wait for shutdown to finish.";
inline constexpr std::string_view kActionUnavailable = "This Chat action is not available.";
inline constexpr std::string_view kNewConversationTitle = "New conversation";
// Hosted group turns, the hosted catalogue, Vey reconnection and the native REPL session are not
// part of this build yet: their keys pass their own checks and then answer this.
inline constexpr std::string_view kGroupTurnsUnavailable = "This Chat action is not connected yet.";
inline constexpr std::size_t kMaxSavedGroups = 50;

// `window`, when given, is the window the control was used in ("chat.search" moves its focus).
std::optional<std::string> handle_action(ChatPanel& panel, std::string_view key, glaze::Context<ChatPanel>& cx,
                                         glaze::Window* window = nullptr);

// Starts a new conversation of the current namespace and selects it.
void new_conversation(ChatPanel& panel, glaze::Context<ChatPanel>& cx);
std::optional<std::string> select_group(ChatPanel& panel, const std::string& id, glaze::Context<ChatPanel>& cx);
std::optional<std::string> choose_recipient(ChatPanel& panel, ChatRecipient persona, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
