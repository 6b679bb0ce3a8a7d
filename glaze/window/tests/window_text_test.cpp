/*
 * Drives a window's glyph painting, its prepaint rollback and its end-of-frame call through a fake
 * text system and an in-memory atlas. A test opens a window whose one box runs the test's closure
 * during the draw, collects results in locals, and checks them after the draw. The fake writes to
 * a log that the fixture shares, so a test can read what the window asked for and also move the
 * layout index in the middle of a draw.
 */
#include <gtest/gtest.h>

#include <memory>

#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace window_text_test {

using test::BoxElement;
using test::sized;

// These ids only pick a branch in `FakeTextSystem::glyph_raster_bounds`; an id that is neither of
// the next two gets bounds with ink.
constexpr std::uint32_t kInkGlyph = 1;
constexpr std::uint32_t kSpaceGlyph = 2;
constexpr std::uint32_t kBrokenGlyph = 3;

// What the window's text system saw, kept outside it because the window owns it.
struct TextLog {
  // Tests overwrite this during prepaint to imitate line layouts being used; `prepaint_index`
  // reads it back through `layout_index`.
  LineLayoutIndex index;
  std::vector<LineLayoutIndex> truncations;
  std::size_t finished_frames = 0;
  // One entry per `rasterize_glyph` call, so the size shows how many tiles were not already in the
  // atlas.
  std::vector<RenderGlyphParams> rasterized;
};

class FakeTextSystem final : public WindowTextSystemBase {
 public:
  explicit FakeTextSystem(std::shared_ptr<TextLog> log) : log_(std::move(log)) {}
  LineLayoutIndex layout_index() const override { return log_->index; }
  // Logs the call besides applying it, so a test can tell a rollback to the current index from no
  // rollback at all.
  void truncate_layout_index(LineLayoutIndex index) override {
    log_->truncations.push_back(index);
    log_->index = index;
  }
  void finish_frame() override {
    ++log_->finished_frames;
    log_->index = {};
  }
  halvo::Result<Bounds<std::int32_t>> glyph_raster_bounds(const RenderGlyphParams& params) override {
    if (params.glyph_id == kBrokenGlyph) return halvo::fail("no such glyph");
    if (params.glyph_id == kSpaceGlyph) return Bounds<std::int32_t>{};
    // The origin is an offset from the floored pen position, in device pixels: a pen at (10, 7)
    // puts the sprite at (11, -1).
    return Bounds<std::int32_t>{{1, -8}, {6, 9}};
  }
  halvo::Result<AtlasUpload> rasterize_glyph(const RenderGlyphParams& params) override {
    log_->rasterized.push_back(params);
    // The size has to agree with the raster bounds above. Coverage takes one byte per pixel (54),
    // colour takes four (216).
    return AtlasUpload{{6, 9}, std::vector<std::uint8_t>(params.is_emoji ? 6 * 9 * 4 : 6 * 9, 0xff)};
  }

 private:
  std::shared_ptr<TextLog> log_;
};

class WindowText : public ::testing::Test, public test::WindowTest {
 protected:
  // Has to happen before a window opens, because `Window::create` fetches the atlas once.
  WindowText() { platform->window_atlas = atlas; }

  // Opens a window whose one box runs `paint` (and `prepaint`) in every draw, over the fake
  // text system.
  void open_painting(std::function<void(Window&)> paint, std::function<void(Window&)> prepaint = {},
                     float scale = 1) {
    // The builder outlives this call, so it holds copies of both closures. What those closures
    // capture by reference must live until the last draw.
    open(
        [this, paint, prepaint](Window& window, App&) {
          // The builder runs again in later draws; the check keeps the first fake in place.
          if (!window.text_system()) window.set_text_system(std::make_unique<FakeTextSystem>(log));
          BoxElement box{sized(100, 100)};
          if (paint) box.on_paint = [paint](Bounds<float>, Window& w, App&) { paint(w); };
          if (prepaint) box.on_prepaint = [prepaint](Bounds<float>, Window& w) { prepaint(w); };
          return into_any_element(std::move(box));
        },
        scale);
  }

