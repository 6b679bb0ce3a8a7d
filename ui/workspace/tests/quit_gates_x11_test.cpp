// Quitting the running program while durable work is in flight: `halvo-glaze` on a private Xvfb
// with a private home and accessibility bus. Work is started as a user starts it, and held open
// by a stand-in that waits for the test's word (a program on PATH, a loopback service, or the
// disk, whose file opens the test holds); Ctrl+Q then answers with the work's sentence in the
// feedback strip (read by an assistive-technology client) and the window stays. Once the work
// has ended, Ctrl+Q ends the program.

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/fanotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"
#include "ui/workspace/tests/text_actions_client.h"

namespace halvo::workspace {
namespace {
namespace quit_gates_x11_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;


// Once the work that held it has ended, Ctrl+Q ends the program; pressed again while the
// program may still be settling that work.
bool quits_on_ctrl_q(halvo::testing::WorkspaceProgram& program) {
  return halvo::testing::wait_for(
      [&] {
        program.key("ctrl+q");
        return halvo::testing::wait_for([&] { return program.ended(); }, 5s);
      },
      90s);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The program's private store of saved commands and quicklinks, made as the program makes it.
void write_catalogue(const halvo::testing::TempDir& root, const std::string& name, const std::string& json) {
  for (const char* folder : {"state", "state/SearchCatalogues"}) {
    fs::create_directories(root / folder);
    ASSERT_EQ(::chmod((root / folder).c_str(), 0700), 0);
  }
  root.write("state/SearchCatalogues/" + name, json, 0600);
}

struct Gate {
  const char* what;
  // Writes what the work needs into the test's folder; `release` names the file whose creation
  // lets the held work end, and `started` the file the work writes once it runs.
  std::function<void(const halvo::testing::TempDir&, const std::string& started, const std::string& release)> prepare;
  const char* query;  // typed into the Search bar
  const char* row;    // a word of the row that starts the work
  const char* sentence;
};

TEST(QuitGatesInTheProgram, WorkInFlightHoldsCtrlQWithItsSentenceAndTheWindowStays) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  (void)halvo::testing::shared_xvfb();
  // A held step: writes `started`, then waits for `release` (the program bounds how long it waits).
  const auto held = [](const std::string& started, const std::string& release) {
    return "touch '" + started + "'; until [ -e '" + release + "' ]; do sleep 0.1; done";
  };
  const Gate gates[] = {
      {"reviewed command",
       [&](const halvo::testing::TempDir& root, const std::string& started, const std::string& release) {
         write_catalogue(root, "commands.json",
                         R"([{"id":"5d2e9f10-7c6b-4a3e-8f21-9b0c1d2e3f4a","name":"harbourwait","command":")" +
                             held(started, release) +
                             R"(","loadsShellEnvironment":false,"requiresConfirmation":false,"showsConfirmation":true}])");
       },
       "harbourwait", "Command", "Wait for the reviewed command's actual completion before quitting."},
      {"quicklink launch",
       [&](const halvo::testing::TempDir& root, const std::string& started, const std::string& release) {
         // The desktop's opener accepts the link only once the test says so.
         root.write("bin/xdg-open", "#!/bin/sh\n" + held(started, release) + "\n", 0755);
         write_catalogue(root, "quicklinks.json",
                         R"({"version":1,"quicklinks":[{"id":"6f1c1a8e-3a5b-4c2d-9e8f-0a1b2c3d4e5f","name":"Harbourdocs",)"
                         R"("link":"https://example.com/harbour","createdAt":"2026-12-17T00:00:00Z"}]})");
       },
       "harbourdocs", "Harbourdocs", "Wait for the native Quicklink launch acknowledgement before quitting."},
  };
  for (const auto& gate : gates) {
    SCOPED_TRACE(gate.what);
    halvo::testing::TempDir root;
    halvo::testing::SessionBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
    const std::string started = root / "started", release = root / "release";
    ASSERT_NO_FATAL_FAILURE(gate.prepare(root, started, release));
    const char* path = std::getenv("PATH");
    halvo::testing::WorkspaceProgram program(
        {.root = fs::path(root.path()),
         .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()},
                 {"SHELL", "/bin/sh"},
                 {"PATH", root / "bin" + ":" + (path ? path : "/usr/bin:/bin")}},
         .deadline = 240s});
    ASSERT_TRUE(program.shown()) << program.errors();
    program.type(gate.query);
    program.key("Return");  // the Search bar searches for its text on Enter
    auto row = program.find_word(gate.row, "quit-gate-row");
    ASSERT_TRUE(row) << program.window_text("quit-gate-row");
    program.click(*row);
    ASSERT_TRUE(halvo::testing::wait_for([&] { return fs::exists(started); }, 60s)) << program.window_text("quit-gate-start");

    program.key("ctrl+q");
    auto said = text_actions::run(program, bus, {std::string("label:") + gate.sentence});
    EXPECT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
    EXPECT_FALSE(program.ended()) << program.errors();

    // Once the work has ended, the quit goes through.
    std::ofstream(release).put('\n');
    EXPECT_TRUE(quits_on_ctrl_q(program)) << program.errors();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  }
}

