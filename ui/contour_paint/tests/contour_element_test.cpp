// The contour element in a window with the framework's contour service: what it paints, its
// style checks, and where its failures go.

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

#include "domain/state/shell_geometry.h"
#include "glaze/renderer/contour_stage.h"
#include "glaze/window/contour_frame_candidates.h"
#include "testing/glaze/window_fixture.h"
#include "ui/contour_paint/contour_element.h"

namespace halvo::contour_paint {
namespace {
namespace contour_element_test {

using glaze::App;
using glaze::Window;
using glaze::test::BoxElement;
using glaze::test::sized;

TEST(ContourStyle, ChecksKeepTheirSentencesAndOrder) {
  EXPECT_EQ(contour_style::check_pass_count(true, 4), "contour shadow pass budget exceeded");
  EXPECT_FALSE(contour_style::check_pass_count(false, 4));
  struct ShadowCase {
    ContourShadow shadow;
    float scale;
    const char* message;
  };
  const ShadowCase shadows[] = {
      {{{0, 0, 0, 1.5f}, 0, 4, 8}, 1, "invalid contour shadow color"},
      {{{0, 0, 0, 0.3f}, 0, 4, 40}, 2, "contour shadow parameter budget exceeded"},
      {{{0, 0, 0, 0.3f}, 3000, 0, 8}, 2, "contour shadow parameter budget exceeded"},
  };
  for (const auto& c : shadows) EXPECT_EQ(contour_style::check_shadow(c.shadow, c.scale), c.message);
  EXPECT_FALSE(contour_style::check_shadow({{0, 0, 0, 0.3f}, 0, 4, 32}, 2));

  const glaze::Bounds<float> box{{0, 0}, {100, 40}};
  const auto stops = [](std::vector<float> positions) {
    std::vector<GradientStop> out;
    for (float p : positions) out.push_back({{1, 1, 1, 1}, p});
    return out;
  };
  EXPECT_EQ(contour_style::check_gradient(stops({0}), box, box), "contour gradient stop budget exceeded");
  EXPECT_EQ(contour_style::check_gradient(stops({0.1f, 1}), box, box), "contour gradient must span its actual reference frame");
  EXPECT_EQ(contour_style::check_gradient(stops({0, 0.7f, 0.5f, 1}), box, box), "invalid contour gradient stops");
  EXPECT_EQ(contour_style::check_gradient(stops({0, 1}), glaze::Bounds<float>{{0, 0}, {0, 40}}, box),
            "invalid contour gradient frame");
  EXPECT_FALSE(contour_style::check_gradient(stops({0, 0.5f, 0.5f, 1}), box, box));
}

class ContourElementTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override { shape::set_current_family(ShapeFamily::rounded); }
  void TearDown() override {
    if (!released_) gate_.set_value();
  }

  // A 120 × 80 panel drawn through `make`, in a window with the contour service.
  void show(std::function<ContourElement(glaze::AnyElement)> make, bool held_worker = false) {
    contours = std::make_shared<glaze::contour::WindowContours>();
    if (held_worker) {
      ASSERT_TRUE(contours->configure_worker(false, {.before_job = [gate = gate_.get_future().share()] { gate.wait(); }}));
    }
    glaze::set_frame_candidates_factory([this](Window& window) -> std::unique_ptr<glaze::FrameCandidates> {
      const auto& id = window.handle.window_id;
      return std::make_unique<glaze::ContourFrameCandidates>(std::array<std::uint32_t, 2>{id.version, id.index}, contours);
    });
    open([this, make](Window&, App&) {
      BoxElement child{sized(120, 80)};
      child.on_paint = [this](glaze::Bounds<float> b, Window& window, App&) {
        ++child_paints;
        window.paint_quad({b, {}, glaze::solid_background(glaze::Hsla{0, 1, 0.5f, 1}), {}, {}, glaze::BorderStyle::Solid});
      };
      return glaze::into_any_element(make(glaze::into_any_element(std::move(child))));
    });
    glaze::set_frame_candidates_factory(nullptr);
  }
  ContourElement element(glaze::AnyElement child, shapes::SourceShape shape = shapes::ContinuousTray{16}) {
    return ContourElement([shape](glaze::Bounds<float>, Window&, App&) -> Result<shapes::SourceShape> { return shape; },
                          cache, std::move(child))
        .on_error([this](const std::string& text, Window&, App&) { errors.push_back(text); });
  }
  glaze::Scene scene() {
    return update_window([](Window& w, App&) { return w.rendered_frame().scene; });
  }
  glaze::CandidateFrameStatus status() {
    return update_window([](Window& w, App&) { return w.frame_candidates()->status(); });
  }

