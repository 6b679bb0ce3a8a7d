#pragma once
// The chat panel's action keys: every control of the chat view hands its key to
// `handle_action`, which changes the panel and returns nothing or one refusal sentence for the
// panel's status. Prefix keys ("thread:", "group.select:", ...) carry an argument after the
// prefix; fixed keys match exactly.
//
//   if (auto refusal = handle_action(panel, "chat.rail.new-thread", cx)) panel.status = *refusal;

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/system_prompt.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kChatClosing = "Chat is closing; wait for shutdown to finish.";
inline constexpr std::string_view kActionUnavailable = "This Chat action is not available.";
inline constexpr std::string_view kNewConversationTitle = "New conversation";
inline constexpr std::size_t kMaxSavedGroups = 50;
inline constexpr std::string_view kReplConsentByGesture =
    "Approve or reject a native REPL command with its button in the Chat panel.";

// `window`, when given, is the window the control was used in ("chat.search" moves its focus).
std::optional<std::string> handle_action(ChatPanel& panel, std::string_view key, glaze::Context<ChatPanel>& cx,
                                         glaze::Window* window = nullptr);

// The user's decision on the pending native REPL command proposal: the argument of a
// "repl.resolve:" control. Only the drawn approve and reject controls call it; the text key of
// `handle_action` refuses, since routes and plugins can reach that one.
std::optional<std::string> resolve_repl_proposal(ChatPanel& panel, std::string_view argument,
                                                 glaze::Context<ChatPanel>& cx);
// Stops the native session (its events still queued go to the transcript) and closes the REPL
// thread.
void stop_native_repl(ChatPanel& panel, glaze::Context<ChatPanel>& cx);

// A view's text handed to Chat: checked, then set as the source of a new conversation; the new
// conversation's thread, or the refusal.
std::expected<ActiveThread, std::string> attach_source(ChatPanel& panel, SelectedChatSource source,
                                                       glaze::Context<ChatPanel>& cx);
// Replaces (or, with none, clears) the selected source of the active conversation.
std::optional<std::string> replace_selected_source(ChatPanel& panel, std::optional<SelectedChatSource> source,
                                                   glaze::Context<ChatPanel>& cx);

// Starts a new conversation of the current namespace and selects it.
void new_conversation(ChatPanel& panel, glaze::Context<ChatPanel>& cx);
std::optional<std::string> select_group(ChatPanel& panel, const std::string& id, glaze::Context<ChatPanel>& cx);
std::optional<std::string> choose_recipient(ChatPanel& panel, ChatRecipient persona, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
