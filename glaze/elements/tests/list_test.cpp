#include <gtest/gtest.h>

#include <map>

#include "glaze/elements/div.h"
#include "glaze/elements/list.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace list_test {

class ListElement : public ::testing::Test, public test::WindowTest {
 protected:
  void open_list(ListAlignment alignment, std::size_t count, float overdraw) {
    state = std::make_shared<ListState>(alignment, overdraw);
    state->reset(count);
    open([this](Window&, App&) {
      return into_any_element(div().w(Length::px(300)).h(Length::px(200)).child(
          list(state, [this](std::size_t index, Window&, App&) {
            rendered.push_back(index);
            return into_any_element(div().w(Length::px(100)).h(Length::px(20)));
          }).w(Length::px(300)).h(Length::px(200))));
    });
  }
  void redraw() {
    with([&](App& app) { app.notify(root.entity_id()); });
    native->simulate_frame_request();
  }
  void wheel(float lines) {
    native->simulate_input(
        ScrollWheelEvent{{10, 10}, ScrollDelta{ScrollDelta::Kind::Lines, {0, lines}}, {}, TouchPhase::Moved});
  }

  std::shared_ptr<ListState> state;
  std::vector<std::size_t> rendered;
};

TEST_F(ListElement, MeasuresTheOverdrawBandBelowTheViewport) {
  open_list(ListAlignment::Top, 100, 100);
  EXPECT_EQ(state->items().summary().rendered_count, 15u);
  EXPECT_EQ(state->last_layout_bounds()->size.height, 200);
}

TEST_F(ListElement, WheelScrollsAndABottomListStaysAtItsEnd) {
  open_list(ListAlignment::Bottom, 30, 0);
  // Fill in every height, then scroll away from the end and back exactly to it.
  for (std::size_t i = 0; i < 30; i += 5) {
    state->scroll_to({i, 0});
    redraw();
  }
  state->scroll_to({0, 0});
  redraw();
  wheel(-5);  // 100 px towards the end
  EXPECT_EQ(state->logical_scroll_top(), (ListOffset{5, 0}));
  redraw();
  wheel(-100);
  EXPECT_FALSE(state->stored_scroll_top());
  redraw();
  state->splice(30, 30, 3);
  rendered.clear();
  redraw();
  EXPECT_FALSE(state->stored_scroll_top());
  // The new items at the end are the ones shown.
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(*std::max_element(rendered.begin(), rendered.end()), 32u);
}

TEST_F(ListElement, AutoscrollRequestBelowTheViewportScrollsInTheSameFrame) {
  state = std::make_shared<ListState>(ListAlignment::Top, 0);
  state->reset(100);
  open([this](Window&, App&) {
    return into_any_element(list(state, [](std::size_t index, Window&, App&) {
                              test::BoxElement item{test::sized(100, 20)};
                              if (index == 9) {
                                // A caret 20 px below the item's bottom edge asks to be shown.
                                item.on_prepaint = [](Bounds<float> b, Window& window) {
                                  window.key_state().requested_autoscroll =
                                      Bounds<float>{{b.origin.x, b.origin.y + 30}, {1, 10}};
                                };
                              }
                              return into_any_element(std::move(item));
                            }).w(Length::px(300)).h(Length::px(200)));
  });
  EXPECT_EQ(state->logical_scroll_top(), (ListOffset{1, 0}));
  redraw();
  EXPECT_EQ(state->logical_scroll_top(), (ListOffset{1, 0}));  // satisfied: no further scrolling
}

TEST_F(ListElement, PaddingMovesTheFirstItemDownButNotAside) {
  state = std::make_shared<ListState>(ListAlignment::Top, 0);
  state->reset(20);
  std::map<std::size_t, Bounds<float>> placed;
  open([&](Window&, App&) {
    return into_any_element(list(state, [&](std::size_t index, Window&, App&) {
                              test::BoxElement item{test::sized(100, 20)};
                              item.on_prepaint = [&placed, index](Bounds<float> b, Window&) { placed[index] = b; };
                              return into_any_element(std::move(item));
                            })
                                .p(DefiniteLength::px(10))
                                .w(Length::px(300))
                                .h(Length::px(200)));
  });
  ASSERT_TRUE(placed.contains(0));
  ASSERT_TRUE(placed.contains(1));
  EXPECT_EQ(placed[0].origin, (Point<float>{0, 10}));
  EXPECT_EQ(placed[1].origin, (Point<float>{0, 30}));
}

}  // namespace list_test
}  // namespace
}  // namespace glaze
