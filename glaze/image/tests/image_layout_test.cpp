/*
 * Checks how a picture's size becomes element lengths, how an animation steps through frames, how
 * corner radii are limited and when a loading element falls due. Pictures are built in memory and
 * clock values are passed in as arguments, so no test decodes a file or waits.
 */
#include <gtest/gtest.h>

#include "glaze/image/image_decoding.h"
#include "glaze/image/image_layout.h"

namespace glaze {
namespace {
namespace image_layout_test {

using namespace std::chrono_literals;

// Builds one zero-filled frame per entry in delays, so the list sets the frame count as well as
// the timing. The width is widened before multiplying so that w * h * 4 is computed as
// std::size_t, not in 32 bits.
RenderImage picture(std::uint32_t w, std::uint32_t h, float scale = 1, std::vector<std::uint32_t> delays = {0}) {
  std::vector<ImageFrame> frames;
  for (auto delay : delays)
    frames.push_back(ImageFrame{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), {delay, 1}, 0, 0});
  return RenderImage(std::move(frames), scale);
}

TEST(GlazeImageLayout, AutomaticSidesFollowThePicture) {
  struct Case {
    Length width, height;
    Length expected_width, expected_height;
  };
  RenderImage image = picture(400, 200);
  std::vector<Case> cases = {
      {Length::auto_(), Length::auto_(), Length::px(400), Length::px(200)},
      {Length::auto_(), Length::px(50), Length::px(100), Length::px(50)},
      {Length::rems(20), Length::auto_(), Length::rems(20), Length::px(160)},
      {Length::relative(0.5f), Length::auto_(), Length::relative(0.5f), Length::px(200)},
      {Length::px(10), Length::px(10), Length::px(10), Length::px(10)},
  };
  for (const auto& c : cases) {
    // The final 16 is the rem size in pixels: 20 rems is 320 px, and at aspect ratio 2 the
    // automatic height is 160. A relative width gives no pixel value to derive from, so that row
    // expects the picture's own height of 200.
    auto size = image_element_size(image, 0, c.width, c.height, 16);
    EXPECT_EQ(size.width, c.expected_width);
    EXPECT_EQ(size.height, c.expected_height);
    EXPECT_EQ(size.aspect_ratio, 2.0f);
  }
  // A picture rendered at scale 2 lays out at half its pixels.
  auto svg = image_element_size(picture(200, 100, 2), 0, Length::auto_(), Length::auto_(), 16);
  EXPECT_EQ(svg.width, Length::px(100));
  EXPECT_EQ(svg.height, Length::px(50));
}

TEST(GlazeImageLayout, AnimationAdvancesByDelayAndRestartsForAnotherImage) {
  RenderImage three = picture(1, 1, 1, {100, 100, 100});
  ImageAnimation animation;
  auto t0 = ImageClock::time_point{} + 1h;
  EXPECT_TRUE(advance_animation(animation, three, t0));
  EXPECT_EQ(animation.frame_index, 0u);
  advance_animation(animation, three, t0 + 50ms);
  EXPECT_EQ(animation.frame_index, 0u);
  advance_animation(animation, three, t0 + 130ms);
  EXPECT_EQ(animation.frame_index, 1u);
  EXPECT_EQ(*animation.frame_shown_at, t0 + 100ms);  // the overshoot carries over
  // Frame 1 counts from 100 ms, so these two calls reach frame 2 and then wrap to 0. Counting from
  // 130 ms would leave only 70 ms elapsed at the first call, and the frame would not change.
  advance_animation(animation, three, t0 + 200ms);
  advance_animation(animation, three, t0 + 300ms);
  EXPECT_EQ(animation.frame_index, 0u);
  advance_animation(animation, three, t0 + 400ms);
  advance_animation(animation, three, t0 + 500ms);
  EXPECT_EQ(animation.frame_index, 2u);
  // The same element now shows an image of two frames: index 2 would be out of range.
  RenderImage two = picture(1, 1, 1, {0, 0});
  // The call that first sees another image only restarts at frame 0, even though that frame's
  // delay of 0 has already passed.
  advance_animation(animation, two, t0 + 600ms);
  EXPECT_EQ(animation.frame_index, 0u);
  // Delays of 0 advance one frame per animation frame.
  advance_animation(animation, two, t0 + 600ms);
  EXPECT_EQ(animation.frame_index, 1u);
  // With a single frame there is nothing to advance to, so the result is false.
  EXPECT_FALSE(advance_animation(animation, picture(1, 1), t0));
}

TEST(GlazeImageLayout, RadiiAndLoadingDelay) {
  // A radius may be at most half the shorter side: 50 / 2 = 25.
  Corners<float> r = fit_corner_radii(Corners<float>::all(30), {{0, 0}, {100, 50}});
  EXPECT_EQ(r, Corners<float>::all(25));
  auto t0 = ImageClock::time_point{} + 1h;
  EXPECT_FALSE(loading_element_due(t0, t0 + 100ms));
  // Exactly 200 ms is still too early.
  EXPECT_FALSE(loading_element_due(t0, t0 + 200ms));
  EXPECT_TRUE(loading_element_due(t0, t0 + 300ms));
}

}  // namespace image_layout_test
}  // namespace
}  // namespace glaze
