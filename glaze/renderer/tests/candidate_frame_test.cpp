// Candidate generations, activation, and the native input handoff.

#include <limits>

#include <gtest/gtest.h>

#include "glaze/renderer/candidate_frame.h"
#include "glaze/renderer/gpu_renderer.h"

namespace glaze {
namespace {

TEST(RendererCandidateFrames, GenerationsRiseAndOnlyTheCurrentCandidateActivates) {
  CandidateFrames frames({7, 1});
  auto first = frames.open();
  auto second = frames.open();
  ASSERT_TRUE(first && second);
  EXPECT_EQ(first->generation + 1, second->generation);
  EXPECT_EQ(first->window_id, second->window_id);
  EXPECT_EQ(frames.token(false).error().message, kCandidateTokenNeedsPrepaint);
  EXPECT_EQ(*frames.token(true), *second);
  EXPECT_FALSE(frames.activate(*first));
  EXPECT_EQ(frames.status(), CandidateFrameStatus::failed(kCandidateSuperseded));
  EXPECT_FALSE(frames.active().has_value());
  EXPECT_TRUE(frames.activate(*second));
  EXPECT_EQ(frames.active(), second);
}

TEST(RendererCandidateFrames, ExhaustedGenerationFailsEveryLaterDraw) {
  CandidateFrames frames({7, 1}, std::numeric_limits<std::uint64_t>::max() - 1);
  auto last = frames.open();
  ASSERT_TRUE(last);
  ASSERT_TRUE(frames.activate(*last));
  for (int i = 0; i < 2; ++i) {
    auto next = frames.open();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message, kCandidateGenerationExhausted);
  }
  EXPECT_TRUE(frames.exhausted());
  EXPECT_FALSE(frames.active().has_value());
  EXPECT_EQ(frames.token(true).error().message, kCandidateGenerationUnavailable);
}

TEST(RendererCandidateFrames, StatusComesFromTheContourBudget) {
  contour::ContourFrameBudget budget;
  EXPECT_EQ(candidate_status(budget), CandidateFrameStatus::ready());
  gpu::FrameContours contours = gpu::frame_contours(budget);
  EXPECT_EQ(contours.status, gpu::FrameContours::Status::Ready);
  ASSERT_GE(contours.words.size(), 4100u);
  EXPECT_EQ(contours.words[0], contours.words.size());
}

TEST(RendererInputHandoff, OwnerChangeWhileComposingResetsThenSettles) {
  NativeInputHandoff state = HandoffIdle{};
  HandoffCheck check{InputOwner{1, 1}, InputOwner{2, 1}, true};
  ASSERT_EQ(check_handoff(state, check), HandoffDecision::RequestReset);
  EXPECT_TRUE(handoff_reset_accepted(state, check, false));
  ASSERT_TRUE(std::holds_alternative<HandoffResetting>(state));
  // Frames are held until the platform acknowledges.
  EXPECT_EQ(check_handoff(state, check), HandoffDecision::Hold);
  handoff_acknowledgment(state, InputOwner{9, 9}, true);  // another owner: dropped
  ASSERT_TRUE(std::holds_alternative<HandoffResetting>(state));
  handoff_acknowledgment(state, InputOwner{1, 1}, true);
  ASSERT_TRUE(std::holds_alternative<HandoffAcknowledged>(state));
  EXPECT_EQ(check_handoff(state, {InputOwner{1, 1}, InputOwner{2, 1}, false}), HandoffDecision::Proceed);
  EXPECT_TRUE(std::holds_alternative<HandoffIdle>(state));
}

TEST(RendererInputHandoff, RefusalsAndFailuresRecordWhy) {
  NativeInputHandoff state = HandoffIdle{};
  EXPECT_EQ(check_handoff(state, {InputOwner{0, 0}, InputOwner{2, 1}, true}), HandoffDecision::Hold);
  ASSERT_TRUE(std::holds_alternative<HandoffRefused>(state));
  EXPECT_EQ(std::get<HandoffRefused>(state).message, kHandoffNoIdentity);
  // Refused returns to idle by itself once nothing is marked.
  EXPECT_EQ(check_handoff(state, {InputOwner{0, 0}, InputOwner{2, 1}, false}), HandoffDecision::Proceed);

  HandoffCheck change{InputOwner{1, 1}, InputOwner{2, 1}, true};
  state = HandoffIdle{};
  EXPECT_FALSE(handoff_reset_accepted(state, change, true));
  EXPECT_EQ(std::get<HandoffFailed>(state).message, kHandoffNotCommitted);
  EXPECT_EQ(check_handoff(state, {InputOwner{1, 1}, InputOwner{1, 1}, false}), HandoffDecision::Hold);  // failed stays

  state = HandoffResetting{InputOwner{1, 1}};
  handoff_acknowledgment(state, InputOwner{1, 1}, false);
  EXPECT_EQ(std::get<HandoffFailed>(state).message, kHandoffNoAcknowledgment);
  state = HandoffAcknowledged{InputOwner{1, 1}};
  EXPECT_EQ(check_handoff(state, {InputOwner{3, 1}, InputOwner{3, 1}, false}), HandoffDecision::Hold);
  EXPECT_EQ(std::get<HandoffFailed>(state).message, kHandoffOwnerChanged);
  // Same owner while composing needs no reset.
  state = HandoffIdle{};
  EXPECT_EQ(check_handoff(state, {InputOwner{4, 1}, InputOwner{4, 1}, true}), HandoffDecision::Proceed);
}

}  // namespace
}  // namespace glaze
