// Painting and hitboxes under a contour clip, through the window's contour service: the frame's
// contour words reach the platform window's draw with the clipped primitives referring to them,
// a hitbox answers only inside its clip's contour, and the GPU draws only inside it.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <optional>

#include "glaze/contour/contour_words.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "glaze/window/contour_frame_candidates.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace contour_service_test {

using test::BoxElement;
using test::sized;

// The lower-left half of a 40 by 40 box at the origin (logical pixels).
contour::Contour triangle() {
  auto built = contour::Contour::from_points({{0, 0}, {0, 40}, {40, 40}});
  if (!built) ADD_FAILURE() << built.error().describe();
  return std::move(*built);
}

class WindowContourService : public ::testing::Test, public test::WindowTest {
 protected:
  // A 40 by 40 box: an unclipped hitbox over its bounds, and, under the triangle clip, a
  // hitbox over the same bounds (in prepaint) and a red quad over them (in paint).
  void open_clipped(float scale = 1, bool with_worker = false, contour::ContourWorkerHooks hooks = {}) {
    contours = std::make_shared<contour::WindowContours>();
    if (with_worker) {
      ASSERT_TRUE(contours->configure_worker(false, std::move(hooks)).has_value());
    }
    // The window has its contour service from its opening draw on.
    set_frame_candidates_factory([this](Window& window) -> std::unique_ptr<FrameCandidates> {
      const WindowId& id = window.handle.window_id;
      return std::make_unique<ContourFrameCandidates>(std::array<std::uint32_t, 2>{id.version, id.index}, contours);
    });
    open(
        [this](Window&, App&) {
          BoxElement box{sized(40, 40)};
          box.hitbox = HitboxOcclusion::Transparent;
          box.on_prepaint = [this](Bounds<float> bounds, Window& window) {
            auto clipped = with_contour_clip(window, triangle(), [&] {
              const auto insert = [&] { clipped_hitbox = window.insert_hitbox(bounds, HitboxOcclusion::Transparent).id; };
              if (!inner_clip) return insert();
              auto inner = with_contour_clip(window, *inner_clip, insert);
              if (!inner) ADD_FAILURE() << inner.error().describe();
            });
            if (!clipped) ADD_FAILURE() << clipped.error().describe();
          };
          box.on_paint = [this](Bounds<float> bounds, Window& window, App&) {
            if (!paint_clipped) return;
            auto clipped = with_contour_clip(window, triangle(), [&] {
              window.paint_quad({bounds, {}, solid_background(Hsla{0, 1, 0.5f, 1}), {}, {}, BorderStyle::Solid});
            });
            if (!clipped) ADD_FAILURE() << clipped.error().describe();
          };
          return into_any_element(std::move(box));
        },
        scale);
    set_frame_candidates_factory(nullptr);
  }
  void draw() {
    update_window([](Window& w, App&) { w.refresh(); });
    native->simulate_frame_request();
  }
  std::vector<HitboxId> hits(Point<float> position) {
    return update_window([&](Window& w, App&) { return w.hit_test(position).ids; });
  }
  CandidateFrameStatus status() {
    return update_window([](Window& w, App&) { return w.frame_candidates()->status(); });
  }

  void TearDown() override { release_worker(); }
  // Lets a worker held by `held_worker_hooks` rasterise (once; later calls do nothing).
  void release_worker() {
    if (!worker_released_) worker_gate_.set_value();
    worker_released_ = true;
  }
  // Holds the worker's jobs until `release_worker`, so that a frame is sure to find its mask
  // still pending however fast the worker thread runs.
  contour::ContourWorkerHooks held_worker_hooks() {
    return {.before_job = [gate = worker_gate_.get_future().share()] { gate.wait(); }};
  }

  std::shared_ptr<contour::WindowContours> contours;
  std::promise<void> worker_gate_;
  bool worker_released_ = false;
  HitboxId clipped_hitbox;
  bool paint_clipped = true;
  // A second outline the clipped hitbox is inserted under, inside the triangle's clip.
  std::optional<contour::Contour> inner_clip;
};

