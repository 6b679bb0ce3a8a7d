// The workspace window's frame: the workspace hands the root render of the workspace view its
// state, its hooks into the shell router and the views of the panels this build holds, and
// registers the workspace-wide actions on the root.

#include <time.h>

#include <algorithm>
#include <ctime>
#include <string>
#include <type_traits>

#include <fmt/format.h>

#include "domain/state/mode_layout.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "glaze/renderer/candidate_frame.h"
#include "glaze/window/window_frame_draw.h"
#include "platform/records/preferences_record.h"
#include "ui/actions/actions.h"
#include "ui/input/kept_listeners.h"
#include "ui/input/text_input.h"
#include "ui/music/music_panel.h"
#include "ui/retained_state/retained_state.h"
#include "ui/shell_tasks/display_pump.h"
#include "ui/terminal/root_listeners.h"
#include "ui/workspace/root_shell.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/theme/theme.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/personal_apps/personal_apps_surface.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/note_editor/editor.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/projects/projects_panel.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/field_dictation.h"
#include "ui/workspace/startup_receipt.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/layout_commands.h"
#include "ui/workspace_view/frame_preparation.h"
#include "ui/workspace/workspace_accessibility.h"
#include "platform/projects/records.h"
#include "ui/chat_dictation/chat_dictation.h"
#include "ui/workspace/composer_pill.h"
#include "ui/workspace_view/contour_failure.h"
#include "ui/workspace_view/refine.h"
#include "ui/workspace_view/root_render.h"

