#include "ui/workspace/workspace.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/note_editor/editor.h"
#include "ui/workspace/layout_commands.h"
#include "ui/workspace/mode_drafts.h"
#include "ui/input/text_input.h"
#include "ui/workspace/startup_receipt.h"
#include "ui/workspace_view/frame_preparation.h"
#include "ui/workspace/workspace_panel_events.h"
#include "ui/workspace/workspace_accessibility.h"
#include "ui/workspace/workspace_quit.h"
#include "ui/workspace/workspace_hotkeys.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/workspace/workspace_start.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/account_propagation.h"
#include "ui/workspace/native_services.h"
#include "platform/display/runtime.h"
#include "platform/records/preferences_record.h"
#include "ui/shell_tasks/display_pump.h"
#include "ui/shell_tasks/display_runtime_link.h"
#include "platform/persistence/worker_handle.h"
#include "ui/retained_state/retained_state.h"


#include "ui/chat_dictation/voice_microphone.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include <fmt/format.h>

#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/actions/actions.h"
#include "ui/actions/default_keys.h"
#include "ui/theme/theme.h"
#include "domain/validators/unicode_text.h"
#include "foundation/child_process.h"
#include "foundation/url/url.h"
#include "platform/compositor_window/placement_service.h"
#include "platform/files/file_locations.h"
#include "platform/projects/install.h"
#include "runtime/roles/build_provenance.h"
#include "ui/semantic_scene/window_readiness.h"
#include "ui/workspace/recovery_owner_checks.h"
#include "ui/shell_tasks/browse_task.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/field_dictation.h"
#include "ui/workspace/composer_routing.h"
#include "ui/browser/browser_panel.h"
#include "ui/native_page/page_panel.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/dictation_pane.h"
#include "ui/workspace/joins/document.h"
#include "ui/capture/save_destinations.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/halvo_voice.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/joins/system.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/pages.h"
#include "ui/workspace/joins/panel_joins.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/held_drafts.h"
#include "ui/workspace/settings_return.h"
#include "ui/workspace/retained_hide.h"
#include "ui/workspace/window_placement.h"
#include "ui/workspace_view/root_render.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace/joins/terminal.h"

namespace halvo::workspace {

// The project page the display pump mirrors the helper's view into: the Project View panel,
// registered with the view's address, navigation pinned to that address's origin.
class WorkspacePageHost final : public shell_tasks::ProjectPageHost {
 public:
  // The workspace the next pump pass changes, inside its update.
  void bind(Workspace& workspace, glaze::Context<Workspace>& cx) {
    workspace_ = &workspace;
    cx_ = &cx;
  }
  std::optional<std::string> open_registered_page(const shell_tasks::MirroredView& view) override;
  std::optional<std::string> clear_page() override;
  void hide_page_surface() override;
  void show_projects() override;
  void set_notice(std::string text) override;
  void notify() override;

