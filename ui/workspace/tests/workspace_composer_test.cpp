// The workspace on a headless application: Enter in the chat composer sends through the real
// chat pipeline to the loopback provider; refusals and staging keep the text where it was.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "foundation/uuid/uuid.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue_service/semantic_jobs.h"
#include "platform/catalogue_service/source_operations.h"
#include "platform/catalogue/tests/names_build_in_process.h"
#include "platform/accounts/credential_store.h"
#include "platform/projects/authority.h"
#include "platform/scheduled_tasks/scheduler.h"
#include "ui/plugins/plugins_panel.h"
#include "ui/projects/projects_panel.h"
#include "ui/scheduled_tasks/scheduled_tasks_panel.h"
#include "testing/chat_server/chat_server.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/test_platform.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "platform/launcher_control/client.h"
#include "ui/shell_tasks/browse_requests.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "ui/actions/actions.h"
#include "ui/capture/capture_date.h"
#include "ui/chat/provider_profile.h"
#include "ui/chat/send_pipeline.h"
#include "ui/browser/browser_panel.h"
#include "ui/compact_chat/compact_chat.h"
#include "ui/theme/theme.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/joins/files.h"
#include "ui/files/files_view.h"
#include "ui/input/field_directory.h"
#include "ui/workspace/view_source.h"
#include "ui/multi_tool/multi_tool_panel.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/native_page/page_panel.h"
#include "ui/native_page/paper_address.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "platform/notes_library/library.h"
#include "ui/diagnose/diagnose_panel.h"
#include "ui/document/document_panel.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/calculator.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/colors.h"
#include "ui/workspace/joins/diagnose.h"
#include "ui/workspace/joins/favorites.h"
#include "ui/workspace/joins/multi_tool.h"
#include "ui/workspace/joins/native_commands.h"
#include "ui/workspace/joins/notes_gallery.h"
#include "ui/workspace/joins/pages.h"
#include "ui/music/music_panel.h"
#include "ui/workspace/joins/plugins.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/quicklinks/argument_form.h"
#include "ui/workspace/joins/quicklink.h"
#include "ui/workspace/joins/settings.h"
#include "ui/settings/settings_panel.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/joins/sources.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/symbols/symbols_panel.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/launcher_menu.h"
#include "ui/workspace/retained_hide.h"
#include "platform/compositor_window/placement_service.h"
#include "domain/state/intent.h"
#include "domain/state/mode_layout.h"
#include "domain/window_actions/window_command.h"
#include "platform/compositor_window/exchange.h"
#include "platform/compositor_window/own_window.h"
#include "platform/voice_records/notes_audio.h"
#include "platform/voice_records/tests/fixtures.h"
#include "testing/stand_ins/stand_in_compositor.h"

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

using halvo::testing::ChatServer;
using halvo::testing::ServerRequest;
using namespace std::chrono_literals;
namespace chat = ui::chat;

std::optional<std::string> no_environment(std::string_view) { return std::nullopt; }

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The microphone chat dictation records with: the test sets its transcript as speech would.
struct FakeRecording {
  std::mutex mutex;
  ui::chat_dictation::MicrophoneStatus status;
  int starts = 0, cleanups = 0;
};
class FakeMicrophone : public ui::chat_dictation::DictationMicrophone {
 public:
  explicit FakeMicrophone(std::shared_ptr<FakeRecording> recording) : recording_(std::move(recording)) {}
  std::expected<ui::chat_dictation::DictationRecovery, std::string> recover() override { return {}; }
  std::optional<std::string> start() override {
    std::lock_guard lock(recording_->mutex);
    ++recording_->starts;
    recording_->status.active = true;
    return std::nullopt;
  }
  std::optional<std::string> request_stop() override {
    std::lock_guard lock(recording_->mutex);
    recording_->status.active = false;
    recording_->status.segments = 1;
    return std::nullopt;
  }
  ui::chat_dictation::MicrophoneStatus status() override {
    std::lock_guard lock(recording_->mutex);
    return recording_->status;
  }
  std::optional<std::string> check_recovery(std::uint64_t, std::string_view) override { return std::nullopt; }
  std::optional<std::string> write_recovery(std::uint64_t, std::uint64_t, std::string_view) override {
    return std::nullopt;
  }
  std::optional<std::string> cleanup() override {
    std::lock_guard lock(recording_->mutex);
    ++recording_->cleanups;
    recording_->status = {};
    return std::nullopt;
  }
  std::optional<std::string> stop_recording(std::chrono::steady_clock::time_point) override { return request_stop(); }

 private:
  std::shared_ptr<FakeRecording> recording_;
};


// What each receiver of the account state holds: Plugins, Favorites and the account libraries
// panel the session, Diagnose its owner label.
struct AccountReceivers {
  std::optional<settings_account::SessionBinding> plugins, favorites, libraries;
  std::string diagnose;
  friend bool operator==(const AccountReceivers&, const AccountReceivers&) = default;
};
AccountReceivers receivers_holding(const std::optional<settings_account::SessionBinding>& session) {
  return {session, session, session, session ? session->gateway_origin + ":" + session->account_id : "signed-out"};
}
std::ostream& operator<<(std::ostream& out, const AccountReceivers& r) {
  const auto name = [](const auto& s) { return s ? s->account_id : std::string("none"); };
  return out << "plugins " << name(r.plugins) << ", favorites " << name(r.favorites) << ", libraries "
             << name(r.libraries) << ", diagnose " << r.diagnose;
}

// A display of the platform's list, told apart by its id.
class ReceiptDisplay final : public glaze::PlatformDisplay {
 public:
  explicit ReceiptDisplay(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  std::array<std::uint8_t, 16> uuid() const override { return {}; }
  glaze::Bounds<float> bounds() const override { return {{0, 0}, {1920, 1080}}; }

 private:
  std::uint32_t id_;
};

class WorkspaceComposer : public ::testing::Test {
 protected:
  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();

  template <typename F>
  decltype(auto) with(F&& f) {
    auto borrow = cell->borrow_mut();
    return f(borrow.app());
  }
  template <typename F>
  decltype(auto) on_workspace(F&& f) {
    return with([&](glaze::App& app) {
      return workspace->update(app, [&](Workspace& ws, glaze::Context<Workspace>& cx) { return f(ws, cx); });
    });
  }

  std::shared_ptr<std::atomic<bool>> shortcut_release = std::make_shared<std::atomic<bool>>(false);
  // The window says it is a native Wayland toplevel.
  bool wayland_window = false;
  // Chat connects through the account gateway, signed in (set before SetUp).
  bool signed_in_to_gateway = false;

  void SetUp() override {
    auto secrets = PrivateCredentialStore::open(dir / "secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = chat::open_chat_store(dir.path());
    ASSERT_TRUE(store.has_value()) << store.error();
    chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, server.base_url() + "/v1", "", "provider-key",
                                  true, false, ""};
    ASSERT_TRUE(
        (*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()).has_value());
    // Or a connection to the account gateway, with its stored session, in its place.
    if (signed_in_to_gateway) ASSERT_EQ(halvo::testing::sign_in_to_gateway(dir.path(), server.base_url()), "");
    server.route("POST", "/v1/chat/completions", [this](const ServerRequest& request) {
      {
        std::lock_guard lock(mutex);
        bodies.push_back(request.body);
      }
      return ChatServer::sse({ChatServer::delta_event("Hi"), ChatServer::finish_event("stop"), ChatServer::done_event()});
    });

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
      start.state_directory = dir.path();
      start.restored = retained::restore_retained_state(dir.path());
      start.chat_environment = no_environment;
      // The catalogue in the test folder, with one saved file root; names builds are not run here.
      std::filesystem::create_directories(catalogue_root);
      std::ofstream(catalogue_root + "/first.txt") << "saved";
      {
        auto db = catalogue::schema::open_and_migrate(catalogue_db);
        ASSERT_TRUE(db.has_value()) << db.error().message;
        if (catalogue_saved_root)
          ASSERT_TRUE(db->connection.run("INSERT INTO source_state(id,root,names_enabled,enabled) VALUES(1,?1,1,1)",
                                         {catalogue_root}));
      }
      start.catalogue_database = catalogue_db;
      // No display helper is staged beside this program: the pump runs without a runtime.
      start.display_start = [] { return std::variant<std::string, std::shared_ptr<display_runtime::DisplayRuntime>>("no display helper here"); };
      start.catalogue_builder = catalogue::service::testing::build_in_process;
      start.dictation_microphones = [recording = recording](const std::string&) {
        return std::make_shared<FakeMicrophone>(recording);
      };
      // The terminal's panes get no service here: their client thread is a stand-in that takes nothing.
      start.terminal_spawn = [](auto&&...) -> Status { return {}; };
      if (adjust_start) adjust_start(start);
      // The shortcut service stand-in: once the test lets it, one Right Alt + f (files), and it ends.
      start.shortcut_service = [release = shortcut_release](ShortcutServiceLink link) -> std::optional<std::string> {
        if (!halvo::testing::wait_for([&] { return release->load(); }, 60s)) return std::nullopt;
        (void)link.sender.try_send(shortcut_message(linux_voice::make_action(13, 0)));
        link.wake->call();
        return std::nullopt;
      };
      glaze::WindowOptions options;
      options.bounds = glaze::Bounds<float>{{0, 0}, {900, 600}};
      auto opened = glaze::Window::open<Workspace>(app, options, [&](glaze::Window& window, glaze::App& app) {
        native = platform->windows().back();
        if (wayland_window) native->raw_handle = glaze::RawWindowHandle{glaze::RawWindowHandle::Kind::Wayland};
        auto entity = app.new_entity<Workspace>(
            [&](glaze::Context<Workspace>& cx) { return Workspace::create(std::move(start), window, cx); });
        workspace = entity;
        return entity;
      });
      ASSERT_TRUE(opened.has_value()) << opened.error().message;
    });
    frame();
  }
  void TearDown() override {
    if (workspace) {
      auto panel = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
      if (panel)
        with([&](glaze::App& app) {
          panel->update(app, [](chat::ChatPanel& p, auto&) {
            for (auto& [key, handle] : p.reply_streams) handle->cancel->request_stop();
          });
        });
      pump_until([] { return false; }, 50ms);
    }
  }

  // Favourites and an account library opened, so every receiver of the account state exists,
  // once Settings' start-up loads have finished.
  void open_account_receivers() {
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, auto& cx) { return !ws.join<SettingsJoin>().settings()->read(cx.app()).is_busy(); });
    }, 60s));
    ASSERT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(7, cx); }),
              std::nullopt);
    // As the Settings account section opens the saved links.
    on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel&, auto& pcx) {
        pcx.emit(ui::settings::OpenAccountLibrary{1});
      });
    });
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().library().has_value(); });
    }));
  }
  AccountReceivers account_receivers() {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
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
  // The walk of `EveryPanelJoinShowsTakesItsCommandsAndIsLeftByAModeSwitch`: the joins that
  // showed, by name.
  std::set<std::string> walk_every_join() {
    std::set<std::string> opened;
    const std::size_t count = on_workspace([](Workspace& ws, auto&) { return ws.panel_joins().size(); });
    EXPECT_GT(count, 0u);
    std::set<std::string> prefixes;
    const auto probe = [&](const ShellCommands& c) { return std::string(c.prefix) + "no-such-action"; };
    for (std::size_t n = 0; n < count; ++n) {
      const auto join = [n](Workspace& ws) -> PanelJoin& { return *ws.panel_joins()[n]; };
      const auto shown = [&] { return on_workspace([&](Workspace& ws, auto&) { return join(ws).over_view(); }); };
      const std::string name(on_workspace([&](Workspace& ws, auto&) { return join(ws).panel(); }));
      SCOPED_TRACE(name);
      const auto commands = on_workspace([&](Workspace& ws, auto&) { return join(ws).commands(); });
      EXPECT_FALSE(shown());
      for (const ShellCommands& c : commands) {
        EXPECT_TRUE(c.prefix.ends_with(':')) << c.prefix;
        EXPECT_TRUE(prefixes.insert(std::string(c.prefix)).second) << "two joins route " << c.prefix;
        EXPECT_FALSE(c.no_longer.empty()) << c.prefix;
        EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(probe(c), cx); }),
                  std::optional<std::string>(c.no_longer));
      }
      const auto destinations = on_workspace([&](Workspace& ws, auto&) { return join(ws).destinations(); });
      if (destinations.empty()) continue;
      const auto refused = on_workspace([&](Workspace& ws, auto& cx) {
        ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx);
        return ws.open_destination(destinations[0], cx);
      });
      // A panel built in the background the first time shows once it is built.
      if (refused) pump_until([] { return false; }, 50ms);
      else pump_until(shown, 60s);
      frame();
      // A panel that needs a signed-in account refuses with its sentence here, and shows nothing.
      EXPECT_EQ(shown(), !refused) << refused.value_or("") << notice().value_or("");
      if (refused) {
        EXPECT_FALSE(refused->empty());
        continue;
      }
      opened.insert(name);
      EXPECT_TRUE(on_workspace([&](Workspace& ws, auto& cx) {
        workspace_view::ViewState view;
        join(ws).describe(view, cx.app());
        return view.surface.has_value();
      }));
      // The first family's commands reach the panel while it is shown.
      if (!commands.empty())
        EXPECT_NE(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(probe(commands[0]), cx); }),
                  std::optional<std::string>(commands[0].no_longer));
      on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
      frame();
      EXPECT_FALSE(shown());
      for (const ShellCommands& c : commands)
        EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(probe(c), cx); }),
                  std::optional<std::string>(c.no_longer));
    }
    return opened;
  }
  void frame() {
    with([](glaze::App& app) { app.refresh_windows(); });
    native->simulate_frame_request();
  }
  // What the window shows now, as the view draws it.
  workspace_view::ViewState shown_state() {
    std::optional<workspace_view::ViewState> state;
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) { state = ws.view_state(w, cx); });
      });
    });
    return *state;
  }
  // Makes conversations loop:a and loop:b if needed and shows `key` in the chat composer.
  void select(const std::string& key) {
    auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
    with([&](glaze::App& app) {
      panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
        for (const char* made : {"loop:a", "loop:b"})
          if (!p.store.conversations.contains(made)) p.store.conversations[made] = chat::Conversation{};
        p.store.selected = key;
        cx.notify();
      });
    });
    pump_until([] { return false; }, 20ms);
    frame();
  }
  void type(const std::string& text) {
    native->input_handler()->replace_range(std::nullopt, text);
    native->simulate_frame_request();
  }
  void press_enter() {
    native->simulate_input(glaze::KeyDownEvent{{{}, "enter", std::nullopt}});
    native->simulate_frame_request();
  }
  // An action dispatched from the focused element, as its key binding would.
  template <typename A>
  void dispatch() {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id,
                              [&](glaze::Window& w, glaze::App& a) { w.dispatch_action(std::make_unique<A>(), a); });
    });
    // The focus moves after the dispatch, then the next frame draws it.
    platform->dispatcher()->run_until_parked();
    frame();
  }
  template <typename Condition>
  bool pump_until(Condition done, std::chrono::milliseconds deadline = 15s) {
    auto end = std::chrono::steady_clock::now() + deadline;
    auto last = std::chrono::steady_clock::now();
    for (;;) {
      platform->dispatcher()->run_until_parked();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      if (timers_follow_the_clock) {
        // A peer on a real thread answers in real time: jumping to the next timer would run a
        // deadline out before a busy machine let the peer answer.
        std::this_thread::sleep_for(1ms);
        const auto now = std::chrono::steady_clock::now();
        platform->dispatcher()->advance_clock(now - last);
        last = now;
      } else if (!platform->dispatcher()->advance_to_next_timer()) {
        std::this_thread::sleep_for(1ms);
      }
    }
  }
  // Set by fixtures whose workspace waits on a peer that runs on a real thread.
  bool timers_follow_the_clock = false;
  // Cleared by fixtures whose catalogue starts as a first start's does, with no folder saved.
  bool catalogue_saved_root = true;
  // Set by fixtures that start the workspace otherwise.
  std::function<void(WorkspaceStart&)> adjust_start;
  std::string composer_text(WorkspaceMode mode) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return std::string(ws.composer(mode).read(cx.app()).text());
    });
  }
  // Opens `note` in the document panel as the notes gallery opens one: owned by a notes index.
  void open_owned_note(const std::string& note) {
    std::atomic<bool> cancel{false};
    auto index = notes_library::NotesIndex::build({}, cancel);
    ASSERT_TRUE(index.has_value());
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<DocumentJoin>().open(ws, note, std::make_shared<const notes_library::NotesIndex>(std::move(*index)), std::nullopt, cx);
    });
  }
  std::optional<std::string> notice() {
    return on_workspace([](Workspace& ws, auto&) { return ws.notice(); });
  }
  // Nothing of the capture's is under way that routed text into Notes or Voice waits for.
  bool capture_settled() {
    return on_workspace([](Workspace& ws, auto& cx) {
      return !ws.join<CaptureJoin>().route_gate(ws, WorkspaceMode::notes, cx.app());
    });
  }
  const chat::Conversation* selected() {
    auto panel = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
    return with([&](glaze::App& app) { return panel->read(app).selected_conversation(); });
  }

  halvo::testing::TempDir dir;
  std::string catalogue_root = dir / "sources";
  std::string catalogue_db = dir / "cache/halvo/object-catalogue.sqlite";
  ChatServer server;
  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<glaze::AppCell> cell;
  glaze::testing::TestWindow* native = nullptr;
  std::optional<glaze::Entity<Workspace>> workspace;
  std::mutex mutex;
  std::vector<std::string> bodies;
};

// The workspace's catalogue writer crawls the saved root and its source watch reports a file
// created there afterwards (names builds run in the test's process).
TEST_F(WorkspaceComposer, TheCatalogueFollowsItsSavedRoot) {
  auto* services = on_workspace([](Workspace& ws, auto&) { return ws.catalogue_services(); });
  ASSERT_NE(services, nullptr) << on_workspace([](Workspace& ws, auto&) {
    std::string all;
    for (const auto& n : ws.service_notices()) all += n + "\n";
    return all;
  });
  EXPECT_EQ(services->roots(), std::vector<std::string>{catalogue_root});
  EXPECT_TRUE(services->notices().empty()) << services->notices().front();
  const auto indexed = [&](const std::string& path) {
    auto db = catalogue::schema::open_and_migrate(catalogue_db);
    return db && db->connection.query_int("SELECT count(*) FROM locations WHERE path=?1 AND active=1", {path})
                         ->value_or(0) == 1;
  };
  ASSERT_TRUE(halvo::testing::wait_for([&] { return indexed(catalogue_root + "/first.txt"); }, 20s));
  const std::string created = catalogue_root + "/later.txt";
  std::ofstream(created) << "words";
  EXPECT_TRUE(halvo::testing::wait_for([&] { return indexed(created); }, 20s));
  // Without a display runtime the pump mirrors nothing.
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.display_runtime_started() || ws.project_page(); }));
}

TEST_F(WorkspaceComposer, EnterInTheChatComposerReachesTheProvider) {
  type("hello from the bar");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    const chat::Conversation* c = selected();
    return c && c->messages.size() == 2 && c->partial.empty();
  })) << notice().value_or("no notice");
  const chat::Conversation* c = selected();
  EXPECT_EQ(c->messages[0].content, "hello from the bar");
  EXPECT_EQ(c->messages[1].content, "Hi");
  // The completed reply waits to be spoken, bound to the account namespace and this workspace.
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().pending_spoken_reply().has_value(); }); }));
  auto spoken = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().pending_spoken_reply(); });
  ASSERT_TRUE(spoken.text);
  EXPECT_EQ(*spoken.text, "Hi");
  EXPECT_EQ(spoken.account_identity, c->conversation_namespace);
  EXPECT_EQ(spoken.reply_id, "cloud.1");
  EXPECT_TRUE(spoken_replies::same_workspace_folder(spoken.workspace_folder, dir.path()));
  std::lock_guard lock(mutex);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_NE(bodies[0].find("hello from the bar"), std::string::npos);
  // The consumed text left the field it was typed in and its draft.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; }), "");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
}

// Sent from the compact Chat bar, the reply is the bar's to show: Chat hears that its send came
// from the bar while the bar is shown, and no longer once the work presentation shows Chat.
TEST_F(WorkspaceComposer, TheCompactChatBarShowsTheReplyToWhatWasSentFromIt) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("hello from the bar");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    const chat::Conversation* c = selected();
    return c && c->messages.size() == 2 && c->partial.empty();
  })) << notice().value_or("no notice");
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  EXPECT_EQ(with([&](glaze::App& app) { return chat::compact_latest_reply(panel.read(app)); }), std::optional<std::string>("Hi"));
  // In the work presentation the reply is the transcript's, and the bar no longer sends as one.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  frame();
  EXPECT_FALSE(with([&](glaze::App& app) { return panel.read(app).compact_active; }));
}

// A reviewed Diagnose report sent through Chat: the panel says it awaits the owner's receipt
// until Chat's owner takes exactly that message, then that it was submitted; or until Chat
// reports the send failed, then why.
TEST_F(WorkspaceComposer, ADiagnoseReportSentThroughChatIsConfirmedWhenChatTakesIt) {
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  const auto entity = on_workspace([](Workspace& ws, auto&) { return ws.join<DiagnoseJoin>().diagnose(); });
  ASSERT_TRUE(entity);
  const auto panel = [&]() -> const diagnose::DiagnosePanel& {
    return with([&](glaze::App& app) -> const diagnose::DiagnosePanel& { return entity->read(app); });
  };
  const auto act = [&](std::string_view verb) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.route_shell_action("diagnose:" + ws.join<DiagnoseJoin>().diagnose()->read(cx.app()).action_for(verb), cx);
    });
  };
  ASSERT_TRUE(pump_until([&] { return !panel().busy(); }));
  ASSERT_EQ(act("collect"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !panel().busy() && panel().snapshot().has_value(); }, 60s)) << panel().status().value_or("");
  ASSERT_EQ(act("review"), std::nullopt);
  ASSERT_EQ(act("consent"), std::nullopt);
  ASSERT_EQ(act("send"), std::nullopt);
  EXPECT_EQ(panel().status(), std::optional<std::string>("Report submission requested from Chat. Awaiting owner receipt."));
  ASSERT_TRUE(pump_until([&] { return panel().status() == std::optional<std::string>("Report submitted by the Chat owner."); }))
      << panel().status().value_or("") << " / " << notice().value_or("");
  {
    std::lock_guard lock(mutex);
    ASSERT_EQ(bodies.size(), 1u);
    EXPECT_NE(bodies[0].find("Halvo Diagnose"), std::string::npos);
  }
  // A failure Chat reports before its owner took the text ends the wait with that failure,
  // and the owner's later receipt no longer claims the submission.
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  ASSERT_EQ(act("consent"), std::nullopt);
  ASSERT_EQ(act("send"), std::nullopt);
  const auto chat_entity = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    chat_entity->update(app, [](chat::ChatPanel& p, auto& pcx) {
      p.status = "The provider refused the request.";
      pcx.notify();
    });
  });
  ASSERT_TRUE(pump_until([&] { return panel().status() == std::optional<std::string>("The provider refused the request."); }))
      << panel().status().value_or("");
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(panel().status(), std::optional<std::string>("The provider refused the request."));
}

// Enter in the Notes composer saves the typed note into the Notes folder and empties the
// composer; a save that fails (the Notes folder cannot be made) shows why and keeps every word.
TEST_F(WorkspaceComposer, EnterInTheNotesComposerSavesTheNoteOrKeepsItsDraft) {
  const std::string home = dir / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/Notes") << "a file where the Notes folder belongs";
  const char* previous = std::getenv("HOME");
  const std::string kept_home = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("heron at dusk");
  press_enter();
  // The Save ran and failed on the folder (not a refusal while the settings still load).
  ASSERT_TRUE(pump_until([&] {
    return notice().has_value() && *notice() != "Wait for your document settings to finish loading before saving.";
  })) << notice().value_or("no notice");
  EXPECT_EQ(notice()->find("Saved"), std::string::npos) << *notice();
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "heron at dusk") << notice().value_or("");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text; }), "heron at dusk");

  std::filesystem::remove(home + "/Notes");
  press_enter();
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(home + "/Notes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  std::ifstream in(saved.front());
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "heron at dusk");
  EXPECT_EQ(notice(), "Saved " + saved.front().filename().string());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text; }), "");
  // The saved note's file is remembered until the next change: the first word typed is a new
  // capture, no longer the saved one, with a date of its own.
  const auto capture = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture; }); };
  EXPECT_EQ(capture().saved_path, saved.front().string());
  EXPECT_FALSE(capture().captured_at);
  type("egret");
  ASSERT_TRUE(pump_until([&] { return capture().draft.text == "egret"; }));
  EXPECT_FALSE(capture().saved_path);
  EXPECT_TRUE(capture().captured_at);
  if (previous) ::setenv("HOME", kept_home.c_str(), 1);
  else ::unsetenv("HOME");
}

// A template chosen in the notes gallery while the note holds unsaved text: the note is saved
// first and the template follows only after that Save succeeded. A Save that fails, one already
// running, a template already waiting and a view left during the Save each keep the note's text.
TEST_F(WorkspaceComposer, ATemplateWaitsForTheNotesSaveAndEachBusyStateRefusesIt) {
  const std::string home = dir / "template-home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/Notes") << "a file where the Notes folder belongs";
  const char* previous = std::getenv("HOME");
  const std::string kept_home = previous ? previous : "";
  ::setenv("HOME", home.c_str(), 1);
  const auto choose_template = [&](Workspace& ws, glaze::Context<Workspace>& cx, const std::string& text) {
    ws.join<NotesGalleryJoin>().gallery()->update(cx.app(), [&](ui::notes_gallery::NotesGallery&,
                                             glaze::Context<ui::notes_gallery::NotesGallery>& gcx) {
      gcx.emit(ui::notes_gallery::NotesGalleryEvent{
          ui::notes_gallery::ApplyTemplate{std::make_shared<const std::string>(text)}});
    });
  };
  const auto open_gallery = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
      return ws.route_shell_action("open-notes-gallery", cx);
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("heron at dusk");
  // The document settings load in the background; the Save waits for them.
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "heron at dusk"; });
  }));
  pump_until([] { return false; }, 200ms);
  ASSERT_FALSE(open_gallery());

  // The Save fails on the file where the folder belongs: its message, and no template.
  on_workspace([&](Workspace& ws, auto& cx) { choose_template(ws, cx, "# Weekly\n"); });
  ASSERT_TRUE(pump_until([&] {
    return notice().has_value() && *notice() != "Wait for your document settings to finish loading before saving.";
  })) << notice().value_or("no notice");
  EXPECT_EQ(notice()->find("Saved"), std::string::npos) << *notice();
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "heron at dusk") << *notice();
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<NotesGalleryJoin>().shown(ws); }));

  std::filesystem::remove(home + "/Notes");
  // While a Save runs (started here by the Save command) a template is refused; so is a second
  // template while the first waits for its Save.
  on_workspace([&](Workspace& ws, auto& cx) {
    EXPECT_FALSE(ws.route_shell_action("save", cx));
    choose_template(ws, cx, "# Weekly\n");
  });
  EXPECT_EQ(notice(), "Finish capture recovery or saving before using a template.");
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  std::vector<std::filesystem::path> saved;
  for (const auto& e : std::filesystem::directory_iterator(home + "/Notes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(read_file(saved.front()), "heron at dusk");

  // Unsaved text again: the template saves it, then takes the composer.
  type("egret at dawn");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "egret at dawn"; });
  }));
  ASSERT_FALSE(open_gallery());
  on_workspace([&](Workspace& ws, auto& cx) {
    choose_template(ws, cx, "# Weekly\n");
    choose_template(ws, cx, "# Daily\n");
  });
  EXPECT_EQ(notice(), "Finish saving or composing the current note before using a template.");
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes) == "# Weekly\n"; })) << notice().value_or("");
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<NotesGalleryJoin>().shown(ws); }));
  saved.clear();
  for (const auto& e : std::filesystem::directory_iterator(home + "/Notes")) saved.push_back(e.path());
  ASSERT_EQ(saved.size(), 2u);
  std::vector<std::string> bodies;
  for (const auto& path : saved) bodies.push_back(read_file(path));
  std::sort(bodies.begin(), bodies.end());
  EXPECT_EQ(bodies, (std::vector<std::string>{"egret at dawn", "heron at dusk"}));

  // Leaving the Notes library during the Save keeps the note saved and the template unapplied.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("ibis", fcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "ibis"; });
  }));
  ASSERT_FALSE(open_gallery());
  on_workspace([&](Workspace& ws, auto& cx) { choose_template(ws, cx, "# Weekly\n"); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<CaptureJoin>().controller()->read(cx.app()).saving(); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  ASSERT_TRUE(pump_until([&] {
    return notice() == "The note was saved, but the view changed; choose the template again.";
  })) << notice().value_or("");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "");

  // Words typed while the Save runs are newer than the saved note: they stay, and the template
  // waiting for that Save is not written over them.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("kite", fcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "kite"; });
  }));
  ASSERT_FALSE(open_gallery());
  on_workspace([&](Workspace& ws, auto& cx) { choose_template(ws, cx, "# Weekly\n"); });
  on_workspace([&](Workspace& ws, auto& cx) {
    ASSERT_TRUE(ws.join<CaptureJoin>().controller()->read(cx.app()).saving()) << ws.notice().value_or("no notice");
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) {
      f.set_text("kite over the marsh", fcx);
    });
  });
  ASSERT_TRUE(pump_until([&] {
    return notice() == "The note changed during Save; its newer draft was retained and the template was not applied.";
  })) << notice().value_or("");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "kite over the marsh");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text; }),
            "kite over the marsh");
  if (previous) ::setenv("HOME", kept_home.c_str(), 1);
  else ::unsetenv("HOME");
}

// The first send moves the chat composer to a field built for the new conversation; that field
// is drawn in the appearance in effect like the ones built at start, not in the light default.
TEST_F(WorkspaceComposer, AComposerBuiltAfterStartTakesTheAppearance) {
  const auto composer_of_chat = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& field = ws.composer(WorkspaceMode::chat);
      return std::pair(field.entity_id(), field.read(cx.app()).text_colour());
    });
  };
  const auto [first_field, first_colour] = composer_of_chat();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.appearance().dark; }));
  EXPECT_EQ(first_colour, theme::text(true));
  type("hello from the bar");
  press_enter();
  ASSERT_TRUE(pump_until([&] {
    const chat::Conversation* c = selected();
    return c && c->messages.size() == 2 && c->partial.empty();
  })) << notice().value_or("no notice");
  frame();
  const auto [later_field, later_colour] = composer_of_chat();
  ASSERT_NE(later_field, first_field) << "the send kept the entry field";
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.appearance().dark; }));
  EXPECT_EQ(later_colour, theme::text(true));
  EXPECT_NE(later_colour, theme::text(false));
}

