#include "glaze/renderer/candidate_frame.h"

#include <limits>

namespace glaze {

namespace {
bool has_identity(const std::optional<InputOwner>& owner) { return owner && (*owner)[0] != 0; }
}  // namespace

CandidateFrameStatus candidate_status(const contour::ContourFrameBudget& budget) {
  switch (budget.state()) {
    case contour::ContourFrameState::failed: return CandidateFrameStatus::failed(budget.failure().value_or(""));
    case contour::ContourFrameState::pending: return CandidateFrameStatus::pending();
    case contour::ContourFrameState::ready: break;
  }
  return CandidateFrameStatus::ready();
}

halvo::Result<CandidateFrameToken> CandidateFrames::open() {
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

HandoffDecision check_handoff(NativeInputHandoff& state, const HandoffCheck& check) {
  if (std::holds_alternative<HandoffResetting>(state) || std::holds_alternative<HandoffFailed>(state)) return HandoffDecision::Hold;
  if (auto* ack = std::get_if<HandoffAcknowledged>(&state)) {
    if (check.previous && *check.previous == ack->owner && !check.retained_has_marked_text) {
      state = HandoffIdle{};
      return HandoffDecision::Proceed;
    }
    state = HandoffFailed{std::string(kHandoffOwnerChanged), ack->owner};
    return HandoffDecision::Hold;
  }
  // Idle or refused.
  if (!check.retained_has_marked_text) {
    state = HandoffIdle{};
    return HandoffDecision::Proceed;
  }
  if (!has_identity(check.previous)) {
    state = HandoffRefused{std::string(kHandoffNoIdentity), check.previous.value_or(InputOwner{}), check.incoming};
    return HandoffDecision::Hold;
  }
  if (*check.previous == check.incoming) {
    state = HandoffIdle{};
    return HandoffDecision::Proceed;
  }
  return HandoffDecision::RequestReset;
}

void handoff_reset_refused(NativeInputHandoff& state, std::string message, const HandoffCheck& check) {
  state = HandoffRefused{std::move(message), check.previous.value_or(InputOwner{}), check.incoming};
}

bool handoff_reset_accepted(NativeInputHandoff& state, const HandoffCheck& check, bool still_marked) {
  const InputOwner previous = check.previous.value_or(InputOwner{});
  if (still_marked) {
    state = HandoffFailed{std::string(kHandoffNotCommitted), previous};
    return false;
  }
  state = HandoffResetting{previous};
  return true;
}

void handoff_acknowledgment(NativeInputHandoff& state, InputOwner owner, const halvo::Result<bool>& acknowledged) {
  auto* resetting = std::get_if<HandoffResetting>(&state);
  if (resetting == nullptr || resetting->previous != owner) return;  // the state has moved on
  if (!acknowledged) {
    state = HandoffFailed{acknowledged.error().message, owner};
  } else if (*acknowledged) {
    state = HandoffAcknowledged{owner};
  } else {
    state = HandoffFailed{std::string(kHandoffNoAcknowledgment), owner};
  }
}

}  // namespace glaze
