#include "ui/workspace/joins/terminal.h"

#include "ui/workspace/font_evidence.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <limits>
#include <type_traits>
#include <utility>

#include "ui/input/terminal_link.h"
#include "ui/input/text_input.h"
#include "domain/state/domain_state.h"
#include "domain/state/intent.h"
#include "ui/retained_state/retained_state.h"
#include "ui/terminal/command_draft.h"
#include "ui/terminal/returned_keys.h"
#include "ui/terminal/command_line_keys.h"
#include "ui/terminal/terminal_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace_view/view_state.h"
#include "ui/workspace_view/native_actions.h"

namespace halvo::workspace {

namespace {
namespace tw = terminal::workspace;
using TerminalCx = glaze::Context<tw::TerminalWorkspace>;

bool terminal_on_screen(const WorkspaceHost& ws) {
  return ws.mode() == WorkspaceMode::terminal && ws.presentation() >= kWorkspacePresentation;
}

// The focused pane's program takes the composer's typing: the pane's session state is that of
// the pane's own session and runs ("Running"), and either its foreground program owns input or
// the pane's own command line already types live into it.
bool pane_takes_live_input(const tw::TerminalPane& pane, const glaze::App& app) {
  const terminal::TerminalPanel& panel = pane.panel.read(app);
  const auto session = panel.selected_session();
  const auto capture = panel.live_snapshot();
  if (!session || !capture || capture->session.status != "Running" || capture->session.id != *session) return false;
  return (terminal::foreground_owns_input(*capture) && !panel.shell_at_prompt_since_capture()) || pane.live_input;
}

// One past `draft`'s revision when its text differs from `text`, saturating.
std::uint64_t next_revision(const Draft& draft, const std::string& text) {
  if (draft.text == text) return draft.revision;
  if (draft.revision == std::numeric_limits<std::uint64_t>::max()) return draft.revision;
  return draft.revision + 1;
}

}  // namespace

TrayStatus terminal_tray_status(const std::optional<std::string>& session,
                                const std::shared_ptr<const terminal::CaptureSnapshot>& capture) {
  const TrayStatus unavailable{std::string(kTerminalUnavailable), 2};
  // A capture of another session than the one the pane shows says nothing about it.
  if (!session || !capture || capture->session.id != *session) return unavailable;
  if (terminal::foreground_owns_input(*capture)) return {std::string(kTerminalActive), 1};
  if (!capture->command) return unavailable;
  const auto& command = *capture->command;
  const bool running = command.phase == jux::capture::CommandPhase::awaiting_begin ||
                       command.phase == jux::capture::CommandPhase::running;
  // A session that ended has nothing running and no producer left to be ready.
  if (capture->session.status != "Running") return unavailable;
  if (running || command.queued > 0) return {std::string(kTerminalActive), 1};
  if (command.ready && !command.error) return {std::string(kTerminalReady), 0};
  return unavailable;
}

void merge_terminal_drafts(retained::TerminalState& terminal, retained::WorkspaceSnapshot snapshot) {
  for (retained::RetainedPane& pane : snapshot.panes) {
    // A pane that kept its session has no predecessor; one that gained or lost it does.
    const retained::RetainedPane* predecessor = nullptr;
    if (terminal.workspace) {
      for (const retained::RetainedPane& earlier : terminal.workspace->panes) {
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
          fresh.emplace();
          entry = &*fresh;
        }
      }
    }

    std::optional<std::uint64_t> revision;
    if (entry) revision = next_revision(entry->draft, pane.draft.text);
    if (predecessor) {
      const std::uint64_t carried = next_revision(predecessor->draft, pane.draft.text);
      revision = revision ? std::max(*revision, carried) : carried;
    }
    pane.draft.revision = revision.value_or(0);

    if (entry) {
      if (entry->draft.text != pane.draft.text) entry->draft.text = pane.draft.text;
      entry->draft.selection = pane.draft.selection;
      entry->draft.revision = pane.draft.revision;
      if (entry->history != pane.commands) entry->history = pane.commands;
      if (fresh) session_panes->emplace(pane.id, std::move(*fresh));
    }
  }
  terminal.workspace = std::move(snapshot);
}

namespace {
void layout_panes(const retained::PaneLayout& layout, std::vector<std::string>& out) {
  if (!layout.is_split()) return out.push_back(layout.pane);
  layout_panes(layout.split->first, out);
  layout_panes(layout.split->second, out);
}
}  // namespace