// The chooser walks with the keys: Right from the current mode reaches the last mode offered
// (its pod is drawn and focused), Tab steps on and wraps, and confirming shows the selection.
TEST_F(WorkspaceComposer, TheChooserReachesTheLastModeByKeyboard) {
  const auto toggle_chooser = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        (void)workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.choose_mode(w, cx); });
      });
    });
    platform->dispatcher()->run_until_parked();
    frame();
  };
  const auto press = [&](const char* key, bool shift = false) {
    glaze::Keystroke keystroke{{}, key, std::nullopt};
    keystroke.modifiers.shift = shift;
    native->simulate_input(glaze::KeyDownEvent{keystroke});
    platform->dispatcher()->run_until_parked();
    frame();
  };
  const auto index = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.chooser_index(); }); };
  toggle_chooser();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  const auto modes = on_workspace([](Workspace& ws, auto&) { return ws.chooser_modes(); });
  ASSERT_EQ(modes.size(), WorkspaceMode::all().size());
  for (std::size_t presses = 0; presses < modes.size() && index() + 1 < modes.size(); ++presses) press("right");
  ASSERT_EQ(index(), modes.size() - 1);
  press("tab");
  EXPECT_EQ(index(), 0u);
  press("tab", true);
  EXPECT_EQ(index(), modes.size() - 1);
  toggle_chooser();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), modes.back());
}

// The window draws the chrome around the panels; whatever the mode and presentation, the
// composer that a mode switch focuses is drawn, so typed text reaches it. The Files workspace
// and Music workspaces are the exceptions: their panels take the keys.
TEST_F(WorkspaceComposer, TypedTextReachesTheComposerInEveryModeAndPresentation) {
  for (WorkspaceMode mode : WorkspaceMode::all())
    for (std::uint8_t presentation : {kCommandBarPresentation, kResultsPresentation, kWorkspacePresentation,
                                      kExpandedPresentation}) {
      SCOPED_TRACE(fmt::format("{} in presentation {}", mode.key(), presentation));
      const WorkspaceMode shown = on_workspace([&](Workspace& ws, auto& cx) {
        ws.set_mode(mode, presentation, cx);
        return ws.mode();
      });
      frame();
      // Settings in the workspace presentations shows its panel, which takes the keys itself.
      if (shown == WorkspaceMode::settings && presentation >= kWorkspacePresentation) continue;
      if (shown == WorkspaceMode::files && presentation >= kWorkspacePresentation) {
        EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
          std::optional<glaze::FocusId> focused;
          (void)cx.app().update_window(cx.app().windows().front().window_id,
                                       [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
          return focused == ws.join<FilesJoin>().files()->read(cx.app()).focus_id();
        }));
        continue;
      }
      // So does System: its panel puts the keys in its process filter; and Plugins, in its search.
      if (shown == WorkspaceMode::system && presentation >= kWorkspacePresentation) continue;
      if (shown == WorkspaceMode::plugins && presentation >= kWorkspacePresentation) continue;
      // So does Music: its panel takes the keys (Space plays, the arrows walk its lists).
      if (shown == WorkspaceMode::music && presentation >= kWorkspacePresentation) {
        EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
          std::optional<glaze::FocusId> focused;
          (void)cx.app().update_window(cx.app().windows().front().window_id,
                                       [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
          return focused == ws.music_panel()->read(cx.app()).focus.id();
        }));
        continue;
      }
      ASSERT_NE(native->input_handler(), nullptr);
      type("typed here");
      EXPECT_EQ(composer_text(shown), "typed here");
      on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
        ws.composer(shown).update(cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("", fcx); });
      });
    }
}

// A focus move made while the window is in use (as during its draw) is carried out later; a
// move made meanwhile must win, or the keys go to a field no longer shown.
TEST_F(WorkspaceComposer, AFocusMovePutOffWhileTheWindowWasBusyNeverUndoesALaterOne) {
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window&, glaze::App& a) {
      workspace->update(a, [](Workspace& ws, glaze::Context<Workspace>& cx) {
        ws.set_mode(WorkspaceMode::notes, kCommandBarPresentation, cx);
      });
    });
  });
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.set_mode(WorkspaceMode::symbols, kCommandBarPresentation, cx);
  });
  platform->dispatcher()->run_until_parked();
  frame();
  EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    std::optional<glaze::FocusId> focused;
    (void)cx.app().update_window(cx.app().windows().front().window_id,
                                 [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
    return focused == ws.composer(WorkspaceMode::symbols).read(cx.app()).focus_handle().id();
  }));
}

// The workspace-wide actions on the root element: mode switches with their presentations, the
// actions whose surfaces this build lacks, and the search-results actions that pass on.
TEST_F(WorkspaceComposer, WorkspaceActionsSwitchReportOrPassOn) {
  namespace act = actions::workspace;
  const auto where = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; });
  };
  dispatch<act::System>();
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::system), kExpandedPresentation}));
  dispatch<act::Symbols>();
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::symbols), kCommandBarPresentation}));
  // Saving in a mode with nothing to save does nothing and says nothing.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  dispatch<act::Save>();
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::music), kCommandBarPresentation}));
  dispatch<act::MultiTool>();
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); })) << notice().value_or("");
  EXPECT_EQ(notice(), std::nullopt);
  // catalogue::Open from the empty Search bar opens the files workspace; with a query and no
  // result to open, the query as typed goes to Symbols.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("report");
  dispatch<actions::catalogue::Open>();
  frame();
  EXPECT_EQ(where().first, WorkspaceMode(WorkspaceMode::symbols));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return std::string(ws.composer(WorkspaceMode::symbols).read(cx.app()).text());
            }),
            "report");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  // Blanks typed into the emptied bar: typing, not a programmatic set, is what the results follow.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.composer(WorkspaceMode::files).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("", fcx); });
  });
  type("  ");
  frame();
  dispatch<actions::catalogue::Open>();
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::files), kWorkspacePresentation}));
  // file_finder::Filter: the Files panel's filter field takes the focus in files mode; in chat
  // it passes on.
  const auto files_focused = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> focused;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
      return focused.has_value() && focused == ws.join<FilesJoin>().files()->read(cx.app()).filter_focus_id(cx.app());
    });
  };
  dispatch<actions::file_finder::Filter>();
  EXPECT_TRUE(files_focused());
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  frame();
  dispatch<actions::file_finder::Filter>();
  EXPECT_FALSE(files_focused());
  EXPECT_EQ(where(), (std::pair{WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation}));
}

// The music workspace answers "Ask about this view" from its key as well as from the router,
// and the panel's requests to show the bar, the player, the library or the music settings move
// the workspace.
TEST_F(WorkspaceComposer, TheMusicPanelAsksAboutItsViewAndMovesTheWorkspace) {
  const auto where = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  frame();
  dispatch<actions::workspace::AskAboutView>();
  EXPECT_EQ(notice(), std::string(kNoTrackMetadata));

  struct Case {
    const char* command;
    std::uint8_t from;
    WorkspaceMode mode;
    std::uint8_t presentation;
  };
  constexpr std::uint8_t bar = kCommandBarPresentation, shown = kWorkspacePresentation;
  const Case cases[] = {
      {"home", shown, WorkspaceMode::music, bar},
      {"launcher.open-player", bar, WorkspaceMode::music, shown},
      {"library", bar, WorkspaceMode::music, shown},
      {"resize", bar, WorkspaceMode::music, shown},
      {"launcher.settings", bar, WorkspaceMode::settings, kExpandedPresentation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, c.from, cx); });
    frame();
    auto refused = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto& pcx) {
        return p.route_music_command(c.command, nullptr, pcx);
      });
    });
    platform->dispatcher()->run_until_parked();
    EXPECT_EQ(refused, std::nullopt);
    EXPECT_EQ(where(), (std::pair{WorkspaceMode(c.mode), c.presentation}));
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<SettingsJoin>().settings()->read(cx.app()).section;
            }),
            ui::settings::SectionChoice(ui::settings::Section::music));
  // The library shows in the sidebar of the player it opened.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto& pcx) { (void)p.route_music_command("library", nullptr, pcx); });
  });
  platform->dispatcher()->run_until_parked();
  EXPECT_TRUE(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    const auto& p = ws.music_panel()->read(cx.app());
    return p.sidebar_open && p.panel_focus == 3;
  }));
}

TEST_F(WorkspaceComposer, TheMultiToolOpensTheSavedLinksAndThePasswordVault) {
  for (const char* tool : {"bookmarks", "passwords"}) {
    on_workspace([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().open(ws, cx); });
    ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }); }));
    const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool(); });
    const auto revision = [&] { return with([&](glaze::App& app) { return panel.read(app).view_revision(); }); };
    ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return panel.read(app).ready(); }); }));
    const auto route = [&](const std::string& name) {
      const std::string command = fmt::format("multi-tool:{}:{}", revision(), name);
      return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
    };
    EXPECT_EQ(route(std::string("choose:") + tool), std::nullopt) << tool;
    EXPECT_EQ(route(tool), std::nullopt) << tool;
    platform->dispatcher()->run_until_parked();
    EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); })) << tool;
    // The library answers its own commands now, instead of the router's "no longer active".
    const auto answer = on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("libraries:none", cx); });
    EXPECT_NE(answer, "The account library is no longer active.") << tool;
    EXPECT_EQ(notice(), std::nullopt) << tool;
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode(WorkspaceMode::plugins));
  }
}

TEST_F(WorkspaceComposer, WindowCommandsOpenOnTheirListAndSayWhyThereIsNoTarget) {
  namespace act = actions::workspace;
  ::unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  dispatch<act::WindowCommands>();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().over_view(); })) << notice().value_or("");
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<NativeCommandsJoin>().commands_panel(); });
  const auto& read = with([&](glaze::App& app) -> const native_commands::NativeCommandsPanel& { return panel.read(app); });
  EXPECT_FALSE(read.system_mode());
  EXPECT_EQ(read.capture_error(), "Window arrangement needs a Hyprland session.");
  const std::string command = fmt::format("native-commands:{}:window:left-half", read.generation());
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); }),
            "Window arrangement needs a Hyprland session.");
  dispatch<act::SystemCommands>();
  EXPECT_TRUE(read.system_mode());
}

TEST_F(WorkspaceComposer, TheMultiToolOpensOnceRunsOffTheMainThreadAndHoldsTheQuitWhileItSaves) {
  namespace mt = halvo::multi_tool;
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<MultiToolJoin>().open(ws, cx);
    ws.join<MultiToolJoin>().open(ws, cx);  // a second opening while the first prepares does nothing
  });
  EXPECT_EQ(notice(), std::string(kOpeningMultiTool));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool().has_value(); }));
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }); }));
  frame();
  EXPECT_EQ(notice(), std::nullopt);
  const auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().multi_tool(); });
  const auto read = [&]() -> const mt::MultiToolPanel& {
    return with([&](glaze::App& app) -> const mt::MultiToolPanel& { return panel.read(app); });
  };
  ASSERT_TRUE(pump_until([&] { return read().ready(); }));
  // Through the router, as the view's controls and assistive technology reach it.
  const auto route = [&](const std::string& name) {
    const std::string command = fmt::format("multi-tool:{}:{}", read().view_revision(), name);
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  EXPECT_EQ(route("choose:uuid"), std::nullopt);
  EXPECT_EQ(route("run"), std::nullopt);
  EXPECT_TRUE(read().running()) << "the tool runs on a worker, not inside the action";
  ASSERT_TRUE(pump_until([&] { return !read().running(); }));
  const std::string uuid = read().reply().value.value_or("");
  EXPECT_TRUE(std::regex_match(uuid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << uuid;
  EXPECT_EQ(route("copy"), std::nullopt);
  EXPECT_EQ(read().notice(), std::string(mt::kCopied));
  EXPECT_EQ(with([](glaze::App& app) { return app.platform().read_from_clipboard()->text(); }), uuid);

  // A save of a new API tool holds the quit until it has finished.
  EXPECT_EQ(route("choose:api_request"), std::nullopt);
  with([&](glaze::App& app) {
    for (auto [name, text] : {std::pair{mt::FieldName::name, "Weather"},
                              std::pair{mt::FieldName::endpoint, "https://api.example.org/weather"}})
      panel.read(app).field(name).update(app, [&](input::TextInput& f, auto& fcx) { f.replace_text_in_range(std::nullopt, text, fcx); });
  });
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(route("save"), std::nullopt);
  ASSERT_TRUE(read().saving());
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_EQ(notice(), std::string(quit::kToolUpdateFinishing));
  ASSERT_TRUE(pump_until([&] { return !read().saving(); }));
  EXPECT_EQ(read().notice(), std::string(mt::kSavedLocally));
  std::ifstream saved(dir / "MultiTool/preferences.json");
  std::string bytes((std::istreambuf_iterator<char>(saved)), std::istreambuf_iterator<char>());
  EXPECT_NE(bytes.find("https://api.example.org/weather"), std::string::npos) << bytes;

  // Back returns to the view it was opened over.
  EXPECT_EQ(route("back"), std::nullopt);
  platform->dispatcher()->run_until_parked();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<MultiToolJoin>().over_view(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair{ws.mode(), ws.presentation()}; }),
            (std::pair{WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation}));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("multi-tool:0:run", cx); }),
            "Multi Tool is no longer open.");
}

// Every step of the quit belongs to some panel's join; at the gate, to one only. A panel that
// joins without its part of the quit leaves its step unanswered here.
TEST_F(WorkspaceComposer, EveryStepOfTheQuitIsAnsweredByAPanelsJoin) {
  using enum quit::QuitStep;
  // Steps no panel of the program takes part in yet; each leaves this list once a join answers it.
  const quit::QuitSteps not_yet;
  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return ws.quit_joins(cx); });
  for (std::size_t n = 0; n < quit::kQuitStepCount; ++n) {
    const auto step = static_cast<quit::QuitStep>(n);
    std::vector<std::string> answering;
    for (const auto& join : walk.joins())
      if (join->answers().test(n)) answering.emplace_back(join->panel());
    if (not_yet.test(n)) {
      EXPECT_TRUE(answering.empty()) << quit::quit_step_name(step) << " is answered now: take it off the list";
      continue;
    }
    EXPECT_FALSE(answering.empty()) << quit::quit_step_name(step) << " has no panel";
    if (n <= static_cast<std::size_t>(CaptureOrNoteSaving) && step != SettleNoteAudio)
      EXPECT_LE(answering.size(), 1u) << quit::quit_step_name(step) << " is asked of " << answering.size() << " panels";
  }
}

// Every panel join answers for itself: none shows over a fresh workspace, so each command family
// is refused with its own sentence; one opened by its destination (from the Plugins mode, as the
// Plugins list opens it) shows over the view, names its surface in the view state and takes its
// commands; a mode switch leaves it, and its commands are then refused with its own sentence
// again. A join that misses one of these fails here.
TEST_F(WorkspaceComposer, EveryPanelJoinShowsTakesItsCommandsAndIsLeftByAModeSwitch) {
  EXPECT_TRUE(walk_every_join().contains("account libraries"));
}

// The commit asks whether the account libraries' owner can still vouch for its session; an
// owner left poisoned by a failed holder cannot, and the shutdown stops with that sentence.
TEST_F(WorkspaceComposer, AnAccountLibraryOwnerThatCannotBeCheckedStopsTheShutdown) {
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  owner->lock.lock().poison();
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  const std::string sentence = std::string(quit::kSettingsUnfinished) + std::string(quit::kAccountLibraryUnavailable);
  EXPECT_TRUE(pump_until([&] { return notice() == sentence; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // Once the owner is sound again, the same quit goes through.
  owner->lock.lock().clear_poison();
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// A plugin being installed holds the quit with its sentence and keeps the window; once the
// install has ended, the same quit goes through.
TEST_F(WorkspaceComposer, APluginInstallHoldsTheQuitUntilItEnds) {
  const auto plugins = *on_workspace([](Workspace& ws, auto&) { return ws.join<PluginsJoin>().plugins(); });
  const auto panel = [&](glaze::App& app) -> const halvo::plugins::PluginsPanel& { return plugins.read(app); };
  const auto busy = [&] { return with([&](glaze::App& app) { return panel(app).busy(); }); };
  const auto installing = [&] { return with([&](glaze::App& app) { return panel(app).installing(); }); };
  // The list loads in the background when the workspace starts; the builder waits for it.
  ASSERT_TRUE(pump_until([&] { return !busy(); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx); });
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("plugins:plugin-template-0", cx); }),
            std::nullopt);
  // The install and the quit in one turn: the install's save cannot have ended in between.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<PluginsJoin>().plugins()->update(cx.app(), [](halvo::plugins::PluginsPanel& p, auto& pcx) { p.install(pcx); });
    ws.quit(cx);
  });
  ASSERT_TRUE(installing()) << with([&](glaze::App& app) { return panel(app).status(); });
  EXPECT_EQ(notice(), std::string(quit::kPluginsBusy));
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  ASSERT_TRUE(pump_until([&] { return !installing(); }));
  EXPECT_EQ(with([&](glaze::App& app) { return panel(app).status(); }), std::string(halvo::plugins::kInstalled));
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// The last steps at the application's quit, each run as the quit runs it (outside any update of
// the workspace, reporting from its own thread): Music stops taking actions, capture closes,
// the semantic indexing worker stops for good, and an account-library owner that cannot be
// checked is reported.
TEST_F(WorkspaceComposer, TheLastStepsSettleMusicCaptureIndexingAndTheLibraryOwner) {
  const auto walk = on_workspace([](Workspace& ws, auto& cx) { return ws.quit_joins(cx); });
  // Starts `step` of the joins that answer `which`, and waits for every report.
  const auto last = [&](quit::QuitStep which, const std::function<void(quit::QuitJoin&, quit::Done)>& step) {
    auto reports = std::make_shared<std::pair<std::mutex, std::vector<quit::Sentence>>>();
    std::size_t started = 0;
    with([&](glaze::App&) {
      for (const auto& join : walk.joins()) {
        if (!join->answers().test(static_cast<std::size_t>(which))) continue;
        ++started;
        step(*join, [reports](quit::Sentence s) {
          std::lock_guard lock(reports->first);
          reports->second.push_back(std::move(s));
        });
      }
    });
    EXPECT_EQ(started, 1u) << quit::quit_step_name(which);
    EXPECT_TRUE(halvo::testing::wait_for([&] {
      std::lock_guard lock(reports->first);
      return reports->second.size() == started;
    }, 20s)) << quit::quit_step_name(which);
    std::lock_guard lock(reports->first);
    return reports->second;
  };
  using enum quit::QuitStep;

  EXPECT_EQ(last(LastMusic, [](quit::QuitJoin& j, quit::Done d) { j.last_finish_music(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  const auto music = *on_workspace([](Workspace& ws, auto&) { return ws.music_panel(); });
  EXPECT_EQ(with([&](glaze::App& app) {
              return music.update(app, [](ui::music::MusicPanel& p, auto& pcx) { return p.set_query_text("late", pcx); });
            }),
            std::optional<std::string>(ui::music::kClosing));

  EXPECT_EQ(last(LastCapture, [](quit::QuitJoin& j, quit::Done d) { j.last_stop_capture(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  const auto capture = *on_workspace([](Workspace& ws, auto&) { return ws.join<CaptureJoin>().controller(); });
  EXPECT_TRUE(with([&](glaze::App& app) { return capture.read(app).closing(); }));

  EXPECT_EQ(last(LastSemanticWorker, [](quit::QuitJoin& j, quit::Done d) { j.last_stop_semantic_worker(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  auto service = on_workspace([](Workspace& ws, auto&) { return ws.catalogue_services()->service(); });
  auto request = catalogue_service::begin_semantic_request(*service);
  ASSERT_FALSE(request.has_value());
  EXPECT_EQ(request.error().message, "Semantic source owner is shutting down");

  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  EXPECT_EQ(last(LastAccountLibrary, [](quit::QuitJoin& j, quit::Done d) { j.last_check_account_library(std::move(d)); }),
            std::vector<quit::Sentence>{std::nullopt});
  owner->lock.lock().poison();
  EXPECT_EQ(last(LastAccountLibrary, [](quit::QuitJoin& j, quit::Done d) { j.last_check_account_library(std::move(d)); }),
            std::vector<quit::Sentence>{std::string(quit::kAccountLibraryUnavailable)});
  owner->lock.lock().clear_poison();
  // The account changed after the walk was made: the step checks the owner of the account now.
  on_workspace([](Workspace& ws, auto& cx) { ws.join<AccountLibrariesJoin>().account_replaced(ws, cx); });
  const auto replaced = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  ASSERT_NE(replaced, owner);
  replaced->lock.lock().poison();
  EXPECT_EQ(last(LastAccountLibrary, [](quit::QuitJoin& j, quit::Done d) { j.last_check_account_library(std::move(d)); }),
            std::vector<quit::Sentence>{std::string(quit::kAccountLibraryUnavailable)});
  replaced->lock.lock().clear_poison();
}

// At application quit a document whose editor holds an input method's uncommitted text is not
// saved: the line says why, and the file keeps what it held. Once composed, it is saved.
TEST_F(WorkspaceComposer, TheLastDocumentStepSavesNoMarkedText) {
  const std::string note = dir / "Notes/marked.md";
  dir.write("Notes/marked.md", "# Marked\n");
  open_owned_note(note);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<DocumentJoin>().document()->read(cx.app());
      return p.note_settled() && !p.cached_documents().empty() && !ws.join<DocumentJoin>().recovery_in_progress();
    });
  })) << notice().value_or("no notice");
  const auto saved = [&] {
    std::ifstream in(note, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  const auto edit = [&](bool mark) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      auto editor = ws.join<DocumentJoin>().document()->read(cx.app()).cached_documents().front().editor;
      editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
        if (mark) e.ime_replace_and_mark(std::nullopt, "ka", std::nullopt, ecx);
        else e.ime_unmark(ecx);
      });
    });
  };
  const auto last_document = [&] {
    const auto walk = on_workspace([](Workspace& ws, auto& cx) { return ws.quit_joins(cx); });
    auto report = std::make_shared<std::pair<std::mutex, std::optional<quit::Sentence>>>();
    with([&](glaze::App&) {
      for (const auto& join : walk.joins())
        if (join->answers().test(static_cast<std::size_t>(quit::QuitStep::LastDocument)))
          join->last_document_quit([report](quit::Sentence s) {
            std::lock_guard lock(report->first);
            report->second = std::move(s);
          });
    });
    EXPECT_TRUE(pump_until([&] {
      std::lock_guard lock(report->first);
      return report->second.has_value();
    }));
    std::lock_guard lock(report->first);
    return report->second.value_or(std::string("no report"));
  };
  edit(true);
  EXPECT_EQ(last_document(), quit::Sentence("A document still has native marked text. Its full draft was retained; "
                                            "shutdown cannot accept a saved receipt."));
  EXPECT_EQ(saved(), "# Marked\n");
  edit(false);
  EXPECT_EQ(last_document(), quit::Sentence(std::nullopt));
  EXPECT_NE(saved().find("ka"), std::string::npos) << saved();
}

// A saved quicklink whose link asks for one argument, so choosing it opens its prompt.
class WorkspaceWithQuicklink : public WorkspaceComposer {
 protected:
  void SetUp() override {
    auto store = private_storage::PrivateStore::open(dir / std::string(user_catalogues::kStoreName), user_catalogues::kFileLimit);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    auto loaded = user_catalogues::load(*store);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    user_catalogues::UserCatalogues catalogues(std::move(*store), std::move(*loaded));
    records::Quicklink link{.id = *Uuid::random_v4(),
                            .name = "Zebra docs",
                            .link = "https://example.com/find?q={argument query}",
                            .created_at = "2026-12-17T00:00:00Z"};
    ASSERT_TRUE(catalogues
                    .save(user_catalogues::CatalogueFile::quicklinks,
                          [&](user_catalogues::UserCatalogueSnapshot& snapshot) {
                            snapshot.quicklinks.push_back(link);
                            return Status{};
                          })
                    .has_value());
    WorkspaceComposer::SetUp();
  }
};

// The Quicklink prompt answers as every join does, though no destination opens it: chosen from
// the Search results it shows over the view and names its surface, takes its commands, stays
// over a mode switch and over a viewer opened meanwhile (the prompt is what the view draws and
// names) and once that viewer closed, and the window's back step closes it; its commands are
// then refused with its own sentence.
TEST_F(WorkspaceWithQuicklink, ThePromptShowsOverEveryViewTakesItsCommandsAndTheBackStepClosesIt) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("Zebra");
  ASSERT_TRUE(pump_until([&] {
    frame();
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& rows = ws.catalogue_panel()->read(cx.app()).rows();
      return !rows.empty() && std::holds_alternative<catalogue::QuicklinkRow>(rows.front());
    });
  }));
  dispatch<actions::catalogue::Open>();
  const auto shown = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<QuicklinkJoin>().over_view(); }); };
  ASSERT_TRUE(pump_until(shown)) << notice().value_or("no notice");
  frame();
  const auto surface = [&] {
    const auto state = shown_state();
    return state.surface ? std::optional(state.surface->kind) : std::nullopt;
  };
  using Kind = workspace_view::AuxiliarySurface::Kind;
  EXPECT_EQ(surface(), Kind::Quicklink);
  const std::optional<std::string> inactive("The Quicklink prompt is no longer active.");
  EXPECT_NE(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("quicklink:no-such-action", cx); }), inactive);

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  frame();
  EXPECT_TRUE(shown());
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open(ws, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  EXPECT_EQ(surface(), Kind::Quicklink);
  on_workspace([](Workspace& ws, auto& cx) { return ws.join<ColorsJoin>().step_back(ws, cx); });
  frame();
  EXPECT_TRUE(shown());

  // The window's back step, as the root listener runs it. While the desktop has not taken the
  // launch the prompt started, the step says so and the prompt stays.
  const auto back = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.general_back(w, cx); });
      });
    });
    frame();
  };
  const auto launching = [&](bool on) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.join<QuicklinkJoin>().form()->update(cx.app(), [&](quicklinks::ArgumentForm& f, auto& fcx) { f.set_submitting(on, fcx); });
    });
  };
  launching(true);
  back();
  EXPECT_TRUE(shown());
  EXPECT_EQ(notice(), std::string(kLaunchAwaiting));
  launching(false);
  back();
  EXPECT_FALSE(shown());
  EXPECT_EQ(surface(), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("quicklink:no-such-action", cx); }), inactive);
}

// A saved command in the Search catalogue that runs until the test lets it end.
class WorkspaceWithSavedCommand : public WorkspaceComposer {
 protected:
  void SetUp() override {
    auto store = private_storage::PrivateStore::open(dir / std::string(user_catalogues::kStoreName), user_catalogues::kFileLimit);
    ASSERT_TRUE(store.has_value()) << store.error().message;
    auto loaded = user_catalogues::load(*store);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    user_catalogues::UserCatalogues catalogues(std::move(*store), std::move(*loaded));
    user_catalogues::CustomCommand held{.id = *Uuid::random_v4(),
                                        .name = "Hold the line",
                                        .command = fmt::format("while [ ! -e '{}' ]; do sleep 0.05; done", release),
                                        .requires_confirmation = false,
                                        .shows_confirmation = true};
    ASSERT_TRUE(catalogues
                    .save(user_catalogues::CatalogueFile::commands,
                          [&](user_catalogues::UserCatalogueSnapshot& snapshot) {
                            snapshot.commands.push_back(held);
                            return Status{};
                          })
                    .has_value());
    timers_follow_the_clock = true;
    WorkspaceComposer::SetUp();
  }
  void TearDown() override {
    std::ofstream(release) << "";
    WorkspaceComposer::TearDown();
  }
  std::string release = dir / "release";
};

// A saved command launched from the Search results holds the quit until its process has ended
// and its outcome is in; the window stays, and the quit goes through once it has.
TEST_F(WorkspaceWithSavedCommand, ARunningSavedCommandHoldsTheQuitUntilItsOutcomeIsIn) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("Hold the line");
  const auto command_shown = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& rows = ws.catalogue_panel()->read(cx.app()).rows();
      return !rows.empty() && std::holds_alternative<catalogue::CommandRow>(rows.front());
    });
  };
  ASSERT_TRUE(pump_until([&] {
    frame();
    return command_shown();
  }));
  dispatch<actions::catalogue::Open>();
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_EQ(notice(), std::string(quit::kReviewedCommandRunning));
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // Quitting again while it runs is refused again.
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_EQ(notice(), std::string(quit::kReviewedCommandRunning));

  std::ofstream(release) << "";
  ASSERT_TRUE(pump_until([&] { return notice().value_or("").starts_with("Hold the line completed: process "); }))
      << notice().value_or("no notice");
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

TEST(CancelKeystroke, OnlyControlOrAltWithCAlone) {
  const auto stroke = [](bool control, bool alt, bool shift, std::string key) {
    glaze::Keystroke k;
    k.key = std::move(key);
    k.modifiers.control = control;
    k.modifiers.alt = alt;
    k.modifiers.shift = shift;
    return k;
  };
  EXPECT_TRUE(is_cancel_keystroke(stroke(true, false, false, "c")));
  EXPECT_TRUE(is_cancel_keystroke(stroke(false, true, false, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(true, true, false, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(true, false, true, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(false, false, false, "c")));
  EXPECT_FALSE(is_cancel_keystroke(stroke(true, false, false, "x")));
}

TEST_F(WorkspaceComposer, ControlCClearsTheComposerThenDismissesTheWindow) {
  const auto control_c = [&](bool held) {
    native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, held});
    native->simulate_frame_request();
  };
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  type("half a thought");
  control_c(true);  // a held key never clears
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "half a thought");
  control_c(false);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; }), "");
  EXPECT_EQ(hides(), 0);
  control_c(false);  // on the empty composer: the window is dismissed
  EXPECT_EQ(hides(), 1);
  // Control+Alt+C is not the cancel key.
  type("kept");
  native->simulate_input(glaze::KeyDownEvent{{{.control = true, .alt = true}, "c", std::nullopt}});
  native->simulate_frame_request();
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "kept");
}

TEST_F(WorkspaceComposer, CollapseInTheBarClearsTheComposerThenHides) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  frame();
  type("draft");
  const auto hides = [&] { return std::count(platform->log.begin(), platform->log.end(), "hide"); };
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); }), std::nullopt);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(hides(), 0);
  on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); });
  EXPECT_EQ(hides(), 1);
}

TEST_F(WorkspaceComposer, ACapturePruningRunsOncePerCaptureAndReportsWhatKeptTheFiles) {
  const Uuid capture = Uuid::random_v4().value();
  halvo::testing::TempDir recordings;
  int deletions = 0;
  const auto start = [&] {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return ws.join<CaptureJoin>().start_pruning(ws, capture, {recordings.path(), recordings / "proof.json", capture, 0},
                                                  [&](const Uuid&) -> std::optional<std::string> {
                                                    ++deletions;
                                                    return std::nullopt;
                                                  },
                                                  cx);
    });
  };
  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  ASSERT_TRUE(start());
  EXPECT_FALSE(start()) << "a second proof for a capture in flight is ignored";
  ASSERT_TRUE(pump_until([&] {
    return !on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(capture); });
  }));
  const auto shown = notice();
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(shown->starts_with("Capture cleanup acknowledgment is unfinished: ")) << *shown;
  EXPECT_TRUE(shown->ends_with(". Its completion proof remains available for restart recovery.")) << *shown;
  EXPECT_EQ(deletions, 0);
  // The proof stays held for the next start's recovery, and the capture counts as busy with it:
  // text routed into a note waits.
  EXPECT_TRUE(on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().holds_cleanup_proof(capture); }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::chat, "/notes a heron", cx);
  });
  EXPECT_EQ(notice(), "Finish recording, recovery or saving before routing text to this editor. Both drafts retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "");
}

