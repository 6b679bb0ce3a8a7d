// What the workspace composer tests start the workspace with, and the steps they drive it with
// (workspace_composer_fixture.h).

#include "ui/workspace/tests/workspace_composer_fixture.h"

#include <expected>
#include <map>
#include <filesystem>
#include <string_view>
#include <variant>

#include "platform/accounts/credential_store.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/notes_library/library.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/provider_profile.h"
#include "ui/chat/send_pipeline.h"
#include "ui/diagnose/diagnose_panel.h"
#include "ui/document/document_panel.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/settings.h"
#include "ui/theme/resolved_fonts.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/state_receipt.h"

namespace halvo::workspace::workspace_composer_fixture {
namespace {

// Opens a real Workspace window on a test platform with an in-memory atlas, backed by a loopback
// provider and a test folder on disk. SetUp writes the credentials, provider profile and catalogue
// first, then gathers the start options and moves them into Workspace::create. It leaves behind
// `platform`, `native` and `workspace`, which the later steps share, so those steps depend on
// SetUp having finished. Steps reach the workspace and its panels inside `with` or `on_workspace`,
// and use `pump_until` to let outstanding work run until a condition holds or the time is up.
// Dictation state lives in one FakeRecording, shared by test and microphone under its mutex.
std::optional<std::string> no_environment(std::string_view) { return std::nullopt; }

// The microphone chat dictation records with: the test sets its transcript (FakeRecording) as
// speech would.
class FakeMicrophone : public ui::chat_dictation::DictationMicrophone {
 public:
  explicit FakeMicrophone(std::shared_ptr<FakeRecording> recording) : recording_(std::move(recording)) {}
  std::expected<ui::chat_dictation::DictationRecovery, std::string> recover() override { return {}; }
  std::optional<std::string> start() override {
    std::lock_guard lock(recording_->mutex);
    // `starts` counts over the life of the recording: cleanup() resets the status but not this, so
    // a second dictation in the same test brings it to 2.
    ++recording_->starts;
    recording_->status.active = true;
    return std::nullopt;
  }
  std::optional<std::string> request_stop() override {
    std::lock_guard lock(recording_->mutex);
    // Both fields change under one lock, so a status() poll during a first recording sees it
    // either active or stopped with its one segment, never stopped with the segment still missing.
    recording_->status.active = false;
    recording_->status.segments = 1;
    return std::nullopt;
  }
  ui::chat_dictation::MicrophoneStatus status() override {
    std::lock_guard lock(recording_->mutex);
    // Returns a copy made under the lock, so the caller can look at it while the test goes on
    // changing the recording.
    return recording_->status;
  }
  std::optional<std::string> check_recovery(std::uint64_t, std::string_view) override { return std::nullopt; }
  std::optional<std::string> write_recovery(std::uint64_t, std::uint64_t, std::string_view text,
                                            const speech::DictationComposer*) override {
    std::lock_guard lock(recording_->mutex);
    // A failure set by the test is reported before the copy is touched, so `recovery_copy` keeps
    // the last text that was written successfully. The two numbers and the composer are ignored;
    // only the text is kept.
    if (recording_->recovery_failure) return recording_->recovery_failure;
    recording_->recovery_copy = std::string(text);
    return std::nullopt;
  }
  std::optional<std::string> cleanup() override {
    std::lock_guard lock(recording_->mutex);
    ++recording_->cleanups;
    // Clears the whole status, including any transcript the test put there, while `recovery_copy`
    // and the counters survive for the test to check afterwards.
    recording_->status = {};
    return std::nullopt;
  }
  std::optional<std::string> stop_recording(std::chrono::steady_clock::time_point) override {
    {
      // The inner scope gives the mutex back before request_stop() takes it again; holding it
      // across that call would lock it twice on one thread. With a `stop_failure` set, the
      // recording stays active, because request_stop() is never reached. The deadline is not used:
      // the stop is immediate.
      std::lock_guard lock(recording_->mutex);
      if (recording_->stop_failure) return recording_->stop_failure;
    }
    return request_stop();
  }