void record_terminal_sessions(retained::TerminalState& terminal, const retained::WorkspaceSnapshot& snapshot,
                              bool input_locked) {
  // Each pane's tab, and whether it is that tab's focused pane.
  std::map<std::string, std::pair<const retained::TerminalTab*, bool>> tab_of;
  for (const auto& tab : snapshot.tabs) {
    std::vector<std::string> ids;
    layout_panes(tab.layout, ids);
    for (auto& id : ids) tab_of.try_emplace(std::move(id), &tab, id == tab.focused);
  }
  std::map<std::string, retained::TerminalSessionState> kept;
  terminal.selected_session.reset();
  for (const auto& pane : snapshot.panes) {
    if (!pane.session) continue;
    const auto placed = tab_of.find(pane.id);
    const retained::TerminalTab* tab = placed == tab_of.end() ? nullptr : placed->second.first;
    const bool focused = placed != tab_of.end() && placed->second.second;
    auto fresh = kept.find(*pane.session) == kept.end();
    auto& session = kept[*pane.session];
    if (fresh) {
      if (auto earlier = terminal.sessions.find(*pane.session); earlier != terminal.sessions.end())
        session = std::move(earlier->second);
      session.selected_pane.clear();
    }
    if (session.selected_pane.empty() || focused) {
      if (tab) session.title = tab->title;
      if (pane.cwd) session.working_directory = *pane.cwd;
      session.selected_pane = pane.id;
    }
    session.connection = LoadState::ready();
    session.authorization = input_locked ? TerminalAuthorization::locked : TerminalAuthorization::allowed;
    if (focused && tab && tab->id == snapshot.selected_tab) terminal.selected_session = *pane.session;
  }
  // A pane entry stays only while its pane shows that session.
  for (auto& [id, session] : kept)
    std::erase_if(session.panes, [&, &sid = id](const auto& entry) {
      return std::none_of(snapshot.panes.begin(), snapshot.panes.end(),
                          [&](const retained::RetainedPane& p) { return p.id == entry.first && p.session == sid; });
    });
  terminal.sessions = std::move(kept);
}

void TerminalJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // One tab of one pane when nothing is retained; its sessions start once the terminal is shown.
  std::filesystem::path directory = std::move(start_.directory);
  if (directory.empty()) {
    const char* home = std::getenv("HOME");
    directory = home != nullptr && *home == '/' ? home : "/";
  }
  const auto& retained = ws.retained_state().terminal.workspace;
  // The saved terminal workspace, or a new one when there is none; one that fails its check is
  // replaced by a temporary new one and stays in the retained state, so later saves write its
  // bytes back unchanged.
  terminal_ = cx.app().new_entity<tw::TerminalWorkspace>([&](TerminalCx& tcx) {
    tw::TerminalWorkspace::Options options{std::move(directory), true, std::move(start_.spawn)};
    if (const auto* fonts = cx.app().try_global<FontEvidenceGlobal>(); fonts && !fonts->evidence.terminal.glaze_family.empty())
      options.draft_font = std::pair(fonts->evidence.terminal.glaze_family, fonts->evidence.terminal.font_size);
    if (!retained) return tw::TerminalWorkspace::create(std::move(options), start_.window, tcx);
    std::optional<std::string> notice;
    auto restored = tw::TerminalWorkspace::restore(std::move(options), *retained, start_.window, tcx, notice);
    if (notice) {
      ws.add_service_notice(std::move(*notice));
      restore_refused_ = true;
    }
    return restored;
  });
  start_.window = nullptr;
  // The retained records start from the panes restored: each one's session and its commands.
  if (retained && !restore_refused_) {
    restored_ = retained->panes;
    for (const auto& pane : restored_) {
      if (!pane.session) continue;
      auto& record = records_.panes[pane.id];
      record.session = *pane.session;
      record.commands[*pane.session].assign(pane.commands.begin(), pane.commands.end());
    }
  }
  terminal_->update(cx.app(), [&](tw::TerminalWorkspace& t, TerminalCx&) { t.set_semantic_scene(ws.semantic_scene()); });
  adopt_entry_draft(ws, cx);
  refresh_composer(ws, cx);
  // The join lives as long as the workspace that holds the subscriptions.
  ws.keep_subscription(cx.observe(*terminal_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    refresh_composer(ws, wcx);
    // A pane or a tab closed away from the focused one takes its panes' fields with it.
    retire_closed_fields(ws, wcx);
    // The pane's line changed (it ran, was emptied, took a history entry or a program's keys
    // back): the composer shows it too.
    keep_in_step(ws, LineSide::pane_line, wcx);
    update_terminal_live_target(ws, wcx);
    if (terminal_on_screen(ws)) wcx.notify();
  }));
  // What the terminal reports: changed tabs, a selected pane, and its panes' accepted, refused and
  // returned lines and opened sessions.
  ws.keep_subscription(cx.template subscribe<tw::TerminalWorkspaceEvent>(
      *terminal_, [this](Workspace& ws_entity, const auto&, const tw::TerminalWorkspaceEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        on_terminal_workspace_event(ws, event, wcx);
      }));
  // Each pane drains its own replies as they come (its pump wakes on them, shown or hidden), and
  // its changes reach this workspace through the terminal workspace it notifies: nothing here
  // polls the panes.
}

