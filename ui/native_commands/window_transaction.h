#pragma once
// One window arrangement, start to end, on a worker: a fresh snapshot of the captured target,
// proof that it is still the same application, the planned frames, what was there before (so
// "restore" can bring it back), the change, and a reading of the service's receipt that claims
// no more than it observed. One transaction at a time per panel; a second fails at once.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/window_actions/window_command.h"
#include "ui/native_commands/window_service.h"

namespace halvo::native_commands {

inline constexpr std::size_t kMaxRetainedLayouts = 200;
inline constexpr double kFrameTolerance = 2.0;

inline constexpr std::string_view kCancelledBeforeExecution = "Window action cancelled before execution.";
inline constexpr std::string_view kTransactionBusy = "Another window transaction is still settling.";
inline constexpr std::string_view kTargetChanged = "The original window target changed.";
inline constexpr std::string_view kNoRetainedLayout = "There is no previous observed arrangement for this selection.";
inline constexpr std::string_view kSpacingRange = "Window spacing must be finite and between 0.25 and 3.";
inline constexpr std::string_view kSelectionChanged = "The original window selection changed.";
inline constexpr std::string_view kRetainedLimit =
    "The retained layout limit was reached; restore an earlier selection before continuing.";
inline constexpr std::string_view kReceiptForeign = "The native receipt no longer belongs to the original target.";
inline constexpr std::string_view kUnobserved = "The native window action did not report an observed result.";
inline constexpr std::string_view kArrangementVerified = "Window arrangement verified.";
inline constexpr std::string_view kWorkspaceRequestSent =
    "Workspace request sent. The destination workspace cannot be verified.";

// Shared by the panel and its background job: one transaction at a time, and the frames
// observed before the first change of each target since its last verified restore.
struct TransactionState {
  std::mutex lock;
  std::map<std::string, std::vector<WindowRect>> retained;  // by target identity key
};

struct TransactionJob {
  std::shared_ptr<WindowService> service;
  std::shared_ptr<TransactionState> state;
  CapturedTarget target;
  std::shared_ptr<std::atomic<bool>> cancel;
  WindowAction action = WindowAction::left_half;
  std::optional<std::pair<double, double>> spacing;
};

struct TransactionOutcome {
  std::optional<std::string> message;
  bool verified = false;
  bool workspace_request_sent = false;
  std::uint32_t pid = 0;
  WindowAction action = WindowAction::left_half;
};

TransactionOutcome run_window_transaction(const TransactionJob& job);

// The status a finished transaction shows.
std::string outcome_status(const TransactionOutcome& outcome);

}  // namespace halvo::native_commands
