/*
 * Keeps a process-wide registry of running operations by id and kills the processes of one on
 * request. An operation is registered, each process it starts is recorded with a pidfd, and that
 * process is later reaped through the same record. A stop may come from another thread meanwhile;
 * it holds the registry lock to its end and takes the operation's task, process and event locks
 * one after another, so code that holds one of those must not call into the registry.
 */
#include "platform/projects/native_stop.h"

#include <dirent.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "foundation/child_process.h"
#include "foundation/counter.h"

namespace halvo::projects::native {
namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<NativeOperation>> operations;
  Counter64 ids{"Native operation identity space"};
};

Registry& registry() {
  static Registry instance;
  return instance;
}

int send_through(int descriptor, int signal) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, descriptor, signal, nullptr, 0));
}

// The parent of every process in /proc.
std::map<pid_t, pid_t> process_parents() {
  std::map<pid_t, pid_t> parents;
  DIR* proc = ::opendir("/proc");
  if (!proc) return parents;
  while (dirent* entry = ::readdir(proc)) {
    char* end = nullptr;
    long pid = std::strtol(entry->d_name, &end, 10);
    // Accepts whole numbers above zero: "self" converts to 0 and "12ab" leaves end on the 'a', so
    // both are passed over.
    if (pid <= 0 || *end != '\0') continue;
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold spaces and parentheses.
    std::size_t close = line.rfind(')');
    if (close == std::string::npos) continue;
    // For "42 (a) b) S 7" the last ')' leaves " S 7", so the state is S and the parent 7.
    std::istringstream rest(line.substr(close + 1));
    std::string state;
    long parent = 0;
    if (rest >> state >> parent) parents[static_cast<pid_t>(pid)] = static_cast<pid_t>(parent);
  }
  ::closedir(proc);
  return parents;
}

}  // namespace

Result<std::uint64_t> register_operation_within(std::shared_ptr<NativeOperation> operation, std::size_t limit) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  if (r.operations.size() >= limit) return fail(std::string("runtime_busy"));
  // Drawn after the limit check, so a registration refused as busy uses up no id.
  std::uint64_t id = HALVO_TRY(r.ids.next());
  r.operations.emplace(id, std::move(operation));
  return id;
}

std::shared_ptr<NativeOperation> find_operation(std::uint64_t id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto found = r.operations.find(id);
  return found == r.operations.end() ? nullptr : found->second;
}

std::size_t live_operations() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  return r.operations.size();
}

Status record_process(NativeOperation& operation, pid_t pid) {
  // Opened before the child is reaped, the descriptor names this very process; after that, the
  // number could belong to another.
  UniqueFd descriptor = HALVO_TRY(open_process_descriptor(pid));
  std::lock_guard lock(operation.processes_mutex);
  operation.processes.push_back({pid, std::move(descriptor)});
  return {};
}

Result<int> reap_process(NativeOperation& operation, pid_t pid) {
  int descriptor = -1;
  {
    // The lock is released before the wait, so stop_operation can reach the record and kill the
    // process being waited for.
    std::lock_guard lock(operation.processes_mutex);
    for (const auto& process : operation.processes)
      if (process.pid == pid) descriptor = process.descriptor.get();
  }
  if (descriptor < 0) return fail(std::string("The process is not recorded for this operation."));
  siginfo_t info{};
  // Wait without reaping: the number stays taken until the record is gone.
  while (::waitid(P_PIDFD, static_cast<id_t>(descriptor), &info, WEXITED | WNOWAIT) != 0)
    if (errno != EINTR) return fail(std::string("The recorded process could not be awaited."));
  std::lock_guard lock(operation.processes_mutex);
  int status = 0;
  ::waitpid(pid, &status, 0);
  std::erase_if(operation.processes, [&](const RecordedProcess& process) { return process.pid == pid; });
  // The raw wait status, to be read with WIFEXITED and its kin: exit code 3 comes back as 768.
  return status;
}

std::vector<pid_t> descendants(const std::vector<pid_t>& roots) {
  std::map<pid_t, pid_t> parents = process_parents();
  std::set<pid_t> found(roots.begin(), roots.end());
  // Passes repeat until one adds nothing, because a child can have a lower number than its parent.
  // With root 3, 9 under 3 and 5 under 9, the first pass adds 9, the second 5, and the third ends
  // the loop.
  for (bool added = true; added;) {
    added = false;
    for (const auto& [pid, parent] : parents)
      if (found.contains(parent) && found.insert(pid).second) added = true;
  }
  return {found.begin(), found.end()};
}

void stop_operation(std::uint64_t id) {
  Registry& r = registry();
  std::lock_guard registry_lock(r.mutex);
  auto found = r.operations.find(id);
  if (found == r.operations.end() || found->second->finished.load()) return;
  NativeOperation& operation = *found->second;
  operation.cancelled.store(true);
  {
    std::lock_guard lock(operation.tasks_mutex);
    // Runs with the registry and task locks held: an abort that called find_operation or
    // forget_operation would wait for itself.
    for (const auto& abort : operation.task_aborts) abort();
  }
  {
    std::lock_guard lock(operation.processes_mutex);
    std::vector<pid_t> live;
    for (const auto& process : operation.processes)
      if (send_through(process.descriptor.get(), 0) == 0) live.push_back(process.pid);  // not yet reaped
    if (!live.empty()) {
      // The tree is read before the first kill, since a dead parent's children are given a new
      // parent and would drop out of the chain.
      std::vector<pid_t> all = descendants(live);
      for (pid_t leader : live) ::kill(-leader, SIGKILL);
      for (const auto& process : operation.processes) send_through(process.descriptor.get(), SIGKILL);
      // Reaches descendants that moved to another process group, which the group kill misses; the
      // leaders have already been signalled.
      for (pid_t pid : all) {
        if (std::find(live.begin(), live.end(), pid) != live.end()) continue;
        auto descriptor = open_process_descriptor(pid);
        if (descriptor) send_through(descriptor->get(), SIGKILL);
      }
    }
  }
  std::lock_guard events_lock(operation.events_mutex);
  if (operation.finished.load() && operation.events.empty()) {
    r.operations.erase(found);
    return;
  }
  operation.events.clear();
  operation.events.push_back(
      json::Value::object({{"kind", "cancelled"}, {"dispatched", operation.dispatched.load()}}));
}

void forget_operation(std::uint64_t id) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  r.operations.erase(id);
}

}  // namespace halvo::projects::native
