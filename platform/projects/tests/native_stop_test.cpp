/*
 * Starts real process trees, records them on registered operations and checks what a stop does to
 * the processes and to the operation's event queue. One test expects the whole tree to die and the
 * queue to shrink to a single cancellation. The other traces system calls to show that finished or
 * already reaped work is sent no kill signal. Trees are polled until complete before use, because
 * the shell starts its children after the spawn returns.
 */
#include "platform/projects/native_stop.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <sstream>

#include "foundation/child_process.h"
#include "testing/syscall_trace.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::projects::native {
namespace {
namespace native_stop_test {

// Alive and not a zombie.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The program name sits in parentheses and may itself contain spaces or a closing one, so the
  // last is searched for. In "12 (sh) S 1" the state letter S is two characters after it.
  std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// Gives a tree of three: the shell and two sleeps. One sleep moves to its own session, so a signal
// to the shell's process group would miss it; the final wait keeps the shell alive as parent.
// Returns -1 if the spawn fails.
pid_t start_tree() {
  ChildSpec launch;
  launch.program = "/bin/sh";
  launch.args = {"-c", "sleep 600 & setsid sleep 600 & wait"};
  launch.new_process_group = true;
  launch.search_path = false;
  auto child = spawn_child(launch);
  EXPECT_TRUE(child.has_value());
  return child ? child->pid : -1;
}

struct Registered {
  std::shared_ptr<NativeOperation> operation = std::make_shared<NativeOperation>();
  // Initialised from the member above, so their order matters.
  std::uint64_t id = *register_operation_within(operation, std::numeric_limits<std::size_t>::max());
  ~Registered() { forget_operation(id); }
};

TEST(NativeStop, KillsTheWholeTreeAndQueuesOneCancellation) {
  Registered op;
  pid_t root = start_tree();
  ASSERT_TRUE(record_process(*op.operation, root).has_value());
  std::vector<pid_t> tree;
  ASSERT_TRUE(testing::wait_for([&] { return (tree = descendants({root})).size() >= 3; }));
  op.operation->dispatched = true;
  // An event already waiting, which the stop must replace with the cancellation.
  op.operation->events.push_back(json::Value::object({{"kind", "tool"}}));
  bool aborted = false;
  op.operation->task_aborts.push_back([&] { aborted = true; });
  stop_operation(op.id);
  // A zombie counts as stopped, because the root is reaped further down.
  EXPECT_TRUE(testing::wait_for(
      [&] {
        for (pid_t pid : tree)
          if (running(pid)) return false;
        return true;
      },
      std::chrono::milliseconds(100), std::chrono::milliseconds(1)));
  EXPECT_TRUE(aborted);
  EXPECT_TRUE(op.operation->cancelled);
  ASSERT_EQ(op.operation->events.size(), 1u);
  EXPECT_EQ(*json::write(op.operation->events.front()), R"({"dispatched":true,"kind":"cancelled"})");
  // A second stop before the consumer took the event still leaves one.
  stop_operation(op.id);
  EXPECT_EQ(op.operation->events.size(), 1u);
  EXPECT_TRUE(reap_process(*op.operation, root).has_value());
}

// What strace saw this thread signal while `body` ran.
std::string signals_sent_during(const std::function<void()>& body) {
  return testing::syscalls_during("trace=kill,pidfd_send_signal", body);
}

TEST(NativeStop, SignalsNothingForFinishedOrReapedWork) {
  Registered finished;
  pid_t live = start_tree();
  ASSERT_TRUE(record_process(*finished.operation, live).has_value());
  finished.operation->finished = true;

  Registered reaped;
  pid_t gone = start_tree();
  ASSERT_TRUE(record_process(*reaped.operation, gone).has_value());
  std::vector<pid_t> gone_tree;
  // Collected while the root lives; its children can't be found through it after it dies.
  ASSERT_TRUE(testing::wait_for([&] { return (gone_tree = descendants({gone})).size() >= 3; }));
  for (pid_t pid : gone_tree) ::kill(pid, SIGKILL);
  ::waitpid(gone, nullptr, 0);  // reaped before its record was removed

  std::string trace = signals_sent_during([&] {
    stop_operation(finished.id);
    stop_operation(reaped.id);
    ::kill(live, 0);  // a marker: the trace saw this thread
  });
  // Finding the marker proves the trace worked, so the missing SIGKILL below means something.
  EXPECT_NE(trace.find("kill(" + std::to_string(live) + ", 0)"), std::string::npos) << trace;
  EXPECT_EQ(trace.find("SIGKILL"), std::string::npos) << trace;
  EXPECT_TRUE(running(live));
  EXPECT_TRUE(finished.operation->events.empty());
  ASSERT_EQ(reaped.operation->events.size(), 1u);  // the stop still ends the operation
  // The stop spared this tree, so the test ends it itself.
  for (pid_t pid : descendants({live})) ::kill(pid, SIGKILL);
  EXPECT_TRUE(reap_process(*finished.operation, live).has_value());
}

}  // namespace native_stop_test
}  // namespace
}  // namespace halvo::projects::native