TEST_F(WindowContourService, TheClippedQuadRefersToTheChainInTheWordsHandedToTheDraw) {
  open_clipped();
  draw();
  ASSERT_EQ(status(), CandidateFrameStatus::ready());
  auto quads = update_window([](Window& w, App&) { return w.rendered_frame().scene.quads; });
  ASSERT_EQ(quads.size(), 1u);
  EXPECT_EQ(quads[0].contour_reference, 1u);

  ASSERT_TRUE(native->last_drawn_contours.has_value());
  const FrameContours& drawn = *native->last_drawn_contours;
  EXPECT_EQ(drawn.status, FrameContours::Status::Ready);
  ASSERT_GT(drawn.words.size(), kFrameContourHeaderOnlyWords);  // the mask's bytes follow the table
  EXPECT_EQ(drawn.words[0], drawn.words.size());
  EXPECT_EQ(drawn.words[1], 1u);  // one chain
  const std::uint32_t* entry = &drawn.words[contour::kContourHeaderWords];
  EXPECT_EQ(entry[6], 0u);  // a mask entry: the triangle has no analytic outline
  EXPECT_GE(entry[2], 40u);  // the mask covers the triangle
  EXPECT_GE(entry[3], 40u);

  // Without a clip the next frame's words are the header alone again.
  paint_clipped = false;
  draw();
  ASSERT_TRUE(native->last_drawn_contours.has_value());
  EXPECT_EQ(native->last_drawn_contours->words, FrameContours::header_only_words());
}

TEST_F(WindowContourService, AClippedHitboxIsHitOnlyInsideItsContourAtEveryScale) {
  for (float scale : {1.0f, 2.0f}) {
    SCOPED_TRACE(scale);
    open_clipped(scale);
    draw();
    auto shape_scale = update_window([&](Window& w, App&) {
      for (const Hitbox& hitbox : w.rendered_frame().hitboxes)
        if (hitbox.id == clipped_hitbox) return hitbox.shape ? hitbox.shape_scale : 0.0f;
      return -1.0f;
    });
    EXPECT_EQ(shape_scale, scale);
    const std::vector<HitboxId> inside = hits({5, 30});
    ASSERT_EQ(inside.size(), 2u);
    EXPECT_EQ(inside[0], clipped_hitbox);
    // Inside the bounds of both hitboxes, outside the triangle: only the unclipped one.
    const std::vector<HitboxId> outside = hits({30, 5});
    ASSERT_EQ(outside.size(), 1u);
    EXPECT_NE(outside[0], clipped_hitbox);
    // On the triangle's edge counts as inside.
    EXPECT_EQ(hits({20, 20}).size(), 2u);
  }
}

TEST_F(WindowContourService, AHitboxUnderNestedClipsIsHitOnlyWhereEveryContourIs) {
  // The right half of the box, nested in the triangle: only their overlap answers.
  inner_clip = *contour::Contour::from_points({{20, 0}, {40, 0}, {40, 40}, {20, 40}});
  open_clipped(2);
  draw();
  const auto clipped_hit = [&](Point<float> position) {
    const std::vector<HitboxId> ids = hits(position);
    return std::find(ids.begin(), ids.end(), clipped_hitbox) != ids.end();
  };
  struct Case {
    Point<float> position;
    bool hit;
  } cases[] = {{{30, 35}, true}, {{5, 30}, false}, {{30, 5}, false}, {{25, 10}, false}};
  for (const Case& c : cases) EXPECT_EQ(clipped_hit(c.position), c.hit) << c.position.x << "," << c.position.y;
}