template <typename Event>
void TerminalJoin::on_terminal_workspace_event(WorkspaceHost& ws, const Event& event, WorkspaceCx& cx) {
  static_assert(std::is_same_v<Event, tw::TerminalWorkspaceEvent>);
  if (std::holds_alternative<tw::event::Changed>(event)) {
    ws.schedule_draft_save(cx);
    return;
  }
  if (const auto* focus = std::get_if<tw::event::FocusChanged>(&event)) {
    if (focus->session) records_.on_selection(focus->pane, *focus->session);
    else records_.selected_pane = focus->pane;
    refresh_composer(ws, cx);
    // The focused pane is what the next start shows focused: a click into another pane of a
    // split changes nothing else, so it is saved here or not until some later edit.
    ws.schedule_draft_save(cx);
    return;
  }
  const auto* from_pane = std::get_if<tw::event::PaneEvent>(&event);
  if (!from_pane || !terminal_) return;
  const auto* pane_event = std::get_if<terminal::PaneEvent>(&from_pane->event);
  if (!pane_event) return;
  if (const auto* accepted = std::get_if<terminal::pane_event::CommandAccepted>(pane_event)) {
    records_.on_command_submitted(from_pane->pane, accepted->text);
    if (auto own = composer_inputs_.find(from_pane->pane); own != composer_inputs_.end())
      own->second.last_run = accepted->text;
    // The line the bar submitted leaves the pane's field once the service took it; a line edited
    // meanwhile stays.
    if (auto own = composer_of(from_pane->pane))
      own->update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
        if (!field.is_composing() && terminal::draft_was_run(field.text(), accepted->text)) field.set_text("", fcx);
      });
    ws.schedule_draft_save(cx);
  } else if (const auto* refused = std::get_if<terminal::pane_event::CommandRefused>(pane_event)) {
    const bool focused = from_pane->pane == terminal_->read(cx.app()).focused_pane_id();
    if (!refused->handed_back) {
      if (focused) ws.set_notice(fmt::format("{} The command stays in the composer.", refused->reason), cx);
    } else {
      // A line that left the composer when the service took it, and never ran: back into the
      // line the user sees (the pane's own in full, which the terminal refilled; the bar's
      // composer otherwise) when that one is free, else named in the notice so it is not lost.
      bool restored = false;
      if (terminal_on_screen(ws)) {
        const auto* pane = terminal_->read(cx.app()).pane(from_pane->pane);
        restored = pane && (pane->command_input.read(cx.app()).text() == refused->text ||
                            std::ranges::find(pane->returned_lines, refused->text) != pane->returned_lines.end());
      } else if (focused) {
        ws.composer(WorkspaceMode::terminal).update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
          // A field typing live into a program would only park it out of sight.
          if (field.is_composing() || field.is_linked() || !field.text().empty()) return;
          field.set_text(refused->text, fcx);
          restored = true;
        });
      }
      // The pane says why its shell was not set up; the notice says only what became of the line.
      const std::string reason = refused->reason.starts_with(terminal::kIntegrationUnavailable)
                                     ? std::string("The command did not run.")
                                     : refused->reason;
      // Said as the line the user now sees it in: the pane's own in full, the composer otherwise.
      const std::string_view where = terminal_on_screen(ws) ? "the pane's command line" : "the composer";
      ws.set_notice(restored ? fmt::format("{} It is back in {}.", reason, where)
                             : fmt::format("{} It was: {}", reason, refused->text),
                    cx);
    }
    update_terminal_live_target(ws, cx);
  } else if (const auto* returned = std::get_if<terminal::pane_event::InputReturned>(pane_event)) {
    // Keys typed into a program as it ended are the start of the next line in the composer,
    // which leaves live input first (the pane's panel knows its shell is at the prompt now).
    update_terminal_live_target(ws, cx);
    if (const auto* pane = terminal_->read(cx.app()).pane(from_pane->pane))
      (void)terminal::return_keys_to_field(composer_of(from_pane->pane).value_or(ws.composer(WorkspaceMode::terminal)),
                                           pane->panel, returned->data, cx.app());
  } else if (const auto* opened = std::get_if<terminal::pane_event::SessionOpened>(pane_event)) {
    session_opened(ws, from_pane->pane, *opened, cx);
    // The pane's draft now belongs to its session's pane map.
    refresh_composer(ws, cx);
    // A pane's new or re-attached session is part of what the next start re-attaches.
    ws.schedule_draft_save(cx);
  }
}