// A cleanup an earlier run finished but never acknowledged, as the memo pair recovery reports
// it with its proof, starts the pruning of that capture's recording files once the state that
// no longer lists the pair is written; a proof that does not verify keeps the files and the
// proof. A cleanup that has just finished here has nothing left to prune.
TEST_F(WorkspaceComposer, ARecoveredCleanupProofStartsThePruningOfItsRecordings) {
  halvo::testing::TempDir recordings;
  const Uuid owner = Uuid::random_v4().value();
  const std::filesystem::path proof = recordings / "halvo-cleaned-voice-recovered.json";
  std::ofstream(proof) << "{}";
  const auto capture = *on_workspace([](Workspace& ws, auto&) { return ws.join<CaptureJoin>().controller(); });
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> proof;
    bool pruned;
  };
  for (const Case& c : {Case{"cleaned just now", std::nullopt, false}, Case{"recovered with its proof", proof, true}}) {
    const Uuid receipt = Uuid::random_v4().value();
    on_workspace([](Workspace& ws, auto& cx) { ws.set_notice("before", cx); });
    with([&](glaze::App& app) {
      capture.update(app, [&](capture::CaptureController&, glaze::Context<capture::CaptureController>& ccx) {
        ccx.emit(capture::CaptureEvent{capture::CaptureCleaned{receipt, c.proof, owner}});
      });
    });
    const auto unfinished = [&] {
      const auto shown = notice();
      return shown && shown->starts_with("Capture cleanup acknowledgment is unfinished: ") &&
             shown->ends_with(". Its completion proof remains available for restart recovery.");
    };
    if (!c.pruned) {
      pump_until([] { return false; }, 100ms);
      EXPECT_FALSE(unfinished()) << c.name << ": " << notice().value_or("");
      continue;
    }
    ASSERT_TRUE(pump_until(unfinished)) << c.name << ": " << notice().value_or("no notice");
    EXPECT_FALSE(on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(receipt); }));
    EXPECT_TRUE(std::filesystem::exists(proof));
  }

  // A quit while a pruning runs waits for it; the pruning that kept the files cancels that quit,
  // so a later settled capture does not quit behind the user's back.
  const Uuid receipt = Uuid::random_v4().value();
  with([&](glaze::App& app) {
    capture.update(app, [&](capture::CaptureController&, glaze::Context<capture::CaptureController>& ccx) {
      ccx.emit(capture::CaptureEvent{capture::CaptureCleaned{receipt, proof, owner}});
    });
  });
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_EQ(notice(), std::string(quit::kFinishingNoteSave));
  ASSERT_TRUE(pump_until([&] { return !on_workspace([&](Workspace& ws, auto&) { return ws.join<CaptureJoin>().cleanup_in_flight(receipt); }); }));
  EXPECT_TRUE(notice()->starts_with("Capture cleanup acknowledgment is unfinished: ")) << *notice();
  with([&](glaze::App& app) {
    capture.update(app, [&](capture::CaptureController& c, glaze::Context<capture::CaptureController>& ccx) {
      ccx.emit(capture::CaptureEvent{capture::CaptureChanged{c.snapshot()}});
    });
  });
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
}

TEST_F(WorkspaceComposer, TheRootListenersStepBackOneThingAtATime) {
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::tuple(ws.mode(), ws.presentation(), ws.mode_chooser_open()); });
  };
  // The mode chooser opens on the current mode; the back step closes only the chooser.
  dispatch<actions::workspace::ChooseMode>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation, true));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.chooser_modes()[ws.chooser_index()]; }), WorkspaceMode::chat);
  frame();
  dispatch<actions::workspace::Collapse>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation, false));
  // The "choose-mode" verb opens it too, and "collapse" confirms it.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("choose-mode", cx); }), std::nullopt);
  EXPECT_TRUE(std::get<2>(shown()));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("collapse", cx); }), std::nullopt);
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation, false));
  // The web tabs overlay: ClearFilter only hides it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:tabs", cx); }), std::nullopt);
  frame();
  dispatch<actions::file_finder::ClearFilter>();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.tabs_overlay_shown(); }));
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::web), kWorkspacePresentation, false));
  // Then the general back step: the work presentation returns to the bar.
  dispatch<actions::file_finder::ClearFilter>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::web), kCommandBarPresentation, false));
  frame();
  dispatch<actions::workspace::Settings>();
  EXPECT_EQ(shown(), std::tuple(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation, false));
}

// Whatever surface replaced the view whose element held the keyboard, a frame that no longer
// draws the focused element gives the keys back to the workspace's root, so its mode keys
// switch the mode from every panel.
TEST_F(WorkspaceComposer, TheWorkspaceKeysReachTheRootWhenTheFocusedElementIsGone) {
  namespace act = actions::workspace;
  struct Case {
    const char* surface;
    std::function<void()> open;
  };
  const auto on = [&](auto f) {
    return [this, f] {
      on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { f(ws, cx); });
      pump_until([] { return false; }, 50ms);
      frame();
    };
  };
  const std::vector<Case> cases{
      {"calculator", on([](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open(ws, cx); })},
      {"multi tool", on([](Workspace& ws, auto& cx) { ws.join<MultiToolJoin>().open(ws, cx); })},
      {"plugins", [&] { dispatch<act::Tools>(); }},
      {"system", [&] { dispatch<act::System>(); }},
      {"music", [&] { dispatch<act::Music>(); }},
      {"browser", [&] { dispatch<act::Browser>(); }},
      {"settings", [&] { dispatch<act::Settings>(); }},
  };
  // What held the keyboard is gone: a focus whose element no frame draws.
  std::optional<glaze::FocusHandle> gone;
  const auto lose_focus = [&] {
    with([&](glaze::App& app) {
      gone = glaze::FocusHandle::create(glaze::app_focus_map(app));
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App&) { w.focus(gone->id()); });
    });
    pump_until([] { return false; }, 20ms);
    frame();
    frame();
  };
  const auto press = [&](glaze::Keystroke keystroke) {
    native->simulate_input(glaze::KeyDownEvent{keystroke});
    platform->dispatcher()->run_until_parked();
    frame();
  };
  for (const auto& c : cases) {
    c.open();
    lose_focus();
    const auto mode = [&] { return std::string(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }).key()); };
    press({{.alt = true}, "t", std::nullopt});
    EXPECT_EQ(mode(), "terminal") << c.surface;
    press({{.alt = true}, "h", std::nullopt});
    EXPECT_EQ(mode(), "chat") << c.surface;
  }
}

TEST_F(WorkspaceComposer, TheMiddleButtonMovesTheFramedWindowAndTheRightOneAsksForModesInTheBar) {
  const auto moves = [&] { return std::count(native->operations.begin(), native->operations.end(), "start_window_move"); };
  frame();
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Middle, {40, 300}});
  EXPECT_EQ(moves(), 1);
  const auto right_click = [&] {
    native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Right, {40, 300}});
    native->simulate_frame_request();
    return notice();
  };
  frame();
  EXPECT_EQ(right_click(), std::nullopt) << "a framed presentation leaves the press to the panels";
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  frame();
  // In the bar it applies the launcher menu's "modes": the mode chooser opens.
  EXPECT_EQ(right_click(), std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  native->simulate_input(glaze::MouseDownEvent{glaze::MouseButton::Middle, {40, 20}});
  EXPECT_EQ(moves(), 1) << "the bar is not moved by its background";
}

// A note opened after the user came from another application belongs to it: Paste back asks
// for the exact-window paste, which Linux refuses before touching any window, focus, input or
// clipboard; the refusal shows on the note and as the notice, and the quit is not held by it.
TEST_F(WorkspaceComposer, PasteBackOfANoteOpenedFromAnotherApplicationSaysWhyLinuxCannotPasteIt) {
  const std::string note = dir / "Notes/groceries.md";
  dir.write("Notes/groceries.md", "# Groceries\nmilk\n");
  const auto open_note = [&] {
    open_owned_note(note);
    return pump_until([&] {
      return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
        return ws.join<DocumentJoin>().document() && ws.join<DocumentJoin>().document()->read(cx.app()).has_document() &&
               ws.join<DocumentJoin>().document()->read(cx.app()).note_settled();
      });
    });
  };
  const auto paste_back = [&] {
    on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<DocumentJoin>().document()->update(cx.app(), [](ui::document::FileDocumentPanel& p, auto& pcx) {
        p.run_note_action("document.notes.paste-back", pcx);
      });
    });
    pump_until([] { return false; }, 100ms);
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return std::pair{ws.notice().value_or(""), ws.join<DocumentJoin>().document()->read(cx.app()).status().value_or("")};
    });
  };
  // Opened with no other application remembered: there is nothing to paste into.
  ASSERT_TRUE(open_note());
  EXPECT_EQ(paste_back().second, ui::document::kNoEntryTarget);

  on_workspace([](Workspace& ws, auto&) {
    ws.set_focused_window_query([] { return std::optional(linux_voice::RememberedTarget{1234.0, static_cast<std::uint32_t>(::getppid())}); });
  });
  native->simulate_active(true);
  native->simulate_active(false);
  ASSERT_TRUE(open_note());
  const auto [notice, status] = paste_back();
  EXPECT_TRUE(notice.starts_with("Exact-window Notes paste is unavailable: the Linux provider does not bind")) << notice;
  EXPECT_TRUE(notice.ends_with("No focus, input, or clipboard change was submitted.")) << notice;
  EXPECT_EQ(status, notice);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().notes_paste_settling(); }));
  // The paste is settled: a second one is asked for again rather than refused as settling.
  EXPECT_NE(paste_back().second, ui::document::kPasteSettling);
}

// Edits in a burst are written by one save pass, 120 ms after the first of them, not after the
// last; an edit after that pass waits for a pass of its own.
TEST_F(WorkspaceComposer, ABurstOfDraftEditsIsSavedByOnePassAfterTheFirst) {
  const auto pending = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }); };
  const auto edit = [&] { on_workspace([](Workspace& ws, auto& cx) { ws.schedule_draft_save(cx); }); };
  auto dispatcher = platform->dispatcher();
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.save_drafts(cx); });
  ASSERT_FALSE(pending());
  for (int i = 0; i < 10; ++i) {
    edit();
    dispatcher->run_until_parked();
    dispatcher->advance_clock(5ms);
  }
  dispatcher->advance_clock(69ms);  // 119 ms after the first edit
  EXPECT_TRUE(pending());
  dispatcher->advance_clock(2ms);
  EXPECT_FALSE(pending());
  dispatcher->advance_clock(200ms);
  edit();
  EXPECT_TRUE(pending());
  dispatcher->run_until_parked();
  dispatcher->advance_clock(121ms);
  EXPECT_FALSE(pending());
}

// The document panel's note-audio events become the workspace's notice; a saved attachment
// changed its note, so it also schedules a save of the retained state, and a playback does not.
TEST_F(WorkspaceComposer, NoteAudioEventsOfTheDocumentPanelAreTheNotice) {
  namespace d = ui::document;
  using P = d::NoteAudioPlayback;
  struct Case {
    const char* name;
    std::variant<d::NoteAudioSaved, P> event;
    std::string notice;
    bool saves;
  };
  const std::vector<Case> cases{
      {"saved, acknowledged", d::NoteAudioSaved{"a.wav", "Cleanup is pending.", "Saved with a warning."},
       "Cleanup is pending.", true},
      {"saved, a status only", d::NoteAudioSaved{"a.wav", std::nullopt, "Saved with a warning."}, "Saved with a warning.",
       true},
      {"saved, nothing to say", d::NoteAudioSaved{"a.wav", std::nullopt, std::nullopt},
       "Saved note audio attachment a.wav.", true},
      {"playing", P{P::Playing{"b.wav"}}, "Playing note audio b.wav.", false},
      {"finished", P{P::Finished{"b.wav"}}, "Note audio b.wav finished.", false},
      {"stopped", P{P::Stopped{"b.wav"}}, "Note audio b.wav stopped.", false},
      {"failed", P{P::Failed{"The audio player could not start."}}, "The audio player could not start.", false},
  };
  for (const auto& c : cases) {
    on_workspace([](Workspace& ws, auto& cx) {
      (void)ws.save_drafts(cx);
      ws.set_notice("before", cx);
    });
    with([&](glaze::App& app) {
      auto panel = *workspace->read(app).join<DocumentJoin>().document();
      panel.update(app, [&](d::FileDocumentPanel&, glaze::Context<d::FileDocumentPanel>& pcx) {
        std::visit([&](const auto& e) { pcx.emit(e); }, c.event);
      });
    });
    frame();
    EXPECT_EQ(notice(), c.notice) << c.name;
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }), c.saves) << c.name;
  }
}

// A note whose recording was stopped but never attached holds the quit with the document's
// sentence, and the window stays; the recorded audio is still there to attach.
TEST_F(WorkspaceComposer, AnUnattachedNoteRecordingHoldsTheQuit) {
  const std::string note = dir / "Notes/recorded.md";
  dir.write("Notes/recorded.md", "# Recorded\n");
  std::filesystem::path pcm;
  {
    auto bound = notes_audio::recover_attachment(note);
    ASSERT_TRUE(bound.has_value()) << bound.error().message;
    pcm = bound->service->directory();
    voice::testing::write_segment(pcm, bound->owner, 8'000, 0, {8000, 1});
  }
  open_owned_note(note);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<DocumentJoin>().document()->read(cx.app());
      return p.note_settled() && p.note_recording().has_value();
    });
  })) << notice().value_or("no notice");

  EXPECT_FALSE(native->simulate_close_request());
  const std::string held = std::string(quit::kDocumentUnfinished) + std::string(ui::document::kUnattachedRecordingAtQuit);
  EXPECT_TRUE(pump_until([&] { return notice() == held; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  EXPECT_FALSE(std::filesystem::is_empty(pcm));
}

// Closing a read-only snapshot shown over a note takes the snapshot away: the note comes back
// with what was typed into it, and only the next close closes the note.
TEST_F(WorkspaceComposer, ClosingASnapshotOverANoteShowsTheNoteAgain) {
  const std::string note = dir / "Notes/harbour.md";
  dir.write("Notes/harbour.md", "# Harbour\n");
  open_owned_note(note);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<DocumentJoin>().document() && ws.join<DocumentJoin>().document()->read(cx.app()).note_settled();
    });
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<DocumentJoin>().open_read_only(ws, "Project conversation", "# T", cx);
            }),
            std::nullopt);
  const auto state = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<DocumentJoin>().document()->read(cx.app());
      return std::tuple(ws.join<DocumentJoin>().shown(ws), p.read_only_shown(), p.has_document());
    });
  };
  EXPECT_EQ(state(), std::tuple(true, true, true));
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(state(), std::tuple(true, false, true));
  EXPECT_EQ(notice(), std::nullopt);
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.join<DocumentJoin>().close(ws, cx); });
  EXPECT_TRUE(pump_until([&] { return !std::get<0>(state()); })) << notice().value_or("no notice");
}

TEST_F(WorkspaceComposer, ActivationKeepsTheExternalFocusTargetAndHandsOutOnlyAccountChanges) {
  const auto generation = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.account_generation(); }); };
  // The first propagation, at creation, counts as a change; nothing changed since.
  EXPECT_EQ(generation(), 1u);
  std::vector<std::optional<linux_voice::RememberedTarget>> answers;
  answers.push_back(linux_voice::RememberedTarget{1234.0, 4242});
  answers.push_back(linux_voice::RememberedTarget{99.0, static_cast<std::uint32_t>(::getpid())});  // our own window
  answers.push_back(std::nullopt);                                                               // unreadable
  on_workspace([&](Workspace& ws, auto&) {
    ws.set_focused_window_query([&answers]() {
      auto next = answers.front();
      answers.erase(answers.begin());
      return next;
    });
  });
  const auto target = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.external_focus_target(); }); };
  native->simulate_active(true);
  native->simulate_active(false);
  EXPECT_TRUE(target().present);
  EXPECT_EQ(target().pid, 4242);
  // Our own window, then an unreadable answer: the valid target stays.
  native->simulate_active(true);
  native->simulate_active(false);
  native->simulate_active(true);
  native->simulate_active(false);
  EXPECT_EQ(target().pid, 4242);
  EXPECT_EQ(generation(), 1u) << "activations with nothing changed hand nothing out";
  // The chat panel's account record changes: one change, however often the panel notifies.
  auto panel = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [](chat::ChatPanel& p, auto& pcx) {
      chat::ProviderProfile other{chat::ProviderKind::open_ai_compatible, "http://127.0.0.1:9/v1", "m", "other-key",
                                  true, false, ""};
      p.provider = other;
      pcx.notify();
    });
  });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(generation(), 2u);
  with([&](glaze::App& app) { panel.update(app, [](chat::ChatPanel&, auto& pcx) { pcx.notify(); }); });
  pump_until([] { return false; }, 50ms);
  native->simulate_active(true);
  EXPECT_EQ(generation(), 2u);
}

// From a signed-in state, each row changes one thing and the propagation that follows hands out
// only a real change: the generation, the library session, the browser's saved links and what
// every receiver holds.
TEST_F(WorkspaceComposer, AccountPropagationHandsOutOnlyRealChanges) {
  using settings_account::SessionBinding;
  open_account_receivers();
  const SessionBinding first{"https://gateway.example", "acct-1", 4'000'000'000.0};
  const SessionBinding second{"https://gateway.example", "acct-2", 4'000'000'000.0};
  const std::string refused = "The native account binding could not be established.";
  // Changes Settings' own record without a notification: only the propagation below reads it.
  const auto settings = [&](auto change) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.join<SettingsJoin>().settings()->update(cx.app(), [&](ui::settings::SettingsPanel& p, auto&) { change(p); });
    });
  };
  const auto propagate = [&] { on_workspace([](Workspace& ws, auto& cx) { ws.propagate_account_state(cx); }); };
  const auto generation = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.account_generation(); }); };
  const auto owner = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); }); };
  struct Row {
    std::string_view name;
    std::function<void()> change;
    std::uint64_t advances;
    std::optional<SessionBinding> handed;
  };
  const std::vector<Row> rows = {
      {"nothing changed", [] {}, 0, first},
      {"Settings busy, Chat's record unchanged",
       [&] {
         settings([&](ui::settings::SettingsPanel& p) {
           p.operation_in_flight = true;
           p.account_cache.session = second;
         });
       },
       0, first},
      {"signing out", [&] { settings([](ui::settings::SettingsPanel& p) { p.account_cache.session.reset(); }); }, 1,
       std::nullopt},
      {"another account", [&] { settings([&](ui::settings::SettingsPanel& p) { p.account_cache.session = second; }); }, 1,
       second},
      {"binding failed",
       [&] {
         on_workspace([&](Workspace& ws, auto& cx) { ws.apply_account_binding(std::unexpected(refused), cx); });
         settings([&](ui::settings::SettingsPanel& p) { p.account_cache.session = second; });
       },
       0, first},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Signed in as the first account, with Settings idle and the binding in place.
    settings([&](ui::settings::SettingsPanel& p) {
      p.operation_in_flight = false;
      p.account_cache.session = first;
    });
    on_workspace([](Workspace& ws, auto& cx) { ws.apply_account_binding(Workspace::new_account_binding_identity(), cx); });
    pump_until([] { return false; }, 50ms);
    ASSERT_EQ(account_receivers(), receivers_holding(first));
    // The browser's start page lists the first account's saved links.
    on_workspace([](Workspace& ws, auto& cx) {
      ws.join<BrowserJoin>().browser()->update(cx.app(), [](ui::browser::BrowserPanel& p, auto& bcx) {
        p.set_favorites({"https://saved.example/"}, bcx);
      });
    });
    const auto before = generation();
    const auto library = owner();
    row.change();
    propagate();
    EXPECT_EQ(generation(), before + row.advances);
    EXPECT_EQ(owner() != library, row.advances > 0) << "the library session is replaced on each account change";
    const auto favorites = on_workspace([](Workspace& ws, auto& cx) { return ws.join<BrowserJoin>().browser()->read(cx.app()).favorites(); });
    EXPECT_EQ(favorites.empty(), row.advances > 0) << "the last account's saved links stay in the browser";
    EXPECT_EQ(account_receivers(), receivers_holding(row.handed));
    // The replaced session's background check propagates again: nothing more changes.
    pump_until([] { return false; }, 100ms);
    EXPECT_EQ(generation(), before + row.advances);
    if (row.name == "binding failed") EXPECT_EQ(notice(), std::optional<std::string>(refused));
  }
}

TEST_F(WorkspaceComposer, ASymbolGoesToTheClipboardWhenNativeInsertionIsRefused) {
  std::vector<SymbolInsertionReply> replies;
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.join<SymbolsJoin>().insert(ws, "\u2192", 41, [&](SymbolInsertionReply reply, glaze::App&) { replies.push_back(std::move(reply)); }, cx);
  });
  pump_until([&] { return !replies.empty(); });
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(replies[0], (SymbolInsertionReply{41, SymbolInsertionReply::Copied, 0, ""}));
  auto held = with([](glaze::App& app) { return app.platform().read_from_clipboard(); });
  ASSERT_TRUE(held.has_value());
  EXPECT_EQ(held->text(), "\u2192");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join<SymbolsJoin>().latest_insertion_text(); }), "\u2192");
}

struct WorkArea final : glaze::PlatformDisplay {
  std::uint32_t id() const override { return 1; }
  std::array<std::uint8_t, 16> uuid() const override { return {}; }
  glaze::Bounds<float> bounds() const override { return {{0, 0}, {1920, 1080}}; }
  halvo::Result<std::optional<glaze::Bounds<float>>> work_area() const override {
    return std::optional<glaze::Bounds<float>>(glaze::Bounds<float>{{0, 0}, {1920, 1080}});
  }
};

TEST_F(WorkspaceComposer, WindowCommandHotkeysActOnlyOnTheOwnWindowWhileItIsActive) {
  native->display_for_test = std::make_shared<WorkArea>();
  frame();
  const auto left_half = static_cast<std::uint8_t>(WindowCommand::left_half);
  const auto center = static_cast<std::uint8_t>(WindowCommand::center);
  // Inactive: another application's window, which the Window Commands panel arranges once it
  // has recorded that application; without a compositor session it says why it cannot.
  ::unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  on_workspace([&](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(5, left_half, cx); });
  EXPECT_EQ(notice(), "Window arrangement needs a Hyprland session.");
  native->simulate_active(true);
  on_workspace([&](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(5, left_half, cx); });
  EXPECT_EQ(notice(), "Select another application window first.");
  // Centring the own window: the arrangement's frame is requested from the window (which
  // refuses explicit placement on this test platform).
  on_workspace([&](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(5, center, cx); });
  const auto fields = on_workspace([](Workspace& ws, auto&) { return ws.geometry()->fields(); });
  ASSERT_TRUE(fields.controlled_native_frame.has_value());
  const auto& frame = fields.controlled_native_frame->frame;
  EXPECT_NEAR(frame.x + frame.width / 2, 960, 1.0);
  EXPECT_NEAR(frame.y + frame.height / 2, 540, 1.0);
  EXPECT_TRUE(fields.geometry_error.has_value());
}

TEST_F(WorkspaceComposer, TheFolderWatcherReportsOnTheFilesChangeChannel) {
  halvo::testing::TempDir watched;
  ASSERT_TRUE(on_workspace([&](Workspace& ws, auto&) {
    auto* watcher = ws.join<FilesJoin>().folder_watcher();
    if (watcher) watcher->post({watched.path()});
    return watcher != nullptr;
  }));
  // The watch is set on the worker thread: write until a report arrives.
  std::optional<std::string> changed;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    watched.write("new.txt", "x");
    changed = on_workspace([](Workspace& ws, auto&) { return ws.join<FilesJoin>().folder_changes().try_recv(); });
    return changed.has_value();
  }));
  EXPECT_EQ(*changed, watched.path());
  // The places job of the same step lists the home folder first.
  if (const char* home = std::getenv("HOME"); home != nullptr && *home == '/' && ::access(home, F_OK) == 0) {
    ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.places().has_value(); }); }));
    const auto places = on_workspace([](Workspace& ws, auto&) { return *ws.places(); });
    ASSERT_FALSE(places.empty());
    EXPECT_EQ(places.front(), home);
  }
}

TEST_F(WorkspaceComposer, TheTickStartsTheShortcutServiceAndRunsWhatItDelivers) {
  // The service's shortcut opens files in the presentation shown; its end makes the state
  // Unavailable.
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.hotkeys(); }) == GlobalHotkeyState::Listening;
  }));
  shortcut_release->store(true);
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) {
      return ws.hotkeys() == GlobalHotkeyState::Unavailable && ws.mode() == WorkspaceMode::files;
    });
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);
  // The state export reports the ended service and the flag of the first supervision pass.
  const std::string receipt = dir / "state-receipt.json";
  ::setenv("HALVO_GLAZE_STATE_RECEIPT", receipt.c_str(), 1);
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& wa) {
      workspace->update(wa, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.export_state(window, cx); });
    });
  });
  ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
  std::ifstream in(receipt);
  auto parsed = json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->find("global_hotkey")->as_string(), "Unavailable");
  EXPECT_TRUE(parsed->find("compact_material")->find("accessibility_opaque")->as_bool());
  // The compact window's material is the one the saved preferences ask for, the launcher's
  // display the one its window is on while that display is connected, and the input owner
  // change the window's input-context reset.
  struct Seen {
    records::Material material;
    std::string requested;
    std::vector<std::uint32_t> displays;  // what the platform lists; the window is on display 7
    std::optional<double> display;
    glaze::InputContextReset reset;
    std::string owner_change;
  };
  native->display_for_test = std::make_shared<ReceiptDisplay>(7);
  native->simulate_resize({900, 600}, 1);
  const std::vector<Seen> seen = {
      {records::Material::glass, "glass", {3, 7}, 7.0, {}, "Stable"},
      {records::Material::matte, "matte", {3}, std::nullopt, {glaze::InputContextReset::Pending{{2, 5}}}, "Pending { owner: 5v2 }"},
  };
  for (const Seen& c : seen) {
    SCOPED_TRACE(c.requested);
    platform->displays_for_test.clear();
    for (std::uint32_t id : c.displays) platform->displays_for_test.push_back(std::make_shared<ReceiptDisplay>(id));
    ::setenv("HALVO_GLAZE_STATE_RECEIPT", receipt.c_str(), 1);
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& wa) {
        workspace->update(wa, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          records::Preferences preferences = ws.preferences().value_or(records::Preferences{});
          preferences.material = c.material;
          ws.apply_saved_preferences(preferences, cx);
          window.settle_input_context_reset(c.reset);
          ws.export_state(window, cx, true);
        });
      });
    });
    ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
    std::ifstream again(receipt);
    auto exported = json::parse(std::string((std::istreambuf_iterator<char>(again)), std::istreambuf_iterator<char>()));
    ASSERT_TRUE(exported.has_value());
    EXPECT_EQ(exported->find("compact_material")->find("requested")->as_string(), c.requested);
    const auto* display = exported->find("launcher_display")->find("window");
    ASSERT_NE(display, nullptr);
    if (c.display) EXPECT_EQ(display->as_double(), *c.display);
    else EXPECT_TRUE(display->is_null());
    EXPECT_EQ(exported->find("window")->find("input_owner_change")->as_string(), c.owner_change);
    // Each Files column with its path, selection, state and counts.
    const json::Value* files = exported->find("files");
    ASSERT_TRUE(files && files->find("columns"));
    ASSERT_FALSE(files->find("columns")->as_array().empty());
    for (const json::Value& column : files->find("columns")->as_array()) {
      for (const char* key : {"id", "entries", "visible"}) EXPECT_TRUE(column.find(key)->is_number()) << key;
      EXPECT_TRUE(column.find("path")->is_string());
      EXPECT_TRUE(column.find("loading")->is_bool());
      for (const char* key : {"selected", "error"}) EXPECT_TRUE(column.find(key)->is_null() || column.find(key)->is_string()) << key;
      EXPECT_LE(column.find("visible")->as_double(), column.find("entries")->as_double());
    }
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [](glaze::Window& window, glaze::App&) { window.settle_input_context_reset({}); });
    });
  }
  platform->displays_for_test.clear();
  // The hotkey table handed to the service is the factory bindings.
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) {
    const auto& table = ws.hotkey_bindings();
    std::lock_guard lock(ws.shortcut_link().bindings()->lock);
    return !table.empty() && ws.shortcut_link().bindings()->list == table &&
           std::any_of(table.begin(), table.end(), [](const auto& b) { return b.name.ends_with("#factory"); });
  }));
}

TEST_F(WorkspaceComposer, HotkeyActionsSwitchModesAndNothingRunsWhileComposing) {
  on_workspace([](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(13, WorkspaceMode::terminal, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::terminal);
  on_workspace([](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(13, WorkspaceMode::web, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::web), kWorkspacePresentation));
  on_workspace([](Workspace& ws, auto& cx) { ws.run_hotkey_action({HotkeyKind::SettingsExpanded, {}}, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation));
  // An unknown kind and a mode number out of range do nothing.
  on_workspace([](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(13, 40, cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(7, 0, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
  // While a shown field (Settings' search field here) holds an input-method composition, no
  // action runs.
  const auto settings = on_workspace([](Workspace& ws, auto&) { return *ws.join<SettingsJoin>().settings(); });
  frame();
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& a) {
      window.focus(settings.read(a).search->read(a).focus_handle().id());
    });
  });
  frame();
  ASSERT_NE(native->input_handler(), nullptr);
  native->input_handler()->replace_and_mark_range(std::nullopt, "ni", std::nullopt);
  native->simulate_frame_request();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.composition_active(cx.app()); }));
  // The service sees the composition at once, without waiting for the tick.
  pump_until([] { return false; }, 20ms);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.shortcut_link().suppressed(); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(13, WorkspaceMode::chat, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
}

// The chat panel's links into Settings and the workspace's own controls reach the workspace:
// before, nothing took the panel's requests, so "Sign in or create an account" did nothing.
TEST_F(WorkspaceComposer, TheChatPanelsRequestsReachTheWorkspace) {
  namespace st = ui::settings;
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  const auto ask = [&](chat::ChatPanelRequestCode code) {
    with([&](glaze::App& app) {
      panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
        p.request(chat::ChatPanelRequest{code, std::nullopt, std::nullopt});
        cx.notify();
      });
    });
    pump_until([] { return false; }, 20ms);
  };
  const auto where = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      return std::tuple(ws.mode(), ws.presentation(), ws.join<SettingsJoin>().settings()->read(cx.app()).section);
    });
  };
  ask(chat::ChatPanelRequestCode::open_chat_settings);
  EXPECT_EQ(where(), std::tuple(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation,
                                st::SectionChoice(st::Section::chat)));
  // The account page, where "Sign in or create an account" is.
  ask(chat::ChatPanelRequestCode::open_account_settings);
  EXPECT_EQ(where(), std::tuple(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation,
                                st::SectionChoice(st::Section::halvo_cloud)));
  ask(chat::ChatPanelRequestCode::show_chat);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  // The chat's own controls for the rail and the size toggle the mode's layout.
  const auto layout = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      auto layouts = ws.retained_state().layouts;
      const auto& entry = state::mode_layout_entry(layouts, WorkspaceMode::chat);
      return std::pair(entry.sidebar, entry.size);
    });
  };
  const auto before = layout();
  ask(chat::ChatPanelRequestCode::toggle_rail);
  ask(chat::ChatPanelRequestCode::toggle_size);
  EXPECT_NE(layout().first, before.first);
  EXPECT_NE(layout().second, before.second);
  // "Send" sends what the composer holds, as Enter does.
  type("sent by the button");
  ask(chat::ChatPanelRequestCode::send_composer);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(mutex);
    return !bodies.empty();
  }, 10s));
}