 private:
  Workspace* workspace_ = nullptr;
  glaze::Context<Workspace>* cx_ = nullptr;
};

namespace {

namespace w = actions::workspace;
using glaze::Context;
using glaze::Window;

// The display pump's wait when no size change is pending: the runtime's wake-up ends it, this
// only bounds it.
inline constexpr auto kDisplayPumpParked = std::chrono::minutes(10);

}  // namespace

bool is_cancel_keystroke(const glaze::Keystroke& keystroke) {
  const auto& m = keystroke.modifiers;
  return keystroke.key == "c" && m.control != m.alt && !m.shift && !m.platform && !m.function;
}

std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>> start_display_runtime(
    const std::string& state_directory) {
  return start_display_runtime(state_directory, runtime::build_provenance());
}

std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>> start_display_runtime(
    const std::string& state_directory, const runtime::BuildProvenance& provenance) {
  // A build that recorded no source identity cannot name the helper it may talk to.
  if (provenance.source_digest.empty()) return std::string(kDisplayIdentityMissing);
  // A build made outside a checkout says so by its placeholders: it has no helper to talk to,
  // which is no fault to tell the user about.
  if (provenance.source_digest == kUnrecordedDigest && provenance.source_revision == kUncommittedRevision)
    return std::shared_ptr<display_runtime::DisplayRuntime>();
  display_runtime::DisplayRuntimeConfig config;
  config.source_digest = std::string(provenance.source_digest);
  config.source_revision = std::string(provenance.source_revision);
  config.state_directory = state_directory;
  if (const char* socket = std::getenv("HALVO_DISPLAY_SOCKET")) config.socket_path = std::filesystem::path(socket);
  if (auto checked = display_runtime::check_config(config); !checked) return checked.error().message;
  auto started = display_runtime::DisplayRuntime::create(std::move(config));
  if (auto running = started->start(); !running) return running.error().message;
  return started;
}

std::vector<std::string> list_places(const std::filesystem::path& home) {
  std::vector<std::string> candidates{home.string()};
  for (const char* name : {"Desktop", "Documents", "Downloads", "Music", ".Trash"}) candidates.push_back((home / name).string());
  // A candidate that cannot be read (a dangling link among them) or is no directory is left out.
  return files::retain_directories(std::move(candidates));
}

std::variant<std::string, std::unique_ptr<launcher_control::Endpoint>> start_launcher_endpoint() {
  auto endpoint = launcher_control::Endpoint::start(::getpid());
  if (!endpoint) return std::string(kLauncherUnavailable) + endpoint.error().message;
  return std::move(*endpoint);
}

Workspace::Workspace()
    : retained_(std::make_unique<retained::RetainedState>()),
      state_(*retained_),
      draft_storage(std::make_unique<std::variant<std::monostate, std::string, DraftWorker>>()) {}
Workspace::Workspace(Workspace&&) = default;
Workspace::~Workspace() {
  if (auto* catalogue = find_join<CatalogueJoin>()) catalogue->release_services();
}

Workspace Workspace::create(WorkspaceStart start, Window& window, Context<Workspace>& cx) {
  Workspace workspace;
  // The joins exist from the start, each empty until its turn to start below: a panel started
  // earlier (the document's restore) already asks them, as it asked their panels' empty handles.
  workspace.joins_ = make_panel_joins();
  workspace.service_account_ = std::make_unique<NativeServiceAccount>();
  workspace.dictation_ = std::make_unique<ComposerDictation>();
  workspace.accounts_ = std::make_unique<AccountPropagation>();
  workspace.quitting_ = std::make_unique<WorkspaceQuitting>();
  workspace.hotkeys_ = std::make_unique<WorkspaceHotkeys>();
  workspace.chooser_ = std::make_unique<ModeChooserState>();
  workspace.window_geometry_ = std::make_unique<WorkspaceWindowGeometry>();
  workspace.preferences_ = std::make_unique<std::optional<records::Preferences>>();
  workspace.launcher_preview_ = std::make_shared<LauncherPreviewState>();
  if (start.restored.notice) {
    workspace.service_notices_.push_back(*start.restored.notice);
    // Shown at once: the drafts the user left are not back, and the notice says why.
    workspace.notice_ = *start.restored.notice;
  }
  // Drafts go on being saved after a restore notice: the unreadable bytes were copied aside (or
  // were never in the store), and the worker is refused only when a save would destroy them.
  auto worker = retained::create_retained_state_worker(start.state_directory, start.restored);
  if (worker) {
    *workspace.draft_storage = DraftWorker::adopt(std::move(*worker));
  } else {
    std::string text = std::string(kDraftStorageUnavailable) + worker.error().message;
    workspace.service_notices_.push_back(text);
    *workspace.draft_storage = std::move(text);
  }
  if (start.restored.state) workspace.state_ = std::move(*start.restored.state);
  // What the saved Notes and Voice drafts say about their recovery, before the capture takes
  // them over: the user learns why a recording cannot be recovered, and the bytes stay.
  for (auto& notice : capture_recovery_notices(workspace.state_)) workspace.service_notices_.push_back(std::move(notice));

  // The window's semantic capture exists before the fields that draw into it.
  workspace.semantic_scene_ =
      std::make_shared<semantic::SemanticScene>(semantic::window_identity_of(window), semantic::window_readiness());
  workspace.accessibility_ = std::make_unique<WorkspaceAccessibility>();
  if (start.pre_show_attachment) workspace.accessibility_->adopt(*start.pre_show_attachment, window);
  else workspace.accessibility_->attach(std::move(start.accessibility), window);

  // The mode keys belong to the workspace.
  cx.app().bind_keys(actions::mode_key_group().bindings);
  // The compact launcher's keys come before the composer's own bindings for the same keys.
  workspace.subscriptions_.push_back(cx.app().intercept_keystrokes(
      [weak = cx.weak_entity(), id = window.handle.window_id](const glaze::KeystrokeEvent& event, Window& w, glaze::App& app) {
        auto me = weak.upgrade();
        if (!me) return false;
        if (w.handle.window_id != id) return true;
        const bool taken = me->update(app, [&](Workspace& ws, Context<Workspace>& wcx) {
          return ws.launcher_preview().key_step(ws, event.keystroke, w, wcx);
        });
        if (taken) app.stop_propagation();
        return true;
      }));

  workspace.mode_ = start.mode.value_or(WorkspaceMode::files);
  workspace.presentation_ = start.presentation;
  workspace.previous_presentation_ = start.presentation;
  if (auto notice = WorkspaceWindowGeometry::work_area_notice(window)) workspace.service_notices_.push_back(std::move(*notice));

  workspace.state_directory_ = start.state_directory;
  auto& chat = workspace.join<ChatJoin>();
  chat.make(workspace, start.state_directory, start.chat_environment, cx);
  {
    auto microphones = start.dictation_microphones
                           ? std::move(start.dictation_microphones)
                           : ui::chat_dictation::voice_microphones(std::filesystem::path(start.state_directory) / "Dictation");
    workspace.dictation_->dictation = cx.app().new_entity<ui::chat_dictation::ChatDictation>(
        [&](Context<ui::chat_dictation::ChatDictation>&) { return ui::chat_dictation::ChatDictation(std::move(microphones)); });
    // The voice control and the dictation's status line follow the dictation.
    workspace.subscriptions_.push_back(
        cx.observe(*workspace.dictation_->dictation, [](Workspace&, const auto&, Context<Workspace>& wcx) { wcx.notify(); }));
    // Its status is polled while it records or cleans up.
    watch_composer_dictation(workspace, cx);
  }
  for (WorkspaceMode mode : WorkspaceMode::all()) {
    std::string scope = workspace.mode_route(mode).scope;
    workspace.mode_composers.push_back(workspace.build_composer(mode, scope, cx));
    if (mode == WorkspaceMode::chat) chat.keep_composer(scope, workspace.mode_composers.back());
  }
  workspace.join<SettingsJoin>().make(workspace, cx);

  // The file catalogue: opened before the panels that search it start.
  workspace.join<CatalogueJoin>().open_services(workspace, start);

  // The places job of the Files step: only with a known home folder.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    auto listed = cx.app().background_executor().spawn([home = std::filesystem::path(home)] { return list_places(home); });
    workspace.tasks_.push_back(cx.spawn([listed = std::move(listed)](glaze::WeakEntity<Workspace> weak,
                                                                     glaze::AsyncApp app) mutable -> glaze::Future<void> {
      auto places = co_await std::move(listed);
      (void)app.update([&](glaze::App& a) {
        // The Files panel takes them as its places; without it (or the workspace) they are dropped.
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
          ws.join<FilesJoin>().receive_places(std::move(places), wcx.app());
        });
      });
    }));
  }

  workspace.join<BrowserJoin>().set_launch(std::move(start.browser_launch));
  workspace.join<BrowserJoin>().set_window(window);
  // The Notes and Voice editors, over the restored drafts, before the document.
  workspace.make_capture_editors(cx);
  // The document comes back before the capture starts: its restore leaves a restored Notes or
  // Voice view, which must not save the capture drafts of a capture not yet given them.
  workspace.join<DocumentJoin>().start(workspace, cx);
  workspace.join<CaptureJoin>().start(workspace, cx);
  workspace.join<TerminalJoin>().prepare({std::move(start.terminal_spawn), std::move(start.terminal_directory), &window});
  workspace.join<SourcesJoin>().set_identity(start.source_policy_identity);
  workspace.join<CatalogueJoin>().set_session(std::move(start.catalogue_session));
  workspace.join<FilesJoin>().set_start_folder(std::move(start.files_start_folder));
  for (auto& join : workspace.joins_) join->start(workspace, cx);
  workspace.sync_native_services(cx);

  auto display = start.display_start ? start.display_start() : start_display_runtime(start.state_directory);
  if (auto* failure = std::get_if<std::string>(&display)) workspace.service_notices_.push_back(*failure);
  else workspace.display_runtime_ = std::get<std::shared_ptr<display_runtime::DisplayRuntime>>(std::move(display));
  if (workspace.display_runtime_)
    workspace.display_link_ = std::make_unique<shell_tasks::RuntimeLink>(workspace.display_runtime_);
  workspace.page_host_ = std::make_unique<WorkspacePageHost>();
  workspace.display_pump_ = std::make_unique<shell_tasks::DisplayPump>(*workspace.page_host_);
  // The display pump: runs with or without a runtime (a pass without one does nothing) until the
  // workspace is gone. The runtime wakes it for each new snapshot or completed receipt, so at
  // rest it waits instead of polling; while a size change waits for the window it also passes
  // at the fast interval.
  {
    auto background = cx.app().background_executor();
    const workspace_view::AccessibilityWake changed;
    if (workspace.display_runtime_) workspace.display_runtime_->set_change_hook([changed] { changed.wake(); });
    workspace.tasks_.push_back(cx.spawn([background, changed](glaze::WeakEntity<Workspace> weak,
                                                              glaze::AsyncApp app) -> glaze::Future<void> {
      for (;;) {
        bool alive = false;
        auto interval = std::chrono::duration_cast<std::chrono::milliseconds>(kDisplayPumpParked);
        (void)app.update([&](glaze::App& a) {
          (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
            alive = true;
            ws.pump_display(wcx);
            if (ws.window_geometry_->size_transition_pending()) interval = shell_tasks::kDisplayPumpFastInterval;
          });
        });
        if (!alive) co_return;
        // A runtime whose snapshot keeps changing is still passed no more often than the
        // interval; a quiet one is waited for.
        if (interval > shell_tasks::kDisplayPumpInterval) co_await background.timer(shell_tasks::kDisplayPumpInterval);
        co_await changed.wait(background.timer(interval));
      }
    }));
  }

  auto launcher = start_launcher_endpoint();
  if (auto* failure = std::get_if<std::string>(&launcher)) workspace.service_notices_.push_back(std::move(*failure));
  else workspace.launcher_endpoint = std::get<std::unique_ptr<launcher_control::Endpoint>>(std::move(launcher));
  // Browse requests open their folder in the Files panel once the settings allow it.
  if (workspace.launcher_endpoint)
    if (auto receiver = workspace.launcher_endpoint->take_receiver())
      shell_tasks::start_browse_task(cx.app(), std::move(*receiver), workspace.join<FilesJoin>().browse_delivery(cx));

  // A last release of a draft worker on this thread would block it; it is handed off instead.
  persistence::forbid_blocking_release();
  workspace.quitting_->observe_application_quit(cx);

  workspace.focus_handle_ = cx.focus_handle();
  // A frame that laid its content out in full without drawing the focused element (the view
  // that held it was replaced by another, or nothing was focused) would leave the keyboard only
  // the window's bare root node, where neither the workspace's key context nor its listeners
  // are: its own keys and the shown panel's would go nowhere. The focus comes back to the
  // workspace's root instead. While the content does not fit yet the panels are not drawn, so a
  // focus that waits for its element is left alone.
  workspace.subscriptions_.push_back(window.on_focus_change(
      [weak = cx.weak_entity()](const glaze::FocusChangeEvent& event, Window& w, glaze::App& app) {
        if (!event.current_focus_path.empty() || w.rendered_frame().focus) return true;
        return weak
            .update(app,
                    [&](Workspace& ws, Context<Workspace>& wcx) {
                      if (ws.closing() || !ws.focus_handle_) return;
                      const auto state = ws.view_state(w, wcx);
                      if (!workspace_view::content_fits(state, state.viewport_width, state.viewport_height)) return;
                      w.focus(ws.focus_handle_->id());
                      wcx.notify();
                    })
            .has_value();
      },
      cx.app()));
  // The window manager's answers to a size request arrive as bounds changes: each is reconciled
  // with the request and, when a receipt is asked for, exported.
  workspace.subscriptions_.push_back(cx.observe_window_bounds(window, [](Workspace& ws, Window& w, Context<Workspace>& wcx) {
    ws.window_geometry_->bounds_changed(w);
    ws.export_state(w, wcx, false);
  }));
  workspace.follow_system_appearance(window, cx);
  // Each change of the window's activation.
  workspace.subscriptions_.push_back(cx.observe_window_activation(window, [](Workspace& ws, Window& w, Context<Workspace>& wcx) {
    ws.window_activation_changed(w, wcx);
  }));
  workspace.accounts_->apply_binding(workspace, AccountPropagation::new_binding_identity(), cx);
  workspace.receipt_ = std::make_unique<ReceiptCells>(std::move(start.receipt));
  workspace.appearance_push_ = std::make_unique<workspace_view::AppearancePush>();
  workspace.contour_refusal_ = std::make_unique<workspace_view::ContourRefusalOnce>();
  workspace.window_id_ = window.handle.window_id;
  // The window manager's close button quits through the same gate as the Quit action: a refused
  // quit keeps the window open with the gate's sentence, a committed one ends the application
  // after its shutdown. Without the workspace the window closes as it would without a hook.
  window.on_should_close([weak = cx.weak_entity()](Window&, glaze::App& app) {
    return !weak.update(app, [](Workspace& ws, Context<Workspace>& wcx) { ws.quitting().quit(ws, wcx); }).has_value();
  });
  // The first focus: Settings' and Music's own panels and the Notes or Voice editor when the view
  // shows them in full, else the composer of the current mode (always in the compact bar).
  glaze::FocusId first = workspace.mode_composers[workspace.mode_.id()].read(cx.app()).focus_handle().id();
  for (auto panel : {workspace.join<SettingsJoin>().mode_keys(workspace, cx.app()),
                     workspace.join<MusicJoin>().mode_keys(workspace, cx.app()), workspace.capture_editor_keys(cx.app())})
    if (panel) first = *panel;
  window.focus(first);
  // The mode the window opened in is entered as every later switch enters it (its panels told,
  // its size asked for once the window is shown). A switch clears the notice, but a notice the
  // start left (the saved state could not be read, a restore failed) is what the user must read
  // first, so it outlives this one.
  {
    auto start_notice = std::move(workspace.notice_);
    workspace.notice_.reset();
    workspace.acting_window_ = &window;
    workspace.set_mode(workspace.mode_, workspace.presentation_, cx);
    workspace.acting_window_ = nullptr;
    if (start_notice) workspace.notice_ = std::move(start_notice);
  }
  // Once the window is presented (after this build returns), its accessibility attachment is bound.
  cx.app()
      .foreground_executor()
      .spawn([async = cx.app().to_async(), weak = cx.weak_entity(), id = window.handle.window_id]() -> glaze::Future<void> {
        (void)async.update([&](glaze::App& app) {
          (void)app.update_window(id, [&](Window& w, glaze::App& wapp) {
            (void)weak.update(wapp, [&](Workspace& ws, Context<Workspace>& wcx) { ws.accessibility().bind(w, wcx); });
          });
        });
        co_return;
      })
      .detach();

  // The hotkey table starts as the factory bindings; the service reads the shared copy.
  if (start.shortcut_service) workspace.hotkeys_->link.use_service(std::move(*start.shortcut_service));
  (void)update_bindings(workspace.hotkeys_->bindings, derive_bindings({}), *workspace.hotkeys_->link.bindings());

  // The workspace tick: supervises the global-shortcut service and delivers its shortcuts; the
  // service's wake hook ends a pause early.
  {
    // The service's wake-up ends the pause itself, so the pause is one timer, not a poll.
    const workspace_view::AccessibilityWake wake;
    workspace.hotkeys_->link.wake_hook()->callback = [wake]() { wake_tick(wake); };
    auto background = cx.app().background_executor();
    workspace.tasks_.push_back(cx.spawn([background, wake](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) {
      return workspace_tick(std::move(weak), std::move(app), background, wake);
    }));
    // The bindings' refresh: the source is read in the background. This build's source is a
    // fixed table that cannot change while the program runs, so it is read once rather than
    // every two seconds, which would wake two threads for nothing.
    workspace.tasks_.push_back(cx.spawn([background](glaze::WeakEntity<Workspace> weak,
                                                     glaze::AsyncApp app) -> glaze::Future<void> {
      auto records = co_await background.spawn([] { return hotkey_binding_source(); });
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>&) {
          (void)update_bindings(ws.hotkeys_->bindings, derive_bindings(records), *ws.hotkeys_->link.bindings());
        });
      });
    }));
  }
  return workspace;
}