  std::shared_ptr<glaze::contour::WindowContours> contours;
  shapes::SourceContourCacheHandle cache = std::make_shared<shapes::SourceContourCache>();
  std::vector<std::string> errors;
  int child_paints = 0;
  std::promise<void> gate_;
  bool released_ = false;
};

TEST_F(ContourElementTest, PaintsFillShadowsChildAndRimInsideItsOutline) {
  show([this](glaze::AnyElement child) {
    return element(std::move(child))
        .fill(glaze::solid_background(glaze::Hsla{0, 0, 0.1f, 1}))
        .lead_shadow({{0, 0, 0, 0.4f}, 0, 8, 24})
        .shadow({{0, 0, 0, 0.2f}, 0, 2, 4})
        .rim(shapes::ContinuousTray{16}, glaze::solid_background(glaze::Hsla{0, 0, 1, 0.2f}), 1);
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(status(), glaze::CandidateFrameStatus::ready());
  const glaze::Scene s = scene();
  // Each shadow pass is the element's bounds in its colour, shaded through the outline's clip
  // with the shadow registered on it: a chain of its own, never a framework box shadow.
  EXPECT_TRUE(s.shadows.empty());
  std::vector<std::uint32_t> shadow_chains;
  for (const auto& q : s.quads) {
    if (q.background.solid.l != 0 || (q.background.solid.a != 0.4f && q.background.solid.a != 0.2f)) continue;
    EXPECT_EQ(q.bounds, (glaze::Bounds<float>{{0, 0}, {120, 80}}));
    EXPECT_NE(q.contour_reference, 0u);
    shadow_chains.push_back(q.contour_reference);
  }
  ASSERT_EQ(shadow_chains.size(), 2u);
  EXPECT_NE(shadow_chains[0], shadow_chains[1]) << "each pass carries its own offset and blur";
  // The fill and the child are drawn under the outline's clip where it reaches them (their
  // middles need none); the exact rim is a band of its own, painted as strips along the edges
  // rather than a stroked path over the whole element.
  std::set<std::uint32_t> chains;
  float fill_area = 0;
  for (const auto& q : s.quads) {
    if (q.contour_reference != 0 && std::find(shadow_chains.begin(), shadow_chains.end(), q.contour_reference) == shadow_chains.end())
      chains.insert(q.contour_reference);
    if (q.background.solid.l == 0.1f) fill_area += q.bounds.size.width * q.bounds.size.height;
  }
  EXPECT_EQ(chains.size(), 2u) << "the outline's and the rim band's";
  EXPECT_FLOAT_EQ(fill_area, 120 * 80) << "the fill's pieces cover the element once";
  EXPECT_TRUE(s.paths.empty());
  EXPECT_EQ(cache->size(), 1u);   // the rim shares the primary outline's entry
}

TEST_F(ContourElementTest, FailuresPaintNothingOfTheElementAndReachTheCallback) {
  // Five shadow passes: refused before anything is painted.
  show([this](glaze::AnyElement child) {
    const ContourShadow faint{{0, 0, 0, 0.1f}, 0, 1, 2};
    return element(std::move(child)).lead_shadow({{0, 0, 0, 0.4f}, 0, 8, 24}).shadow(faint).shadow(faint).shadow(faint).shadow(faint);
  });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "contour shadow pass budget exceeded");
  EXPECT_EQ(child_paints, 0);
  EXPECT_TRUE(scene().shadows.empty());

  // An outline that cannot be built: its sentence, and no child.
  errors.clear();
  show([this](glaze::AnyElement child) { return element(std::move(child), shapes::RoundedTray{-1}); });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "invalid rounded tray radius");
  EXPECT_EQ(child_paints, 0);

  // A rim gradient that does not span the element fails the rim after the child was painted.
  errors.clear();
  show([this](glaze::AnyElement child) {
    return element(std::move(child))
        .rim(shapes::ContinuousTray{16}, glaze::solid_background(glaze::Hsla{}), 1)
        .rim_gradient([](glaze::Bounds<float>) -> Result<std::vector<GradientStop>> {
          return std::vector<GradientStop>{{{1, 1, 1, 1}, 0.1f}, {{1, 1, 1, 0}, 1}};
        });
  });
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0], "contour gradient must span its actual reference frame");
  EXPECT_EQ(child_paints, 1);
}