namespace halvo::workspace {

namespace {

// An action listener that runs `f` inside one update of the workspace, nothing once it is gone.
template <typename F>
auto workspace_listener(glaze::WeakEntity<Workspace> weak, F f) {
  return [weak, f = std::move(f)](const auto&, glaze::Window& window, glaze::App& app) mutable {
    auto me = weak.upgrade();
    if (!me) return;
    me->update(app, [&](Workspace& workspace, glaze::Context<Workspace>& cx) {
      workspace.set_acting_window(&window);
      f(workspace, window, cx);
      workspace.set_acting_window(nullptr);
    });
  };
}

constexpr std::string_view kExpandedWebPlaceholder = "Search or address";

// Sources works over the live search index; until there is one, its view says what it waits for.
constexpr std::string_view kFrozenSourcesOwner =
    "The live Sources owner is unavailable; frozen catalogue sessions do not permit source configuration.";

std::string sources_waiting_text(const catalogue::CataloguePanel* panel) {
  const auto* scope = panel ? panel->scope().get() : nullptr;
  if (!scope) return "Sources opens once the search index is open.";
  if (const auto* unavailable = std::get_if<catalogue::UnavailableScope>(&scope->kind))
    return fmt::format("Sources is unavailable: {}", unavailable->message);
  return std::string(kFrozenSourcesOwner);
}

}  // namespace

workspace_view::ViewState Workspace::view_state(glaze::Window& window, glaze::Context<Workspace>& cx) const {
  workspace_view::ViewState v;
  v.mode = mode_;
  v.presentation = static_cast<workspace_view::ShellPresentation>(std::min<std::uint8_t>(presentation_, 5));
  v.notice = notice_;
  // Search is limited to a folder while the user browses one.
  v.search_folder_scope = search_folder_scope(*this);
  // The command and tool panels draw their own status line, where their results and refusals
  // are read; the strip would only repeat it over them.
  v.square_corners = !window.platform_window().shows_transparency();
  if (const auto& held = dictation_->dictation) {
    const auto& dictation = held->read(cx.app());
    v.chat_dictation_active = dictation.is_active();
    v.chat_dictation_preparing = dictation.starting();
    v.field_dictation_here = field_dictation_here(*this, cx.app());
    // The words heard so far, over the field they are dictated into (Chat has its own line).
    if (v.field_dictation_here && dictation.holds_transcript_line()) v.dictation_live_text = dictation.status().transcript;
    // The dictation's own status line, while the workspace has none to show.
    if (!v.notice) v.notice = dictation_message_here(*this, cx.app());
  }
  v.appearance = appearance_;
  // With Keyboard navigation on, Tab reaches the window's chrome controls too.
  v.full_keyboard_access = (*preferences_) && (*preferences_)->full_keyboard_access;
  if (mode_ == WorkspaceMode::chat) v.chat_composer_error = join<ChatJoin>().composer_error(cx.app());
  if (mode_ == WorkspaceMode::chat) v.chat_profile_model = join<ChatJoin>().profile_model(cx.app());
  if (mode_ == WorkspaceMode::terminal) join<TerminalJoin>().tray(v, cx.app());
  if (mode_ == WorkspaceMode::music) join<MusicJoin>().tray(v, cx.app());
  const auto viewport = window.viewport_size();
  v.viewport_width = viewport.width;
  v.viewport_height = viewport.height;
  // The window has no transparent margin on these back ends. The size the geometry controller
  // asked for is applied before the frame that shows it, so the current pair counts as
  // committed and the viewport is its size.
  v.margin = 0;
  v.geometry.committed = std::pair{v.presentation, mode_};
  v.geometry.target_width = viewport.width;
  v.geometry.target_height = viewport.height;
  const ChromeShown chrome = current_chrome(state_.layouts, presentation_, mode_);
  v.tall = chrome.tall;
  v.sidebar_shown = chrome.sidebar;
  v.footer_shown = chrome.footer;
  for (WorkspaceMode mode : WorkspaceMode::all()) v.titles[mode.id()] = std::string(mode_title(mode));
  v.composer_text = std::string(mode_composers[mode_.id()].read(cx.app()).text());
  join<BrowserJoin>().view_state(*this, v, cx.app());
  // Files mode over an open document draws the document's frame: its footer and its controls.
  join<DocumentJoin>().view_state(v, cx.app());
  // The Notes and Voice views' capture ribbon: the capture controller's state for the view's draft.
  if (capture_drafts::kind_of(mode_)) v.capture = join<CaptureJoin>().ribbon_state(*this, cx.app());
  // From the last join to the first: of two shown over the view, the first is the one drawn.
  for (auto join = joins_.rbegin(); join != joins_.rend(); ++join) (*join)->describe(v, cx.app());
  v.preview = launcher_preview_->view(*this, cx.app());
  v.choose_mode = chooser_->shown;
  if (chooser_->shown) {
    v.chooser_modes = ModeChooserState::modes(*this);
    if (chooser_->index < v.chooser_modes.size()) v.chooser_highlight = v.chooser_modes[chooser_->index];
  }
  if (const char* home = std::getenv("HOME"); home != nullptr) v.home = home;
  return v;
}

workspace_view::ViewHooks Workspace::view_hooks(glaze::Context<Workspace>& cx) const {
  workspace_view::ViewHooks hooks;
  auto weak = cx.weak_entity();
  hooks.run_verb = [weak](const std::string& verb, glaze::App& app) {
    auto me = weak.upgrade();
    if (!me) return;
    me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
      if (auto refusal = ws.route_shell_action(verb, wcx)) ws.set_notice(std::move(*refusal), wcx);
      wcx.notify();
    });
  };
  hooks.action_key = [weak](const std::string& verb) { return on_action_key_down(verb, weak); };
  hooks.set_mode = [weak](WorkspaceMode mode, workspace_view::ShellPresentation presentation, glaze::App& app) {
    auto me = weak.upgrade();
    if (!me) return;
    me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
      ws.set_mode(mode, static_cast<std::uint8_t>(presentation), wcx);
    });
  };
  hooks.scene = semantic_scene_;
  // The content card is drawn on the window's contour, its outlines kept from frame to frame.
  hooks.contours = workspace_view::chrome_contours(cx.app());
  hooks.contour_failed = workspace_view::contour_failure_reporter(semantic_scene_);
  if (chooser_->shown) hooks.focus = chooser_->pod_focus;
  else if (const auto* results = join<BrowserJoin>().web_result_focus(*this)) hooks.focus = *results;
  // Keyboard navigation reaches every chrome control; without it a press leaves the focus in
  // the field the user types in.
  if (!chooser_->shown && (*preferences_) && (*preferences_)->full_keyboard_access)
    hooks.control_focus = [kept = chrome_focus_, map = glaze::app_focus_map(cx.app())](const std::string& id) {
      auto found = kept->find(id);
      if (found == kept->end()) {
        auto handle = glaze::FocusHandle::create(map);
        handle.set_tab_stop(true);
        found = kept->emplace(id, std::move(handle)).first;
      }
      return found->second;
    };
  hooks.select_web_result = [weak](std::size_t index, glaze::App& app) {
    auto me = weak.upgrade();
    if (!me) return;
    me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
      ws.join<BrowserJoin>().select_web_result(index);
      wcx.notify();
    });
  };
  return hooks;
}

