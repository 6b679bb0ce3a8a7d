// The workspace on a headless application that the workspace composer test files share: its
// chat against the loopback provider, a catalogue in the test folder, a microphone the test
// speaks into, and the few steps the tests drive it with (frames, typing, pumping the
// dispatcher). What the workspace is started with is built once, in
// workspace_composer_fixture.cpp, instead of again in each test file.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/records/preferences_record.h"
#include "testing/chat_server/chat_server.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "platform/accounts/managed_session.h"
#include "ui/chat_dictation/chat_dictation.h"
#include "ui/window_geometry/glaze_window_link.h"
#include "ui/workspace/dictation_presentation.h"
#include "ui/workspace/dictation_routing.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_quit.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/mode_chooser_state.h"
#include "ui/workspace/root_shell.h"
#include "ui/workspace/workspace_hotkeys.h"
#include "ui/workspace/workspace_start.h"

namespace halvo::ui::chat {
struct Conversation;
class ChatPanel;
struct SelectedChatSource;
}

namespace halvo::workspace::workspace_composer_fixture {

using halvo::testing::ChatServer;
using halvo::testing::ServerRequest;
using namespace std::chrono_literals;
namespace chat = ui::chat;

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What the microphone chat dictation records with holds: the test sets its transcript as speech
// would (workspace_composer_fixture.cpp).
struct FakeRecording {
  std::mutex mutex;
  ui::chat_dictation::MicrophoneStatus status;
  int starts = 0, cleanups = 0;
  // The dictation's private recovery copy as last written, and a failure its writing reports.
  std::optional<std::string> recovery_copy;
  std::optional<std::string> recovery_failure;
  // What the quit's stop of the recording reports, when it fails.
  std::optional<std::string> stop_failure;
};

// What each receiver of the account state holds: Plugins, Favorites and the account libraries
// panel the session, Diagnose its owner label.
struct AccountReceivers {
  std::optional<settings_account::SessionBinding> plugins, favorites, libraries;
  std::string diagnose;
  friend bool operator==(const AccountReceivers&, const AccountReceivers&) = default;
};
inline AccountReceivers receivers_holding(const std::optional<settings_account::SessionBinding>& session) {
  return {session, session, session, session ? session->gateway_origin + ":" + session->account_id : "signed-out"};
}
inline std::ostream& operator<<(std::ostream& out, const AccountReceivers& r) {
  const auto name = [](const auto& s) { return s ? s->account_id : std::string("none"); };
  return out << "plugins " << name(r.plugins) << ", favorites " << name(r.favorites) << ", libraries "
             << name(r.libraries) << ", diagnose " << r.diagnose;
}

// A display of the platform's list, told apart by its id.
class ReceiptDisplay final : public glaze::PlatformDisplay {
 public:
  explicit ReceiptDisplay(std::uint32_t id) : id_(id) {}
  std::uint32_t id() const override { return id_; }
  halvo::Result<std::array<std::uint8_t, 16>> uuid() const override { return std::array<std::uint8_t, 16>{}; }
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

  void SetUp() override;
  void TearDown() override;

  // Favourites and an account library opened, so every receiver of the account state exists,
  // once Settings' start-up loads have finished.
  void open_account_receivers();
  AccountReceivers account_receivers();
  // The walk of `EveryPanelJoinShowsTakesItsCommandsAndIsLeftByAModeSwitch`: the joins that
  // showed, by name.
  std::set<std::string> walk_every_join();
  void frame();
  // Chat once it takes a source (its storage and connection are ready); none when it never does.
  std::optional<glaze::Entity<ui::chat::ChatPanel>> chat_taking_sources();
  // The source of Chat's selected conversation; none without one.
  std::optional<ui::chat::SelectedChatSource> selected_source(const glaze::Entity<ui::chat::ChatPanel>& chat);
  // What the window shows now, as the view draws it.
  workspace_view::ViewState shown_state();
  // Makes conversations loop:a and loop:b if needed and shows `key` in the chat composer.
  void select(const std::string& key);
  // Shows loop:a in the Chat view and starts Chat's dictation: whether the shell took the verb
  // and the recording started.
  bool start_chat_dictation_in_chat();
  void type(const std::string& text);
  void press_enter();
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
  std::string composer_text(WorkspaceMode mode);
  // Sets `mode`'s composer as the keys would: the text, then a selection from `anchor` to `head`.
  void set_composer_text(WorkspaceMode mode, const std::string& text, std::size_t anchor, std::size_t head);
  // A field's text and its selection (anchor, head).
  using HeldField = std::pair<std::string, std::pair<std::size_t, std::size_t>>;
  HeldField held_field(const glaze::Entity<input::TextInput>& field);
  // Opens `note` in the document panel as the notes gallery opens one: owned by a notes index.
  void open_owned_note(const std::string& note);
  std::optional<std::string> notice();
  // Nothing of the capture's is under way that routed text into Notes or Voice waits for.
  bool capture_settled();
  // Search limited to the folder the Files panel shows, once it shows one: the folders are then
  // browsed in the Search view.
  void browse_folders();
  const chat::Conversation* selected();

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

}  // namespace halvo::workspace::workspace_composer_fixture