void TerminalJoin::session_opened(WorkspaceHost& ws, const std::string& pane,
                                  const terminal::pane_event::SessionOpened& opened, WorkspaceCx& cx) {
  // A pane back on the session it was saved with gets that session's commands back.
  if (auto history = records_.restored_history(restored_, pane, opened.session.id))
    terminal_->update(cx.app(), [&](tw::TerminalWorkspace& t, TerminalCx& tcx) { t.replace_pane_history(pane, *history, tcx); });
  // A command handed back with a re-attachment was never run, and is not run now: it goes back
  // to the pane's draft for review, or into private recovery when the draft holds other text.
  if (!opened.initial_text || opened.initial_text->empty()) return;
  glaze::App& app = cx.app();
  terminal::PendingCommandDrafts drafts;
  drafts.draft_text = [&](const std::string& id) -> std::optional<std::string> {
    const auto* found = terminal_->read(app).pane(id);
    if (!found) return std::nullopt;
    const auto& field = found->command_input.read(app);
    // Text an input method is composing is the user's too: it is neither compared nor replaced.
    if (field.is_composing()) return std::nullopt;
    return std::string(field.text());
  };
  drafts.place_in_draft = [&](const std::string& id, const std::string& text) {
    const auto* found = terminal_->read(app).pane(id);
    if (!found) return;
    auto field = found->command_input;
    field.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
  };
  drafts.keep_in_recovery = [&](const std::string& key, const std::string& text) { ws.retain_in_recovery(key, text, cx); };
  ws.set_notice(terminal::recover_pending_command(pane, *opened.initial_text, drafts), cx);
}

std::optional<SurfaceDraw> TerminalJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!terminal_ || ws.mode() != WorkspaceMode::terminal) return std::nullopt;
  glaze::AnyElement out = terminal_->update(
      cx.app(), [&](tw::TerminalWorkspace& t, TerminalCx& tcx) { return t.render(window, tcx); });
  // The pane's own command line is the view's one input line: the bar's composer is not drawn
  // beside it.
  return SurfaceDraw{std::move(out), false};
}

std::optional<glaze::FocusId> TerminalJoin::mode_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!terminal_ || !terminal_on_screen(ws)) return std::nullopt;
  return terminal_->read(app).focused_terminal().read(app).focus_handle().id();
}

std::optional<glaze::AnyElement> TerminalJoin::tab_strip(const WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!terminal_ || ws.mode() != WorkspaceMode::terminal) return std::nullopt;
  return terminal_->update(cx.app(), [&](tw::TerminalWorkspace& t, TerminalCx& tcx) {
    // The chrome's bar holds the tab strip; the workspace draws the panes below it.
    t.set_show_tab_strip(false);
    return t.tab_strip(window, tcx);
  });
}

void TerminalJoin::fill_destination_view(const WorkspaceHost&, DomainState& view, const glaze::App& app) const {
  if (!terminal_) return;
  const tw::TerminalWorkspace& t = terminal_->read(app);
  // The focused pane is the one the composer serves; the table names it by its session.
  ::halvo::TerminalWorkspace workspace;
  workspace.selected_pane = t.focused_pane_id();
  workspace.panes.push_back({*workspace.selected_pane, t.focused_terminal_panel().read(app).selected_session(), {}});
  view.terminal.workspace = std::move(workspace);
}

std::optional<ComposerDestination> TerminalJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                   glaze::App& app) {
  using Kind = DraftDestination::Kind;
  if (!terminal_ || (destination.kind != Kind::terminal_pane && destination.kind != Kind::terminal_pending_pane))
    return std::nullopt;
  // Only the focused pane has the composer; it writes that pane's own draft, which the pane's
  // input line shares.
  const tw::TerminalWorkspace& t = terminal_->read(app);
  const std::string& pane = destination.kind == Kind::terminal_pane ? destination.pane_id : destination.key;
  if (pane != t.focused_pane_id()) return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(WorkspaceMode::terminal), false};
}

bool TerminalJoin::take_text(WorkspaceHost& ws, WorkspaceMode mode, std::string& text, WorkspaceCx& cx) {
  if (mode != WorkspaceMode::terminal || !terminal_) return false;
  // A live-input link takes the text as typing; otherwise the focused pane's session runs it as
  // a command line.
  if (link_ && link_->alive(cx.app())) {
    link_->submit_input(text, cx.app());
    ws.composer(mode).update(cx.app(), [](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
      field.set_text("", fcx);
    });
    return true;
  }
  auto panel = terminal_->read(cx.app()).focused_terminal_panel();
  // From the bar no pane is shown, so none has asked for its shell yet: the line waits for the
  // one it gets now.
  if (!panel.read(cx.app()).selected_session())
    panel.update(cx.app(), [](terminal::TerminalPanel& p, glaze::Context<terminal::TerminalPanel>& pcx) { p.want_session(pcx); });
  const auto& shown = panel.read(cx.app());
  if (!shown.selected_session() && !shown.session_coming()) {
    ws.set_notice(std::string(kNoTerminalSession), cx);
    return true;
  }
  auto submitted = panel.update(cx.app(), [&](terminal::TerminalPanel& p, glaze::Context<terminal::TerminalPanel>& pcx) {
    p.set_scroll_offset(0, pcx);
    return p.submit_command_draft(text, pcx);
  });
  if (!submitted) {
    ws.set_notice(submitted.error().message + " Draft retained.", cx);
    return true;
  }
  // The line leaves the composer once the service took it (`on_terminal_workspace_event`); keys typed after it
  // are the command's from now on.
  update_terminal_live_target(ws, cx);
  return true;
}