void Workspace::push_appearance(glaze::Context<Workspace>& cx) {
  if (!appearance_push_->take(appearance_)) return;
  const auto [dark, palette] = appearance_;
  join<ChatJoin>().push_appearance(dark, palette, cx);
  join<TerminalJoin>().set_theme(dark, palette, cx);
  const auto push_field = [&](glaze::Entity<input::TextInput>& field) {
    field.update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& fcx) {
      input.set_display_flags(dark, palette, fcx);
    });
  };
  for (auto& field : mode_composers) push_field(field);
  for (auto kind : {capture::DraftKind::notes, capture::DraftKind::voice})
    capture_editor(kind).update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
      e.set_appearance(dark, palette, ecx);
    });
}

void Workspace::show_contour_refusal(const glaze::Window& window) {
  const glaze::FrameCandidates* candidates = window.frame_candidates();
  if (!candidates) return;
  // The last frame's refusal by its contour work; a frame that a newer one superseded or a
  // window out of generations was not refused by it.
  const glaze::CandidateFrameStatus& last = candidates->status();
  std::optional<std::string_view> refusal;
  if (last.kind == glaze::CandidateFrameStatus::Kind::Failed && last.failure != glaze::kCandidateSuperseded &&
      last.failure != glaze::kCandidateGenerationExhausted)
    refusal = last.failure;
  // This frame draws the notice after this step, so it is replaced without a further redraw.
  if (auto text = contour_refusal_->take(refusal)) replace_notice(std::move(*text));
}

bool Workspace::music_list_key(const glaze::Keystroke& keystroke, glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::music || presentation_ > kResultsPresentation) return false;
  const auto& held = keystroke.modifiers;
  if (held.control || held.alt || held.shift || held.platform || held.function) return false;
  const std::string_view key = keystroke.key;
  const bool back = key == "up" || key == "left";
  if (!back && key != "down" && key != "right") return false;
  const auto& music = music_panel();
  if (!music) return false;
  // In the bar the music search is typed into the mode's composer, which stands for the panel's
  // own search field there.
  const auto& bar_field = mode_composers[WorkspaceMode::music].read(cx.app());
  return music->update(cx.app(), [&](ui::music::MusicPanel& panel, glaze::Context<ui::music::MusicPanel>& mcx) {
    // Only while the panel's search field has the keys and its rows are being navigated.
    if (!panel.query_field || !(panel.search_open || panel.tray_open)) return false;
    const auto& own = panel.query_field->read(cx.app());
    const auto focused = window.focus_id();
    const input::TextInput* field = focused == own.focus_handle().id()         ? &own
                                    : focused == bar_field.focus_handle().id() ? &bar_field
                                                                               : nullptr;
    if (!field || field->is_composing()) return false;
    // Left and Right move only on a row of two choices, which this panel's rows never are.
    if (key == "left" || key == "right") return false;
    const std::size_t rows = panel.visible_rows().size();
    const std::size_t last = rows == 0 ? 0 : rows - 1;
    const std::size_t at = panel.panel_selection.value_or(0);
    panel.panel_selection = back ? (at == 0 ? 0 : at - 1) : std::min(at + 1, last);
    panel.list_scroll.scroll_to_item(*panel.panel_selection, glaze::RowScrollStrategy::Top);
    mcx.notify();
    return true;
  });
}

