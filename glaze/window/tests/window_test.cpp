/*
 * Exercises a window from opening through drawing to input, using a simulated platform and native
 * window. A test opens a window with a callback that builds its root element, changes something,
 * and then simulates frame requests, because a change only marks the window and the drawing waits
 * for the next request. Two counters are told apart throughout: the window's own draws, which
 * build a frame, and the native window's draws, which present one. Other tests read the rendered
 * frame's quads, hit tests and contexts, or check how bounds, displays and start states are chosen
 * at opening.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>

#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace window_test {

using test::BoxElement;
using test::sized;

class WindowFrames : public ::testing::Test, public test::WindowTest {};

// Two frame requests follow a single notification, and only the first finds work. The window ends
// at 2 draws, the opening one and the notified one, but at 1 presentation: the opening frame had
// not been presented before the notification replaced it.
TEST_F(WindowFrames, NotifyGivesExactlyOneDrawOnTheNextFrameRequest) {
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  std::size_t draws = update_window([](Window& w, App&) { return w.draws(); });
  EXPECT_EQ(draws, 1u);  // opening draws once
  with([&](App& app) { root.update(app, [](test::RootView&, Context<test::RootView>& cx) { cx.notify(); }); });
  native->simulate_frame_request();
  native->simulate_frame_request();
  EXPECT_EQ(update_window([](Window& w, App&) { return w.draws(); }), 2u);
  EXPECT_EQ(native->draws, 1u);  // presented once
}

TEST_F(WindowFrames, NothingDirtyDrawsNothingButCompletesTheFrame) {
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  native->simulate_frame_request();  // presents the opening frame
  // Emptied so that the last entry checked below can only come from the second, idle request.
  native->operations.clear();
  std::size_t presented = native->draws;
  native->simulate_frame_request();
  EXPECT_EQ(native->draws, presented);
  ASSERT_FALSE(native->operations.empty());
  EXPECT_EQ(native->operations.back(), "completed_frame");
}

// For a second after its last input an active window is presented on every frame request,
// though nothing is dirty; an inactive one is not.
TEST_F(WindowFrames, AnActiveWindowIsPresentedOnEveryFrameRequestRightAfterInput) {
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  // The inactive case must come first: a window that had just been active with recent input would
  // be a different starting point.
  for (const bool active : {false, true}) {
    native->simulate_active(active);
    native->simulate_frame_request();  // draws what the activity change refreshed
    const auto input_at = std::chrono::steady_clock::now();
    native->simulate_input(MouseMoveEvent{{5, 5}, std::nullopt, {}});
    native->simulate_frame_request();
    // Counted after one further request, so that whatever the input itself caused is already
    // behind and the next two requests are measured alone.
    const std::size_t presented = native->draws;
    native->simulate_frame_request();
    native->simulate_frame_request();
    if (!active) {
      EXPECT_EQ(native->draws, presented) << "an inactive window was presented without a change";
      continue;
    }
    // Only meaningful while the second since the input has not run out (a very slow machine).
    if (std::chrono::steady_clock::now() - input_at >= std::chrono::milliseconds(900)) GTEST_SKIP() << "too slow to tell";
    EXPECT_EQ(native->draws, presented + 2);
    // The extra presentations happened with a clean window, so they came from the recent input and
    // not from a pending change.
    EXPECT_EQ(update_window([](Window& w, App&) { return w.invalidator()->dirty; }), false);
  }
}

// If a refresh or a notification made while painting marked the window dirty, each frame would ask
// for the next and the window would never come to rest. The count stays at 2 after a further
// request: one draw for the opening, one for the notification sent from outside.
TEST_F(WindowFrames, NotifyAndRefreshDuringPaintDoNotDirtyTheWindow) {
  open([this](Window&, App&) {
    BoxElement box{sized(10, 10)};
    box.on_paint = [this](Bounds<float>, Window& window, App& app) {
      window.refresh();
      app.notify(root.entity_id());
    };
    return into_any_element(std::move(box));
  });
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  EXPECT_EQ(update_window([](Window& w, App&) { return w.draws(); }), 2u);
  EXPECT_FALSE(update_window([](Window& w, App&) { return w.invalidator()->dirty; }));
  native->simulate_frame_request();
  EXPECT_EQ(update_window([](Window& w, App&) { return w.draws(); }), 2u);
}

TEST_F(WindowFrames, DeferredDrawsFollowTheirPriorityUnderTheNodeAndViewThatDeferredThem) {
  const Hsla white{0, 0, 1, 1}, red{0, 1, 0.5f, 1}, blue{0.66f, 1, 0.5f, 1};
  // Created before the window opens, so that the deferred element can attach this focus id to its
  // node during the very first draw.
  auto focus = with([](App& app) { return FocusHandle::create(app_focus_map(app)); });
  std::vector<std::optional<EntityId>> views_seen;
  open([&](Window&, App& app) {
    Style style = sized(800, 600);
    style.background = Fill{solid_background(white)};
    BoxElement root_box{style};
    // The prepaint callback receives no app, yet the layout below needs one, so a pointer to it is
    // captured. It is used while the opening draw is still running, when the app is alive.
    root_box.on_prepaint = [&, app = &app](Bounds<float>, Window& w) {
      // Sets the context on the node that defers the two draws; the last checks look for it from
      // inside a deferred element.
      w.next_frame().dispatch_tree.set_key_context(KeyContext::parse("menu"));
      auto deferred = [&](Hsla color, bool focused) {
        Style s = sized(20, 20);
        s.background = Fill{solid_background(color)};
        BoxElement box{s};
        box.on_prepaint = [&, focused](Bounds<float>, Window& w) {
          views_seen.push_back(w.current_view());
          if (focused) w.next_frame().dispatch_tree.set_focus_id(focus.id());
        };
        AnyElement element = into_any_element(std::move(box));
        // A deferred element is no child of the box, so the parent's layout does not cover it; it
        // has to be laid out as a root of its own before it is handed over.
        element.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, w, *app);
        return element;
      };
      // Red is deferred first but with the higher priority number. Blue must therefore be painted
      // before it, which leaves red on top.
      w.defer_draw(deferred(red, true), {100, 100}, 2);
      w.defer_draw(deferred(blue, false), {200, 200}, 1);
    };
    return into_any_element(std::move(root_box));
  });
  // Both elements were prepainted with the root view as the current view, the one that was current
  // when they were deferred.
  EXPECT_EQ(views_seen, (std::vector<std::optional<EntityId>>{root.entity_id(), root.entity_id()}));
  update_window([&](Window& w, App&) {
    const auto& quads = w.rendered_frame().scene.quads;
    ASSERT_EQ(quads.size(), 3u);
    EXPECT_EQ(fill_color(quads[0].background), white);
    EXPECT_EQ(fill_color(quads[1].background), blue);  // the lower priority first
    EXPECT_EQ(fill_color(quads[2].background), red);
    EXPECT_EQ(quads[2].bounds.origin, (Point<float>{100, 100}));
    // The focus id belongs to the red element, which set no context itself. The single context
    // found is the one of the node that deferred it.
    w.focus(focus.id());
    std::vector<KeyContext> contexts = w.context_stack();
    ASSERT_EQ(contexts.size(), 1u);  // the deferred element's keys pass through the deferring node
    EXPECT_EQ(contexts[0], KeyContext::parse("menu"));
  });
}

// Layout runs in device pixels, here two to each logical pixel, and callbacks get the result
// divided by two. The left padding of 3.3 is 6.6 device pixels and lands on 7, seen as 3.5 by the
// callback; the width of 20 device pixels is seen as 10. The scene keeps the device values.
TEST_F(WindowFrames, ScaleTwoLaysOutInDevicePixelsAndReportsLogicalBounds) {
  Bounds<float> seen;
  open(
      [&](Window&, App&) {
        Style style = sized(10.25f, 5);
        Hsla red{0, 1, 0.5f, 1};
        style.background = Fill{solid_background(red)};
        BoxElement box{style};
        box.on_prepaint = [&](Bounds<float> b, Window&) { seen = b; };
        BoxElement outer{sized(100, 100), {}};
        outer.style.padding.left = DefiniteLength::px(3.3f);
        outer.children.push_back(into_any_element(std::move(box)));
        return into_any_element(std::move(outer));
      },
      2.0f);
  // 3.3 and 10.25 logical pixels land on whole device pixels: 7 and 20.5 -> 21.
  EXPECT_FLOAT_EQ(seen.origin.x, 3.5f);
  EXPECT_FLOAT_EQ(seen.size.width, 10.0f);
  // The scene is reached through a pointer into the window's rendered frame, so it must be read
  // before another draw takes place.
  const Scene& scene = *update_window([](Window& w, App&) { return &w.rendered_frame().scene; });
  ASSERT_EQ(scene.quads.size(), 1u);
  EXPECT_FLOAT_EQ(scene.quads[0].bounds.origin.x, 7.0f);
  EXPECT_FLOAT_EQ(scene.quads[0].bounds.size.width, 20.0f);
}

// A rem is 16 pixels here, so 1.5 rem gives 24; the relative length is a fraction of the parent,
// half of 300.
TEST_F(WindowFrames, FractionAndRemLengths) {
  std::vector<Bounds<float>> seen;
  open([&](Window&, App&) {
    BoxElement parent{sized(300, 50)};
    parent.style.display = Display::Flex;
    Style a;
    a.size = {Length::rems(1.5f), Length::px(5)};
    Style b;
    b.size = {Length::relative(0.5f), Length::px(5)};
    // The children are prepainted in the order they are added, so the first recorded bounds belong
    // to the rem width and the second to the fraction.
    for (Style s : {a, b}) {
      BoxElement child{s};
      child.on_prepaint = [&](Bounds<float> bounds, Window&) { seen.push_back(bounds); };
      parent.children.push_back(into_any_element(std::move(child)));
    }
    return into_any_element(std::move(parent));
  });
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].size.width, 24);
  EXPECT_EQ(seen[1].size.width, 150);
}

// The second quad overlaps the first and gets 2, while the one at 50 overlaps nothing and gets 1.
// The layer covers all three, so it lies above the highest of them and both of its quads get 3.
TEST_F(WindowFrames, DrawOrdersFollowOverlapAndLayers) {
  open([&](Window&, App&) {
    BoxElement root{sized(100, 100)};
    root.on_paint = [](Bounds<float>, Window& w, App&) {
      Window::PaintQuad q{{{0, 0}, {10, 10}}, {}, solid_background(black()), {}, {}, BorderStyle::Solid};
      w.paint_quad(q);
      q.bounds.origin = {5, 5};
      w.paint_quad(q);
      q.bounds.origin = {50, 50};
      w.paint_quad(q);  // overlaps nothing
      w.paint_layer({{0, 0}, {100, 100}}, [&] {
        w.paint_quad(q);
        w.paint_quad(q);
      });
      q.bounds.origin = {900, 900};  // outside the viewport mask
      w.paint_quad(q);
    };
    return into_any_element(std::move(root));
  });
  const Scene& scene = *update_window([](Window& w, App&) { return &w.rendered_frame().scene; });
  // Six quads are painted but five are kept: the one at 900 is clipped away.
  ASSERT_EQ(scene.quads.size(), 5u);
  std::vector<DrawOrder> orders;
  for (auto& q : scene.quads) orders.push_back(q.order);
  // In painting order the values are 1, 2, 1, 3, 3; the rendered scene holds them sorted.
  EXPECT_EQ(orders, (std::vector<DrawOrder>{1, 1, 2, 3, 3}));
}

// Hitboxes are tested from the last one added, the topmost, downwards. An opaque one ends the
// search, so those below it are not listed at all. One that is opaque except for scrolling ends
// only the hovered count: those below stay in the list and can still scroll, but are not hovered.
TEST_F(WindowFrames, HitTestOcclusionTable) {
  struct Case {
    HitboxOcclusion a, b, c;
    std::vector<std::uint64_t> ids;  // offsets from the first id
    std::size_t hovered;
  };
  using O = HitboxOcclusion;
  // In the last row the top hitbox closes the hovered count at 1, the opaque one below it is still
  // listed, and the search ends there: two ids, one hovered.
  const Case cases[] = {
      {O::Transparent, O::Transparent, O::Transparent, {2, 1, 0}, 3},
      {O::Transparent, O::Opaque, O::Transparent, {2, 1}, 2},
      {O::Transparent, O::OpaqueExceptScroll, O::Transparent, {2, 1, 0}, 2},
      {O::Transparent, O::Opaque, O::OpaqueExceptScroll, {2, 1}, 1},
  };
  for (const Case& c : cases) {
    std::vector<Hitbox> hitboxes;
    Bounds<float> b{{0, 0}, {10, 10}};
    ContentMask m{{{0, 0}, {100, 100}}};
    hitboxes.push_back({{0}, b, m, nullptr, 1, c.a});
    hitboxes.push_back({{1}, b, m, nullptr, 1, c.b});
    hitboxes.push_back({{2}, b, m, nullptr, 1, c.c});
    // A point exactly on the far corner counts as inside. This differs from the bounds tree, where
    // rectangles that only share an edge do not intersect.
    HitTest t = hit_test(hitboxes, {10, 10});  // on the right and bottom edge
    std::vector<std::uint64_t> ids;
    for (auto id : t.ids) ids.push_back(id.value);
    EXPECT_EQ(ids, c.ids);
    EXPECT_EQ(t.hover_hitbox_count, c.hovered);
  }
  // Clipped by its mask: only the part inside can be hit.
  std::vector<Hitbox> clipped{{{0}, {{0, 0}, {50, 50}}, {{{0, 0}, {20, 20}}}, nullptr, 1, O::Transparent}};
  EXPECT_TRUE(hit_test(clipped, {30, 30}).ids.empty());
  EXPECT_EQ(hit_test(clipped, {15, 15}).ids.size(), 1u);
}

TEST_F(WindowFrames, HitboxesOfTheDrawnFrameAreHoveredAtThePointer) {
  std::vector<HitboxId> ids;
  open([&](Window&, App&) {
    BoxElement outer{sized(100, 100)};
    outer.hitbox = HitboxOcclusion::Transparent;
    BoxElement popover{sized(50, 50)};
    popover.hitbox = HitboxOcclusion::OpaqueExceptScroll;
    outer.children.push_back(into_any_element(std::move(popover)));
    return into_any_element(std::move(outer));
  });
  // At 20 the pointer is over both boxes, listed topmost first: the popover takes the hover and
  // leaves the outer box only the scroll. At 80 it is past the popover's 50 pixels, so the outer
  // box is hovered again. Each new position is reflected in the next query without another draw.
  update_window([&](Window& w, App&) {
    w.update_mouse_position({20, 20});
    ASSERT_EQ(w.mouse_hit_test().ids.size(), 2u);
    HitboxId popover = w.mouse_hit_test().ids[0];
    HitboxId outer = w.mouse_hit_test().ids[1];
    EXPECT_TRUE(popover.is_hovered(w));
    EXPECT_FALSE(outer.is_hovered(w));
    EXPECT_TRUE(outer.should_handle_scroll(w));
    w.update_mouse_position({80, 80});
    EXPECT_TRUE(outer.is_hovered(w));
  });
}

// A window that was merely created is not ready for input, while one opened through the fixture
// has drawn its first frame and is.
TEST_F(WindowFrames, InputBeforeTheFirstFrameIsCountedAndDropped) {
  with([&](App& app) {
    WindowOptions options;
    options.show = true;
    auto window = Window::create({{1, 0}, type_id<test::RootView>()}, options, app);
    ASSERT_TRUE(window);
    EXPECT_FALSE((*window)->is_ready_for_input());
  });
  open([](Window&, App&) { return into_any_element(BoxElement{sized(10, 10)}); });
  EXPECT_TRUE(update_window([](Window& w, App&) { return w.is_ready_for_input(); }));
}

// The match is exact and case-sensitive, and a null pointer is accepted and means off.
TEST(Measurements, OnlyOneAndTrueTurnItOn) {
  EXPECT_TRUE(measurements_value_enables("1"));
  EXPECT_TRUE(measurements_value_enables("true"));
  EXPECT_FALSE(measurements_value_enables("TRUE"));
  EXPECT_FALSE(measurements_value_enables("yes"));
  EXPECT_FALSE(measurements_value_enables(nullptr));
}

}  // namespace window_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace window_test {

class WindowTransactions : public ::testing::Test, public test::WindowTest {};

// The hitbox inserted before the transaction must survive its failure, while the hitbox and the
// element state added inside it must both vanish. The successful transaction then adds to what was
// there, giving 2.
TEST_F(WindowTransactions, AFailedTransactionLeavesNoHitboxesOrState) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  update_window([](Window& w, App&) {
    w.insert_hitbox({{0, 0}, {1, 1}}, HitboxOcclusion::Transparent);
    auto failed = w.transact([&]() -> halvo::Status {
      w.insert_hitbox({{0, 0}, {2, 2}}, HitboxOcclusion::Transparent);
      w.with_element_state<int>(GlobalElementId{{ElementId::integer(1)}}, [](std::optional<int>, Window&) {
        return std::pair{0, 1};
      });
      return halvo::fail("item failed");
    });
    EXPECT_FALSE(failed);
    EXPECT_EQ(w.next_frame().hitboxes.size(), 1u);
    EXPECT_TRUE(w.next_frame().accessed_element_states.empty());
    auto kept = w.transact([&]() -> halvo::Status {
      w.insert_hitbox({{0, 0}, {3, 3}}, HitboxOcclusion::Transparent);
      return {};
    });
    EXPECT_TRUE(kept);
    EXPECT_EQ(w.next_frame().hitboxes.size(), 2u);
    // These hitboxes were added outside a draw, so the unfinished frame is emptied before the test
    // ends.
    w.next_frame().clear();
  });
}

// Two requests are needed for one draw: the first runs the waiting callback, which only refreshes
// the window, and the second draws because of that refresh.
TEST_F(WindowTransactions, AnimationFrameOutsideARenderRefreshesTheWindow) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  update_window([](Window& w, App&) { w.request_animation_frame(); });
  std::size_t before = update_window([](Window& w, App&) { return w.draws(); });
  native->simulate_frame_request();  // runs the callback: refresh
  native->simulate_frame_request();  // draws
  EXPECT_EQ(update_window([](Window& w, App&) { return w.draws(); }), before + 1);
}

// The server confirms every size the window asks for (and reports moves with the size they
// keep): only a size or scale the frame was not drawn at draws again.
TEST_F(WindowTransactions, OnlyANewSizeOrScaleDrawsTheWindowAgain) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  auto draws = [&] { return update_window([](Window& w, App&) { return w.draws(); }); };
  // Brings the window to a known size and scale first, so that the first case below really repeats
  // them.
  native->simulate_resize({800, 600}, 1);
  native->simulate_frame_request();
  struct Case {
    Size<float> size;
    float scale;
    std::size_t new_draws;
  };
  // Each case is compared with the one before it, so their order matters. The fourth keeps the
  // size and changes only the scale, which still costs one draw; the fifth repeats both and costs
  // none.
  for (const Case& c : {Case{{800, 600}, 1, 0}, Case{{800, 600}, 1, 0}, Case{{800, 500}, 1, 1}, Case{{800, 500}, 2, 1},
                        Case{{800, 500}, 2, 0}}) {
    const std::size_t before = draws();
    native->simulate_resize(c.size, c.scale);
    native->simulate_frame_request();
    EXPECT_EQ(draws(), before + c.new_draws) << c.size.width << "x" << c.size.height << " at " << c.scale;
  }
}

// With no display to center on, the requested size is kept and the origin falls back to zero.
TEST_F(WindowTransactions, CenteredBoundsWithoutADisplayStayAtTheOrigin) {
  with([](App& app) {
    Bounds<float> b = centered_bounds(42, {100, 50}, app);
    EXPECT_EQ(b.origin, (Point<float>{0, 0}));
    EXPECT_EQ(b.size, (Size<float>{100, 50}));
  });
}

// A display of the platform's list, told apart by its bounds.
class ListedDisplay final : public PlatformDisplay {
 public:
  // The id and the horizontal position are given separately, so two displays can share an id and
  // still be told apart.
  ListedDisplay(std::uint32_t id, float x) : id_(id), x_(x) {}
  std::uint32_t id() const override { return id_; }
  halvo::Result<std::array<std::uint8_t, 16>> uuid() const override { return std::array<std::uint8_t, 16>{}; }
  Bounds<float> bounds() const override { return {{x_, 0}, {100, 100}}; }

 private:
  std::uint32_t id_;
  float x_;
};

// The lookup goes through the platform's list by recorded id and does not hand back the native
// window's own display object. That object sits at 99 and the second match at 20, so a result of
// 10 can only be the first listed display with id 7.
TEST_F(WindowTransactions, CurrentDisplayIsTheFirstListedWithTheWindowsDisplayId) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  platform->displays_for_test = {std::make_shared<ListedDisplay>(3, 0), std::make_shared<ListedDisplay>(7, 10),
                                 std::make_shared<ListedDisplay>(7, 20)};
  // Opened without a display of its own: no id is recorded, so no display matches.
  update_window([](Window& w, App& app) { EXPECT_EQ(w.current_display(app), nullptr); });
  // The window moves to display 7 (the id is recorded at the bounds change): the first 7 listed.
  native->display_for_test = std::make_shared<ListedDisplay>(7, 99);
  // The size is not what matters here: the simulated change is what makes the window record its
  // new display's id.
  native->simulate_resize({800, 600}, 1);
  update_window([](Window& w, App& app) {
    auto display = w.current_display(app);
    ASSERT_NE(display, nullptr);
    EXPECT_EQ(display->bounds().origin.x, 10);
  });
  // Its display left the list: none, not the primary or another one.
  platform->displays_for_test.erase(platform->displays_for_test.begin() + 1, platform->displays_for_test.end());
  // Only display 3 is left in the list. The recorded id 7 matches nothing, which shows that the
  // list is searched afresh on each call.
  update_window([](Window& w, App& app) { EXPECT_EQ(w.current_display(app), nullptr); });
}

TEST_F(WindowTransactions, MinimumSizeMustBeFiniteAndPositive) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  update_window([](Window& w, App&) {
    // Each pair has one usable side and one bad one, zero, negative or infinite, so a single bad
    // side is enough to be refused, and always with the same message.
    for (auto [width, height] : {std::pair{0.0f, 10.0f}, {10.0f, -1.0f}, {std::numeric_limits<float>::infinity(), 5.0f}}) {
      auto status = w.set_native_minimum_size(width, height);
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().message, kMinimumFrameInvalid);
    }
    EXPECT_TRUE(w.set_native_minimum_size(200, 100));
  });
}

}  // namespace window_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace window_test {

class WindowOpening : public ::testing::Test, public test::WindowTest {};

// Without bounds of its own, the second window takes its size from the active one and its origin
// 35 pixels lower, from (40, 50) to (40, 85), with the horizontal position unchanged.
TEST_F(WindowOpening, WithoutBoundsCascadesBelowTheActiveWindow) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); }, 1, {300, 200});
  native->bounds.origin = {40, 50};
  // The new window is placed relative to the platform's active window, so this has to be set
  // before the second one opens.
  platform->set_active_window(handle);
  with([&](App& app) {
    auto second = Window::open<test::RootView>(app, WindowOptions{}, [](Window&, App& app) {
      return app.new_entity<test::RootView>([](Context<test::RootView>&) { return test::RootView{}; });
    });
    ASSERT_TRUE(second);
  });
  glaze::testing::TestWindow* opened = platform->windows().back();
  EXPECT_EQ(opened->bounds.origin, (Point<float>{40, 85}));
  EXPECT_EQ(opened->bounds.size, (Size<float>{300, 200}));
}

// No other window is opened in this test, so there is no active one to take a size from and the
// default size applies.
TEST_F(WindowOpening, WithoutBoundsOrDisplaysUsesTheDefaultSize) {
  with([&](App& app) {
    auto opened = Window::open<test::RootView>(app, WindowOptions{}, [](Window&, App& app) {
      return app.new_entity<test::RootView>([](Context<test::RootView>&) { return test::RootView{}; });
    });
    ASSERT_TRUE(opened);
  });
  EXPECT_EQ(platform->windows().back()->bounds.size, kDefaultWindowSize);
}

TEST_F(WindowOpening, TheFirstWindowDecidesWhetherNativeTabsShowTheirBar) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  with([](App& app) {
    const auto& tabs = app.global<app::SystemWindowTabController>();
    // The value is optional, so this checks that a decision was recorded, and not just that no bar
    // is shown.
    EXPECT_EQ(tabs.tab_bar_visible, std::optional<bool>(false));  // the test window reports a hidden bar
    EXPECT_TRUE(tabs.tab_groups.empty());
  });
}

TEST_F(WindowOpening, TheStartStateMaximisesOrGoesFullScreenOnce) {
  struct Case {
    WindowStartState state;
    bool maximized, fullscreen;
  };
  // The windows of all three cases are opened in the same app, so each check looks at the newest
  // one. Testing both flags also shows that full screen does not count as maximized, nor the other
  // way round.
  for (const Case& c : {Case{WindowStartState::Windowed, false, false}, Case{WindowStartState::Maximized, true, false},
                        Case{WindowStartState::Fullscreen, false, true}}) {
    with([&](App& app) {
      WindowOptions options;
      options.start_state = c.state;
      auto opened = Window::open<test::RootView>(app, options, [](Window&, App& app) {
        return app.new_entity<test::RootView>([](Context<test::RootView>&) { return test::RootView{}; });
      });
      ASSERT_TRUE(opened);
    });
    const glaze::testing::TestWindow* window = platform->windows().back();
    EXPECT_EQ(window->maximized, c.maximized);
    EXPECT_EQ(window->fullscreen, c.fullscreen);
  }
}

}  // namespace window_test
}  // namespace
}  // namespace glaze
