/*
 * Gives each captured pane a draft revision derived from up to two earlier copies of its draft:
 * its session's pane entry and its counterpart in the previous snapshot. The result is written to
 * the pane and to the entry, and the snapshot then replaces the previous one.
 */
#include "ui/workspace/terminal_drafts.h"

#include <limits>
#include <optional>

namespace halvo::workspace {
namespace {

// One past `draft`'s revision when its text differs from `text`, saturating.
std::uint64_t next_revision(const Draft& draft, const std::string& text) {
  if (draft.text == text) return draft.revision;
  // Staying at the maximum avoids wrapping to 0, which would make newer text look older.
  if (draft.revision == std::numeric_limits<std::uint64_t>::max()) return draft.revision;
  return draft.revision + 1;
}

}  // namespace

void merge_terminal_drafts(retained::TerminalState& terminal, retained::WorkspaceSnapshot snapshot) {
  for (retained::RetainedPane& pane : snapshot.panes) {
    // A pane that kept its session has no predecessor; one that gained or lost it does.
    const retained::RetainedPane* predecessor = nullptr;
    if (terminal.workspace) {
      for (const retained::RetainedPane& earlier : terminal.workspace->panes) {
        // Also matches when neither side has a session; a pane that moved from one session to
        // another gets no predecessor.
        if (earlier.id == pane.id && (!earlier.session || !pane.session)) {
          predecessor = &earlier;
          break;
        }
      }
    }

    retained::TerminalPaneState* entry = nullptr;
    std::optional<retained::TerminalPaneState> fresh;
    std::map<std::string, retained::TerminalPaneState>* session_panes = nullptr;
    if (pane.session) {
      if (auto session = terminal.sessions.find(*pane.session); session != terminal.sessions.end()) {
        session_panes = &session->second.panes;
        if (auto found = session_panes->find(pane.id); found != session_panes->end()) {
          entry = &found->second;
        } else {
          // Built locally and added to the session's map only once filled. A session the state
          // doesn't know gets no entry.
          fresh.emplace();
          entry = &*fresh;
        }
      }
    }

    std::optional<std::uint64_t> revision;
    if (entry) revision = next_revision(entry->draft, pane.draft.text);
    if (predecessor) {
      const std::uint64_t carried = next_revision(predecessor->draft, pane.draft.text);
      // The larger candidate wins: unchanged entry at 4, predecessor at 6 with other text, gives
      // 7.
      revision = revision ? std::max(*revision, carried) : carried;
    }
    pane.draft.revision = revision.value_or(0);

    if (entry) {
      // Overwriting the text must follow the revision step, which compares against the old text.
      if (entry->draft.text != pane.draft.text) entry->draft.text = pane.draft.text;
      entry->draft.selection = pane.draft.selection;
      entry->draft.revision = pane.draft.revision;
      if (entry->history != pane.commands) entry->history = pane.commands;
      if (fresh) session_panes->emplace(pane.id, std::move(*fresh));
    }
  }
  terminal.workspace = std::move(snapshot);
}

}  // namespace halvo::workspace