// The disk under one folder, held: every file the program opens in `folder` (not below it) waits
// from `hold()` on until `release()`, as a busy disk or a stalled network mount would make it
// wait. The hold is the kernel's file access permission check, which needs the administrator's
// right; `ok()` says whether it could be had.
class HeldFolder {
 public:
  explicit HeldFolder(fs::path folder)
      : folder_(std::move(folder)),
        group_(::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC | FAN_NONBLOCK, O_RDONLY | O_LARGEFILE)) {}
  ~HeldFolder() { release(); }
  HeldFolder(const HeldFolder&) = delete;
  HeldFolder& operator=(const HeldFolder&) = delete;

  bool ok() const { return group_ >= 0; }
  bool hold() {
    if (group_ < 0 || ::fanotify_mark(group_, FAN_MARK_ADD, FAN_OPEN_PERM | FAN_EVENT_ON_CHILD, AT_FDCWD,
                                      folder_.c_str()) != 0)
      return false;
    reader_ = std::thread([this] { read_opens(); });
    return true;
  }
  // Lets every held open go on, and every later one: the kernel answers the opens of a group
  // that is closed.
  void release() {
    stop_ = true;
    if (reader_.joinable()) reader_.join();
    std::lock_guard lock(mutex_);
    for (const auto& [fd, path] : held_) ::close(fd);
    held_.clear();
    if (group_ >= 0) ::close(std::exchange(group_, -1));
  }
  // The files whose opens wait now.
  std::vector<std::string> held() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> paths;
    for (const auto& [fd, path] : held_) paths.push_back(path);
    return paths;
  }

 private:
  void read_opens() {
    alignas(fanotify_event_metadata) char buffer[4096];
    while (!stop_) {
      pollfd ready{group_, POLLIN, 0};
      if (::poll(&ready, 1, 100) <= 0) continue;
      ssize_t length = ::read(group_, buffer, sizeof buffer);
      if (length <= 0) continue;
      for (auto* event = reinterpret_cast<fanotify_event_metadata*>(buffer); FAN_EVENT_OK(event, length);
           event = FAN_EVENT_NEXT(event, length)) {
        if (event->fd < 0) continue;
        char path[4096] = {};
        const auto link = fmt::format("/proc/self/fd/{}", event->fd);
        const ssize_t n = ::readlink(link.c_str(), path, sizeof path - 1);
        std::lock_guard lock(mutex_);
        held_.emplace_back(event->fd, n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string("?"));
      }
    }
  }

  fs::path folder_;
  int group_ = -1;
  std::atomic<bool> stop_{false};
  std::thread reader_;
  mutable std::mutex mutex_;
  std::vector<std::pair<int, std::string>> held_;
};

// Alt+N until the receipt shows the Notes workspace: a window still starting may miss a key, and
// a second press at once would leave the mode again.
bool show_notes(const halvo::testing::WorkspaceProgram& program) {
  std::optional<std::chrono::steady_clock::time_point> pressed;
  return halvo::testing::wait_for(
      [&] {
        const std::string receipt = read_file(program.receipt_path());
        if (halvo::testing::receipt_member(receipt, "mode") == "notes" &&
            halvo::testing::receipt_member(receipt, "presentation") == "Workspace")
          return true;
        const auto now = std::chrono::steady_clock::now();
        if (!pressed || now - *pressed > 5s) {
          program.key("alt+n");
          pressed = now;
        }
        return program.ended();
      },
      90s, 500ms);
}

