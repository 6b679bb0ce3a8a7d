#include "testing/syscall_trace.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::testing {
namespace {

bool this_thread_is_traced() {
  std::ifstream status("/proc/thread-self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.starts_with("TracerPid:")) return std::stoi(line.substr(10)) != 0;
  return false;
}

}  // namespace

std::string syscalls_during(const std::string& filter, const std::function<void()>& body) {
  TempDir temp;
  std::string log = temp.path() + "/trace";
  ChildSpec launch;
  launch.program = "strace";
  launch.args = {"-e", filter, "-o", log, "-p", std::to_string(::gettid())};
  launch.stderr_spec = StdioNull{};
  auto tracer = spawn_child(launch);
  EXPECT_TRUE(tracer.has_value()) << (tracer ? "" : tracer.error().message);
  if (!tracer) return "";
  // strace attaches asynchronously; what runs before it is attached would go unseen.
  EXPECT_TRUE(wait_for(this_thread_is_traced));
  body();
  ::kill(tracer->pid, SIGINT);
  (void)wait_child(tracer->pid, std::chrono::seconds(10));
  std::ifstream in(log);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace halvo::testing
