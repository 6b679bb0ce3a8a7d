// The workspace's side of the terminal: what the terminal workspace reports back to the bar
// composer, and the terminal workspace's part of the retained state.

#include <fmt/format.h>

#include "ui/terminal/returned_keys.h"
#include "ui/workspace/terminal_drafts.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

void Workspace::take_terminal_event(const terminal::workspace::TerminalWorkspaceEvent& event,
                                    glaze::Context<Workspace>& cx) {
  namespace tw = terminal::workspace;
  if (std::holds_alternative<tw::event::Changed>(event)) {
    schedule_draft_save(cx);
    return;
  }
  const auto* from_pane = std::get_if<tw::event::PaneEvent>(&event);
  if (!from_pane || !terminal_) return;
  const auto* pane_event = std::get_if<terminal::PaneEvent>(&from_pane->event);
  if (!pane_event) return;
  if (const auto* accepted = std::get_if<terminal::pane_event::CommandAccepted>(pane_event)) {
    // The line the bar submitted leaves it once the service took it; a line edited meanwhile stays.
    auto& composer = composers_[WorkspaceMode::terminal];
    composer.update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
      if (!field.is_composing() && field.text() == accepted->text) field.set_text("", fcx);
    });
    schedule_draft_save(cx);
  } else if (const auto* refused = std::get_if<terminal::pane_event::CommandRefused>(pane_event)) {
    if (from_pane->pane == terminal_->read(cx.app()).focused_pane_id())
      set_notice(fmt::format("{} The command stays in the composer.", refused->reason), cx);
    update_terminal_live_target(cx);
  } else if (const auto* returned = std::get_if<terminal::pane_event::InputReturned>(pane_event)) {
    // Keys typed into a program as it ended are the start of the next line in the composer.
    if (const auto* pane = terminal_->read(cx.app()).pane(from_pane->pane))
      (void)terminal::return_keys_to_field(composers_[WorkspaceMode::terminal], pane->panel, returned->data, cx.app());
  } else if (std::holds_alternative<terminal::pane_event::SessionOpened>(*pane_event)) {
    // A pane's new or re-attached session is part of what the next start re-attaches.
    schedule_draft_save(cx);
  }
}

bool Workspace::terminal_composer_interrupts(const glaze::App& app) const {
  if (mode_ != WorkspaceMode::terminal || !terminal_) return false;
  const auto& composer = composers_[WorkspaceMode::terminal].read(app);
  if (!composer.is_linked() && !composer.text().empty()) return false;
  return terminal_->read(app).focused_terminal_panel().read(app).program_owns_input();
}

bool Workspace::escape_to_terminal_program(glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::terminal || !terminal_) return false;
  const auto& tw = terminal_->read(cx.app());
  auto panel = tw.focused_terminal_panel();
  if (!panel.read(cx.app()).program_owns_input()) return false;
  // The keys reach the program through the bar's composer or the pane's own command line,
  // whichever has the focus and types into it.
  const auto focused = window.focus_id();
  const auto& bar = composers_[WorkspaceMode::terminal].read(cx.app());
  const auto& own = tw.focused_terminal().read(cx.app());
  const input::TextInput* field = nullptr;
  if (terminal_link_ && terminal_link_->pane_id() == panel.entity_id() && focused == bar.focus_handle().id())
    field = &bar;
  else if (own.is_linked() && focused == own.focus_handle().id())
    field = &own;
  // An input method's Escape ends its composition, not the program's mode.
  if (!field || field->is_composing()) return false;
  const auto& m = window.modifiers();
  const bool modified = m.control || m.alt || m.shift || m.platform || m.function;
  // The screen's own Escape rule: one ESC byte, and a quick second press sends nothing more.
  panel.update(cx.app(), [&](terminal::TerminalPanel& p, glaze::Context<terminal::TerminalPanel>& pcx) {
    p.handle_escape(modified, p.monotonic_now(), pcx);
  });
  return true;
}

void Workspace::capture_terminal_state(const glaze::App& app) {
  if (!terminal_ || terminal_restore_refused_) return;
  merge_terminal_drafts(state_.terminal, terminal_->read(app).snapshot(app));
}

}  // namespace halvo::workspace
