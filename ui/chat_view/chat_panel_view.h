#pragma once
// The chat panel's main screen: the assistant identity header, the account prompt of an
// unbound connection, the actions menu, the notices, the conversation setup surface and the
// transcript list (kept in step with the selected conversation as it is drawn).
//
//   auto element = chat_view::render_chat_panel(panel, window, cx);

#include <optional>
#include <string>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat_view {

glaze::AnyElement render_chat_panel(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);

}  // namespace halvo::ui::chat_view
