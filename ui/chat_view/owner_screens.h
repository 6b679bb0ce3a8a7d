#pragma once
// The chat panel's secondary screens, which replace the main screen while the user chooses a
// recipient, creates, renames or removes a hosted group, follows a group or runs the native
// consent REPL; all share one frame with a "Back" control.
//
//   if (shows_owner_screen(panel)) return render_owner_screen(panel, cx);

#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "ui/chat/chat_panel.h"

namespace halvo::ui::chat_view {

// The argument of a "repl.resolve:" key: {"namespace", "entry_id", "approved"} as JSON.
std::string repl_approval(std::string_view connection_namespace, std::string_view entry_id, bool approved);

bool shows_owner_screen(const chat::ChatPanel& panel);
glaze::AnyElement render_owner_screen(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);

}  // namespace halvo::ui::chat_view
