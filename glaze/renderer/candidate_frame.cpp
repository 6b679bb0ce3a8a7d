/*
 * Numbers a window's draws and lets a finished draw become the active frame if no newer one has
 * been opened. open() makes a token current, token() lends it to prepaint, and activate() compares
 * the draw's token with it. A successful open() leaves the earlier active frame in place.
 */
#include "glaze/renderer/candidate_frame.h"

#include <limits>

namespace glaze {

CandidateFrameStatus candidate_status(const contour::ContourFrameBudget& budget) {
  switch (budget.state()) {
    case contour::ContourFrameState::failed: return CandidateFrameStatus::failed(budget.failure().value_or(""));
    case contour::ContourFrameState::pending: return CandidateFrameStatus::pending();
    case contour::ContourFrameState::ready: break;
  }
  return CandidateFrameStatus::ready();
}

halvo::Result<CandidateFrameToken> CandidateFrames::open() {
  // The largest generation can still be handed out; the open() after it fails, since ++ would wrap
  // to 0 and reuse numbers.
  if (!exhausted_ && last_generation_ == std::numeric_limits<std::uint64_t>::max()) {
    exhausted_ = true;
    current_.reset();
    active_.reset();
  }
  if (exhausted_) {
    status_ = CandidateFrameStatus::failed(kCandidateGenerationExhausted);
    return halvo::fail(std::string(kCandidateGenerationExhausted));
  }
  ++last_generation_;
  current_ = CandidateFrameToken{window_id_, last_generation_};
  return *current_;
}

halvo::Result<CandidateFrameToken> CandidateFrames::token(bool in_prepaint) const {
  if (!in_prepaint) return halvo::fail(std::string(kCandidateTokenNeedsPrepaint));
  if (exhausted_ || !current_) return halvo::fail(std::string(kCandidateGenerationUnavailable));
  return *current_;
}

bool CandidateFrames::activate(const CandidateFrameToken& token) {
  if (!exhausted_ && current_ && *current_ == token) {
    active_ = token;
    return true;
  }
  status_ = CandidateFrameStatus::failed(kCandidateSuperseded);
  return false;
}

}  // namespace glaze
