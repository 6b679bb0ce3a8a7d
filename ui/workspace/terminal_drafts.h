#pragma once
// Carries what the terminal panes' input fields hold into the retained terminal drafts: each
// pane's text, selection and entered commands go to its session's pane entry, and revisions
// move on whenever the text changed, also across a pane gaining or losing its session.

#include "platform/records/terminal_records.h"

namespace halvo::workspace {

// `snapshot` carries the panes as captured (revisions 0); it becomes the last snapshot of
// `terminal`, with the revisions the merge gave its drafts.
void merge_terminal_drafts(retained::TerminalState& terminal, retained::WorkspaceSnapshot snapshot);

}  // namespace halvo::workspace