 private:
  std::shared_ptr<FakeRecording> recording_;
};


}  // namespace

void WorkspaceComposer::SetUp() {
  auto secrets = PrivateCredentialStore::open(dir / "secrets");
  ASSERT_TRUE(secrets.has_value());
  // The profile below refers to this secret by its entry name, "provider-key", and does not carry
  // the key itself, so the two names must stay the same.
  ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
  auto store = chat::open_chat_store(dir.path());
  ASSERT_TRUE(store.has_value()) << store.error();
  // The base address ends in "/v1" and the server's route is "/v1/chat/completions"; the two have
  // to agree on that part for a send to reach the handler below.
  chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, server.base_url() + "/v1", "", "provider-key",
                                true, false, ""};
  ASSERT_TRUE(
      (*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()).has_value());
  // Or a connection to the account gateway, with its stored session, in its place.
  if (signed_in_to_gateway) { ASSERT_EQ(halvo::testing::sign_in_to_gateway(dir.path(), server.base_url()), ""); }
  // Every request gets the same short reply: one delta "Hi", a "stop" finish and the end marker.
  // Bodies are kept in order of arrival under `mutex`, which is released before the reply is
  // built, so a test reading `bodies` must take the same lock.
  server.route("POST", "/v1/chat/completions", [this](const ServerRequest& request) {
    {
      std::lock_guard lock(mutex);
      bodies.push_back(request.body);
    }
    return ChatServer::sse({ChatServer::delta_event("Hi"), ChatServer::finish_event("stop"), ChatServer::done_event()});
  });

  // The start routine resolves the code font the note editors write in; they draw only then.
  fonts::publish_resolved_fonts("DejaVu Sans Mono", "DejaVu Sans Mono");
  platform = std::make_shared<glaze::testing::TestPlatform>();
  // A dark desktop: the saved preferences follow the system, so the workspace stays dark from
  // its first frame on, and a field left in the light default shows.
  platform->appearance = glaze::WindowAppearance::Dark;
  platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>();
  cell = glaze::App::create(platform);
  with([&](glaze::App& app) {
    app.bind_keys(input::text_input_key_bindings());
    WorkspaceStart start;
    start.mode = WorkspaceMode::chat;
    start.presentation = kWorkspacePresentation;
    // The same folder the chat store was opened on above, so the provider profile saved there
    // belongs to the state this workspace starts from.
    start.state_directory = dir.path();
    start.restored = retained::restore_retained_state(dir.path());
    start.chat_environment = no_environment;
    // The catalogue in the test folder, with one saved file root; names builds are not run here.
    std::filesystem::create_directories(catalogue_root);
    // The stream is a temporary, closed at the end of the statement, so the file is complete on
    // disk before the workspace can look at the root.
    std::ofstream(catalogue_root + "/first.txt") << "saved";
    {
      // The database handle lives only in this block. It creates the schema and is gone before the
      // workspace is given the same path.
      auto db = catalogue::schema::open_and_migrate(catalogue_db);
      ASSERT_TRUE(db.has_value()) << db.error().message;
      // With `catalogue_saved_root` off, the database has its schema but no row for the root,
      // though the folder and its file still exist. With it on, row 1 holds the root with both
      // flags set to 1.
      if (catalogue_saved_root) {
        ASSERT_TRUE(db->connection.run("INSERT INTO source_state(id,root,names_enabled,enabled) VALUES(1,?1,1,1)",
                                       {catalogue_root}));
      }
    }
    start.catalogue_database = catalogue_db;
    // No display helper is staged beside this program: the pump runs without a runtime.
    start.display_start = [] { return std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>>("no display helper here"); };
    start.catalogue_builder = catalogue::service::testing::build_in_process;
    // Each call makes a new microphone, but they all share the one recording, so the test sees the
    // same status and counts whichever device name was asked for. The lambda holds its own shared
    // pointer and does not need the fixture.
    start.dictation_microphones = [recording = recording](const std::string&) {
      return std::make_shared<FakeMicrophone>(recording);
    };
    // The terminal's panes get no service here: their client thread is a stand-in that takes nothing.
    start.terminal_spawn = [](auto&&...) -> Status { return {}; };
    if (adjust_start) adjust_start(start);
    // The shortcut service stand-in: once the test lets it, one Right Alt + f (files), and it ends.
    start.shortcut_service = [release = shortcut_release](ShortcutServiceLink link) -> std::optional<std::string> {
      // If the test never sets the flag, the service gives up after 60 seconds and ends without
      // sending anything.
      if (!halvo::testing::wait_for([&] { return release->load(); }, 60s)) return std::nullopt;
      (void)link.sender.try_send(shortcut_message(linux_voice::make_action(13, 0)));
      // The wake comes after the message is queued, so whoever it wakes finds the message there.
      link.wake->call();
      return std::nullopt;
    };
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{0, 0}, {900, 600}};
    auto opened = glaze::Window::open<Workspace>(app, options, [&](glaze::Window& window, glaze::App& app) {
      // The window being built is the newest on the platform, hence back(). It is taken here and
      // not after open() so that the raw handle can be changed before Workspace::create runs; a
      // workspace that looks at the handle while being created then sees Wayland.
      native = platform->windows().back();
      if (wayland_window) native->raw_handle = glaze::RawWindowHandle{glaze::RawWindowHandle::Kind::Wayland};
      auto entity = app.new_entity<Workspace>(
          [&](glaze::Context<Workspace>& cx) { return Workspace::create(std::move(start), window, cx); });
      // The fixture keeps its own handle to the root entity; on_workspace and the other steps work
      // through it. TearDown also reads it as the sign that the window got this far.
      workspace = entity;
      return entity;
    });
    ASSERT_TRUE(opened.has_value()) << opened.error().message;
  });
  frame();
}

