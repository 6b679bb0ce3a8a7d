// The launcher preview in the workspace: the menu's actions, the opening with its background
// scan and the installation of its rows, the activation of a row, and the compact launcher's
// keys that drive it.

#include "ui/workspace/launcher_menu.h"

#include <algorithm>
#include <cstdlib>
#include <map>
#include <set>
#include <tuple>
#include <utility>

#include <fmt/format.h>

#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"
#include "platform/records/preferences_record.h"
#include "ui/chat/configuration_files.h"
#include "ui/chat/thread_rail.h"
#include "ui/settings/document_settings.h"
#include "ui/input/text_input.h"
#include "ui/launcher_preview/discovery.h"
#include "ui/launcher_preview/terminal_busy.h"
#include "ui/music/music_panel.h"
#include "ui/workspace/mode_text.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/browser/browser_panel.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/field_dictation.h"
#include "ui/window_geometry/glaze_window_link.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/workspace_view/launcher_keys.h"

namespace halvo::workspace {

namespace lp = launcher_preview;
using glaze::Context;

namespace {

// The redraws after an installation, so icons that load late appear.
inline constexpr int kPreviewRedraws = 40;
// Forty redraws at this interval cover about ten seconds after the rows are installed.
inline constexpr auto kPreviewRedrawInterval = std::chrono::milliseconds(250);

// A path ending in a slash has an empty filename, so the parent's is used: /data/music/ is shown
// as music. The root folder has neither and gives an empty name. Invalid UTF-8 is replaced because
// the result is display text; the row keeps the real path separately.
std::string folder_name(const std::filesystem::path& folder) {
  if (const char* home = std::getenv("HOME"); home && std::filesystem::path(home) == folder) return "Home";
  auto name = folder.filename();
  if (name.empty()) name = folder.parent_path().filename();
  return replace_invalid_utf8(name.string());
}

// The chat panel's rows for the current account: its conversations in the order of their ids,
// or their setups under their names (a later conversation's setup replacing an earlier one of
// the same name), in name order.
std::vector<lp::LauncherPreviewItem> chat_rows(const ui::chat::ChatPanel& chat, bool setups) {
  std::vector<lp::LauncherPreviewItem> rows;
  std::map<std::string, halvo::chat::ConfigurationFields> named;
  for (const auto& [id, conversation] : chat.store.conversations) {
    // The store may hold conversations of other accounts; only those of the panel's current
    // connection are listed.
    if (conversation->conversation_namespace != chat.connection_namespace) continue;
    if (!setups) {
      rows.push_back({conversation->title, {}, std::nullopt, lp::Conversation{id}, false});
      continue;
    }
    const auto& setup = conversation->configuration;
    // Setups with a blank name are left out, as the name is both the map key and the row's only
    // title.
    if (!unicode_text::trim(setup.name).empty()) named.insert_or_assign(setup.name, setup);
  }
  // The braces evaluate left to right, so purpose is copied before setup is moved into the row's
  // kind. Swapping the fields' order would read a moved-from setup.
  for (auto& [name, setup] : named)
    rows.push_back({name, setup.purpose, std::nullopt, lp::ConversationSetup{std::move(setup)}, false});
  return rows;
}

}  // namespace

// Steps through the cycle with wrap-around. With three modes, next from index 2 gives (2 + 1) % 3
// = 0, and back from index 0 gives (0 + 3 - 1) % 3 = 2; adding n first keeps the unsigned
// subtraction from going below zero. A current mode outside the cycle is treated as index 0, so
// next gives the second entry.
std::optional<WorkspaceMode> cycle_mode(WorkspaceMode current, const std::vector<WorkspaceMode>& cycle, bool next) {
  if (cycle.empty()) return std::nullopt;
  const auto found = std::find(cycle.begin(), cycle.end(), current);
  const std::size_t i = found == cycle.end() ? 0 : static_cast<std::size_t>(found - cycle.begin());
  const std::size_t n = cycle.size();
  return cycle[next ? (i + 1) % n : (i + n - 1) % n];
}

// The generation names one opening of the menu, and background work compares it to learn whether
// it is out of date. It refuses to wrap at the maximum, since a reused number could make an old
// scan look current.
bool LauncherPreviewState::advance_generation() {
  if (generation == std::numeric_limits<std::uint64_t>::max()) return false;
  ++generation;
  return true;
}

// Runs a named menu command. A returned text is a refusal to show; std::nullopt means there is
// none, which also covers an opening that open_menu declined silently.
std::optional<std::string> LauncherPreviewState::apply_launcher_menu_action(Workspace& ws, std::string_view name, Context<Workspace>& cx) {
  const auto action = lp::parse_menu_action(name);
  if (!action) return std::string(kUnknownMenuAction);
  if (std::holds_alternative<lp::MenuUpper>(*action) || std::holds_alternative<lp::MenuLower>(*action)) {
    open_menu(ws, std::holds_alternative<lp::MenuUpper>(*action), cx);
    return std::nullopt;
  }
  if (std::holds_alternative<lp::MenuClose>(*action)) {
    close_menu(ws, cx);
    return std::nullopt;
  }
  if (std::holds_alternative<lp::MenuModes>(*action)) {
    // The focus is read before the chooser opens, so the chooser receives what was focused until
    // now, or nothing when there is no window. A chooser that is already shown is not opened
    // again, which would hand it a newer focus.
    if (!ws.mode_chooser().shown) {
      std::optional<glaze::FocusId> focus;
      if (ws.window_id_)
        (void)cx.app().update_window(*ws.window_id_, [&](glaze::Window& window, glaze::App&) { focus = window.focus_id(); });
      ws.mode_chooser().open_mode_chooser(ws, focus, cx);
    }
    cx.notify();
    return std::nullopt;
  }
  if (const auto* item = std::get_if<lp::MenuItem>(&*action)) return activate(ws, item->index, cx);
  // The other actions have returned by now, so whatever is not MenuNext is a step back.
  const bool next = std::holds_alternative<lp::MenuNext>(*action);
  auto& state = *this;
  // With the menu closed, the same two commands step through the workspace modes of the bar
  // instead of through pages.
  if (!state.open) {
    if (auto to = cycle_mode(ws.mode_, ws.bar_cycle_modes(), next)) ws.set_mode(*to, ws.presentation_, cx);
    cx.notify();
    return std::nullopt;
  }
  auto& preview = *state.open;
  // The row count is taken fresh because some lists are live. The first visible row and the
  // selection are then moved to the start of the page, so the selection never stays behind on a
  // page that is no longer shown.
  preview.page = lp::turn_page(preview.mode, preview.page, items(ws, cx.app()).size(), next);
  preview.first_visible = preview.page * lp::page_size(preview.mode);
  if (state.keys) state.keys->selected = preview.first_visible;
  cx.notify();
  return std::nullopt;
}

// Asked before opening, again when the scan's rows arrive, and for each keystroke, so the three
// agree on when something else covers the launcher.
bool LauncherPreviewState::blocked_by_surface(const Workspace& ws) {
  return ws.join_over_view() || ws.mode_chooser().shown || ws.join<BrowserJoin>().tab_list_open();
}

// Closing also cancels an opening that is still scanning: the generation moves on even when no
// menu is shown, so install refuses the late rows. The window is fitted and redrawn only if a menu
// was really open.
void LauncherPreviewState::close_menu(Workspace& ws, Context<Workspace>& cx) {
  auto& state = *this;
  (void)state.advance_generation();
  state.keys.reset();
  if (!state.open) return;
  state.open.reset();
  ws.fit_window(cx);
  cx.notify();
}

// Gives the folders from the preferences, or their Templates subfolders. An empty result is
// meaningful: the background job in open_menu then falls back to settings_note_folders.
std::vector<std::filesystem::path> LauncherPreviewState::note_folders(const Workspace& ws, bool templates) {
  std::vector<std::filesystem::path> folders;
  if ((*ws.preferences_))
    for (const auto& folder : (*ws.preferences_)->note_folders) folders.emplace_back(folder);
  if (templates)
    for (auto& folder : folders) folder /= "Templates";
  return folders;
}

namespace {
// Without note folders of its own the preview lists the folder the notes are saved to: the
// workspace settings' notes folder (read from the file when Settings has not loaded them yet),
// else "Notes" in the private state. Run off the interface thread.
std::vector<std::filesystem::path> settings_note_folders(const std::filesystem::path& state,
                                                         std::optional<::halvo::settings::WorkspaceYamlSettings> settings,
                                                         bool templates) {
  // A failed read leaves settings empty, and the default folder set below is used.
  if (!settings)
    if (auto read = ui::settings::read_workspace_yaml_file(state.string())) settings = std::move(*read);
  std::filesystem::path folder = state / "Notes";
  const char* home = std::getenv("HOME");
  // HOME is passed on only when it is an absolute path. If the settings name no folder, the
  // default stays in place.
  if (settings)
    if (auto named = ::halvo::settings::notes_folder(*settings, home && *home == '/' ? home : "")) folder = *named;
  if (templates) folder /= "Templates";
  return {folder};
}
}  // namespace

// Starts an opening in two stages: rows held in memory are gathered here, then a background job
// completes them from the file system and install shows the result. Until install runs, open and
// keys keep their old state, so a menu already shown stays visible during the scan.
void LauncherPreviewState::open_menu(Workspace& ws, bool upper, Context<Workspace>& cx) {
  // The refusals here and below come before advance_generation, so a declined opening does not
  // disturb a menu that is shown or a scan that is running.
  if (ws.presentation_ > kResultsPresentation || blocked_by_surface(ws) || ws.closing()) return;
  const auto kind = workspace_view::launcher_menu_kind(ws.mode_);
  if (!kind) return;
  const auto& composer = ws.mode_composers[ws.mode_.id()].read(cx.app());
  // While an input method is composing, the text in the field is not final and the menu stays out
  // of the way.
  if (composer.is_composing()) return;
  // A terminal command of several lines needs the composer for itself, so no menu opens over it.
  if (ws.mode_ == WorkspaceMode::terminal && composer.text().find('\n') != std::string_view::npos) return;
  if (ws.mode_ == WorkspaceMode::terminal && ws.terminal_workspace() &&
      lp::terminal_command_busy(ws.terminal_workspace()->read(cx.app()).focused_terminal_panel().read(cx.app()).live_snapshot().get()))
    return;
  if (!advance_generation()) return;
  // The copy travels with the job. Any later opening or closing changes the member, and the
  // comparison with this copy then fails.
  const std::uint64_t generation = this->generation;
  const lp::LauncherPreviewMode preview_mode = *lp::mode_for_opening(*kind, upper);

  // The rows that need no file system.
  std::vector<lp::LauncherPreviewItem> prepared;
  // Folder places are requested only for the Folders menu; for the other menus this is
  // std::nullopt and the loop is skipped.
  const auto places = preview_mode == lp::LauncherPreviewMode::Folders ? ws.join<FilesJoin>().places(cx.app()) : std::nullopt;
  if (places)
    for (const auto& folder : *places)
      prepared.push_back({folder_name(folder), replace_invalid_utf8(folder), std::nullopt, lp::Folder{folder}, false});
  if (preview_mode == lp::LauncherPreviewMode::TerminalSessions && ws.terminal_workspace()) {
    const auto& panel = ws.terminal_workspace()->read(cx.app()).focused_terminal_panel().read(cx.app());
    for (auto& session : panel.retained_sessions())
      prepared.push_back({std::move(session.title), {}, std::nullopt, lp::TerminalSession{std::move(session.id)}, false});
  }
  // Every session's submitted commands, newest first within each, each text listed once.
  if (preview_mode == lp::LauncherPreviewMode::RecentCommands && ws.terminal_workspace()) {
    // insert reports false for a text seen before, so the first one met wins. A session that ran
    // ls, make, ls is read from the back and gives the rows ls, make.
    std::set<std::string_view> gathered;
    for (const auto& [id, pane] : ws.terminal_workspace()->read(cx.app()).panes()) {
      const auto& entries = pane.submitted.entries();
      for (auto entry = entries.rbegin(); entry != entries.rend(); ++entry)
        if (gathered.insert(*entry).second)
          prepared.push_back({*entry, {}, std::nullopt, lp::Command{*entry}, false});
    }
  }
  // Assigning instead of appending loses nothing: the blocks above fill prepared only for other
  // menu modes.
  if ((preview_mode == lp::LauncherPreviewMode::Conversations || preview_mode == lp::LauncherPreviewMode::ConversationSetups) &&
      ws.join<ChatJoin>().chat())
    prepared = chat_rows(ws.join<ChatJoin>().chat()->read(cx.app()), preview_mode == lp::LauncherPreviewMode::ConversationSetups);
  // The music lists are read live; the opening asks the panel for fresh ones.
  if (const auto& music = ws.music_panel(); music && (preview_mode == lp::LauncherPreviewMode::MusicPlaylists || preview_mode == lp::LauncherPreviewMode::MusicTray))
    music->update(cx.app(), [&](ui::music::MusicPanel& p, glaze::Context<ui::music::MusicPanel>& pcx) {
      (void)p.route_music_command(preview_mode == lp::LauncherPreviewMode::MusicPlaylists ? "retry.playlists" : "retry.browse",
                                  nullptr, pcx);
    });
  // The browser keeps its remembered addresses newest first.
  if (const auto& browser = ws.join<BrowserJoin>().browser(); preview_mode == lp::LauncherPreviewMode::WebRecent && browser)
    for (const auto& address : browser->read(cx.app()).state().recent_destinations)
      prepared.push_back({address, {}, std::nullopt, lp::WebAddress{address}, false});
  // For menus that are not about notes this stays empty, and the job's fallback tests the mode as
  // well, so they never get note folders by accident.
  std::vector<std::filesystem::path> folders;
  if (preview_mode == lp::LauncherPreviewMode::TemplateFiles) folders = note_folders(ws, true);
  if (preview_mode == lp::LauncherPreviewMode::NoteFiles) folders = note_folders(ws, false);

  // The closure owns everything it needs, because it runs off the interface thread and must not
  // reach into the workspace. It is mutable so that folders, settings and prepared can be moved
  // on.
  auto job = cx.app().background_executor().spawn(
      [root = std::filesystem::path(ws.state_directory_), preview_mode, folders = std::move(folders),
       prepared = std::move(prepared), roots = discovery_roots,
       settings = ws.join<SettingsJoin>().events().workspace_settings]() mutable {
        const bool templates = preview_mode == lp::LauncherPreviewMode::TemplateFiles;
        // The fallback is resolved here and not before the spawn, since it may have to read the
        // settings file.
        if (folders.empty() && (templates || preview_mode == lp::LauncherPreviewMode::NoteFiles))
          folders = settings_note_folders(root, std::move(settings), templates);
        return lp::scan(root, preview_mode, folders, std::move(prepared), roots);
      });
  // The mode at the time of opening is captured next to the generation, so install can tell if the
  // user has switched modes meanwhile. The workspace is held weakly: if it is gone when the scan
  // ends, no rows are installed.
  scan = cx.spawn([job = std::move(job), generation, preview_mode, mode = ws.mode_](
                                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto rows = co_await std::move(job);
    // Stays false when the workspace no longer exists or install refuses the rows, and then the
    // redraw loop does not run at all.
    bool installed = false;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        installed = ws.launcher_preview().install(ws, generation, preview_mode, mode, std::move(rows), wcx);
      });
    });
    for (int n = 0; installed && n < kPreviewRedraws; ++n) {
      co_await app.background_executor().timer(kPreviewRedrawInterval);
      bool current = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
          // Closing or reopening the menu changes the generation, so the loop of an older opening
          // ends at its next tick instead of running beside the new one.
          current = ws.launcher_preview().generation == generation && ws.launcher_preview().open && ws.window_id();
          if (current) wcx.notify();
        });
      });
      if (!current) break;
    }
  });
}