void Workspace::set_mode(WorkspaceMode mode, std::uint8_t presentation, Context<Workspace>& cx) {
  mode_switch_count_->fetch_add(1, std::memory_order_relaxed);
  // The Web results list is read expanded.
  if (mode == WorkspaceMode::web && presentation == kWorkspacePresentation && join<BrowserJoin>().web_results_active())
    presentation = kExpandedPresentation;
  // Leaving the Notes or Voice view saves what it holds: its typed draft and its recording.
  const bool capture_view = (mode_ == WorkspaceMode::notes || mode_ == WorkspaceMode::voice) &&
                            presentation_ >= kWorkspacePresentation;
  const bool leaving = capture_view && (mode != mode_ || presentation < kWorkspacePresentation);
  // The Library opened from the Notes view closes when another mode is chosen: coming back
  // shows the note being written, with the keys in its composer. A note opened from it (in the
  // files mode's document panel) comes back to the Library.
  if (mode_ == WorkspaceMode::notes && mode != mode_ && mode != WorkspaceMode::files) join<NotesGalleryJoin>().close();
  activate_mode(mode, presentation, cx);
  if (leaving) join<CaptureJoin>().left_view(*this, cx);
}

void Workspace::activate_mode(WorkspaceMode mode, std::uint8_t presentation, Context<Workspace>& cx) {
  // Sources always shows in the workspace presentation rather than expanded.
  if (mode == WorkspaceMode::sources && (presentation == kWorkspacePresentation || presentation == kExpandedPresentation))
    presentation = kWorkspacePresentation;
  if (mode == WorkspaceMode::chat) presentation = join<ChatJoin>().presentation(presentation, cx.app());
  if (mode_ == WorkspaceMode::chat && mode == WorkspaceMode::chat && presentation_ >= kWorkspacePresentation &&
      presentation < kWorkspacePresentation)
    join<ChatJoin>().remember_compact_anchor(cx);
  // Plugins are never compact: a compact request shows the Search bar.
  if (mode == WorkspaceMode::plugins && presentation < kWorkspacePresentation) {
    mode = WorkspaceMode::files;
    presentation = kCommandBarPresentation;
  }
  if (mode_ != mode || presentation_ != presentation) previous_presentation_ = presentation_;
  // Settings remembers where it was opened from, for its return.
  if (auto back = settings_return_entering(ModeReturn{mode_, presentation_}, mode, presentation))
    join<SettingsJoin>().entering(*back, cx);
  // A mode switch leaves any built-in surface, and stops a note's audio.
  for (auto& join : joins_) join->leave(*this, cx);
  tool_surface_.reset();
  join<MusicJoin>().reset_transients(cx);
  // The preview lists the rows of one mode in a compact presentation; a pending scan is dropped.
  if (mode != mode_ || presentation > kResultsPresentation) launcher_preview_->close_menu(*this, cx);
  if (auto* document = find_join<DocumentJoin>()) document->settle_note_audio(cx);
  mode_ = mode;
  presentation_ = presentation;
  bar_hidden_ = false;
  join<BrowserJoin>().close_tab_list();
  // A mode switch (a pod of the chooser among them) closes the chooser.
  chooser_->reset();
  join<BrowserJoin>().conceal(cx);
  notice_.reset();
  if (mode == WorkspaceMode::chat) join<ChatJoin>().refresh_composer(*this, cx);
  join<TerminalJoin>().presentation_changed(*this, cx);
  fit_window(cx);
  focus_view(cx);
  cx.notify();
}