void TerminalJoin::presentation_changed(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!terminal_) return;
  const bool in_bar = ws.mode() == WorkspaceMode::terminal && ws.presentation() < kWorkspacePresentation;
  const bool shown = terminal_on_screen(ws);
  terminal_->update(cx.app(), [&](tw::TerminalWorkspace& t, TerminalCx& tcx) { t.set_presentation(shown, in_bar, tcx); });
  // Back in the bar, the composer shows what the pane's line took in full.
  if (!shown) keep_in_step(ws, LineSide::pane_line, cx);
}

std::optional<DraftDestination> TerminalJoin::focused_destination(const glaze::App& app) const {
  if (!terminal_) return std::nullopt;
  const tw::TerminalWorkspace& t = terminal_->read(app);
  const std::string& pane = t.focused_pane_id();
  if (auto session = t.focused_terminal_panel().read(app).selected_session())
    return DraftDestination::terminal_pane(*session, pane);
  return DraftDestination::terminal_pending_pane(pane);
}

void TerminalJoin::refresh_composer(WorkspaceHost& ws, WorkspaceCx& cx) {
  auto now = focused_destination(cx.app());
  if (!now || now == bound_) return;
  auto bar = ws.composer(WorkspaceMode::terminal);
  // A composition in the composer is the user's: the swap waits for its commit.
  if (bar.read(cx.app()).is_composing()) return;
  const auto pane_of = [](const DraftDestination& d) {
    return d.kind == DraftDestination::Kind::terminal_pane ? d.pane_id : d.key;
  };
  const bool retargeted = bound_.has_value();
  const bool pane_moved = !bound_ || pane_of(*bound_) != pane_of(*now);
  if (pane_moved) carry_to_bound_pane(ws, cx);
  bound_ = std::move(now);
  // The pane's entry exists from now on, so that its destination finds its draft.
  capture_state(ws.retained_terminal(), cx.app());
  if (pane_moved) swap_field(ws, pane_of(*bound_), cx);
  if (auto own = composer_inputs_.find(pane_of(*bound_)); own != composer_inputs_.end()) own->second.destination = bound_;
  ws.set_mode_route({WorkspaceMode::terminal, route_scope(cx.app())});
  if (retargeted) ws.stop_retargeted_dictation(cx);
  // A pane that only changed its session keeps its line and the composer's, still meant for
  // the session they were typed for. Another pane's text is that pane's own, captured for it
  // and its session.
  if (!pane_moved) return keep_in_step(ws, LineSide::composer, cx);
  follow_pane_line(ws, cx);
  selection_.reset();
  composer_text_changed(ws, std::string(ws.composer(WorkspaceMode::terminal).read(cx.app()).text()), cx);
  retire_closed_fields(ws, cx);
  // The field shown now types live into the focused pane's program when that one takes input.
  update_terminal_live_target(ws, cx);
}

std::optional<glaze::Entity<input::TextInput>> TerminalJoin::composer_of(const std::string& pane) const {
  const auto found = composer_inputs_.find(pane);
  if (found == composer_inputs_.end()) return std::nullopt;
  return found->second.field;
}

void TerminalJoin::swap_field(WorkspaceHost& ws, const std::string& pane, WorkspaceCx& cx) {
  const auto shown = ws.composer(WorkspaceMode::terminal);
  if (composer_inputs_.empty()) {
    composer_inputs_.emplace(pane, PaneField{shown, std::nullopt, {}});
    return;
  }
  auto found = composer_inputs_.find(pane);
  if (found != composer_inputs_.end() && found->second.field == shown) return;
  // Its keys were the pane's program's; the field left gets its own line back.
  if (link_) bind_pane(ws, nullptr, cx);
  const std::string scope = route_scope(cx.app());
  if (found == composer_inputs_.end())
    found = composer_inputs_.emplace(pane, PaneField{ws.build_composer(WorkspaceMode::terminal, scope, cx), std::nullopt, {}})
                .first;
  ws.replace_composer({WorkspaceMode::terminal, scope}, found->second.field, cx);
}

