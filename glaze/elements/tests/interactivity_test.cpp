/*
 * Drives divs with simulated mouse, wheel, key and file-drop input and checks both what their
 * handlers receive and what the window then paints. The window tests open a root built by a
 * closure, feed events to `native`, request a frame, and read back recorded values, quads, focus
 * or scroll offsets. Those closures mostly capture test locals by reference, so flipping a local
 * changes what a handler does at its next call. Tooltip delays run on the dispatcher's clock,
 * which moves only when a test advances it. The last test needs no window and calls
 * `overflow_mask` directly.
 */
#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "glaze/window/external_paths.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace interactivity_test {

using namespace std::chrono_literals;

// GoogleTest makes a new fixture object for each test, so `clicks` and `drags` start out empty
// every time. The pointer helpers pair an event with a frame, which lets the next event and the
// checks work on an up-to-date picture.
class DivPointer : public ::testing::Test, public test::WindowTest {
 protected:
  // Sends a press only, with a click count of 1 and no modifiers. A click needs a matching `up`,
  // and a drag needs a `move` in between.
  void down(float x, float y, MouseButton button = MouseButton::Left) {
    native->simulate_input(MouseDownEvent{button, {x, y}, {}, 1, false});
    native->simulate_frame_request();
  }
  void up(float x, float y, MouseButton button = MouseButton::Left) {
    native->simulate_input(MouseUpEvent{button, {x, y}, {}, 1});
    native->simulate_frame_request();
  }
  // Reports no pressed button with the move. A drag still starts after `down`, so the press is
  // remembered from the earlier event.
  void move(float x, float y) {
    native->simulate_input(MouseMoveEvent{{x, y}, std::nullopt, {}});
    native->simulate_frame_request();
  }

  // A 100x100 clickable, draggable box at the origin inside a 400x300 root.
  void open_button() {
    // The handlers write to the fixture's own lists through `this`, so a test can read them after
    // any number of redraws.
    open([this](Window&, App&) {
      return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
          div()
              .id(ElementId::name("button"))
              .w(Length::px(100))
              .h(Length::px(100))
              .on_click([this](const ClickEvent& click, Window&, App&) {
                // ClickEvent is a variant: what does not hold a MouseClickEvent is written down as
                // "keyboard".
                clicks.push_back(std::holds_alternative<MouseClickEvent>(click) ? "mouse" : "keyboard");
              })
              .on_drag<int>(7, [this](const int& value, Point<float> offset, Window&, App& app) {
                // Runs when a drag begins, not at every move, so the length of `drags` is the
                // number of drags started. The view returned here is what follows the pointer.
                drags.push_back({value, offset});
                return box_view(app, {30, 20}, kGreen);
              })));
    });
  }

  // A view of one box of this size and colour.
  static AnyView box_view(App& app, Size<float> size, Hsla color) {
    // Each call makes a new entity, so two drags do not share a view.
    auto entity = app.new_entity<test::RootView>([&](Context<test::RootView>&) {
      // Size and colour are captured by value because this closure runs whenever the view is
      // drawn, long after the parameters of `box_view` are gone.
      return test::RootView{[size, color](Window&, App&) {
        Style style = test::sized(size.width, size.height);
        style.background = Fill{solid_background(color)};
        return into_any_element(test::BoxElement{style});
      }};
    });
    return AnyView::from_entity(entity);
  }
  // Where the rendered frame paints quads of this colour.
  std::vector<Bounds<float>> painted(Hsla color) {
    // Searches the last rendered frame, so a change shows up here only once a frame has been
    // requested after it. The colour must match exactly, and the bounds come back in the scene's
    // order.
    return update_window([color](Window& w, App&) {
      std::vector<Bounds<float>> found;
      for (const auto& quad : w.rendered_frame().scene.quads)
        if (fill_color(quad.background) == color) found.push_back(quad.bounds);
      return found;
    });
  }
  // A 100x100 element whose drag carries 7 and shows a 30x20 green box.
  static Div drag_source() {
    // Left unfinished on purpose of reuse: callers add a cursor or put it beside a drop target
    // before it becomes an element.
    return div().id(ElementId::name("source")).w(Length::px(100)).h(Length::px(100)).on_drag<int>(
        7, [](const int&, Point<float>, Window&, App& app) { return box_view(app, {30, 20}, kGreen); });
  }
  // Tells what the App holds, not what is on screen; tests that care about the picture ask
  // `painted` as well.
  bool dragging() {
    return with([](App& app) { return app.active_drag.has_value(); });
  }

  // Declared below the methods that use it, which is allowed because member function bodies are
  // compiled as if the class were complete. The two hues differ, so `painted` can tell a drag's
  // view from a drag-over style.
  static constexpr Hsla kGreen{0.33f, 1, 0.5f, 1};
  static constexpr Hsla kRed{0, 1, 0.5f, 1};

  // A 40x20 view to show as a tooltip.
  AnyView tip_view() {
    // Made once per test and returned by the tooltip builders, so that their `built` counters
    // count calls of the builder rather than new views.
    return with([&](App& app) {
      auto entity = app.new_entity<test::RootView>([](Context<test::RootView>&) {
        return test::RootView{[](Window&, App&) { return into_any_element(test::BoxElement{test::sized(40, 20)}); }};
      });
      return AnyView::from_entity(entity);
    });
  }
  // Copies the bounds out of the window inside the callback, and gives an empty optional when no
  // tooltip is up. Reading after a `wait` or a `move` matters, as both request a frame.
  std::optional<Bounds<float>> shown_tooltip() {
    return update_window([](Window& w, App&) {
      const auto& shown = w.tooltip_bounds();
      return shown ? std::optional(shown->bounds) : std::nullopt;
    });
  }
  // Advances first, then runs what became due, then draws. With the frame left out, a tooltip
  // could be built and yet have no bounds to read.
  void wait(std::chrono::milliseconds d) {
    platform->dispatcher()->advance_clock(d);
    platform->dispatcher()->run_until_parked();
    native->simulate_frame_request();
  }

  // Holds "mouse" or "keyboard" for each click, in the order they came.
  std::vector<std::string> clicks;
  // The value carried by each drag, with the offset inside the element where it took hold.
  std::vector<std::pair<int, Point<float>>> drags;
};