// `workspace` is empty when an ASSERT ended SetUp early, and the stream handling is then skipped.
// Otherwise each open reply is asked to stop while the app and panel still exist.
void WorkspaceComposer::TearDown() {
  if (workspace) {
    auto panel = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
    if (panel)
      with([&](glaze::App& app) {
        panel->update(app, [](chat::ChatPanel& p, auto&) {
          for (auto& [key, handle] : p.reply_streams) handle->cancel->request_stop();
        });
      });
    // The condition is never true, so this pumps for the full 50 ms, giving the stopped streams
    // time to wind down before the fixture is destroyed.
    pump_until([] { return false; }, 50ms);
  }
  // Withdraws the font names SetUp published, so they do not carry over into a later test in the
  // same process.
  fonts::publish_resolved_fonts(std::nullopt, std::nullopt);
}

// Three stages, each relying on the one before: settings finish their pending work, destination 7
// opens without a refusal, and the saved links event leads to an account library. A failed ASSERT
// returns from this step only, so the calling test goes on unless it checks for the failure.
void WorkspaceComposer::open_account_receivers() {
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto& cx) { return !ws.join<SettingsJoin>().settings()->read(cx.app()).is_busy(); });
  }, 60s));
  ASSERT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(7, cx); }),
            std::nullopt);
  // As the Settings account section opens the saved links.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    // The event is emitted by the settings panel itself, so the workspace's own response to it is
    // what creates the library; nothing here calls the account libraries join directly.
    ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel&, auto& pcx) {
      pcx.emit(ui::settings::OpenAccountLibrary{1});
    });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().library().has_value(); });
  }));
}