struct OneGrant final : PluginGrants {
  bool granted(std::string_view plugin, std::string_view capability) const override {
    return plugin == "reviewed" && capability == "application.open";
  }
};

TEST_F(WorkspaceComposer, PluginOpenRequestsNeedTheirGrantAndASafeTarget) {
  OneGrant grants;
  const auto ask = [&](std::string plugin, std::string capability, std::string target, const PluginGrants* g) {
    return on_workspace([&](Workspace& ws, auto& cx) {
      return ws.join<PluginsJoin>().answer_host_capability(ws, {std::move(plugin), std::move(capability), std::move(target)}, g, cx);
    });
  };
  const HostAnswer dispatched{true, std::string(kOpenDispatched)};
  EXPECT_EQ(ask("reviewed", "shell.run", "ls", &grants), (HostAnswer{false, std::string(kCapabilityNotProvided)}));
  EXPECT_EQ(ask("other", "application.open", "https://example.org/", &grants),
            (HostAnswer{false, std::string(kCapabilityNotGranted)}));
  EXPECT_EQ(ask("reviewed", "application.open", "https://example.org/", nullptr),
            (HostAnswer{false, std::string(kCapabilityNotGranted)}));
  for (const char* refused : {"-x", "file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "http://"}) {
    SCOPED_TRACE(refused);
    EXPECT_EQ(ask("reviewed", "application.open", refused, &grants), (HostAnswer{false, std::string(kOpenTargetRefused)}));
  }
  EXPECT_TRUE(platform->opened_urls.empty());
  EXPECT_EQ(ask("reviewed", "application.open", "https://example.org/docs?q=1", &grants), dispatched);
  EXPECT_EQ(platform->opened_urls, std::vector<std::string>{"https://example.org/docs?q=1"});
}

// A saved terminal workspace whose pane record no tab uses: it fails its check.
class WorkspaceWithBadTerminal : public WorkspaceComposer {
 protected:
  void SetUp() override {
    retained::RetainedState saved;
    retained::WorkspaceSnapshot snapshot;
    snapshot.groups.push_back({"g", "Local", false});
    snapshot.tabs.push_back({"t", "Tab 1", "g", retained::PaneLayout::leaf("p"), "p", std::nullopt});
    snapshot.selected_tab = "t";
    for (const char* id : {"p", "orphan"}) {
      retained::RetainedPane pane;
      pane.id = id;
      snapshot.panes.push_back(pane);
    }
    saved.terminal.workspace = snapshot;
    kept = snapshot;
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    WorkspaceComposer::SetUp();
  }
  retained::WorkspaceSnapshot kept;
};

TEST_F(WorkspaceWithBadTerminal, KeepsTheRejectedSnapshotThroughSaves) {
  const auto notices = on_workspace([](Workspace& ws, auto&) { return ws.service_notices(); });
  EXPECT_NE(std::find(notices.begin(), notices.end(), terminal::workspace::restore_failure(terminal::workspace::kRestoreOrphans)), notices.end());
  // The temporary terminal has one tab; the saved layout stays in the retained state.
  auto terminal = on_workspace([](Workspace& ws, auto&) { return *ws.join<TerminalJoin>().workspace(); });
  EXPECT_EQ(with([&](glaze::App& app) { return terminal.read(app).tabs().size(); }), 1u);
  on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("sidebar", cx); });
  std::string written;
  // The layout change is saved by the debounced draft save, which runs on the application's timers.
  ASSERT_TRUE(pump_until(
      [&] {
        std::ifstream in(dir / "Recovery/retained-state.json");
        std::ostringstream out;
        out << in.rdbuf();
        written = out.str();
        auto decoded = retained::decode_retained_state(written);
        return decoded && !decoded->layouts.empty();
      },
      10s));
  auto decoded = retained::decode_retained_state(written);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->terminal.workspace, kept);
}

// The panes' service threads as a test plays them: every request queue and reply sink a pane's
// client started with, in start order.
struct TerminalThreads {
  struct Thread {
    channel::Receiver<terminal::TerminalRequest> requests;
    terminal::ReplySink sink;
  };
  std::mutex mutex;
  std::vector<Thread> threads;
  std::vector<terminal::TerminalRequest> taken;
  terminal::PaneClient::Spawner spawner() {
    return [this](channel::Receiver<terminal::TerminalRequest> rx, terminal::ReplySink sink, auto&&...) -> Status {
      std::lock_guard lock(mutex);
      threads.push_back({std::move(rx), std::move(sink)});
      return {};
    };
  }
  // What the panes asked since the last call, kept in `taken` too.
  std::vector<terminal::TerminalRequest> take() {
    std::lock_guard lock(mutex);
    std::vector<terminal::TerminalRequest> out;
    for (auto& t : threads)
      while (auto r = t.requests.try_recv()) out.push_back(*r);
    taken.insert(taken.end(), out.begin(), out.end());
    return out;
  }
  bool deliver(terminal::TerminalReply reply) {
    std::lock_guard lock(mutex);
    return !threads.empty() && threads.back().sink.deliver(std::move(reply)).has_value();
  }
};

// A retained terminal of one pane, "p1", saved on session "s1" with two commands and the given
// draft; its service threads are the test's.
class WorkspaceWithRetainedTerminal : public WorkspaceComposer {
 protected:
  void SetUp() override {
    retained::RetainedState saved;
    retained::WorkspaceSnapshot snapshot;
    snapshot.groups.push_back({"g", "Local", false});
    snapshot.tabs.push_back({"t", "Tab 1", "g", retained::PaneLayout::leaf("p1"), "p1", std::nullopt});
    snapshot.selected_tab = "t";
    retained::RetainedPane pane;
    pane.id = "p1";
    pane.session = "s1";
    pane.draft = Draft::with_text(draft);
    pane.commands = {"ls", "make build"};
    snapshot.panes.push_back(pane);
    saved.terminal.workspace = snapshot;
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    adjust_start = [threads = threads](WorkspaceStart& start) { start.terminal_spawn = threads->spawner(); };
    WorkspaceComposer::SetUp();
  }
  // Shows the terminal, takes the pane's re-attachment of "s1" and answers it as the service
  // does, handing back `initial_text` with it.
  void answer_reattachment(std::optional<std::string> initial_text) {
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
    std::optional<terminal::request::Attach> attach;
    ASSERT_TRUE(pump_until([&] {
      for (auto& r : threads->take())
        if (auto* a = std::get_if<terminal::request::Attach>(&r)) attach = *a;
      return attach.has_value();
    }, 10s));
    EXPECT_EQ(attach->session, "s1");
    terminal::SessionSnapshot session;
    session.id = "s1";
    session.status = "Running";
    session.rows = attach->rows;
    session.cols = attach->cols;
    ASSERT_TRUE(threads->deliver(terminal::reply::SessionReady{session, std::move(initial_text), std::nullopt, attach->sequence}));
  }
  std::vector<std::string> pane_history() {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto* pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).pane("p1");
      return pane ? std::vector<std::string>(pane->submitted.entries().begin(), pane->submitted.entries().end())
                  : std::vector<std::string>();
    });
  }
  std::string pane_draft() {
    return on_workspace([](Workspace& ws, auto& cx) {
      const auto* pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).pane("p1");
      return pane ? std::string(pane->command_input.read(cx.app()).text()) : std::string("no pane");
    });
  }
  bool submitted_anything() {
    threads->take();
    std::lock_guard lock(threads->mutex);
    return std::any_of(threads->taken.begin(), threads->taken.end(), [](const auto& r) {
      return std::holds_alternative<terminal::request::Submit>(r) || std::holds_alternative<terminal::request::Input>(r);
    });
  }

  std::string draft;
  std::shared_ptr<TerminalThreads> threads = std::make_shared<TerminalThreads>();
};

// The pane re-attached to the session it was saved with has that session's commands as its
// history, whatever it held meanwhile; each command the service accepts in it joins that
// session's retained list.
TEST_F(WorkspaceWithRetainedTerminal, AReattachedPaneGetsItsSessionsCommandsBackAndKeepsTheNewOnes) {
  const auto records = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<TerminalJoin>().records(); });
  };
  ASSERT_TRUE(records().panes.contains("p1"));
  // A line recorded before the session came back is not the session's.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.join<TerminalJoin>().workspace()->update(cx.app(), [](auto& tw, auto&) { tw.record_submission("p1", "stray"); });
  });
  answer_reattachment(std::nullopt);
  EXPECT_TRUE(pump_until([&] { return pane_history() == std::vector<std::string>{"ls", "make build"}; }, 10s))
      << fmt::format("{}", fmt::join(pane_history(), " | "));
  ASSERT_TRUE(threads->deliver(terminal::reply::Notice{"s1", "git status", "r1", 0, false}));
  EXPECT_TRUE(pump_until([&] {
    const auto r = records();
    const auto pane = r.panes.find("p1");
    return pane != r.panes.end() && pane->second.session == "s1" &&
           pane->second.commands.at("s1") == std::deque<std::string>{"ls", "make build", "git status"};
  }, 10s));
  EXPECT_EQ(notice(), std::nullopt);
}

// Moving the focus to another pane of a split is what the next start shows: it is saved as every
// other terminal change is.
TEST_F(WorkspaceWithRetainedTerminal, AFocusMoveBetweenPanesIsSaved) {
  const auto split = on_workspace([](Workspace& ws, auto& cx) {
    return ws.join<TerminalJoin>().workspace()->update(cx.app(), [](auto& tw, auto& tcx) {
      return tw.split_focused_pane(terminal::workspace::Axis::columns, nullptr, tcx);
    });
  });
  ASSERT_TRUE(split.has_value());
  frame();
  const auto focused = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      return std::string(ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_pane_id());
    });
  };
  const std::string other = focused() == "p1" ? *split : std::string("p1");
  on_workspace([](Workspace& ws, auto& cx) { (void)ws.save_drafts(cx); });
  ASSERT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }));
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.join<TerminalJoin>().workspace()->update(cx.app(), [&](auto& tw, auto& tcx) { return tw.set_focused_pane(other, tcx); });
  });
  frame();
  ASSERT_EQ(focused(), other);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.draft_save_pending(); }));
}

// A command the service hands back with the re-attachment was never run: it comes back to the
// pane's draft for review when the draft is empty or already holds it, and into private
// recovery, with the draft untouched, when the draft holds other text. It is never sent.
struct PendingCommandCase {
  const char* name;
  const char* draft;
  const char* draft_after;
  bool recovered;
  friend void PrintTo(const PendingCommandCase& c, std::ostream* os) { *os << c.name; }
};

class WorkspaceHandedAPendingCommand : public WorkspaceWithRetainedTerminal,
                                       public ::testing::WithParamInterface<PendingCommandCase> {
 protected:
  void SetUp() override {
    draft = GetParam().draft;
    WorkspaceWithRetainedTerminal::SetUp();
  }
};

TEST_P(WorkspaceHandedAPendingCommand, ReturnsItForReviewAndNeverRunsIt) {
  const auto& c = GetParam();
  const std::string editable =
      "The retained PTY was unavailable. Its command remains editable for review; it was not executed.";
  const std::string retained_in_recovery =
      "The retained PTY was unavailable. Its command was retained in private recovery; the current draft and "
      "composition were not replaced.";
  answer_reattachment("make test");
  const std::string expected = c.recovered ? retained_in_recovery : editable;
  EXPECT_TRUE(pump_until([&] { return notice() == expected; }, 10s)) << notice().value_or("no notice");
  EXPECT_EQ(pane_draft(), c.draft_after);
  const auto recovery = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery; });
  const auto kept = recovery.find("\"p1\"");
  if (c.recovered) {
    ASSERT_NE(kept, recovery.end());
    EXPECT_EQ(kept->second.text, "make test");
  } else {
    EXPECT_EQ(kept, recovery.end());
  }
  pump_until([] { return false; }, 200ms);
  EXPECT_FALSE(submitted_anything());
}

INSTANTIATE_TEST_SUITE_P(Drafts, WorkspaceHandedAPendingCommand,
                         ::testing::Values(PendingCommandCase{"EmptyDraft", "", "make test", false},
                                           PendingCommandCase{"SameDraft", "make test", "make test", false},
                                           PendingCommandCase{"OtherDraft", "echo mine", "echo mine", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(WorkspaceComposer, EachConversationKeepsItsOwnDraft) {
  select("loop:a");
  type("draft for a");
  select("loop:b");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  type("draft for b");
  select("loop:a");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "draft for a");
  select("loop:b");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "draft for b");
  const auto& kept = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.conversations; });
  ASSERT_TRUE(kept.contains("loop:a") && kept.contains("loop:b"));
  EXPECT_EQ(kept.at("loop:a").draft.text, "draft for a");
  EXPECT_EQ(kept.at("loop:b").draft.text, "draft for b");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bodies.empty());
}

// The chat upper and lower lists: the current account's setups by name (the later one of a name
// kept) and its conversations by id; activating a row selects the conversation.
TEST_F(WorkspaceComposer, TheLauncherPreviewListsTheAccountsConversationsAndSetups) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      const struct {
        const char* id;
        const char* title;
        const char* setup;
        const char* purpose;
        bool other_account;
      } made[] = {{"loop:a", "Alpha", "Reviewer", "Reads diffs", false},
                  {"loop:b", "Beta", "Reviewer", "Reads later", false},
                  {"loop:c", "Gamma", " ", "", false},
                  {"loop:d", "Delta", "Elsewhere", "", true}};
      for (const auto& m : made) {
        chat::Conversation c;
        c.title = m.title;
        c.configuration.name = m.setup;
        c.configuration.purpose = m.purpose;
        c.conversation_namespace = m.other_account ? "another" : p.connection_namespace;
        p.store.conversations[m.id] = c;
      }
      cx.notify();
    });
  });
  const auto rows = [&](const char* action) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx);
      EXPECT_EQ(ws.route_shell_action(action, cx), std::nullopt);
    });
    std::vector<std::string> names;
    EXPECT_TRUE(pump_until([&] {
      auto view = shown_state();
      if (view.preview) names = view.preview->items;
      return view.preview.has_value();
    }));
    return names;
  };
  EXPECT_EQ(rows("preview:lower"), (std::vector<std::string>{"Alpha", "Beta", "Gamma"}));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:item:1", cx); }), std::nullopt);
  EXPECT_EQ(with([&](glaze::App& app) { return panel.read(app).store.selected; }), "loop:b");
  EXPECT_EQ(rows("preview:upper"), std::vector<std::string>{"Reviewer"});
}

// The web upper list is the browser's saved addresses as they are at each look, not a copy
// taken at the opening.
TEST_F(WorkspaceComposer, TheWebUpperListFollowsTheBrowsersSavedAddresses) {
  auto browser = *on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().browser(); });
  const auto save = [&](std::vector<std::string> addresses) {
    with([&](glaze::App& app) {
      browser.update(app, [&](ui::browser::BrowserPanel& p, auto& cx) { p.set_favorites(std::move(addresses), cx); });
    });
  };
  const auto names = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::string> out;
      for (const auto& row : ws.preview_items(cx.app())) out.push_back(row.name);
      return out;
    });
  };
  save({"https://one.example/", "https://two.example/"});
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx);
    EXPECT_EQ(ws.route_shell_action("preview:upper", cx), std::nullopt);
  });
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.launcher_menu_open(); }); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview_state()->mode; }),
            launcher_preview::LauncherPreviewMode::WebAddresses);
  EXPECT_EQ(names(), (std::vector<std::string>{"https://one.example/", "https://two.example/"}));
  save({"https://three.example/"});
  EXPECT_EQ(names(), std::vector<std::string>{"https://three.example/"});
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:item:1", cx); }),
            std::string(launcher_preview::kSelectionChanged));
}

// Captured text reaches the Web composer's destination: the selected tab's address draft, or the
// entry field's with no tab; the same text again only moves the caret; a tab that is gone, or a
// draft that is no address, is refused and changes no draft. Typing in the Web composer is not
// undone by the browser's next change.
TEST_F(WorkspaceComposer, CapturedTextReachesTheBrowsersAddressDrafts) {
  using ui::chat_dictation::ComposerBinding;
  namespace br = ui::browser;
  auto browser = *on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().browser(); });
  const auto panel = [&](auto f) {
    return with([&](glaze::App& app) { return browser.update(app, [&](br::BrowserPanel& p, auto& cx) { return f(p, cx); }); });
  };
  const auto route = [&](const ComposerBinding& binding, std::string text, std::uint64_t anchor, std::uint64_t head) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.route_to_composer_binding(binding, std::move(text), anchor, head, cx);
    });
    pump_until([] { return false; }, 20ms);
  };
  const auto retained = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().browser; }); };

  // No tab: the entry field's draft, which the Web composer shows.
  const auto entry = on_workspace([](Workspace& ws, auto& cx) { return ws.composer_target(WorkspaceMode::web, cx.app()); });
  ASSERT_EQ(entry.destination, DraftDestination::browser_entry());
  route(entry, "halvo.dev/docs", 5, 9);
  EXPECT_EQ(retained().entry_draft.text, "halvo.dev/docs");
  EXPECT_EQ(retained().entry_draft.selection.head, 9u);
  EXPECT_EQ(with([&](glaze::App& app) { return browser.read(app).state().entry_draft.text; }), "halvo.dev/docs");

  // Two blank tabs (no page is opened for them); the second is selected and takes the text.
  const std::string first = panel([](br::BrowserPanel& p, auto& cx) { return p.open_in_new_tab("", cx).value(); });
  const std::string second = panel([](br::BrowserPanel& p, auto& cx) { return p.open_in_new_tab("", cx).value(); });
  pump_until([] { return false; }, 20ms);
  const auto tab = on_workspace([](Workspace& ws, auto& cx) { return ws.composer_target(WorkspaceMode::web, cx.app()); });
  ASSERT_EQ(tab.destination, DraftDestination::browser_tab(second));
  route(tab, "example.org", 11, 11);
  const auto address = [&](const std::string& id) {
    return with([&](glaze::App& app) { return browser.read(app).state().tabs.at(id).address; });
  };
  const Draft placed = address(second);
  EXPECT_EQ(placed.text, "example.org");
  EXPECT_EQ(retained().tabs.at(second).address, placed);
  EXPECT_EQ(address(first).text, "");
  EXPECT_EQ(notice(), std::nullopt);
  // The same text again: only the caret moves, the revision stays.
  route(tab, "example.org", 0, 7);
  EXPECT_EQ(address(second).revision, placed.revision);
  EXPECT_EQ(address(second).selection.anchor, 0u);
  EXPECT_EQ(address(second).selection.head, 7u);

  // The panel refuses a tab it no longer has and a draft that is not an address.
  EXPECT_EQ(panel([](br::BrowserPanel& p, auto& cx) {
              return p.place_address_draft(DraftDestination::browser_tab("tab-gone"), "x", 1, 1, cx).error().message;
            }),
            br::kCapturedTabClosed);
  EXPECT_EQ(panel([](br::BrowserPanel& p, auto& cx) {
              return p.place_address_draft(DraftDestination::search(), "x", 1, 1, cx).error().message;
            }),
            br::kNotBrowserAddress);
  // Routed into a closed tab, the words wait in private recovery and nothing else changes.
  ASSERT_TRUE(panel([&](br::BrowserPanel& p, auto& cx) { return p.close_tab(first, cx).has_value(); }));
  pump_until([] { return false; }, 20ms);
  route(ComposerBinding{"", DraftDestination::browser_tab(first), WorkspaceMode::web}, "lost words", 10, 10);
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  EXPECT_EQ(address(second).text, "example.org");
  const auto gone = DraftDestination::browser_tab(first).to_json();
  ASSERT_TRUE(gone.has_value());
  EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery.at(*gone).text; }),
            "lost words");
  route(ComposerBinding{"", DraftDestination::search(), WorkspaceMode::web}, "a query", 7, 7);
  EXPECT_EQ(notice(), std::string(br::kNotBrowserAddress));

  // Typed into the Web composer, then the browser publishes a change: the typed draft stays.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.composer(WorkspaceMode::web).update(cx.app(), [](input::TextInput& field, auto& fcx) { field.set_text("typed here", fcx); });
  });
  pump_until([] { return false; }, 20ms);
  ASSERT_EQ(retained().entry_draft.text, "typed here");
  ASSERT_TRUE(panel([](br::BrowserPanel& p, auto& cx) { return p.new_tab(cx).has_value(); }));
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(retained().tabs.size(), 2u);
  EXPECT_EQ(retained().entry_draft.text, "typed here");
}

// The tab list's "Import cookies from clipboard" starts the cookie import: it closes the list,
// and the import's own refusals, in their order, become the notice.
TEST_F(WorkspaceComposer, TheTabListStartsTheCookieImport) {
  const auto import = [&] {
    return on_workspace([](Workspace& ws, auto& cx) {
      EXPECT_EQ(ws.route_shell_action("browser:tabs", cx), std::nullopt);
      EXPECT_TRUE(ws.join<BrowserJoin>().tab_list_open());
      auto answer = ws.route_shell_action("browser:import-cookies", cx);
      EXPECT_FALSE(ws.join<BrowserJoin>().tab_list_open());
      return answer;
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  EXPECT_EQ(import(), std::nullopt);
  EXPECT_EQ(notice(), "Copy a cookie JSON array first.");
  with([](glaze::App& app) {
    app.platform().write_to_clipboard(glaze::ClipboardItem{{glaze::ClipboardString{R"([{"name":"a","value":"1"}])", std::nullopt}}});
  });
  EXPECT_EQ(import(), std::nullopt);
  EXPECT_EQ(notice(), "Open an HTTPS page first.");
  // Outside the shown Browser the verb is the toolbar's, no longer active.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:import-cookies", cx); }),
            "The browser toolbar is no longer active.");
}

// The music lists are the panel's playlists and its tray rows, read live, each keyed with the
// panel's list generation; activating a playlist row selects it in the panel.
TEST_F(WorkspaceComposer, TheMusicListsAreThePanelsPlaylistsAndTrayRows) {
  auto music = *on_workspace([](Workspace& ws, auto&) { return ws.music_panel(); });
  // Opens the list, lets the panel's refresh it asked for settle, then gives the panel its rows.
  const auto open = [&](const char* action) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx);
      EXPECT_EQ(ws.route_shell_action(action, cx), std::nullopt);
    });
    EXPECT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, auto&) { return ws.launcher_menu_open(); }) &&
             with([&](glaze::App& app) { return music.read(app).panel_session.in_flight.empty(); });
    }));
    with([&](glaze::App& app) {
      music.update(app, [](ui::music::MusicPanel& p, auto&) {
        p.panel_session.playlists = {{"p1", "Morning"}, {"p2", "Evening"}};
        p.panel_session.selected_playlist.reset();
        p.panel_session.track_rows = {{"spotify:track:1", "Song", "Band"}};
      });
    });
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::pair<std::string, std::string>> out;
      for (const auto& row : ws.preview_items(cx.app()))
        out.emplace_back(row.name, std::get<launcher_preview::MusicAction>(row.kind).key);
      return out;
    });
  };
  const auto generation = [&] { return with([&](glaze::App& app) { return music.read(app).list_generation; }); };
  auto rows = open("preview:upper");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview_state()->mode; }),
            launcher_preview::LauncherPreviewMode::MusicPlaylists);
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{{"Morning", fmt::format("playlist:{}:p1", generation())},
                                                                    {"Evening", fmt::format("playlist:{}:p2", generation())}}));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:item:1", cx); }), std::nullopt);
  EXPECT_EQ(with([&](glaze::App& app) { return music.read(app).panel_selection; }), std::optional<std::size_t>(1));
  rows = open("preview:lower");
  EXPECT_EQ(rows, (std::vector<std::pair<std::string, std::string>>{
                      {"Song \u00b7 Band", fmt::format("tray.play:{}:spotify:track:1", generation())}}));
}

// The Plugins list's Cubbo entry opens the extraction view; MicroVMs shows the micro-VM view and
// its Back returns; without a signed-in account an extraction is refused in the panel's words.
TEST_F(WorkspaceComposer, CubboOpensWithItsMicroVmViewAndRefusesExtractionSignedOut) {
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.open_destination(9, cx); }), std::nullopt);
  const auto surface = [&] { return workspace_view::surface_export_name(*shown_state().surface); };
  EXPECT_EQ(surface(), "Builtin(Cubbo)");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::plugins);
  const auto route = [&](std::string command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  // Opened once: the panel's revision is 1.
  EXPECT_EQ(route("cubbo:0:extract"), "The Cubbo view changed. Choose its current action.");
  EXPECT_EQ(route("cubbo:1:extract"), "Sign in again to the account that owns this extraction.");
  EXPECT_EQ(route("cubbo:1:microvms"), std::nullopt);
  EXPECT_EQ(surface(), "Builtin(Cubbo)");
  EXPECT_EQ(route("cubbo:1:extract"), "Cubbo extraction is no longer active.");
  EXPECT_EQ(route("cubbo-vm:999:back"), "The MicroVM view changed. Choose its current action.");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  EXPECT_EQ(route("cubbo-vm:1:back"), "The MicroVM inspector is no longer active.");
  // With nothing running in Cubbo or the micro-VM view, their step of the quit ends at once.
  on_workspace([](Workspace& ws, auto& cx) { ws.quit(cx); });
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
}

// The wait for a retained hide: looks until an answer arrives; success keeps the notice, a
// failure replaces it word for word, an owner gone before answering says so.
TEST_F(WorkspaceComposer, ARetainedHideAnswerReachesTheNoticeOnlyWhenItFailed) {
  const struct {
    const char* what;
    std::optional<Status> answer;
    std::string notice;
  } cases[] = {
      {"success", Status{}, "Earlier notice."},
      {"failure", fail("The compositor kept the window mapped."), "The compositor kept the window mapped."},
      {"owner gone", fail(compositor_window::kHidingOwnerStopped), compositor_window::kHidingOwnerStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto looks = std::make_shared<int>(0);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_notice("Earlier notice.", cx);
      await_retained_hide(
          [looks, answer = c.answer]() -> std::optional<Status> {
            if (++*looks < 3) return std::nullopt;
            return answer;
          },
          cx);
    });
    EXPECT_TRUE(pump_until([&] { return *looks >= 3; }));
    pump_until([] { return false; }, 50ms);
    EXPECT_EQ(*looks, 3);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.notice(); }), c.notice);
  }
}

// Each edit reaches the disk through one debounced save; a write the worker could not finish is
// shown by the next save pass, and the draft stays in memory for the one after.
TEST_F(WorkspaceComposer, TypedDraftsAreSavedAndAFailedWriteIsShown) {
  const auto on_disk = [&] {
    std::ifstream in(dir / "Recovery/retained-state.json");
    std::ostringstream out;
    out << in.rdbuf();
    auto decoded = retained::decode_retained_state(out.str());
    if (!decoded || !decoded->conversations.conversations.contains("loop:a")) return std::string("<none>");
    return decoded->conversations.conversations.at("loop:a").draft.text;
  };
  select("loop:a");
  type("first words");
  ASSERT_TRUE(pump_until([&] { return on_disk() == "first words"; })) << on_disk();
  EXPECT_EQ(notice(), std::nullopt);
  // The private directory is replaced: the next write fails on the worker's thread.
  ASSERT_EQ(::rename((dir / "Recovery").c_str(), (dir / "Recovery.moved").c_str()), 0);
  ASSERT_EQ(::mkdir((dir / "Recovery").c_str(), 0700), 0);
  type(" more");
  const auto failed = [&] {
    const auto shown = notice();
    return shown && shown->starts_with(kDraftSaveFailed);
  };
  // The pass after the failed write shows it; typing on keeps scheduling passes.
  ASSERT_TRUE(pump_until([&] {
    if (!failed()) type(".");
    return failed();
  })) << notice().value_or("no notice");
  EXPECT_TRUE(composer_text(WorkspaceMode::chat).starts_with("first words more"));
  // The directory comes back: the next draft reaches the disk and the failure is no longer shown.
  ASSERT_EQ(::rmdir((dir / "Recovery").c_str()), 0);
  ASSERT_EQ(::rename((dir / "Recovery.moved").c_str(), (dir / "Recovery").c_str()), 0);
  ASSERT_TRUE(pump_until([&] {
    if (failed()) type("!");
    return !failed();
  })) << notice().value_or("no notice");
  EXPECT_TRUE(on_disk().starts_with("first words more")) << on_disk();
}

// Dictation started in one conversation's composer writes only that conversation's draft,
// stops recording once the composer serves another conversation (placing nothing there), and
// is cleaned up only after the draft holding its text was saved, once its conversation is back.
TEST_F(WorkspaceComposer, DictationLandsOnlyInTheDraftItWasStartedFor) {
  const auto draft = [&](std::string key) {
    return on_workspace([&](Workspace& ws, auto&) {
      const auto& kept = ws.retained_state().conversations.conversations;
      auto found = kept.find(key);
      return found == kept.end() ? std::string() : found->second.draft.text;
    });
  };
  const auto speak = [&](std::string transcript, std::uint64_t revision) {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = std::move(transcript);
    recording->status.speech_revision = revision;
  };
  const auto dictate = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); });
  };

  select("loop:a");
  type("Note:");
  EXPECT_EQ(dictate(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  speak("hello world", 1);
  ASSERT_TRUE(pump_until([&] { return draft("loop:a") == "Note: hello world"; })) << draft("loop:a");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "Note: hello world");
  EXPECT_EQ(draft("loop:b"), "");
  // The words so far take a line of their own in the chat bar, which sizes the window with it.
  const auto line_mode = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.dictation_transcript_mode(); }); };
  EXPECT_EQ(line_mode(), WorkspaceMode::chat);
  // The bar keeps its dictation: it is not expanded over it.
  const auto presentation = on_workspace([](Workspace& ws, auto&) { return ws.presentation(); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-expand", cx); }),
            std::optional<std::string>("Stop dictation before expanding Messenger."));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), presentation);

  // The composer now serves loop:b: the recording stops, and the words that were still on their
  // way reach no draft until loop:a is back.
  const auto recording_now = [&] {
    std::lock_guard lock(recording->mutex);
    return recording->status.active;
  };
  auto dictation = *on_workspace([](Workspace& ws, auto&) { return ws.chat_dictation(); });
  select("loop:b");
  EXPECT_FALSE(recording_now());
  speak("hello world again", 2);
  pump_until([] { return false; }, 300ms);
  EXPECT_FALSE(with([&](glaze::App& app) { return dictation.read(app).is_active(); }));
  EXPECT_EQ(line_mode(), std::nullopt);
  EXPECT_EQ(draft("loop:b"), "");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
  EXPECT_EQ(draft("loop:a"), "Note: hello world");
  {
    std::lock_guard lock(recording->mutex);
    EXPECT_EQ(recording->cleanups, 0);
  }

  // Back in loop:a its last words are placed; the drafts are saved, then the recording is
  // cleaned up, with no second recording started.
  select("loop:a");
  ASSERT_TRUE(pump_until([&] { return draft("loop:a") == "Note: hello world again"; })) << draft("loop:a");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "Note: hello world again");
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->cleanups == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    EXPECT_EQ(recording->starts, 1);
  }
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !dictation.read(app).owner(); }); }));
  EXPECT_EQ(line_mode(), std::nullopt);
  // The return to loop:a is saved by the retention writer after the draft it placed: wait for
  // the write that has both.
  auto saved = retained::restore_retained_state(dir.path());
  pump_until([&] {
    saved = retained::restore_retained_state(dir.path());
    return saved.state && saved.state->conversations.selected_conversation == std::optional<std::string>("loop:a");
  });
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->conversations.conversations.at("loop:a").draft.text, "Note: hello world again");
  // The saved part also names the conversation shown and its account namespace.
  EXPECT_EQ(saved.state->conversations.selected_conversation, std::optional<std::string>("loop:a"));
  EXPECT_EQ(saved.state->conversations.namespace_name,
            on_workspace([](Workspace& ws, auto& cx) { return ws.join<ChatJoin>().connection_namespace(cx.app()); }));
  EXPECT_EQ(draft("loop:b"), "");
  EXPECT_EQ(notice(), std::nullopt);
}

