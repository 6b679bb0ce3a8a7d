/*
 * Turns saved schedules and receipts into the text the view shows, and cuts long text into bounded
 * pieces. The functions keep no state, so they can be called in any order. A receipt's text takes
 * its status words from the same switch that serves other callers, while a schedule's text asks
 * the scheduler when it is next due.
 */
#include "ui/scheduled_tasks/scheduled_tasks_text.h"

#include <fmt/format.h>

#include "foundation/utf8.h"

namespace halvo::ui::scheduled_tasks {

namespace st = halvo::scheduled_tasks;

// The pieces are views into `text`, whose storage must outlive them. With 5,000 ASCII bytes the
// loop cuts 4,096 and the last push adds the other 904; exactly 4,096 bytes skip the loop and give
// one piece.
std::vector<std::string_view> text_pieces(std::string_view text) {
  std::vector<std::string_view> out;
  while (text.size() > kTextPieceBytes) {
    std::size_t cut = floor_char_boundary(text, kTextPieceBytes);
    // A cut of zero would remove nothing, and the loop would not end.
    if (cut == 0) cut = kTextPieceBytes;  // no boundary within reach (not UTF-8): cut at the limit
    out.push_back(text.substr(0, cut));
    text.remove_prefix(cut);
  }
  out.push_back(text);
  return out;
}

std::string_view status_label(st::ReceiptStatus status) {
  switch (status) {
    case st::ReceiptStatus::running: return "Running";
    case st::ReceiptStatus::completed: return "Completed";
    case st::ReceiptStatus::failed: return "Failed";
    case st::ReceiptStatus::cancelled: return "Cancelled (effects may remain)";
    case st::ReceiptStatus::timed_out: return "Timed out (effects may remain)";
    case st::ReceiptStatus::uncertain: return "Uncertain \u2014 review required";
    case st::ReceiptStatus::not_launched: return "Not launched";
  }
  // Reached by a value outside the enumerators, which is reported as needing review.
  return "Uncertain \u2014 review required";
}

std::string_view task_state(const st::ScheduledTask& task) {
  return task.review_required ? "Review required" : task.enabled ? "Enabled" : "Paused";
}

std::string schedule_details(const st::ScheduledTask& task) {
  // An index into kCadenceLabels: whatever is neither hourly nor weekly becomes 1, "Every day".
  const std::size_t cadence = task.cadence == st::Cadence::hourly ? 0 : task.cadence == st::Cadence::weekly ? 2 : 1;
  std::string due;
  // Review is tested first, so a held schedule shows no due time. An absent due time means paused,
  // while a present 0 means at once, so the two must stay apart.
  if (task.review_required) due = "held for explicit review";
  else if (const auto next = st::next_due(task); !next) due = "paused";
  else if (*next == 0) due = "immediately when enabled and authorized";
  else due = fmt::format("Unix {}; one deadline wake", *next);
  return fmt::format("{}\nAccount: {} \u00b7 {}\nFolder: {}\n{}\nNext due: {}", task.name, task.binding.origin,
                     task.binding.account_id, task.workspace.string(), kCadenceLabels[cadence], due);
}

std::string receipt_text(const st::Receipt& receipt) {
  return fmt::format("{} \u00b7 {}\nTask {} \u00b7 Revision {}\nAccount {} \u00b7 {}\n{}\nStarted {} \u00b7 Finished {} \u00b7 Exit {}\n{}\n{}",
                     receipt.id, status_label(receipt.status), receipt.task_id, receipt.task_revision,
                     receipt.binding.origin, receipt.binding.account_id, receipt.workspace.string(), receipt.started_at,
                     receipt.finished_at ? std::to_string(*receipt.finished_at) : std::string("pending"),
                     receipt.exit_code ? std::to_string(*receipt.exit_code) : std::string("not reported"),
                     receipt.command, receipt.output);
}

}  // namespace halvo::ui::scheduled_tasks