TEST_F(WindowContourService, AFrameWaitsForItsMaskOnTheWorkerAndThenDrawsIt) {
  open_clipped(1, true, held_worker_hooks());
  // The opening frame queued the mask: it is held back, and nothing is shown yet. The window's
  // contour context says why.
  ASSERT_EQ(status(), CandidateFrameStatus::pending());
  EXPECT_EQ(native->draws, 0u);
  EXPECT_EQ(contour::ContourWorker::pending_status(*contours->contour_context(1)).reason,
            std::optional<std::string>(std::string(contour::kContourPreparationPending)));
  release_worker();
  // The completion wait refreshes the window once the worker is done; a frame drawn after it
  // finds the mask.
  for (int i = 0; i < 50 && status() != CandidateFrameStatus::ready(); ++i) {
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }
  ASSERT_EQ(status(), CandidateFrameStatus::ready());
  ASSERT_TRUE(native->last_drawn_contours.has_value());
  EXPECT_EQ(native->last_drawn_contours->words[1], 1u);
  EXPECT_GT(native->last_drawn_contours->words.size(), kFrameContourHeaderOnlyWords);
}

TEST_F(WindowContourService, AHitShapeThatCannotBePreparedIsReportedAndTheFrameGoesOn) {
  paint_clipped = false;
  open_clipped(1, true);
  contours->worker()->stop();
  const std::size_t presented = native->draws;
  const std::uint64_t reported = update_window([](Window& w, App&) { return w.contour_errors_reported(); });
  draw();
  EXPECT_EQ(status(), CandidateFrameStatus::ready());
  EXPECT_EQ(native->draws, presented + 1);
  EXPECT_GT(update_window([](Window& w, App&) { return w.contour_errors_reported(); }), reported);
  EXPECT_EQ(update_window([](Window& w, App&) { return w.last_contour_error(); }),
            std::optional<std::string>(std::string(contour::kContourWorkerStopped)));
  // Without a usable shape the hitbox answers by its bounds.
  const std::vector<HitboxId> outside = hits({30, 5});
  ASSERT_EQ(outside.size(), 2u);
  EXPECT_EQ(outside[0], clipped_hitbox);
}

TEST_F(WindowContourService, APaintingWindowWithoutAContourServiceRefusesTheClip) {
  std::optional<halvo::Status> clipped;
  bool painted = false;
  open([&](Window&, App&) {
    BoxElement box{sized(10, 10)};
    box.on_paint = [&](Bounds<float>, Window& window, App&) {
      clipped = with_contour_clip(window, triangle(), [&] { painted = true; });
    };
    return into_any_element(std::move(box));
  });
  ASSERT_TRUE(clipped.has_value());
  ASSERT_FALSE(clipped->has_value());
  EXPECT_EQ(clipped->error().message, kNoWindowContourService);
  EXPECT_FALSE(painted);
}

// The shown frame's scene and contour words drawn on lavapipe: the quad is red inside the
// triangle and absent outside it.
TEST_F(WindowContourService, TheGpuDrawsTheClippedQuadOnlyInsideTheContour) {
  open_clipped(2);
  draw();
  ASSERT_EQ(status(), CandidateFrameStatus::ready());
  auto renderer = gpu::GpuRenderer::create_offscreen(gpu::testing::lavapipe_context(), 100, 100);
  ASSERT_NE(renderer, nullptr);
  update_window([&](Window& w, App&) { renderer->draw(w.rendered_frame().scene, &w.rendered_frame().scene.contours); });
  gpu::OffscreenImage image = renderer->read_back();
  ASSERT_EQ(renderer->frames_submitted(), 1u);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return &image.rgba[(y * image.width + x) * 4]; };
  const std::uint8_t* inside = pixel(10, 60);  // device pixels: (5, 30) logical
  EXPECT_GT(inside[0], 200);
  EXPECT_GT(inside[3], 240);
  EXPECT_EQ(pixel(60, 10)[3], 0);  // inside the quad, outside the triangle
  EXPECT_EQ(pixel(90, 90)[3], 0);  // outside the quad
}

