// SIGTERM and SIGHUP sent to this very process: each burst asks for one quit on the main thread,
// a hang-up that was ignored before stays ignored, and the handlers the process had come back
// once the QuitSignals is gone.

#include "ui/quit/quit_signals.h"

#include <gtest/gtest.h>

#include <csignal>

#include "testing/glaze/test_platform.h"
#include "testing/wait_for.h"

namespace halvo::quit {
namespace {
namespace quit_signals_test {

using namespace std::chrono_literals;

void (*current_handler(int signal))(int) {
  struct sigaction now{};
  (void)::sigaction(signal, nullptr, &now);
  return now.sa_handler;
}

TEST(QuitSignals, EachSignalAsksForOneQuitOnTheMainThreadAndTheOldHandlersComeBack) {
  struct Case {
    const char* what;
    int signal;
    void (*before)(int);
    int quits;  // asked for by one signal
  };
  const Case cases[] = {
      {"terminate", SIGTERM, SIG_DFL, 1},
      {"hang-up", SIGHUP, SIG_DFL, 1},
      {"hang-up under nohup", SIGHUP, SIG_IGN, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto platform = std::make_shared<glaze::testing::TestPlatform>();
    auto dispatcher = platform->dispatcher();
    (void)std::signal(c.signal, c.before);
    int quits = 0;
    {
      auto signals = QuitSignals::install(dispatcher, [&] {
        EXPECT_TRUE(dispatcher->is_main_thread());
        ++quits;
      });
      ASSERT_TRUE(signals.has_value()) << signals.error().message;
      EXPECT_FALSE(QuitSignals::install(dispatcher, [] {}).has_value());  // one at a time
      ASSERT_EQ(::raise(c.signal), 0);
      if (c.quits > 0) {
        EXPECT_TRUE(halvo::testing::wait_for([&] {
          dispatcher->run_until_parked();
          return quits == c.quits;
        }, 10s));
        ASSERT_EQ(::raise(c.signal), 0);  // a second one, after the first was seen, asks again
        EXPECT_TRUE(halvo::testing::wait_for([&] {
          dispatcher->run_until_parked();
          return quits == 2 * c.quits;
        }, 10s));
      } else {
        dispatcher->run_until_parked();
        EXPECT_EQ(quits, 0);
      }
    }
    EXPECT_EQ(current_handler(c.signal), c.before);
    // Signals after the owner is gone ask nothing of it.
    dispatcher->run_until_parked();
    EXPECT_EQ(quits, 2 * c.quits);
  }
  (void)std::signal(SIGHUP, SIG_DFL);
}

}  // namespace quit_signals_test
}  // namespace
}  // namespace halvo::quit