// The client's steps in order, with "key:KEYS" pressed on the window between them and "notes"
// showing the Notes workspace.
halvo::testing::ProgramRun drive(const halvo::testing::WorkspaceProgram& program, const halvo::testing::SessionBus& bus,
                                 const std::vector<std::string>& steps) {
  halvo::testing::ProgramRun last;
  last.exit_code = 0;
  std::vector<std::string> batch;
  const auto flush = [&] {
    if (!batch.empty()) last = text_actions::run(program, bus, std::exchange(batch, {}));
    return last.exit_code == 0;
  };
  for (const auto& step : steps) {
    if (step != "notes" && !step.starts_with("key:")) {
      batch.push_back(step);
      continue;
    }
    if (!flush()) return last;
    if (step != "notes") {
      program.key(step.substr(4));
    } else if (!show_notes(program)) {
      last.exit_code = 1;
      last.out = "The Notes workspace did not show: " + read_file(program.receipt_path());
      return last;
    }
  }
  flush();
  return last;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& line : lines) out += line + "\n";
  return out;
}

struct HeldWrite {
  const char* what;
  std::vector<std::string> args;
  // Made before the program starts (the program's own folders privately), below the test's folder.
  std::vector<std::string> folders;
  const char* held;                 // the folder whose files the work opens, below the test's folder
  std::vector<std::string> before;  // the client's steps up to the work's start, the panel loaded
  std::vector<std::string> start;   // the step that starts the work
  const char* sentence;
  const char* done;  // what the panel says once the work has ended, or none
  const char* made;  // the file the work leaves, or none
};

// Work that writes a file, started through the window's controls (read and pressed by an
// assistive-technology client) while the disk holds the file's opening: Ctrl+Q, and the window
// manager's close, answer with the work's sentence and the window stays; once the disk lets the
// work finish, Ctrl+Q quits.
TEST(QuitGatesInTheProgram, WorkWhoseFileTheDiskHoldsHoldsCtrlQWithItsSentence) {
  if (!HeldFolder(fs::temp_directory_path()).ok())
    GTEST_SKIP() << "holding file opens needs the administrator's right: " << std::strerror(errno);
  (void)halvo::testing::shared_xvfb();
  // The builder, from the Plugins list, with the "Daily note" template open: a note plugin, whose
  // run writes one note into the notes folder.
  const std::vector<std::string> daily_note = {"set:Find a plugin=Plugin Builder", "key:Return", "press:Daily note"};
  const HeldWrite works[] = {
      {"note creation", {"--mode", "chat"}, {"user/Notes"}, "user/Notes",
       {"notes", "press:Browse saved notes", "button:Open note Harbour", "press:New note", "set:New note filename=Gannet"},
       {"press:Create note"}, "Wait for the Notes creation to finish before quitting.", nullptr, "user/Notes/Gannet.md"},
      {"plugin install", {"--mode", "plugins"}, {"state/Plugins", "state/Plugins/Local"}, "state/Plugins/Local",
       daily_note, {"press:Install / Save"},
       "Wait for plugin installation or execution to finish, or cancel the pending run before quitting.",
       "Installed locally.", nullptr},
      {"plugin run", {"--mode", "plugins"}, {"user/Notes"}, "user/Notes",
       [&] {
         auto steps = daily_note;
         steps.insert(steps.end(), {"press:Preview", "label:Review the actions and permissions, then Run."});
         return steps;
       }(),
       {"press:Run"}, "Wait for plugin installation or execution to finish, or cancel the pending run before quitting.",
       "Execution finished.", nullptr},
  };
  for (const auto& work : works) {
    SCOPED_TRACE(work.what);
    halvo::testing::TempDir root;
    halvo::testing::SessionBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
    for (const auto& folder : work.folders) {
      fs::create_directories(root / folder);
      ASSERT_EQ(::chmod((root / folder).c_str(), 0700), 0);
    }
    root.write("user/Notes/Harbour.md", "# Harbour\nquay\n", 0600);
    halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                              .args = work.args,
                                              .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                              .deadline = 240s});
    ASSERT_TRUE(program.shown()) << program.errors();
    const auto client = [&](std::vector<std::string> steps) { return text_actions::run(program, bus, std::move(steps)); };
    auto ready = drive(program, bus, work.before);
    ASSERT_EQ(ready.exit_code, 0) << ready.out << ready.err << program.errors();

    HeldFolder disk(root / work.held);
    ASSERT_TRUE(disk.hold()) << std::strerror(errno);
    auto started = drive(program, bus, work.start);
    ASSERT_EQ(started.exit_code, 0) << started.out << started.err;
    ASSERT_TRUE(halvo::testing::wait_for([&] { return !disk.held().empty(); }, 60s)) << program.errors();

    program.key("ctrl+q");
    auto said = client({std::string("label:") + work.sentence});
    EXPECT_EQ(said.exit_code, 0) << said.out << said.err << joined(disk.held()) << program.errors();
    EXPECT_FALSE(program.ended()) << program.errors();
    // The window manager's close button asks the same question, and the window stays too.
    halvo::testing::send_window_delete(program.window());
    auto closed = client({std::string("label:") + work.sentence});
    EXPECT_EQ(closed.exit_code, 0) << closed.out << closed.err << program.errors();
    EXPECT_FALSE(program.ended()) << program.errors();

    disk.release();
    if (work.done) {
      auto done = client({std::string("label:") + work.done});
      EXPECT_EQ(done.exit_code, 0) << done.out << done.err << program.errors();
    }
    EXPECT_TRUE(quits_on_ctrl_q(program)) << program.errors();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
    if (work.made) {
      EXPECT_TRUE(fs::exists(root / work.made)) << work.made;
    }
  }
}