// A panel's fill and its contents under a rounded outline with an exact description: what lies
// where the outline covers every pixel is drawn without the contour (the fill cut along that
// interior on whole pixels), only the rest under it, and the pixels are the outline's alike.
TEST(WindowContourInterior, FillsAreCutAlongTheInteriorWithoutSeams) {
  test::WindowTest t;
  auto contours = std::make_shared<contour::WindowContours>();
  set_frame_candidates_factory([contours](Window& window) -> std::unique_ptr<FrameCandidates> {
    const WindowId& id = window.handle.window_id;
    return std::make_unique<ContourFrameCandidates>(std::array<std::uint32_t, 2>{id.version, id.index}, contours);
  });
  const Bounds<float> panel{{0, 0}, {90.5f, 70}};
  auto outline = contour::Contour::from_points({{0, 0}, {90.5f, 0}, {90.5f, 70}, {0, 70}});
  ASSERT_TRUE(outline);
  auto rounded = contour::Contour::with_analytic_outline(*outline, {0, 0, 90.5f, 70, 12, 0, 0, 0});
  ASSERT_TRUE(rounded);
  const Hsla red{0, 1, 0.5f, 1};
  t.open([&](Window&, App&) {
    test::BoxElement box{test::sized(90.5f, 70)};
    box.on_paint = [&](Bounds<float>, Window& window, App&) {
      auto clipped = with_contour_clip(window, *rounded, [&] {
        window.paint_quad({panel, {}, solid_background(red), {}, {}, BorderStyle::Solid});
        window.paint_quad({{{30, 30}, {10, 10}}, {}, solid_background(Hsla{0.6f, 1, 0.5f, 1}), {}, {}, BorderStyle::Solid});
        window.paint_quad({{{0, 0}, {10, 10}}, {}, solid_background(Hsla{0.3f, 1, 0.5f, 1}), {}, {}, BorderStyle::Solid});
      });
      if (!clipped) ADD_FAILURE() << clipped.error().describe();
    };
    return into_any_element(std::move(box));
  });
  set_frame_candidates_factory(nullptr);
  const auto quads = t.update_window([](Window& w, App&) { return w.rendered_frame().scene.quads; });
  ASSERT_GE(quads.size(), 4u);
  // The pieces of the fill cover its rectangle once; only the small quads follow it.
  float area = 0;
  std::size_t plain = 0;
  for (std::size_t i = 0; i + 2 < quads.size(); ++i) {
    area += quads[i].bounds.size.width * quads[i].bounds.size.height;
    if (quads[i].contour_reference == 0) ++plain;
  }
  EXPECT_FLOAT_EQ(area, 90.5f * 70);
  EXPECT_GE(plain, 1u);
  EXPECT_EQ(quads[quads.size() - 2].contour_reference, 0u) << "a quad in the interior needs no contour";
  EXPECT_NE(quads.back().contour_reference, 0u) << "a quad at the corner is clipped";

  auto renderer = gpu::GpuRenderer::create_offscreen(gpu::testing::lavapipe_context(), 100, 80);
  ASSERT_NE(renderer, nullptr);
  t.update_window([&](Window& w, App&) { renderer->draw(w.rendered_frame().scene, &w.rendered_frame().scene.contours); });
  gpu::OffscreenImage image = renderer->read_back();
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    const std::uint8_t* p = &image.rgba[(y * image.width + x) * 4];
    return std::array<std::uint8_t, 4>{p[0], p[1], p[2], p[3]};
  };
  const auto fill = pixel(60, 35);
  EXPECT_GT(fill[0], 200);
  EXPECT_EQ(fill[3], 255);
  // Every pixel more than a pixel inside the edges and clear of the corners is the fill's
  // exactly, across each cut.
  for (std::uint32_t y = 1; y < 69; ++y)
    for (std::uint32_t x = 1; x < 89; ++x) {
      const bool corner = (x < 20 || x > 70) && (y < 20 || y > 50);
      const bool small = x >= 30 && x < 40 && y >= 30 && y < 40;
      if (!corner && !small) { ASSERT_EQ(pixel(x, y), fill) << "at " << x << ", " << y; }
    }
  EXPECT_EQ(pixel(0, 0)[3], 0) << "outside the rounded corner";
  EXPECT_EQ(pixel(89, 69)[3], 0);
}

}  // namespace contour_service_test
}  // namespace
}  // namespace glaze