void Workspace::focus_composer(Context<Workspace>& cx) {
  // A mode's panel that takes the keys itself (Settings' arrows walk its tabs and groups), or one
  // drawn without a composer beside it.
  for (const auto& join : joins_)
    if (auto keys = join->mode_keys(*this, cx.app())) return move_focus(*keys, cx);
  // The Notes and Voice views are written in their editors, which show the draft first.
  if (auto keys = capture_editor_keys(cx.app())) {
    const auto kind = *capture_drafts::kind_of(mode_);
    show_capture_text(kind, capture_drafts::draft_of(state_, kind).draft.text, cx);
    return move_focus(*keys, cx);
  }
  move_focus(mode_composers[mode_.id()].read(cx.app()).focus_handle().id(), cx);
}

void Workspace::focus_view(Context<Workspace>& cx) {
  // An open document is written in its editor, not in the Files browser under it, whatever had
  // the keys when the view was left.
  if (const auto* document = find_join<DocumentJoin>())
    if (auto keys = document->editor_keys(*this, cx.app())) return move_focus(*keys, cx);
  focus_composer(cx);
  join<FilesJoin>().mode_entered(*this, cx);
}

void Workspace::move_focus(glaze::FocusId focus, Context<Workspace>& cx) {
  const std::uint64_t move = ++focus_moves_;
  if (acting_window_) {
    acting_window_->focus(focus);
  } else if (window_id_) {
    auto focused = cx.app().update_window(*window_id_, [&](Window& window, glaze::App&) { window.focus(focus); });
    if (!focused)
      cx.app()
          .foreground_executor()
          .spawn([async = cx.app().to_async(), weak = cx.weak_entity(), id = *window_id_, focus,
                  move]() -> glaze::Future<void> {
            (void)async.update([&](glaze::App& app) {
              const auto latest = weak.read_with(app, [](const Workspace& ws) { return ws.focus_moves_; });
              if (!latest || *latest != move) return;
              (void)app.update_window(id, [&](Window& window, glaze::App&) { window.focus(focus); });
            });
            co_return;
          })
          .detach();
  }
  cx.notify();
}

