// The echo the shell set-up takes is given back only as it was taken: a program that set modes
// of its own since keeps them, and every thread of a program counts as a possible reader.
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "jux/terminal_server/pty_process.h"
#include "jux/terminal_server/terminal_readers.h"
#include "testing/wait_for.h"

namespace jux::terminal_server {
namespace {

using namespace std::chrono_literals;

termios modes_of(PtyProcess& pty) {
  termios modes{};
  EXPECT_EQ(::tcgetattr(pty.master_fd(), &modes), 0);
  return modes;
}

std::unique_ptr<PtyProcess> start(std::vector<std::string> argv) {
  auto pty = PtyProcess::start_process({.argv = std::move(argv)});
  EXPECT_TRUE(pty) << (pty ? "" : pty.error().message);
  return pty ? std::move(*pty) : nullptr;
}

TEST(EchoGiveBack, OnlyTheFlagsTakenAndOnlyOverTheModesLeft) {
  auto pty = start({"/bin/sleep", "30"});
  ASSERT_TRUE(pty);
  // Nothing taken: nothing to give back.
  EXPECT_FALSE(pty->restore_echo_left_by_silence());

  ASSERT_TRUE(pty->silence_echo(false));
  EXPECT_EQ(modes_of(*pty).c_lflag & ECHO, 0u);
  EXPECT_TRUE(pty->restore_echo_left_by_silence());
  EXPECT_NE(modes_of(*pty).c_lflag & ECHO, 0u);

  // Taken again, then the program sets modes of its own (as `stty -echo -icanon` before a prompt
  // does): the echo stays off, and a second give-back has nothing left to give.
  ASSERT_TRUE(pty->silence_echo(false));
  termios own = modes_of(*pty);
  own.c_lflag &= ~static_cast<tcflag_t>(ICANON);
  ASSERT_EQ(::tcsetattr(pty->master_fd(), TCSANOW, &own), 0);
  EXPECT_FALSE(pty->restore_echo_left_by_silence());
  EXPECT_EQ(modes_of(*pty).c_lflag & ECHO, 0u);
  EXPECT_FALSE(pty->restore_echo_left_by_silence());
}

TEST(EchoGiveBack, AThreadReadingTheTerminalCountsWhileTheMainThreadWaits) {
  // The main thread waits for the other one, which reads the terminal: a password prompt of a
  // threaded program looks like this.
  auto pty = start({"/usr/bin/python3", "-c",
                    "import sys, threading\n"
                    "t = threading.Thread(target=sys.stdin.readline)\n"
                    "t.start()\n"
                    "t.join()\n"});
  ASSERT_TRUE(pty);
  std::optional<std::int32_t> group;
  ASSERT_TRUE(halvo::testing::wait_for([&] { return (group = pty->foreground_group()).has_value(); }, 10s));
  EXPECT_TRUE(halvo::testing::wait_for([&] { return group_may_read_terminal(*group); }, 10s));
  // And it stays so: the look is not a race the main thread's wait could win.
  std::this_thread::sleep_for(300ms);
  EXPECT_TRUE(group_may_read_terminal(*group));
}

}  // namespace
}  // namespace jux::terminal_server