// Reads the four receivers within one workspace update, so the sessions compared belong to the
// same moment. The library must already exist, since it is dereferenced here: call
// open_account_receivers first.
AccountReceivers WorkspaceComposer::account_receivers() {
  return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    // Reduces a binding to its session; a panel with no binding gives an empty optional, which a
    // test can tell apart from a bound one.
    const auto session = [](const auto& binding) {
      return binding ? std::optional<settings_account::SessionBinding>(binding->session) : std::nullopt;
    };
    AccountReceivers r;
    r.plugins = session(ws.join<PluginsJoin>().plugins()->read(cx.app()).account_binding());
    r.favorites = session(ws.join<FavoritesJoin>().favorites()->read(cx.app()).model.account_binding);
    if (const auto& state = ws.join<AccountLibrariesJoin>().library()->read(cx.app()).account_state()) r.libraries = state->session;
    r.diagnose = ws.join<DiagnoseJoin>().diagnose()->read(cx.app()).context().owner;
    return r;
  });
}

// Waits until saving is enabled, the provider is valid and no provider save is pending. An empty
// result means that state was not reached in time, so check it before using the panel. The chat
// panel itself must already exist.
std::optional<glaze::Entity<chat::ChatPanel>> WorkspaceComposer::chat_taking_sources() {
  auto chat_entity = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  const bool ready = pump_until([&] {
    return with([&](glaze::App& app) {
      const auto& p = chat_entity.read(app);
      return p.saving_enabled && p.provider_valid && !p.provider_save_pending;
    });
  });
  if (!ready) return std::nullopt;
  return chat_entity;
}

// The result is a copy, so it stays usable after later updates. It is empty both when no
// conversation is selected and when the selected one has no source.
std::optional<chat::SelectedChatSource> WorkspaceComposer::selected_source(const glaze::Entity<chat::ChatPanel>& chat) {
  return with([&](glaze::App& app) {
    const auto* conversation = chat.read(app).selected_conversation();
    return conversation ? conversation->source : std::nullopt;
  });
}

namespace {

// The routes a join sets for assistive technology, over shared routes that answer "passed on":
// the kinds it claims for itself, and whether each shared route still passes on an id or key
// that is not its own.
struct JoinRoutes {
  std::vector<std::string> claimed;
  bool passes_on = true;
};

JoinRoutes routes_of(PanelJoin& join, Workspace& ws, glaze::Context<Workspace>& cx) {
  const std::optional<std::string> passed("passed on");
  workspace_view::RoutingContext context;
  // These three routes are filled before the join sees the context, so a join can put its own
  // handling in front and hand foreign ids on. The lambdas refer to the local `passed`, so the
  // context must not outlive this function.
  context.text_field = [&](const std::string&, const accessibility::ActionRequest&, std::string_view) { return passed; };
  context.search_field = [&](const std::string&, const accessibility::ActionRequest&) { return passed; };
  context.editor = [&](const std::string&, const accessibility::ActionRequest&) { return passed; };
  JoinRoutes out;
  (void)cx.app().update_window(*ws.window_id(), [&](glaze::Window& window, glaze::App&) {
    join.accessibility_targets(ws, context, window, cx);
  });
  // The slots start empty, so one that is set after the call was claimed by this join. A new
  // exclusive route needs a row here and its name in the final check of walk_every_join.
  const std::pair<const char*, bool> exclusive[] = {
      {"terminal_control", bool(context.terminal_control)}, {"terminal_input", bool(context.terminal_input)},
      {"native_page", bool(context.native_page)},           {"finder_row", bool(context.finder_row)},
      {"chat_field", bool(context.chat_field)},             {"chat_control", bool(context.chat_control)},
      {"voice_field", bool(context.voice_field)},           {"settings_control", bool(context.settings_control)},
      {"symbols_control", bool(context.symbols_control)},   {"music_control", bool(context.music_control)}};
  for (const auto& [kind, set] : exclusive)
    if (set) out.claimed.emplace_back(kind);
  const accessibility::ActionRequest request;
  // Asks each shared route about an id made up for the test. A join that answers it itself, or
  // returns nothing, breaks the equality and turns `passes_on` false.
  out.passes_on = context.text_field("halvo.test.no-such-field", request, "missing") == passed &&
                  context.search_field("halvo.test.no-such-field", request) == passed &&
                  context.editor("halvo.test.no-such-editor", request) == passed;
  return out;
}

// The panel members of the state receipt that a join writes, alone, over empty inputs.
std::vector<std::string> receipt_members_of(PanelJoin& join, Workspace& ws, glaze::App& app) {
  workspace_view::ReceiptInputs in;
  join.state_receipt(ws, in, app);
  std::vector<std::string> written;
  // Each row points at a member of `in`, and only those the join filled are named: a join that
  // writes just `files_json` yields {"files"}.
  const std::pair<const char*, const std::optional<std::string>*> members[] = {
      {"music", &in.music_json},       {"catalogue", &in.catalogue_json}, {"files", &in.files_json},
      {"settings", &in.settings_json}, {"chat", &in.chat_json},           {"symbols", &in.symbols_json}};
  for (const auto& [member, value] : members)
    if (value->has_value()) written.emplace_back(member);
  // The browser's part is its tabs, its profile and its error, whichever it holds now.
  if (in.browser_json || in.browser_tabs_json || in.browser_profile_directory || in.browser_error)
    written.emplace_back("browser");
  return written;
}

}  // namespace