glaze::Entity<input::TextInput> Workspace::build_composer(WorkspaceMode mode, std::string scope, Context<Workspace>& cx) {
  auto field = cx.app().new_entity<input::TextInput>([mode](Context<input::TextInput>& field_cx) {
    return input::TextInput::create(composer_placeholder(mode), field_cx);
  });
  // Shift+Tab from the mode's controls comes back to its composer.
  field.update(cx.app(), [mode](input::TextInput& input, Context<input::TextInput>& field_cx) {
    input.make_tab_stop(field_cx);
    // A note is written in lines: Enter saves it, Shift+Enter starts a new line.
    if (mode == WorkspaceMode::notes) input.break_lines_on_shift_enter(field_cx);
  });
  subscriptions_.push_back(cx.template subscribe<input::InputSubmitted>(
      field, [mode, scope](Workspace& ws, const glaze::Entity<input::TextInput>&, const input::InputSubmitted& submitted,
                           Context<Workspace>& cx) { ws.submit_from(mode, scope, submitted.text, cx); }));
  subscriptions_.push_back(cx.template subscribe<input::InputChanged>(
      field, [mode, scope](Workspace& ws, const glaze::Entity<input::TextInput>& edited, const input::InputChanged& changed,
                           Context<Workspace>& cx) {
        // A terminal pane's field swapped out speaks for no pane until it is shown again.
        if (mode == WorkspaceMode::terminal && !(edited == ws.mode_composers[mode.id()])) return;
        ws.store_composer_draft(mode, scope, changed.text, cx);
      }));
  // The composition flag the global-shortcut service reads follows every change of the field,
  // not only the tick's passes (which may be two seconds apart).
  subscriptions_.push_back(cx.observe(field, [mode](Workspace& ws, const auto& observed, Context<Workspace>& wcx) {
    ws.hotkeys_->link.set_suppressed(ws.closing() || WorkspaceHotkeys::composition_in_progress(ws, wcx.app()));
    // Kept on every change (a field emptied by its submission too). A field typing live into a
    // terminal program reports its parked draft, which is what comes back after a start.
    if (mode == WorkspaceMode::terminal) {
      if (!(observed == ws.mode_composers[mode.id()])) return;
      ws.join<TerminalJoin>().keep_in_step(ws, TerminalJoin::LineSide::composer, wcx);
    }
    // Each Web field writes its own tab's draft, and only while it is the one shown.
    if (mode == WorkspaceMode::web) return ws.join<BrowserJoin>().composer_changed(ws, observed, wcx);
    Draft* kept = ws.composer_draft(mode);
    const auto& input = observed.read(wcx.app());
    if (!kept || kept->text == input.text()) return;
    route_mode_draft(*kept, mode, std::string(input.text()));
    if (mode == WorkspaceMode::notes) ws.ensure_draft_label(false);
    if (mode == WorkspaceMode::voice) ws.ensure_draft_label(true);
    // The mode's editor shows the draft the bar wrote.
    if (const auto kind = capture_drafts::kind_of(mode)) ws.show_capture_text(*kind, kept->text, wcx);
    // Typed while dictating: the recording's recovery keeps the draft as it is now.
    if (mode == WorkspaceMode::notes || mode == WorkspaceMode::voice) ws.join<CaptureJoin>().retain_dictation(ws, wcx);
    ws.schedule_draft_save(wcx);
  }));
  bind_composer_semantics(mode, field, cx);
  // A field built after start (a conversation's, at its first send) takes the appearance in
  // effect now: the push runs again only when the appearance changes.
  {
    const auto [dark, palette] = appearance_;
    field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
      input.set_display_flags(dark, palette, field_cx);
    });
  }
  // A composer with a retained draft starts with the text it held when the program last stopped.
  if (mode != WorkspaceMode::web) sync_composer_from_draft(mode, field, cx);
  // A conversation's field starts with the draft kept for it, a Web tab's with its address draft
  // (text, caret and selection).
  if (mode == WorkspaceMode::chat) {
    const Draft* draft =
        web_or_chat_draft(state_.browser, state_.conversations,
                          scope.empty() ? DraftDestination::conversation_entry() : DraftDestination::conversation(scope));
    if (draft && !draft->text.empty())
      field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
        input.set_text(draft->text, field_cx);
      });
  } else if (mode == WorkspaceMode::web) {
    const Draft* draft =
        web_or_chat_draft(state_.browser, state_.conversations,
                          scope.empty() ? DraftDestination::browser_entry() : DraftDestination::browser_tab(scope));
    if (draft && !draft->text.empty())
      field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
        (void)input.restore_draft(*draft, field_cx);
      });
  }
  return field;
}

void Workspace::sync_composer_from_draft(WorkspaceMode mode, glaze::Entity<input::TextInput>& field,
                                         Context<Workspace>& cx) {
  const Draft* kept = composer_draft(mode);
  if (!kept) return;
  field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
    // A composition in progress is the user's; its commit writes the draft again.
    if (input.text() == kept->text || input.is_composing()) return;
    input.set_text(kept->text, field_cx);
  });
}

ComposerTarget Workspace::mode_route(WorkspaceMode mode) const {
  const auto found = mode_routes.find(mode.id());
  return found != mode_routes.end() ? found->second : ComposerTarget{mode, {}};
}

void Workspace::replace_composer(const ComposerTarget& target, glaze::Entity<input::TextInput> field,
                                 Context<Workspace>& cx) {
  const WorkspaceMode mode = target.mode;
  set_mode_route(target);
  const auto old_focus = mode_composers[mode.id()].read(cx.app()).focus_handle().id();
  mode_composers[mode.id()] = std::move(field);
  // A field kept aside missed the appearance changes pushed to the shown composers meanwhile.
  {
    const auto [dark, palette] = appearance_;
    mode_composers[mode.id()].update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
      input.set_display_flags(dark, palette, field_cx);
    });
  }
  // Focus follows the swap when the old field held it. A window busy further up the stack (the
  // swap came from one of its clicks or frames) is asked once it is free, when the old field
  // still holds the keys: otherwise what is typed next would go to a field no longer shown.
  if (window_id_) {
    const auto new_focus = mode_composers[mode.id()].read(cx.app()).focus_handle().id();
    const auto follow = [old_focus, new_focus](Window& window, glaze::App&) {
      if (window.focus_id() == old_focus) window.focus(new_focus);
    };
    if (!cx.app().update_window(*window_id_, follow))
      cx.app()
          .foreground_executor()
          .spawn([async = cx.app().to_async(), id = *window_id_, follow]() -> glaze::Future<void> {
            (void)async.update_window(id, follow);
            co_return;
          })
          .detach();
  }
  cx.notify();
}

void Workspace::store_composer_draft(WorkspaceMode mode, const std::string& scope, const std::string& text,
                                     Context<Workspace>& cx) {
  // Typing in the Search bar only edits its draft (the composer's observer keeps it): the
  // catalogue searches when the text is submitted.
  if (mode == WorkspaceMode::files) return;
  if (mode == WorkspaceMode::terminal) return join<TerminalJoin>().composer_text_changed(*this, text, cx);
  // Each Web field writes its tab's draft as it changes (its observer).
  if (mode == WorkspaceMode::web) return;
  // Only the field bound to its destination writes that destination's draft.
  if (mode != WorkspaceMode::chat || scope != mode_route(mode).scope) return;
  auto& chats = state_.conversations;
  Draft& draft = scope.empty() ? chats.entry_draft : chats.conversations[scope].draft;
  if (draft.text == text) return;
  draft.replace_text_caret_at_end(text);
  schedule_draft_save(cx);
}

void Workspace::submit_from(WorkspaceMode mode, const std::string& scope, std::string text, Context<Workspace>& cx) {
  // Enter ends a dictation into this composer first (Chat's send does the same): its last words
  // are in the text submitted, and none comes back into the emptied field afterwards.
  if (mode != WorkspaceMode::chat && field_dictation_here(*this, cx.app()) && mode == mode_) {
    dictation_->stop(*this, cx);
    // The terminal's field may be typing into a program: what it submitted is its line.
    if (mode != WorkspaceMode::terminal) text = std::string(mode_composers[mode.id()].read(cx.app()).text());
  }
  if (!route_current(mode, scope, cx.app())) return set_notice(std::string(kDestinationChanged), cx);
  // Text typed for one terminal session never goes to another that took its place. The capture
  // ends here (a composer emptied by its submission says nothing), so a second Enter sends the
  // text to the current one and the next line typed is captured anew. A Web field is its tab's:
  // its route says which.
  if (mode == WorkspaceMode::terminal && !join<TerminalJoin>().selection_still_current(cx.app()))
    return set_notice(std::string(kServiceSelectionChanged), cx);
  submit_composer(mode, std::move(text), std::nullopt, cx);
}

bool Workspace::route_current(WorkspaceMode mode, const std::string& scope, const glaze::App& app) const {
  if (closing() || mode != mode_) return false;
  // A Chat composer is bound to a conversation, a Web one to its tab; the others to their mode's
  // one destination.
  if (mode == WorkspaceMode::web) return scope == mode_route(mode).scope && scope == join<BrowserJoin>().selected_tab(app);
  return mode != WorkspaceMode::chat || scope == join<ChatJoin>().scope(app);
}