// The account service's account check, answered at once until the test holds it; a held check
// waits for the test's word (or two minutes), so the library request that needs it stays in flight.
class HeldAccountCheck {
 public:
  explicit HeldAccountCheck(halvo::testing::ChatServer& server) {
    server.route("GET", "/halvo/v1/account", [this](const halvo::testing::ServerRequest&) {
      std::unique_lock lock(mutex_);
      if (holding_) {
        ++held_;
        changed_.notify_all();
        changed_.wait_for(lock, std::chrono::minutes(2), [&] { return !holding_; });
      }
      return halvo::testing::ChatServer::json(200, R"({"ok":true,"workspaceId":"acct-1"})");
    });
  }
  ~HeldAccountCheck() { release(); }
  void hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    holding_ = false;
    changed_.notify_all();
  }
  int held() const {
    std::lock_guard lock(mutex_);
    return held_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool holding_ = false;
  int held_ = 0;
};

// Signed in, an account library whose load waits on the account service holds Ctrl+Q with the
// gate's sentence while the window stays; once the load has come back, Ctrl+Q quits.
TEST(QuitGatesInTheProgram, AnAccountLibraryOperationInFlightHoldsCtrlQ) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::ChatServer service;
  HeldAccountCheck check(service);
  halvo::testing::TempDir root;
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  ASSERT_EQ(halvo::testing::make_signed_in_state(root.path(), service.base_url()), "");
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                            .args = {"--mode", "plugins"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto client = [&](std::vector<std::string> steps) { return text_actions::run(program, bus, std::move(steps)); };
  auto search = client({"set:Find a plugin=Bookmarks"});
  ASSERT_EQ(search.exit_code, 0) << search.out << search.err;
  // Opening Bookmarks loads its links through a library session, which checks the account first.
  check.hold();
  program.key("Return");
  auto waiting = client({"label:Waiting for the native owner"});
  ASSERT_EQ(waiting.exit_code, 0) << waiting.out << waiting.err << program.errors();
  ASSERT_TRUE(halvo::testing::wait_for([&] { return check.held() > 0; }, 30s)) << program.errors();

  // The account service answers no request on its own within the program's 20-second limit:
  // the sentence is read while the load still waits.
  program.key("ctrl+q");
  auto said = client({"label:Finish or cancel the native account-library operation before quitting."});
  EXPECT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
  EXPECT_FALSE(program.ended()) << program.errors();

  check.release();
  auto loaded = client({"label:Saved links loaded"});
  EXPECT_EQ(loaded.exit_code, 0) << loaded.out << loaded.err << program.errors();
  EXPECT_TRUE(quits_on_ctrl_q(program)) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

// What the Symbols view was told just before Ctrl+Q is on disk once the program has ended: the
// quit's steps flush the preferences' writer instead of leaving its last write to chance, and a
// quit whose every step finished writes no "unfinished" line.
TEST(QuitGatesInTheProgram, TheLastStepsLeaveTheSymbolsPreferencesOnDisk) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::TempDir root;
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                            .args = {"--mode", "symbols"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto client = [&](std::vector<std::string> steps) { return text_actions::run(program, bus, std::move(steps)); };
  // The tray opens the Symbols workspace; a symbol is inserted, which records it among the
  // recents, and a tone is chosen (which searches again, so it comes last: an insertion while a
  // search runs is refused, and the view greys its tiles out meanwhile).
  auto inserted = client({"press:Open Symbols tray", "button:Nabla", "press:Nabla"});
  ASSERT_EQ(inserted.exit_code, 0) << inserted.out << inserted.err;
  // The window takes a press only from a tree it published after the last action it routed: the
  // next press waits until the view has recorded the symbol and the tree is out again.
  std::string receipt;
  const auto recorded = [&] {
    receipt = program.receipt();
    auto parsed = json::parse(receipt);
    const json::Value* symbols = parsed ? parsed->find("symbols") : nullptr;
    const json::Value* recent = symbols && symbols->is_object() ? symbols->find("recent") : nullptr;
    const json::Value* accessibility = parsed ? parsed->find("accessibility") : nullptr;
    const json::Value* pending = accessibility && accessibility->is_object() ? accessibility->find("semantic_action_pending") : nullptr;
    return recent && recent->is_array() && recent->as_array().size() == 1 && recent->as_array()[0].is_string() &&
           recent->as_array()[0].as_string() == "\u2207" && pending && pending->is_bool() && !pending->as_bool();
  };
  ASSERT_TRUE(halvo::testing::wait_for(recorded, 60s)) << receipt;
  auto toned = client({"press:Dark skin tone", "selected:Dark skin tone"});
  ASSERT_EQ(toned.exit_code, 0) << toned.out << toned.err;
  ASSERT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  const std::string saved = read_file(root / "state/Symbols/preferences.json");
  EXPECT_NE(saved.find("\"recent\":[\"\u2207\"]"), std::string::npos) << saved;
  EXPECT_NE(saved.find(R"("tone":5)"), std::string::npos) << saved;
  EXPECT_EQ(program.errors().find("Halvo quit with"), std::string::npos) << program.errors();
}

// The program over a private session bus with an accessibility bus, as a user's desktop runs it.
struct BusProgram {
  halvo::testing::TempDir root;
  halvo::testing::SessionBus bus;
  std::unique_ptr<halvo::testing::WorkspaceProgram> program;
  bool start() {
    if (!bus.running() || !halvo::testing::start_accessibility_bus(bus, root / "a11y")) return false;
    program = std::make_unique<halvo::testing::WorkspaceProgram>(halvo::testing::WorkspaceProgramOptions{
        .root = fs::path(root.path()), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 240s});
    return program->shown();
  }
  std::string errors() const { return program ? program->errors() : "the buses did not start"; }
};

// Drafts that can no longer be written: every quit says so and the window stays, however often
// it is asked; once the folder is private again, the next request saves what was typed meanwhile
// and ends the program. The quit is asked for as a user asks for it: Ctrl+Q, or a logout's
// SIGTERM and a hang-up.
TEST(QuitGatesInTheProgram, DraftsThatCannotBeWrittenHoldEveryQuitUntilTheirFolderTakesThem) {
  (void)halvo::testing::shared_xvfb();
  struct Way {
    const char* what;
    std::function<void(const halvo::testing::WorkspaceProgram&, int attempt)> ask;
  };
  const Way ways[] = {
      {"Ctrl+Q", [](const halvo::testing::WorkspaceProgram& program, int) { program.key("ctrl+q"); }},
      {"signals",
       [](const halvo::testing::WorkspaceProgram& program, int attempt) {
         ASSERT_TRUE(program.pid());
         ASSERT_EQ(::kill(static_cast<pid_t>(*program.pid()), attempt % 2 == 0 ? SIGTERM : SIGHUP), 0);
       }},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.what);
    BusProgram started;
    ASSERT_TRUE(started.start()) << started.errors();
    auto& program = *started.program;
    const auto& bus = started.bus;
    const fs::path recovery = program.state() / "Recovery";
    const fs::path retained = recovery / "retained-state.json";
    program.type("gannet");
    ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(retained).find("gannet") != std::string::npos; }, 60s, 100ms))
        << read_file(retained) << program.errors();
    // The drafts' folder is no longer private, so nothing more is written into it.
    fs::permissions(recovery, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
    // Set through the accessibility tree, which answers once the window holds the text: a signal
    // does not wait behind keystrokes still on their way, as Ctrl+Q does.
    auto typed = text_actions::run(program, bus, {"set:*=gannet tern"});
    ASSERT_EQ(typed.exit_code, 0) << typed.out << typed.err << program.errors();
    for (int attempt = 0; attempt < 2; ++attempt) {
      SCOPED_TRACE(attempt);
      way.ask(program, attempt);
      auto said = text_actions::run(program, bus, {"label:Drafts are unsaved: "});
      EXPECT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
      EXPECT_EQ(said.out.find("Quit again"), std::string::npos) << said.out;
      EXPECT_FALSE(program.ended()) << program.errors();
      if (attempt > 0) break;
      // An edit in between: its save is refused too and says so, so the sentence read after the
      // next request is that request's own. A save pass shows the refusals the writer recorded
      // before the pass took them; the quit's own pass may already have taken the refusal of its
      // snapshot, when the writer was that quick, and then the first edit has nothing new to
      // show. The edit after it shows the first one's refusal.
      std::string edits;
      int edit = 0;
      ASSERT_TRUE(halvo::testing::wait_for(
          [&] {
            const std::string text = edit++ % 2 == 0 ? "gannet tern petrel" : "gannet tern petrel ";
            auto edited = text_actions::run(program, bus, {"set:*=" + text, "label:Draft save failed: "}, 5s);
            edits += edited.out + edited.err;
            return edited.exit_code == 0;
          },
          60s))
          << edits << program.errors();
    }
    EXPECT_FALSE(program.ended()) << program.errors();

    fs::permissions(recovery, fs::perms::owner_all);
    EXPECT_TRUE(halvo::testing::wait_for(
        [&] {
          way.ask(program, 0);
          return halvo::testing::wait_for([&] { return program.ended(); }, 5s);
        },
        90s))
        << program.errors();
    (void)program.quit();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
    EXPECT_EQ(program.run().err.find("Halvo quit with unsaved drafts: "), std::string::npos) << program.errors();
    EXPECT_NE(read_file(retained).find("gannet tern petrel"), std::string::npos) << read_file(retained);
  }
}