TEST_F(WorkspaceComposer, DictationIsRefusedOutsideChatAndWithoutADraft) {
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
              return ws.route_shell_action("chat-dictation", cx);
            }),
            std::string(kChatNotActive));
  // A mode whose composer keeps no text of its own has no draft to dictate into.
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.toggle_composer_dictation(WorkspaceMode::plugins, cx);
            }),
            std::string(kDraftUnavailable));
  // Text routed to a destination that is gone is kept in private recovery, never dropped.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ui::chat_dictation::ComposerBinding gone{"loop", DraftDestination::conversation("loop:missing"), WorkspaceMode::chat};
    ws.route_to_composer_binding(gone, "kept words", 10, 10, cx);
  });
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  auto kept = on_workspace([](Workspace& ws, auto&) { return ws.retained_state().captured_draft_recovery; });
  auto identity = DraftDestination::conversation("loop:missing").to_json();
  ASSERT_TRUE(identity.has_value());
  ASSERT_TRUE(kept.contains(*identity));
  EXPECT_EQ(kept.at(*identity).text, "kept words");
  std::lock_guard lock(recording->mutex);
  EXPECT_EQ(recording->starts, 0);
}

// The dictation key pressed while the shown mode's composer holds the keys dictates into that
// composer, outside Chat too: the words land in the mode's field and draft, the bar offers its
// Stop, and each way of stopping (the key again, the Stop control's verb, Enter, Control+C
// clearing the field, the palette key hiding the window) ends the recording, after which the draft is saved and the recording
// cleaned up, also when the words were cleared before the save.
TEST_F(WorkspaceComposer, TheDictationKeyDictatesIntoTheFocusedComposerOfTheModeShown) {
  enum class Stop { Key, Verb, Enter, Clear, Hide };
  struct Case {
    WorkspaceMode mode;
    Stop stop;
    std::string saved;  // the mode's draft once saved
  };
  const std::vector<Case> cases = {
      {WorkspaceMode::files, Stop::Key, "spoken words"},
      {WorkspaceMode::web, Stop::Clear, ""},
      {WorkspaceMode::symbols, Stop::Verb, "spoken words"},
      {WorkspaceMode::projects, Stop::Enter, "spoken words"},
      {WorkspaceMode::sources, Stop::Hide, "spoken words"},
  };
  native->simulate_active(true);
  const auto dictation_key = [&] { on_workspace([](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(25, 0, cx); }); };
  const auto recorded = [&](int FakeRecording::*count) {
    std::lock_guard lock(recording->mutex);
    return recording.get()->*count;
  };
  // While no element of the window holds the keys the dictation action does nothing, and with
  // the keys in the composer it dictates there.
  on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  with([&](glaze::App& app) {
    (void)app.update_window(native->handle.window_id, [](glaze::Window& window, glaze::App&) { window.focus(std::nullopt); });
  });
  on_workspace([](Workspace& ws, auto& cx) { ws.run_hotkey_action({HotkeyKind::Dictate, {}}, cx); });
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(recorded(&FakeRecording::starts), 0);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.chat_dictation()->read(cx.app()).is_active(); }));
  EXPECT_EQ(notice(), std::nullopt);
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(mode_title(c.mode)));
    ++n;
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(c.mode, kCommandBarPresentation, cx); });
    frame();
    dictation_key();
    ASSERT_TRUE(pump_until([&] { return recorded(&FakeRecording::starts) == n; })) << notice().value_or("no notice");
    {
      std::lock_guard lock(recording->mutex);
      recording->status.transcript = "spoken words";
      recording->status.speech_revision = 1;
    }
    ASSERT_TRUE(pump_until([&] { return composer_text(c.mode) == "spoken words"; })) << composer_text(c.mode);
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) {
                auto destination = ws.composer_destination(c.mode, cx.app());
                return destination && destination->draft ? destination->draft->text : std::string("no draft");
              }),
              "spoken words");
    frame();
    EXPECT_TRUE(shown_state().field_dictation_here);
    // The words heard so far show in the live-text box over the field.
    EXPECT_EQ(shown_state().dictation_live_text, std::optional<std::string>("spoken words"));
    switch (c.stop) {
      case Stop::Key: dictation_key(); break;
      case Stop::Verb:
        EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("field-dictation-stop", cx); }),
                  std::nullopt);
        break;
      case Stop::Enter: press_enter(); break;
      case Stop::Clear:
        native->simulate_input(glaze::KeyDownEvent{{{.control = true}, "c", std::nullopt}, false});
        native->simulate_frame_request();
        break;
      case Stop::Hide:
        on_workspace([](Workspace& ws, auto& cx) { ws.run_hotkey_action({HotkeyKind::TogglePalette, {}}, cx); });
        break;
    }
    ASSERT_TRUE(pump_until([&] { return recorded(&FakeRecording::cleanups) == n; })) << notice().value_or("no notice");
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([](Workspace& ws, auto& cx) { return !ws.chat_dictation()->read(cx.app()).owner(); });
    }));
    EXPECT_FALSE(shown_state().field_dictation_here);
    EXPECT_EQ(shown_state().dictation_live_text, std::nullopt);
    std::string kept = "nothing saved";
    EXPECT_TRUE(pump_until([&] {
      auto saved = retained::restore_retained_state(dir.path());
      if (!saved.state) return false;
      kept = c.mode == WorkspaceMode::files ? saved.state->search.query.text
             : c.mode == WorkspaceMode::web ? saved.state->browser.entry_draft.text
                                            : saved.state->auxiliary_drafts[c.mode.id()].text;
      return kept == c.saved;
    })) << kept;
    EXPECT_EQ(composer_text(c.mode), c.saved);
  }
  // Each recording was started and cleaned up once.
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(recorded(&FakeRecording::starts), n);
  EXPECT_EQ(recorded(&FakeRecording::cleanups), n);
}

// Without a usable provider, Enter in the chat composer says so in the chat's own sentence and
// the typed words stay in the field and its draft; nothing reaches the provider.
TEST_F(WorkspaceComposer, EnterWithoutAUsableProviderShowsTheChatRefusalAndKeepsTheDraft) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      p.provider_valid = false;
      cx.notify();
    });
  });
  type("keep these words");
  press_enter();
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(notice(), std::string(chat::kSaveValidProvider));
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "keep these words");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.entry_draft.text; }),
            "keep these words");
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bodies.empty());
}

TEST_F(WorkspaceComposer, SearchAndPaperTakeTheTextSubmittedInTheirComposers) {
  // Enter on typed text the results answer opens what they select, as the Search bar's open
  // action does: with no result to open, the query as typed goes to Symbols.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  frame();
  type("minutes ");
  press_enter();
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode(WorkspaceMode::symbols));
  EXPECT_EQ(composer_text(WorkspaceMode::symbols), "minutes ");
  // Text the results do not answer yet is searched for; it never claims the panel is missing.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.composer(WorkspaceMode::files).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("report", fcx); });
    ws.submit_composer(WorkspaceMode::files, "report", cx);
  });
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).query(); }), "report");

  // Paper opens a search for text that is not a web address, in the reader's workspace view.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::paper, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::paper).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("cats & dogs", fcx); });
    ws.submit_composer(WorkspaceMode::paper, "cats & dogs", cx);
  });
  EXPECT_EQ(notice(), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<PagesJoin>().paper()->read(cx.app()).destination(); }),
            std::string(ui::native_page::kPaperSearchPrefix) + "cats%20%26%20dogs");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);
  EXPECT_EQ(composer_text(WorkspaceMode::paper), "");

  // Blank text is refused and an address opens as it stands.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::paper, "  ", cx); });
  EXPECT_EQ(notice(), "Enter a Paper address or search.");
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::paper, "https://example.org/paper", cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<PagesJoin>().paper()->read(cx.app()).destination(); }),
            std::optional<std::string>("https://example.org/paper"));
}

TEST_F(WorkspaceComposer, RefusedAndStagedTextStaysInAComposer) {
  // A malformed command is refused and nothing is sent; the text stays in the chat composer.
  type(" /ask hi");
  press_enter();
  EXPECT_EQ(notice(), "MalformedCommand: use an exact command followed by a space and text, for example /ask "
                      "your question. Draft retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), " /ask hi");

  // From the terminal bar, before the terminal was ever shown, a line asks the pane for its
  // shell and waits for it: no refusal, and it stays in the composer until the service took it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kCommandBarPresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::terminal).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("pwd", fcx); });
    ws.submit_composer(WorkspaceMode::terminal, "pwd", cx);
  });
  EXPECT_NE(notice(), std::optional<std::string>(std::string(kNoTerminalSession)));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "pwd");

  // A terminal command while the pane's session is still being made waits for it: no refusal,
  // and the line stays in the composer until the service took it.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::terminal).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("ls", fcx); });
    ws.submit_composer(WorkspaceMode::terminal, "ls", cx);
  });
  EXPECT_NE(notice(), std::optional<std::string>(std::string(kNoTerminalSession)));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "ls");

  // A routed command stages its text in the destination's composer and shows that mode.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::terminal, "/web halvo.dev", cx); });
  EXPECT_EQ(notice(), "Text staged in Browser. Review it and submit again to continue.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kResultsPresentation);
  EXPECT_EQ(composer_text(WorkspaceMode::web), "halvo.dev");

  // Staging into chat while its composer holds other text is refused: both texts stay.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "/ask other", cx); });
  EXPECT_EQ(notice(),
            "The destination has editing or composition in progress. Finish or clear it first; both drafts retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), " /ask hi");
  EXPECT_EQ(composer_text(WorkspaceMode::web), "halvo.dev");

  // A composer that is not the shown one submits nothing.
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::chat, "late", cx); });
  EXPECT_EQ(notice(), std::string(kDestinationChanged));
  std::lock_guard lock(mutex);
  EXPECT_TRUE(bodies.empty());
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

TEST_F(WorkspaceComposer, ShellCommandsRunOrRefuseWithTheirSentence) {
  struct Case {
    std::string command;
    WorkspaceMode from_mode;
    std::uint8_t from_presentation;
    std::optional<std::string> refusal;
    WorkspaceMode mode;  // shown afterwards
    std::uint8_t presentation;
  };
  constexpr auto chat = WorkspaceMode::chat;
  constexpr auto web = WorkspaceMode::web;
  constexpr auto files = WorkspaceMode::files;
  constexpr std::uint8_t bar = kCommandBarPresentation, shown = kWorkspacePresentation, expanded = 3;
  const std::string not_connected(kNotConnected);
  const Case cases[] = {
      {"quicklink:submit:7", chat, shown, "The Quicklink prompt is no longer active.", chat, shown},
      {"multi-tool:run", chat, shown, "Multi Tool is no longer open.", chat, shown},
      {"cubbo-vm:start", chat, shown, "The MicroVM inspector is no longer active.", chat, shown},
      {"sources:refresh", chat, shown, "Sources is no longer active.", chat, shown},
      {"sources:refresh", WorkspaceMode::sources, shown, std::nullopt, WorkspaceMode::sources, shown},
      {"sources:select:9:0", WorkspaceMode::sources, shown, "Sources results changed", WorkspaceMode::sources, shown},
      {"plugins:open", files, bar, "Plugins is not the active surface.", files, bar},
      {"plugins:open", WorkspaceMode::plugins, shown, std::string(halvo::plugins::kGone), WorkspaceMode::plugins, shown},
      {"browser:submit", chat, shown, "The Web composer is no longer active.", chat, shown},
      {"browser:back", web, bar, "The browser toolbar is no longer active.", web, bar},
      {"browser:select-tab:1", web, shown, std::string(kBrowserActionUnavailable), web, shown},
      {"browser:return-results", web, shown, "There are no Web results to return to.", web, shown},
      {"chat-expand", files, bar, std::string(kChatNotActive), files, bar},
      {"chat-expand", chat, bar, std::nullopt, chat, shown},
      {"mode:terminal", chat, bar, std::nullopt, WorkspaceMode::terminal, shown},
      {"mode:settings", chat, bar, std::nullopt, WorkspaceMode::settings, expanded},
      {"mode:music", chat, shown, std::nullopt, WorkspaceMode::music, bar},
      {"compact-mode:web", chat, shown, std::nullopt, web, bar},
      {"mode:nothing", chat, shown, not_connected, chat, shown},
      {"back-to-source", files, shown, "Back to source is available from contextual Chat.", files, shown},
      {"back-to-source", chat, shown, "This conversation has no live source return target.", chat, shown},
      {"catalogue:open", chat, shown, "Catalogue results are not the active surface.", chat, shown},
      {"project-open", chat, shown, "The candidate Display service is unavailable.", chat, shown},
      {"focus", chat, shown, std::string(kFocusNeedsHyprland), chat, shown},
      {"restore-presentation", chat, shown, std::string(kFullsizeNeedsHyprland), chat, shown},
      {"window-close", chat, shown, std::nullopt, chat, bar},
      {"collapse", chat, expanded, std::nullopt, chat, bar},
      {"ask-about-view", WorkspaceMode::terminal, bar, std::string(kAskNeedsExpandedView), WorkspaceMode::terminal, bar},
      {"ask-about-view", chat, expanded, std::string(kAskNeedsExpandedView), chat, expanded},
      {"ask-about-view", files, shown, std::string(kNoFileSelected), files, shown},
      {"ask-about-view", web, shown, std::string(kNoBrowserTab), web, shown},
      {"ask-about-view", WorkspaceMode::music, shown, std::string(kNoTrackMetadata), WorkspaceMode::music, shown},
      {"ask-about-view", WorkspaceMode::notes, shown, std::string(kEmptyTextView), WorkspaceMode::notes, shown},
      {"ask-about-view", WorkspaceMode::system, expanded, std::string(kNoEvidencePreview), WorkspaceMode::system, expanded},
      {"ask-about-view", WorkspaceMode::terminal, shown, std::string(kNoLiveTerminalSession), WorkspaceMode::terminal, shown},
      {"size", chat, bar, std::nullopt, chat, shown},
      {"settings", files, bar, std::nullopt, WorkspaceMode::settings, expanded},
      {"chat-settings", files, bar, std::nullopt, WorkspaceMode::settings, expanded},
      {"save", files, shown, std::nullopt, files, shown},
      {"capture-reveal", chat, shown, "No capture surface is open.", chat, shown},
      {"capture-reveal", WorkspaceMode::notes, shown, "This capture has no saved file receipt.", WorkspaceMode::notes, shown},
      {"copy-note", chat, shown, std::nullopt, chat, shown},
      {"open-notes-gallery", chat, shown, "Open the Notes workspace to browse saved notes.", chat, shown},
      // The Chat toolbar's verb for the sidebar, as "sidebar" is the bar's.
      {"sidebar-toggle", chat, shown, std::nullopt, chat, shown},
      {"sidebar-toggle", chat, shown, std::nullopt, chat, shown},
      // The launcher preview's actions: the bar cycle (the default bars, Chat among them) and the
      // mode chooser.
      {"preview:next", chat, bar, std::nullopt, WorkspaceMode::music, bar},
      {"preview:previous", web, bar, std::nullopt, WorkspaceMode::terminal, bar},
      {"preview:close", chat, bar, std::nullopt, chat, bar},
      {"preview:item:2", chat, bar, std::string(kLauncherMenuClosed), chat, bar},
      {"preview:item:two", chat, bar, std::string(kUnknownMenuAction), chat, bar},
      {"preview:sideways", chat, bar, std::string(kUnknownMenuAction), chat, bar},
      {"window-minimize", chat, shown, std::nullopt, chat, shown},
      {"search-folder", files, bar, std::nullopt, files, shown},
      {"search-all", chat, shown, std::nullopt, files, shown},
      {"launcher-tray", WorkspaceMode::music, bar, std::nullopt, WorkspaceMode::music, shown},
      {"window-close", chat, bar, std::nullopt, chat, bar},
      {"chat.profile.current", files, shown, std::string(kChatNotActive), files, shown},
      {"chat.profile.current", chat, bar, std::string(kChatNotActive), chat, bar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(c.from_mode, c.from_presentation, cx); });
    auto result = on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(c.command, cx); });
    EXPECT_EQ(result, c.refusal);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.mode);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
  }
  // The chat shows why going back failed.
  auto panel = on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  EXPECT_EQ(with([&](glaze::App& app) { return panel->read(app).notice; }),
            "This conversation has no live source return target.");

  // "copy-note" puts the Notes draft on the clipboard whole, and a blank draft nowhere.
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("  ", fcx); });
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("copy-note", cx); }), std::nullopt);
  EXPECT_FALSE(with([](glaze::App& app) { return app.platform().read_from_clipboard().has_value(); }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("Buy milk\nand eggs", fcx); });
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("copy-note", cx); }), std::nullopt);
  EXPECT_EQ(with([](glaze::App& app) { return app.platform().read_from_clipboard()->text(); }), "Buy milk\nand eggs");
  // The same draft is what Ask about this view hands to Chat.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }), std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);

  // A read-only preview shown in Files is saved, recorded and asked about as no note.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return ws.join<DocumentJoin>().open_read_only(ws, "Terminal output", "line one\n", cx);
            }),
            std::nullopt);
  for (const char* held : {"save", "copy-note", "capture-start", "capture-toggle", "capture-dictation",
                           "capture-destination", "ask-about-view"}) {
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(held, cx); }),
              std::optional<std::string>("This read-only preview has no Notes save, recording, dictation or Chat action."))
        << held;
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), files) << held;
  }
  on_workspace([](Workspace& ws, auto& cx) { ws.join<DocumentJoin>().close(ws, cx); });

  // In the music player "launcher-tray" opens and closes its tray of recent tracks.
  const auto tray_open = [&] {
    return on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).tray_open; });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  const bool was_open = tray_open();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("launcher-tray", cx); }), std::nullopt);
  EXPECT_NE(tray_open(), was_open);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("launcher-tray", cx); }), std::nullopt);
  EXPECT_EQ(tray_open(), was_open);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);

  // "chat-settings" shows Settings on its Chat section.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              return ws.join<SettingsJoin>().settings()->read(cx.app()).section;
            }),
            ui::settings::SectionChoice(ui::settings::Section::chat));

  // Settings opens on the page each verb names: "settings" on its first page whatever page was
  // shown last, the Chat view's profile chip and "chat-settings" on the Chat page,
  // "capture-destination" on the page with the notes folder, saying so, and the Chat sidebar's
  // Connectors entry on the Connectors tab.
  using ui::settings::Section;
  struct Page {
    const char* command;
    WorkspaceMode from;
    ui::settings::SectionChoice section;
    std::optional<std::string> notice;
  };
  const Page pages[] = {
      {"chat.profile.current", chat, Section::chat, std::nullopt},
      {"settings", files, Section::app, std::nullopt},
      {"chat-settings", web, Section::chat, std::nullopt},
      {"capture-destination", WorkspaceMode::notes, Section::app, "Note destination settings are open."},
      {"chat:connectors", chat, std::nullopt, std::nullopt},
  };
  for (const Page& page : pages) {
    SCOPED_TRACE(page.command);
    on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(page.from, kWorkspacePresentation, cx); });
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(page.command, cx); }), std::nullopt);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), expanded);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<SettingsJoin>().settings()->read(cx.app()).section; }),
              page.section);
    EXPECT_EQ(notice(), page.notice);
  }

  // "modes" opens the mode chooser.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:modes", cx); }),
            std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));

  // "tabs" toggles the tab list of the shown browser.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("browser:tabs", cx); }),
            std::nullopt);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<BrowserJoin>().tab_list_open(); }));
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

// The music player's track goes to Chat as a new conversation's source: its identity, provider
// and duration only, and the way back while the same track still plays.
TEST_F(WorkspaceComposer, AskAboutMusicAttachesThePlayingTrackAndGoesBackToIt) {
  const auto play = [&](std::string title, std::string track) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto&) {
        music::Snapshot s;
        s.ok = true;
        s.title = title;
        s.artist = "A, B";
        s.album = "Album";
        s.spotifyUrl = track;
        s.durationMs = 213500;
        p.panel_session.player = s;
      });
    });
  };
  play("Song", "spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  auto chat_entity = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  ASSERT_TRUE(pump_until([&] {
    return with([&](glaze::App& app) {
      const auto& p = chat_entity.read(app);
      return p.saving_enabled && p.provider_valid && !p.provider_save_pending;
    });
  }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  auto source = with([&](glaze::App& app) {
    const auto* conversation = chat_entity.read(app).selected_conversation();
    return conversation ? conversation->source : std::nullopt;
  });
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->title, "Music · Selected track");
  EXPECT_EQ(source->source_identifier, "track:spotify:track:4uLU6hMCjMI75M1A2tKUQC");
  // Nothing but the metadata: no title, artist or album text goes with it.
  EXPECT_EQ(source->content, "");
  EXPECT_EQ(source->metadata,
            "Track: spotify:track:4uLU6hMCjMI75M1A2tKUQC\nProvider: Spotify\nDuration: 213.5 seconds\n"
            "Track metadata only; no audio or lyrics attached.");

  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::music);

  // Another track is another source: the way back is refused.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  play("Other", "spotify:track:1301WleyT98MSxVHPZCA6M");
  EXPECT_NE(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
}

// The terminal's live session goes to Chat as a new conversation's source (metadata only), and
// "back-to-source" returns to the terminal only while it still shows that session.
TEST_F(WorkspaceComposer, AskAboutTheTerminalAttachesItsSessionAndGoesBackToIt) {
  auto set_session = [&](std::optional<std::string> session) {
    on_workspace([&](Workspace& ws, auto& cx) {
      auto pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
      pane.update(cx.app(), [&](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, session); });
    });
  };
  set_session("s1");
  // Chat takes a source once its storage and connection are ready.
  auto chat_entity = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  ASSERT_TRUE(pump_until([&] {
    return with([&](glaze::App& app) {
      const auto& p = chat_entity.read(app);
      return p.saving_enabled && p.provider_valid && !p.provider_save_pending;
    });
  }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  auto source = with([&](glaze::App& app) {
    const auto* conversation = chat_entity.read(app).selected_conversation();
    return conversation ? conversation->source : std::nullopt;
  });
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->source_identifier, "terminal:s1");
  EXPECT_EQ(source->title, "Terminal · Session metadata");
  EXPECT_TRUE(source->content.empty());
  EXPECT_EQ(source->metadata, std::string(kTerminalSourceNote));

  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::terminal);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), kWorkspacePresentation);

  // Another session in the pane is another source: the way back is refused and nothing moves.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  set_session("s2");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            "The source changed or closed. Its current draft and sessions were left untouched.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
}

// The Files view's highlighted row and the Notes view's draft each go to Chat as what the view
// shows: the row by its path (its contents stay behind), the draft as typed, leading spaces kept.
TEST_F(WorkspaceComposer, AskAboutFilesAndNotesAttachesTheSelectedPathAndTheDraft) {
  const std::string folder = dir / "Shown";
  std::filesystem::create_directories(folder);
  std::ofstream(folder + "/plan.txt") << "secret plan";
  auto chat_entity = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  ASSERT_TRUE(pump_until([&] {
    return with([&](glaze::App& app) {
      const auto& p = chat_entity.read(app);
      return p.saving_enabled && p.provider_valid && !p.provider_save_pending;
    });
  }));
  const auto attached = [&] {
    return with([&](glaze::App& app) {
      const auto* conversation = chat_entity.read(app).selected_conversation();
      return conversation ? conversation->source : std::nullopt;
    });
  };
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
    ws.join<FilesJoin>().files()->update(cx.app(), [&](ui::files::FilesView& v, auto& vcx) { v.show_file(folder + "/plan.txt", vcx); });
  });
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([&](Workspace& ws, auto& cx) {
      const auto* entry = ws.join<FilesJoin>().files()->read(cx.app()).panel().selected_entry();
      return entry && entry->path == folder + "/plan.txt";
    });
  }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  auto file = attached();
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->title, "Files · Selected path");
  EXPECT_EQ(file->source_identifier, "file:" + folder + "/plan.txt");
  EXPECT_TRUE(file->content.empty());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("back-to-source", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::files);

  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [](input::TextInput& f, auto& fcx) { f.set_text("  heron", fcx); });
  });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  auto note = attached();
  ASSERT_TRUE(note.has_value());
  EXPECT_EQ(note->title, "Notes");
  EXPECT_TRUE(note->source_identifier.starts_with("notes:")) << note->source_identifier;
  EXPECT_EQ(note->content, "  heron");
}

// A page's address goes to Chat without what could carry a secret or a session.
class WorkspaceWithAPage : public WorkspaceComposer {
 protected:
  void SetUp() override {
    adjust_start = [](WorkspaceStart& start) {
      if (!start.restored.state) start.restored.state.emplace();
      auto& browser = start.restored.state->browser;
      BrowserTabState tab;
      tab.committed_url = "https://ann:pw@news.example:8443/a/b?session=1#top";
      browser.tabs["tab-1-1"] = tab;
      browser.selected_tab = "tab-1-1";
    };
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithAPage, AskAboutTheWebAttachesTheCleanAddressOfTheSelectedTab) {
  auto chat_entity = on_workspace([](Workspace& ws, auto&) { return *ws.join<ChatJoin>().chat(); });
  ASSERT_TRUE(pump_until([&] {
    return with([&](glaze::App& app) {
      const auto& p = chat_entity.read(app);
      return p.saving_enabled && p.provider_valid && !p.provider_save_pending;
    });
  }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("ask-about-view", cx); }),
            std::nullopt);
  auto source = with([&](glaze::App& app) {
    const auto* conversation = chat_entity.read(app).selected_conversation();
    return conversation ? conversation->source : std::nullopt;
  });
  ASSERT_TRUE(source.has_value());
  EXPECT_EQ(source->title, "Browser · news.example");
  EXPECT_EQ(source->source_identifier, "browser:tab-1-1");
  EXPECT_EQ(source->metadata,
            "URL: https://news.example:8443/a/b\nURL credentials, query and fragment omitted. Page contents not attached.");
}

// A line typed for one terminal session is not run in another that took the pane's focus: the
// first Enter says so and keeps the line, the composer then follows the current session.
TEST_F(WorkspaceComposer, ALineTypedForAnotherSessionIsHeldOnce) {
  auto set_session = [&](std::optional<std::string> session) {
    on_workspace([&](Workspace& ws, auto& cx) {
      auto pane = ws.join<TerminalJoin>().workspace()->read(cx.app()).focused_terminal_panel();
      pane.update(cx.app(), [&](terminal::TerminalPanel& p, auto&) { p.set_live_snapshot_for_test(nullptr, session); });
    });
  };
  // Typed as keys would be: the whole field's text is replaced.
  const auto type_line = [&](const std::string& line) {
    const auto held = composer_text(WorkspaceMode::terminal).size();
    native->input_handler()->replace_range(glaze::Utf16Range{0, held}, line);
    native->simulate_frame_request();
  };
  const auto enter = [&] {
    on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
    press_enter();
    return notice();
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx); });
  frame();
  set_session("s1");
  type_line("echo for-s1");
  set_session("s2");
  EXPECT_EQ(enter(), std::string(kServiceSelectionChanged));
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "echo for-s1");
  EXPECT_NE(enter(), std::string(kServiceSelectionChanged));

  // A line sent empties the composer without an edit: the next line is typed for the session
  // shown then, not the one before.
  set_session("s4");
  type_line("echo for-s4");
  EXPECT_NE(enter(), std::string(kServiceSelectionChanged));

  // Text typed while the pane's shell is still coming is for the session that comes.
  type_line("");
  set_session(std::nullopt);
  type_line("echo early");
  set_session("s3");
  EXPECT_NE(enter(), std::string(kServiceSelectionChanged));
}

// A conversation deleted while an input method composes in its field: the composed text is kept
// in private recovery, once, and the user is told.
TEST_F(WorkspaceComposer, TextComposedForAVanishedConversationIsRetained) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  select("loop:a");
  ASSERT_NE(native->input_handler(), nullptr);
  native->input_handler()->replace_and_mark_range(std::nullopt, "kana", std::nullopt);
  native->simulate_frame_request();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.composition_active(cx.app()); }));
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) {
    panel.update(app, [&](chat::ChatPanel& p, glaze::Context<chat::ChatPanel>& cx) {
      p.store.conversations.erase("loop:a");
      p.store.selected = "loop:b";
      cx.notify();
    });
  });
  pump_until([] { return false; }, 20ms);
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  const std::string key = *DraftDestination::conversation("loop:a").to_json();
  auto kept = on_workspace([&](Workspace& ws, auto&) {
    auto found = ws.retained_state().captured_draft_recovery.find(key);
    return found == ws.retained_state().captured_draft_recovery.end() ? std::string("none") : found->second.text;
  });
  EXPECT_EQ(kept, "kana");
  // A conversation that still exists keeps its field as it is: no further message.
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  select("loop:b");
  EXPECT_EQ(notice(), std::nullopt);
}

// While the Chat account connection changes, text routed to Chat is refused and stays where it was.
TEST_F(WorkspaceComposer, RoutingToChatWaitsForASettledConnection) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  with([&](glaze::App& app) { panel.read(app).account_change->store(true); });
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.submit_composer(WorkspaceMode::web, "/ask routed", cx); });
  EXPECT_EQ(notice(), "Finish or recover the Chat account connection before routing text. Both drafts retained.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
}

// Text meant for one conversation never lands in another: a destination that names another
// conversation than the one taken with the text refuses it, ahead of an unsettled connection.
TEST_F(WorkspaceComposer, RoutedTextIsRefusedWhenItsDestinationNamesAnotherConversation) {
  auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<ChatJoin>().chat(); });
  select("loop:a");
  const RouteTarget meant = on_workspace([](Workspace& ws, auto& cx) { return ws.route_target(WorkspaceMode::chat, cx.app()); });
  select("loop:b");
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kWorkspacePresentation, cx); });
  const auto route = [&](const RouteTarget& target) {
    on_workspace([&](Workspace& ws, auto& cx) { ws.route_text_to_editor(target, "routed", cx); });
    return notice();
  };
  EXPECT_EQ(route(meant), std::string(kRouteTargetChanged));
  with([&](glaze::App& app) { panel.read(app).account_change->store(true); });
  EXPECT_EQ(route(meant), std::string(kRouteTargetChanged));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");

  // The conversation shown now takes it once the connection settled.
  with([&](glaze::App& app) { panel.read(app).account_change->store(false); });
  const RouteTarget current = on_workspace([](Workspace& ws, auto& cx) { return ws.route_target(WorkspaceMode::chat, cx.app()); });
  EXPECT_NE(current, meant);
  EXPECT_EQ(route(current), "Text staged in Chat. Review it and submit again to continue.");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "routed");
}

