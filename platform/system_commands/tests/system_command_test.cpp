// The system command runner against real scripts.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>

#include "platform/system_commands/system_command.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::system_command {
namespace {
namespace system_command_test {

using namespace std::chrono_literals;
using halvo::testing::TempDir;

// Runs the script through the real runner, with "tester" as the name that the messages must show.
Result<std::string> shell(const std::string& script, std::chrono::milliseconds deadline = kCommandDeadline) {
  return run_system_command("tester", "/bin/sh", {"-c", script}, deadline);
}

TEST(SystemCommand, OutcomesAndTheirMessages) {
  struct Case {
    std::string script;
    std::string expected;  // an output, or a message
    bool succeeds;
  };
  // The two head lines sit on either side of the output limit. In the signal case the shell kills
  // itself, and the bytes 377 and 376 (octal) never occur in UTF-8. In the last case read meets
  // end of file at once and the stderr text must not show up in the result.
  const Case cases[] = {
      {"printf 'hello'", "hello", true},
      {"head -c 65536 /dev/zero | tr '\\0' a", std::string(65'536, 'a'), true},
      {"head -c 65537 /dev/zero | tr '\\0' a",
       "The tester result exceeded its limit. Inspect the session before retrying.", false},
      {"echo refused; exit 1", "tester did not accept the request (exit status: 1); inspect the session before retrying.",
       false},
      {"kill -9 $$", "tester did not accept the request (signal: 9); inspect the session before retrying.", false},
      {"printf '\\377\\376'", "tester returned an unreadable result; inspect the session before retrying.", false},
      {"printf \"$LC_ALL\"", "C", true},
      {"echo to-stderr >&2; read line; printf \"[$line]\"", "[]", true},
  };
  ::setenv("LC_ALL", "de_DE.UTF-8", 1);
  // LC_ALL holds a German locale during the loop, so the "C" printed by one script proves that an
  // inherited value is replaced.
  for (const auto& c : cases) {
    auto result = shell(c.script);
    if (c.succeeds) {
      ASSERT_TRUE(result) << c.script << ": " << result.error().message;
      EXPECT_EQ(*result, c.expected);
    } else {
      ASSERT_FALSE(result) << c.script;
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
  ::unsetenv("LC_ALL");
  auto missing = run_system_command("ghost", "/nonexistent/ghost", {});
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("ghost is unavailable or could not start: ")) << missing.error().message;
}

// The shell exits at once with status 0, but its background sleep has inherited the pipe. End of
// file therefore does not come, and only the deadline ends the read.
TEST(SystemCommand, DeadlineStopsTheWholeGroup) {
  TempDir dir;
  const std::string pid_file = dir / "grandchild";
  auto started = std::chrono::steady_clock::now();
  // The grandchild keeps the output open after its parent has ended.
  auto result = shell("sleep 30 & echo $! > " + pid_file + "; exit 0", 500ms);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message,
            "The tester result is uncertain: it did not finish within 500 milliseconds. Inspect the session before "
            "retrying.");
  EXPECT_GE(std::chrono::steady_clock::now() - started, 500ms);
  // Here the command itself outlasts the deadline, with no early exit of the shell.
  auto sleeping = shell("sleep 30", 300ms);
  ASSERT_FALSE(sleeping);
  EXPECT_TRUE(sleeping.error().message.starts_with("The tester result is uncertain: "));
  // The grandchild was stopped with its group.
  std::string text = *shell("cat " + pid_file);
  // stoi stops at the newline that echo wrote after the number.
  pid_t grandchild = std::stoi(text);
  // Signal 0 delivers nothing and only tests whether the pid exists. A killed orphan keeps its pid
  // until its new parent reaps it, so the check is repeated for a while.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return ::kill(grandchild, 0) != 0; }));
}

}  // namespace system_command_test
}  // namespace
}  // namespace halvo::system_command