// A logout's SIGTERM, or the hang-up of the terminal that started the program, quits as Ctrl+Q
// does: the drafts are saved and the program ends well.
TEST(QuitGatesInTheProgram, TerminateAndHangUpRunTheSameQuitAsCtrlQ) {
  (void)halvo::testing::shared_xvfb();
  for (const int signal : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(::strsignal(signal));
    BusProgram started;
    ASSERT_TRUE(started.start()) << started.errors();
    auto& program = *started.program;
    const auto& bus = started.bus;
    // The bar holds the text before the signal comes.
    auto typed = text_actions::run(program, bus, {"set:*=gannet"});
    ASSERT_EQ(typed.exit_code, 0) << typed.out << typed.err;
    ASSERT_TRUE(program.pid());
    ASSERT_EQ(::kill(static_cast<pid_t>(*program.pid()), signal), 0);
    ASSERT_TRUE(halvo::testing::wait_for([&] { return program.ended(); }, 60s)) << program.errors();
    (void)program.quit();
    EXPECT_EQ(program.run().exit_code, 0) << program.errors();
    const std::string kept = read_file(program.state() / "Recovery" / "retained-state.json");
    EXPECT_NE(kept.find("gannet"), std::string::npos) << kept;
  }
}

// A folder of the program's own replaced by a file for as long as the object lives (the issue a
// full or broken disk gives every write below it), and put back when it goes.
class FolderTakenAway {
 public:
  explicit FolderTakenAway(fs::path folder) : folder_(std::move(folder)), aside_(folder_.string() + ".aside") {
    std::error_code error;
    fs::rename(folder_, aside_, error);
    taken_ = !error;
    if (taken_) std::ofstream(folder_) << "x\n";
  }
  ~FolderTakenAway() { restore(); }
  bool taken() const { return taken_; }
  void restore() {
    if (!std::exchange(taken_, false)) return;
    std::error_code error;
    fs::remove(folder_, error);
    fs::rename(aside_, folder_, error);
  }