TEST_F(WorkspaceComposer, ApplicationsStartThroughGtkLaunchWithOneArgument) {
  // A stand-in gtk-launch first on PATH records how it was called.
  const std::string bin = dir / "bin";
  ASSERT_EQ(::mkdir(bin.c_str(), 0700), 0);
  const std::string record = dir / "launched";
  {
    std::ofstream script(bin + "/gtk-launch");
    script << "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$@\" > '" << record << ".part' && mv '" << record << ".part' '"
           << record << "'\n";
  }
  ASSERT_EQ(::chmod((bin + "/gtk-launch").c_str(), 0700), 0);
  const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (bin + ":" + old_path).c_str(), 1);

  for (std::string refused : {std::string("-x"), std::string("two words"), std::string(), std::string(256, 'a'),
                              std::string("app;rm")}) {
    SCOPED_TRACE(refused);
    on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
    on_workspace([&](Workspace& ws, auto& cx) { ws.launch_app(refused, cx); });
    EXPECT_EQ(notice(), std::string(kInvalidApplicationId));
  }
  on_workspace([](Workspace& ws, auto& cx) { ws.clear_notice(cx); });
  on_workspace([](Workspace& ws, auto& cx) { ws.launch_app("org.gnome.Calculator_2-x", cx); });
  EXPECT_EQ(notice(), std::nullopt);
  std::string seen;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    std::ifstream in(record);
    std::ostringstream out;
    out << in.rdbuf();
    seen = out.str();
    return !seen.empty();
  }));
  EXPECT_EQ(seen, "1\norg.gnome.Calculator_2-x\n");
  ::setenv("PATH", old_path.c_str(), 1);
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

TEST_F(WorkspaceComposer, ModeSwitchesAdjustWhatCannotShowAndCountEverySwitch) {
  struct Case {
    WorkspaceMode mode;
    std::uint8_t requested;
    WorkspaceMode shown;
    std::uint8_t presentation;
  };
  const Case cases[] = {
      {WorkspaceMode::plugins, kCommandBarPresentation, WorkspaceMode::files, kCommandBarPresentation},
      {WorkspaceMode::plugins, kResultsPresentation, WorkspaceMode::files, kCommandBarPresentation},
      {WorkspaceMode::plugins, kExpandedPresentation, WorkspaceMode::plugins, kExpandedPresentation},
      {WorkspaceMode::sources, kExpandedPresentation, WorkspaceMode::sources, kWorkspacePresentation},
      {WorkspaceMode::sources, 4, WorkspaceMode::sources, 4},
      {WorkspaceMode::terminal, kCommandBarPresentation, WorkspaceMode::terminal, kCommandBarPresentation},
  };
  const std::uint64_t before = on_workspace([](Workspace& ws, auto&) { return ws.mode_switch_count()->load(); });
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.mode.id()) << " in " << int(c.requested));
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_notice("old", cx);
      ws.set_mode(c.mode, c.requested, cx);
    });
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.shown);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
    EXPECT_EQ(notice(), std::nullopt);
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode_switch_count()->load(); }),
            before + std::size(cases));
  // The shown mode's composer has focus: typed text lands there.
  frame();
  type("make test");
  EXPECT_EQ(composer_text(WorkspaceMode::terminal), "make test");
  EXPECT_EQ(composer_text(WorkspaceMode::chat), "");
}

// The window manager's close button goes through the quit gate: with draft storage the first
// request commits and the application ends after its shutdown; the window itself stays until then.
TEST_F(WorkspaceComposer, ACloseRequestQuitsThroughTheGate) {
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 1u);
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // A second request during the shutdown is silent and quits nothing twice.
  EXPECT_FALSE(native->simulate_close_request());
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(platform->quit_requests, 1u);
}

// Files shown again by a mode command, the tray or a Search scope has its results in front: the
// document open over them stays open behind and is not shown again by the next switch to Files.
TEST_F(WorkspaceComposer, FilesCommandsLeaveTheDocumentBehindItsResults) {
  const auto shown = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }); };
  struct Case {
    const char* command;
    std::uint8_t presentation;
  };
  const Case cases[] = {{"mode:files", kWorkspacePresentation},
                        {"compact-mode:files", kCommandBarPresentation},
                        {"launcher-tray", kWorkspacePresentation},
                        {"search-all", kWorkspacePresentation}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) {
                return ws.join<DocumentJoin>().open_read_only(ws, "Terminal output", "line one\n", cx);
              }),
              std::nullopt);
    ASSERT_TRUE(shown());
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(c.command, cx); }), std::nullopt);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::files);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
    EXPECT_FALSE(shown());
    EXPECT_TRUE(on_workspace([](Workspace& ws, auto& cx) {
      return ws.join<DocumentJoin>().document()->read(cx.app()).read_only_shown();
    }));
  }
}

// Minimise off Hyprland: the platform window is minimised, after the dispatch of the press that
// asked for it.
TEST_F(WorkspaceComposer, MinimiseOffHyprlandMinimisesThePlatformWindow) {
  const auto minimised = [&] { return std::count(native->operations.begin(), native->operations.end(), "minimize"); };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  const auto before = minimised();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("window-minimize", cx); }), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return minimised() == before + 1; }));
}

// The in-app × never quits: a work presentation steps back to the bar, which it keeps; the ×
// of the Colors viewer and of the Multi Tool steps back to where they were opened; over any
// other surface it shows the bar of the mode under the surface.
TEST_F(WorkspaceComposer, TheInAppCloseStepsBackToTheBarAndNeverQuits) {
  using Open = std::function<void(Workspace&, glaze::Context<Workspace>&)>;
  struct Case {
    const char* what;
    std::uint8_t from;  // in the terminal mode
    Open open;          // the surface over the view, if any
    WorkspaceMode mode;  // shown afterwards
    std::uint8_t presentation;
  };
  const auto terminal = WorkspaceMode::terminal;
  const Case cases[] = {
      {"work presentation", kWorkspacePresentation, nullptr, terminal, kCommandBarPresentation},
      {"bar", kCommandBarPresentation, nullptr, terminal, kCommandBarPresentation},
      {"colors", kWorkspacePresentation, [](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open(ws, cx); }, terminal,
       kWorkspacePresentation},
      // The calculator shows over the Search bar.
      {"calculator", kWorkspacePresentation, [](Workspace& ws, auto& cx) { ws.join<CalculatorJoin>().open(ws, cx); },
       WorkspaceMode::files, kCommandBarPresentation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(terminal, c.from, cx);
      if (c.open) c.open(ws, cx);
    });
    pump_until([] { return false; }, 20ms);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("window-close", cx); }), std::nullopt);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join_over_view() == nullptr; }), true);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.mode);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
  }
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
}

// A recording still running at quit is stopped first: its words are in the saved draft and the
// quit goes on to the end.
TEST_F(WorkspaceComposer, AQuitStopsARunningDictationAndKeepsItsWords) {
  select("loop:a");
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("chat-dictation", cx); }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = "spoken at the end";
    recording->status.speech_revision = 1;
  }
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  {
    std::lock_guard lock(recording->mutex);
    EXPECT_FALSE(recording->status.active);
  }
  auto saved = retained::restore_retained_state(dir.path());
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->conversations.conversations.at("loop:a").draft.text, "spoken at the end");
}

// A saved state that does not decode leaves the workspace without draft storage.
class WorkspaceWithoutDraftStorage : public WorkspaceComposer {
 protected:
  void SetUp() override {
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", "{\"search\": [unreadable", 0600);
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceWithoutDraftStorage, ACloseRequestIsRefusedOnceThenCloses) {
  EXPECT_FALSE(native->simulate_close_request());
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(notice(), std::string(quit::kDraftStorageUnavailable) + std::string(quit::kQuitAgainWithoutDrafts));
  EXPECT_EQ(platform->quit_requests, 0u);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.closing(); }));
  // The second request right after the refusal is the confirmation.
  EXPECT_FALSE(native->simulate_close_request());
  EXPECT_TRUE(pump_until([&] { return platform->quit_requests > 0; })) << notice().value_or("no notice");
  EXPECT_EQ(platform->quit_requests, 1u);
}

// A panel that only emits: the Settings, Files and native commands panels as the workspace
// subscribes to them.
struct EmittingPanel {};

struct RecordingSettingsPanel : SettingsPanelHandle {
  std::vector<std::uint8_t> sections;
  std::optional<std::string> status;
  void select_section(std::uint8_t section) override { sections.push_back(section); }
  void set_status(std::string text) override { status = std::move(text); }
  void notify() override {}
};

struct PlainDocumentPanel : DocumentPanelHandle {
  bool closing() const override { return false; }
  bool has_document() const override { return false; }
  std::optional<std::string> editor_text() const override { return std::nullopt; }
  NoteOwner note_owner() const override { return nullptr; }
  void toggle_file_settings() override {}
};

struct CountingNativeCommands : NativeCommandsHandle {
  std::uint64_t identity = 2;
  std::vector<std::uint8_t> shown;
  std::uint64_t command_identity() const override { return identity; }
  void show(std::uint8_t mode) override { shown.push_back(mode); }
};

// The panels' events reach the workspace through its subscriptions: Settings sections switch
// modes and the return comes back, the desktop and the clipboard take files and paths, and a
// finished native command's text becomes the notice unless a newer command replaced it.
TEST_F(WorkspaceComposer, PanelEventsReachTheWorkspace) {
  auto panel = with([](glaze::App& app) {
    return app.new_entity<EmittingPanel>([](glaze::Context<EmittingPanel>&) { return EmittingPanel{}; });
  });
  auto settings = std::make_shared<RecordingSettingsPanel>();
  auto document = std::make_shared<PlainDocumentPanel>();
  auto commands = std::make_shared<CountingNativeCommands>();
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().subscribe_events(ws, panel, settings, cx);
    ws.subscribe_panel_events<FilesEvent>(panel, document, cx);
    ws.subscribe_panel_events<NativeCommandFinished>(panel, commands, cx);
  });
  const auto emit = [&](auto event) {
    with([&](glaze::App& app) {
      panel.update(app, [&](EmittingPanel&, glaze::Context<EmittingPanel>& pcx) { pcx.emit(std::move(event)); });
    });
    platform->dispatcher()->run_until_parked();
  };
  const auto shown = [&] {
    return on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); });
  };
  ASSERT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation));

  emit(SettingsEvent{settings_event::OpenSection{14}});
  EXPECT_EQ(settings->sections, std::vector<std::uint8_t>{14});
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::settings), kExpandedPresentation));
  emit(SettingsEvent{settings_event::ReturnToPreviousMode{}});
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::chat), kWorkspacePresentation));
  emit(SettingsEvent{settings_event::ReturnToPreviousMode{}});
  EXPECT_EQ(shown(), std::pair(WorkspaceMode(WorkspaceMode::files), kCommandBarPresentation));

  emit(SettingsEvent{settings_event::OpenUrl{"https://example.com/help"}});
  EXPECT_EQ(platform->opened_urls.back(), "https://example.com/help");
  emit(SettingsEvent{settings_event::UnavailableDestination{}});
  EXPECT_EQ(settings->status, std::string(kDestinationUnavailable));

  emit(FilesEvent{files_event::CopyPath{"/home/u/a b.md"}});
  auto copied = with([](glaze::App& app) { return app.platform().read_from_clipboard(); });
  ASSERT_TRUE(copied);
  EXPECT_EQ(copied->text(), "/home/u/a b.md");
  emit(FilesEvent{files_event::RevealPath{"/home/u/a b.md"}});
  EXPECT_EQ(platform->log.back(), "reveal /home/u/a b.md");

  emit(NativeCommandFinished{"Window arrangement verified.", 1, 0, true});
  EXPECT_NE(notice(), "Window arrangement verified.");
  emit(NativeCommandFinished{"Window arrangement verified.", 2, 1, true});
  EXPECT_EQ(notice(), "Window arrangement verified.");
  EXPECT_EQ(commands->shown, std::vector<std::uint8_t>{1});
}

// A release after an ownership reset closes the previous owner's session only; with none
// held it changes nothing and shows nothing.
TEST_F(WorkspaceComposer, AServiceOwnershipResetReleasesQuietlyWithoutASession) {
  auto panel = with([](glaze::App& app) {
    return app.new_entity<EmittingPanel>([](glaze::Context<EmittingPanel>&) { return EmittingPanel{}; });
  });
  auto settings = std::make_shared<RecordingSettingsPanel>();
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().subscribe_events(ws, panel, settings, cx);
    ws.clear_notice(cx);
  });
  with([&](glaze::App& app) {
    panel.update(app, [&](EmittingPanel&, glaze::Context<EmittingPanel>& pcx) {
      pcx.emit(SettingsEvent{settings_event::ResetServiceOwnership{}});
    });
  });
  EXPECT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership == 1; });
  }));
  // A broken owner lock is reported on the notice line by the completion.
  auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<AccountLibrariesJoin>().owner(); });
  std::thread([&] { owner->lock.lock().poison(); }).join();
  with([&](glaze::App& app) {
    panel.update(app, [&](EmittingPanel&, glaze::Context<EmittingPanel>& pcx) {
      pcx.emit(SettingsEvent{settings_event::SelectServices{std::nullopt}});
    });
  });
  EXPECT_TRUE(pump_until([&] { return notice() == std::string(kLibraryOwnershipUnavailable); }));
}

struct AnsweringNativeCommands : NativeCommandsControl {
  int refreshed = 0;
  std::vector<std::uint32_t> window_commands;
  SystemCommandAnswer system_answer;
  void refresh_focused_application() override { ++refreshed; }
  std::optional<std::string> apply_window_command(std::uint32_t command) override {
    window_commands.push_back(command);
    return std::string("Focus the target application, then open Window Commands.");
  }
  SystemCommandAnswer run_system_command(std::uint32_t) override { return system_answer; }
};

// With a native commands panel, the window commands of an inactive window and the system
// commands go to it, after it recorded the focused application; its sentence is the notice.
TEST_F(WorkspaceComposer, NativeCommandHotkeysGoToTheCommandsPanel) {
  auto commands = std::make_shared<AnsweringNativeCommands>();
  on_workspace([&](Workspace& ws, auto&) { ws.set_native_commands(commands); });
  const auto left_half = static_cast<std::uint8_t>(WindowCommand::left_half);
  on_workspace([&](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(5, left_half, cx); });
  EXPECT_EQ(commands->window_commands, std::vector<std::uint32_t>{left_half});
  EXPECT_EQ(notice(), "Focus the target application, then open Window Commands.");
  commands->system_answer = std::string("Finish or cancel the current command first.");
  on_workspace([&](Workspace& ws, auto& cx) { ws.dispatch_global_shortcut(6, 3, cx); });
  EXPECT_EQ(notice(), "Finish or cancel the current command first.");
  EXPECT_EQ(commands->refreshed, 2);
}

// The presentation under the dictation pane comes back once: mode and chrome, the focus, and
// the window activated unless the insertion handed it off.
TEST_F(WorkspaceComposer, TheDictationRestoreAppliesOnceAndRespectsTheHandOff) {
  const auto restore = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& window, glaze::App& a) {
        workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          ws.restore_dictation_presentation(window, cx);
        });
      });
    });
    platform->dispatcher()->run_until_parked();
  };
  const auto activations = [&] { return std::ranges::count(platform->log, std::string("activate true")); };
  DictationPresentation saved;
  saved.mode = WorkspaceMode::notes;
  saved.chrome = kExpandedPresentation;
  saved.placement = PresentationBounds{10, 20, 800, 500};
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.dictation_presentation() = saved;
  });
  const auto before = activations();
  restore();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return std::pair(ws.mode(), ws.presentation()); }),
            std::pair(WorkspaceMode(WorkspaceMode::notes), kExpandedPresentation));
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.dictation_presentation().has_value(); }));
  EXPECT_EQ(activations(), before + 1);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.geometry()->fields().controlled_native_frame.has_value(); }));

  restore();
  EXPECT_EQ(activations(), before + 1) << "a second restore does nothing";

  saved.mode = WorkspaceMode::chat;
  saved.chrome = kWorkspacePresentation;
  on_workspace([&](Workspace& ws, auto&) {
    ws.dictation_presentation() = saved;
    hand_off_dictation_window(ws.dictation_presentation());
  });
  restore();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  EXPECT_EQ(activations(), before + 1) << "the external window stays in front";
}

// Native Wayland on Hyprland, through a stand-in instance socket that changes its client as
// the compositor would: Fullsize and Focus put a floating window into the compositor's
// maximised and fullscreen states, and the same command again returns to the work presentation.
class WorkspaceOnHyprland : public WorkspaceComposer {
 protected:
  struct Seen {
    int fullscreen = 0;
    bool floating = true;
  };

  void SetUp() override {
    timers_follow_the_clock = true;
    for (const char* name : {"XDG_RUNTIME_DIR", "HYPRLAND_INSTANCE_SIGNATURE", "WAYLAND_DISPLAY"})
      if (const char* value = std::getenv(name)) saved_env[name] = value;
    std::filesystem::create_directories(runtime() / "hypr/halvo-test");
    ::setenv("XDG_RUNTIME_DIR", runtime().path().c_str(), 1);
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "halvo-test", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-halvo-test", 1);
    auto socket = compositor_window::socket_path_from_environment();
    ASSERT_TRUE(socket.has_value()) << socket.error().message;
    compositor.emplace(*socket);
    compositor->set_monitors(
        R"([{"id":0,"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,30,0,0]}])");
    compositor->set_dispatch_reply("ok\n");
    publish(seen);
    compositor->on_dispatch([this](const std::string& script, halvo::testing::StandInCompositor&) {
      static const std::regex state_re(R"(fullscreen_state\(\{[^}]*internal=(\d))");
      std::lock_guard lock(seen_mutex);
      for (auto it = std::sregex_iterator(script.begin(), script.end(), state_re); it != std::sregex_iterator(); ++it)
        seen.fullscreen = std::stoi((*it)[1]);
      if (script.find("action='set'}") != std::string::npos && script.find("window.float(") != std::string::npos)
        seen.floating = true;
      if (script.find("action='unset'}") != std::string::npos) seen.floating = false;
      publish(seen);
    });
    // A window an earlier test minimised is back on its workspace (the stand-in lists it there):
    // the service sees it return before this test begins.
    auto service = compositor_window::placement_service();
    ASSERT_TRUE(service.has_value()) << service.error().message;
    ASSERT_TRUE(halvo::testing::wait_for([&] {
      if (!(*service)->hiding()) return true;
      (*service)->request_refresh();
      return false;
    }, 10s));
    wayland_window = true;
    WorkspaceComposer::SetUp();
  }
  void TearDown() override {
    WorkspaceComposer::TearDown();
    for (const char* name : {"XDG_RUNTIME_DIR", "HYPRLAND_INSTANCE_SIGNATURE", "WAYLAND_DISPLAY"}) {
      auto found = saved_env.find(name);
      if (found == saved_env.end()) ::unsetenv(name);
      else ::setenv(name, found->second.c_str(), 1);
    }
  }
  // The client list the stand-in answers with: this process's window in the state it reached.
  void publish(const Seen& state) {
    const bool maximised = state.fullscreen == 1 && !state.floating;
    const bool full = state.fullscreen == 2 && !state.floating;
    const int x = maximised ? 0 : full ? 0 : 400, y = maximised ? 30 : full ? 0 : 200;
    const int w = maximised || full ? 1920 : 900, h = maximised ? 1050 : full ? 1080 : 600;
    compositor->set_clients(fmt::format(
        R"([{{"address":"0x55aa01","pid":{},"class":"com.halvo.glaze.dev","mapped":true,"floating":{},"xwayland":false,)"
        R"("hidden":false,"at":[{},{}],"size":[{},{}],"monitor":0,"fullscreen":{},"fullscreenClient":{},)"
        R"("workspace":{{"id":1,"name":"1"}},"title":"Halvo"}}])",
        ::getpid(), state.floating ? "true" : "false", x, y, w, h, state.fullscreen, state.fullscreen));
  }
  Seen compositor_state() {
    std::lock_guard lock(seen_mutex);
    return seen;
  }
  std::optional<std::string> route(std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(std::string(command), cx); });
  }
  std::uint8_t presentation() {
    return on_workspace([](Workspace& ws, auto&) { return ws.presentation(); });
  }

  // The program asks one placement service for the whole process, started on the first
  // instance socket it met: every test's stand-in answers at that same place, so a test passes
  // whatever ran before it.
  static const halvo::testing::TempDir& runtime() {
    static const halvo::testing::TempDir dir;
    return dir;
  }
  std::map<std::string, std::string> saved_env;
  std::optional<halvo::testing::StandInCompositor> compositor;
  std::mutex seen_mutex;
  Seen seen;
};

// Minimise on Hyprland is the compositor's: it moves the window to its hidden workspace, and the
// platform window is not minimised as well.
TEST_F(WorkspaceOnHyprland, MinimiseAsksTheCompositorToHideTheWindow) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.compositor_places_window(); }); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("window-minimize"), std::nullopt);
  EXPECT_TRUE(pump_until([&] {
    for (const std::string& request : compositor->requests())
      if (request.find(compositor_window::kHiddenWorkspace) != std::string::npos) return true;
    return false;
  }, 10s));
  pump_until([] { return false; }, 100ms);
  EXPECT_EQ(std::count(native->operations.begin(), native->operations.end(), "minimize"), 0);
}

// A surface keeps the presentation it was opened over: Fullsize and Focus change nothing while
// the Colors viewer is open.
TEST_F(WorkspaceOnHyprland, FullsizeAndFocusWaitForAnOpenSurfaceToClose) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.compositor_places_window(); }); }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("fullsize"), std::nullopt);
  ASSERT_EQ(presentation(), 4);
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open(ws, cx); });
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  const std::uint8_t under = presentation();
  for (const char* command : {"focus", "fullsize"}) {
    EXPECT_EQ(route(command), std::nullopt) << command;
    EXPECT_EQ(presentation(), under) << command;
    EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); })) << command;
  }
}

TEST_F(WorkspaceOnHyprland, FullsizeAndFocusPutAFloatingWindowIntoTheCompositorsMaximisedAndFullscreenStates) {
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.compositor_places_window(); }); }));
  struct Case {
    std::string_view command;
    std::uint8_t presentation;
    int fullscreen;
  };
  const Case cases[] = {{"fullsize", 4, 1}, {"focus", 5, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // The window floats on the compositor; the last readback is older than a fresh one.
    {
      std::lock_guard lock(seen_mutex);
      seen = Seen{};
      publish(seen);
    }
    std::this_thread::sleep_for(150ms);
    EXPECT_EQ(route(c.command), std::nullopt);
    EXPECT_EQ(presentation(), c.presentation);
    EXPECT_TRUE(pump_until([&] {
      const Seen now = compositor_state();
      return now.fullscreen == c.fullscreen && !now.floating;
    }, 10s)) << "fullscreen " << compositor_state().fullscreen << " floating " << compositor_state().floating;
    // The same command again returns to the work presentation.
    EXPECT_EQ(route(c.command), std::nullopt);
    EXPECT_EQ(presentation(), kWorkspacePresentation);
    pump_until([] { return false; }, 50ms);
  }
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

std::string desktop_entry(std::string_view name) {
  return "[Desktop Entry]\nType=Application\nName=" + std::string(name) + "\nExec=true\n";
}

// The launcher preview over fixture application folders and note templates, driven through
// the shell router's "preview:" commands as the rendered preview's controls send them.
TEST_F(WorkspaceComposer, TheLauncherPreviewListsPagesAndActivatesRows) {
  testing::TempDir apps, few;
  for (const char* name : {"Echo", "alpha", "Delta", "Charlie", "bravo"})
    apps.write(std::string(name) + ".desktop", desktop_entry(name));
  for (const char* name : {"One", "Two"}) few.write(std::string(name) + ".desktop", desktop_entry(name));
  const auto roots_of = [](const testing::TempDir& d) {
    launcher_preview::DiscoveryRoots roots;
    roots.application_dirs = {d.path()};
    roots.icons = d / "no-icons";
    roots.pixmaps = d / "no-pixmaps";
    return roots;
  };
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  const auto names = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::vector<std::string> out;
      for (const auto& row : ws.preview_items(cx.app())) out.push_back(row.name);
      return out;
    });
  };
  const auto page = [&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview_state()->page; });
  };
  const auto open_menu = [&] {
    return pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.launcher_menu_open(); }); });
  };

  // Opening twice quickly: only the second opening's rows are installed.
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx);
    ws.set_discovery_roots(roots_of(few));
    ws.open_launcher_preview(true, cx);
    ws.set_discovery_roots(roots_of(apps));
    ws.open_launcher_preview(true, cx);
  });
  ASSERT_TRUE(open_menu());
  pump_until([] { return false; }, 200ms);
  EXPECT_EQ(names(), (std::vector<std::string>{"alpha", "bravo", "Charlie", "Delta", "Echo"}));
  frame();

  struct Step {
    const char* action;
    std::optional<std::string> refusal;
    std::size_t page;
  };
  const Step steps[] = {
      {"item:4", std::string(launcher_preview::kChooseVisibleItem), 0},
      {"previous", std::nullopt, 0},
      {"next", std::nullopt, 1},
      {"next", std::nullopt, 1},
      {"item:3", std::string(launcher_preview::kChooseVisibleItem), 1},
      {"previous", std::nullopt, 0},
      {"item:", std::string(kUnknownMenuAction), 0},
      {"item:x", std::string(kUnknownMenuAction), 0},
      {"sideways", std::string(kUnknownMenuAction), 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.action);
    EXPECT_EQ(route(std::string("preview:") + step.action), step.refusal);
    EXPECT_EQ(page(), step.page);
  }

  // Two rows: row 3 is on the visible page but no longer listed.
  on_workspace([&](Workspace& ws, auto& cx) {
    ws.set_discovery_roots(roots_of(few));
    ws.open_launcher_preview(true, cx);
  });
  ASSERT_TRUE(pump_until([&] { return names().size() == 2; }));
  EXPECT_EQ(route("preview:item:3"), std::string(launcher_preview::kSelectionChanged));
  EXPECT_EQ(route("preview:close"), std::nullopt);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.launcher_menu_open(); }));
  EXPECT_EQ(route("preview:item:0"), std::string(kLauncherMenuClosed));

  // Conversations list rather than page: 512 is past what may be chosen.
  on_workspace([&](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kCommandBarPresentation, cx); });
  EXPECT_EQ(route("preview:lower"), std::nullopt);
  ASSERT_TRUE(open_menu());
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.launcher_preview_state()->mode; }),
            launcher_preview::LauncherPreviewMode::Conversations);
  EXPECT_EQ(route("preview:item:512"), std::string(launcher_preview::kChooseVisibleItem));
  EXPECT_EQ(route("preview:item:511"), std::string(launcher_preview::kSelectionChanged));
}

TEST_F(WorkspaceComposer, ATemplateFillsOnlyAnEmptyUnchangedNote) {
  const std::string templates = dir / "Notes/Templates";
  dir.write("Notes/Templates/weekly.md", "# Weekly\n");
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  const auto set_note = [&](std::string_view text) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.composer(WorkspaceMode::notes).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
    });
  };
  const auto open_templates = [&] {
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kCommandBarPresentation, cx); });
    EXPECT_EQ(route("preview:upper"), std::nullopt);
    return pump_until([&] {
      return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.preview_items(cx.app()).size() == 1; });
    });
  };
  set_note("draft");
  ASSERT_TRUE(open_templates());
  EXPECT_EQ(route("preview:item:0"), std::string(launcher_preview::kClearNoteFirst));
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "draft");

  // Edited before the file was read: the template is dropped without a word.
  set_note("");
  ASSERT_TRUE(open_templates());
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    EXPECT_EQ(ws.route_shell_action("preview:item:0", cx), std::nullopt);
    ws.composer(WorkspaceMode::notes).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text("typed", fcx); });
  });
  pump_until([] { return false; }, 300ms);
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "typed");

  set_note("");
  ASSERT_TRUE(open_templates());
  EXPECT_EQ(route("preview:item:0"), std::nullopt);
  EXPECT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes) == "# Weekly\n"; }));
}

// Closing the chooser applies nothing, and a second close still puts the focus in the composer.
TEST_F(WorkspaceComposer, ClosingTheModeChooserTwiceFocusesTheComposer) {
  const auto focused_composer = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      std::optional<glaze::FocusId> focused;
      (void)cx.app().update_window(cx.app().windows().front().window_id,
                                   [&](glaze::Window& w, glaze::App&) { focused = w.focus_id(); });
      return focused == ws.composer(ws.mode()).read(cx.app()).focus_handle().id();
    });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::web, kCommandBarPresentation, cx); });
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("preview:modes", cx); }), std::nullopt);
  platform->dispatcher()->run_until_parked();
  frame();
  const auto close = [&] {
    with([&](glaze::App& app) {
      (void)app.update_window(native->handle.window_id, [&](glaze::Window& w, glaze::App& a) {
        (void)workspace->update(a, [&](Workspace& ws, glaze::Context<Workspace>& cx) {
          (void)ws.chooser_key(glaze::Keystroke{{}, "right", std::nullopt}, cx);
          ws.close_mode_chooser(w, cx);
        });
      });
    });
    platform->dispatcher()->run_until_parked();
    frame();
  };
  close();
  close();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return ws.mode_chooser_open(); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::web);
  EXPECT_TRUE(focused_composer());
}

// An account change re-stamps the open scheduler once: its authority is taken back and given to
// the new account (two generations), the ownership identity advances once, the same account
// again changes nothing, and signing out leaves the authority inactive.
TEST_F(WorkspaceComposer, AnAccountChangeRestampsTheOpenSchedulerOnce) {
  halvo::testing::TempDir home;
  std::filesystem::create_directories(std::filesystem::path(home.path()) / "Halvo");
  scheduled_tasks::OpenJob job;
  job.directory = std::filesystem::path(dir.path()) / "ScheduledTasks";
  job.home = std::filesystem::path(home.path());
  auto opened = scheduled_tasks::open_native_scheduler(std::move(job));
  ASSERT_TRUE(opened) << opened.error().message;
  scheduled_tasks::SchedulerHandle scheduler = *opened;
  const auto state = [&] {
    auto authority = scheduled_tasks::snapshot(scheduler->shared());
    EXPECT_TRUE(authority);
    const std::uint64_t identity = on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership; });
    return std::tuple(authority->generation, authority->active, identity);
  };
  const auto link = [&](const char* origin) {
    return ui::personal_apps::AccountLink{std::string(dir.path()), origin, "session"};
  };
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<ScheduledTasksJoin>().install(ws, ws.join<SettingsJoin>().events().service_ownership, std::move(opened), link("https://a.example"), cx);
  });
  const auto [g, active, identity] = state();
  EXPECT_TRUE(active);

  const auto sign_in = [&](std::optional<halvo::projects::Binding> binding, const char* origin) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      ws.apply_service_binding(binding, binding ? std::optional(link(origin)) : std::nullopt, cx);
    });
  };
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"}, "https://a.example");
  EXPECT_EQ(state(), std::tuple(g + 2, true, identity + 1));
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"}, "https://a.example");
  EXPECT_EQ(state(), std::tuple(g + 2, true, identity + 1));
  sign_in(halvo::projects::Binding{"https://b.example", "acct-b"}, "https://b.example");
  EXPECT_EQ(state(), std::tuple(g + 4, true, identity + 2));
  sign_in(std::nullopt, nullptr);
  EXPECT_EQ(state(), std::tuple(g + 5, false, identity + 3));
}

