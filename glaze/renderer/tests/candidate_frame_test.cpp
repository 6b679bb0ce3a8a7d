// Candidate generations and activation.

#include <limits>

#include <gtest/gtest.h>

#include "glaze/renderer/candidate_frame.h"
#include "glaze/renderer/gpu_renderer.h"

namespace glaze {
namespace {
namespace candidate_frame_test {

TEST(RendererCandidateFrames, GenerationsRiseAndOnlyTheCurrentCandidateActivates) {
  CandidateFrames frames({7, 1});
  auto first = frames.open();
  auto second = frames.open();
  ASSERT_TRUE(first && second);
  // Opening again takes the next generation for the same window and supersedes the earlier
  // candidate, even though that one was never activated.
  EXPECT_EQ(first->generation + 1, second->generation);
  EXPECT_EQ(first->window_id, second->window_id);
  EXPECT_EQ(frames.token(false).error().message, kCandidateTokenNeedsPrepaint);
  EXPECT_EQ(*frames.token(true), *second);
  // Activating a superseded candidate fails and records the reason in the status, but leaves the
  // current candidate able to activate afterwards.
  EXPECT_FALSE(frames.activate(*first));
  EXPECT_EQ(frames.status(), CandidateFrameStatus::failed(kCandidateSuperseded));
  EXPECT_FALSE(frames.active().has_value());
  EXPECT_TRUE(frames.activate(*second));
  EXPECT_EQ(frames.active(), second);
}

TEST(RendererCandidateFrames, ExhaustedGenerationFailsEveryLaterDraw) {
  // Starting one below the maximum leaves room for exactly one successful open.
  CandidateFrames frames({7, 1}, std::numeric_limits<std::uint64_t>::max() - 1);
  auto last = frames.open();
  ASSERT_TRUE(last);
  ASSERT_TRUE(frames.activate(*last));
  // A second attempt shows that exhaustion lasts instead of the counter wrapping round to zero.
  for (int i = 0; i < 2; ++i) {
    auto next = frames.open();
    ASSERT_FALSE(next);
    EXPECT_EQ(next.error().message, kCandidateGenerationExhausted);
  }
  EXPECT_TRUE(frames.exhausted());
  // The failed open also withdrew the candidate activated above, so nothing stays active.
  EXPECT_FALSE(frames.active().has_value());
  EXPECT_EQ(frames.token(true).error().message, kCandidateGenerationUnavailable);
}

TEST(RendererCandidateFrames, StatusComesFromTheContourBudget) {
  contour::ContourFrameBudget budget;
  EXPECT_EQ(candidate_status(budget), CandidateFrameStatus::ready());
  gpu::FrameContours contours = gpu::frame_contours(budget);
  EXPECT_EQ(contours.status, gpu::FrameContours::Status::Ready);
  ASSERT_GE(contours.words.size(), 4100u);
  // The first word holds the length of the whole array, itself included.
  EXPECT_EQ(contours.words[0], contours.words.size());
}

}  // namespace candidate_frame_test
}  // namespace
}  // namespace glaze