 private:
  fs::path folder_, aside_;
  bool taken_ = false;
};

// A quit abandoned after Chat saved its conversations: the drafts' flush fails, the quit says so
// and stays; once the folder is back, the composer's message still reaches the provider.
TEST(QuitGatesInTheProgram, AnAbandonedQuitLeavesChatSending) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::ChatServer server;
  std::atomic<int> asked{0};
  server.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest&) {
    ++asked;
    return halvo::testing::ChatServer::sse({halvo::testing::ChatServer::delta_event("Ahoy"),
                                           halvo::testing::ChatServer::finish_event("stop"),
                                           halvo::testing::ChatServer::done_event()});
  });
  halvo::testing::TempDir root;
  const fs::path state = root / "state";
  fs::create_directories(state);
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
  {
    auto secrets = PrivateCredentialStore::open((state / "secrets").string());
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = ui::chat::open_chat_store(state.string());
    ASSERT_TRUE(store.has_value()) << store.error();
    ui::chat::ProviderProfile profile{ui::chat::ProviderKind::open_ai_compatible, server.base_url() + "/v1", "",
                                      "provider-key", true, false, ""};
    ASSERT_TRUE((*store)->credentials->put(ui::chat::kProviderEntry, ui::chat::encode_provider_profile(profile).value()));
  }
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                            .args = {"--mode", "chat"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const fs::path retained = program.state() / "Recovery" / "retained-state.json";
  program.type("gannet");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(retained).find("gannet") != std::string::npos; }, 60s, 100ms))
      << program.errors();
  FolderTakenAway recovery(program.state() / "Recovery");
  ASSERT_TRUE(recovery.taken());
  program.key("ctrl+q");
  auto said = text_actions::run(program, bus, {"label:Drafts are unsaved: "});
  ASSERT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
  ASSERT_FALSE(program.ended()) << program.errors();
  recovery.restore();
  program.key("Return");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return asked.load() > 0; }, 60s)) << program.errors();
  EXPECT_EQ(program.errors().find("Chat is closing"), std::string::npos) << program.errors();
  EXPECT_TRUE(quits_on_ctrl_q(program)) << program.errors();
}