// Shows the scanned rows if the opening is still wanted. The conditions are tested again because
// mode, size and covering surfaces may have changed during the scan. The result tells the waiting
// task whether to start its redraws.
bool LauncherPreviewState::install(Workspace& ws, std::uint64_t generation, lp::LauncherPreviewMode preview_mode,
                                   WorkspaceMode mode, std::vector<lp::LauncherPreviewItem> rows, Context<Workspace>& cx) {
  auto& state = *this;
  if (state.generation != generation || ws.mode_ != mode || ws.presentation_ > kResultsPresentation ||
      blocked_by_surface(ws))
    return false;
  lp::LauncherPreview preview;
  preview.rows = std::move(rows);
  preview.mode = preview_mode;
  std::optional<geometry::Rect> work_area;
  // Without a window controller the work area stays unset, and the height is worked out without
  // that limit.
  if (const auto* geometry = ws.window_geometry().controller()) work_area = geometry->sizing().usable_work_area;
  preview.extent = window_geometry::preview_expansion_height(static_cast<std::uint8_t>(preview_mode), work_area);
  state.open = std::move(preview);
  // open has to be set before this line: items() returns nothing while it is empty, and the key
  // state would start with a count of zero. Selection and first visible row both start at 0.
  state.keys = workspace_view::LauncherMenu{0, 0, static_cast<std::uint8_t>(preview_mode), items(ws, cx.app()).size()};
  // Fitting comes after the extent is stored in open, so the window can be sized with the preview
  // in it.
  ws.fit_window(cx);
  ws.focus_composer(cx);
  cx.notify();
  return true;
}