TEST_F(DivPointer, ClicksNeedPressAndReleaseOverTheElement) {
  open_button();
  down(10, 10);
  // The release is more than 2 pixels from the press, but no move event comes between them, so no
  // drag starts and the click stands.
  up(20, 20);
  EXPECT_EQ(clicks, std::vector<std::string>{"mouse"});
  down(10, 10);
  // Half a click must not be completed by the other half of the next one: each of the two pairs
  // has one end outside the box, and the count stays at 1.
  up(200, 200);  // released outside
  down(200, 200);
  up(10, 10);  // pressed outside
  EXPECT_EQ(clicks.size(), 1u);
  down(10, 10, MouseButton::Right);  // a right press is not recorded
  up(10, 10);
  EXPECT_EQ(clicks.size(), 1u);
  down(10, 10);
  up(10, 10, MouseButton::Right);  // the release's button is not compared
  EXPECT_EQ(clicks.size(), 2u);
}

// A view whose handlers re-enter it through entity listeners, and one handler that owns a
// move-only value: the element handlers take both as they are.
struct ClickCounter {
  // Raised by the click listener through the entity, and so kept from one render to the next.
  int clicks = 0;
  // Grows by the handler's owned 3 at each press, not by 1.
  int presses = 0;
  // Gets one entry for each change of the hover state, not one for each move.
  std::vector<bool> hovers;
  AnyElement render(Window&, Context<ClickCounter>& cx) {
    // The unique_ptr makes the press handler below move-only, so it compiles only if the div can
    // store handlers without copying them. Each render makes a fresh one for its own handler.
    auto owned = std::make_unique<int>(3);
    return into_any_element(
        div()
            .id(ElementId::name("counter"))
            .w(Length::px(100))
            .h(Length::px(100))
            .on_click(cx.listener<ClickEvent>(
                [](ClickCounter& self, const ClickEvent&, Window&, Context<ClickCounter>& cx) {
                  ++self.clicks;
                  // Asks for a redraw, so the second click in the test meets handlers from a later
                  // render that still reach the same counter.
                  cx.notify();
                }))
            .on_hover(cx.listener<bool>(
                [](ClickCounter& self, const bool& hovered, Window&, Context<ClickCounter>&) {
                  self.hovers.push_back(hovered);
                }))
            .on_mouse_down(MouseButton::Left, [self = cx.weak_entity(), owned = std::move(owned)](
                                                  const MouseDownEvent&, Window&, App& app) {
              (void)self.update(app, [&](ClickCounter& value, Context<ClickCounter>&) { value.presses += *owned; });
            }));
  }
};

// Hover, pressed and focus styles each paint exactly while they apply, in their order (focus,
// then hover, then pressed), frame after frame: on a box without a focus style and on one that
// follows focus.
TEST_F(DivPointer, HoverPressedAndFocusStylesPaintWhileTheyApply) {
  constexpr Hsla kBlue{0.66f, 1, 0.5f, 1};
  constexpr Hsla kYellow{0.16f, 1, 0.5f, 1};
  std::optional<FocusHandle> handle;
  // Made outside the root closure, because that closure runs for every render and has to track the
  // same handle each time for the focus to stay on the box.
  with([&](App& app) { handle = FocusHandle::create(app_focus_map(app)); });
  // Gives both boxes the same base, hover and pressed colours, so that any difference between them
  // comes from focus. The `auto` return type yields a value, not a reference to the parameter.
  const auto pointer_styles = [](Stateful<Div> d) {
    return std::move(d)
        .w(Length::px(100))
        .h(Length::px(100))
        .bg(kBlue)
        .hover([](StyleRefinement& s) { s.background = Fill{solid_background(kRed)}; })
        .active([](StyleRefinement& s) { s.background = Fill{solid_background(kGreen)}; });
  };
  open([&](Window&, App&) {
    return into_any_element(div()
                                .flex_row()
                                .w(Length::px(400))
                                .h(Length::px(300))
                                .child(pointer_styles(div().id(ElementId::name("plain"))))
                                .child(pointer_styles(div().id(ElementId::name("focusable")).track_focus(*handle))
                                           .focus([](StyleRefinement& s) {
                                             s.background = Fill{solid_background(kYellow)};
                                           })));
  });
  // The colours of the plain box (at x 0) and the focusable one (at x 100).
  const auto colours = [&] {
    // The root has no background, so the boxes' own quads are the ones found. Sorting them by x
    // below 100 relies on the row placing the second box right at 100.
    return update_window([](Window& w, App&) {
      std::pair<std::optional<Hsla>, std::optional<Hsla>> found;
      for (const auto& quad : w.rendered_frame().scene.quads)
        (quad.bounds.origin.x < 100 ? found.first : found.second) = fill_color(quad.background);
      return found;
    });
  };
  // Changes the focus without the pointer, which keeps hover and pressed out of the result.
  const auto focus = [&](std::optional<FocusId> id) {
    update_window([&](Window& w, App&) { w.focus(id); });
    native->simulate_frame_request();
  };
  // One action with the colours expected after it. A step begins in the state the previous one
  // left, so the list cannot be reordered freely.
  struct Step {
    const char* what;
    std::function<void()> act;
    Hsla plain, focusable;
  };
  // The press at (150, 50) also focuses the second box, yet it shows green, as pressed is applied
  // last. Released and left, it turns yellow; hovered while focused, it turns red, because hover
  // is applied after focus. The plain box has no focus style and never shows yellow.
  const std::vector<Step> steps{
      {"away", [&] { move(300, 250); }, kBlue, kBlue},
      {"over the plain box", [&] { move(50, 50); }, kRed, kBlue},
      {"pressed", [&] { down(50, 50); }, kGreen, kBlue},
      {"released", [&] { up(50, 50); }, kRed, kBlue},
      {"over the focusable box", [&] { move(150, 50); }, kBlue, kRed},
      {"pressed there", [&] { down(150, 50); }, kBlue, kGreen},
      {"released and left, focused by the press", [&] { up(150, 50), move(300, 250); }, kBlue, kYellow},
      {"blurred", [&] { focus(std::nullopt); }, kBlue, kBlue},
      {"focused", [&] { focus(handle->id()); }, kBlue, kYellow},
      {"focused and over", [&] { move(150, 50); }, kBlue, kRed},
  };
  for (const auto& step : steps) {
    // Names the step in a failure message, as the check below is the same line for all of them.
    SCOPED_TRACE(step.what);
    step.act();
    EXPECT_EQ(colours(), std::pair(std::optional(step.plain), std::optional(step.focusable)));
  }
}