void TerminalJoin::retire_closed_fields(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!terminal_) return;
  const tw::TerminalWorkspace& t = terminal_->read(cx.app());
  const auto& shown = ws.composer(WorkspaceMode::terminal);
  for (auto it = composer_inputs_.begin(); it != composer_inputs_.end();) {
    const PaneField& kept = it->second;
    // The field still shown stays until another replaces it (its composition commits first).
    if (t.pane(it->first) != nullptr || kept.field == shown) {
      ++it;
      continue;
    }
    // The pane's own line and its retained draft went with the pane: an unsent line the field
    // holds is the only copy left. A line that already ran is not kept.
    const std::string text(kept.field.read(cx.app()).text());
    const auto destination = kept.destination.value_or(DraftDestination::terminal_pending_pane(it->first));
    if (!text.empty() && !terminal::draft_was_run(text, kept.last_run))
      if (auto key = destination.to_json()) {
        ws.retain_in_recovery(*key, text, cx);
        ws.set_notice(std::string(state::kDestinationGoneMessage), cx);
      }
    it = composer_inputs_.erase(it);
  }
}

void TerminalJoin::carry_to_bound_pane(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!terminal_ || !bound_) return;
  glaze::App& app = cx.app();
  const auto& shown = ws.composer(WorkspaceMode::terminal).read(app);
  if (shown.is_linked() || shown.text() == carried_) return;
  std::string text(shown.text());
  const std::string& id = bound_->kind == DraftDestination::Kind::terminal_pane ? bound_->pane_id : bound_->key;
  if (const auto* pane = terminal_->read(app).pane(id)) {
    auto line = pane->command_input;
    const auto& own = line.read(app);
    if (!own.is_composing() && !own.is_linked() && own.text() == carried_) {
      carried_ = text;
      line.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
      return;
    }
  } else {
    // The pane is gone: its field keeps the words until it is retired, which keeps them.
    return;
  }
  // Its line took other text meanwhile: the words wait in private recovery.
  if (auto key = bound_->to_json()) ws.retain_in_recovery(*key, text, cx);
}

void TerminalJoin::follow_pane_line(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!terminal_) return;
  auto bar = ws.composer(WorkspaceMode::terminal);
  const auto& shown = bar.read(cx.app());
  const auto& line = terminal_->read(cx.app()).focused_terminal().read(cx.app());
  // A field typing live into a program holds that program's keys, not a draft.
  if (shown.is_composing() || shown.is_linked() || line.is_composing() || line.is_linked()) return;
  const std::string text(line.text());
  carried_ = text;
  if (shown.text() == text) return;
  bar.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
}

void TerminalJoin::adopt_entry_draft(WorkspaceHost& ws, WorkspaceCx& cx) {
  retained::TerminalState& kept = ws.retained_terminal();
  if (kept.entry_draft.text.empty()) return;
  std::string text = std::exchange(kept.entry_draft, Draft{}).text;
  auto line = terminal_->read(cx.app()).focused_terminal();
  if (line.read(cx.app()).text().empty()) {
    line.update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(text, fcx); });
  } else if (auto key = DraftDestination::terminal_entry().to_json()) {
    ws.retain_in_recovery(*key, text, cx);
  }
  ws.schedule_draft_save(cx);
}

bool TerminalJoin::input_hidden(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!terminal_) return false;
  return terminal_->read(app).focused_terminal().read(app).masked() || ws.composer(WorkspaceMode::terminal).read(app).masked();
}

void TerminalJoin::set_theme(bool dark, std::uint8_t palette, WorkspaceCx& cx) {
  if (!terminal_) return;
  terminal_->update(cx.app(), [&](tw::TerminalWorkspace& t, TerminalCx& tcx) { t.set_theme(dark, palette, tcx); });
}

void TerminalJoin::tray(workspace_view::ViewState& view, const glaze::App& app) const {
  std::optional<std::string> session;
  std::shared_ptr<const terminal::CaptureSnapshot> capture;
  if (terminal_) {
    const auto& panel = terminal_->read(app).focused_terminal_panel().read(app);
    session = panel.selected_session();
    capture = panel.live_snapshot();
  }
  const TrayStatus status = terminal_tray_status(session, capture);
  view.tray_status = status.text;
  view.tray_status_kind = status.kind;
}

void TerminalJoin::composer_text_changed(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx) {
  const glaze::App& app = cx.app();
  // The pane and its session are taken with the first text; a pane whose session is still
  // coming takes the one that comes.
  if (text.empty()) selection_.reset();
  else if (!selection_ && terminal_ &&
           std::holds_alternative<terminal::TerminalSessionRoute>(terminal::current_terminal_route(terminal_->read(app), app)))
    selection_ = terminal::capture_terminal_selection(terminal_->read(app), app);
  keep_in_step(ws, LineSide::composer, cx);
}

