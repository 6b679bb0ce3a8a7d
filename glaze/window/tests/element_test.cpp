/*
 * Tests how elements live in the frame arena and how their state is kept from one frame to the
 * next. The arena tests check placement, destruction and the stops on misuse. The state tests open
 * a window whose root element is rebuilt by a callback, record what the prepaint callbacks see in
 * locals captured by reference, and read those locals after the draw. `open` draws a first frame
 * by itself, so counts start at that frame and not at a test's first redraw.
 */
#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace element_test {

using test::BoxElement;
using test::sized;

TEST(ElementArena, ReusesChunksFromFrameToFrame) {
  // A chunk of 1024 bytes holds one 600-byte value but not two (1200 bytes), so `a` and `b` land
  // in chunks 0 and 1.
  ElementArena arena(1024);
  struct Big {
    std::array<std::byte, 600> bytes;
  };
  Big* a = arena.alloc(Big{});
  Big* b = arena.alloc(Big{});  // does not fit behind `a`
  EXPECT_EQ(arena.chunk_of(a), 0u);
  EXPECT_EQ(arena.chunk_of(b), 1u);
  EXPECT_EQ(arena.chunk_count(), 2u);
  arena.clear();
  // `clear` empties the chunks without giving them up: filling starts over at chunk 0, so the same
  // two allocations get the same two addresses.
  Big* c = arena.alloc(Big{});
  Big* d = arena.alloc(Big{});
  EXPECT_EQ(c, a);
  EXPECT_EQ(d, b);
  EXPECT_EQ(arena.chunk_count(), 2u);
}

TEST(ElementArena, DropsEveryElementInAllocationOrderOnClear) {
  auto log = std::make_shared<std::vector<int>>();
  struct Tracked {
    std::shared_ptr<std::vector<int>> log;
    int n;
    ~Tracked() {
      // A moved-from value has an empty `log` and stays silent. Without this check the temporaries
      // passed to `alloc` would log their own destruction, and the numbers would appear before
      // `clear`.
      if (log) log->push_back(n);
    }
    Tracked(std::shared_ptr<std::vector<int>> l, int i) : log(std::move(l)), n(i) {}
    Tracked(Tracked&& o) noexcept : log(std::move(o.log)), n(o.n) {}
  };
  ElementArena arena;
  arena.alloc(Tracked{log, 1});
  arena.alloc(Tracked{log, 2});
  arena.clear();
  EXPECT_EQ(*log, (std::vector<int>{1, 2}));
}

// Elements are large (an interactive div is some kilobytes): handing one over must move it
// once, into the arena, not through temporaries, and must never copy it.
TEST(ElementArena, AnElementHandedOverIsMovedOnceAndNeverCopied) {
  struct Moves {
    int moves = 0;
    int copies = 0;
  };
  struct Counted : EmptyElement {
    Moves* counts;
    explicit Counted(Moves* c) : counts(c) {}
    Counted(const Counted& o) : counts(o.counts) { ++counts->copies; }
    Counted(Counted&& o) noexcept : counts(o.counts) { ++counts->moves; }
  };
  Moves counts;
  Counted element(&counts);
  AnyElement any = into_any_element(std::move(element));
  EXPECT_EQ(counts.moves, 1);
  EXPECT_EQ(counts.copies, 0);
  element_arena().clear();
}

using ElementArenaDeathTest = ::testing::Test;

TEST_F(ElementArenaDeathTest, AValueLargerThanAChunkStops) {
  // The statement runs in a child process, so the arena is made inside it. A value of 2000 bytes
  // cannot fit even an empty chunk of 1024, and the arena stops instead of making a larger chunk.
  EXPECT_DEATH(
      {
        ElementArena arena(1024);
        arena.alloc(std::array<std::byte, 2000>{});
      },
      "Arena chunk_size of 1024 is too small to allocate 2000 bytes");
}

TEST_F(ElementArenaDeathTest, AnElementKeptPastTheClearRefusesUse) {
  // After `clear`, `kept` may point at a live new element, so its address alone could not tell
  // that it is stale. The expected message shows that the use is refused because of the clear
  // itself.
  EXPECT_DEATH(
      {
        test::WindowTest t;
        t.open([](Window&, App&) { return into_any_element(EmptyElement{}); });
        AnyElement kept = into_any_element(EmptyElement{});
        element_arena().clear();
        into_any_element(EmptyElement{});  // a new element, perhaps at the same address
        t.update_window([&](Window& w, App& app) { kept.request_layout(w, app); });
      },
      kArenaRefAfterClear);
}

