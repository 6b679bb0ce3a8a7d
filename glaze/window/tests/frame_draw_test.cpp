#include <gtest/gtest.h>

#include <limits>

#include "glaze/window/contour_frame_candidates.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {

using test::BoxElement;
using test::sized;

std::array<std::uint32_t, 2> id_of(const AnyWindowHandle& handle) {
  return {handle.window_id.version, handle.window_id.index};
}

class CandidateFrameDraw : public ::testing::Test, public test::WindowTest {
 protected:
  // Opens a window whose box records the candidate token it sees in prepaint and in paint and
  // marks contour preparation pending while `pending` is set.
  void open_with_candidates(std::uint64_t last_generation = 0, contour::ContourWorkerHooks hooks = {},
                            bool with_worker = false) {
    contours = std::make_shared<contour::WindowContours>();
    open([this](Window&, App&) {
      BoxElement box{sized(10, 10)};
      box.hitbox = HitboxOcclusion{};
      box.on_prepaint = [this](Bounds<float>, Window& window) { prepaint_token = window.candidate_frame_token(); };
      box.on_paint = [this](Bounds<float>, Window& window, App&) {
        paint_token = window.candidate_frame_token();
        if (pending) contours->store()->set_pending();
        if (failure) contours->store()->record_failure(halvo::Error(*failure));
      };
      return into_any_element(std::move(box));
    });
    if (with_worker) ASSERT_TRUE(contours->configure_worker(false, std::move(hooks)).has_value());
    update_window([&](Window& w, App&) {
      w.set_frame_candidates(std::make_unique<ContourFrameCandidates>(id_of(handle), contours, last_generation));
      w.refresh();
    });
  }
  FrameCandidates& candidates() {
    return *update_window([](Window& w, App&) { return w.frame_candidates(); });
  }
  void draw() {
    update_window([](Window& w, App&) { w.refresh(); });
    native->simulate_frame_request();
  }

  std::shared_ptr<contour::WindowContours> contours;
  std::optional<halvo::Result<CandidateFrameToken>> prepaint_token, paint_token;
  bool pending = false;
  std::optional<std::string> failure;
};

TEST_F(CandidateFrameDraw, DrawsRaiseTheGenerationAndTheTokenAnswersOnlyInPrepaint) {
  open_with_candidates();
  native->simulate_frame_request();
  ASSERT_TRUE(prepaint_token && prepaint_token->has_value());
  const CandidateFrameToken first = **prepaint_token;
  EXPECT_EQ(first.window_id, id_of(handle));
  EXPECT_NE(first.window_id[0], 0u);
  EXPECT_EQ(candidates().active(), first);
  draw();
  ASSERT_TRUE(prepaint_token->has_value());
  EXPECT_EQ((*prepaint_token)->generation, first.generation + 1);
  EXPECT_EQ((*prepaint_token)->window_id, first.window_id);
  EXPECT_EQ(candidates().active(), **prepaint_token);

  ASSERT_FALSE(paint_token->has_value());
  EXPECT_EQ(paint_token->error().message, kCandidateTokenNeedsPrepaint);
  auto outside = update_window([](Window& w, App&) { return w.candidate_frame_token(); });
  ASSERT_FALSE(outside.has_value());
  EXPECT_EQ(outside.error().message, kCandidateTokenNeedsPrepaint);
}

TEST_F(CandidateFrameDraw, APendingFrameIsDiscardedAndWaitsOnceForItsContours) {
  open_with_candidates();
  native->simulate_frame_request();
  const std::size_t presented = native->draws;
  const auto active = candidates().active();
  ASSERT_TRUE(active.has_value());
  auto rendered_hitbox = [&] {
    return update_window([](Window& w, App&) { return w.rendered_frame().hitboxes.at(0).id; });
  };
  const auto hitbox = rendered_hitbox();

  pending = true;
  const std::uint64_t dispatched = platform->dispatcher()->main_dispatches();
  for (int i = 0; i < 3; ++i) draw();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::pending());
  EXPECT_EQ(native->draws, presented);  // the screen keeps the last activated frame
  EXPECT_EQ(candidates().active(), active);
  EXPECT_EQ(rendered_hitbox(), hitbox);  // and hit-tests it
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.needs_present(); }));
  EXPECT_EQ(platform->dispatcher()->main_dispatches() - dispatched, 1u);  // one completion wait

  // The completion (none is outstanding without a worker) refreshes the window; the next draw
  // with its contours ready activates and presents.
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  platform->dispatcher()->run_until_parked();
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  pending = false;
  native->simulate_frame_request();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::ready());
  EXPECT_EQ(native->draws, presented + 1);
  EXPECT_EQ(candidates().active()->generation, active->generation + 4);
  EXPECT_NE(rendered_hitbox(), hitbox);
}

TEST_F(CandidateFrameDraw, FailedContourPreparationBecomesTheStatusAndPresentsNothing) {
  open_with_candidates();
  // A failure left from before the frame opened does not count: the store is cleared then.
  contours->store()->record_failure(halvo::Error("stale failure"));
  native->simulate_frame_request();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::ready());
  const std::size_t presented = native->draws;
  failure = "contour self-intersects";
  draw();
  EXPECT_EQ(candidates().status(), CandidateFrameStatus::failed("contour self-intersects"));
  EXPECT_EQ(native->draws, presented);
  EXPECT_EQ(platform->dispatcher()->pending_main(), 0u);  // nothing waits for a failed frame
}

TEST_F(CandidateFrameDraw, AnExhaustedGenerationDrawsNothingEver) {
  open_with_candidates(std::numeric_limits<std::uint64_t>::max() - 1);
  native->simulate_frame_request();  // the last generation there is
  ASSERT_TRUE(prepaint_token->has_value());
  EXPECT_EQ((*prepaint_token)->generation, std::numeric_limits<std::uint64_t>::max());
  const std::size_t presented = native->draws;
  for (int i = 0; i < 2; ++i) {
    prepaint_token.reset();
    draw();
    EXPECT_FALSE(prepaint_token.has_value());  // no element phase ran
    EXPECT_EQ(candidates().status(), CandidateFrameStatus::failed(kCandidateGenerationExhausted));
    EXPECT_TRUE(candidates().exhausted());
    EXPECT_FALSE(candidates().active().has_value());
    EXPECT_EQ(native->draws, presented);
    EXPECT_FALSE(update_window([](Window& w, App&) { return w.invalidator()->dirty || w.needs_present(); }));
  }
}

TEST_F(CandidateFrameDraw, WithoutCandidatesEveryFrameIsReady) {
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  EXPECT_EQ(update_window([](Window& w, App&) { return w.frame_candidates(); }), nullptr);
  const std::size_t presented = native->draws;
  draw();
  EXPECT_EQ(native->draws, presented + 1);
  auto token = update_window([](Window& w, App&) { return w.candidate_frame_token(); });
  EXPECT_EQ(token.error().message, kCandidateTokenNeedsPrepaint);
}

using CandidateFrameDrawDeathTest = CandidateFrameDraw;

TEST_F(CandidateFrameDrawDeathTest, AnExhaustedContourEpochStopsTheNextDraw) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        contour::ContourWorkerHooks hooks;
        hooks.first_epoch = std::numeric_limits<std::uint64_t>::max();
        open_with_candidates(0, std::move(hooks), true);
        native->simulate_frame_request();
      },
      "contour epoch exhausted");
}

}  // namespace
}  // namespace glaze