  const Scene& scene() {
    // Passes a pointer out of the update and dereferences it with `[0]`, which avoids copying the
    // scene. The reference follows the window's rendered frame, so its contents change with the
    // next draw.
    return update_window([](Window& w, App&) -> const Scene* { return &w.rendered_frame().scene; })[0];
  }

  std::shared_ptr<testing::MemoryAtlas> atlas = std::make_shared<testing::MemoryAtlas>();
  std::shared_ptr<TextLog> log = std::make_shared<TextLog>();
};

// The x fraction .6 selects variant 2 and .1 selects variant 0, while the y fraction .9 still
// gives 0.
TEST_F(WindowText, GlyphsBecomeMonochromeSpritesAtTheirSubpixelVariant) {
  std::vector<halvo::Status> results;
  Hsla red{0, 1, 0.5f, 1};
  open_painting([&](Window& w) {
    w.with_element_opacity(0.5f, [&] {
      results.push_back(w.paint_glyph({10.6f, 7.9f}, 4, kInkGlyph, 14, red));
      results.push_back(w.paint_glyph({30.6f, 7.9f}, 4, kInkGlyph, 14, red));  // same variant: same tile
      results.push_back(w.paint_glyph({40.1f, 7.9f}, 4, kInkGlyph, 14, red));  // variant 0: a new tile
    });
  });
  for (const auto& r : results) ASSERT_TRUE(r) << r.error().message;
  const auto& sprites = scene().monochrome_sprites;
  ASSERT_EQ(sprites.size(), 3u);
  EXPECT_EQ(sprites[0].bounds, (Bounds<float>{{11, -1}, {6, 9}}));  // floor(10.6) + 1, floor(7.9) - 8
  EXPECT_FLOAT_EQ(sprites[0].color.a, 0.5f);
  EXPECT_EQ(sprites[0].tile, sprites[1].tile);
  EXPECT_NE(sprites[0].tile, sprites[2].tile);
  ASSERT_EQ(log->rasterized.size(), 2u);  // the opening draw; the atlas keeps the tiles
  EXPECT_EQ(log->rasterized[0].subpixel_variant, (Point<std::uint8_t>{2, 0}));
  EXPECT_EQ(log->rasterized[1].subpixel_variant, (Point<std::uint8_t>{0, 0}));
  EXPECT_FALSE(log->rasterized[0].is_emoji);
  EXPECT_EQ(log->rasterized[0].font_id, 4u);
  EXPECT_FLOAT_EQ(log->rasterized[0].font_size, 14);
}

TEST_F(WindowText, EmojiAreColourSpritesWithTheElementOpacityAtScaleTwo) {
  halvo::Status result;
  open_painting(
      [&](Window& w) { w.with_element_opacity(0.25f, [&] { result = w.paint_emoji({10.6f, 7.9f}, 5, kInkGlyph, 14); }); },
      {}, 2);
  ASSERT_TRUE(result) << result.error().message;
  const auto& sprites = scene().polychrome_sprites;
  ASSERT_EQ(sprites.size(), 1u);
  // The position is scaled before flooring, but the raster bounds are added as they are: the
  // sprite stays 6 by 9 at scale two.
  EXPECT_EQ(sprites[0].bounds, (Bounds<float>{{22, 7}, {6, 9}}));  // floor(21.2) + 1, floor(15.8) - 8
  EXPECT_FLOAT_EQ(sprites[0].opacity, 0.25f);
  EXPECT_FALSE(sprites[0].grayscale);
  ASSERT_EQ(log->rasterized.size(), 1u);
  EXPECT_TRUE(log->rasterized[0].is_emoji);
  // The scaled position (21.2, 15.8) has fractions, yet emoji ask for variant 0 on both axes.
  EXPECT_EQ(log->rasterized[0].subpixel_variant, (Point<std::uint8_t>{0, 0}));
  EXPECT_FLOAT_EQ(log->rasterized[0].scale_factor, 2);
  EXPECT_TRUE(scene().monochrome_sprites.empty());
}

