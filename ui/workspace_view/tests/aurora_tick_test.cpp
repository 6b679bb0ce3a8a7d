// The music panel's tick: the aurora's seed, backing size and colours, and which of the
// refresh, meter, render and position redraw each call asks for.

#include "ui/workspace_view/aurora_tick.h"

#include <gtest/gtest.h>

#include <cmath>

namespace halvo::workspace_view {
namespace {
namespace aurora_tick_test {

using namespace std::chrono_literals;

TEST(AuroraTick, SeedsFromTheLinkOrTheTrackTexts) {
  EXPECT_EQ(aurora_track_key("spotify:track:1", "T", "A", "B"), "spotify:track:1");
  EXPECT_EQ(aurora_track_key(std::nullopt, "T", std::nullopt, "B"), "T||B");
  EXPECT_NE(aurora_seed(aurora_track_key("link-1", "T", "A", "B")), aurora_seed(aurora_track_key("link-2", "T", "A", "B")));
  // U+1F600 and U+1F601 share their high surrogate, which is all that is hashed of them.
  EXPECT_EQ(aurora_seed("Smile \xF0\x9F\x98\x80"), aurora_seed("Smile \xF0\x9F\x98\x81"));
  EXPECT_NE(aurora_seed("Smile a"), aurora_seed("Smile b"));
  // FNV-1a of "||" alone.
  std::uint32_t h = 0x811C9DC5u;
  for (int i = 0; i < 2; ++i) h = (h ^ '|') * 0x01000193u;
  EXPECT_EQ(aurora_seed(""), h);
  const auto p = derive_aurora("x", std::nullopt, 100, 60);
  EXPECT_FLOAT_EQ(p.start_phase, static_cast<float>(p.seed % 10000) / 100.0f);
  EXPECT_GE(p.speed, 0.92f);
  EXPECT_LE(p.speed, 1.08f);
  EXPECT_EQ(p.palette, (std::array<std::string, 3>{"#303030", "#505050", "#101010"}));
}

TEST(AuroraTick, BackingSizesAndColours) {
  using Size = std::pair<std::uint32_t, std::uint32_t>;
  EXPECT_EQ(aurora_backing_size(100, 60), (Size{58, 35}));
  EXPECT_EQ(aurora_backing_size(1000, 500), (Size{64, 32}));
  EXPECT_EQ(aurora_backing_size(40, 30), (Size{40, 30}));
  EXPECT_EQ(aurora_backing_size(0, 300), (Size{1, 1}));
  EXPECT_EQ(aurora_backing_size(std::nan(""), 300), (Size{1, 1}));
  const std::array<float, 3> grey{0x30 / 255.0f, 0x30 / 255.0f, 0x30 / 255.0f};
  EXPECT_EQ(aurora_colour("#ff8000"), (std::array<float, 3>{1.0f, 128 / 255.0f, 0.0f}));
  for (const char* bad : {"ff8000", "#ff800", "#ff80000", "#gg8000", ""}) EXPECT_EQ(aurora_colour(bad), grey) << bad;
}

class MusicTick : public ::testing::Test {
 protected:
  MusicTick() {
    in.visible = in.expanded = true;
    in.aurora_backdrop = true;
    in.track_key = "link";
    in.area_width = 100;
    in.area_height = 60;
  }
  MusicTickInputs in;
  MusicTickState state;
  glaze::Instant t0{};
};

TEST_F(MusicTick, ANewGenerationRendersAtOnceAndAPendingRenderHoldsTheNext) {
  auto first = music_tick(in, state, t0);
  ASSERT_TRUE(first.render);
  EXPECT_EQ(first.render->generation, 1u);
  EXPECT_EQ(std::pair(first.render->width, first.render->height), std::pair(58u, 35u));
  EXPECT_FLOAT_EQ(first.render->phase, state.aurora->start_phase);
  // Pending: a change of the area is taken in but not rendered until the result arrives.
  in.area_width = 1000;
  in.area_height = 500;
  state.aurora_dirty = true;
  EXPECT_FALSE(music_tick(in, state, t0 + 1s).render);
  EXPECT_EQ(state.generation, 2u);
  // The old generation's frame arrives and is dropped: the next call renders the change.
  state.render_pending = false;
  auto next = music_tick(in, state, t0 + 2s);
  ASSERT_TRUE(next.render);
  EXPECT_EQ(next.render->generation, 2u);
  EXPECT_EQ(std::pair(next.render->width, next.render->height), std::pair(64u, 32u));
  // Not moving with a frame of its generation: nothing more is rendered.
  state.render_pending = false;
  state.has_frame = true;
  EXPECT_FALSE(music_tick(in, state, t0 + 3s).render);
}

TEST_F(MusicTick, WhileMovingFramesComeAtMostSixTimesASecondAndThePhaseStepIsCapped) {
  in.aurora_moving = true;
  ASSERT_TRUE(music_tick(in, state, t0).render);
  state.render_pending = false;
  state.has_frame = true;
  EXPECT_FALSE(music_tick(in, state, t0 + 100ms).render);
  const float phase = state.phase;
  auto later = music_tick(in, state, t0 + 2s);
  ASSERT_TRUE(later.render);
  EXPECT_FLOAT_EQ(later.render->phase, phase + state.aurora->speed * 0.2f * 0.18f);
  EXPECT_EQ(later.render->generation, 1u) << "the same parameters keep their generation";
}

TEST_F(MusicTick, OtherBackdropsSkipOnlyTheAurora) {
  in.aurora_backdrop = false;
  in.adapters_loaded = in.spotify = true;
  in.playing = true;
  auto plan = music_tick(in, state, t0);
  EXPECT_FALSE(plan.render);
  EXPECT_FALSE(state.aurora);
  EXPECT_TRUE(plan.refresh);
  EXPECT_TRUE(plan.poll_meter);
  EXPECT_TRUE(plan.redraw_position);
  plan = music_tick(in, state, t0 + 100ms);
  EXPECT_FALSE(plan.refresh || plan.redraw_position);
  EXPECT_TRUE(plan.poll_meter);
  in.reduced_motion = true;
  EXPECT_FALSE(music_tick(in, state, t0 + 500ms).redraw_position);
  EXPECT_TRUE(music_tick(in, state, t0 + 1s).redraw_position);
  // Covered in the standalone window, or showing search: no position redraw.
  in.standalone = in.tray_open = true;
  in.last_side_area = 2;
  EXPECT_FALSE(music_tick(in, state, t0 + 5s).redraw_position);
  // Hidden or not expanded: nothing past the refresh.
  in.expanded = false;
  plan = music_tick(in, state, t0 + 10s);
  EXPECT_TRUE(plan.refresh);
  EXPECT_FALSE(plan.poll_meter);
  in.visible = false;
  EXPECT_FALSE(music_tick(in, state, t0 + 20s).refresh);
}

}  // namespace aurora_tick_test
}  // namespace
}  // namespace halvo::workspace_view