// The micro-VM receipts follow the account: each change of binding gives the registry the new one
// under "Cubbo" and cancels what was begun for the previous one.
TEST_F(WorkspaceComposer, TheMicroVmRegistryFollowsTheAccountAndCancelsTheOldOnesWork) {
  const auto sign_in = [&](std::optional<halvo::projects::Binding> binding) {
    on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(binding, std::nullopt, cx); });
  };
  const auto registry = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      const auto& r = ws.cubbo_registry();
      return std::tuple(r.directory(), r.binding(), r.signal());
    });
  };
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"});
  const auto [directory, bound_a, signal_a] = registry();
  EXPECT_EQ(directory, (std::filesystem::path(dir.path()) / "Cubbo").string());
  ASSERT_TRUE(bound_a);
  EXPECT_EQ(bound_a->gateway_origin, "https://a.example");
  EXPECT_EQ(bound_a->account_id, "acct-a");
  EXPECT_FALSE(signal_a->is_cancelled());
  sign_in(halvo::projects::Binding{"https://a.example", "acct-a"});  // unchanged: the work goes on
  EXPECT_FALSE(signal_a->is_cancelled());
  sign_in(halvo::projects::Binding{"https://b.example", "acct-b"});
  EXPECT_TRUE(signal_a->is_cancelled());
  const auto [_, bound_b, signal_b] = registry();
  ASSERT_TRUE(bound_b);
  EXPECT_EQ(bound_b->account_id, "acct-b");
  sign_in(std::nullopt);
  EXPECT_TRUE(signal_b->is_cancelled());
  EXPECT_FALSE(std::get<1>(registry()));
}

// Destinations by number: each opens its mode or surface, or answers why it cannot and leaves
// the view as it was.
TEST_F(WorkspaceComposer, DestinationsOpenTheirViewOrSayWhyNot) {
  const std::string unconnected(halvo::plugins::kNotConnectedOwner);
  // System Commands, like Window Commands, first asks which application held the focus.
  const auto captured = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& p = ws.join<NativeCommandsJoin>().commands_panel()->read(cx.app());
      return p.target().has_value() || p.capture_error().has_value();
    });
  };
  ASSERT_FALSE(captured());
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(19, cx); });
  EXPECT_TRUE(captured());
  struct Case {
    std::uint8_t destination;
    std::optional<WorkspaceMode> mode;  // none: the mode is left as it was
    std::optional<std::string> refusal;
  } cases[] = {
      {11, WorkspaceMode::settings, std::nullopt},
      {21, WorkspaceMode::settings, std::nullopt},
      {12, WorkspaceMode::notes, std::nullopt},
      {15, WorkspaceMode::symbols, std::nullopt},
      {16, WorkspaceMode::system, std::nullopt},
      {4, std::nullopt, std::string("Sign in with the current native account before opening Personal Apps.")},
      {6, std::nullopt, std::string("Configure the native gateway account owner before opening Scheduled Tasks.")},
      {7, WorkspaceMode::plugins, std::nullopt},  // Favorites
      {8, std::nullopt, std::string("Sign in with the current native account before opening spoken replies.")},
      {9, WorkspaceMode::plugins, std::nullopt},
      {14, WorkspaceMode::settings, std::nullopt},
      {22, std::nullopt, unconnected},
      {10, WorkspaceMode::plugins, std::nullopt},  // Visra
      // The account libraries: mobile pairing, saved links, passwords, and a fourth this build lacks.
      {0, WorkspaceMode::plugins, std::nullopt},
      {1, WorkspaceMode::plugins, std::nullopt},
      {2, WorkspaceMode::plugins, std::nullopt},
      {20, std::nullopt, std::string("The account library is unavailable.")},
      // The plugin builder is shown by the Plugins panel, wherever it is asked for.
      {3, std::nullopt, std::nullopt},
      // The calculator is the Files mode's tool surface; the other tools open over the mode they
      // were asked from.
      {13, WorkspaceMode::files, std::nullopt},
      {17, std::nullopt, std::nullopt},
      {18, std::nullopt, std::nullopt},
      {19, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
    const auto [refused, mode] = on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
      auto r = ws.open_destination(c.destination, cx);
      return std::pair(r, ws.mode());
    });
    EXPECT_EQ(refused, c.refusal) << int(c.destination);
    EXPECT_EQ(mode, c.mode.value_or(WorkspaceMode::chat)) << int(c.destination);
  }
  // Favorites says that its layout loads until Settings has a saved one for it, and then shows
  // that one; its commands reach it only while it is the surface shown.
  const auto favorites_state = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      const auto& model = ws.join<FavoritesJoin>().favorites()->read(cx.app()).model;
      const bool loaded = ws.join<SettingsJoin>().settings()->read(cx.app()).preferences_loaded;
      return std::tuple(model.status, model.saved.has_value(), loaded, model.visible);
    });
  };
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(7, cx); });
  {
    const auto [status, saved, loaded, visible] = favorites_state();
    EXPECT_EQ(status, loaded ? favorites::kSavedImmediately : favorites::kLoadingStatus);
    EXPECT_EQ(saved, loaded);
    EXPECT_TRUE(visible);
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }), std::optional<std::uint8_t>(7));
  EXPECT_EQ(shown_state().surface, (workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                                      workspace_view::BuiltinTool::Favorites}));
  ASSERT_TRUE(pump_until([&] { return std::get<1>(favorites_state()); }));
  EXPECT_EQ(std::get<0>(favorites_state()), favorites::kSavedImmediately);
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_FALSE(std::get<3>(favorites_state()));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.route_shell_action("favorites:1:favorites.back", cx);
            }),
            std::string("Favorites is no longer active."));
  // Visra's commands reach it only while it is the surface shown.
  const auto route = [&](std::string_view command) {
    return on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action(command, cx); });
  };
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("visra:read"), std::string("Visra is no longer active."));
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(10, cx); });
  EXPECT_EQ(route("visra:read"), std::string("Choose an image first."));
  EXPECT_EQ(route("visra:back"), std::nullopt);
  EXPECT_EQ(route("visra:read"), std::string("Visra is no longer active."));
  // A chain of built-in views switches modes once per view and returns to where it began.
  const auto state = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      return std::tuple(ws.mode(), ws.presentation(), ws.tool_surface(), ws.mode_switch_count()->load());
    });
  };
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  const auto [diagnose_mode, diagnose_presentation, diagnose_surface, switches] = state();
  EXPECT_EQ(diagnose_mode, WorkspaceMode::plugins);
  EXPECT_EQ(diagnose_presentation, kWorkspacePresentation);
  EXPECT_EQ(diagnose_surface, std::optional<std::uint8_t>(5));
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(5, cx); }), std::nullopt);
  EXPECT_EQ(std::get<3>(state()), switches) << "showing Diagnose again switched modes";
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(10, cx); }), std::nullopt);
  EXPECT_EQ(std::get<2>(state()), std::optional<std::uint8_t>(10));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface_return(); }),
            (SurfaceReturn{WorkspaceMode::chat, kWorkspacePresentation}));
  EXPECT_EQ(route("visra:back"), std::nullopt);
  const auto back = state();
  EXPECT_EQ(std::get<0>(back), WorkspaceMode::chat);
  EXPECT_EQ(std::get<1>(back), kWorkspacePresentation);
  EXPECT_EQ(std::get<2>(back), std::nullopt);
  // Signed out, the Projects mode offers the way to Account settings, and takes it.
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::projects, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action("projects:account", cx); }),
            std::nullopt);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::settings);
}


// Signing in as one account and then another moves both native services to the second, once:
// the scheduler's authority is revoked and given again, the Projects owner's epoch moves on (a
// request stamped with the old one is refused and sends nothing), the ownership identity advances
// once and no second store opens; signing out clears both panels' bindings.
TEST_F(WorkspaceComposer, AnotherAccountMovesBothNativeServicesOnce) {
  namespace st = scheduled_tasks;
  namespace pj = projects;
  const std::filesystem::path home = dir / "home";
  std::filesystem::create_directories(home / "Halvo");
  st::OpenJob job;
  job.directory = dir / "ScheduledTasks";
  job.home = home;
  auto scheduler = st::open_native_scheduler(std::move(job));
  ASSERT_TRUE(scheduler) << scheduler.error().message;
  const auto link = [&](std::string origin) { return ui::personal_apps::AccountLink{dir.path(), origin, "key"}; };
  const pj::Binding a{"https://a.test", "acct-a"};
  const pj::Binding b{"https://b.test", "acct-b"};
  const auto authority = [&] {
    return on_workspace([](Workspace& ws, auto&) {
      auto taken = st::snapshot(ws.join<ScheduledTasksJoin>().scheduler()->shared());
      return taken ? taken->generation : ~std::uint64_t{0};
    });
  };
  const auto identity = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().events().service_ownership; }); };

  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<ScheduledTasksJoin>().install(ws, ws.join<SettingsJoin>().events().service_ownership, std::move(*scheduler), link(a.origin), cx);
    ws.apply_service_binding(a, link(a.origin), cx);
  });
  // The Projects owner opens in the background for the account signed in.
  ASSERT_TRUE(pump_until([&] { return on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner() && ws.join<ProjectsJoin>().projects(); }); }, 60s))
      << notice().value_or("");
  const auto owner = on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner(); });
  const auto store = on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduler(); });
  const std::uint64_t epoch = owner->authority()->epoch();
  const std::uint64_t generation = authority();
  const std::uint64_t before = identity();

  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(b, link(b.origin), cx); });
  EXPECT_EQ(authority(), generation + 2) << "revoked and acquired again";
  EXPECT_EQ(identity(), before + 1);
  EXPECT_NE(owner->authority()->epoch(), epoch);
  auto stale = pj::check_owner_running(*owner, epoch / 2, "stale");
  ASSERT_TRUE(stale.has_value());
  EXPECT_FALSE(*stale) << "a request stamped with the old epoch was sent";
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join<ProjectsJoin>().owner(); }), owner) << "a second Projects store";
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduler(); }), store) << "a second scheduled-task store";
  // The same account again changes nothing.
  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(b, link(b.origin), cx); });
  EXPECT_EQ(authority(), generation + 2);
  EXPECT_EQ(identity(), before + 1);

  on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.apply_service_binding(std::nullopt, std::nullopt, cx); });
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(identity(), before + 2);
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    EXPECT_FALSE(ws.join<ProjectsJoin>().projects()->read(cx.app()).binding().has_value());
    EXPECT_TRUE(ws.join<ScheduledTasksJoin>().scheduled_tasks().has_value());
    if (const auto& panel = ws.join<ScheduledTasksJoin>().scheduled_tasks()) {
      EXPECT_FALSE(panel->read(cx.app()).binding().has_value());
    }
    return 0;
  });
}

// Signed in to the account gateway, so the native services have an account to open for.
class WorkspaceSignedIn : public WorkspaceComposer {
 protected:
  void SetUp() override {
    signed_in_to_gateway = true;
    WorkspaceComposer::SetUp();
  }
};

// Signed in, the joins that need an account (Scheduled Tasks among them) open for it.
TEST_F(WorkspaceSignedIn, EveryPanelJoinShowsTakesItsCommandsAndIsLeftByAModeSwitch) {
  EXPECT_TRUE(walk_every_join().contains("scheduled tasks"));
}

TEST_F(WorkspaceSignedIn, ScheduledTasksAskedForTwiceWhileItsStoreOpensOpensItOnce) {
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { ws.set_mode(WorkspaceMode::plugins, kWorkspacePresentation, cx); });
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(6, cx); }),
              std::nullopt);
    EXPECT_EQ(notice(), std::optional<std::string>("Opening the native scheduled-task store."));
  }
  // A second opening would find the first one's owner lock taken, and say so.
  const std::string second = "Another native scheduler owns this store";
  std::vector<std::string> notices;
  const auto opened = [&] {
    if (auto shown = notice()) notices.push_back(*shown);
    return on_workspace([](Workspace& ws, auto&) { return ws.join<ScheduledTasksJoin>().scheduled_tasks().has_value(); }) ||
           std::count(notices.begin(), notices.end(), second) > 0;
  };
  ASSERT_TRUE(pump_until(opened, 60s)) << notice().value_or("");
  pump_until([] { return false; }, 300ms);
  (void)opened();
  EXPECT_EQ(std::count(notices.begin(), notices.end(), second), 0);
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }), std::optional<std::uint8_t>(6));
}

// Favorites, opened by its destination, shows the saved bar layout; an order changed there is
// written by Settings into preferences.json, and the bars the workspace cycles through follow.
TEST_F(WorkspaceSignedIn, AnOrderSavedInFavoritesIsTheOrderOfTheWorkspacesBars) {
  const auto settings_ready = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel& p, auto& pcx) {
        return p.preferences_loaded && p.account_access(pcx).has_value();
      });
    });
  };
  ASSERT_TRUE(pump_until(settings_ready, 60s));
  const auto bars = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.bar_cycle_modes(); }); };
  using M = WorkspaceMode;
  EXPECT_EQ(bars(), (std::vector<WorkspaceMode>{M::files, M::terminal, M::web, M::chat, M::music, M::notes}));
  const auto editor = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<FavoritesJoin>().favorites()->read(cx.app()).model; });
  };
  ASSERT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.open_destination(7, cx); }),
            std::nullopt);
  ASSERT_TRUE(editor().saved.has_value());
  // Once drawn, Files' "Move Files later" is registered under the current view's token.
  const auto token = [&] { return std::to_string(editor().view_sequence) + ":bars.order.later.files"; };
  ASSERT_TRUE(pump_until([&] {
    frame();
    return editor().controls.contains(token());
  }));
  const std::string later = "favorites:" + token();
  EXPECT_EQ(on_workspace([&](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.route_shell_action(later, cx); }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] { return editor().status == favorites::kSaved; }, 60s)) << editor().status;
  EXPECT_EQ(bars(), (std::vector<WorkspaceMode>{M::terminal, M::files, M::web, M::chat, M::music, M::notes}));
  const std::string written = read_file(dir / "Settings/preferences.json");
  EXPECT_NE(written.find("\"cycleOrder\":[3,0,1,2,4,7]"), std::string::npos) << written;
  // Escape is the editor's Back: the workspace returns to the view Favorites was opened from.
  native->simulate_input(glaze::KeyDownEvent{{{}, "escape", std::nullopt}});
  ASSERT_TRUE(pump_until([&] { return !on_workspace([](Workspace& ws, auto&) { return ws.tool_surface(); }); }));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
}

// Chat connects through the account gateway, but no account session is stored yet.
class WorkspaceSigningIn : public WorkspaceComposer {
 protected:
  void SetUp() override {
    signed_in_to_gateway = true;
    adjust_start = [this](WorkspaceStart&) {
      auto secrets = PrivateCredentialStore::open(dir / "secrets");
      ASSERT_TRUE(secrets.has_value());
      ASSERT_TRUE((*secrets)->remove("account-session").has_value());
    };
    WorkspaceComposer::SetUp();
  }
};

// Signing in through Settings reaches Plugins, Favorites, Diagnose and the account library in
// view, which opens again for the account.
TEST_F(WorkspaceSigningIn, SigningInThroughSettingsReachesEveryPanelOfTheAccount) {
  open_account_receivers();
  EXPECT_EQ(account_receivers(), receivers_holding(std::nullopt));
  const auto library_account = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<AccountLibrariesJoin>().library()->read(cx.app()).access().account; });
  };
  EXPECT_EQ(library_account(), "");
  // The device authorization ends with the session stored; Settings' sign-in checks and
  // completes it.
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(dir.path(), server.base_url()), "");
  on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
    ws.join<SettingsJoin>().settings()->update(cx.app(), [](ui::settings::SettingsPanel& p, auto& pcx) {
      p.request_account_operation(settings_account::SignIn{}, pcx);
    });
  });
  ASSERT_TRUE(pump_until([&] { return account_receivers().plugins.has_value(); }, 60s))
      << on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
           return ws.join<SettingsJoin>().settings()->read(cx.app()).status.value_or("no status");
         });
  const auto signed_in = account_receivers();
  EXPECT_EQ(signed_in.plugins->account_id, "acct-1");
  EXPECT_EQ(signed_in, receivers_holding(signed_in.plugins));
  EXPECT_TRUE(signed_in.diagnose.ends_with(":acct-1")) << signed_in.diagnose;
  ASSERT_TRUE(pump_until([&] { return library_account().ends_with(":acct-1"); }, 60s)) << library_account();
}

// The search results' action texts through the shell router, the Files panel's own verbs only
// while its folder view is in front, and the Sources composer's Enter left to the Sources panel.
TEST_F(WorkspaceComposer, SearchAndFilesCommandsReachTheirViewOnlyWhileItIsInFront) {
  const auto route = [&](const std::string& command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kCommandBarPresentation, cx); });
  EXPECT_EQ(route("catalogue:open:0:0:0"), "The catalogue query changed. Select a current result.");
  EXPECT_EQ(route("catalogue:reveal"), "Unknown catalogue action");
  EXPECT_EQ(route("catalogue:symbols:x"), "The search changed. Select the current Symbols result.");
  EXPECT_EQ(route("catalogue:retry"), std::nullopt);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-name"), std::string(kNotConnected));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-name"), std::nullopt);
  EXPECT_EQ(route("choose-mode"), std::nullopt);
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));
  EXPECT_EQ(route("files-sort-size"), std::string(kNotConnected));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx); });
  EXPECT_EQ(route("catalogue:open:0:0:0"), "Catalogue results are not the active surface.");
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto&) { return file_browser_active(ws); }));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::sources, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("harbour");
  press_enter();
  pump_until([] { return false; }, 50ms);
  EXPECT_EQ(notice(), std::nullopt);
}

// A changed capture draft records once when it was captured and forgets the file it was saved to.
TEST_F(WorkspaceComposer, ACapturedDraftIsStampedOnceAndNoLongerCountsAsSaved) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  const auto capture = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture; }); };
  EXPECT_FALSE(capture().captured_at);
  type("heron");
  ASSERT_TRUE(pump_until([&] { return capture().draft.text == "heron"; }));
  const auto stamped = capture().captured_at;
  ASSERT_TRUE(stamped);
  EXPECT_EQ(stamped->size(), 25u) << *stamped;  // 2026-03-04T00:05:00+01:00
  type(" at dusk");
  ASSERT_TRUE(pump_until([&] { return capture().draft.text == "heron at dusk"; }));
  EXPECT_EQ(capture().captured_at, stamped);
  EXPECT_FALSE(capture().saved_path);
}

// The Sources mode over the workspace's live catalogue: its folder edits go through the source
// policy into preferences.json and the catalogue, and a passage's copy is its whole note.
class WorkspaceSources : public WorkspaceComposer {
 protected:
  static constexpr const char* kHarbour = "The ferry leaves the harbour at dawn.";
  void SetUp() override {
    timers_follow_the_clock = true;
    dir.write("notes/harbour.md", kHarbour);
    dir.write("notes/garden.md", "A ferry of seeds goes into the garden in spring.");
    WorkspaceComposer::SetUp();
    on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::sources, kWorkspacePresentation, cx); });
    pump_until([] { return false; }, 50ms);
    frame();
  }
  template <typename F>
  decltype(auto) on_sources(F&& f) {
    auto panel = *on_workspace([](Workspace& ws, auto&) { return ws.join<SourcesJoin>().sources(); });
    return with([&](glaze::App& app) {
      return panel.update(app, [&](sources::SourcesPanel& p, glaze::Context<sources::SourcesPanel>& cx) { return f(p, cx); });
    });
  }
  bool sources_ready() {
    return pump_until(
        [&] {
          if (!on_workspace([](Workspace& ws, auto&) { return ws.join<SourcesJoin>().sources().has_value(); })) return false;
          return on_sources([](sources::SourcesPanel& p, auto&) {
            return p.source_status() && !p.status_loading() && !p.pending_edit() && !p.retrieving();
          });
        },
        60s);
  }
  std::optional<std::string> route(const std::string& command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  }
  void set_field(sources::SourcesField field, const std::string& text) {
    on_sources([&](sources::SourcesPanel& p, auto& cx) {
      p.field(field).update(cx.app(), [&](input::TextInput& t, auto& fcx) { t.set_text(text, fcx); });
    });
  }
  // Searches `question` and selects the result whose text holds `holding`.
  void select_passage(const std::string& question, const std::string& holding) {
    set_field(sources::SourcesField::query, question);
    on_sources([](sources::SourcesPanel& p, auto& cx) { p.search(cx); });
    ASSERT_TRUE(pump_until(
        [&] {
          return on_sources([](sources::SourcesPanel& p, auto&) { return !p.retrieving() && p.results().size() >= 2; });
        },
        60s))
        << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or("no message"); });
    const auto [generation, index] = on_sources([&](sources::SourcesPanel& p, auto&) {
      std::size_t i = 0;
      while (i < p.results().size() && p.results()[i].text.find(holding) == std::string::npos) ++i;
      return std::pair(p.results_generation(), i);
    });
    ASSERT_EQ(route(fmt::format("sources:select:{}:{}", generation, index)), std::nullopt);
  }
  std::string clipboard() {
    return with([](glaze::App& app) {
      auto item = app.platform().read_from_clipboard();
      return item ? item->text().value_or("") : std::string();
    });
  }
};

TEST_F(WorkspaceSources, AnAddedNotesFolderIsSavedIndexedAndItsPassageCopied) {
  ASSERT_TRUE(sources_ready());
  const std::string notes = dir / "notes";
  set_field(sources::SourcesField::root, notes);
  ASSERT_EQ(route("sources:add:note"), std::nullopt);
  const std::string preferences = dir / "Settings/preferences.json";
  ASSERT_TRUE(pump_until([&] { return read_file(preferences).find(notes) != std::string::npos; }, 60s));
  ASSERT_TRUE(sources_ready());
  // Settings followed the source save: it is free, and its next save is not told of a change on disk.
  auto settings = *on_workspace([](Workspace& ws, auto&) { return ws.join<SettingsJoin>().settings(); });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !settings.read(app).is_busy(); }); }));
  with([&](glaze::App& app) {
    settings.update(app, [](ui::settings::SettingsPanel& p, auto& cx) {
      p.select_section(ui::settings::Section::your_terminal, cx);
      EXPECT_EQ(p.handle_surface_action("save", cx), std::nullopt);
    });
  });
  ASSERT_TRUE(pump_until([&] { return with([&](glaze::App& app) { return !settings.read(app).is_busy(); }); }));
  with([&](glaze::App& app) {
    const auto& p = settings.read(app);
    EXPECT_FALSE(p.changed_on_disk) << p.status.value_or("");
    EXPECT_EQ(p.notice, std::string(ui::settings::kPreferencesSaved)) << p.status.value_or("");
  });
  EXPECT_NE(read_file(preferences).find(notes), std::string::npos);

  // The whole note reaches the clipboard.
  select_passage("ferry", "harbour");
  ASSERT_EQ(route("sources:copy"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return clipboard() == kHarbour; }, 60s))
      << clipboard() << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or(""); });
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message(); }),
            std::string("Copied the revalidated complete snippet."));

  // Its note opens in the document view, and the panel hears so once the open completed.
  ASSERT_EQ(route("sources:open"), std::nullopt);
  ASSERT_TRUE(pump_until(
      [&] {
        return on_sources([](sources::SourcesPanel& p, auto&) {
          return p.status_message() != std::optional<std::string>("Copied the revalidated complete snippet.");
        });
      },
      60s));
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message(); }),
            std::string("Opened the revalidated source document. Extracted offsets were not treated as file-byte "
                        "selections."))
      << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or(""); });
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<DocumentJoin>().shown(ws); }));
}

// A note changed in a folder added while the program runs is indexed again, and what a copy
// puts on the clipboard is the note as it is now, never the text it had when it was selected.
TEST_F(WorkspaceSources, ANoteChangedInAnAddedFolderIsIndexedAgainAndCopiedAsItIsNow) {
  ASSERT_TRUE(sources_ready());
  const std::string notes = dir / "notes";
  set_field(sources::SourcesField::root, notes);
  ASSERT_EQ(route("sources:add:note"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return read_file(dir / "Settings/preferences.json").find(notes) != std::string::npos; }, 60s));
  ASSERT_TRUE(sources_ready());
  select_passage("ferry", "harbour");
  const auto [service, selected] = on_sources([](sources::SourcesPanel& p, auto&) { return std::pair(p.service(), p.selected()); });
  ASSERT_TRUE(service && selected);

  const std::string changed = "The ferry now leaves the harbour at noon.";
  dir.write("notes/harbour.md", changed);
  std::string seen;
  ASSERT_TRUE(pump_until(
      [&, service = service, selected = selected] {
        auto now = catalogue_service::citations(*service, {*selected});
        seen = !now ? now.error().message : now->empty() ? "none" : now->front().text;
        return now && !now->empty() && now->front().revision != selected->revision;
      },
      60s))
      << "the catalogue never took the changed note: " << seen;

  ASSERT_EQ(route("sources:copy"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message().has_value(); }); }, 60s));
  const auto message = on_sources([](sources::SourcesPanel& p, auto&) { return *p.status_message(); });
  if (message == "Copied the revalidated complete snippet.") EXPECT_EQ(clipboard(), changed);
  else EXPECT_EQ(message, "The complete snippet changed or is truncated; select it again.");
  EXPECT_NE(clipboard(), kHarbour);
}

// A question asked about a passage goes to Chat with the passage attached; once Chat took it
// for that conversation and the provider accepted it, the Sources panel hears so, once.
TEST_F(WorkspaceSources, AGroundedQuestionTakenByChatIsAcknowledgedInSources) {
  ASSERT_TRUE(sources_ready());
  const std::string notes = dir / "notes";
  set_field(sources::SourcesField::root, notes);
  ASSERT_EQ(route("sources:add:note"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return read_file(dir / "Settings/preferences.json").find(notes) != std::string::npos; }, 60s));
  ASSERT_TRUE(sources_ready());
  select_passage("ferry", "harbour");
  ASSERT_EQ(route("sources:answer:selected"), std::nullopt);
  ASSERT_TRUE(pump_until(
      [&] {
        const chat::Conversation* c = selected();
        return c && c->messages.size() == 2 && c->partial.empty();
      },
      60s))
      << on_sources([](sources::SourcesPanel& p, auto&) { return p.message().value_or("no message"); });
  EXPECT_EQ(selected()->messages[0].content, "ferry");
  ASSERT_TRUE(selected()->source.has_value());
  ASSERT_TRUE(pump_until([&] {
    return on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message().has_value(); });
  }));
  EXPECT_EQ(on_sources([](sources::SourcesPanel& p, auto&) { return p.status_message(); }),
            std::string("The Chat owner accepted the grounded question."));
}

// A first start: the catalogue has no folder of its own and the preferences list the home
// folder, as Settings does by default.
class WorkspaceFreshHome : public WorkspaceComposer {
 protected:
  void SetUp() override {
    timers_follow_the_clock = true;
    catalogue_saved_root = false;
    dir.write("home/Documents/meeting-notes.txt", "agenda");
    home.emplace("HOME", dir / "home");
    WorkspaceComposer::SetUp();
  }
  std::optional<halvo::testing::ScopedEnv> home;
};

TEST_F(WorkspaceFreshHome, TheHomeFoldersFilesAreFoundByNameInTheFirstCrawl) {
  const std::string file = dir / "home/Documents/meeting-notes.txt";
  const auto found = [&] {
    auto db = catalogue::schema::open_and_migrate(catalogue_db);
    if (!db) return false;
    auto named = db->connection.query_int(
        "SELECT count(*) FROM locations l JOIN source_state s ON s.root=?2 AND s.names_enabled=1 "
        "WHERE l.path=?1 AND l.active=1",
        {file, dir / "home"});
    return named && named->value_or(0) == 1;
  };
  EXPECT_TRUE(pump_until(found, 60s));
  // The folders reached the preferences as the installed configuration, so the next start
  // installs the same one.
  EXPECT_TRUE(pump_until([&] { return read_file(dir / "Settings/preferences.json").find("sourceConfiguration\":{") != std::string::npos; }, 20s))
      << read_file(dir / "Settings/preferences.json");
}

// Once the last source policy identity is spent no policy starts, and the Sources panel's edit
// ends with the sentence instead of waiting for ever.
class WorkspaceSourcesSpent : public WorkspaceSources {
 protected:
  void SetUp() override {
    adjust_start = [](WorkspaceStart& start) { start.source_policy_identity = std::numeric_limits<std::uint64_t>::max(); };
    WorkspaceSources::SetUp();
  }
};

TEST_F(WorkspaceSourcesSpent, AnEditAfterTheLastIdentityIsRefusedAndTheFileKeepsItsBytes) {
  ASSERT_TRUE(sources_ready());
  const std::string preferences = dir / "Settings/preferences.json";
  const std::string before = read_file(preferences);
  set_field(sources::SourcesField::root, dir / "notes");
  ASSERT_EQ(route("sources:add:note"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return !on_sources([](sources::SourcesPanel& p, auto&) { return p.pending_edit(); }); }));
  EXPECT_EQ(notice(), std::string("Source policy identity space is exhausted."));
  EXPECT_EQ(read_file(preferences), before);
}

// A folder browse sent from another launcher while a surface is shown over the view is refused,
// and the surface stays: opening the folder would have taken the view from under it.
class WorkspaceBrowse : public WorkspaceComposer {
 protected:
  void SetUp() override {
    // The browse client answers from a real thread, in real time.
    timers_follow_the_clock = true;
    WorkspaceComposer::SetUp();
  }
};

TEST_F(WorkspaceBrowse, ABrowseWhileASurfaceIsShownIsRefusedAndTheSurfaceStays) {
  on_workspace([](Workspace& ws, auto& cx) { ws.join<ColorsJoin>().open(ws, cx); });
  frame();
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
  std::atomic<bool> answered = false;
  std::expected<launcher_control::BrowseSuccess, launcher_control::ControlFailure> reply;
  std::thread client([&] {
    reply = launcher_control::browse_retained_gui(::getpid(), dir.path());
    answered = true;
  });
  const bool done = pump_until([&] { return answered.load(); }, 30s);
  client.join();
  ASSERT_TRUE(done);
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error(), (launcher_control::ControlFailure{launcher_control::FailureCode::open_failed,
                                                             std::string(shell_tasks::kBrowseModalOpen), false}));
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto&) { return ws.join<ColorsJoin>().over_view(); }));
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

