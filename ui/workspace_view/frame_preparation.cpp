/*
 * Turns a refusal that repeats frame after frame into a single notice by remembering the last text
 * shown.
 */
#include "ui/workspace_view/frame_preparation.h"

#include <fmt/format.h>

namespace halvo::workspace_view {

// Meant to be called once per frame, also on frames without a refusal, since those calls are what
// re-arm the notice. For the inputs "a", "a", none, "a", the first and the last give a notice and
// the two between give none.
std::optional<std::string> ContourRefusalOnce::take(std::optional<std::string_view> refusal) {
  if (!refusal) {
    shown_.reset();
    return std::nullopt;
  }
  if (shown_ && *shown_ == *refusal) return std::nullopt;
  // Copied into an owned string because the view's text need not outlive this call, while the
  // comparison happens on a later one.
  shown_ = std::string(*refusal);
  // `fmt::runtime` skips the compile-time check of the format text, so a change to the constant
  // must keep exactly one usable placeholder for the refusal; a second one would throw here.
  return fmt::format(fmt::runtime(kContourFrameRefused), *refusal);
}

}  // namespace halvo::workspace_view
