#pragma once
// The words the Scheduled Tasks view shows for saved schedules and their receipts, and how a
// long text is cut for assistive technology.

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "platform/scheduled_tasks/scheduler.h"

namespace halvo::ui::scheduled_tasks {

inline constexpr std::array<std::string_view, 3> kCadenceLabels = {"Every hour", "Every day", "Every week"};
inline constexpr std::string_view kAccountRequired =
    "Sign in to this draft's bound account, or choose New schedule to begin under the current account.";
inline constexpr std::size_t kTextPieceBytes = 4096;

// Pieces of at most 4,096 bytes, each ending on a character boundary; one (empty) for "".
std::vector<std::string_view> text_pieces(std::string_view text);

// "Running", "Timed out (effects may remain)", "Not launched", …
std::string_view status_label(halvo::scheduled_tasks::ReceiptStatus status);
// "Review required", "Enabled" or "Paused".
std::string_view task_state(const halvo::scheduled_tasks::ScheduledTask& task);
// The selected schedule: name, account, folder, cadence and when it is next due.
std::string schedule_details(const halvo::scheduled_tasks::ScheduledTask& task);
// One receipt: its status, task, account, folder, times, exit code, command and output.
std::string receipt_text(const halvo::scheduled_tasks::Receipt& receipt);

}  // namespace halvo::ui::scheduled_tasks