// Returns the rows as they are now. Saved web addresses and the two music lists are read from
// their panels on every call; other modes use the rows stored by install. Two calls can therefore
// differ in length, so an index has to be checked against the list it is used on.
std::vector<lp::LauncherPreviewItem> LauncherPreviewState::items(const Workspace& ws, const glaze::App& app) const {
  if (!open) return {};
  switch (open->mode) {
    case lp::LauncherPreviewMode::WebAddresses: {
      // The browser's saved addresses, read as they are now.
      std::vector<lp::LauncherPreviewItem> rows;
      if (const auto& browser = ws.join<BrowserJoin>().browser())
        for (const auto& address : browser->read(app).favorites())
          rows.push_back({address, {}, std::nullopt, lp::WebAddress{address}, false});
      return rows;
    }
    // The music panel's rows, keyed by its list generation so a key from a list the panel has
    // since replaced is refused there.
    case lp::LauncherPreviewMode::MusicPlaylists: {
      std::vector<lp::LauncherPreviewItem> rows;
      const auto& music = ws.music_panel();
      if (!music) return rows;
      const auto& panel = music->read(app);
      // With list generation 7 and a list whose id is mix, the row's key is playlist:7:mix.
      for (const auto& list : panel.panel_session.playlists)
        rows.push_back({list.title, {}, std::nullopt,
                        lp::MusicAction{fmt::format("playlist:{}:{}", panel.list_generation, list.id)}, false});
      return rows;
    }
    case lp::LauncherPreviewMode::MusicTray: {
      std::vector<lp::LauncherPreviewItem> rows;
      const auto& music = ws.music_panel();
      if (!music) return rows;
      const auto& panel = music->read(app);
      // The artist is added after a middle dot only when there is one, so no title ends in a bare
      // separator.
      for (const auto& track : panel.browse_rows())
        rows.push_back({track.artist.empty() ? track.title : fmt::format("{} \u00b7 {}", track.title, track.artist), {},
                        std::nullopt, lp::MusicAction{fmt::format("tray.play:{}:{}", panel.list_generation, track.uri)},
                        false});
      return rows;
    }
    default: return open->rows;
  }
}

