#pragma once
// The chat panel's main screen: the button that opens the actions menu, the assistant identity
// header, the account prompt of an unbound connection, the actions menu, the notices (with the
// way back and a new conversation while another connection's conversation is read), the
// conversation setup surface and the transcript list (kept in step with the shown conversation
// as it is drawn).
//
//   auto element = chat_view::render_chat_panel(panel, window, cx);

#include <optional>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat_view {

inline constexpr std::string_view kActionsLabel = "Chat actions";
inline constexpr std::string_view kActionsText = "Actions";
inline constexpr std::string_view kReturnLabel = "Back to this connection's chat";

glaze::AnyElement render_chat_panel(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);

}  // namespace halvo::ui::chat_view
