// A window's semantic capture against the window's own contour preparation: a capture made
// while a clip's mask is still being prepared on the contour worker is pending and publishes
// nothing new; once the mask is there, a node whose contour bounds fall outside the clip's
// coverage is published hidden and one inside it shown.

#include <gtest/gtest.h>

#include <future>

#include "glaze/window/contour_frame_candidates.h"
#include "testing/glaze/window_fixture.h"
#include "testing/wait_for.h"
#include "ui/semantic_scene/window_readiness.h"

namespace halvo::semantic {
namespace {
namespace window_readiness_test {

using glaze::App;
using glaze::Window;

// The lower-left half of a 40 by 40 box at the origin.
glaze::contour::Contour triangle() {
  auto built = glaze::contour::Contour::from_points({{0, 0}, {0, 40}, {40, 40}});
  if (!built) ADD_FAILURE() << built.error().describe();
  return std::move(*built);
}

// Lays out and paints its children clipped to the triangle, prepaint included.
struct TriangleClip {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  std::vector<glaze::AnyElement> children;

  std::optional<glaze::ElementId> id() const { return std::nullopt; }
  std::pair<glaze::LayoutId, std::monostate> request_layout(const std::optional<glaze::GlobalElementId>&, Window& window,
                                                            App& app) {
    std::vector<glaze::LayoutId> ids;
    for (auto& c : children) ids.push_back(c.request_layout(window, app));
    return {window.request_layout(glaze::test::sized(40, 40), ids, app), {}};
  }
  std::monostate prepaint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float>, std::monostate&,
                          Window& window, App& app) {
    auto clipped = glaze::with_contour_clip(window, triangle(), [&] {
      for (auto& c : children) c.prepaint(window, app);
    });
    if (!clipped) ADD_FAILURE() << clipped.error().describe();
    return {};
  }
  void paint(const std::optional<glaze::GlobalElementId>&, glaze::Bounds<float> bounds, std::monostate&, std::monostate&,
             Window& window, App& app) {
    auto clipped = glaze::with_contour_clip(window, triangle(), [&] {
      window.paint_quad({bounds, {}, glaze::solid_background(glaze::Hsla{0, 1, 0.5f, 1}), {}, {}, glaze::BorderStyle::Solid});
      for (auto& c : children) c.paint(window, app);
    });
    if (!clipped) ADD_FAILURE() << clipped.error().describe();
  }
};

PaintedSemantics painted(std::string key, Role role, std::optional<std::array<float, 4>> contour_bounds = {}) {
  PaintedSemantics p;
  p.author_key = key;
  p.role = role;
  p.label = std::move(key);
  p.contour_bounds = contour_bounds;
  return p;
}

class WindowReadinessTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void TearDown() override {
    if (!released_) gate_.set_value();
  }
  // A window with the real contour service whose worker holds every job until `release`: under
  // the triangle clip one label in its lower-left half, one in its empty upper-right corner.
  void open_window() {
    auto contours = std::make_shared<glaze::contour::WindowContours>();
    ASSERT_TRUE(contours->configure_worker(false, {.before_job = [gate = gate_.get_future().share()] { gate.wait(); }}));
    glaze::set_frame_candidates_factory([contours](Window& window) -> std::unique_ptr<glaze::FrameCandidates> {
      const glaze::WindowId& id = window.handle.window_id;
      return std::make_unique<glaze::ContourFrameCandidates>(std::array<std::uint32_t, 2>{id.version, id.index}, contours);
    });
    open([this](Window&, App&) -> glaze::AnyElement {
      if (!scene) return glaze::into_any_element(glaze::test::BoxElement{glaze::test::sized(40, 40)});
      TriangleClip clip;
      for (auto [key, x, y] : {std::tuple{"inside", 5.0f, 30.0f}, std::tuple{"outside", 30.0f, 5.0f}})
        clip.children.push_back(glaze::into_any_element(
            SemanticElement(key, scene, glaze::into_any_element(glaze::test::BoxElement{glaze::test::sized(4, 4)}))
                .snapshot(painted(key, Role::Label, std::array<float, 4>{x, y, 4, 4}))));
      return glaze::into_any_element(
          SemanticElement("halvo.window", scene, glaze::into_any_element(std::move(clip)))
              .root()
              .snapshot(painted("halvo.window", Role::Window)));
    });
    glaze::set_frame_candidates_factory(nullptr);
    update_window([&](Window& w, App&) { scene = std::make_shared<SemanticScene>(window_identity_of(w), window_readiness()); });
  }
  void frame() {
    with([&](App& app) { root.update(app, [](auto&, auto& cx) { cx.notify(); }); });
    native->simulate_frame_request();
    with([](App&) {});  // the finishing step runs as a deferred effect
  }
  void release() {
    gate_.set_value();
    released_ = true;
  }
  const CapturedTree* captured() {
    if (!scene->latest()) return nullptr;
    return std::get_if<CapturedTree>(&scene->latest()->outcome);
  }
  std::optional<SceneError> refusal() {
    if (!scene->latest()) return std::nullopt;
    if (const auto* e = std::get_if<SceneError>(&scene->latest()->outcome)) return *e;
    return std::nullopt;
  }
  std::optional<bool> hidden(std::string_view key) {
    for (const auto& node : captured()->checked.tree.nodes)
      if (node.author_id == key) return node.hidden;
    return std::nullopt;
  }

  SemanticSceneHandle scene;
  std::promise<void> gate_;
  bool released_ = false;
};

TEST_F(WindowReadinessTest, ACaptureWaitsForTheClipsMaskAndHidesWhatLiesOutsideIt) {
  open_window();
  frame();
  ASSERT_TRUE(scene->latest());
  EXPECT_EQ(refusal(), SceneError(SceneErrorKind::ContourPending));

  release();
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    frame();
    return captured() != nullptr;
  })) << (refusal() ? refusal()->text() : "");
  EXPECT_EQ(hidden("inside"), false);
  EXPECT_EQ(hidden("outside"), true);
  EXPECT_EQ(hidden("halvo.window"), false);
}

}  // namespace window_readiness_test
}  // namespace
}  // namespace halvo::semantic