TEST_F(ContourElementTest, AGradientRimIsPaintedInBands) {
  show([this](glaze::AnyElement child) {
    return element(std::move(child))
        .rim(shapes::ContinuousTray{16}, glaze::solid_background(glaze::Hsla{}), 2)
        .rim_gradient([](glaze::Bounds<float>) -> Result<std::vector<GradientStop>> {
          return std::vector<GradientStop>{{{1, 1, 1, 0.6f}, 0}, {{1, 1, 1, 0.2f}, 0.5f}, {{1, 1, 1, 0.2f}, 0.5f},
                                           {{1, 1, 1, 0}, 1}};
        });
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  const glaze::Scene s = scene();
  ASSERT_EQ(s.paths.size(), 2u);  // two bands: the repeated stop makes none of its own
  EXPECT_EQ(s.paths[0].color.kind, glaze::BackgroundKind::LinearGradient);
  // The bands meet at the middle of the 80 px panel.
  EXPECT_FLOAT_EQ(s.paths[0].bounds.origin.y + s.paths[0].bounds.size.height, 40);
  EXPECT_FLOAT_EQ(s.paths[1].bounds.origin.y, 40);
}

TEST_F(ContourElementTest, PendingPreparationFinishesThePaintAndIsReported) {
  show([this](glaze::AnyElement child) {
        // A seated tray has no exact description: its clip needs a mask from the worker.
        return element(std::move(child), shapes::Seat{{}, 26, 16})
            .rim(shapes::ContinuousTray{16}, glaze::solid_background(glaze::Hsla{0, 0, 1, 0.2f}), 1);
      },
      /*held_worker=*/true);
  // The sheet's mask waits on the held worker: the child and the rim are painted, and the
  // element says that preparation is pending.
  EXPECT_EQ(child_paints, 1);
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back(), "contour preparation pending");
  EXPECT_EQ(status(), glaze::CandidateFrameStatus::pending());
  gate_.set_value();
  released_ = true;
}

// While the renderer still builds its contour stages, an element with a stand-in is drawn as
// the box it stands for, and nothing of its contour is built or charged; once they are built,
// the window is drawn again by itself, on the contour.
TEST_F(ContourElementTest, TheStandInIsDrawnUntilTheContourStagesAreBuilt) {
  const glaze::Hsla rim{0, 0, 1, 0.2f};
  glaze::gpu::contour_stage_build_started();
  show([&](glaze::AnyElement child) {
    return element(std::move(child))
        .fill(glaze::solid_background(glaze::Hsla{0, 0, 0.1f, 1}))
        .rim(shapes::ContinuousTray{16}, glaze::solid_background(rim), 1)
        .stand_in({16, 1, rim});
  });
  EXPECT_TRUE(errors.empty()) << errors.front();
  EXPECT_EQ(status(), glaze::CandidateFrameStatus::ready());
  EXPECT_EQ(child_paints, 1);
  EXPECT_EQ(cache->size(), 0u);
  const glaze::Scene standing = scene();
  bool fill = false, border = false;
  for (const auto& q : standing.quads) {
    EXPECT_EQ(q.contour_reference, 0u);
    if (q.background.solid.l == 0.1f && q.corner_radii.top_left == 16) fill = q.bounds.size.width == 120;
    if (q.border_color == rim && q.border_widths.top == 1 && q.corner_radii.bottom_right == 16) border = true;
  }
  EXPECT_TRUE(fill) << "the fill as a rounded box of the element's size";
  EXPECT_TRUE(border) << "the rim as the box's border";

  glaze::gpu::contour_stage_build_finished();
  platform->dispatcher()->run_until_parked();
  native->simulate_frame_request();
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(child_paints, 2) << "the window was not drawn again";
  const glaze::Scene contoured = scene();
  EXPECT_TRUE(std::any_of(contoured.quads.begin(), contoured.quads.end(), [](const auto& q) { return q.contour_reference != 0; }));
  EXPECT_EQ(cache->size(), 1u);
}

// In a window without a contour service the contour would paint nothing at all: the stand-in
// is drawn there, child and all.
TEST_F(ContourElementTest, AWindowWithoutAContourServiceDrawsTheStandIn) {
  open([this](Window&, App&) {
    BoxElement child{sized(120, 80)};
    child.on_paint = [this](glaze::Bounds<float>, Window&, App&) { ++child_paints; };
    return glaze::into_any_element(element(glaze::into_any_element(std::move(child)))
                                       .fill(glaze::solid_background(glaze::Hsla{0, 0, 0.1f, 1}))
                                       .stand_in({16, 0, {}}));
  });
  EXPECT_EQ(child_paints, 1);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors.front(), glaze::kNoWindowContourService) << "the failure is still told";
  const glaze::Scene s = scene();
  EXPECT_TRUE(std::any_of(s.quads.begin(), s.quads.end(),
                          [](const auto& q) { return q.background.solid.l == 0.1f && q.corner_radii.top_left == 16; }));
}

}  // namespace contour_element_test
}  // namespace
}  // namespace halvo::contour_paint