// `d = std::move(d).child(...)` assigns a div to itself and keeps what it had.
TEST_F(DivPointer, ABuilderAssignedToItselfKeepsItsChildren) {
  open([](Window&, App&) {
    Div row = div().flex_row().w(Length::px(400)).h(Length::px(300));
    // A move assignment that emptied its target before reading the source would lose the rows
    // here. After three rounds the list must hold all 3 children.
    for (int i = 0; i < 3; ++i) row = std::move(row).child(div().w(Length::px(10)).h(Length::px(10)).bg(kGreen));
    // The same self-assignment through a style setter: both the children and the new background
    // must survive it.
    row = std::move(row).bg(kRed);
    return into_any_element(std::move(row));
  });
  EXPECT_EQ(painted(kGreen).size(), 3u);
  EXPECT_EQ(painted(kRed).size(), 1u);
}

TEST_F(DivPointer, EntityListenersAndMoveOnlyHandlersReachTheView) {
  Entity<ClickCounter> counter;
  with([&](App& app) {
    // Kept by the test as well as shown in the window, so the counts can be read from the entity
    // at the end.
    counter = app.new_entity<ClickCounter>([](Context<ClickCounter>&) { return ClickCounter{}; });
  });
  // The entity itself is the root's element, so its `render` supplies the div.
  open([&](Window&, App&) { return into_any_element(counter); });
  move(10, 10);
  down(10, 10);
  up(20, 20);
  move(200, 200);
  down(10, 10);
  up(10, 10);
  move(12, 12);
  // Two presses of 3 give 6. Hover reports in, out and in again, hence three entries, although the
  // pointer events were more than three.
  with([&](App& app) {
    const ClickCounter& value = counter.read(app);
    EXPECT_EQ(value.clicks, 2);
    EXPECT_EQ(value.presses, 6);
    EXPECT_EQ(value.hovers, (std::vector<bool>{true, false, true}));
  });
}

TEST_F(DivPointer, DragStartsOnlyBeyondTheThreshold) {
  open_button();
  down(10, 10);
  // The distance has to exceed 2, so a move of exactly that much leaves the press a possible
  // click.
  move(12, 10);  // exactly 2 px
  EXPECT_TRUE(drags.empty());
  EXPECT_FALSE(with([](App& app) { return app.active_drag.has_value(); }));
  // Now the distance from the press is the root of 2² + 0.5², about 2.06, which is over the
  // threshold.
  move(12, 10.5f);
  ASSERT_EQ(drags.size(), 1u);
  EXPECT_EQ(drags[0].first, 7);
  // The offset is taken where the threshold was crossed, not at the press at (10, 10). As the box
  // lies at the origin, it equals the pointer's position.
  EXPECT_EQ(drags[0].second, (Point<float>{12, 10.5f}));
  EXPECT_TRUE(with([](App& app) { return app.active_drag.has_value(); }));
  // Released inside the box, where a plain press and release would count as a click; the empty
  // `clicks` below is therefore due to the drag alone.
  up(50, 50);
  EXPECT_FALSE(with([](App& app) { return app.active_drag.has_value(); }));
  EXPECT_TRUE(clicks.empty());  // the drag cancelled the click
}

// The drag's view follows the pointer at the offset where the drag took hold of the element,
// and while it lasts the whole window shows the dragged element's cursor.
TEST_F(DivPointer, TheDragViewFollowsThePointerUntilRelease) {
  // The padding moves the source to x 50. With the source at the origin, an offset measured from
  // the window would look the same as one measured from the element.
  open([this](Window&, App&) {
    return into_any_element(div()
                                .w(Length::px(400))
                                .h(Length::px(300))
                                .pl(DefiniteLength::px(50))
                                .cursor(CursorStyle::IBeam)
                                .child(drag_source().cursor(CursorStyle::PointingHand)));
  });
  native->simulate_hover(true);
  move(200, 200);
  EXPECT_EQ(platform->cursor_style, CursorStyle::IBeam);
  // The press is inside the source, which spans x 50 to 150, and the move to (70, 30) goes well
  // past 2 pixels.
  down(60, 10);
  move(70, 30);
  ASSERT_TRUE(dragging());
  EXPECT_EQ(painted(kGreen), (std::vector<Bounds<float>>{{{50, 0}, {30, 20}}}));  // the offset is (20, 30)
  move(200, 200);
  // The view's origin is the pointer less the offset: 200 - 20 = 180 and 200 - 30 = 170.
  EXPECT_EQ(painted(kGreen), (std::vector<Bounds<float>>{{{180, 170}, {30, 20}}}));
  EXPECT_EQ(platform->cursor_style, CursorStyle::PointingHand);  // over the IBeam root
  up(200, 200);
  EXPECT_FALSE(dragging());
  // Ending the drag must also take its view out of the next frame, and the cursor falls back to
  // that of the element under the pointer.
  EXPECT_TRUE(painted(kGreen).empty());
  EXPECT_EQ(platform->cursor_style, CursorStyle::IBeam);
}

