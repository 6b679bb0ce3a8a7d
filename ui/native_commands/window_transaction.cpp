/*
 * Runs a window change as one blocking sequence and reduces it to a failure message, a verified
 * flag or a sent flag. The snapshot comes first, and its identity and pid must match the captured
 * target before a change is requested. Fullscreen and space moves then go to the service by name,
 * while other actions send it frames, either planned from the snapshot or taken from the retained
 * layouts. Both paths end in the same reading of the receipt, and the shared lock is held
 * throughout.
 */
#include "ui/native_commands/window_transaction.h"

#include <cmath>

#include "domain/window_actions/frame_plan.h"

namespace halvo::native_commands {

namespace {

bool is_special(WindowAction action) {
  return action == WindowAction::toggle_fullscreen || action == WindowAction::previous_space ||
         action == WindowAction::next_space;
}

bool is_space_move(WindowAction action) {
  return action == WindowAction::previous_space || action == WindowAction::next_space;
}

bool spacing_allowed(double value) {
  return std::isfinite(value) && value >= window_actions::kMinSpacingFactor && value <= window_actions::kMaxSpacingFactor;
}

TransactionOutcome failed(std::string message, const TransactionJob& job) {
  return TransactionOutcome{std::move(message), false, false, job.target.pid, job.action};
}

// A receipt that lacks the identity or the pid counts as a mismatch.
bool names_target(const WindowReceipt& receipt, const CapturedTarget& target) {
  return receipt.identity && *receipt.identity == target.identity && receipt.pid && *receipt.pid == target.pid;
}

// Verified only when every window the snapshot held came back observed where it was asked to go.
bool frames_observed(const WindowReceipt& receipt, std::size_t snapshot_frames) {
  // Without the empty test, a receipt with no windows for a snapshot with no frames would pass the
  // loop untested and count as verified.
  if (!receipt.observed || receipt.windows.empty() || receipt.windows.size() != snapshot_frames) return false;
  for (const auto& window : receipt.windows) {
    if (!window.observed_flag || !window.requested || !window.observed) return false;
    if (!window_actions::frames_match(*window.requested, *window.observed)) return false;
  }
  return true;
}

// A receipt without a text of its own, read for what it proves.
TransactionOutcome read_receipt(const WindowReceipt& receipt, std::size_t snapshot_frames, const TransactionJob& job) {
  TransactionOutcome outcome{std::nullopt, false, false, job.target.pid, job.action};
  // A space move can at best report that its request was sent, so verified stays false for it even
  // when the receipt is marked observed.
  if (is_space_move(job.action)) outcome.workspace_request_sent = receipt.dispatched;
  else if (job.action == WindowAction::toggle_fullscreen) outcome.verified = receipt.observed;
  else outcome.verified = frames_observed(receipt, snapshot_frames);
  if (!outcome.verified && !outcome.workspace_request_sent) outcome.message = std::string(kUnobserved);
  return outcome;
}

TransactionOutcome finish_with(Result<WindowReceipt> reply, std::size_t snapshot_frames, const TransactionJob& job) {
  if (!reply) return failed(reply.error().message, job);
  if (reply->text) return failed(*reply->text, job);
  if (!names_target(*reply, job.target)) return failed(std::string(kReceiptForeign), job);
  return read_receipt(*reply, snapshot_frames, job);
}

}  // namespace

TransactionOutcome run_window_transaction(const TransactionJob& job) {
  if (job.cancel->load()) return failed(std::string(kCancelledBeforeExecution), job);
  // Trying the lock instead of waiting makes a second transaction fail at once; the lock is
  // released on return, after the receipt has been read.
  std::unique_lock<std::mutex> held(job.state->lock, std::try_to_lock);
  if (!held.owns_lock()) return failed(std::string(kTransactionBusy), job);

  auto snapshot = job.service->snapshot(job.target.token, *job.cancel);
  if (!snapshot) return failed(snapshot.error().message, job);
  if (snapshot->text) return failed(*snapshot->text, job);
  if (!snapshot->identity || *snapshot->identity != job.target.identity || !snapshot->pid ||
      *snapshot->pid != job.target.pid)
    return failed(std::string(kTargetChanged), job);

  if (is_special(job.action))
    return finish_with(job.service->special(job.target.token, window_actions::command_name(job.action), *job.cancel),
                       snapshot->frames.size(), job);

  const bool restore = job.action == WindowAction::restore;
  std::vector<WindowRect> frames;
  if (restore) {
    // Read under the transaction lock, which is the only writer of the retained layouts.
    auto found = job.state->retained.find(job.target.identity);
    if (found == job.state->retained.end()) return failed(std::string(kNoRetainedLayout), job);
    frames = found->second;
  } else {
    const auto [gap, margin] = job.spacing.value_or(snapshot->spacing);
    if (!spacing_allowed(gap) || !spacing_allowed(margin)) return failed(std::string(kSpacingRange), job);
    auto planned = window_actions::plan_frames_on(job.action, snapshot->frames, gap, margin, snapshot->work_areas);
    if (!planned) return failed(planned.error().message, job);
    frames = std::move(*planned);
  }
  // Two retained frames are refused when the selection now holds three windows.
  if (frames.size() != snapshot->frames.size()) return failed(std::string(kSelectionChanged), job);
  // Stored once per identity and before the change, so later changes do not overwrite it: after
  // Left Half and then Right Half, restore brings back the frames from before Left Half. The entry
  // also stays if the apply call fails.
  if (!restore && !job.state->retained.contains(job.target.identity)) {
    if (job.state->retained.size() >= kMaxRetainedLayouts) return failed(std::string(kRetainedLimit), job);
    job.state->retained.emplace(job.target.identity, snapshot->frames);
  }

  TransactionOutcome outcome = finish_with(job.service->apply(job.target.token, frames, restore, *job.cancel),
                                           snapshot->frames.size(), job);
  // Dropped only after a verified restore, so a failed one can be tried again; this also frees a
  // place under the limit of 200.
  if (restore && outcome.verified) job.state->retained.erase(job.target.identity);
  return outcome;
}

// The message comes first: failed and read_receipt set one whenever neither flag is true, so the
// last line is left for a sent request.
std::string outcome_status(const TransactionOutcome& outcome) {
  if (outcome.message) return *outcome.message;
  if (outcome.verified) return std::string(kArrangementVerified);
  return std::string(kWorkspaceRequestSent);
}

}  // namespace halvo::native_commands