glaze::AnyElement Workspace::render(glaze::Window& window, glaze::Context<Workspace>& cx) {
  namespace act = actions::workspace;
  // Frame preparation: the chat and Web composers follow the selected conversation and tab, and
  // the panels take the appearance before anything is drawn.
  join<ChatJoin>().refresh_composer(*this, cx);
  join<BrowserJoin>().refresh_composer(*this, cx);
  push_appearance(cx);
  show_contour_refusal(window);
  // What the accessibility step watches changes with frames: this one wakes it.
  accessibility_->wake();

  const auto state = view_state(window, cx);
  const auto hooks = view_hooks(cx);
  const auto weak = cx.weak_entity();
  auto root = workspace_view::root_box(state).track_focus(*focus_handle_);

  namespace tr = terminal::root;
  // The workspace-wide actions and the cancel key capture only the workspace's weak handle and
  // constants: made at the first frame and shared by every frame after.
  input::kept_listeners(root_listeners_, cx.entity_id(), [&](glaze::Div kept) {
    // Mode changes, with the presentation each action asks for; a work presentation that the
    // chooser or the compositor holds stays. Search shows the files workspace as asked.
    const auto switch_to = [&](auto action, WorkspaceMode mode, std::uint8_t presentation) {
      using A = decltype(action);
      (void)std::move(kept).on_action<A>(workspace_listener(weak, [mode, presentation](Workspace& ws, glaze::Window&, auto& wcx) {
        if constexpr (std::is_same_v<A, act::Search>) return ws.set_mode(mode, presentation, wcx);
        // Projects comes back with its own workspace rather than a page the display helper presents.
        if constexpr (std::is_same_v<A, act::Projects>)
          if (ws.display_pump_) ws.display_pump_->leave_project_page();
        ws.switch_mode(mode, presentation, wcx);
        // The symbols composer the switch made visible takes the keys.
        if constexpr (std::is_same_v<A, act::Symbols>) ws.focus_composer(wcx);
      }));
    };
    // Music docked in a corner: the corner is kept and music shows in its work presentation.
    const auto dock_to = [&](auto action, std::uint8_t corner) {
      using A = decltype(action);
      (void)std::move(kept).on_action<A>(workspace_listener(
          weak, [corner](Workspace& ws, glaze::Window&, auto& wcx) { ws.dock_music(corner, wcx); }));
    };
    // The search results rows: the catalogue panel's while it shows results below the bar; an
    // empty bar opens the files workspace; otherwise they go on to the next listener.
    const auto to_rows = [&](auto action, auto act_on_rows) {
      using A = decltype(action);
      (void)std::move(kept).on_action<A>([weak, act_on_rows](const A&, glaze::Window&, glaze::App& app) {
        auto me = weak.upgrade();
        const bool handled = me && me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
          return act_on_rows(ws.join<CatalogueJoin>(), ws, wcx);
        });
        if (!handled) app.propagate();
      });
    };
    const auto move_rows = [&](auto action, int step) {
      using A = decltype(action);
      (void)std::move(kept).on_action<A>([weak, step](const A&, glaze::Window&, glaze::App& app) {
        auto me = weak.upgrade();
        const bool handled = me && me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
          return ws.join<CatalogueJoin>().move_selection(ws, step, wcx);
        });
        if (!handled) app.propagate();
      });
    };
    // A refusal of a routed verb becomes the notice.
    const auto route = [&](auto action, std::string verb) {
      using A = decltype(action);
      (void)std::move(kept).on_action<A>(workspace_listener(weak, [verb](Workspace& ws, glaze::Window&, auto& wcx) {
        if (auto refused = ws.route_shell_action(verb, wcx)) ws.set_notice(std::move(*refused), wcx);
      }));
    };

    // The listeners in the order the window's actions are listed; each action type has one.
    (void)std::move(kept)
        .on_action<act::ShowBar>(
            workspace_listener(weak, [](Workspace& ws, glaze::Window& w, auto& wcx) { ws.show_bar(&w, wcx); }))
        .on_action<act::ToggleBar>(workspace_listener(weak, [](Workspace& ws, glaze::Window&, auto& wcx) { ws.toggle_bar(wcx); }))
        .on_action<act::ToggleSidebar>(
            workspace_listener(weak, [](Workspace& ws, glaze::Window&, auto& wcx) { ws.toggle_sidebar(wcx); }));
    // The presentation toggles, the mode chooser, quit, the back step and Settings.
    tr::add_root_actions<Workspace>(kept, weak);
    (void)std::move(kept).on_action<act::ImportBrowserCookies>(workspace_listener(
        weak, [](Workspace& ws, glaze::Window&, auto& wcx) { ws.join<BrowserJoin>().import_cookies(ws, wcx); }));
    switch_to(act::Search{}, WorkspaceMode::files, 2);
    (void)std::move(kept).on_action<actions::file_finder::Filter>(
        [weak](const actions::file_finder::Filter&, glaze::Window& w, glaze::App& app) {
          auto me = weak.upgrade();
          const bool handled = me && me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
            return ws.focus_files_filter(w, wcx);
          });
          if (!handled) app.propagate();
        });
    move_rows(actions::catalogue::Up{}, -1);
    move_rows(actions::catalogue::Down{}, 1);
    (void)std::move(kept).on_action<actions::catalogue::Open>(
        [weak](const actions::catalogue::Open&, glaze::Window&, glaze::App& app) {
          auto me = weak.upgrade();
          const bool handled = me && me->update(app, [](Workspace& ws, glaze::Context<Workspace>& wcx) {
            // A blank compact bar opens the Files workspace: the results of a query no longer in
            // the bar are not what the user opens.
            return ws.open_files_from_bar(wcx) || ws.join<CatalogueJoin>().open_selected(ws, wcx);
          });
          if (!handled) app.propagate();
        });
    to_rows(actions::catalogue::Reveal{},
            [](CatalogueJoin& rows, Workspace& ws, glaze::Context<Workspace>& wcx) { return rows.reveal_selection(ws, wcx); });
    to_rows(actions::catalogue::FilterSymbols{},
            [](CatalogueJoin& rows, Workspace& ws, glaze::Context<Workspace>& wcx) { return rows.filter_symbols(ws, wcx); });
    switch_to(act::Terminal{}, WorkspaceMode::terminal, 2);
    switch_to(act::Browser{}, WorkspaceMode::web, 2);
    switch_to(act::Conversations{}, WorkspaceMode::chat, 2);
    (void)std::move(kept).on_action<act::Notes>(workspace_listener(weak, [](Workspace& ws, glaze::Window&, auto& wcx) {
      ws.prepare_notes_location(wcx);
      ws.switch_mode(WorkspaceMode::notes, 2, wcx);
    }));
    switch_to(act::Music{}, WorkspaceMode::music, 0);
    dock_to(act::MusicTopLeft{}, 0);
    dock_to(act::MusicTopRight{}, 1);
    switch_to(act::Voice{}, WorkspaceMode::voice, 0);
    switch_to(act::System{}, WorkspaceMode::system, 3);
    switch_to(act::Symbols{}, WorkspaceMode::symbols, 0);
    switch_to(act::Sources{}, WorkspaceMode::sources, 0);
    switch_to(act::Projects{}, WorkspaceMode::projects, 0);
    (void)std::move(kept).on_action<act::WindowCommands>(
        workspace_listener(weak, [](Workspace& ws, glaze::Window&, auto& wcx) { ws.join<NativeCommandsJoin>().open_window_commands(ws, wcx); }));
    (void)std::move(kept).on_action<act::SystemCommands>(workspace_listener(
        weak, [](Workspace& ws, glaze::Window&, auto& wcx) { ws.join<NativeCommandsJoin>().open(ws, true, wcx); }));
    (void)std::move(kept).on_action<act::MultiTool>(
        workspace_listener(weak, [](Workspace& ws, glaze::Window&, auto& wcx) { ws.join<MultiToolJoin>().open(ws, wcx); }));
    switch_to(act::Tools{}, WorkspaceMode::plugins, 2);
    switch_to(act::Paper{}, WorkspaceMode::paper, 0);
    // Every view may be asked about: the ones without a source (Chat itself, the compact bar) say
    // so rather than leave the key unanswered.
    route(act::AskAboutView{}, "ask-about-view");
    // From the Chat conversation an "ask about this view" opened, back to the view it came from;
    // elsewhere the refusal says where the step is available.
    route(act::BackToSource{}, "back-to-source");
    // Saving asks the shown document's writer to save now; in the Notes or Voice view it saves
    // the note being written, as Enter does; elsewhere the action does nothing.
    (void)std::move(kept).on_action<act::Save>([weak](const act::Save&, glaze::Window&, glaze::App& app) {
      auto me = weak.upgrade();
      if (!me) return;
      me->update(app, [](Workspace& ws, glaze::Context<Workspace>& wcx) {
        std::optional<std::string> refused;
        if (ws.join<DocumentJoin>().shown(ws)) refused = ws.join<DocumentJoin>().save_document(ws, wcx);
        else if (ws.mode() == WorkspaceMode::notes || ws.mode() == WorkspaceMode::voice)
          refused = ws.join<CaptureJoin>().command(ws, "save", wcx);
        if (refused) ws.set_notice(std::move(*refused), wcx);
      });
    });
    (void)std::move(kept).on_action<act::ExportState>(
        workspace_listener(weak, [](Workspace& ws, glaze::Window& w, auto& wcx) { ws.export_state(w, wcx); }));
    // The cancel key, after the key bindings had their turn at the focused element.
    (void)std::move(kept).on_key_down([weak](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase,
                                             glaze::Window& w, glaze::App& app) {
      if (phase != glaze::DispatchPhase::Capture) return;
      auto me = weak.upgrade();
      if (!me) return;
      const bool stop = me->update(app, [&](Workspace& ws, glaze::Context<Workspace>& wcx) {
        return ws.music_list_key(event.keystroke, w, wcx) || ws.mode_chooser().key(ws, event.keystroke, w, wcx) ||
               ws.cancel_key(event, w, wcx) ||
               ws.join<BrowserJoin>().history_key(ws, event.keystroke, wcx) ||
               ws.join<TerminalJoin>().composer_key(ws, event, w, wcx);
      });
      if (stop) app.stop_propagation();
    });
    return kept;
  }).apply(root);
  (void)std::move(root).child(startup_frame_marker(*receipt_));
  // The window moves by the middle button; the right button's modes menu listens over the whole
  // root.
  tr::add_root_pointer<Workspace>(root, weak);
  {
    glaze::Style probe;
    probe.position = glaze::Position::Absolute;
    probe.inset = glaze::Edges<glaze::Length>::all(glaze::Length::px(0));
    probe.size = {glaze::Length::full(), glaze::Length::full()};
    (void)std::move(root).child(glaze::canvas<std::monostate>(
                                    [](glaze::Bounds<float>, glaze::Window&, glaze::App&) { return std::monostate{}; },
                                    [weak](glaze::Bounds<float> bounds, std::monostate&, glaze::Window& w, glaze::App&) {
                                      tr::register_root_right_click<Workspace>(w, weak, bounds);
                                    })
                                    .style(std::move(probe)));
  }

  for (auto& join : joins_) join->present(*this, state, cx);
  // The Web and Terminal bars say what they take in this presentation: an address as well as a
  // search in the expanded Web view, nothing above the expanded terminal's own prompt.
  {
    const bool expanded_view = presentation_ >= kWorkspacePresentation;
    const auto placeholder = [&](WorkspaceMode mode, std::string_view expanded_text) {
      mode_composers[mode.id()].update(cx.app(), [&](input::TextInput& input, glaze::Context<input::TextInput>& field_cx) {
        input.set_placeholder(expanded_view ? expanded_text : composer_placeholder(mode), field_cx);
      });
    };
    placeholder(WorkspaceMode::web, kExpandedWebPlaceholder);
    placeholder(WorkspaceMode::terminal, "");
  }
  workspace_view::ViewContent content;
  if (mode_ == WorkspaceMode::files) content.files_breadcrumbs = join<FilesJoin>().breadcrumbs(cx);
  if (!bar_hidden_) content.composer = glaze::into_any_element(mode_composers[mode_.id()]);
  if (auto& sources_join = join<SourcesJoin>(); content.composer && mode_ == WorkspaceMode::sources && sources_join.sources())
    content.composer = sources_join.wrap_composer(std::move(*content.composer), cx);
  // Below the Search bar: the catalogue results while the bar holds a query.
  if (auto results = join<CatalogueJoin>().present_results(*this, window, cx)) content.panel = std::move(*results);
  // Symbols: the picker below the bar; the full panel is its mode's.
  if (!join_over_view())
    if (auto picker = join<SymbolsJoin>().compact(*this, content.composer, window, cx)) content.panel = std::move(*picker);
  if (auto* join = join_over_view()) {
    if (auto drawn = join->draw(*this, window, cx)) {
      if (!drawn->keeps_composer) content.composer.reset();
      content.panel = std::move(drawn->panel);
    }
  } else if (presentation_ >= kWorkspacePresentation) {
    // The chrome's bar holds the terminal's tab strip; its join draws the panes below it.
    content.terminal_bar = this->join<TerminalJoin>().tab_strip(*this, window, cx);
    if (auto& chat = this->join<ChatJoin>(); auto drawn = chat.render_mode(*this, window, cx)) {
      content.panel = std::move(drawn->panel);
      if (state.sidebar_shown) content.sidebar_list = chat.rail(cx);
    } else if (auto settings = this->join<SettingsJoin>().render_mode(*this, window, cx)) {
      content.composer.reset();
      content.panel = std::move(settings->panel);
    } else if (auto document = this->join<DocumentJoin>().render_mode(*this, window, cx)) {
      content.panel = std::move(document->panel);
    } else if (auto drawn = render_mode_join(window, cx)) {
      if (!drawn->keeps_composer) content.composer.reset();
      content.panel = std::move(drawn->panel);
    } else if (const auto kind = capture_drafts::kind_of(mode_)) {
      // The Notes and Voice views are their editors, above the capture ribbon (the Notes Library
      // opened from it is drawn in its place above); the composer stays the bar's.
      content.composer.reset();
      content.panel = glaze::into_any_element(capture_editor(*kind));
    } else {
      // Without its panel the view would not draw the mode's composer, which holds the focus:
      // the stand-in keeps it, so typing still reaches it.
      std::optional<glaze::AnyElement> composer;
      if (!workspace_view::composer_drawn(state)) {
        composer = std::move(content.composer);
        content.composer.reset();
      }
      content.panel = render_absent_panel(std::move(composer), cx.app(), hooks.run_verb);
    }
  }
  join<ChatJoin>().present_compact(*this, content, cx);
  join<MusicJoin>().present_compact(*this, content, cx);
  return workspace_view::render_root(state, hooks, std::move(content), std::move(root));
}