// Acts on row n, an index into the whole list and not into the page. The checks come first, then
// the menu closes, then the row's kind picks the action. A returned text is a refusal for the
// caller to show.
std::optional<std::string> LauncherPreviewState::activate(Workspace& ws, std::uint64_t n, Context<Workspace>& cx) {
  if (!open) return std::string(kLauncherMenuClosed);
  if (!lp::item_visible(open->mode, open->first_visible, n))
    return std::string(lp::kChooseVisibleItem);
  auto rows = items(ws, cx.app());
  // The index can lie on the visible page and still be past the end, on a page that is not full or
  // in a live list that has shrunk.
  if (n >= rows.size()) return std::string(lp::kSelectionChanged);
  // The row is moved into a local because close_menu discards the stored preview, while the
  // pointers taken from row.kind, note among them, are used after that.
  lp::LauncherPreviewItem row = std::move(rows[n]);
  // A template may only fill an empty note; refused before the menu closes, so nothing changes.
  const auto* note = std::get_if<lp::NoteFile>(&row.kind);
  if (note && row.template_flag && !ws.mode_composers[WorkspaceMode::notes].read(cx.app()).text().empty())
    return std::string(lp::kClearNoteFirst);
  // Closing first also moves the generation on, and the template branch below relies on reading
  // the new value.
  close_menu(ws, cx);
  if (const auto* application = std::get_if<lp::Application>(&row.kind)) {
    // The launch runs in the background with copies of both paths, since row is gone once this
    // function returns.
    auto job = cx.app().background_executor().spawn(
        [root = std::filesystem::path(ws.state_directory_), path = application->path] {
          return lp::launch_application(root, path);
        });
    ws.tasks_.push_back(cx.spawn([job = std::move(job)](glaze::WeakEntity<Workspace> weak,
                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto launched = co_await std::move(job);
      // A successful launch needs no message; a failed one is reported as a notice, provided the
      // workspace still exists.
      if (launched) co_return;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) { ws.set_notice(launched.error(), wcx); });
      });
    }));
    return std::nullopt;
  }
  if (const auto* folder = std::get_if<lp::Folder>(&row.kind)) {
    ws.join<FilesJoin>().open_request(ws, folder->path, [](auto) {}, cx);
    // Choosing a folder also switches to the workspace presentation, whereas the web branch keeps
    // the current one.
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ws.schedule_draft_save(cx);
    return std::nullopt;
  }
  if (const auto* command = std::get_if<lp::Command>(&row.kind)) {
    // The command is only placed in the terminal's composer and focused, so the user can still
    // edit it; nothing is run here.
    ws.route_text_to_editor(ws.composer_target(WorkspaceMode::terminal, cx.app()), command->text, cx);
    ws.focus_composer(cx);
    return std::nullopt;
  }
  if (const auto* web = std::get_if<lp::WebAddress>(&row.kind)) {
    ws.set_mode(WorkspaceMode::web, ws.presentation_, cx);
    return ws.join<BrowserJoin>().open_address(web->address, cx);
  }
  // A plain note is opened as a document. The template flag separates it from a template, whose
  // text is read and put into the notes composer instead.
  if (note && !row.template_flag) {
    ws.join<DocumentJoin>().open(ws, note->path, nullptr, std::nullopt, cx);
    return std::nullopt;
  }
  if (note) {
    // The note must still be the one it was when the template was chosen when the text arrives.
    const std::uint64_t generation = this->generation;
    // An owned copy, because the composer's text may change while the file is read. apply_template
    // compares it, together with the generation, to decide whether the text may still go in.
    const std::string before(ws.mode_composers[WorkspaceMode::notes].read(cx.app()).text());
    auto job = cx.app().background_executor().spawn([path = note->path] { return lp::read_template(path); });
    ws.tasks_.push_back(cx.spawn([job = std::move(job), generation, before](
                                  glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto text = co_await std::move(job);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
          ws.launcher_preview().apply_template(ws, generation, before, std::move(text), wcx);
        });
      });
    }));
    return std::nullopt;
  }
  if (const auto* session = std::get_if<lp::TerminalSession>(&row.kind)) {
    // The terminal panel shows its own refusal in its status line.
    if (!ws.terminal_workspace()) return std::nullopt;
    auto panel = ws.terminal_workspace()->read(cx.app()).focused_terminal_panel();
    panel.update(cx.app(), [&](terminal::TerminalPanel& p, glaze::Context<terminal::TerminalPanel>& pcx) {
      // A session that cannot be selected leaves its message in the panel, and the focus still
      // moves to the terminal grid below, where that message is shown.
      if (auto attached = p.select_session(session->id, pcx); !attached) p.set_view_status(attached.error().message);
      pcx.notify();
    });
    ws.move_focus(panel.read(cx.app()).grid_focus().id(), cx);
    return std::nullopt;
  }
  if (const auto* conversation = std::get_if<lp::Conversation>(&row.kind)) {
    // A stale row (another account's, or a conversation since removed) changes nothing.
    if (const auto& chat = ws.join<ChatJoin>().chat())
      chat->update(cx.app(), [&](ui::chat::ChatPanel& p, glaze::Context<ui::chat::ChatPanel>& pcx) {
        ui::chat::open_conversation(p, conversation->id, pcx);
      });
    return std::nullopt;
  }
  if (const auto* setup = std::get_if<lp::ConversationSetup>(&row.kind)) {
    const auto& chat = ws.join<ChatJoin>().chat();
    // The panel is looked up again rather than assumed, and its absence is reported in the words
    // used for a missing chat panel.
    if (!chat) return absent_panel_text(WorkspaceMode::chat);
    return chat->update(cx.app(), [&](ui::chat::ChatPanel& p, glaze::Context<ui::chat::ChatPanel>& pcx) {
      return ui::chat::apply_conversation_setup(p, setup->setup, pcx);
    });
  }
  if (const auto* music = std::get_if<lp::MusicAction>(&row.kind)) {
    const auto& panel = ws.music_panel();
    if (!panel) return absent_panel_text(WorkspaceMode::music);
    return panel->update(cx.app(), [&](ui::music::MusicPanel& p, glaze::Context<ui::music::MusicPanel>& pcx) {
      return p.route_music_command(music->key, nullptr, pcx);
    });
  }
  // Reached by a row kind that none of the branches handles: the menu has closed and nothing else
  // happens.
  return std::nullopt;
}