// Takes each join through closed, opened and closed again, and returns the names of those that
// opened. The checks are EXPECTs, so one failing join does not hide the others; SCOPED_TRACE adds
// the join's name to each failure.
std::set<std::string> WorkspaceComposer::walk_every_join() {
  std::set<std::string> opened;
  const std::size_t count = on_workspace([](Workspace& ws, auto&) { return ws.panel_joins().size(); });
  EXPECT_GT(count, 0u);
  std::set<std::string> prefixes;
  // Each kind of assistive-technology target and each panel member of the receipt, by the join
  // that answers for it: one join each, and none left without one.
  std::map<std::string, std::string> route_owner, receipt_owner;
  // Keeps the family prefix but adds an action made up for the test: "x:" becomes
  // "x:no-such-action". The router can pick the family without the walk setting off a real
  // command.
  const auto probe = [&](const ShellCommands& c) { return std::string(c.prefix) + "no-such-action"; };
  for (std::size_t n = 0; n < count; ++n) {
    // Looks the join up by index inside every update, so no reference to it is held while the app
    // is pumped between steps.
    const auto join = [n](Workspace& ws) -> PanelJoin& { return *ws.panel_joins()[n]; };
    const auto shown = [&] { return on_workspace([&](Workspace& ws, auto&) { return join(ws).over_view(); }); };
    const std::string name(on_workspace([&](Workspace& ws, auto&) { return join(ws).panel(); }));
    SCOPED_TRACE(name);
    const auto routes = on_workspace([&](Workspace& ws, auto& cx) { return routes_of(join(ws), ws, cx); });
    EXPECT_TRUE(routes.passes_on) << "a shared route keeps what is not its own";
    // emplace leaves an existing entry alone and reports false, so a second claim on a kind fails
    // here and the map still names the first owner.
    for (const auto& kind : routes.claimed)
      EXPECT_TRUE(route_owner.emplace(kind, name).second) << "two joins route " << kind;
    for (const auto& member : on_workspace([&](Workspace& ws, auto& cx) { return receipt_members_of(join(ws), ws, cx.app()); }))
      EXPECT_TRUE(receipt_owner.emplace(member, name).second) << "two joins write the receipt's " << member;
    // Outside the System view no panel has a source of its own: the view's contents answer.
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) {
                ViewContents contents;
                join(ws).view_contents(ws, contents, cx.app());
                // The Notes and Voice views are the workspace's own editors, not a panel's.
                EXPECT_FALSE(contents.notes || contents.voice);
                return join(ws).ask_about_view(ws, cx);
              }),
              std::nullopt);
    const auto commands = on_workspace([&](Workspace& ws, auto&) { return join(ws).commands(); });
    EXPECT_FALSE(shown());
    // While its panel is closed, each command family must answer with its own `no_longer`
    // sentence. The shared `prefixes` set also catches a prefix that two joins use.
    for (const ShellCommands& c : commands) {
      EXPECT_TRUE(c.prefix.ends_with(':')) << c.prefix;
      EXPECT_TRUE(prefixes.insert(std::string(c.prefix)).second) << "two joins route " << c.prefix;
      EXPECT_FALSE(c.no_longer.empty()) << c.prefix;
      EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(probe(c), cx); }),
                std::optional<std::string>(c.no_longer));
    }
    const auto destinations = on_workspace([&](Workspace& ws, auto&) { return join(ws).destinations(); });
    // A join without destinations has no view to open. Its routes, receipt members and commands
    // have been checked by now, and its name stays out of the result.
    if (destinations.empty()) continue;
    // Only the first destination is tried. The result is empty when the open was accepted and
    // holds the refusal sentence otherwise.
    const auto refused = on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
      return ws.open_destination(destinations[0], cx);
    });
    // A panel built in the background the first time shows once it is built.
    if (refused) pump_until([] { return false; }, 50ms);
    else pump_until(shown, 60s);
    // After a refusal the 50 ms pump has already run, so a panel that turned up late in spite of
    // it would be caught by the next check.
    frame();
    // A panel that needs a signed-in account refuses with its sentence here, and shows nothing.
    EXPECT_EQ(shown(), !refused) << refused.value_or("") << notice().value_or("");
    if (refused) {
      EXPECT_FALSE(refused->empty());
      // Nothing was shown, so there is no view to leave; the next join starts with the workspace
      // still in plugins mode.
      continue;
    }
    opened.insert(name);
    EXPECT_TRUE(on_workspace([&](Workspace& ws, auto& cx) {
      workspace_view::ViewState view;
      join(ws).describe(view, cx.app());
      return view.surface.has_value();
    }));
    // The first family's commands reach the panel while it is shown.
    if (!commands.empty()) {
      // The made-up action may get any answer except the closed-panel sentence, since getting that
      // one would mean the command was turned away before reaching the open panel.
      EXPECT_NE(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(probe(commands[0]), cx); }),
                std::optional<std::string>(commands[0].no_longer));
    }
    // Leaving for chat mode must hide the panel and bring back the `no_longer` answers for every
    // family, which also leaves the next join a closed starting point.
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
    frame();
    EXPECT_FALSE(shown());
    for (const ShellCommands& c : commands)
      EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(probe(c), cx); }),
                std::optional<std::string>(c.no_longer));
  }
  // The emplace checks catch two owners; these loops catch none. The names must match those in
  // routes_of and receipt_members_of, including "browser", which is added there outside the table.
  for (const char* kind : {"terminal_control", "terminal_input", "native_page", "finder_row", "chat_field", "chat_control",
                           "voice_field", "settings_control", "symbols_control", "music_control"})
    EXPECT_TRUE(route_owner.contains(kind)) << "no join routes " << kind;
  for (const char* member : {"browser", "music", "catalogue", "files", "settings", "chat", "symbols"})
    EXPECT_TRUE(receipt_owner.contains(member)) << "no join writes the receipt's " << member;
  return opened;
}

