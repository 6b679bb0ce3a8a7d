#include "ui/workspace/interface_start.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <memory>
#include <variant>

#include <fmt/format.h>

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/prompts/fallback_prompt_renderer.h"
#include "glaze/text_system/linux_text_system.h"
#include "glaze/text_system/text_system.h"
#include "glaze/window/contour_frame_candidates.h"
#include "glaze/window/lifecycle_shortcut.h"
#include "glaze/window/window.h"
#include "platform/catalogue/program_folders.h"
#include "platform/persistence/worker_handle.h"
#include "platform/projects/install.h"
#include "runtime/roles/role_programs.h"
#include "ui/accessibility/accessibility_registry.h"
#include "ui/actions/actions.h"
#include "ui/actions/default_keys.h"
#include "ui/interface_assets/interface_assets.h"
#include "ui/quit/quit_signals.h"
#include "ui/quit/quit_trace.h"
#include "ui/retained_state/retained_state.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/workspace/catalogue_services.h"
#include "ui/workspace/font_evidence.h"
#include "ui/workspace/key_trace.h"
#include "ui/workspace/window_placement.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_quit.h"
#include "ui/workspace/workspace_accessibility.h"
#include "ui/workspace/workspace_start.h"

namespace halvo::workspace {
namespace {

namespace w = actions::workspace;

constexpr std::string_view kShutdownNotConfigured = "Halvo durable shutdown could not be configured: ";
constexpr std::string_view kNativeInitFailed = "Halvo native initialization failed: ";
constexpr std::string_view kWindowNotOpened = "Halvo could not open its Glaze window: ";
constexpr std::string_view kAccessibilitySetupFailed = "Halvo native accessibility setup failed: ";
constexpr std::string_view kContourNotStarted = "Halvo contour preparation could not start: ";

// Held by the application, so the signals are given back before it goes.
struct QuitSignalsGlobal {
  std::shared_ptr<quit::QuitSignals> signals;
};

// Why the start stopped, reported once the run loop has returned.
struct StartOutcome {
  std::optional<std::string> failure;
};

void stop(glaze::App& app, StartOutcome& outcome, std::string text) {
  outcome.failure = std::move(text);
  app.quit();
}

bool tall_for(const retained::RestoredState& restored, WorkspaceMode mode) {
  if (!restored.state) return false;
  auto it = restored.state->layouts.find(mode.id());
  return it != restored.state->layouts.end() && it->second.size != 0;
}

// Applies an application-level action to the workspace of the window.
template <typename A, typename F>
void listen_on_app(glaze::App& app, glaze::WeakEntity<Workspace> weak, glaze::WindowId window, F f) {
  // Reached from inside the window's own key dispatch (a key no focused element takes, as in a
  // hidden window), the window is still in use: the action then runs once that dispatch ends.
  app.on_action<A>([weak, window, f = std::move(f)](const A&, glaze::App& app) {
    const auto apply = [weak, window, f](glaze::App& app) {
      auto me = weak.upgrade();
      if (!me) return true;
      return app.update_window(window, [&](glaze::Window& win, glaze::App& app) {
                  me->update(app, [&](Workspace& workspace, glaze::Context<Workspace>& cx) { f(workspace, win, cx); });
                }).has_value();
    };
    if (!apply(app)) app.defer([apply](glaze::App& later) { (void)apply(later); });
  });
}

using CatalogueOpening = std::optional<std::future<std::variant<std::string, std::unique_ptr<CatalogueServices>>>>;

std::string state_folder(const runtime::StartOptions& options) {
  return options.state_directory ? *options.state_directory : private_data_directory();
}

// The live catalogue opens (on a fresh home its database is made and migrated, waiting on the
// disk) from the very start, beside the display, the device and the fonts, instead of after the
// window; the workspace takes it where it starts its services. The catalogue leaves the window's
// own files alone wherever they are kept, so that folder is named to it first.
CatalogueOpening open_catalogue_beside(const runtime::StartOptions& options) {
  std::error_code unresolved;
  halvo::catalogue::use_state_folder(std::filesystem::absolute(state_folder(options), unresolved).lexically_normal().string());
  if (options.catalogue_session) return std::nullopt;
  auto path = catalogue_database_path();
  auto* database = std::get_if<std::filesystem::path>(&path);
  if (database == nullptr) return std::nullopt;  // the workspace reports the same failure itself
  return CatalogueServices::start_beside({.database_path = std::move(*database)});
}

void start_interface(glaze::App& app, const runtime::StartOptions& options, Result<NativeEvidence> native,
                     CatalogueOpening& catalogue_opening, StartOutcome& outcome) {
  app.update([&](glaze::App& app) {
    if (!native) return stop(app, outcome, std::string(kNativeInitFailed) + native.error().message);
    app.set_global(FontEvidenceGlobal{glaze::SharedString(native->fonts.code.glaze_requested_family),
                                      glaze::SharedString(native->fonts.system_mono.glaze_requested_family),
                                      native->fonts});
    // The transcript's code spans and blocks draw with the families that passed resolution.
    fonts::publish_resolved_fonts(native->fonts.system_mono.glaze_requested_family,
                                                 native->fonts.code.glaze_requested_family);
    ReceiptCells receipt;
    *receipt.plan = std::move(native->receipt);

    actions::bind_default_keys(app);
    install_key_trace(app, key_trace_marker_path());
    // Window prompts (a saved command's review) draw in the window above the workspace.
    glaze::window::prompts::install_fallback_prompt_renderer(app);

    const std::string base = state_folder(options);
    retained::RestoredState restored = retained::restore_retained_state(base);
    const std::optional<WorkspaceMode> initial_mode = options.initial_mode;
    const std::uint8_t presentation = initial_presentation(initial_mode, options.wide);
    const WorkspaceMode mode = initial_mode.value_or(WorkspaceMode::files);
    const Placement placement = window_placement(app, mode, presentation, tall_for(restored, mode));
    // The window's attachment to assistive technology is reserved before the window exists.
    auto accessibility = accessibility::AccessibilityInitializer::reserve(kAccessibilityMailboxCapacity);
    if (!accessibility) return stop(app, outcome, std::string(kAccessibilitySetupFailed) + accessibility.error().text());
    // The back end attaches it through the window options, before it shows the window.
    auto pre_show = std::make_shared<PreShowAttachment>(std::move(*accessibility));

    glaze::WindowOptions window_options;
    window_options.bounds = placement.bounds;
    window_options.display_id = placement.display;
    window_options.app_id = std::string(kApplicationId);
    window_options.title = std::string(kWindowTitle);
  window_options.decorations = glaze::WindowDecorations::Client;  // the workspace draws its own frame and controls
    window_options.native_initializer = pre_show;

    WorkspaceStart start{initial_mode, presentation, base, std::move(restored), receipt};
    start.pre_show_attachment = pre_show;
    start.catalogue_session = options.catalogue_session;
    start.catalogue_opening = std::move(catalogue_opening);
    start.files_start_folder = options.files_root;
    std::optional<glaze::WeakEntity<Workspace>> built;
    auto handle = glaze::Window::open<Workspace>(app, window_options, [&](glaze::Window& window, glaze::App& app) {
      auto entity = app.new_entity<Workspace>([&](glaze::Context<Workspace>& cx) {
        return Workspace::create(std::move(start), window, cx);
      });
      built = entity.downgrade();
      return entity;
    });
    if (!handle) {
      if (const auto& failed = pre_show->failure()) return stop(app, outcome, std::string(kAccessibilitySetupFailed) + *failed);
      return stop(app, outcome, std::string(kWindowNotOpened) + handle.error().describe());
    }
    const glaze::WindowId window = handle->window_id;
    std::optional<std::string> contour_failure;
    (void)app.update_window(window, [&](glaze::Window& win, glaze::App&) {
      win.platform_window().set_title(std::string(kWindowTitle));
      contour_failure = prepare_window_lifecycle(win);
      win.refresh();
    });
    // The window and its first frame stay; the run loop ends once this start is done.
    if (contour_failure) stop(app, outcome, std::string(kContourNotStarted) + *contour_failure);

    // These work outside the window's focus path as well: menus and shortcuts.
    if (built) {
      listen_on_app<w::Quit>(app, *built, window, [](Workspace& ws, glaze::Window&, auto& cx) { ws.quitting().quit(ws, cx); });
      // A logout or `kill` ends the program through the same quit as Ctrl+Q.
      auto signals = quit::QuitSignals::install(app.foreground_executor().dispatcher(),
                                                [&app] { app.dispatch_action(w::Quit{}); });
      if (signals) app.set_global(QuitSignalsGlobal{std::move(*signals)});
      else fmt::print(stderr, "halvo: quit signals unavailable: {}\n", signals.error().message);
      listen_on_app<w::ToggleBar>(app, *built, window,
                                  [](Workspace& ws, glaze::Window&, auto& cx) { ws.toggle_bar(cx); });
      listen_on_app<w::ShowBar>(app, *built, window,
                                [](Workspace& ws, glaze::Window& win, auto& cx) { ws.show_bar(&win, cx); });
      // Asked for again while it runs, the application shows its bar. The Linux back ends
      // report no such event, so on this desktop the callback waits unused.
      app.on_reopen([](glaze::App& app) { app.dispatch_action(w::ShowBar{}); });
      // A quit in progress keeps the mode it has.
      listen_on_app<w::OpenDevices>(app, *built, window, [](Workspace& ws, glaze::Window& win, auto& cx) {
        if (ws.closing()) return;
        ws.set_mode(WorkspaceMode::system, 3, cx);
        ws.set_acting_window(&win);
        (void)ws.route_shell_action("system:devices", cx);
        ws.set_acting_window(nullptr);
      });
    }
    app.platform().activate(true);
  });
}

}  // namespace

std::optional<std::string> prepare_window_lifecycle(glaze::Window& window) {
  // The window's contour masks are prepared on a worker thread of their own from now on.
  if (auto started = window.configure_contour_worker(); !started) return started.error().message;
  if (auto set = glaze::set_pending_lifecycle_shortcut(window, "ctrl-q", std::make_unique<w::Quit>()); !set)
    return set.error().message;
  return std::nullopt;
}

std::string private_data_directory() { return persistence::private_data_directory(); }

Status launch_workspace(const runtime::StartOptions& options) {
  glaze::linux_platform::install_frame_candidates();
  // Without a reachable display there is no window to open: one line says why, and the
  // process ends with a failure status instead of aborting.
  // Begun before the display is reached: a start that finds none waits for it and closes it.
  CatalogueOpening catalogue_opening = open_catalogue_beside(options);
  auto platform = glaze::linux_platform::try_select_linux_backend();
  if (!platform) return fail(std::string(kNoDisplay) + platform.error().describe());
  StartOutcome outcome;
  {  // The application, its windows and panels end with this block.
    glaze::Application application(*platform);
    std::move(application).run([&](glaze::App& app) {
      if (auto configured = app.configure_durable_shutdown(); !configured)
        return stop(app, outcome, std::string(kShutdownNotConfigured) + configured.error().message);
      // The interface's icons: Settings rail glyphs, mode glyphs, bar controls, wordmark.
      app.set_asset_source(std::make_shared<interface_assets::InterfaceAssets>());
      std::optional<std::string> receipt_path = options.startup_receipt;
      std::optional<std::pair<std::string, std::string>> source;
      if (!options.provenance.source_digest.empty())
        source.emplace(std::string(options.provenance.source_digest), std::string(options.provenance.source_revision));
      // The text system the windows draw with; native initialization probes fonts through it.
      if (!app.text_system()) {
        std::shared_ptr<glaze::PlatformTextSystem> platform_text = app.platform_text_system();
        if (!platform_text) platform_text = glaze::LinuxTextSystem::create();
        app.set_text_system(glaze::TextSystem::create(std::move(platform_text)));
      }
      auto native = app.background_executor().spawn(
          [receipt_path, source, text_system = app.text_system()]() -> Result<NativeEvidence> {
            return prepare_native_evidence(receipt_path, source, *text_system);
          });
      app.foreground_executor()
          .spawn([native = std::move(native), async = app.to_async(), options, &catalogue_opening,
                  &outcome]() mutable -> glaze::Future<void> {
            Result<NativeEvidence> result = co_await std::move(native);
            // A released application ends the task silently.
            (void)async.update([&](glaze::App& app) {
              start_interface(app, options, std::move(result), catalogue_opening, outcome);
            });
          })
          .detach();
    });
    quit::trace_quit("main loop ended");
  }
  // The application, its windows, panels and their threads are released by now.
  quit::trace_quit("application released");
  // Draft workers whose last release was handed off by the main thread finish their drain.
  (void)persistence::await_handed_off_releases(std::chrono::steady_clock::now() + persistence::kReleaseDrainDeadline);
  quit::trace_quit("draft workers drained; the process ends");
  if (outcome.failure) return fail(*outcome.failure);
  return {};
}

// The role program of the main application finds the interface here once it is linked in.
[[maybe_unused]] const bool kRegistered = (runtime::set_workspace_launcher(&launch_workspace), true);

}  // namespace halvo::workspace