void TerminalJoin::keep_in_step(WorkspaceHost& ws, LineSide changed, WorkspaceCx& cx) {
  glaze::App& app = cx.app();
  if (!terminal_ || bound_ != focused_destination(app)) return;
  auto bar = ws.composer(WorkspaceMode::terminal);
  auto line = terminal_->read(app).focused_terminal();
  const auto& composer_field = bar.read(app);
  const auto& line_field = line.read(app);
  // A field an input method composes in, or one typing live into a program, is left alone: what
  // it holds is carried once it is free again.
  if (composer_field.is_composing() || composer_field.is_linked() || line_field.is_composing() || line_field.is_linked())
    return;
  const bool composer_moved = composer_field.text() != carried_;
  const bool line_moved = line_field.text() != carried_;
  if (!composer_moved && !line_moved) return;
  // Both changed while one was busy: the one that changed now is the newer.
  const bool from_line = line_moved && (!composer_moved || changed == LineSide::pane_line);
  carried_ = std::string(from_line ? line_field.text() : composer_field.text());
  auto target = from_line ? bar : line;
  if (target.read(app).text() == carried_) return;
  target.update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) { f.set_text(carried_, fcx); });
}

bool TerminalJoin::selection_still_current(const glaze::App& app) {
  const bool current = selection_current(app);
  selection_.reset();
  return current;
}

bool TerminalJoin::selection_current(const glaze::App& app) const {
  return !selection_ || !terminal_ ||
         terminal::route_matches_terminal_selection(
             {WorkspaceMode::terminal, terminal::current_terminal_route(terminal_->read(app), app)}, *selection_);
}

std::string TerminalJoin::route_scope(const glaze::App& app) const {
  if (!terminal_) return {};
  return terminal_->read(app).focused_terminal_panel().read(app).selected_session().value_or(std::string());
}

bool TerminalJoin::pane_composing(const glaze::App& app) const {
  if (!terminal_) return false;
  for (const auto& [id, pane] : terminal_->read(app).panes())
    if (pane.command_input.read(app).is_composing()) return true;
  return false;
}

bool TerminalJoin::input_accepts_routed_draft(const WorkspaceHost& ws, const DraftDestination& destination,
                                              const glaze::App& app) const {
  if (ws.composer(WorkspaceMode::terminal).read(app).is_composing()) return false;
  if (!terminal_) return true;
  const auto* pane = terminal_->read(app).pane(destination.pane_id);
  return !pane || !pane->command_input.read(app).is_composing();
}

bool TerminalJoin::focus_inside(const WorkspaceHost& ws, const glaze::Window& window, glaze::App& app) const {
  if (ws.mode() != WorkspaceMode::terminal || !terminal_) return false;
  const auto focused = window.focus_id();
  if (!focused) return false;
  const tw::TerminalWorkspace& t = terminal_->read(app);
  for (const auto& [id, handle] : t.control_registry())
    if (handle.id() == *focused) return true;
  if (t.rename_field().read(app).focus_handle().id() == *focused || t.command_filter().read(app).focus_handle().id() == *focused)
    return true;
  for (const auto& [id, pane] : t.panes()) {
    const terminal::TerminalPanel& panel = pane.panel.read(app);
    if (panel.grid_focus().id() == *focused) return true;
    for (auto verb : terminal::kGridVerbs)
      if (auto handle = panel.control_focus_handle(verb); handle && handle->id() == *focused) return true;
    // The command draft counts with whatever element inside it holds the focus.
    if (pane.command_input.read(app).focus_handle().encloses_focus(window, app)) return true;
  }
  return false;
}

bool TerminalJoin::composer_interrupts(const WorkspaceHost& ws, const glaze::App& app) const {
  if (ws.mode() != WorkspaceMode::terminal || !terminal_) return false;
  const auto& composer = ws.composer(WorkspaceMode::terminal).read(app);
  if (!composer.is_linked() && !composer.text().empty()) return false;
  return terminal_->read(app).focused_terminal_panel().read(app).program_owns_input();
}

bool TerminalJoin::escape_to_program(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::terminal || !terminal_) return false;
  const auto& t = terminal_->read(cx.app());
  auto panel = t.focused_terminal_panel();
  if (!panel.read(cx.app()).program_owns_input()) return false;
  // The keys reach the program through the bar's composer or the pane's own command line,
  // whichever has the focus and types into it.
  const auto focused = window.focus_id();
  const auto& bar = ws.composer(WorkspaceMode::terminal).read(cx.app());
  const auto& own = t.focused_terminal().read(cx.app());
  const input::TextInput* field = nullptr;
  if (link_ && link_->pane_id() == panel.entity_id() && focused == bar.focus_handle().id())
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