// A quit refused over a surface that draws its own status (the Multi Tool, System Commands) is
// said there too: with the drafts' folder a file from the start, Ctrl+Q answers with the
// refusal and the window stays.
TEST(QuitGatesInTheProgram, ARefusedQuitIsSaidOverTheToolSurfaces) {
  (void)halvo::testing::shared_xvfb();
  for (const char* surface : {"Multi Tool", "System Commands"}) {
    SCOPED_TRACE(surface);
    halvo::testing::TempDir root;
    fs::create_directories(root / "state");
    ASSERT_EQ(::chmod((root / "state").c_str(), 0700), 0);
    root.write("state/Recovery", "x\n", 0600);
    halvo::testing::SessionBus bus;
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
    halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                              .args = {"--mode", "plugins"},
                                              .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                              .deadline = 240s});
    ASSERT_TRUE(program.shown()) << program.errors();
    auto opened = drive(program, bus, {std::string("set:Find a plugin=") + surface, "key:Return"});
    ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
    // The surface is open once the plugin list's field is gone from the window.
    ASSERT_TRUE(halvo::testing::wait_for(
        [&] { return text_actions::run(program, bus, {"list"}).out.find("Find a plugin") == std::string::npos; }, 60s, 500ms))
        << program.errors();
    program.key("ctrl+q");
    auto said = text_actions::run(program, bus, {"label:Quit again to close without saving drafts."});
    EXPECT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
    EXPECT_FALSE(program.ended()) << program.errors();
  }
}

// Draft storage that could not be opened at start stays closed: putting its folder back brings
// none (nothing typed afterwards reaches it), so a refusal repeated on every request would leave
// no way to close the window. The refusal offers the way out, and the request right after it,
// here the window manager's close, ends the program without the drafts.
TEST(QuitGatesInTheProgram, WithoutDraftStorageFromTheStartTheRequestAfterTheRefusalCloses) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::TempDir root;
  const fs::path state = root / "state";
  fs::create_directories(state);
  ASSERT_EQ(::chmod(state.c_str(), 0700), 0);
  root.write("state/Recovery", "x\n", 0600);
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program(
      {.root = fs::path(root.path()), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}, .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("ctrl+q");
  auto said = text_actions::run(
      program, bus, {"label:Draft storage is unavailable. Save your work before quitting. Quit again to close without saving drafts."});
  ASSERT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
  ASSERT_FALSE(program.ended()) << program.errors();

  // The user mends the folder and goes on typing; the storage stays as it was at start.
  fs::remove(state / "Recovery");
  fs::create_directory(state / "Recovery");
  ASSERT_EQ(::chmod((state / "Recovery").c_str(), 0700), 0);
  auto typed = text_actions::run(program, bus, {"set:*=gannet"});
  ASSERT_EQ(typed.exit_code, 0) << typed.out << typed.err << program.errors();

  halvo::testing::send_window_delete(program.window());
  EXPECT_TRUE(halvo::testing::wait_for([&] { return program.ended(); }, 60s)) << program.errors();
  (void)program.quit();
  EXPECT_FALSE(fs::exists(state / "Recovery" / "retained-state.json")) << read_file(state / "Recovery" / "retained-state.json");
}

