/*
 * Translates between the runtime's own types and the plain ones the pump works with. Snapshots are
 * copied field by field into a new object, receipts shrink to an optional error text, and a queued
 * report's textual ticket becomes a number.
 */
#include "ui/shell_tasks/display_runtime_link.h"

#include <charconv>

namespace halvo::shell_tasks {

namespace {
constexpr std::string_view kTicketPrefix = "runtime-";
constexpr std::string_view kUnreadableTicket = "The Display runtime returned an unreadable ticket.";
}  // namespace

std::shared_ptr<const DisplaySnapshot> RuntimeLink::snapshot() {
  auto now = runtime_->snapshot();
  if (!now) return nullptr;
  auto out = std::make_shared<DisplaySnapshot>();
  // The pump detects change by this revision, which is separate from the generation carried by the
  // current view.
  out->generation = now->revision;
  out->current = now->projection.current;
  out->failure = now->projection.failure;
  out->messages.assign(now->messages.begin(), now->messages.end());
  return out;
}

std::vector<std::optional<std::string>> RuntimeLink::drain_receipts() {
  std::vector<std::optional<std::string>> out;
  for (auto& receipt : runtime_->drain_receipts())
    out.push_back(receipt.outcome ? std::nullopt : std::optional(receipt.outcome.error().message));
  return out;
}

std::expected<std::uint64_t, std::string> RuntimeLink::submit_report(display::ReportView report) {
  auto ticket = runtime_->submit(std::move(report));
  if (!ticket) return std::unexpected(ticket.error().message);
  // Tickets read "runtime-N"; the pump keeps the number.
  std::string_view text = *ticket;
  if (!text.starts_with(kTicketPrefix)) return std::unexpected(std::string(kUnreadableTicket));
  text.remove_prefix(kTicketPrefix.size());
  std::uint64_t number = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The whole rest must be digits that fit 64 bits: "runtime-42" gives 42, while "runtime-" fails
  // to parse and "runtime-4x" stops before the end.
  if (error != std::errc() || end != text.data() + text.size()) return std::unexpected(std::string(kUnreadableTicket));
  return number;
}

}  // namespace halvo::shell_tasks