void WorkspaceComposer::frame() {
  // The refresh is requested before the frame is delivered, so the frame that follows takes it
  // into account.
  with([](glaze::App& app) { app.refresh_windows(); });
  native->simulate_frame_request();
}

// view_state needs both the window and the workspace's context, hence the nested updates. The
// result is dereferenced without a check, so the window must still be open.
workspace_view::ViewState WorkspaceComposer::shown_state() {
  std::optional<workspace_view::ViewState> state;
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
      workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) { state = ws.view_state(w, cx); });
    });
  });
  return *state;
}

// False means either that the command was refused or that the microphone did not start in time.
// The wait is for exactly one start, and cleanup() does not reset the count, so this suits the
// first dictation of a test.
bool WorkspaceComposer::start_chat_dictation_in_chat() {
  select("loop:a");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  if (on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); }))
    return false;
  return pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  });
}

void WorkspaceComposer::select(const std::string& key) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      // Makes both conversations if they are missing, so a test can switch between them; existing
      // ones keep their contents. The selection is written straight into the store, so notify() is
      // needed to tell observers about it.
      for (const char* made : {"loop:a", "loop:b"})
        if (!p.store.conversations.contains(made)) p.store.conversations[made] = chat::Conversation{};
      p.store.selected = key;
      cx.notify();
    });
  });
  pump_until([] { return false; }, 20ms);
  frame();
}

