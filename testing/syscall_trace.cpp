/*
 * Records system calls by attaching an external strace to the running test. The two entry points
 * choose strace's arguments and a check that it has attached; `traced` starts it, waits for that
 * check, runs the body, interrupts strace and returns the text of its log.
 */
#include "testing/syscall_trace.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::testing {
namespace {

// TracerPid is 0 for a task nobody traces; "TracerPid:\t1234" yields 1234, as stoi skips the tab.
// An unreadable file counts as untraced.
bool is_traced(const std::string& status_file) {
  std::ifstream status(status_file);
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
  return false;
}

// One untraced thread is enough to fail the check, as is an error while listing the threads.
bool every_thread_is_traced() {
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error))
    if (!is_traced(task.path() / "status")) return false;
  return !error;
}

std::string traced(std::vector<std::string> args, const std::function<bool()>& attached,
                   const std::function<void()>& body) {
  TempDir temp;
  std::string log = temp.path() + "/trace";
  ChildSpec launch;
  launch.program = "strace";
  args.insert(args.end(), {"-o", log});
  launch.args = std::move(args);
  launch.stderr_spec = StdioNull{};
  auto tracer = spawn_child(launch);
  EXPECT_TRUE(tracer.has_value()) << (tracer ? "" : tracer.error().message);
  if (!tracer) return "";
  // strace attaches asynchronously; what runs before it is attached would go unseen.
  EXPECT_TRUE(wait_for(attached));
  body();
  ::kill(tracer->pid, SIGINT);
  (void)wait_child(tracer->pid, std::chrono::seconds(10));
  // Read after the wait above, since strace detaches and finishes its log on SIGINT.
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

std::string syscalls_during(const std::string& filter, const std::function<void()>& body) {
  return traced({"-e", filter, "-p", std::to_string(::gettid())}, [] { return is_traced("/proc/thread-self/status"); },
                body);
}

std::string process_syscalls_during(const std::string& filter, const std::function<void()>& body) {
  return traced({"-f", "-s", "65536", "-e", filter, "-p", std::to_string(::getpid())}, every_thread_is_traced, body);
}

}  // namespace halvo::testing