// A drop target that refuses the value still ends the drag, and neither the drag's view nor the
// target's drag-over style stays on screen.
TEST_F(DivPointer, ARefusedDropEndsTheDragOnScreenToo) {
  std::vector<int> dropped;
  // Read by `can_drop` through a reference, so the test can change the answer in the middle of a
  // drag.
  bool accept = true;
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(drag_source()).child(
        div()
            .w(Length::px(100))
            .h(Length::px(100))
            .drag_over<int>([](StyleRefinement& s, const int&, Window&, App&) {
              s.background = Fill{solid_background(kRed)};
            })
            .can_drop([&](const AnyBox&, Window&, App&) { return accept; })
            .on_drop<int>([&](const int& value, Window&, App&) { dropped.push_back(value); })));
  });
  down(10, 10);
  // The target is stacked under the 100 pixel high source, so y 150 is in its middle.
  move(10, 150);
  ASSERT_TRUE(dragging());
  EXPECT_EQ(painted(kRed).size(), 1u);  // over the target
  EXPECT_EQ(painted(kGreen).size(), 1u);
  // Switched only now, so that the drag-over style has already been painted and has to be removed
  // by the release.
  accept = false;
  up(10, 150);
  EXPECT_FALSE(dragging());
  // The refusal keeps the value from the drop handler, even though the drag itself is over.
  EXPECT_TRUE(dropped.empty());
  // Checks the picture apart from the App's state: a drag that ended without a redraw would leave
  // the red or the green quad behind.
  EXPECT_TRUE(painted(kRed).empty());
  EXPECT_TRUE(painted(kGreen).empty());
}

// Files dragged in from another program are a drag of `ExternalPaths`: drag-over styles for that
// type apply, and releasing them over a drop target hands it the paths.
TEST_F(DivPointer, FilesDraggedInReachTheDropTargetForPaths) {
  // One entry per drop, so the check at the end shows both the paths and that exactly one handler
  // ran, once. Had the int handler been chosen, "an int" would stand here.
  std::vector<std::vector<std::string>> dropped;
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        div()
            .w(Length::px(100))
            .h(Length::px(100))
            .drag_over<ExternalPaths>([](StyleRefinement& s, const ExternalPaths&, Window&, App&) {
              s.background = Fill{solid_background(kRed)};
            })
            .on_drop<int>([&](const int&, Window&, App&) { dropped.push_back({"an int"}); })
            .on_drop<ExternalPaths>(
                [&](const ExternalPaths& files, Window&, App&) { dropped.push_back(files.paths); })));
  });
  // Entering brings the paths and starts the drag at once, with no mouse press. The point (300,
  // 200) is outside the target, so no style applies yet.
  native->simulate_input(FileDropEvent{FileDropEvent::Entered{{300, 200}, {"/tmp/a.txt", "/tmp/b c.txt"}}});
  native->simulate_frame_request();
  ASSERT_TRUE(dragging());
  EXPECT_TRUE(painted(kRed).empty());
  // Carries only a position; the paths are those given on entering.
  native->simulate_input(FileDropEvent{FileDropEvent::Pending{{50, 50}}});
  native->simulate_frame_request();
  EXPECT_EQ(painted(kRed), (std::vector<Bounds<float>>{{{0, 0}, {100, 100}}}));
  // Takes the place of the mouse release that ends a drag begun inside the window.
  native->simulate_input(FileDropEvent{FileDropEvent::Submit{{50, 50}}});
  native->simulate_frame_request();
  EXPECT_FALSE(dragging());
  EXPECT_EQ(dropped, (std::vector<std::vector<std::string>>{{"/tmp/a.txt", "/tmp/b c.txt"}}));
  EXPECT_TRUE(painted(kRed).empty());
}

TEST_F(DivPointer, TooltipShowsAfterTheDelayAndHidesOnPress) {
  // Counts how often the tooltip is asked for, which tells a new showing from one that merely
  // stayed.
  int built = 0;
  AnyView tip = tip_view();
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        div().id(ElementId::name("tip")).w(Length::px(100)).h(Length::px(100)).tooltip([&](Window&, App&) {
          ++built;
          return tip;
        })));
  });
  move(50, 50);
  platform->dispatcher()->advance_clock(499ms);
  EXPECT_EQ(built, 0);
  platform->dispatcher()->advance_clock(1ms);
  // Lets the work that has come due run before the counter is read.
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(built, 1);

  // A press clears the tooltip; the pointer resting again shows a new one after the delay.
  down(50, 50);
  up(50, 50);
  // A new move after the press is what starts the next delay.
  move(51, 51);
  platform->dispatcher()->advance_clock(500ms);
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(built, 2);

  // Leaving before the delay cancels the show.
  move(300, 250);  // hides the visible one
  move(50, 50);
  // Uses up 200 of the 500 ms before the pointer leaves.
  platform->dispatcher()->advance_clock(200ms);
  move(300, 250);
  // Goes far beyond the rest of the delay, so a show that had been left pending would have raised
  // the count to 3.
  platform->dispatcher()->advance_clock(1s);
  platform->dispatcher()->run_until_parked();
  EXPECT_EQ(built, 2);
}

TEST_F(DivPointer, HoverableTooltipWaitsBeforeHiding) {
  int built = 0;
  AnyView tip = tip_view();
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        div().id(ElementId::name("tip")).w(Length::px(100)).h(Length::px(100)).hoverable_tooltip([&](Window&, App&) {
          ++built;
          return tip;
        })));
  });
  // Hides the fixture's `wait` and, unlike it, requests no frame. That is enough here, as the test
  // looks at the number of builds and not at bounds.
  const auto wait = [&](std::chrono::milliseconds d) {
    platform->dispatcher()->advance_clock(d);
    platform->dispatcher()->run_until_parked();
  };
  move(50, 50);
  wait(500ms);
  ASSERT_EQ(built, 1);
  // Leaving and coming back within the delay keeps the same tooltip.
  move(300, 250);
  // Shorter than the 500 ms a hoverable tooltip stays after the pointer has left.
  wait(200ms);
  move(50, 50);
  // Long enough for the interrupted hide, and for a new show, to have happened. The count staying
  // at 1 means that coming back cancelled the hide.
  wait(1s);
  EXPECT_EQ(built, 1);
  // Leaving for longer hides it; resting again builds a new one after the delay.
  move(300, 250);
  wait(600ms);
  move(50, 50);
  // The second tooltip has to wait the full 500 ms again: nothing at 499, built 1 ms later.
  wait(499ms);
  EXPECT_EQ(built, 1);
  wait(1ms);
  EXPECT_EQ(built, 2);
}