void Workspace::submit_composer(WorkspaceMode mode, std::string text, std::optional<std::string> selection,
                                Context<Workspace>& cx) {
  // A surface over the view has the keys; nothing of the composer below it is submitted.
  if (join_over_view() != nullptr || tool_surface_.has_value()) return;
  // A composer that is not the shown one, or one whose tab or session was replaced since its
  // text was captured, submits nothing; what it holds stays.
  if (closing() || mode != mode_ || (selection && *selection != composer_target(mode, cx.app()).scope))
    return set_notice(std::string(kInputOrSelectionChanged), cx);
  SubmitPlan plan = plan_submission(mode, presentation_, text);
  if (auto* to = std::get_if<SwitchTo>(&plan)) return set_mode(to->mode, to->presentation, cx);
  // The Sources panel answers its composer's Enter itself (a search of the approved sources).
  // From the bar, where the panel is not drawn, Enter opens the panel on the question's results.
  if (std::holds_alternative<Refuse>(plan) && mode == WorkspaceMode::sources && join<SourcesJoin>().sources()) {
    if (presentation_ >= kWorkspacePresentation) return;
    set_mode(mode, kWorkspacePresentation, cx);
    if (auto refused = join<SourcesJoin>().command(*this, "search", cx)) set_notice(std::move(*refused), cx);
    return;
  }
  if (auto* refused = std::get_if<Refuse>(&plan)) return set_notice(std::move(refused->sentence), cx);
  auto& handed = std::get<HandOver>(plan);
  if (handed.routed) return route_text_to_editor(composer_target(handed.mode, cx.app()), std::move(handed.text), cx);
  hand_over(handed.mode, std::move(handed.text), cx);
}

void Workspace::hand_over(WorkspaceMode mode, std::string text, Context<Workspace>& cx) {
  for (auto& join : joins_)
    if (join->take_text(*this, mode, text, cx)) return;
  switch (mode) {
    case WorkspaceMode::files:
      // Enter searches for the bar's text. The field takes Enter before the Search bar's own
      // open action can, so Enter on the text the shown results answer opens the selected one
      // here, as that action would; any other text is searched for.
      if (auto& catalogue = join<CatalogueJoin>(); !catalogue.catalogue_panel()) {
        return set_notice(absent_panel_text(mode), cx);
      } else {
        if (catalogue.catalogue_panel()->read(cx.app()).query() == text && catalogue.open_selected(*this, cx)) return;
        return catalogue.route_query(text, cx);
      }
    case WorkspaceMode::sources:
      // The composer is the panel's question field: its own submit runs the search.
      if (!join<SourcesJoin>().sources()) return set_notice(absent_panel_text(mode), cx);
      return;
    case WorkspaceMode::notes:
      // The composer holds the capture draft: Enter saves it as a note.
      return join<CaptureJoin>().save(*this, capture::DraftKind::notes, false, cx);
    case WorkspaceMode::voice:
      return join<CaptureJoin>().save(*this, capture::DraftKind::voice, false, cx);
    default:
      return set_notice(absent_panel_text(mode), cx);
  }
}

void Workspace::fit_window(Context<Workspace>& cx) {
  if (!window_id_) return;
  // Runs after the current dispatch: an action handler runs while its window is busy.
  cx.app()
      .foreground_executor()
      .spawn([async = cx.app().to_async(), id = *window_id_, weak = cx.weak_entity()]() -> glaze::Future<void> {
        (void)async.update_window(id, [&](Window& window, glaze::App& app) {
          (void)weak.update(app, [&](Workspace& ws, Context<Workspace>& wcx) { ws.window_geometry_->request(ws, window, wcx); });
        });
        co_return;
      })
      .detach();
}

void Workspace::capture_window_target(Context<Workspace>& cx) { join<NativeCommandsJoin>().capture_target(*this, cx); }

PanelJoin* Workspace::join_over_view() const {
  for (const auto& join : joins_)
    if (join->over_view()) return join.get();
  return nullptr;
}

std::optional<SurfaceDraw> Workspace::render_mode_join(Window& window, Context<Workspace>& cx) {
  for (auto& join : joins_)
    if (auto drawn = join->render_mode(*this, window, cx)) return drawn;
  return std::nullopt;
}



std::optional<std::uint64_t> Workspace::pending_quicklink_generation(const glaze::App& app) const {
  return join<QuicklinkJoin>().pending_generation(app);
}

bool Workspace::quicklink_launch_awaiting(const glaze::App& app) const { return join<QuicklinkJoin>().launch_awaiting(app); }

void Workspace::abandon_quicklink_prompt(Window& window, Context<Workspace>& cx) {
  set_acting_window(&window);
  const auto back = join<QuicklinkJoin>().return_to();
  join<QuicklinkJoin>().close(*this, cx);
  // Cancel returns to where the prompt was opened, whatever mode was chosen since.
  if (back) set_mode(back->first, back->second, cx);
  set_acting_window(nullptr);
}

bool Workspace::joins_step_back(Context<Workspace>& cx) {
  auto* join = join_over_view();
  return join && join->step_back(*this, cx);
}

bool Workspace::joins_cancel_key(Context<Workspace>& cx) {
  for (auto& join : joins_)
    if (join->cancel_key(*this, cx)) return true;
  return false;
}

void Workspace::wake_tick(const workspace_view::AccessibilityWake& wake) { wake.wake(); }

glaze::Future<void> Workspace::workspace_tick(glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app,
                                              glaze::BackgroundExecutor background,
                                              workspace_view::AccessibilityWake wake) {
  for (;;) {
    bool more = false;
    bool geometry_pending = false;
    bool native_placement = false;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) { more = ws.tick(wcx); });
      // The receipt, when one is asked for, follows the window between other exports.
      auto me = weak.upgrade();
      const auto id = me ? me->read(a).window_id_ : std::nullopt;
      if (more && id)
        (void)a.update_window(*id, [&](Window& window, glaze::App& wa) {
          (void)weak.update(wa, [&](Workspace& ws, Context<Workspace>& wcx) {
            geometry_pending = ws.window_geometry_->step_native(ws, window, wcx);
            native_placement = ws.window_geometry_->compositor_places_window();
            if (std::exchange(ws.registration_export_due_, false)) ws.export_state(window, wcx, true);
          });
        });
    });
    if (!more) co_return;
    // Short passes while a geometry request waits for the compositor, else the idle pause,
    // cut short by a wake-up of the service.
    co_await wake.wait(background.timer(tick_delay(geometry_pending, native_placement)));
  }
}

bool Workspace::tick(Context<Workspace>& cx) {
  if (closing()) return false;
  const auto now = std::chrono::steady_clock::now();
  if (now >= supervision_due_) {
    if (!supervised_once_) {
      supervised_once_ = true;
      accessibility_opaque_ = true;
      cx.notify();
    }
    hotkeys_->link.start_service();
    supervision_due_ = now + kHotkeySupervisionInterval;
    // A change of the registration (the service started, or it ended since the last step) is
    // what the receipt, when one is asked for, is written for here.
    const std::optional<GlobalHotkeyState> registration = hotkeys_->link.effective_state();
    if (registration != supervised_registration_ &&
        std::getenv(std::string(workspace_view::kStateReceiptVariable).c_str()) != nullptr)
      registration_export_due_ = true;
    supervised_registration_ = registration;
  }
  // The suppression flag is the composition flag the service reads.
  hotkeys_->link.set_suppressed(closing() || WorkspaceHotkeys::composition_in_progress(*this, cx.app()));
  for (const ShortcutMessage& message : hotkeys_->link.take_messages()) {
    if (message.kind == kShortcutOverflowKind) continue;
    if (message.kind > 1) break;
    WorkspaceHotkeys::dispatch_global_shortcut(*this, message.payload[0], shortcut_argument(message.payload), cx);
  }
  return true;
}

