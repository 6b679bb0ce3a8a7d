#pragma once
// The run coordinator: one pass turns each project's goal into a plan task, the accepted plan
// into worker tasks, the ended worker tasks into a synthesis task, cancels tasks whose
// dependencies failed, and starts at most one attempt. It changes the snapshot only through the
// store's task operations and saves runs only through the run journal.

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/projects/receipts.h"
#include "platform/projects/records.h"
#include "platform/projects/scope.h"
#include "platform/projects/store.h"
#include "platform/projects/worker_io.h"

namespace halvo::projects::coordinator {

inline constexpr std::size_t kMaxActiveAttempts = 2;
inline constexpr std::string_view kScopeRefused = "The saved native workspace scope is no longer admissible: ";
inline constexpr std::string_view kAdmissionNotStarted =
    "The project account-admission worker could not start; no request was sent.";

struct ActiveAttempt {
  std::string project_id;
  std::string task_id;
  std::string attempt_id;
  std::optional<std::string> bot_id;
  std::uint64_t expected_word = 0;
  std::shared_ptr<std::atomic<bool>> cancel = std::make_shared<std::atomic<bool>>(false);
  bool has_run = false;
  std::uint64_t operation_id = 0;
  ExecutionReceipt receipt;
  scope::Scope scope;
  std::shared_ptr<scope::Admitted> admission;  // the pinned workspace, taken out when the run starts
  std::shared_ptr<worker_io::RunContext> run_context;  // once the native run has started
};

struct Coordinator {
  ProjectStore* store = nullptr;
  std::map<std::string, ActiveAttempt>* active = nullptr;  // by attempt id
  std::size_t cursor = 0;
  const std::atomic<std::uint64_t>* connection_word = nullptr;
  std::uint64_t generation = 0;
  // The signed-in session's binding; none: the pass does nothing.
  std::function<std::optional<Binding>()> session_binding;
  receipts::AccountCheck check_account;
  // Starts the admission of a registered attempt with its model messages; a failure means no
  // thread was started and nothing was sent.
  std::function<Status(const ActiveAttempt&, json::Value messages)> start_admission;
};

// The first task of the project with this worker and instruction, else a new queued one.
Result<std::string> ensure_task(ProjectStore& store, const std::string& project_id,
                                const std::optional<std::string>& bot_id, const std::string& instruction);

// One pass; true when an attempt was started.
Result<bool> advance(Coordinator& coordinator);

}  // namespace halvo::projects::coordinator