TEST_F(DivPointer, TooltipAppearsOnTheWindowBesideThePointerAndHides) {
  AnyView tip = tip_view();
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        div().id(ElementId::name("tip")).w(Length::px(100)).h(Length::px(100)).tooltip([&](Window&, App&) {
          return tip;
        })));
  });
  move(50, 50);
  wait(499ms);
  EXPECT_EQ(shown_tooltip(), std::nullopt);
  wait(1ms);
  // The pointer rested at (50, 50), and the tooltip starts one pixel further on both axes with the
  // view's own size of 40 by 20.
  EXPECT_EQ(shown_tooltip(), (Bounds<float>{{51, 51}, {40, 20}}));
  move(60, 60);  // still on the element: the tooltip stays where it was built
  EXPECT_EQ(shown_tooltip(), (Bounds<float>{{51, 51}, {40, 20}}));
  move(300, 250);  // leaving hides it at once
  EXPECT_EQ(shown_tooltip(), std::nullopt);

  move(50, 50);
  wait(500ms);
  // Makes sure a tooltip is up first, since otherwise the check after the press would pass without
  // showing anything.
  ASSERT_TRUE(shown_tooltip());
  down(50, 50);  // a press away from the tooltip hides it
  EXPECT_EQ(shown_tooltip(), std::nullopt);
  up(50, 50);
}

// The tooltip of an element 100x100 at the origin, built with the pointer at (90, 90), lies at
// (91, 91) 40x20, partly beyond the element.
TEST_F(DivPointer, OnlyAHoverableTooltipStaysWhileThePointerIsOverIt) {
  // Runs the same moves for both kinds, so the pointer's path cannot be the cause of a different
  // outcome. The second kind replaces the window's first content.
  for (bool hoverable : {false, true}) {
    SCOPED_TRACE(hoverable);
    AnyView tip = tip_view();
    open([&, hoverable](Window&, App&) {
      auto build = [&](Window&, App&) { return tip; };
      auto element = div().id(ElementId::name("tip")).w(Length::px(100)).h(Length::px(100));
      return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
          hoverable ? std::move(element).hoverable_tooltip(build) : std::move(element).tooltip(build)));
    });
    move(90, 90);
    wait(500ms);
    ASSERT_EQ(shown_tooltip(), (Bounds<float>{{91, 91}, {40, 20}}));
    // x 120 is past the element's edge at 100, but within the tooltip, which covers 91 to 131
    // across and 91 to 111 down.
    move(120, 100);  // off the element, onto the tooltip
    // Twice the hide delay, so a tooltip still up afterwards is being kept by the pointer and not
    // just waiting to go.
    wait(1s);
    EXPECT_EQ(shown_tooltip().has_value(), hoverable);
    // The plain tooltip is gone by now, and the remaining steps need one on screen.
    if (!hoverable) continue;
    down(120, 100);  // a press on the tooltip keeps it
    up(120, 100);
    EXPECT_TRUE(shown_tooltip());
    move(300, 250);  // off both: it hides after the delay
    // The delay counts from leaving the tooltip, not from leaving the element more than a second
    // earlier.
    wait(499ms);
    EXPECT_TRUE(shown_tooltip());
    wait(1ms);
    EXPECT_EQ(shown_tooltip(), std::nullopt);
  }
}

TEST_F(DivPointer, PressFocusesTheInnermostFocusableAndKeysClickIt) {
  std::optional<FocusHandle> outer, inner;
  // Both handles exist before the first render, so the same two are tracked at every redraw and
  // can be compared later.
  with([&](App& app) {
    outer = FocusHandle::create(app_focus_map(app));
    inner = FocusHandle::create(app_focus_map(app));
  });
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).track_focus(*outer).child(
        div()
            .id(ElementId::name("inner"))
            .w(Length::px(100))
            .h(Length::px(100))
            .track_focus(*inner)
            .on_click([&](const ClickEvent& click, Window&, App&) {
              clicks.push_back(std::holds_alternative<KeyboardClickEvent>(click) ? "keyboard" : "mouse");
            })));
  });
  std::vector<FocusChangeEvent> changes;
  Subscription listening = update_window([&](Window& w, App& app) {
    return w.on_focus_change(
        [&](const FocusChangeEvent& e, Window&, App&) {
          changes.push_back(e);
          return true;
        },
        app);
  });
  // The point lies in both boxes, and both track a handle; only the inner one may end up focused.
  down(10, 10);
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), inner->id());
  // The next drawn frame reports the new focus path, outermost first.
  ASSERT_EQ(changes.size(), 1u);
  // Nothing had the focus before, so the previous path is empty, while the new one names the outer
  // box too, although it is not focused itself.
  EXPECT_TRUE(changes[0].previous_focus_path.empty());
  EXPECT_EQ(changes[0].current_focus_path, (std::vector<FocusId>{outer->id(), inner->id()}));
  up(10, 10);
  // The release just completed a mouse click. Dropping it leaves only the clicks made by keys for
  // the check below.
  clicks.clear();

  // Sends the key going down and no release, so the clicks counted below come from the key-down
  // event.
  const auto key = [&](const char* name, Modifiers modifiers = {}) {
    native->simulate_input(KeyDownEvent{Keystroke{modifiers, name, std::nullopt}, false, 255});
  };
  key("enter");
  key("space");
  Modifiers shift;
  shift.shift = true;
  // The same key with a modifier must not click; neither must "tab". Of the four keys sent, two
  // give a click.
  key("space", shift);
  key("tab");
  EXPECT_EQ(clicks, (std::vector<std::string>{"keyboard", "keyboard"}));

  // A press outside the inner box hands the focus to the nearest tracked element under the
  // pointer.
  down(300, 250);  // on the outer element only
  EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), outer->id());
}