// Finishes a template choice once its file is read. If the workspace is closing, the menu was
// opened or closed again, or the mode is no longer notes, the result is dropped silently, a read
// error included.
void LauncherPreviewState::apply_template(Workspace& ws, std::uint64_t opening, const std::string& note_before,
                                          std::expected<std::string, std::string> text, Context<Workspace>& cx) {
  if (ws.closing() || generation != opening || ws.mode_ != WorkspaceMode::notes) return;
  auto& field = ws.mode_composers[WorkspaceMode::notes];
  // Anything typed since the choice is kept: the template goes in only over the same text as
  // before.
  if (field.read(cx.app()).text() != note_before) return;
  if (!text) return ws.set_notice(std::move(text.error()), cx);
  field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) { input.set_text(*text, fcx); });
  cx.notify();
}

namespace {
// Whether the caret is on the composer's first and on its last laid-out row: a long line wraps
// into rows of its own, and Up or Down move the caret between them before they reach the menu.
std::pair<bool, bool> caret_on_edge_rows(const input::TextInput& field, std::size_t cursor) {
  // The fallback below looks for line feeds on either side of the cursor. For ab, line feed, cd
  // with the cursor at 2, none comes before it and one comes after, so the caret is on the first
  // line and not on the last.
  const std::string_view text = field.text();
  const auto& layout = field.multiline_layout();
  // Not laid out yet (or laid out for other text): the text's own lines.
  if (!layout || layout->rows.empty() || std::string_view(layout->text) != text)
    return {text.substr(0, cursor).find('\n') == std::string_view::npos,
            text.substr(cursor).find('\n') == std::string_view::npos};
  // With rows starting at 0 and 20, cursor 19 is on the first row only and cursor 20 on the last
  // only. A single row counts as both, and testing the size first keeps rows[1] from being read
  // when it does not exist.
  const auto& rows = layout->rows;
  // An offset where one row ends and the next starts is drawn at the next row's start.
  const bool first = rows.size() == 1 || cursor < rows[1].start;
  const bool last = cursor >= rows.back().start;
  return {first, last};
}
}  // namespace

