// A real program on a real pseudo-terminal: its output drawn by the model, and the model's
// replies to its queries typed back into the terminal.

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "foundation/child_process.h"
#include "jux/screen/session_capture.h"

namespace jux::screen {
namespace {
namespace pty_test {

// Reads the live screen without scrollback. Skipping the second half of wide characters keeps the
// text equal to what the program printed, and trimming makes an untouched row an empty string.
std::string pty_row_text(const Screen& screen, std::uint16_t row) {
  std::string text;
  for (const Cell& cell : screen.screen_row(row).cells)
    if (!cell.wide_continuation()) {
      if (cell.has_text()) cell.append_text(text); else text += ' ';
    }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

struct PtyRun {
  std::string all_rows;
  // Stays false when the terminal or the child cannot be set up and when the deadline passes, so a
  // test should check it before it trusts the rows.
  bool exited = false;
};

// Runs `script` under bash on a 10x60 terminal, pumping output into `capture` and replies back,
// until the program ends or the deadline passes.
PtyRun run_on_pty(const std::string& script, SessionCapture& capture) {
  PtyRun run;
  int master = -1, slave = -1;
  winsize size{10, 60, 0, 0};
  if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) return run;
  const std::string slave_path = ttyname(slave);
  halvo::ChildSpec launch;
  launch.program = "bash";
  launch.args = {"--noprofile", "--norc", "-c", script};
  launch.environment = std::vector<std::string>{"TERM=xterm-256color", "PATH=/usr/bin:/bin", "LC_ALL=C.UTF-8"};
  // The streams are opened by path without O_NOCTTY. On Linux a session leader that has no
  // controlling terminal takes such a terminal as its own.
  launch.stdin_spec = halvo::StdioPath{slave_path, O_RDWR};
  launch.stdout_spec = halvo::StdioPath{slave_path, O_RDWR};
  launch.stderr_spec = halvo::StdioPath{slave_path, O_RDWR};
  launch.new_session = true;
  // The parent closes its slave descriptor straight after this. While it stayed open, reading the
  // master would not fail at the program's end and the loop would run to its deadline.
  auto child = halvo::spawn_child(launch);
  ::close(slave);
  if (!child) {
    ::close(master);
    return run;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  char buffer[8192];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd pfd{master, POLLIN, 0};
    // The short timeout lets the loop check its deadline even when the program is silent.
    if (::poll(&pfd, 1, 200) <= 0) continue;
    const ssize_t n = ::read(master, buffer, sizeof buffer);
    if (n <= 0) {
      run.exited = true;  // EIO once the program and its terminal are gone
      break;
    }
    EXPECT_TRUE(capture.record_output(std::string_view(buffer, static_cast<std::size_t>(n))));
    // Replies go back before the next read because the script blocks until they arrive.
    const std::string replies = capture.take_replies();
    if (!replies.empty()) {
      EXPECT_EQ(::write(master, replies.data(), replies.size()), static_cast<ssize_t>(replies.size()));
    }
  }
  (void)halvo::wait_child(child->pid, std::chrono::milliseconds(10000));
  ::close(master);
  // A separator follows each row, empty ones too, so text can be matched to its row.
  for (std::uint16_t r = 0; r < capture.screen().rows(); ++r) run.all_rows += pty_row_text(capture.screen(), r) + "|";
  return run;
}

TEST(JuxScreenPty, DrawsARealProgramAndAnswersItsQueries) {
  SessionCapture capture(10, 60, false);
  // Raw mode without echo lets the script read replies that have no newline and keeps them off the
  // screen. Each read stops at the reply's final letter, c or R, and the expansion strips the
  // leading ESC, leaving [?1;0 and [4;7.
  const PtyRun run = run_on_pty(
      "stty raw -echo; printf '\\033[c'; IFS= read -r -d c da; printf '\\033[4;7H\\033[6n'; IFS= read -r -d R cpr; "
      "stty sane; printf '\\033[H\\033[2J\\033[1;31mred\\033[0m %s %s\\r\\n' \"${da#?}\" \"${cpr#?}\"; printf '\\xe4\\xb8\\xad|done'",
      capture);
  EXPECT_TRUE(run.exited);
  EXPECT_EQ(run.all_rows.substr(0, run.all_rows.find('|') + 1), "red [?1;0 [4;7|") << run.all_rows;
  EXPECT_NE(run.all_rows.find("中|done"), std::string::npos) << run.all_rows;
  std::vector<Cell> scratch;
  // SGR 31 selects palette entry 1, and the cell below is one wide character sent as three UTF-8
  // bytes.
  EXPECT_EQ(capture.screen().screen_row(0).cells[0].style.fg, Color::palette(1));
  EXPECT_TRUE(capture.screen().screen_row(1).cells[0].wide());
}

}  // namespace pty_test
}  // namespace
}  // namespace jux::screen