// A slash command stages its text in each destination that keeps a draft: the destination's
// draft and composer take it, the mode's panel reads it where it has its own field, and the
// workspace shows that mode with the staging sentence.
TEST_F(WorkspaceComposer, RoutedTextIsStagedInEveryDestinationThatKeepsADraft) {
  struct Case {
    WorkspaceMode from;
    std::string command;
    WorkspaceMode to;
    std::string text;
    std::uint8_t presentation;
  };
  const std::vector<Case> cases = {
      {WorkspaceMode::chat, "/files", WorkspaceMode::files, "heron", kWorkspacePresentation},
      {WorkspaceMode::chat, "/terminal", WorkspaceMode::terminal, "ls -l", kWorkspacePresentation},
      {WorkspaceMode::chat, "/web", WorkspaceMode::web, "halvo.dev", kResultsPresentation},
      {WorkspaceMode::web, "/ask", WorkspaceMode::chat, "what is a heron", kWorkspacePresentation},
      {WorkspaceMode::chat, "/notes", WorkspaceMode::notes, "a heron at dusk", kWorkspacePresentation},
      {WorkspaceMode::chat, "/voice", WorkspaceMode::voice, "an egret at dawn", kWorkspacePresentation},
      {WorkspaceMode::chat, "/music", WorkspaceMode::music, "blue in green", kResultsPresentation},
      {WorkspaceMode::chat, "/paper", WorkspaceMode::paper, "halvo.dev/paper", kWorkspacePresentation},
  };
  // The capture's recovery of earlier recordings runs at start; routed text waits for it.
  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(c.from, kWorkspacePresentation, cx);
      ws.submit_composer(c.from, c.command + " " + c.text, cx);
    });
    EXPECT_EQ(notice(), fmt::format("Text staged in {}. Review it and submit again to continue.", mode_title(c.to)));
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), c.to);
    EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.presentation(); }), c.presentation);
    // The footer band of the panel the text is staged in is put away; the results have none.
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return state::mode_layout(ws.retained_state().layouts, c.to).footer; }),
              c.presentation == kWorkspacePresentation ? 1 : 0);
    EXPECT_EQ(composer_text(c.to), c.text);
    const std::string drafted = on_workspace([&](Workspace& ws, auto& cx) {
      auto destination = ws.composer_destination(c.to, cx.app());
      return destination && destination->draft ? destination->draft->text : std::string("no draft");
    });
    EXPECT_EQ(drafted, c.text);
  }
  const auto state = on_workspace([](Workspace& ws, auto&) { return ws.retained_state(); });
  EXPECT_EQ(state.search.query.text, "heron");
  EXPECT_EQ(state.terminal.entry_draft.text, "ls -l");
  EXPECT_EQ(state.capture.draft.text, "a heron at dusk");
  EXPECT_EQ(state.voice_capture.draft.text, "an egret at dawn");
  // Routed into a capture, the text is one captured now.
  EXPECT_TRUE(state.capture.captured_at && state.voice_capture.captured_at);
  EXPECT_EQ(state.music.query.text, "blue in green");
  EXPECT_EQ(state.auxiliary_drafts.at(WorkspaceMode(WorkspaceMode::paper).id()).text, "halvo.dev/paper");
  // The Search and Music panels read their own queries.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).query(); }), "heron");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) {
              const auto& field = ws.music_panel()->read(cx.app()).query_field;
              return field ? std::string(field->read(cx.app()).text()) : std::string("no field");
            }),
            "blue in green");
  // The drafts are saved for the next start.
  ASSERT_TRUE(pump_until([&] {
    auto saved = retained::restore_retained_state(dir.path());
    return saved.state && saved.state->music.query.text == "blue in green" &&
           saved.state->capture.draft.text == "a heron at dusk";
  }));
}

// Each refusal of routed text, from the state that calls for it, keeps the text in the composer
// it came from and the destination's draft as it was.
TEST_F(WorkspaceComposer, RoutedTextIsRefusedByEachBusyOrTakenDestination) {
  const std::string home = dir / "route-home";
  std::filesystem::create_directories(home);
  halvo::testing::ScopedEnv home_env("HOME", home);
  const auto route = [&](WorkspaceMode from, const std::string& text) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(from, kWorkspacePresentation, cx);
      ws.composer(from).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
      ws.submit_composer(from, text, cx);
    });
    EXPECT_EQ(composer_text(from), text);
    return notice().value_or("no notice");
  };
  const auto set_composer = [&](WorkspaceMode mode, const std::string& text) {
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.composer(mode).update(cx.app(), [&](input::TextInput& f, auto& fcx) { f.set_text(text, fcx); });
    });
  };

  ASSERT_TRUE(pump_until([&] { return capture_settled(); }));
  // A selected conversation the store does not hold has no draft to take the text.
  select("loop:gone");
  EXPECT_EQ(route(WorkspaceMode::web, "/ask where did it go"), "The destination draft is unavailable. Draft retained.");

  // Words dictation placed for a conversation while another was shown wait in its draft, unseen
  // in its field: new text does not replace them.
  select("loop:a");
  select("loop:b");
  on_workspace([](Workspace& ws, auto& cx) {
    ui::chat_dictation::ComposerBinding earlier{"loop", DraftDestination::conversation("loop:a"), WorkspaceMode::chat};
    ws.route_to_composer_binding(earlier, "dictated words", 14, 14, cx);
  });
  select("loop:a");
  EXPECT_EQ(route(WorkspaceMode::web, "/ask other words"),
            "Chat already has a draft. Review or clear it first; both drafts retained.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().conversations.conversations.at("loop:a").draft.text; }),
            "dictated words");

  // A Voice draft being written is unsaved work.
  set_composer(WorkspaceMode::voice, "an egret at dawn");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().voice_capture.draft.text == "an egret at dawn"; });
  }));
  EXPECT_EQ(route(WorkspaceMode::chat, "/voice a heron"),
            "This editor has unsaved text. Save or clear it before routing new text. Both drafts retained.");
  EXPECT_EQ(composer_text(WorkspaceMode::voice), "an egret at dawn");

  // While the note is being saved, even its own text waits for the Save.
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  set_composer(WorkspaceMode::notes, "ibis");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "ibis"; });
  }));
  pump_until([] { return false; }, 200ms);
  ASSERT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.route_shell_action("save", cx); }), std::nullopt);
  ASSERT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.join<CaptureJoin>().controller()->read(cx.app()).saving(); }));
  on_workspace([](Workspace& ws, auto& cx) {
    ws.set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
    ws.submit_composer(WorkspaceMode::chat, "/notes ibis", cx);
  });
  EXPECT_EQ(notice(), "Finish recording, recovery or saving before routing text to this editor. Both drafts retained.");
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.mode(); }), WorkspaceMode::chat);
  // Once saved, the emptied note takes routed text.
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  EXPECT_EQ(route(WorkspaceMode::chat, "/notes a heron"), "Text staged in Notes. Review it and submit again to continue.");
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "a heron");
}

// The Notes view's reveal shows the file its last Save wrote, and nothing before there is one.
TEST_F(WorkspaceComposer, CaptureRevealShowsTheNoteTheLastSaveWrote) {
  const auto route = [&](const char* command) {
    return on_workspace([&](Workspace& ws, auto& cx) { return ws.route_shell_action(command, cx); });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("ibis at dawn");
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture.draft.text == "ibis at dawn"; });
  }));
  EXPECT_EQ(route("capture-reveal"), "This capture has no saved file receipt.");
  ASSERT_EQ(route("save"), std::nullopt);
  ASSERT_TRUE(pump_until([&] { return composer_text(WorkspaceMode::notes).empty(); })) << notice().value_or("");
  EXPECT_EQ(route("capture-reveal"), std::nullopt);
  ASSERT_FALSE(platform->log.empty());
  const std::string& revealed = platform->log.back();
  ASSERT_TRUE(revealed.starts_with("reveal ")) << revealed;
  EXPECT_NE(read_file(revealed.substr(7)).find("ibis at dawn"), std::string::npos) << revealed;
}

// Dictation started in the Notes composer places its words in the note's draft and editor,
// and its stop saves the draft before the recording is cleaned up.
TEST_F(WorkspaceComposer, DictationIntoANoteLandsInItsDraftAndEditor) {
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  type("Heron:");
  const auto dictate = [&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
      return ws.toggle_composer_dictation(WorkspaceMode::notes, cx);
    });
  };
  const auto note = [&] { return on_workspace([](Workspace& ws, auto&) { return ws.retained_state().capture; }); };
  ASSERT_TRUE(pump_until([&] { return note().draft.text == "Heron:"; }));
  EXPECT_EQ(dictate(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->starts == 1;
  }));
  {
    std::lock_guard lock(recording->mutex);
    recording->status.transcript = "at dusk";
    recording->status.speech_revision = 1;
  }
  ASSERT_TRUE(pump_until([&] { return note().draft.text == "Heron: at dusk"; })) << note().draft.text;
  EXPECT_EQ(composer_text(WorkspaceMode::notes), "Heron: at dusk");
  EXPECT_TRUE(note().captured_at);
  EXPECT_EQ(dictate(), std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    std::lock_guard lock(recording->mutex);
    return recording->cleanups == 1;
  }));
  auto saved = retained::restore_retained_state(dir.path());
  ASSERT_TRUE(saved.state.has_value());
  EXPECT_EQ(saved.state->capture.draft.text, "Heron: at dusk");
}

// Dictation has nowhere to go in a read-only snapshot over Files, and waits while a voice memo
// holds the microphone.
TEST_F(WorkspaceComposer, DictationIsRefusedOverAReadOnlySnapshotAndWhileAMemoRecords) {
  const auto dictate = [&](WorkspaceMode mode) {
    return on_workspace([mode](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.toggle_composer_dictation(mode, cx); });
  };
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx); });
  pump_until([] { return false; }, 50ms);
  frame();
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<CaptureJoin>().command(ws, "capture-start", cx);
            }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return ws.join<CaptureJoin>().recording(cx.app()); });
  })) << notice().value_or("no notice");
  EXPECT_EQ(dictate(WorkspaceMode::chat), std::string(kStopRecordingBeforeDictating));
  pump_until([] { return false; }, 50ms);
  {
    // The memo records through the capture's own microphone; dictation's never started.
    std::lock_guard lock(recording->mutex);
    EXPECT_EQ(recording->starts, 0);
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<CaptureJoin>().command(ws, "capture-toggle", cx);
            }),
            std::nullopt);
  ASSERT_TRUE(pump_until([&] {
    return on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) { return !ws.join<CaptureJoin>().recording(cx.app()); });
  }));

  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx); });
  EXPECT_EQ(on_workspace([](Workspace& ws, glaze::Context<Workspace>& cx) {
              return ws.join<DocumentJoin>().open_read_only(ws, "Project conversation", "# T", cx);
            }),
            std::nullopt);
  EXPECT_EQ(dictate(WorkspaceMode::files), std::string(kReadOnlyPreviewNoDictation));
}

// Each mode whose composer keeps a draft has it from one panel's join, and no other mode has
// one: a panel joined without its destination, or two answering for one mode, fails here.
TEST_F(WorkspaceComposer, EachComposerDestinationIsAnsweredByOneJoin) {
  const std::set<std::uint8_t> keeping = {WorkspaceMode(WorkspaceMode::files).id(), WorkspaceMode(WorkspaceMode::terminal).id(),
                                          WorkspaceMode(WorkspaceMode::web).id(),   WorkspaceMode(WorkspaceMode::chat).id(),
                                          WorkspaceMode(WorkspaceMode::notes).id(), WorkspaceMode(WorkspaceMode::voice).id(),
                                          WorkspaceMode(WorkspaceMode::music).id(), WorkspaceMode(WorkspaceMode::paper).id(),
                                          WorkspaceMode(WorkspaceMode::system).id(), WorkspaceMode(WorkspaceMode::symbols).id(),
                                          WorkspaceMode(WorkspaceMode::sources).id(), WorkspaceMode(WorkspaceMode::projects).id()};
  for (const WorkspaceMode mode : WorkspaceMode::all()) {
    std::vector<std::string> answering;
    bool drafted = true;
    on_workspace([&](Workspace& ws, auto& cx) {
      for (const auto& join : ws.panel_joins())
        if (auto destination = join->composer_destination(ws, mode, cx.app())) {
          answering.emplace_back(join->panel());
          drafted = drafted && destination->draft != nullptr;
        }
    });
    SCOPED_TRACE(std::string(mode_title(mode)));
    std::string panels;
    for (const auto& panel : answering) panels += panel + " ";
    EXPECT_EQ(answering.size(), keeping.contains(mode.id()) ? 1u : 0u) << panels;
    EXPECT_TRUE(drafted);
  }
}

// Dictation binds to the destination each mode's composer edits, places its words in that
// destination's draft and panel, and finds nothing once the composer serves another one.
TEST_F(WorkspaceComposer, DictationBindsEveryDestinationThatKeepsADraft) {
  for (WorkspaceMode mode : {WorkspaceMode::files, WorkspaceMode::terminal, WorkspaceMode::notes, WorkspaceMode::voice,
                             WorkspaceMode::music, WorkspaceMode::paper, WorkspaceMode::system, WorkspaceMode::symbols,
                             WorkspaceMode::sources, WorkspaceMode::projects}) {
    SCOPED_TRACE(std::string(mode_title(mode)));
    const auto binding = on_workspace([&](Workspace& ws, auto& cx) { return ws.composer_target(mode, cx.app()); });
    ASSERT_TRUE(binding.destination);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.set_mode(mode, kWorkspacePresentation, cx);
      ws.route_to_composer_binding(binding, "spoken words", 12, 12, cx);
    });
    EXPECT_EQ(on_workspace([&](Workspace& ws, auto&) { return ws.composer_draft(mode)->text; }), "spoken words");
    EXPECT_NE(notice(), std::optional<std::string>(state::kDestinationGoneMessage));
  }
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.catalogue_panel()->read(cx.app()).query(); }),
            "spoken words");
  // The Symbols panel searches what was placed in its query field.
  EXPECT_EQ(on_workspace([](Workspace& ws, auto& cx) { return ws.join<SymbolsJoin>().symbols()->read(cx.app()).query(); }),
            "spoken words");
  // The modes' own drafts are saved for the next start.
  ASSERT_TRUE(pump_until([&] {
    auto saved = retained::restore_retained_state(dir.path());
    if (!saved.state) return false;
    for (WorkspaceMode mode : {WorkspaceMode::system, WorkspaceMode::symbols, WorkspaceMode::sources, WorkspaceMode::projects}) {
      auto kept = saved.state->auxiliary_drafts.find(mode.id());
      if (kept == saved.state->auxiliary_drafts.end() || kept->second.text != "spoken words") return false;
    }
    return true;
  }));
  // A terminal binding of a pane that is no longer the focused one finds no draft: its words go
  // to private recovery instead of the line now typed for another pane.
  ui::chat_dictation::ComposerBinding moved{"", DraftDestination::terminal_pending_pane("pane-that-left"),
                                            WorkspaceMode::terminal};
  on_workspace([&](Workspace& ws, auto& cx) { ws.route_to_composer_binding(moved, "late words", 10, 10, cx); });
  EXPECT_EQ(notice(), std::string(state::kDestinationGoneMessage));
  EXPECT_EQ(on_workspace([](Workspace& ws, auto&) { return ws.retained_state().terminal.entry_draft.text; }),
            "spoken words");
}

// The panels' text fields carry their placeholder, and the identity and name assistive
// technology finds them by, from the workspace's start, before any panel is first shown.
TEST_F(WorkspaceComposer, EachPanelFieldHasItsPlaceholderIdentityAndName) {
  struct Case {
    const char* identity;
    const char* placeholder;
    std::optional<std::string> label;  // none: the placeholder is the name
  };
  const Case cases[] = {
      {"file.finder.filter", "Filter files", std::nullopt},
      {"native-commands.volume", "Volume percent, 0 to 100", "Volume percent, 0 to 100"},
      {"native-commands.filter", "Find a command", "Find a command"},
      {"calculator.search", "Calculator", "Calculator expression"},
      {"colors.search", "Find a color", "Find a color. Name, HEX or RGB. Add on #FFFFFF to check text contrast."},
      {"system.filter", "Filter process, PID, owner or project", "Filter process, PID, owner or project"},
      {"system.owner", "Owner", "Owner"},
      {"system.project", "Project / purpose", "Project / purpose"},
      {"system.question", "Question about this process", "Question about this process"},
      {"halvo.settings.field.base-url", "Provider base URL", "Provider base URL"},
      {"halvo.settings.field.model", "Advertised model (blank uses the catalog default)",
       "Advertised model (blank uses the catalog default)"},
      {"halvo.settings.field.provider-key", "Provider API key (stored in the private credential store)",
       "Provider API key (stored in the private credential store)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.identity);
    on_workspace([&](Workspace& ws, auto& cx) {
      auto field = input::FieldDirectory::of(ws.semantic_scene().get()).find(c.identity);
      ASSERT_TRUE(field);
      const auto& f = field->read(cx.app());
      EXPECT_EQ(f.placeholder(), c.placeholder);
      ASSERT_TRUE(f.semantic_identity());
      EXPECT_EQ(f.semantic_identity()->id, c.identity);
      EXPECT_EQ(f.semantic_identity()->label, c.label);
    });
  }
}

// A file opened for editing from its preview: when the file no longer reads as the preview
// showed it (a truncated preview shows only its beginning), the user is told the editor shows
// the file as it is now; a file that still reads so opens without a word.
TEST_F(WorkspaceComposer, AFileOpenedFromAPreviewSaysWhenItChangedSince) {
  constexpr std::string_view kChanged = "The file changed since its preview; the editor shows its current contents.";
  struct Case {
    const char* name;
    const char* previewed;
    bool truncated;
    const char* on_disk;
    bool told;
  };
  const Case cases[] = {
      {"unchanged", "tide table\n", false, "tide table\n", false},
      {"changed", "tide table\n", false, "tide table, revised\n", true},
      {"the beginning of a longer file", "tide", true, "tide table\n", false},
      {"a beginning that changed", "tidy", true, "tide table\n", true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir / fmt::format("previewed-{}.txt", n++);
    std::ofstream(path) << c.on_disk;
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.replace_notice(std::nullopt);
      ws.join<DocumentJoin>().open(ws, path, nullptr, std::nullopt, cx, DocumentJoin::PreviewedText{c.previewed, c.truncated});
    });
    std::optional<std::string> shown;
    ASSERT_TRUE(pump_until([&] {
      return on_workspace([&](Workspace& ws, auto&) {
        const auto& record = ws.join<DocumentJoin>().record();
        shown = ws.notice();
        return record && record->path == path;
      });
    })) << notice().value_or("no notice");
    EXPECT_EQ(shown == std::optional<std::string>(std::string(kChanged)), c.told) << shown.value_or("no notice");
  }
}

// Saved Notes and Voice drafts whose recovery the workspace cannot take as saved: each finding
// is one of the notices it starts with, and the saved owners stay as they were written.
struct SavedRecoveryCase {
  const char* name;
  std::optional<std::string> notes_owner, voice_owner;
  std::optional<std::string> notes_date;
  bool voice_dictation = false;  // a retained dictation under the Voice owner's text
  std::vector<std::string> notices;
  friend void PrintTo(const SavedRecoveryCase& c, std::ostream* os) { *os << c.name; }
};

constexpr const char* kOwnerA = "5f0c1a2b-3c4d-4e5f-8a6b-7c8d9e0f1a2b";
constexpr const char* kOwnerB = "6a1b2c3d-4e5f-4a6b-9c7d-8e9f0a1b2c3d";

class WorkspaceWithSavedRecovery : public WorkspaceComposer, public ::testing::WithParamInterface<SavedRecoveryCase> {
 protected:
  void SetUp() override {
    const auto& c = GetParam();
    retained::RetainedState saved;
    saved.capture.recording_owner = c.notes_owner;
    saved.capture.captured_at = c.notes_date;
    saved.voice_capture.recording_owner = c.voice_owner;
    if (c.voice_dictation)
      saved.voice_capture.dictation_recovery =
          DictationRecoveryDraft{c.voice_owner.value_or(""), kOwnerB, 1, 1, 0, "spoken"};
    auto bytes = retained::encode_retained_state(saved);
    ASSERT_TRUE(bytes.has_value());
    ::mkdir((dir / "Recovery").c_str(), 0700);
    dir.write("Recovery/retained-state.json", *bytes, 0600);
    WorkspaceComposer::SetUp();
  }
};

TEST_P(WorkspaceWithSavedRecovery, SaysWhatItCannotRecoverAndKeepsTheSavedOwners) {
  const auto& c = GetParam();
  const auto notices = on_workspace([](Workspace& ws, auto&) { return ws.service_notices(); });
  std::vector<std::string> about_drafts;
  for (const auto& n : notices)
    if (n.starts_with("Notes ") || n.starts_with("Voice ")) about_drafts.push_back(n);
  EXPECT_EQ(about_drafts, c.notices);
  const auto kept = on_workspace([](Workspace& ws, auto&) {
    return std::pair{ws.retained_state().capture.recording_owner, ws.retained_state().voice_capture.recording_owner};
  });
  // A draft saved without an owner is given one; any other owner stays as it was saved.
  if (c.notes_owner) EXPECT_EQ(kept.first, c.notes_owner);
  if (c.voice_owner) EXPECT_EQ(kept.second, c.voice_owner);
}

INSTANTIATE_TEST_SUITE_P(
    Drafts, WorkspaceWithSavedRecovery,
    ::testing::Values(
        SavedRecoveryCase{"SoundDrafts", kOwnerA, kOwnerB, "2026-12-30T10:00:00Z", false, {}},
        SavedRecoveryCase{"NoOwnersYet", std::nullopt, std::nullopt, std::nullopt, false, {}},
        SavedRecoveryCase{
            "EmptyNotesOwnerAndUnreadableDate",
            "",
            kOwnerB,
            "last tuesday",
            false,
            {fmt::format("Notes recovery date is unreadable; its saved bytes are unchanged: {}",
                         capture::parse_capture_date("last tuesday").error().message),
             "Notes has an empty capture recovery owner. Private saved bytes are unchanged."}},
        SavedRecoveryCase{"NilNotesOwner",
                          "00000000-0000-0000-0000-000000000000",
                          kOwnerB,
                          std::nullopt,
                          false,
                          {"Notes has an empty capture recovery owner. Private saved bytes are unchanged."}},
        SavedRecoveryCase{
            "InvalidVoiceOwnerWithADictation",
            kOwnerA,
            "not-an-owner",
            std::nullopt,
            true,
            {fmt::format("Voice capture recovery owner is invalid: {}. Private saved bytes are unchanged.",
                         Uuid::parse("not-an-owner").error().message),
             "Voice dictation recovery is invalid: The retained dictation owner or recording token is invalid or "
             "mismatched. Private saved bytes are unchanged."}},
        SavedRecoveryCase{
            "OneOwnerForBoth",
            kOwnerA,
            kOwnerA,
            std::nullopt,
            false,
            {"Notes and Voice have the same recovery owner. Both saved drafts are retained. Private saved bytes are "
             "unchanged."}}));



}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace

namespace halvo::workspace {
namespace {
namespace workspace_composer_test {

// The state receipt of the workspace's window as an observer reads it after Ctrl+Shift+E.
json::Value exported_receipt(const std::string& path, glaze::App& app, const glaze::Entity<Workspace>& workspace,
                             const glaze::AnyWindowHandle& window) {
  ::setenv("HALVO_GLAZE_STATE_RECEIPT", path.c_str(), 1);
  (void)app.update_window(window.window_id, [&](glaze::Window& shown, glaze::App& wa) {
    workspace.update(wa, [&](Workspace& ws, glaze::Context<Workspace>& cx) { ws.export_state(shown, cx, true); });
  });
  ::unsetenv("HALVO_GLAZE_STATE_RECEIPT");
  std::ifstream in(path);
  auto parsed = json::parse(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()));
  return parsed ? std::move(*parsed) : json::Value();
}

// The members of a compact JSON object in the order they are written.
std::vector<std::string> member_order(const std::string& text, std::string_view object) {
  std::vector<std::string> keys;
  const std::string quoted = "\"" + std::string(object) + "\":";
  auto at = text.find(quoted);
  if (at == std::string::npos) return keys;
  at = text.find('{', at);
  int depth = 0;
  for (std::size_t i = at; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      auto end = i + 1;
      while (end < text.size() && text[end] != '"') end += text[end] == '\\' ? 2 : 1;
      if (depth == 1 && text.compare(end + 1, 1, ":") == 0) keys.push_back(text.substr(i + 1, end - i - 1));
      i = end;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      if (--depth == 0) break;
    }
  }
  return keys;
}

// In music mode the compact window is as tall as what the panel shows below the bar: its tray,
// its player menu, or its search with the results found; with none of them, the bar alone.
TEST_F(WorkspaceComposer, TheCompactMusicWindowFollowsThePanelsTrayMenuAndSearch) {
  const std::string path = dir / "music-receipt.json";
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kCommandBarPresentation, cx); });
  frame();
  struct Case {
    const char* what;
    std::function<void(ui::music::MusicPanel&)> set;
    double height;
  };
  const auto rows = [](std::size_t n) {
    std::vector<music::Track> out;
    for (std::size_t i = 0; i < n; ++i)
      out.push_back({fmt::format("spotify:track:{:0>22}", i), fmt::format("Song {}", i), "Artist", {}, {}, 200000});
    return out;
  };
  const Case cases[] = {
      {"nothing below the bar", [](ui::music::MusicPanel&) {}, 64},
      {"the tray", [](ui::music::MusicPanel& p) { p.tray_open = true; }, 176},
      {"the player menu", [](ui::music::MusicPanel& p) { p.portal_open = true; }, 320},
      {"a search without results", [](ui::music::MusicPanel& p) { p.panel_session.query = "harbour"; }, 208},
      {"a search with one result",
       [&](ui::music::MusicPanel& p) {
         p.panel_session.query = "harbour";
         p.panel_session.search_rows = rows(1);
       },
       208},
      {"a search with ten results",
       [&](ui::music::MusicPanel& p) {
         p.panel_session.query = "harbour";
         p.panel_session.search_rows = rows(10);
       },
       475},
      {"the tray over a search",
       [&](ui::music::MusicPanel& p) {
         p.tray_open = true;
         p.panel_session.query = "harbour";
       },
       176},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    on_workspace([&](Workspace& ws, auto& cx) {
      ws.music_panel()->update(cx.app(), [&](ui::music::MusicPanel& p, auto& pcx) {
        p.tray_open = p.portal_open = false;
        p.panel_session.query.clear();
        p.panel_session.search_rows.clear();
        c.set(p);
        pcx.notify();
      });
    });
    pump_until([] { return false; }, 50ms);
    frame();
    const auto receipt = with([&](glaze::App& app) { return exported_receipt(path, app, *workspace, native->handle); });
    const json::Value* window = receipt.find("window");
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->find("canonical_surface")->find("height")->as_double(), c.height);
    EXPECT_EQ(window->find("canonical_surface")->find("width")->as_double(), 400);
    // The window is asked for that height.
    const json::Value* asked = window->find("transition_target");
    if (!asked->is_null()) {
      EXPECT_EQ(asked->find("height")->as_double(), c.height);
    } else {
      EXPECT_EQ(window->find("observed_content")->find("height")->as_double(), c.height);
    }
  }
  // Below the bar the panel takes its compact form; in the workspace it leaves it.
  EXPECT_TRUE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).compact; }));
  on_workspace([](Workspace& ws, auto& cx) { ws.set_mode(WorkspaceMode::music, kWorkspacePresentation, cx); });
  frame();
  EXPECT_FALSE(on_workspace([](Workspace& ws, auto& cx) { return ws.music_panel()->read(cx.app()).compact; }));
}

// The receipt's music member carries the controller's record, the docked corner and the panel's
// own view; every mode's retained draft is counted.
TEST_F(WorkspaceComposer, TheReceiptNamesTheMusicControllerTheCornerAndEveryDraft) {
  const std::string path = dir / "music-receipt.json";
  on_workspace([](Workspace& ws, auto& cx) {
    ws.music_panel()->update(cx.app(), [](ui::music::MusicPanel& p, auto&) {
      music::Snapshot s;
      s.ok = true;
      s.running = true;
      s.state = music::PlaybackState::playing;
      s.title = "Harbour Lights";
      s.spotifyUrl = "spotify:track:4uLU6hMCjMI75M1A2tKUQC";
      s.durationMs = 213500;
      p.panel_session.player = s;
      p.panel_session.query = "harbour";
    });
    // Docked at the top-right corner, as its hotkey does.
    ws.run_hotkey_action({HotkeyKind::MusicCorner, std::uint32_t{1}}, cx);
    ws.composer_draft(WorkspaceMode::web)->text = "news";
  });
  frame();
  const auto receipt = with([&](glaze::App& app) { return exported_receipt(path, app, *workspace, native->handle); });
  std::ifstream in(path);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  const json::Value* music = receipt.find("music");
  ASSERT_NE(music, nullptr);
  ASSERT_TRUE(music->is_object()) << text;
  auto head = member_order(text, "music");
  head.resize(3);
  EXPECT_EQ(head, (std::vector<std::string>{"controller", "corner", "rendered_parity_verified"}));
  EXPECT_EQ(music->find("corner")->as_string(), "top_right");
  EXPECT_FALSE(music->find("rendered_parity_verified")->as_bool());
  EXPECT_EQ(member_order(text, "controller"),
            (std::vector<std::string>{"provider", "query", "player_query", "compact", "visible", "search_open",
                                      "sidebar_open", "tray_open", "busy", "searching", "connected",
                                      "connection_verified", "playing", "selected_uri", "position_seconds",
                                      "duration_seconds", "error", "mutation_may_have_applied", "runtime_accepted",
                                      "artwork_sha256", "artwork_error", "audio_meter", "visual_motion"}));
  EXPECT_EQ(member_order(text, "audio_meter"),
            (std::vector<std::string>{"provider", "epoch", "visible", "playing", "request_sequence",
                                      "stop_request_sequence", "pending", "executing", "running", "level", "source",
                                      "error", "teardown_uncertain", "runtime_accepted"}));
  EXPECT_EQ(member_order(text, "visual_motion"),
            (std::vector<std::string>{"moving", "reduced_motion", "frame_count", "worker_pending", "backing_pixels"}));
  const json::Value* controller = music->find("controller");
  struct Field {
    const char* key;
    std::string value;
  };
  const auto as_text = [](const json::Value* v) {
    if (v->is_null()) return std::string("null");
    if (v->is_string()) return v->as_string();
    if (v->is_bool()) return std::string(v->as_bool() ? "true" : "false");
    return fmt::format("{}", v->as_double());
  };
  for (const Field& f : std::initializer_list<Field>{{"provider", "spotify"},
                                                     {"query", "harbour"},
                                                     {"playing", "true"},
                                                     {"selected_uri", "spotify:track:4uLU6hMCjMI75M1A2tKUQC"},
                                                     {"duration_seconds", "213.5"},
                                                     {"error", "null"},
                                                     {"artwork_sha256", "null"}}) {
    SCOPED_TRACE(f.key);
    ASSERT_NE(controller->find(f.key), nullptr);
    EXPECT_EQ(as_text(controller->find(f.key)), f.value);
  }
  // The panel's own view follows the record.
  EXPECT_EQ(music->find("player")->find("title")->as_string(), "Harbour Lights");

  const auto& drafts = receipt.find("draft_lengths")->as_array();
  ASSERT_EQ(drafts.size(), 14u);
  for (const auto& entry : drafts) {
    const std::string mode = entry.as_array()[0].as_string();
    const std::uint64_t length = entry.as_array()[1].as_unsigned();
    if (mode == "web") {
      EXPECT_EQ(length, 4u);
    } else if (mode == "music") {
      EXPECT_EQ(length, 0u) << "the panel's query is not the composer's draft";
    }
  }
}

}  // namespace workspace_composer_test
}  // namespace
}  // namespace halvo::workspace