void Workspace::pump_display(Context<Workspace>& cx) {
  page_host_->bind(*this, cx);
  display_pump_->step(display_link_.get(), closing());
}


bool Workspace::project_page() const { return display_pump_ && display_pump_->project_page(); }

std::optional<std::string> WorkspacePageHost::open_registered_page(const shell_tasks::MirroredView& view) {
  namespace np = ui::native_page;
  auto origin = display::view_origin(view.url);
  if (!origin) return origin.error().message;
  origin->unrestricted = false;
  auto registered = workspace_->join<PagesJoin>().project()->update(
      cx_->app(), [&](np::NativePagePanel& panel, Context<np::NativePagePanel>& pcx) {
        return np::register_page(panel, {view.id, view.url, *origin, view.generation}, pcx);
      });
  if (!registered) return registered.error().message;
  return std::nullopt;
}
std::optional<std::string> WorkspacePageHost::clear_page() {
  workspace_->join<PagesJoin>().project()->update(cx_->app(), [](ui::native_page::NativePagePanel& panel,
                                                    Context<ui::native_page::NativePagePanel>& pcx) { panel.clear(pcx); });
  return std::nullopt;
}
void WorkspacePageHost::hide_page_surface() {
  auto hidden = workspace_->join<PagesJoin>().project()->update(
      cx_->app(), [](ui::native_page::NativePagePanel& panel, Context<ui::native_page::NativePagePanel>& pcx) {
        return panel.set_surface_visible(false, pcx);
      });
  if (!hidden) workspace_->replace_notice(hidden.error().message);
}
void WorkspacePageHost::show_projects() { workspace_->set_mode(WorkspaceMode::projects, kWorkspacePresentation, *cx_); }
void WorkspacePageHost::set_notice(std::string text) { workspace_->replace_notice(std::move(text)); }
void WorkspacePageHost::notify() { cx_->notify(); }

void Workspace::launch_app(std::string_view id, Context<Workspace>& cx) {
  if (auto failure = start_application(id, cx)) set_notice(std::move(*failure), cx);
}

std::optional<std::string> Workspace::start_application(std::string_view id, Context<Workspace>& cx) {
  if (!valid_application_id(id)) return std::string(kInvalidApplicationId);
  ChildSpec child_spec;
  child_spec.program = "gtk-launch";
  child_spec.args = {std::string(id)};
  child_spec.stdin_spec = StdioNull{};
  child_spec.stdout_spec = StdioNull{};
  child_spec.stderr_spec = StdioNull{};
  child_spec.new_session = true;
  // An application runs in the home folder, as one started from the desktop does, not in
  // whichever folder this program was started from.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/') {
    std::error_code missing;
    if (std::filesystem::is_directory(home, missing)) child_spec.working_directory = home;
  }
  auto child = spawn_child(child_spec);
  if (!child) return fmt::format("The application could not be opened: {}", child.error().message);
  cx.app()
      .background_executor()
      .spawn([pid = child->pid] { (void)wait_child(pid, kLauncherReapDeadline); })
      .detach();
  return std::nullopt;
}

bool Workspace::cancel_key(const glaze::KeyDownEvent& event, Window& window, Context<Workspace>& cx) {
  if (!is_cancel_keystroke(event.keystroke)) return false;
  // The dictation pane lets the key go on; over any other surface a held key ends here.
  if (join<DictationPaneJoin>().open(cx.app())) return false;
  const bool surface = join_over_view() != nullptr || tool_surface_.has_value();
  if (event.is_held && surface) {
    cx.notify();
    return true;
  }
  // Each shown surface ends what it has running; the calculator and a waiting Quicklink launch
  // keep the key.
  if (!event.is_held && joins_cancel_key(cx)) {
    cx.notify();
    return true;
  }
  // Over any other surface the key closes it back to the view it was opened over (the Search
  // bar when it keeps none), and the window goes. The Quicklink prompt went back by itself.
  if (surface) {
    if (join_over_view() != nullptr || tool_surface_.has_value())
      apply_pending_mode({WorkspaceMode::files, kCommandBarPresentation}, cx);
    join<DocumentJoin>().settle_note_audio(cx);
    chooser_->reset();
    schedule_draft_save(cx);
    hide_window(cx);
    cx.notify();
    return true;
  }
  // Past the surfaces, the key concerns the current mode's composer.
  auto field = mode_composers[mode_.id()];
  const bool target = presentation_ <= kResultsPresentation || window.focus_id() == field.read(cx.app()).focus_handle().id();
  if (join<TerminalJoin>().focus_inside(*this, window, cx.app())) return false;
  if (target && join<TerminalJoin>().composer_interrupts(*this, cx.app())) return false;
  if (event.is_held) {
    cx.notify();
    return true;
  }
  // The page address the Web composer shows is not typed text: the key goes on as for an empty field.
  if (target && !field.read(cx.app()).text().empty() &&
      !(mode_ == WorkspaceMode::web && join<BrowserJoin>().composer_shows_address(*this, cx.app()))) {
    // A dictation into this composer ends first: its later words would fill the field again.
    if (dictation_->binding && dictation_->binding->mode == mode_) dictation_->stop(*this, cx);
    (void)set_composer_draft(composer_target(mode_, cx.app()), "", 0, 0, cx);
    window.focus(field.read(cx.app()).focus_handle().id());
    cx.notify();
    return true;
  }
  // A document shown over Search is left first, then a note's command goes back to its note;
  // the window stays for either.
  if (dismiss_search_document(cx)) return true;
  dismiss_window(cx);
  return true;
}

bool Workspace::dismiss_search_document(Context<Workspace>& cx) {
  if (close_document_and_return(cx)) return true;
  if (!join<DocumentJoin>().return_note_command(*this, cx)) return false;
  cx.notify();
  return true;
}

std::optional<SurfaceReturn> Workspace::surface_return() const {
  if (const auto* over = join_over_view()) return over->surface_return();
  if (tool_surface_) return tool_surface_return_;
  return std::nullopt;
}

std::optional<SurfaceReturn> Workspace::effective_presentation() const {
  if (join_over_view() || tool_surface_ || chooser_->shown || closing()) return std::nullopt;
  return SurfaceReturn{mode_, presentation_};
}

void Workspace::apply_pending_mode(SurfaceReturn fallback, Context<Workspace>& cx) {
  // A surface shown over the view keeps the view it was opened over; a built-in tool's is the
  // workspace's own.
  if (auto* over = join_over_view(); over && over->step_back(*this, cx)) return;
  if (tool_surface_) return leave_tool_surface(cx);
  set_mode(fallback.mode, fallback.presentation, cx);
}

