/*
 * Checks where tooltips, a dragged view and a prompt are placed and which of them is painted over
 * the root. The tests request overlays while the root is built or prepainted, or set them on the
 * app or window, then draw a frame and read back bounds and painted quads. The views have distinct
 * colours, so a quad's fill tells which one was painted. A prompt hides the drag and tooltips, and
 * a drag hides tooltips.
 */
#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace overlay_test {

using test::BoxElement;
using test::sized;

TEST(TooltipPlacement, NextToThePointerElseBeforeItElseAtZero) {
  struct Case {
    Point<float> pointer;
    Size<float> size;
    Size<float> viewport;
    Point<float> expected;
  };
  // The axes are settled separately: pointer + 1 if the box then ends within the viewport, else
  // pointer - size - 1, but not below 0. In the second case 780 + 1 + 50 = 831 passes 800, so x is
  // 780 - 50 - 1 = 729. In the third 30 - 100 - 1 is negative, so x is 0 while y stays 11.
  const Case cases[] = {
      {{10, 10}, {50, 20}, {800, 600}, {11, 11}},
      {{780, 590}, {50, 20}, {800, 600}, {729, 569}},  // passes both far edges: before the pointer
      {{30, 10}, {100, 20}, {120, 600}, {0, 11}},  // fits on neither side: at 0
      {{749, 10}, {50, 20}, {800, 600}, {750, 11}},  // ends exactly at the edge
  };
  for (const Case& c : cases) EXPECT_EQ(place_tooltip(c.pointer, c.size, c.viewport), c.expected);
}

class Overlays : public ::testing::Test, public test::WindowTest {
 protected:
  // A view whose box has this size and colour; `seen` gets its prepaint bounds.
  AnyView box_view(Size<float> size, Hsla color, Bounds<float>* seen = nullptr) {
    return with([&](App& app) {
      auto entity = app.new_entity<test::RootView>([&](Context<test::RootView>&) {
        // seen is captured as a raw pointer and written at each prepaint, so the Bounds behind it
        // must live as long as the view is drawn.
        return test::RootView{[size, color, seen](Window&, App&) {
          Style style = sized(size.width, size.height);
          style.background = Fill{solid_background(color)};
          BoxElement box{style};
          if (seen) box.on_prepaint = [seen](Bounds<float> b, Window&) { *seen = b; };
          return into_any_element(std::move(box));
        }};
      });
      return AnyView::from_entity(entity);
    });
  }

  const std::vector<scene::Quad>& quads() {
    // The reference points into the rendered frame's scene, so call quads again after a draw
    // rather than keeping the result.
    return *update_window([](Window& w, App&) { return &w.rendered_frame().scene.quads; });
  }

  Hsla red{0, 1, 0.5f, 1};
  Hsla blue{0.66f, 1, 0.5f, 1};
  Hsla green{0.33f, 1, 0.5f, 1};
};

TEST_F(Overlays, TheLastVisibleTooltipIsPlacedAndPaintedAboveTheRoot) {
  Bounds<float> shown_at;
  AnyView shown = box_view({40, 20}, red, &shown_at);
  AnyView hidden = box_view({40, 20}, blue);
  AnyView discarded = box_view({40, 20}, green);
  std::optional<TooltipId> shown_id;
  std::vector<Bounds<float>> checked;
  open([&](Window&, App&) {
    Style style = sized(800, 600);
    style.background = Fill{solid_background(Hsla{0, 0, 1, 1})};
    BoxElement root{style};
    root.on_prepaint = [&](Bounds<float>, Window& w) {
      shown_id = w.set_tooltip(TooltipRequest{{}, shown, {790, 100}, {}});
      // This later request is tried before the first one. Its callback refuses, so the earlier
      // tooltip is shown instead.
      w.set_tooltip(TooltipRequest{{}, hidden, {10, 10}, [&](const Bounds<float>& b, Window&, App&) {
                                     checked.push_back(b);
                                     return false;
                                   }});
      // A failed transaction takes back the tooltip set inside it. Otherwise this last request,
      // which has no callback to refuse it, would be the one shown.
      auto failed = w.transact([&]() -> halvo::Status {
        w.set_tooltip(TooltipRequest{{}, discarded, {10, 10}, {}});
        return halvo::fail("item failed");
      });
      EXPECT_FALSE(failed);
    };
    return into_any_element(std::move(root));
  });
  ASSERT_EQ(checked.size(), 1u);
  EXPECT_EQ(checked[0], (Bounds<float>{{11, 11}, {40, 20}}));  // asked with its placed bounds
  EXPECT_EQ(shown_at, (Bounds<float>{{749, 101}, {40, 20}}));  // moved before the pointer on x
  auto bounds = update_window([](Window& w, App&) { return w.tooltip_bounds(); });
  ASSERT_TRUE(bounds);
  EXPECT_EQ(bounds->id, *shown_id);
  EXPECT_EQ(bounds->bounds, shown_at);
  update_window([&](Window& w, App&) {
    // The tooltip covers x 749 to 789 and y 101 to 121, so this point is inside and 700, 110 is
    // not. Another id is not hovered even with the pointer inside.
    w.update_mouse_position({750, 110});
    EXPECT_TRUE(shown_id->is_hovered(w));
    EXPECT_FALSE(TooltipId{shown_id->value + 1}.is_hovered(w));
    w.update_mouse_position({700, 110});
    EXPECT_FALSE(shown_id->is_hovered(w));
  });
  const auto& painted = quads();
  // One quad is the root's background and the other the shown tooltip; the refused one was
  // measured but not painted.
  ASSERT_EQ(painted.size(), 2u);
  EXPECT_EQ(fill_color(painted[1].background), red);
  EXPECT_GT(painted[1].order, painted[0].order);
}