void WorkspaceComposer::type(const std::string& text) {
  // Goes through the window's input handler and not set_text, so the text lands in whichever field
  // holds the handler. One must be registered before this is called.
  native->input_handler()->replace_range(std::nullopt, text);
  native->simulate_frame_request();
}

void WorkspaceComposer::press_enter() {
  // Sent as a key event, so key dispatch is exercised along with whatever Enter triggers in the
  // focused field.
  native->simulate_input(glaze::KeyDownEvent{{{}, "enter", std::nullopt}});
  native->simulate_frame_request();
}

std::string WorkspaceComposer::composer_text(WorkspaceMode mode) {
  return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    return std::string(ws.composer(mode).read(cx.app()).text());
  });
}

void WorkspaceComposer::set_composer_text(WorkspaceMode mode, const std::string& text, std::size_t anchor,
                                          std::size_t head) {
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.composer(mode).update(cx.app(), [&](input::TextInput& field, auto& fcx) {
      // The text goes in first because both positions refer to it. move_to places the anchor and
      // select_to extends to the head, so direction is kept: "hello" with anchor 4 and head 1
      // selects "ell" backwards.
      field.set_text(text, fcx);
      field.move_to(anchor, fcx);
      field.select_to(head, fcx);
    });
  });
}

// Copies the text and the anchor and head pair, so a test can compare a field before and after a
// step, including the direction of its selection.
WorkspaceComposer::HeldField WorkspaceComposer::held_field(const glaze::Entity<input::TextInput>& field) {
  return with([&](glaze::App& app) {
    const auto& input = field.read(app);
    return HeldField{std::string(input.text()), input.selection_anchor_head()};
  });
}

void WorkspaceComposer::open_owned_note(const std::string& note) {
  std::atomic<bool> cancel{false};
  // Built from an empty input, with a cancel flag that is never set. The finished index is moved
  // into a shared const pointer, which the document join receives with the note.
  auto index = notes_library::NotesIndex::build({}, cancel);
  ASSERT_TRUE(index.has_value());
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<DocumentJoin>().open(ws, note, std::make_shared<const notes_library::NotesIndex>(std::move(*index)), std::nullopt, cx);
  });
}

std::optional<std::string> WorkspaceComposer::notice() {
  return on_workspace([](Workspace& ws, auto&) { return ws.notice(); });
}

// Settled means the capture join puts up no gate against going to the notes mode.
bool WorkspaceComposer::capture_settled() {
  return on_workspace([](Workspace& ws, auto& cx) {
    return !ws.join<CaptureJoin>().route_gate(ws, WorkspaceMode::notes, cx.app());
  });
}

// Waits until the files join has a folder text before routing the command; an empty answer from
// the router means it was accepted.
void WorkspaceComposer::browse_folders() {
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FilesJoin>().files_folder_text(cx.app()); })
        .has_value();
  }));
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("search-folder", cx); }), std::nullopt);
}

// Returns a pointer into the panel's own store, or null when nothing is selected. Removing the
// conversation leaves it dangling, so fetch it again after pumping instead of keeping it.
const chat::Conversation* WorkspaceComposer::selected() {
  auto panel = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  return with([&](glaze::App& app) { return panel->read(app).selected_conversation(); });
}

}  // namespace halvo::workspace::workspace_composer_fixture