TEST_F(ElementArenaDeathTest, PhasesOutOfOrderStop) {
  EXPECT_DEATH(
      {
        test::WindowTest t;
        t.open([](Window&, App&) { return into_any_element(EmptyElement{}); });
        t.update_window([&](Window& w, App& app) {
          // A fresh element has been neither laid out nor prepainted, so going straight to `paint`
          // must stop.
          AnyElement e = into_any_element(EmptyElement{});
          e.paint(w, app);
        });
      },
      kPrepaintBeforePaint);
}

class ElementState : public ::testing::Test, public test::WindowTest {};

struct Counter {
  int frames = 0;
};

TEST_F(ElementState, LivesWhileUsedAndIsGoneAfterAFrameWithoutUse) {
  bool use = true;
  std::vector<int> seen;
  open([&](Window&, App&) {
    BoxElement box{sized(10, 10)};
    box.element_id = ElementId::name("box");
    box.on_prepaint = [&](Bounds<float>, Window& w) {
      if (!use) return;
      // The callback gets no value when the id has no state yet, and returns a pair: the result
      // for the caller and the state to keep for the next use.
      int n = w.with_element_state<Counter>(w.global_element_id(), [](std::optional<Counter> c, Window&) {
        Counter next = c.value_or(Counter{});
        ++next.frames;
        return std::pair{next.frames, next};
      });
      seen.push_back(n);
    };
    return into_any_element(std::move(box));
  });
  auto redraw = [&] {
    with([&](App& app) { app.notify(root.entity_id()); });
    native->simulate_frame_request();
  };
  redraw();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  use = false;
  redraw();  // frame N+1: not used
  redraw();  // frame N+2
  use = true;
  // After two frames without a use the state is gone, so the counter starts at 1 again; a state
  // that had survived would give 3.
  redraw();
  EXPECT_EQ(seen.back(), 1);
}

// Prepaint hands back a handle for the focus that the element (or one inside it) recorded as
// the frame's, and only when the frame had none before it.
TEST_F(ElementState, PrepaintReturnsTheFocusThatFirstBecameTheFrames) {
  auto focus = with([](App& app) { return FocusHandle::create(app_focus_map(app)); });
  struct Seen {
    std::optional<FocusId> first, second, quiet;
  } seen;
  open([&](Window&, App& app) {
    BoxElement root_box{sized(100, 100)};
    root_box.on_prepaint = [&, app = &app](Bounds<float>, Window& w) {
      auto child = [&](bool takes_focus) {
        BoxElement box{sized(10, 10)};
        if (takes_focus) box.on_prepaint = [&](Bounds<float>, Window& w) { w.next_frame().focus = focus.id(); };
        AnyElement element = into_any_element(std::move(box));
        // These children are not in the root box's tree, so they are laid out here on their own
        // before their `prepaint`.
        element.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, w, *app);
        return element;
      };
      auto id_of = [](const std::optional<FocusHandle>& handle) {
        return handle ? std::optional<FocusId>(handle->id()) : std::nullopt;
      };
      // The order matters, as the three share one frame: the child without focus goes first while
      // the frame has none, the next one sets it, and the last sets the same id again but is no
      // longer the first.
      seen.quiet = id_of(child(false).prepaint(w, *app));
      seen.first = id_of(child(true).prepaint(w, *app));
      seen.second = id_of(child(true).prepaint(w, *app));  // the frame already had its focus
    };
    return into_any_element(std::move(root_box));
  });
  EXPECT_EQ(seen.quiet, std::nullopt);
  EXPECT_EQ(seen.first, std::optional<FocusId>(focus.id()));
  EXPECT_EQ(seen.second, std::nullopt);
}