// The drag's view is laid out at its content size at the pointer less the drag's offset; it hides
// tooltips, and a prompt hides it.
TEST_F(Overlays, TheDragViewSitsAtThePointerLessItsOffsetBetweenPromptAndTooltips) {
  Bounds<float> drag_at;
  AnyView dragged = box_view({40, 20}, green, &drag_at);
  AnyView prompt = box_view({800, 600}, blue);
  AnyView tooltip = box_view({40, 20}, red);
  open([&](Window&, App&) {
    // Without a background the root paints no quad, so the single quad expected below belongs to
    // an overlay.
    BoxElement root{sized(100, 100)};
    root.on_prepaint = [&](Bounds<float>, Window& w) { w.set_tooltip(TooltipRequest{{}, tooltip, {10, 10}, {}}); };
    return into_any_element(std::move(root));
  });
  const auto redraw = [&] {
    update_window([](Window& w, App&) {
      w.refresh();
      return 0;
    });
    native->simulate_frame_request();
  };
  with([&](App& app) {
    // The offset 15, 5 is taken from the pointer at 300, 200, which puts the view at 285, 195.
    app.active_drag = ActiveDrag{std::make_shared<const AnyView>(dragged), AnyBox::make(1), {15, 5}, std::nullopt};
  });
  update_window([](Window& w, App&) {
    w.update_mouse_position({300, 200});
    return 0;
  });
  redraw();
  EXPECT_EQ(drag_at, (Bounds<float>{{285, 195}, {40, 20}}));
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.tooltip_bounds().has_value(); }));
  ASSERT_EQ(quads().size(), 1u);
  EXPECT_EQ(fill_color(quads()[0].background), green);

  update_window([&](Window& w, App&) {
    // The drag is still active here, so a single blue quad shows that the prompt hides it.
    w.set_prompt(prompt);
    return 0;
  });
  redraw();
  ASSERT_EQ(quads().size(), 1u);
  EXPECT_EQ(fill_color(quads()[0].background), blue);
}

TEST_F(Overlays, APromptTakesTheWholeViewportAndHidesTooltips) {
  Bounds<float> prompt_at;
  AnyView prompt = box_view({800, 600}, blue, &prompt_at);
  AnyView tooltip = box_view({40, 20}, red);
  bool prompted = false;
  open([&](Window& window, App&) {
    // The build function runs again after the prompt is cleared. Without this guard it would set
    // the prompt once more and the tooltip would not come back.
    if (!std::exchange(prompted, true)) window.set_prompt(prompt);
    BoxElement root{sized(100, 100)};
    root.on_prepaint = [&](Bounds<float>, Window& w) { w.set_tooltip(TooltipRequest{{}, tooltip, {10, 10}, {}}); };
    return into_any_element(std::move(root));
  });
  EXPECT_EQ(prompt_at, (Bounds<float>{{0, 0}, {800, 600}}));
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.tooltip_bounds().has_value(); }));
  ASSERT_EQ(quads().size(), 1u);
  EXPECT_EQ(fill_color(quads()[0].background), blue);

  update_window([](Window& w, App&) { w.set_prompt(std::nullopt); });
  // Marks the root view as changed, so that it is built again and its prepaint requests the
  // tooltip.
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.tooltip_bounds().has_value(); }));
}

}  // namespace overlay_test
}  // namespace
}  // namespace glaze