bool Workspace::close_document_and_return(Context<Workspace>& cx) {
  // Only the document the view shows: not one under a surface, the chooser or a quit.
  if (!effective_presentation() || !join<DocumentJoin>().shown(*this)) return false;
  run_files_event(*this, files_event::CloseDocument{}, *join<DocumentJoin>().handle(), cx);
  cx.notify();
  return true;
}

void Workspace::dismiss_window(Context<Workspace>& cx) {
  if (auto* over = join_over_view(); over && (over == find_join<NativeCommandsJoin>() || over == find_join<MultiToolJoin>()))
    over->leave(*this, cx);
  join<BrowserJoin>().close_tab_list();
  // Nothing of the window plays or records on behind it.
  join<DocumentJoin>().settle_note_audio(cx);
  if (dictation_->dictation && dictation_->dictation->read(cx.app()).is_active()) dictation_->stop(*this, cx);
  chooser_->reset();
  schedule_draft_save(cx);
  hide_window(cx);
  cx.notify();
}

bool Workspace::set_composer_draft(const ComposerTarget& target, std::string_view text, std::size_t anchor,
                                   std::size_t head, Context<Workspace>& cx) {
  const WorkspaceMode mode = target.mode;
  auto field = mode_composers[mode.id()];
  // A terminal input method's composition is not written over: its text stays where it is.
  if (mode == WorkspaceMode::terminal && (field.read(cx.app()).is_composing() || join<TerminalJoin>().pane_composing(cx.app()))) {
    set_notice(std::string(kTerminalKeptOwnership), cx);
    return false;
  }
  store_composer_draft(mode, mode_route(mode).scope, std::string(text), cx);
  field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
    input.set_text(text, field_cx);
    input.move_to(anchor, field_cx);
    input.select_to(head, field_cx);
  });
  // A Search query replaced as a whole (emptied by Escape) is the catalogue's query at once:
  // results of the text that was there do not stay below an empty bar.
  if (mode == WorkspaceMode::files) join<CatalogueJoin>().route_query(std::string(text), cx);
  if (mode == mode_) clear_notice(cx);
  schedule_draft_save(cx);
  return true;
}

void Workspace::collapse(Context<Workspace>& cx) {
  // The back step closes the chooser without applying the highlighted mode.
  if (chooser_->shown) return chooser_->close(*this, nullptr, cx);
  // One step back from a note's command is back into the note.
  if (join<DocumentJoin>().return_note_command(*this, cx)) return;
  // A document shown over Search is what the back step leaves first; one behind a surface is not
  // shown, and the surface goes first.
  const bool surface = join_over_view() != nullptr || tool_surface_.has_value();
  if (!surface && close_document_and_return(cx)) return;
  // The Colors viewer and the Multi Tool close back to where they were opened from.
  if (joins_step_back(cx)) return;
  // A built-in view shown in place of the Plugins list goes back to where it was opened from.
  if (tool_surface_) return leave_tool_surface(cx);
  if (presentation_ >= kWorkspacePresentation) return set_mode(mode_, kCommandBarPresentation, cx);
  // In the music bar the launcher's open tray goes before the composer's text and the window.
  if (join<MusicJoin>().close_bar_tray(*this, cx)) return;
  const auto& field = mode_composers[mode_.id()].read(cx.app());
  if (field.is_composing()) return;
  // The folder the Search bar names while folders are browsed is not typed text to clear: the
  // step goes on as from an empty bar.
  const bool folder_named = mode_ == WorkspaceMode::files && join<FilesJoin>().names_folder_shown(*this, field.text());
  if (!field.text().empty() && !folder_named) {
    (void)set_composer_draft(composer_target(mode_, cx.app()), "", 0, 0, cx);
    focus_composer(cx);
    cx.notify();
    return;
  }
  dismiss_window(cx);
}

void Workspace::hide_window(Context<Workspace>& cx) {
  // On Hyprland the compositor hides the window without closing it and reads the result back;
  // elsewhere the platform hides it, and where the platform has no hiding of its own (X11 and
  // other Wayland desktops) the window is minimized, as a desktop's own hide does; the summon
  // key or the window list brings it back.
  auto requested = compositor_window::request_retained_hide();
  if (!requested) {
    cx.app().platform().hide();
    // Inside the window's own dispatch it is the acting window; otherwise it is reached by its
    // id, after the update that holds it now (a key's) has let it go.
    if (acting_window_) return acting_window_->platform_window().minimize();
    if (window_id_ && !cx.app().update_window(*window_id_, [](Window& window, glaze::App&) { window.platform_window().minimize(); }))
      cx.app()
          .foreground_executor()
          .spawn([async = cx.app().to_async(), id = *window_id_]() -> glaze::Future<void> {
            (void)async.update([&](glaze::App& app) {
              (void)app.update_window(id, [](Window& window, glaze::App&) { window.platform_window().minimize(); });
            });
            co_return;
          })
          .detach();
    return;
  }
  if (!*requested) return set_notice(requested->error().message, cx);
  await_retained_hide([handle = **requested] { return compositor_window::try_hide_result(handle); }, cx);
}

void Workspace::set_notice(std::string text, Context<Workspace>& cx) {
  const bool changed = notice_ != text;
  notice_ = std::move(text);
  cx.notify();
  // The compact window's height follows the notice (a long one wraps over several lines).
  if (changed && presentation_ <= kResultsPresentation) fit_window(cx);
}

void Workspace::clear_notice(Context<Workspace>& cx) {
  if (!notice_) return;
  notice_.reset();
  cx.notify();
  if (presentation_ <= kResultsPresentation) fit_window(cx);
}

void Workspace::toggle_bar(Context<Workspace>& cx) {
  bar_hidden_ = !bar_hidden_;
  cx.notify();
}

void Workspace::show_bar(Window* window, Context<Workspace>& cx) {
  bar_hidden_ = false;
  if (window != nullptr) window->focus(mode_composers[mode_.id()].read(cx.app()).focus_handle().id());
  cx.notify();
}

void Workspace::toggle_layout(bool sidebar, Context<Workspace>& cx) {
  const ModeLayouts before = state_.layouts;
  apply_layout_command(state_.layouts, presentation_, mode_,
                       sidebar ? DomainIntent{intent::ToggleSidebar{}} : DomainIntent{intent::ToggleFooter{}});
  if (state_.layouts == before) return;
  schedule_draft_save(cx);
  cx.notify();
}

const std::optional<records::Preferences>& Workspace::preferences() const { return *preferences_; }

void Workspace::prepare_notes_location(Context<Workspace>& cx) {
  const auto& document = join<DocumentJoin>().document();
  if (!document || document->read(cx.app()).notes_prepared()) return;
  // Settings that are not loaded yet (or failed to load) give the default folder.
  const auto& loaded = capture_settings();
  const auto* saved = loaded ? std::get_if<settings::WorkspaceYamlSettings>(&*loaded) : nullptr;
  const char* home = std::getenv("HOME");
  auto folder = capture::save_destinations(saved ? *saved : settings::WorkspaceYamlSettings{},
                                           home && *home == '/' ? home : "")
                    .notes;
  document->update(cx.app(), [&](ui::document::FileDocumentPanel& panel, auto&) {
    panel.prepare_notes_location(std::move(folder));
  });
}

}  // namespace halvo::workspace