TEST_F(DivPointer, TabRingsTheFocusedControlAndScrollsItIntoView) {
  // Five 40-pixel rows in a 100-pixel scrolled box: rows 3 and 4 start below its bottom.
  std::vector<FocusHandle> rows;
  with([&](App& app) {
    // The flag makes each handle a stop for the tab key, in the order the rows are laid out.
    for (int i = 0; i < 5; ++i) rows.push_back(FocusHandle::create(app_focus_map(app)).set_tab_stop(true));
  });
  ScrollHandle scroll;
  open([&](Window&, App&) {
    // The text colour is set because the ring is drawn in it; `ring` below searches for a border
    // of this red.
    Div scroller = div().id(ElementId::name("scroller")).w(Length::px(100)).h(Length::px(100)).flex_col().text_color(kRed);
    scroller.base_style().overflow.y = Overflow::Scroll;
    // The result of `child` can be thrown away, as the call adds to `scroller` itself. Without
    // flex_shrink(0) the 200 pixels of rows would be squeezed into the 100 pixel box and there
    // would be nothing to scroll.
    for (int i = 0; i < 5; ++i)
      (void)std::move(scroller).child(
          div().id(ElementId::name(SharedString("row" + std::to_string(i)))).w(Length::px(100)).h(Length::px(40)).flex_shrink(0)
              .track_focus(rows[i]));
    return into_any_element(std::move(scroller).track_scroll(scroll));
  });
  // The ring: a border in the text colour around the focused row, where it is drawn now.
  const auto ring = [&] {
    return update_window([](Window& w, App&) {
      std::optional<Bounds<float>> found;
      // Matches the border's colour and width together, so that other quads are passed over. No
      // match gives an empty optional, which means no ring.
      for (const auto& quad : w.rendered_frame().scene.quads)
        if (quad.border_color == kRed && quad.border_widths.top == kFocusRingWidth) found = quad.bounds;
      return found;
    });
  };
  // The first frame handles the new focus and moves the scroller; rows and ring are at their new
  // places in the second.
  const auto tab = [&](Modifiers modifiers = {}) {
    native->simulate_input(KeyDownEvent{Keystroke{modifiers, "tab", std::nullopt}, false, 255});
    native->simulate_frame_request();
    native->simulate_frame_request();  // the frame after the scroll
  };
  Modifiers shift;
  shift.shift = true;
  // Offsets are zero or negative: -20 means the content is shifted up by 20 pixels.
  struct Step {
    Modifiers modifiers;
    int presses;
    std::size_t focused;
    float offset;  // the scroller's offset that keeps the row in view
  };
  // Row i ends at 40i + 40, so showing it at the bottom needs 100 less that: -20 for row 2, -60
  // for row 3, -100 for row 4. Going back, row 3 lies at 20 to 60 with offset -100 and needs no
  // scroll. Three more steps back reach row 0, whose top needs offset 0.
  for (const Step& step : {Step{{}, 1, 0, 0}, Step{{}, 1, 1, 0}, Step{{}, 1, 2, -20}, Step{{}, 1, 3, -60},
                           Step{{}, 1, 4, -100}, Step{shift, 1, 3, -100}, Step{shift, 3, 0, 0}}) {
    for (int i = 0; i < step.presses; ++i) tab(step.modifiers);
    SCOPED_TRACE(step.focused);
    EXPECT_EQ(update_window([](Window& w, App&) { return w.focus_id(); }), rows[step.focused].id());
    EXPECT_FLOAT_EQ(scroll.offset().y, step.offset);
    const auto drawn = ring();
    ASSERT_TRUE(drawn.has_value());
    // The ring has to follow the scrolled row: row 3 is drawn at 120 - 60 = 60 on the way down and
    // at 120 - 100 = 20 on the way back.
    EXPECT_FLOAT_EQ(drawn->origin.y, 40.0f * static_cast<float>(step.focused) + step.offset);
  }
  // A press of the pointer takes the ring away; the focus stays where the press put it.
  down(50, 50);
  EXPECT_FALSE(ring().has_value());
}

TEST_F(DivPointer, AnElementAskedToBeATabStopIsOneWithATrackedHandleMadeWithoutTheFlag) {
  // Three handles made without the flag; the first and last elements ask to be tab stops.
  std::vector<FocusHandle> handles;
  // Unlike in the test above, `set_tab_stop` is not called, so the flag can only come from the
  // elements.
  with([&](App& app) {
    for (int i = 0; i < 3; ++i) handles.push_back(FocusHandle::create(app_focus_map(app)));
  });
  open([&](Window&, App&) {
    Div column = div().flex_col();
    // Only the middle element, i = 1, asks not to be a stop.
    for (int i = 0; i < 3; ++i)
      (void)std::move(column).child(div().w(Length::px(50)).h(Length::px(20)).track_focus(handles[i]).tab_stop(i != 1));
    return into_any_element(std::move(column));
  });
  // Reads the focus after a frame, and returns it so that each call is one step of the sequence.
  const auto tab = [&] {
    native->simulate_input(KeyDownEvent{Keystroke{{}, "tab", std::nullopt}, false, 255});
    native->simulate_frame_request();
    return update_window([](Window& w, App&) { return w.focus_id(); });
  };
  // The first tab finds nothing focused and takes the first stop, the second skips handle 1, and
  // the third wraps round from the last stop to the first.
  for (std::size_t expected : {0u, 2u, 0u}) EXPECT_EQ(tab(), handles[expected].id());
}

TEST_F(DivPointer, WheelScrollsByLinesAndPrepaintClampsTheOffset) {
  ScrollHandle handle;
  open([&](Window&, App&) {
    // Just over 1000 pixels high, so the overflow of the 500 pixel box has a tiny fraction, which
    // the check of `max_offset` deals with.
    Div content = div().w(Length::px(100)).h(Length::px(1000.004f));
    Div scroller = div().id(ElementId::name("scroller")).w(Length::px(100)).h(Length::px(500));
    scroller.base_style().overflow.y = Overflow::Scroll;
    return into_any_element(std::move(scroller).track_scroll(handle).child(std::move(content)));
  });
  // Read from the window, because a wheel delta given in lines is turned into pixels by this
  // height.
  const float line = update_window([](Window& w, App&) { return w.line_height(); });
  native->simulate_input(ScrollWheelEvent{{10, 10}, ScrollDelta{ScrollDelta::Kind::Lines, {0, -3}}, {}, TouchPhase::Moved});
  // Already true before a frame is drawn: the event handler itself moves the offset. Scrolling
  // down makes it negative.
  EXPECT_FLOAT_EQ(handle.offset().y, -3 * line);
  native->simulate_frame_request();
  // The raw overflow is 500.004, while EXPECT_FLOAT_EQ tolerates about 0.0001 at this size. The
  // extent must therefore come out without the fraction.
  EXPECT_FLOAT_EQ(handle.max_offset().height, 500.0f);
  // 100 pixels beyond the end. The handle takes the value as it is, and only the next layout pulls
  // it back to -500.
  handle.set_offset({0, -600});
  // Marks the root for a redraw, so that the frame requested next goes through prepaint, where the
  // clamping is done.
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  EXPECT_FLOAT_EQ(handle.offset().y, -500.0f);
}

}  // namespace interactivity_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace interactivity_test {