bool TerminalJoin::composer_key(WorkspaceHost& ws, const glaze::KeyDownEvent& event, glaze::Window& window,
                                WorkspaceCx& cx) {
  if (ws.mode() != WorkspaceMode::terminal || !terminal_) return false;
  auto composer = ws.composer(WorkspaceMode::terminal);
  const auto& bar = composer.read(cx.app());
  if (window.focus_id() != bar.focus_handle().id() || bar.is_composing()) return false;
  const int page = terminal::history_page(event.keystroke);
  // While the composer types into a program, Tab is that program's key.
  const bool complete = terminal::completes_draft(event.keystroke) && !bar.is_linked();
  if (page == 0 && !complete) return false;
  auto panel = terminal_->read(cx.app()).focused_terminal_panel();
  panel.update(cx.app(), [&](terminal::TerminalPanel& p, glaze::Context<terminal::TerminalPanel>& pcx) {
    if (page != 0)
      (void)p.run_grid_verb(page > 0 ? "older" : "newer", pcx);
    else
      p.complete_draft(composer, pcx);
  });
  return true;
}

void TerminalJoin::bind_pane(WorkspaceHost& ws, std::shared_ptr<input::TerminalPaneLink> link, WorkspaceCx& cx) {
  link_ = link;
  ws.composer(WorkspaceMode::terminal).update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>& fcx) {
    field.set_terminal_link(std::move(link), fcx);
  });
}

void TerminalJoin::update_terminal_live_target(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!terminal_) return;
  const auto& composer = ws.composer(WorkspaceMode::terminal);
  if (composer.read(cx.app()).is_composing()) return;
  auto panel = terminal_->read(cx.app()).focused_terminal_panel();
  // Ctrl+C in the empty composer interrupts the focused pane's program.
  composer.update(cx.app(), [&](input::TextInput& field, glaze::Context<input::TextInput>&) {
    field.set_interrupt_target(terminal::interrupt_link(panel));
  });
  // The composer types into the focused pane only while what it holds was meant for that pane
  // and its session: text captured for another pane or session never goes live elsewhere.
  const tw::TerminalWorkspace& t = terminal_->read(cx.app());
  const bool addresses_focused =
      !selection_ || terminal::route_matches_terminal_selection(
                         {WorkspaceMode::terminal, terminal::current_terminal_route(t, cx.app())}, *selection_);
  const bool live = addresses_focused && pane_takes_live_input(t.focused_pane(), cx.app());
  if (live && link_ && link_->pane_id() == panel.entity_id()) return;
  if (!live && !link_) return;
  bind_pane(ws, live ? terminal::pane_link(panel, composer.entity_id()) : nullptr, cx);
}

void TerminalJoin::capture_state(retained::TerminalState& state, const glaze::App& app) const {
  if (!terminal_ || restore_refused_) return;
  const auto& terminal = terminal_->read(app);
  auto snapshot = terminal.snapshot(app);
  record_terminal_sessions(state, snapshot, terminal.input_locked());
  merge_terminal_drafts(state, std::move(snapshot));
}


namespace {

// The terminal pane input `key` ("terminal.input.…") names, with the request applied to it.
std::optional<std::string> perform_input_accessibility_action(const glaze::Entity<tw::TerminalWorkspace>& terminal,
                                                              const std::string& key,
                                                              const accessibility::ActionRequest& request,
                                                              glaze::Window& window, glaze::App& app) {
  auto field = terminal.read(app).accessible_input(key, request.action, &window, app);
  if (!field) return field.error().message;
  std::optional<std::string> refused;
  field->update(app, [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    refused = workspace_view::perform_accessibility_action(f, request, &window, fcx);
  });
  return refused;
}

}  // namespace

void TerminalJoin::accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                                         WorkspaceCx& cx) {
  context.terminal_control = [this, &ws, &window, &cx](const workspace_view::CapturedTarget& t,
                                                        const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!terminal_ || !t.action) return std::string("This Terminal control has no current owner route.");
    // The focus identity the control was painted with, which a focus request must still match.
    std::optional<glaze::FocusId> captured;
    for (const auto& entry : ws.semantic_scene()->entries())
      if (entry.author_key == t.semantic_id && entry.painted) captured = entry.painted->focus_handle;
    Status done;
    terminal_->update(cx.app(), [&](tw::TerminalWorkspace& w, glaze::Context<tw::TerminalWorkspace>& tcx) {
      done = w.handle_semantic_action(*t.action, captured, r.text, &window, tcx);
    });
    if (!done) return done.error().message;
    return std::nullopt;
  };
  context.terminal_input = [this, &window, &cx](const std::string& key,
                                                const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (!terminal_) return std::string("This input controller is not connected to native actions yet.");
    return perform_input_accessibility_action(*terminal_, key, r, window, cx.app());
  };
}

void TerminalJoin::view_contents(const WorkspaceHost&, ViewContents& contents, glaze::App& app) const {
  if (terminal_)
    contents.live_terminal_session = terminal_->read(app).focused_terminal_panel().read(app).selected_session();
}

}  // namespace halvo::workspace