// Offers one keystroke to the launcher. The state that matters is copied into a context,
// launcher_key decides on an effect, and the switch carries it out. False leaves the key to
// whoever comes next; true means it was used.
bool LauncherPreviewState::key_step(Workspace& ws, const glaze::Keystroke& keystroke, glaze::Window& window, Context<Workspace>& cx) {
  namespace wv = workspace_view;
  auto& state = *this;
  // An open menu keeps its keys even if the current mode has no launcher menu of its own.
  if (!workspace_view::launcher_menu_kind(ws.mode_) && !state.open) return false;
  // While the terminal composer types into a program, the arrows and Enter are that program's.
  if (ws.mode_ == WorkspaceMode::terminal && ws.join<TerminalJoin>().composer_live()) return false;
  const auto& field = ws.mode_composers[ws.mode_.id()].read(cx.app());
  const std::string_view text = field.text();
  // The cursor is limited to the text's length because substr in caret_on_edge_rows throws for a
  // position beyond the end.
  const std::size_t cursor = std::min(field.cursor_offset(), text.size());
  wv::LauncherKeyContext c;
  c.mode = ws.mode_;
  // The value is capped at 5 before the cast, so larger presentations are handled like 5.
  c.presentation = static_cast<wv::ShellPresentation>(std::min<std::uint8_t>(ws.presentation_, 5));
  c.choose_mode = ws.mode_chooser().shown;
  c.surface_open = blocked_by_surface(ws);
  c.composing = field.is_composing();
  c.document_shown = ws.join<DocumentJoin>().shown(ws);
  c.query = std::string(text);
  c.field_dictation = field_dictation_here(ws, cx.app());
  c.composer_focused = window.focus_id() == field.focus_handle().id();
  c.composer_has_selection = !field.selected_range().empty();
  std::tie(c.caret_on_first_line, c.caret_on_last_line) = caret_on_edge_rows(field, cursor);
  c.composer_has_line_break = text.find('\n') != std::string_view::npos;
  const auto& m = keystroke.modifiers;
  const wv::KeyModifiers modifiers{m.control, m.alt, m.shift, m.platform, m.function};
  // Live lists may have grown or shrunk since the last key, and the selection has to move within
  // the present count.
  if (state.keys) state.keys->item_count = items(ws, cx.app()).size();
  // The key state is passed along with the context; after MenuMoved the new selection is read back
  // from it.
  const auto outcome = wv::launcher_key(c, state.keys, keystroke.key, modifiers);
  switch (outcome.effect) {
    case wv::LauncherEffect::Propagate: return false;
    case wv::LauncherEffect::MoveResults:
      // The results move from the bar; at either end the selection stays.
      (void)ws.join<CatalogueJoin>().move_selection(ws, outcome.step, cx);
      break;
    case wv::LauncherEffect::CloseMenu: close_menu(ws, cx); break;
    case wv::LauncherEffect::MenuPrevious: (void)apply_launcher_menu_action(ws, "previous", cx); break;
    case wv::LauncherEffect::MenuNext: (void)apply_launcher_menu_action(ws, "next", cx); break;
    case wv::LauncherEffect::MenuMoved:
      if (state.open && state.keys) {
        // The page follows the selection.
        auto& preview = *state.open;
        // With a page size of 6, for example, selection 13 gives page 13 / 6 = 2 and first visible
        // row 12. Without this the selection could leave the visible page, and activate would
        // refuse it.
        const std::size_t size = lp::page_size(preview.mode);
        preview.page = state.keys->selected / size;
        preview.first_visible = preview.page * size;
      }
      cx.notify();
      break;
    case wv::LauncherEffect::ApplyItem:
      // A key press has no caller to return a refusal to, so the text becomes a notice.
      if (auto refused = activate(ws, outcome.item, cx)) ws.set_notice(std::move(*refused), cx);
      break;
    // The upper menu is the ordinary direction; a reversed outcome opens the lower one.
    case wv::LauncherEffect::OpenMenu: open_menu(ws, !outcome.reversed, cx); break;
  }
  // The key counts as used even when the effect changed nothing, such as an opening that open_menu
  // declined, so it does not also act in the composer.
  return true;
}

// Builds the plain data the view draws from, or nothing while the menu is closed. Only row names
// are passed on; what a row does stays here and is found again by its index in activate.
std::optional<workspace_view::LauncherPreview> LauncherPreviewState::view(const Workspace& ws, const glaze::App& app) const {
  const auto& state = *this;
  if (!state.open) return std::nullopt;
  workspace_view::LauncherPreview view;
  view.measured_height = state.open->extent;
  view.layout = static_cast<std::uint8_t>(state.open->mode);
  view.page = state.open->page;
  // install and close_menu set and clear keys together with open, so 0 is merely a fallback.
  view.selected = state.keys ? state.keys->selected : 0;
  for (const auto& row : items(ws, app)) view.items.push_back(row.name);
  return view;
}

}  // namespace halvo::workspace
