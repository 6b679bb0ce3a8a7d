/*
 * Runs real shell commands through run_child and spawn_child and checks what the child inherits,
 * what is captured from it and how its end is reported. Most cases build their command with one
 * helper and then change only the field under test. A timeout or cut output is part of a
 * successful run's result, while a program that cannot start is an error. The cases need /bin/sh,
 * /proc and a writable /tmp.
 */
#include "foundation/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

namespace halvo {
namespace {
namespace child_process_test {

ChildSpec shell(std::string script) {
  ChildSpec command;
  command.program = "/bin/sh";
  command.args = {"-c", std::move(script)};
  return command;
}

TEST(ChildProcess, ChildStartsWithDefaultSignalsWhateverTheParentIgnores) {
  // The launchers ignore SIGPIPE; a pipeline in a child shell must still end normally.
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  // Blocked signals and ignored ones both survive exec, so the child shows neither only if the
  // launch resets them.
  sigset_t blocked, old;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &old);
  // With SIGPIPE ignored, `yes` would get a write error once `head` has gone and complain on
  // standard error; the empty standard error below rules that out.
  auto run = run_child(shell("yes | head -n 2; grep -E '^(SigIgn|SigBlk)' /proc/self/status"), "");
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::signal(SIGPIPE, previous);
  ASSERT_TRUE(run) << run.error().describe();
  EXPECT_EQ(run->standard_error, "");
  EXPECT_NE(run->standard_output.find("y\ny\n"), std::string::npos);
  // glibc keeps its two internal real-time signals to itself; every ordinary one is default.
  auto mask_of = [&](const std::string& field) {
    // Skips the field name, the colon and the tab, then reads the 16 hexadecimal digits of the
    // mask.
    auto at = run->standard_output.find(field + ":\t");
    return std::stoull(run->standard_output.substr(at + field.size() + 2, 16), nullptr, 16);
  };
  // Signal n is bit n - 1 of the mask, so the low 31 bits are signals 1 to 31.
  constexpr unsigned long long kOrdinarySignals = (1ull << 31) - 1;
  EXPECT_EQ(mask_of("SigIgn") & kOrdinarySignals, 0u) << run->standard_output;
  EXPECT_EQ(mask_of("SigBlk") & kOrdinarySignals, 0u) << run->standard_output;
}

TEST(ChildProcess, CanStartAChildWithNothingButItsStandardStreams) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);  // no close-on-exec: an ordinary child inherits both ends
  // Above the few low numbers a child may be given on purpose.
  const int probed = ::fcntl(fds[0], F_DUPFD, 50);
  ASSERT_GE(probed, 50);
  // `$$` is the shell's own process id, so the shell looks for the number in its own descriptor
  // table.
  const std::string probe = "[ -e /proc/$$/fd/" + std::to_string(probed) + " ] && echo open || echo closed";
  auto inherited = run_child(shell(probe), "");
  ChildSpec closed = shell(probe);
  closed.close_other_descriptors = true;
  auto isolated = run_child(closed, "");
  // A script started from its open file keeps that one descriptor, which its interpreter reads.
  char script_name[] = "/tmp/halvo-child-script-XXXXXX";
  const int script = ::mkstemp(script_name);
  ASSERT_GE(script, 0);
  const std::string body = "#!/bin/sh\n" + probe + "\n";
  ASSERT_EQ(::write(script, body.data(), body.size()), static_cast<ssize_t>(body.size()));
  ::close(script);
  ::chmod(script_name, 0700);
  // Opened for reading only after the writing descriptor is closed, because Linux refuses to
  // execute a file that is open for writing. The name is removed before the start, so only this
  // descriptor still leads to the script.
  const int program = ::open(script_name, O_RDONLY | O_CLOEXEC);
  ::unlink(script_name);
  ASSERT_GE(program, 0);
  ChildSpec from_descriptor;
  from_descriptor.program = script_name;
  from_descriptor.program_fd = program;
  from_descriptor.close_other_descriptors = true;
  auto scripted = run_child(from_descriptor, "");
  ::close(program);
  ::close(probed);
  ::close(fds[0]);
  ::close(fds[1]);
  ASSERT_TRUE(inherited && isolated && scripted);
  EXPECT_EQ(inherited->standard_output, "open\n");
  EXPECT_EQ(isolated->standard_output, "closed\n");
  EXPECT_EQ(scripted->standard_output, "closed\n") << scripted->standard_error;
}

TEST(ChildProcess, FeedsInputAndCapturesBothStreamsAndTheStatus) {
  auto run = run_child(shell("cat; echo oops >&2; exit 7"), "hello");
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output, "hello");
  EXPECT_EQ(run->standard_error, "oops\n");
  EXPECT_EQ(run->exit.exit_code, 7);
  EXPECT_FALSE(run->timed_out);
}

TEST(ChildProcess, KillsAChildThatOutlivesItsDeadline) {
  // The sleep is far longer than the 100 ms limit, so the child can end this early only by being
  // killed.
  auto run = run_child(shell("sleep 30"), "", RunLimits{std::chrono::milliseconds(100)});
  ASSERT_TRUE(run);
  EXPECT_TRUE(run->timed_out);
  EXPECT_EQ(run->exit.signal, SIGKILL);
}

TEST(ChildProcess, BoundsCapturedOutput) {
  // The child writes 100000 bytes and 1000 are kept. Its exit code of 0 shows that it was neither
  // killed nor cut off for writing past the bound.
  auto run = run_child(shell("head -c 100000 /dev/zero"), "", RunLimits{std::chrono::seconds(10), 1000});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->standard_output.size(), 1000u);
  EXPECT_TRUE(run->output_truncated);
  EXPECT_EQ(run->exit.exit_code, 0);
}

TEST(ChildProcess, ReportsAProgramThatCannotStart) {
  ChildSpec command;
  command.program = "/nonexistent/program";
  // The failed exec must come back from the spawn itself, not later as an exit status of the
  // child.
  auto child = spawn_child(command);
  ASSERT_FALSE(child);
  EXPECT_EQ(child.error().message, "Could not start /nonexistent/program: No such file or directory.");
}

TEST(ChildProcess, UsesTheGivenEnvironmentAndDirectory) {
  auto command = shell("echo \"$ONLY\"; pwd; env | wc -l");
  command.environment = std::vector<std::string>{"ONLY=this"};
  command.working_directory = "/";
  auto run = run_child(command, "");
  ASSERT_TRUE(run);
  // Only the first two lines are compared, as a shell may add variables of its own to the count on
  // the third.
  EXPECT_TRUE(run->standard_output.starts_with("this\n/\n")) << run->standard_output;
}

}  // namespace child_process_test
}  // namespace
}  // namespace halvo
