/*
 * Keeps a short queue of sent requests in sending order, matches server errors to it by sequence
 * number, and drops entries once a later event shows that they were handled.
 */
#include "glaze/platform/linux/x11/unchecked_requests.h"

#include <algorithm>

#include "glaze/platform/fatal.h"

namespace glaze::x11 {
namespace {

constexpr std::size_t kRemembered = 16;

}  // namespace

void UncheckedRequests::sent(std::uint32_t sequence, std::string failure, std::source_location where) {
  if (pending_.size() == kRemembered) pending_.pop_front();
  pending_.push_back({sequence, std::move(failure), where});
}

bool UncheckedRequests::log_failure(const xcb_generic_error_t& error) {
  const auto found = std::find_if(pending_.begin(), pending_.end(),
                                  [&](const Pending& p) { return p.sequence == error.full_sequence; });
  if (found == pending_.end()) return false;
  log_error_at(found->failure, found->where);
  pending_.erase(found);
  return true;
}

// Strictly less, so the request numbered `sequence` itself stays: its error may still arrive. With
// 5, 7 and 9 queued, a call with 7 drops just 5.
void UncheckedRequests::handled_up_to(std::uint32_t sequence) {
  while (!pending_.empty() && pending_.front().sequence < sequence) pending_.pop_front();
}

}  // namespace glaze::x11