TEST_F(WindowText, GlyphsWithoutInkOrWithErrorsInsertNothing) {
  std::vector<halvo::Status> results;
  open_painting([&](Window& w) {
    // Empty bounds count as success with nothing to draw, unlike the two failures that follow.
    results.push_back(w.paint_glyph({0, 0}, 1, kSpaceGlyph, 14, {}));
    results.push_back(w.paint_glyph({0, 0}, 1, kBrokenGlyph, 14, {}));
    results.push_back(w.paint_emoji({0, 0}, 1, kBrokenGlyph, 14));
  });
  ASSERT_EQ(results.size(), 3u);
  EXPECT_TRUE(results[0]);
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().message, "no such glyph");
  EXPECT_FALSE(results[2]);
  EXPECT_TRUE(scene().monochrome_sprites.empty());
  EXPECT_TRUE(scene().polychrome_sprites.empty());
  EXPECT_EQ(atlas->builds, 0u);
}

TEST_F(WindowText, GlyphPaintWithoutTextSystemOrAtlasFails) {
  // Replaces the fixture's atlas before `open`, so the window is created without one.
  platform->window_atlas = nullptr;
  std::vector<halvo::Status> results;
  open([&](Window& w, App&) {
    BoxElement box{sized(10, 10)};
    box.on_paint = [&](Bounds<float>, Window& win, App&) {
      // Both the text system and the atlas are absent here, so the message also shows which is
      // checked first.
      results.push_back(win.paint_glyph({0, 0}, 1, kInkGlyph, 14, {}));
      if (!win.text_system()) win.set_text_system(std::make_unique<FakeTextSystem>(log));
      results.push_back(win.paint_glyph({0, 0}, 1, kInkGlyph, 14, {}));
    };
    (void)w;
    return into_any_element(std::move(box));
  });
  ASSERT_EQ(results.size(), 2u);
  ASSERT_FALSE(results[0]);
  EXPECT_EQ(results[0].error().message, "the window has no text system");
  ASSERT_FALSE(results[1]);
  EXPECT_EQ(results[1].error().message, "the window has no sprite atlas");
}

TEST_F(WindowText, FailedTransactionTruncatesTheLineLayoutsAndEachDrawFinishesAFrame) {
  std::optional<PrepaintStateIndex> before;
  bool succeed = false;
  open_painting({}, [&](Window& w) {
    log->index = {2, 1};  // layouts used earlier in the frame
    auto result = w.transact([&]() -> halvo::Status {
      // Taken before the closure changes anything, so it equals the position the transaction must
      // return to.
      before = w.prepaint_index();
      log->index = {5, 4};  // the closure used more
      w.insert_hitbox({{0, 0}, {5, 5}}, HitboxOcclusion::Transparent);
      if (succeed) return {};
      return halvo::fail("item failed");
    });
    EXPECT_EQ(result.has_value(), succeed);
  });
  ASSERT_TRUE(before);
  EXPECT_EQ(before->line_layout_index, (LineLayoutIndex{2, 1}));
  ASSERT_EQ(log->truncations.size(), 1u);
  EXPECT_EQ(log->truncations[0], (LineLayoutIndex{2, 1}));
  EXPECT_EQ(log->finished_frames, 1u);
  // The hitbox inserted by the failed closure was rolled back too, not just the line layouts.
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.rendered_frame().hitboxes.empty(); }));

  succeed = true;
  // The notification makes the window dirty and the frame request then draws it a second time, now
  // with a closure that succeeds.
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  EXPECT_EQ(log->truncations.size(), 1u);  // a successful closure keeps what it did
  EXPECT_EQ(log->finished_frames, 2u);
  EXPECT_EQ(update_window([](Window& w, App&) { return w.rendered_frame().hitboxes.size(); }), 1u);
}

}  // namespace window_text_test
}  // namespace
}  // namespace glaze
