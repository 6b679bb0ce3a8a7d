#pragma once
// The chat panel's secondary screens, which replace the main screen while the user chooses a
// recipient, creates, renames or removes a hosted group, follows a group or runs the native
// consent REPL; all share one frame with a "Back" control.
//
//   if (shows_owner_screen(panel)) return render_owner_screen(panel, cx);

#include <memory>
#include <string>
#include <string_view>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "glaze/list_model/list_state.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat_markdown/transcript_rows.h"

namespace halvo::ui::chat_view {

// The transcript an owner screen shows (a group's messages with their deliveries, or the REPL's
// entries) and the list it scrolls in; rows that did not change keep their measured sizes.
struct OwnerTranscriptView {
  std::shared_ptr<glaze::ListState> list;
  std::string thread;
  chat_markdown::SharedRowList rows = std::make_shared<const chat_markdown::RowList>();
};

// A group's transcript: each message as "You" with its text, followed by one row per member
// delivery, labelled with the member's title and the delivery's state, showing the reply, the
// error, or what the delivery waits for.
chat_markdown::RowList group_transcript_rows(const chat::ChatGroup& group);

// The argument of a "repl.resolve:" key: {"namespace", "entry_id", "approved"} as JSON.
std::string repl_approval(std::string_view connection_namespace, std::string_view entry_id, bool approved);

bool shows_owner_screen(const chat::ChatPanel& panel);
glaze::AnyElement render_owner_screen(chat::ChatPanel& panel, glaze::Context<chat::ChatPanel>& cx);

}  // namespace halvo::ui::chat_view