bool Workspace::open_files_from_bar(glaze::Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::files || presentation_ > kResultsPresentation) return false;
  const std::string text(mode_composers[mode_.id()].read(cx.app()).text());
  if (text.find_first_not_of(" \t\r\n") != std::string::npos) return false;
  set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  return true;
}

bool Workspace::focus_files_filter(glaze::Window& window, glaze::Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::files) return false;
  // An expanded presentation with its footer shown first applies the footer command.
  if (presentation_ >= kExpandedPresentation && state::mode_layout(state_.layouts, mode_).footer == 0)
    (void)route_shell_action("footer", cx);
  // The filter is in the Files footer: one hidden by Ctrl+B comes back, so that the keys go to a
  // field that is drawn.
  else if (presentation_ < kExpandedPresentation && state::mode_layout(state_.layouts, mode_).footer != 0)
    toggle_layout(false, cx);
  // The folders' filter while folders are browsed; over the whole catalogue the Search bar.
  if (!(search_folder_scope(*this) && join<FilesJoin>().focus_filter(window, cx.app())))
    window.focus(mode_composers[mode_.id()].read(cx.app()).focus_handle().id());
  cx.notify();
  return true;
}

glaze::AnyElement Workspace::render_absent_panel(std::optional<glaze::AnyElement> composer, const glaze::App& app,
                                                 std::function<void(const std::string&, glaze::App&)> run_verb) const {
  const auto [dark, palette] = appearance_;
  // Below the window controls' 34-pixel strip.
  auto panel = workspace_view::refine(glaze::div()
                                          .id(glaze::ElementId::name("workspace.absent-panel"))
                                          .size_full()
                                          .flex_col()
                                          .gap(glaze::DefiniteLength::px(6))
                                          .p(glaze::DefiniteLength::px(16))
                                          .text_color(theme::secondary_text(dark, palette)),
                                      [](glaze::StyleRefinement& s) { s.padding.top = glaze::DefiniteLength::px(40); });
  if (composer)
    (void)std::move(panel).child(composer_pill(glaze::div().w(glaze::Length::full()), std::move(*composer), dark, palette));
  if (mode_ == WorkspaceMode::projects) {
    // Projects has its panel once the owner opened for a signed-in account; until then it says
    // which of the two is missing.
    namespace up = ui::projects;
    const auto state = !service_binding() ? up::AbsentOwner::signed_out
                       : join<ProjectsJoin>().failed() ? up::AbsentOwner::failed
                                          : up::AbsentOwner::opening;
    (void)std::move(panel).child(up::absent_owner_view(state, run_verb));
  } else if (mode_ == WorkspaceMode::sources) {
    const catalogue::CataloguePanel* catalogue = catalogue_panel() ? &catalogue_panel()->read(app) : nullptr;
    (void)std::move(panel).child(glaze::SharedString(sources_waiting_text(catalogue)));
  } else {
    (void)std::move(panel).child(glaze::SharedString(absent_panel_text(mode_)));
  }
  // Until a Plugins panel lists the native entries, the one with an owner here is offered.
  if (mode_ == WorkspaceMode::plugins) {
    (void)std::move(panel).child(ui::personal_apps::user_gen_entry(run_verb));
    (void)std::move(panel).child(ui::scheduled_tasks::scheduled_tasks_entry(std::move(run_verb)));
  }
  // What the services said when they started, where no panel of its own takes the room.
  for (const std::string& text : service_notices_)
    (void)std::move(panel).child(glaze::div().text_sm().child(glaze::SharedString(text)));
  return glaze::into_any_element(std::move(panel));
}

}  // namespace halvo::workspace