// The Symbols preferences refused by storage: the quit says so and offers to close without them;
// once the folder is back, the next Ctrl+Q writes them and ends the program.
TEST(QuitGatesInTheProgram, SymbolsPreferencesTheDiskRefusedAreWrittenOnceItTakesThem) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::TempDir root;
  // The preferences' folder as the program makes it, private.
  for (const char* folder : {"state", "state/Symbols"}) {
    fs::create_directories(root / folder);
    ASSERT_EQ(::chmod((root / folder).c_str(), 0700), 0);
  }
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                            .args = {"--mode", "symbols"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  // A symbol is inserted first, as the tones are offered beside the recents it records; the
  // next press waits until the view has recorded it and its tree is out again.
  auto opened = text_actions::run(program, bus, {"press:Open Symbols tray", "button:Nabla", "press:Nabla"});
  ASSERT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  std::string receipt;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        receipt = program.receipt();
        auto parsed = json::parse(receipt);
        const json::Value* symbols = parsed ? parsed->find("symbols") : nullptr;
        const json::Value* recent = symbols && symbols->is_object() ? symbols->find("recent") : nullptr;
        const json::Value* accessibility = parsed ? parsed->find("accessibility") : nullptr;
        const json::Value* pending =
            accessibility && accessibility->is_object() ? accessibility->find("semantic_action_pending") : nullptr;
        return recent && recent->is_array() && recent->as_array().size() == 1 && pending && pending->is_bool() &&
               !pending->as_bool();
      },
      60s))
      << receipt;
  FolderTakenAway symbols(root / "state/Symbols");
  ASSERT_TRUE(symbols.taken());
  auto toned = text_actions::run(program, bus, {"press:Dark skin tone", "selected:Dark skin tone"});
  ASSERT_EQ(toned.exit_code, 0) << toned.out << toned.err;
  program.key("ctrl+q");
  auto said = text_actions::run(
      program, bus, {"label:Symbols shutdown is unfinished: ", "label:Quit again to close without saving the Symbols preferences."});
  ASSERT_EQ(said.exit_code, 0) << said.out << said.err << program.errors();
  ASSERT_FALSE(program.ended()) << program.errors();
  symbols.restore();
  EXPECT_TRUE(quits_on_ctrl_q(program)) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
  const std::string saved = read_file(root / "state/Symbols/preferences.json");
  EXPECT_NE(saved.find(R"("tone":5)"), std::string::npos) << saved << program.errors();
}

// Words typed into the Notes capture are a note once the program has quit: Ctrl+Q saves the
// draft into the notes folder first, then ends.
TEST(QuitGatesInTheProgram, TypedNotesTextIsSavedAtQuit) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::TempDir root;
  fs::create_directories(root / "user/Notes");
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()), .args = {"--mode", "chat"}, .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_TRUE(show_notes(program)) << program.errors();
  program.type("harbour seals at dawn");
  const fs::path retained = program.state() / "Recovery" / "retained-state.json";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(retained).find("harbour seals") != std::string::npos; }, 60s, 100ms))
      << program.errors();
  EXPECT_TRUE(quits_on_ctrl_q(program)) << program.errors();
  std::vector<fs::path> notes;
  for (const auto& entry : fs::recursive_directory_iterator(root / "user"))
    if (entry.is_regular_file() && read_file(entry.path()).find("harbour seals at dawn") != std::string::npos)
      notes.push_back(entry.path());
  EXPECT_EQ(notes.size(), 1u) << program.errors();
}

}  // namespace quit_gates_x11_test
}  // namespace
}  // namespace halvo::workspace
