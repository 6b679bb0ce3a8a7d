/*
 * Drives ListState without a window, using a measurer that gives items one fixed height so
 * positions can be worked out by hand. Layout tests look at which items were kept or only
 * measured, and at the resulting scroll position. Wheel tests first lay the list out at several
 * positions, because pixel arithmetic depends on cached sizes. The others cover how splices,
 * resets, width changes and focus affect the state kept between passes.
 */
#include <gtest/gtest.h>

#include <map>

#include "glaze/list_model/list_state.h"

namespace glaze {

// Failures show positions in their debug form.
void PrintTo(const ListOffset& offset, std::ostream* out) { *out << debug_string(offset); }

namespace {
namespace list_state_test {

// Items of fixed heights; records which were kept and which only measured.
class FixedMeasurer : public ListItemMeasurer {
 public:
  // With 20 px items, item n starts at n * 20 px once those above it are measured.
  explicit FixedMeasurer(float height) : height_(height) {}
  Size<float> measure(std::size_t index, bool keep) override {
    (keep ? kept : dropped).push_back(index);
    return Size<float>{50, height_};
  }
  // While `focused` is empty no handle matches, so focus plays no part in the layout.
  bool encloses_focus(const FocusHandle& handle) override { return focused && handle.id() == *focused; }

  // Indices are recorded in call order, so comparing with an ascending range also checks that
  // items are measured from top to bottom.
  std::vector<std::size_t> kept;
  std::vector<std::size_t> dropped;
  std::optional<FocusId> focused;

