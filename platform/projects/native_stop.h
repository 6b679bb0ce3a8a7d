#pragma once
// The native operations of running project attempts and their stop. Every process an operation
// starts is recorded with a process descriptor, so a stop signals only processes that are still
// the ones recorded: a leader that was already reaped is never signalled by its old number.
//
//   auto op = std::make_shared<NativeOperation>();
//   std::uint64_t id = HALVO_TRY(native::register_operation_within(op, kMaxLiveOperations));
//   native::record_process(*op, child.pid);        // right after the start
//   ...
//   native::reap_process(*op, child.pid);           // waits, then forgets it, under the record's lock
//   native::stop_operation(id);                     // from any thread

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::projects::native {

struct RecordedProcess {
  pid_t pid = 0;         // also the id of its process group
  UniqueFd descriptor;   // pidfd
};

struct NativeOperation {
  std::atomic<bool> cancelled{false};
  std::atomic<bool> dispatched{false};
  std::atomic<bool> finished{false};
  std::mutex tasks_mutex;
  std::vector<std::function<void()>> task_aborts;  // each aborts one asynchronous task
  std::mutex processes_mutex;
  std::vector<RecordedProcess> processes;
  std::mutex events_mutex;
  std::deque<json::Value> events;
};

// Registers the operation while fewer than `limit` operations are live (counted and registered
// in one hold of the registry); "runtime_busy" otherwise.
Result<std::uint64_t> register_operation_within(std::shared_ptr<NativeOperation> operation, std::size_t limit);
std::shared_ptr<NativeOperation> find_operation(std::uint64_t id);
// Kept for the tests, which fill the registry up to its limit.
std::size_t live_operations();
// Records a started process (its id is its group's id).
Status record_process(NativeOperation& operation, pid_t pid);
// Waits for the recorded process to end, then reaps and forgets it while holding the process
// record, so a stop sees it either alive (or a zombie) or gone, never a reused number.
Result<int> reap_process(NativeOperation& operation, pid_t pid);

// Kills every recorded process, its group and all its descendants, and leaves exactly one
// {"kind":"cancelled","dispatched":D} in the queue. Nothing when the id is unknown or the
// operation already finished.
void stop_operation(std::uint64_t id);
void forget_operation(std::uint64_t id);

// The processes whose parent chain leads to one of `roots`, the roots included.
std::vector<pid_t> descendants(const std::vector<pid_t>& roots);

}  // namespace halvo::projects::native
