#pragma once
// The chat panel's text fields as assistive technology reaches them: the conversation search
// ("chat.thread-search") and the open Vey response fields ("halvo.chat.response." and a digest).
// A request is applied only to the field its id names; a field that closed is refused, never
// replaced by another.
//
//   attach_chat_semantics(panel, scene, cx);                     // once the window's scene exists
//   auto field = HALVO_TRY(accessible_chat_field(panel, id, cx.app()));

#include <expected>
#include <string>
#include <string_view>

#include "glaze/app/app.h"
#include "ui/accessibility/atspi/platform_adapter.h"
#include "ui/chat/chat_actions.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat {

inline constexpr std::string_view kThreadSearchId = "chat.thread-search";
inline constexpr std::string_view kResponseFieldPrefix = "halvo.chat.response.";

inline constexpr std::string_view kThreadSearchClosed = "Conversation search is closed.";
inline constexpr std::string_view kResponseFieldGone = "The Vey response field is no longer present.";

// The action payload of a painted control: this prefix and then the chat action it runs (a
// focus action carries the prefix alone), so that the window routes it to the chat panel.
inline constexpr std::string_view kControlAction = "chat-control:";
inline constexpr std::string_view kControlGone = "This Chat control is no longer shown.";
inline constexpr std::string_view kControlDisabled = "This Chat control is not available now.";
inline constexpr std::string_view kControlUnsupported = "This Chat control does not take that action.";

// The window's semantic capture: the panel's controls and fields publish into it from now on.
void attach_chat_semantics(ChatPanel& panel, semantic::SemanticSceneHandle scene, glaze::Context<ChatPanel>& cx);

// Whether an id is one of the chat panel's fields.
bool is_chat_field_id(std::string_view id);

// The field the id names while it is shown, else the refusal sentence.
std::expected<glaze::Entity<input::TextInput>, std::string> accessible_chat_field(const ChatPanel& panel,
                                                                                  std::string_view id,
                                                                                  const glaze::App& app);

// A request on the control painted under `id` in the panel's last captured frame: a press runs
// its chat action, a focus request moves focus to it. The control is looked up by its id, so
// one that is no longer drawn, or drawn disabled, is refused rather than guessed at.
std::optional<std::string> perform_control_accessibility_action(ChatPanel& panel, std::string_view id,
                                                                const accessibility::ActionRequest& request,
                                                                glaze::Window* window, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