class DivGroups : public ::testing::Test, public test::WindowTest {};

TEST_F(DivGroups, GroupHoverStylesFollowTheGroupsHitbox) {
  open([](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        div().group("row").w(Length::px(200)).h(Length::px(200)).child(
            div().w(Length::px(50)).h(Length::px(50)).group_hover("row", [](StyleRefinement& s) {
              s.background = Fill{solid_background(Hsla{0, 1, 0.5f, 1})};
            }))));
  });
  // Counts all quads in the frame. Group and root have no background, so the count is 1 when the
  // child's hover style applies and 0 when it does not.
  const auto quads = [&] {
    return update_window([](Window& w, App&) { return w.rendered_frame().scene.quads.size(); });
  };
  native->simulate_input(MouseMoveEvent{{350, 250}, std::nullopt, {}});  // away from the group
  native->simulate_frame_request();
  EXPECT_EQ(quads(), 0u);
  native->simulate_input(MouseMoveEvent{{150, 150}, std::nullopt, {}});  // over the group, not the child
  native->simulate_frame_request();
  EXPECT_EQ(quads(), 1u);
  // Leaving has to undo the style; a result kept from the frame before would still give 1.
  native->simulate_input(MouseMoveEvent{{350, 250}, std::nullopt, {}});
  native->simulate_frame_request();
  EXPECT_EQ(quads(), 0u);
}

// The child shows red while an int is dragged over its group, unless the child refuses the drop.
TEST_F(DivGroups, GroupDragOverStylesFollowTheDraggedTypeAndTheGroupsHitbox) {
  // Captured by reference, so the answer can change while the same drag goes on.
  bool accept = true;
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        div().group("row").w(Length::px(200)).h(Length::px(200)).child(
            div()
                .w(Length::px(50))
                .h(Length::px(50))
                .group_drag_over<int>("row",
                                      [](StyleRefinement& s) { s.background = Fill{solid_background(Hsla{0, 1, 0.5f, 1})}; })
                .can_drop([&](const AnyBox&, Window&, App&) { return accept; }))));
  });
  // Moves the pointer, marks the window for redraw and draws. The refresh is needed because some
  // calls repeat the same point after changing only `accept` or the drag, which the window does
  // not notice by itself.
  const auto quads_at = [&](Point<float> pointer) {
    native->simulate_input(MouseMoveEvent{pointer, std::nullopt, {}});
    update_window([](Window& w, App&) {
      w.refresh();
      return 0;
    });
    native->simulate_frame_request();
    return update_window([](Window& w, App&) { return w.rendered_frame().scene.quads.size(); });
  };
  // Puts the drag straight into the App, without a press or a move, so that any value type can be
  // tried. A second call replaces the drag in progress.
  const auto drag = [&](AnyBox value) {
    with([&](App& app) {
      // The drag's view is a default one with nothing to paint, which keeps it out of the quad
      // count.
      auto view = app.new_entity<test::RootView>([](Context<test::RootView>&) { return test::RootView{}; });
      app.active_drag =
          ActiveDrag{std::make_shared<const AnyView>(AnyView::from_entity(view)), std::move(value), {}, std::nullopt};
    });
  };
  EXPECT_EQ(quads_at({150, 150}), 0u);  // no drag
  drag(AnyBox::make<int>(7));
  EXPECT_EQ(quads_at({350, 250}), 0u);  // away from the group
  EXPECT_EQ(quads_at({150, 150}), 1u);  // over the group, not the child
  // The pointer and the dragged int stay as they were, so the style can only vanish because of the
  // refusal.
  accept = false;
  EXPECT_EQ(quads_at({150, 150}), 0u);
  accept = true;
  // `accept` is true again, which leaves the type of the value as the only reason for the style to
  // be missing.
  drag(AnyBox::make<std::string>("text"));
  EXPECT_EQ(quads_at({150, 150}), 0u);  // another type
}

}  // namespace interactivity_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace interactivity_test {

class DivScrollHandle : public ::testing::Test, public test::WindowTest {};

TEST_F(DivScrollHandle, ScrollToItemRevealsTheChildOrWaitsForIt) {
  ScrollHandle handle;
  open([&](Window&, App&) {
    Div scroller = div().id(ElementId::name("scroller")).w(Length::px(100)).h(Length::px(300));
    scroller.base_style().overflow.y = Overflow::Scroll;
    std::vector<Div> rows;
    // Ten rows of 100 pixels give 1000 pixels of content in a 300 pixel box.
    for (int i = 0; i < 10; ++i) rows.push_back(div().w(Length::px(100)).h(Length::px(100)));
    return into_any_element(std::move(scroller).track_scroll(handle).children(rows));
  });
  // Only records the wish; the offset changes when the next frame lays out the children and knows
  // their bounds.
  handle.scroll_to_item(5);
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  // Child 5 covers 500 to 600, and the box is 300 high, so its bottom meets the edge at 300 - 600
  // = -300.
  EXPECT_FLOAT_EQ(handle.offset().y, -300);  // child 5's bottom at the bottom edge
  EXPECT_EQ(handle.child_bounds().size(), 10u);

  // There are only ten children, so this index matches none. The request neither fails nor moves
  // the box.
  handle.scroll_to_item(20);
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  EXPECT_TRUE(handle.state().requested_item.has_value());  // no such child yet: still pending
  EXPECT_FLOAT_EQ(handle.offset().y, -300);
}

}  // namespace interactivity_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace interactivity_test {

