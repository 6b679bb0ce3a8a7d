// The command channel against a fake worker: queue bound, stale events, image faults, the end
// of the stream, predecessors and the release of the process.
#include <signal.h>

#include <gtest/gtest.h>

#include "platform/linux_web/renderer.h"
#include "platform/linux_web/tests/support.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::linux_web {
namespace {
namespace channel_test {

using halvo::testing::wait_for;

class Channel : public ::testing::Test {
 protected:
  Result<WebRenderer> start(const std::string& path, std::optional<WebRenderer> predecessor = std::nullopt,
                            std::string query = "") {
    WorkerLaunch worker;
    worker.program_text = testing::read_text(std::string(HALVO_LINUX_WEB_TESTS) + "/fake_worker.py");
    worker.working_directory = dir_.path();
    LaunchRequest request{.url = "http://fake.test" + path + "?log=" + log() + query,
                          .predecessor = std::move(predecessor)};
    return launch(std::move(request), worker);
  }
  std::string log() const { return dir_ / "log"; }
  static bool ready(const WebRenderer& r) { return snapshot(r).ready; }

  halvo::testing::TempDir dir_;
};

TEST_F(Channel, TheSixtyFifthWaitingCommandIsRefused) {
  auto renderer = start("/stall");
  ASSERT_TRUE(renderer) << renderer.error().message;
  // Commands near the bound fill the pipe at once; the writer then blocks and the queue fills.
  WebCommand big;
  big.add("kind", "find").add("query", std::string(kMaxCommandBytes - 26, 'q'));
  ASSERT_EQ(big.encode()->size(), kMaxCommandBytes);  // exactly at the bound is accepted
  Status sent;
  int accepted = 0;
  while ((sent = renderer->send(big)) && accepted < 200) ++accepted;
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().message, std::string(kQueueRefused) + "sending on a full channel");
  EXPECT_GE(accepted, 64);
  EXPECT_LE(accepted, 64 + 2);  // 64 waiting, the rest in the writer's hands or the pipe

  WebCommand over;
  over.add("kind", "find").add("query", std::string(kMaxCommandBytes - 25, 'q'));
  EXPECT_EQ(renderer->send(over).error().message, kCommandTooLarge);
}

TEST_F(Channel, StaleEventsChangeNothing) {
  auto renderer = start("/echo");
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(wait_for([&] { return ready(*renderer); }));
  // The fake worker always reports navigation 0: after a navigation its events are one behind.
  ASSERT_TRUE(navigate(*renderer, "http://fake.test/next"));
  auto after = snapshot(*renderer);
  EXPECT_TRUE(after.loading);
  EXPECT_FALSE(after.ready);
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(set_visible(*renderer, true));  // unchanged: nothing sent
  EXPECT_EQ(snapshot(*renderer).input_sequence, 1u);
  ASSERT_TRUE(wait_for([&] { return testing::read_text(log()).find("\"visible\"") != std::string::npos; }));
  EXPECT_EQ(snapshot(*renderer).revision, after.revision);
  EXPECT_FALSE(snapshot(*renderer).ready);

  // A refused address is never queued and the page lives on.
  EXPECT_EQ(navigate(*renderer, "http://fake.test/" + std::string(9000, 'a')).error().message, kBadAddress);
  EXPECT_EQ(snapshot(*renderer).navigation_sequence, 1u);
}

// Hiding drops the page's picture with its text input: nothing stale is shown when it returns.
TEST_F(Channel, HidingDropsThePicture) {
  auto renderer = start("/echo", std::nullopt, "&png=red");
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }));
  ASSERT_TRUE(set_visible(*renderer, true));
  EXPECT_NE(snapshot(*renderer).frame, nullptr);
  ASSERT_TRUE(set_visible(*renderer, false));
  EXPECT_EQ(snapshot(*renderer).frame, nullptr);
  EXPECT_EQ(snapshot(*renderer).text_input, nullptr);
}

TEST_F(Channel, EndsOfTheStream) {
  struct Case {
    std::string path;
    std::string error;
  };
  const Case cases[] = {{"/corrupt", std::string(kImageInvalid)},
                        {"/big", std::string(kRendererStopped)},
                        {"/final", "The page returned HTTP 500."}};
  for (const auto& c : cases) {
    auto renderer = start(c.path);
    ASSERT_TRUE(renderer) << renderer.error().message;
    ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).error == c.error; }, std::chrono::seconds(20))) << c.path;
    EXPECT_FALSE(snapshot(*renderer).ready);
    if (c.path == "/final") {
      // The end of the stream (its own revision) does not overwrite the worker's last word.
      ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).revision >= 2; }));
      EXPECT_EQ(snapshot(*renderer).error, c.error);
    }
  }
}

TEST_F(Channel, ASuccessorIsFedOnlyOnceItsPredecessorIsGone) {
  auto first = start("/slow-exit");
  ASSERT_TRUE(first) << first.error().message;
  ASSERT_TRUE(wait_for([&] { return ready(*first); }));
  pid_t old_pid = *first->process_id();
  auto second = start("/echo", *first, "&predecessor=" + std::to_string(old_pid));
  ASSERT_TRUE(second) << second.error().message;
  first->release();
  ASSERT_TRUE(wait_for([&] { return testing::read_text(log()).find("predecessor alive") != std::string::npos; }));
  EXPECT_NE(testing::read_text(log()).find("predecessor alive False"), std::string::npos) << testing::read_text(log());
  EXPECT_FALSE(testing::process_exists(old_pid));
}

TEST_F(Channel, AWorkerThatEndsByItselfIsReapedWhileItsPageIsHeld) {
  auto renderer = start("/final");
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(renderer->process_id());
  pid_t pid = *renderer->process_id();
  // The view keeps its handle (and the worker's last word) for as long as it shows the page.
  EXPECT_TRUE(wait_for([&] { return !testing::process_exists(pid); }, std::chrono::seconds(20)));
  EXPECT_FALSE(renderer->process_id());
  EXPECT_EQ(snapshot(*renderer).error, "The page returned HTTP 500.");
}

TEST_F(Channel, TheLastReleaseLeavesNoProcess) {
  auto renderer = start("/echo");
  ASSERT_TRUE(renderer) << renderer.error().message;
  pid_t pid = *renderer->process_id();
  auto copy = *renderer;
  renderer->release();
  EXPECT_TRUE(testing::process_exists(pid));
  copy.release();
  // Reaped: not even a zombie is left.
  EXPECT_TRUE(wait_for([&] { return !testing::process_exists(pid); }));
}

}  // namespace channel_test
}  // namespace
}  // namespace halvo::linux_web