 private:
  float height_;
};

// Half-open: range(10, 15) yields 10 to 14.
std::vector<std::size_t> range(std::size_t from, std::size_t to) {
  std::vector<std::size_t> out;
  for (std::size_t i = from; i < to; ++i) out.push_back(i);
  return out;
}

TEST(ListLayout, RendersVisibleItemsAndMeasuresTheOverdraw) {
  ListState empty(ListAlignment::Top, 100);
  FixedMeasurer none(20);
  EXPECT_TRUE(empty.layout_items(200, 200, {}, none).items.empty());
  EXPECT_TRUE(none.kept.empty());

  ListState state(ListAlignment::Top, 100);
  state.reset(100);
  FixedMeasurer measurer(20);
  const auto layout = state.layout_items(200, 200, {}, measurer);
  // A 200 px viewport holds ten 20 px items, and the 100 px overdraw takes five more, which are
  // measured but not kept.
  EXPECT_EQ(measurer.kept, range(0, 10));
  EXPECT_EQ(measurer.dropped, range(10, 15));
  EXPECT_EQ(layout.items.size(), 10u);
  EXPECT_EQ(state.items().summary().rendered_count, 15u);
  EXPECT_FLOAT_EQ(layout.max_item_width, 50);

  // A second pass keeps cached sizes of the overdraw band without rendering it.
  FixedMeasurer again(20);
  state.layout_items(200, 200, {}, again);
  // Visible items are measured again although their sizes are cached, since their elements are
  // needed in each frame.
  EXPECT_EQ(again.kept, range(0, 10));
  EXPECT_TRUE(again.dropped.empty());
}

TEST(ListLayout, BottomAlignedListSitsAtTheBottomAndStaysThere) {
  ListState state(ListAlignment::Bottom, 0);
  state.reset(3);
  FixedMeasurer measurer(20);
  const auto layout = state.layout_items(200, 200, {}, measurer);
  // Three items fill 60 of 200 px. The 140 px left above them appear as a negative offset into
  // item 0.
  EXPECT_EQ(layout.scroll_top, (ListOffset{0, -140}));
  EXPECT_FALSE(state.stored_scroll_top());
  EXPECT_EQ(layout.items.size(), 3u);

  // Twenty more items: the view is at the end, showing the last ten.
  state.splice(3, 3, 20);
  FixedMeasurer more(20);
  const auto grown = state.layout_items(200, 200, {}, more);
  // Of 23 items the last ten fit, so the top is 23 - 10 = 13.
  EXPECT_EQ(grown.scroll_top, (ListOffset{13, 0}));
  EXPECT_EQ(grown.items.front().index, 13u);
  EXPECT_EQ(grown.items.back().index, 22u);
  EXPECT_FALSE(state.stored_scroll_top());
}

TEST(ListState, SplicesKeepTheTopItemInPlace) {
  struct Case {
    std::size_t start, end, count;
    ListOffset expected;
  };
  // The top starts at item 10, offset 7. Inserting five items above moves it to 15, and removing
  // five above moves it to 5, both with the offset intact. Replacing 8..12 takes away the top item
  // itself, so the position falls to the start of that range with offset 0. A change below leaves
  // it alone.
  const Case cases[] = {
      {0, 0, 5, {15, 7}},
      {8, 12, 1, {8, 0}},
      {20, 30, 0, {10, 7}},
      {0, 5, 0, {5, 7}},
  };
  for (const auto& c : cases) {
    ListState state(ListAlignment::Top, 0);
    state.reset(50);
    state.scroll_to({10, 7});
    state.splice(c.start, c.end, c.count);
    EXPECT_EQ(state.logical_scroll_top(), c.expected) << c.start << ".." << c.end;
  }
  ListState state(ListAlignment::Top, 0);
  state.reset(50);
  state.scroll_to({1000, 15});
  // A target past the end becomes the item count with offset 0, dropping the requested 15 px.
  EXPECT_EQ(state.logical_scroll_top(), (ListOffset{50, 0}));
  ListState bottom(ListAlignment::Bottom, 0);
  bottom.reset(4);
  // With no stored position, a bottom-aligned list reports its end.
  EXPECT_EQ(bottom.logical_scroll_top(), (ListOffset{4, 0}));
  EXPECT_EQ(debug_string(ListOffset{3, 1.5f}), "ListOffset { item_ix: 3, offset_in_item: 1.5 }");
}

// Negative y scrolls towards the end of the list, positive y back to the top.
ScrollDelta lines(float y) { return ScrollDelta{ScrollDelta::Kind::Lines, Point<float>{0, y}}; }

TEST(ListWheel, AccumulatesEventsBeforeTheNextFrame) {
  ListState state(ListAlignment::Top, 0);
  state.reset(100);
  FixedMeasurer measurer(20);
  state.begin_prepaint(Bounds<float>{{0, 0}, {200, 200}}, {});
  const auto layout = state.layout_items(200, 200, {}, measurer);
  state.finish_prepaint(Bounds<float>{{0, 0}, {200, 200}}, {});
  // Make every item measured so the total height is known.
  state.scroll_to({90, 0});
  FixedMeasurer all(20);
  state.layout_items(200, 200, {}, all);
  // Each pass covers ten items and the start advances by nine, so neighbouring passes overlap and
  // no item is left unmeasured.
  for (std::size_t i = 0; i < 100; i += 9) state.scroll_to({i, 0}), state.layout_items(200, 200, {}, all);
  // An unmeasured item would count as zero height and shift the pixel positions below.
  ASSERT_EQ(state.items().summary().rendered_count, 100u);

  const ListOffset frame_top = layout.scroll_top;
  ScrollDelta accumulated = lines(0);
  for (int i = 0; i < 3; ++i) {
    accumulated = accumulate_scroll_delta(accumulated, lines(-3));
    // The accumulated delta is applied to the frame's top, not to the position the previous event
    // reached. Deltas of -3, -6 and -9 lines therefore end at 9 * 20 = 180 px; adding each to the
    // moved position would give 360.
    state.scroll_by_wheel(frame_top, 200, accumulated);
  }
  EXPECT_FLOAT_EQ(state.pixel_position(state.logical_scroll_top()), 180);
  // The sign change restarts the axis at +1 instead of summing to -8, which would have left the
  // list at 160 px.
  accumulated = accumulate_scroll_delta(accumulated, lines(1));
  const auto event = state.scroll_by_wheel(frame_top, 200, accumulated);
  EXPECT_FLOAT_EQ(state.pixel_position(state.logical_scroll_top()), 0);  // clamped at the top
  ASSERT_TRUE(event);
  EXPECT_TRUE(event->is_scrolled);
  EXPECT_EQ(event->count, 100u);

  // From a frame scrolled to 400 px, +1 line moves 20 px back from that frame's top.
  const ListOffset lower{20, 0};
  const auto back = state.scroll_by_wheel(lower, 200, lines(1));
  // The state was at 0 px before this call, so reaching 400 - 20 = 380 px shows that the passed
  // frame top is the starting point.
  EXPECT_EQ(state.logical_scroll_top(), (ListOffset{19, 0}));
  // The handler's visible range is where the list now is.
  EXPECT_EQ(back->visible_start, 19u);
  // The viewport's lower edge is at 380 + 200 = 580 px, the start of item 29, which is excluded.
  EXPECT_EQ(back->visible_end, 29u);

  // Pixel deltas replace line deltas.
  const auto replaced = accumulate_scroll_delta(lines(-3), ScrollDelta{ScrollDelta::Kind::Pixels, {0, 5}});
  EXPECT_EQ(replaced.kind, ScrollDelta::Kind::Pixels);
  EXPECT_FLOAT_EQ(replaced.delta.y, 5);
}

TEST(ListWheel, BottomListAtItsEndDropsTheScrollTopAndIgnoresResets) {
  ListState state(ListAlignment::Bottom, 0);
  state.reset(30);
  state.begin_prepaint(Bounds<float>{{0, 0}, {200, 200}}, {});
  FixedMeasurer measurer(20);
  for (std::size_t i = 0; i < 30; i += 5) state.scroll_to({i, 0}), state.layout_items(200, 200, {}, measurer);
  state.finish_prepaint(Bounds<float>{{0, 0}, {200, 200}}, {});
  ASSERT_EQ(state.items().summary().rendered_count, 30u);

  state.scroll_by_wheel(ListOffset{0, 0}, 200, lines(-20));  // 400 px: exactly the end
  // Thirty items are 600 px tall, so 400 px is the furthest top for this viewport. There the
  // stored position is cleared, which lets the list follow items appended later.
  EXPECT_FALSE(state.stored_scroll_top());
  state.splice(30, 30, 2);
  EXPECT_FALSE(state.stored_scroll_top());
  EXPECT_EQ(state.logical_scroll_top(), (ListOffset{32, 0}));

  state.reset(10);
  // No layout has happened since the reset, so the event yields nothing and the position stays
  // unset.
  EXPECT_FALSE(state.scroll_by_wheel(ListOffset{0, 0}, 200, lines(1)));
  EXPECT_FALSE(state.stored_scroll_top());
}

TEST(ListLayout, WidthChangeForgetsSizesHeightChangeDoesNot) {
  ListState state(ListAlignment::Top, 0);
  state.reset(20);
  state.begin_prepaint(Bounds<float>{{0, 0}, {200, 100}}, {});
  FixedMeasurer measurer(20);
  state.layout_items(200, 100, {}, measurer);
  state.finish_prepaint(Bounds<float>{{0, 0}, {200, 100}}, {});
  EXPECT_EQ(state.items().summary().rendered_count, 5u);
  state.begin_prepaint(Bounds<float>{{0, 0}, {200, 300}}, {});
  // Only the height differs from the last prepaint, so the five cached sizes survive.
  EXPECT_EQ(state.items().summary().rendered_count, 5u);
  state.finish_prepaint(Bounds<float>{{0, 0}, {200, 300}}, {});
  state.begin_prepaint(Bounds<float>{{0, 0}, {300, 300}}, {});
  // The sizes are already gone when begin_prepaint returns, before any layout pass at the new
  // width.
  EXPECT_EQ(state.items().summary().rendered_count, 0u);
  EXPECT_FALSE(state.is_reset());
}

TEST(ListLayout, KeepsAFocusedItemFarOutOfView) {
  auto map = std::make_shared<FocusMap>();
  const auto handle = FocusHandle::create(map);
  ListState state(ListAlignment::Top, 0);
  std::vector<std::optional<FocusHandle>> handles(200);
  handles[150] = handle;
  // Splicing into the empty list inserts 200 unmeasured items, of which only item 150 has a focus
  // handle.
  state.splice_focusable(0, 0, std::move(handles));
  FixedMeasurer measurer(20);
  measurer.focused = handle.id();
  const auto layout = state.layout_items(200, 100, {}, measurer);
  // Five items fill the 100 px viewport; the sixth is the focused one, appended after them despite
  // being far below.
  ASSERT_EQ(layout.items.size(), 6u);
  EXPECT_EQ(layout.items.back().index, 150u);
}

}  // namespace list_state_test
}  // namespace
}  // namespace glaze