class DivPrepaintListener : public ::testing::Test, public test::WindowTest {};

TEST_F(DivPrepaintListener, SeesTheChildBoundsAndTheAnchorItsOrigin) {
  // Filled by the listener during prepaint, so it holds values as soon as the window has drawn
  // once.
  std::vector<Bounds<float>> seen;
  ScrollAnchor anchor;
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(300)).h(Length::px(300)).child(
        div()
            .m(Length::px(10))
            .anchor_scroll(anchor)
            .on_children_prepainted([&](const std::vector<Bounds<float>>& bounds, Window&, App&) { seen = bounds; })
            .child(div().w(Length::px(40)).h(Length::px(20)))
            .child(div().w(Length::px(40)).h(Length::px(30)))));
  });
  // Stops the test here if the listener did not run, since `seen[1]` below would read past the
  // end.
  ASSERT_EQ(seen.size(), 2u);
  // The margin puts the div at y 10, and the first child is 20 high, so the second starts at 30:
  // the bounds are in window coordinates, not relative to the parent.
  EXPECT_FLOAT_EQ(seen[1].origin.y, 30);
  // The anchor keeps the origin of the div that carries it, with the margin included, and not that
  // of a child.
  EXPECT_FLOAT_EQ(anchor.last_origin->y, 10);
}

}  // namespace interactivity_test
}  // namespace
}  // namespace glaze

namespace glaze_interactivity_test {
// An action without data: the key binding makes an instance, and `on_action` chooses its listener
// by this type.
struct Confirm final : glaze::UnitAction<Confirm, "interactivity_test::Confirm"> {};
}  // namespace glaze_interactivity_test

namespace glaze {
namespace {
namespace interactivity_test {

class DivKeys : public ::testing::Test, public test::WindowTest {};

TEST_F(DivKeys, BindingsInTheDivsContextReachItsActionListener) {
  using glaze_interactivity_test::Confirm;
  auto keymap = std::make_shared<Keymap>();
  // The binding holds only where "Dialog" is in the key context, which the div below provides.
  keymap->append_bindings({KeyBinding::make("enter", std::make_unique<Confirm>(), "Dialog")});
  std::optional<FocusHandle> handle;
  with([&](App& app) {
    // The keymap has to be in place before the key is sent, or "enter" would find no binding.
    app.set_keymap(keymap);
    handle = FocusHandle::create(app_focus_map(app));
  });
  int confirmed = 0;
  std::vector<std::string> released;
  open([&](Window&, App&) {
    return into_any_element(div()
                                .w(Length::px(100))
                                .h(Length::px(100))
                                .key_context("Dialog")
                                .track_focus(*handle)
                                .on_action<Confirm>([&](const Confirm&, Window&, App&) { ++confirmed; })
                                .on_key_up([&](const KeyUpEvent& e, DispatchPhase phase, Window&, App&) {
                                  // The listener is told the phase of the dispatch, and only the
                                  // bubble phase is counted, so one release gives one entry.
                                  if (phase == DispatchPhase::Bubble) released.push_back(e.keystroke.key);
                                }));
  });
  // Keys travel along the path to the focused element. Without this and the frame after it, the
  // div's context and listeners would not be on that path.
  update_window([&](Window& w, App&) { w.focus(handle->id()); });
  native->simulate_frame_request();
  // Only this div sets a context, so a stack of one shows that the path through it is in use.
  EXPECT_EQ(update_window([](Window& w, App&) { return w.context_stack().size(); }), 1u);
  // The press goes through the keymap and becomes `Confirm`; the release that follows is delivered
  // as a plain key-up event.
  native->simulate_input(KeyDownEvent{Keystroke{{}, "enter", std::nullopt}, false, 255});
  native->simulate_input(KeyUpEvent{Keystroke{{}, "enter", std::nullopt}});
  EXPECT_EQ(confirmed, 1);
  EXPECT_EQ(released, std::vector<std::string>{"enter"});
}

}  // namespace interactivity_test
}  // namespace
}  // namespace glaze

namespace glaze {
namespace {
namespace interactivity_test {

TEST(OverflowMask, BorderInsetAndSingleAxisClips) {
  const Bounds<float> bounds{{10, 10}, {100, 50}};
  Style style;
  // With the default overflow nothing is clipped, and the result is empty rather than a mask of
  // the full bounds.
  EXPECT_FALSE(overflow_mask(style, bounds, 16));
  style.border_color = Hsla{0, 0, 0, 1};
  // Four different widths, in the order top, right, bottom, left, so that a mixed-up side would
  // change the result.
  style.border_widths = {AbsoluteLength::px(2), AbsoluteLength::px(3), AbsoluteLength::px(4), AbsoluteLength::px(5)};
  style.overflow = {Overflow::Hidden, Overflow::Hidden};
  // Left and top move the origin to 10 + 5 = 15 and 10 + 2 = 12. The size loses both sides: 100 -
  // 5 - 3 = 92 and 50 - 2 - 4 = 44.
  EXPECT_EQ(overflow_mask(style, bounds, 16)->bounds, (Bounds<float>{{15, 12}, {92, 44}}));
  style.overflow = {Overflow::Hidden, Overflow::Visible};
  EXPECT_EQ(overflow_mask(style, bounds, 16)->bounds, (Bounds<float>{{10, 12}, {100, 44}}));
  style.overflow = {Overflow::Visible, Overflow::Scroll};
  EXPECT_EQ(overflow_mask(style, bounds, 16)->bounds, (Bounds<float>{{15, 10}, {92, 50}}));
  style.border_color = Hsla{0, 0, 0, 0};  // an invisible border does not inset
  // Clip gives a mask as well. The border widths are still set here, so only the zero alpha keeps
  // them from shrinking it.
  style.overflow = {Overflow::Clip, Overflow::Clip};
  EXPECT_EQ(overflow_mask(style, bounds, 16)->bounds, bounds);
}

}  // namespace interactivity_test
}  // namespace
}  // namespace glaze
