#include "ui/quit/shell_quit.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/private_storage/private_storage.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::quit {
namespace {

using namespace std::chrono_literals;
using Worker = persistence::PersistenceWorker<std::string>;
using Handle = persistence::WorkerHandle<std::string>;

std::string stored(const std::string& directory) {
  auto store = private_storage::PrivateStore::open(directory, 1 << 20).value();
  auto bytes = private_store::read_private_data(store, "state.json").value();
  return bytes ? std::string(bytes->view()) : std::string("<none>");
}

struct Shell {
  std::shared_ptr<glaze::testing::TestPlatform> platform = std::make_shared<glaze::testing::TestPlatform>();
  std::shared_ptr<glaze::AppCell> cell = glaze::App::create(platform);
  Handle handle;
  std::vector<std::string> notices;
  bool quit = false;
  int saves = 0;

  ShellServices<std::string> services() {
    return ShellServices<std::string>{[this] { return handle.clone(); },
                                      [this] {
                                        if (!handle) return false;
                                        ++saves;
                                        return handle.submit("state " + std::to_string(saves)).has_value();
                                      },
                                      [this](std::string s) { notices.push_back(std::move(s)); },
                                      [this] { quit = true; }};
  }
  template <typename F>
  decltype(auto) with(F&& f) {
    auto borrow = cell->borrow_mut();
    return f(borrow.app());
  }
  bool pump_until(const std::function<bool()>& done) {
    return testing::wait_for([&] {
      platform->dispatcher()->run_until_parked();
      return done();
    });
  }
};

TEST(ShellQuit, TheOrderedShutdownFlushesTwiceInTheBackgroundAndThenQuits) {
  testing::TempDir dir;
  Shell shell;
  shell.handle = Handle::adopt(Worker::create(dir / "Store/state.json", 1024, [](const std::string& s) -> Result<std::string> {
                                 return s;
                               }).value());
  std::unique_ptr<ShellQuitPanels<std::string>> panels;
  std::unique_ptr<QuitProtocol> protocol;
  shell.with([&](glaze::App& app) {
    panels = std::make_unique<ShellQuitPanels<std::string>>(app, shell.services());
    protocol = std::make_unique<QuitProtocol>(*panels);
    EXPECT_EQ(protocol->prepare_quit(), GateOutcome::Committed);
  });
  ASSERT_TRUE(shell.pump_until([&] { return shell.quit; })) << (shell.notices.empty() ? "" : shell.notices.back());
  // The gate's save pass, then one before each of the two flushes.
  EXPECT_EQ(shell.saves, 3);
  EXPECT_EQ(stored(dir / "Store"), "state 3");
  EXPECT_EQ(shell.handle.handles(), 1);  // the extra handles were released
}

TEST(ShellQuit, AQuitFlushPastItsDeadlineIsOneLineAndTheLastStepsStillFinish) {
  testing::TempDir dir;
  Shell shell;
  shell.handle = Handle::adopt(Worker::create(dir / "Store/state.json", 1024, [](const std::string& s) -> Result<std::string> {
                                 if (s != "state 0") std::this_thread::sleep_for(3s);
                                 return s;
                               }).value());
  ::testing::internal::CaptureStderr();
  bool finished = false;
  std::shared_ptr<ShellLastSteps<std::string>> steps;
  shell.with([&](glaze::App& app) {
    steps = std::make_shared<ShellLastSteps<std::string>>(app, shell.services());
    run_last_steps(*steps, [&] { finished = true; });
  });
  EXPECT_TRUE(shell.pump_until([&] { return finished; }));
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find(std::string(kUnsavedDrafts)), std::string::npos) << err;
  EXPECT_NE(err.find(std::string(persistence::kUnsavedAtDeadline)), std::string::npos) << err;
  EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
}

TEST(ShellQuit, NoteAudioIsSettledByTheGateAndStoppedAtOnceByTheLastSteps) {
  Shell shell;
  std::vector<std::string> calls;
  auto services = shell.services();
  services.document.settle_note_audio = [&] { calls.push_back("settle"); };
  services.document.stop_note_audio_now = [&] { calls.push_back("stop now"); };
  shell.with([&](glaze::App& app) {
    ShellQuitPanels<std::string> panels(app, services);
    QuitProtocol protocol(panels);
    (void)protocol.prepare_quit();  // refused without draft storage, after the settle
    EXPECT_EQ(calls, std::vector<std::string>{"settle"});
    ShellLastSteps<std::string> steps(app, services);
    ::testing::internal::CaptureStderr();
    run_last_steps(steps, [] {});
    (void)::testing::internal::GetCapturedStderr();
  });
  EXPECT_EQ(calls, (std::vector<std::string>{"settle", "stop now"}));
}

}  // namespace
}  // namespace halvo::quit
