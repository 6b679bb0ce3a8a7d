#pragma once
// The chat panel's transcript kept in step with the selected conversation: the conversation
// read into a snapshot (texts interned against the previous one so unchanged messages keep
// their rows), and the rebuild run on the background executor and applied on the main thread.
//
//   sync_transcript(panel, cx);  // whenever the panel may have changed

#include "glaze/app/context.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat_markdown/transcript_rows.h"

namespace halvo::ui::chat {

// The entries of one conversation (its remote agent transcript when it has one), with texts and
// tool calls reused from `previous` where they are equal.
chat_markdown::SharedSnapshot build_transcript_snapshot(const Conversation& conversation,
                                                        const chat_markdown::SharedSnapshot& previous);

void sync_transcript(ChatPanel& panel, glaze::Context<ChatPanel>& cx);

}  // namespace halvo::ui::chat
