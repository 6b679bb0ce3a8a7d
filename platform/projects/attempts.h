#pragma once
// The owner's handling of attempts: cancellation, explicit retry, recording a native run's
// events in the attempt's receipt, failures before model dispatch, interruption of every
// attempt at shutdown, and the retirement of a replaced connection's attempts.

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/projects/coordinator.h"
#include "platform/projects/receipts.h"
#include "platform/projects/store.h"

namespace halvo::projects::attempts {

inline constexpr std::string_view kNotConfirmed =
    "The native execution outcome is not confirmed. No duplicate cancellation or task request was sent.";
inline constexpr std::string_view kForeignEvent =
    "The native task receipt belongs to another project account or attempt.";
inline constexpr std::string_view kStopped =
    "Halvo stopped before this native attempt's terminal receipt was recorded. Review effects before retrying.";

struct Attempts {
  ProjectStore* store = nullptr;
  std::map<std::string, coordinator::ActiveAttempt>* active = nullptr;
  std::optional<std::string>* standing_error = nullptr;
  const std::atomic<std::uint64_t>* connection_word = nullptr;
};

Status cancel_task(Attempts& owner, std::string project_id, std::string task_id, std::string attempt_id);
Status retry_task(Attempts& owner, const std::string& project_id, const std::string& task_id,
                  const std::string& attempt_id, bool acknowledged, const receipts::AccountCheck& check_account);
// Records the end of an attempt that never reached a model.
Status fail_attempt(Attempts& owner, const std::string& attempt_id, const std::string& message);
// One event of a native run; an event of an attempt that is not active is dropped, and one whose
// identity is not the live attempt's is refused with kForeignEvent, the attempt going on unchanged.
Status handle_native_event(Attempts& owner, const AttemptIdentity& identity, const json::Value& event);
void interrupt_all(Attempts& owner);
void retire_connection_attempts(Attempts& owner);

}  // namespace halvo::projects::attempts