// The path starts with the view being rendered and gains an entry for a box that has an id: the
// view, `outer`, then 7. `plain` has none, so three nested boxes give three entries and not four.
TEST_F(ElementState, GlobalIdsNestUnderTheViewAndElementIds) {
  std::optional<GlobalElementId> inner_id;
  open([&](Window&, App&) {
    BoxElement outer{sized(10, 10)};
    outer.element_id = ElementId::name("outer");
    BoxElement plain{sized(5, 5)};  // no id: leaves the path unchanged
    BoxElement inner{sized(5, 5)};
    inner.element_id = ElementId::integer(7);
    inner.on_prepaint = [&](Bounds<float>, Window& w) { inner_id = w.global_element_id(); };
    plain.children.push_back(into_any_element(std::move(inner)));
    outer.children.push_back(into_any_element(std::move(plain)));
    return into_any_element(std::move(outer));
  });
  ASSERT_TRUE(inner_id);
  ASSERT_EQ(inner_id->ids.size(), 3u);
  EXPECT_EQ(inner_id->ids[0], ElementId::view(root.entity_id()));
  EXPECT_EQ(inner_id->ids[1], ElementId::name("outer"));
  EXPECT_EQ(inner_id->ids[2], ElementId::integer(7));
  // The window folds the path's hash while descending; it must be the hash of the ids alone.
  const GlobalElementId rebuilt{inner_id->ids};
  EXPECT_EQ(inner_id->hash(), rebuilt.hash());
  EXPECT_EQ(*inner_id, rebuilt);
  EXPECT_NE(*inner_id, (GlobalElementId{{inner_id->ids[0], inner_id->ids[1]}}));
}

TEST_F(ElementState, ADeferredElementKeepsItsStateUnderThePathThatDeferredIt) {
  std::vector<int> seen;
  std::optional<GlobalElementId> deferred_id;
  open([&](Window&, App& app) {
    BoxElement outer{sized(10, 10)};
    outer.element_id = ElementId::name("outer");
    outer.on_prepaint = [&, app = &app](Bounds<float>, Window& w) {
      BoxElement box{sized(5, 5)};
      box.element_id = ElementId::name("deferred");
      box.on_prepaint = [&](Bounds<float>, Window& w) {
        deferred_id = w.global_element_id();
        seen.push_back(w.with_element_state<Counter>(*deferred_id, [](std::optional<Counter> c, Window&) {
          Counter next = c.value_or(Counter{});
          ++next.frames;
          return std::pair{next.frames, next};
        }));
      };
      AnyElement element = into_any_element(std::move(box));
      element.layout_as_root({AvailableSpace::min_content(), AvailableSpace::min_content()}, w, *app);
      // The window prepaints this box later, outside the walk through `outer`, so the id path in
      // force here has to go with it.
      w.defer_draw(std::move(element), {0, 0}, 1);
    };
    return into_any_element(std::move(outer));
  });
  with([&](App& app) { app.notify(root.entity_id()); });
  native->simulate_frame_request();
  EXPECT_EQ(seen, (std::vector<int>{1, 2}));
  ASSERT_TRUE(deferred_id);
  const GlobalElementId expected{{ElementId::view(root.entity_id()), ElementId::name("outer"), ElementId::name("deferred")}};
  EXPECT_EQ(*deferred_id, expected);
  EXPECT_EQ(deferred_id->hash(), expected.hash());
}

TEST_F(ElementState, ViewRenderedTwiceInAFrameRendersTwice) {
  Entity<test::RootView> child;
  with([&](App& app) {
    child = app.new_entity<test::RootView>([](Context<test::RootView>&) {
      return test::RootView{[](Window&, App&) { return into_any_element(BoxElement{sized(1, 1)}); }};
    });
  });
  std::optional<EntityId> current;
  open([&](Window&, App&) {
    BoxElement box{sized(10, 10)};
    // One entity placed twice is rendered once per place, with no reuse of the first result, so
    // the opening draw alone makes `renders` 2.
    box.children.push_back(into_any_element(child));
    box.children.push_back(into_any_element(child));
    box.on_prepaint = [&](Bounds<float>, Window& w) { current = w.current_view(); };
    return into_any_element(std::move(box));
  });
  with([&](App& app) { EXPECT_EQ(child.read(app).renders, 2); });
  EXPECT_EQ(current, root.entity_id());
}

TEST_F(ElementState, MeasuredLeafSizesItsNode) {
  open([](Window&, App&) { return into_any_element(EmptyElement{}); });
  update_window([](Window& w, App& app) {
    int measured = 0;
    // The style sets no size, so the callback decides it. Layout may ask more than once, which is
    // why the test wants at least one call.
    LayoutId leaf = w.request_measured_layout(Style{}, [&](Size<std::optional<float>>, Size<AvailableSpace>, Window&, App&) {
      ++measured;
      return Size<float>{4, 4};
    });
    w.compute_layout(leaf, {AvailableSpace::definite(50), AvailableSpace::definite(50)}, app);
    EXPECT_EQ(w.layout_bounds(leaf).size, (Size<float>{4, 4}));
    EXPECT_GE(measured, 1);
  });
}

}  // namespace element_test
}  // namespace
}  // namespace glaze
