#include <gtest/gtest.h>

#include <map>

#include "glaze/elements/div.h"
#include "glaze/elements/uniform_list.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {

class UniformListTest : public ::testing::Test, public test::WindowTest {
 protected:
  void open_list(std::size_t count) {
    open([this, count](Window&, App&) {
      auto list = uniform_list(ElementId::name("rows"), count, [this](RowRange range, Window&, App&) {
                    rendered.push_back(range);
                    std::vector<AnyElement> rows;
                    for (std::size_t i = range.start; i < range.end; ++i)
                      rows.push_back(into_any_element(div().w(Length::px(50)).h(Length::px(20))));
                    return rows;
                  })
                      .track_scroll(handle)
                      .w(Length::px(200))
                      .h(Length::px(100));
      return into_any_element(std::move(list));
    });
  }
  void redraw() {
    with([&](App& app) { app.notify(root.entity_id()); });
    native->simulate_frame_request();
  }

  UniformListScrollHandle handle;
  std::vector<RowRange> rendered;
};

TEST_F(UniformListTest, DeferredScrollStrategies) {
  open_list(100);
  const std::pair<RowScrollStrategy, float> cases[] = {
      {RowScrollStrategy::Top, -200}, {RowScrollStrategy::Center, -160}, {RowScrollStrategy::Bottom, -120}};
  for (const auto& [strategy, expected] : cases) {
    handle.state().offset_handle.set_offset({0, 0});
    handle.scroll_to_item(10, strategy);
    redraw();
    EXPECT_FLOAT_EQ(handle.offset().y, expected) << static_cast<int>(strategy);
  }
  // The last prepaint rendered only the visible rows (one more for the measurement).
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(rendered.back().start, 6u);
  EXPECT_EQ(rendered.back().end, 11u);
  ASSERT_TRUE(handle.state().last_sizes);
  EXPECT_FLOAT_EQ(handle.state().last_sizes->content.height, 2000);

  // A visible row does not move unless the request is strict.
  handle.state().offset_handle.set_offset({0, -200});
  redraw();
  handle.scroll_to_item(11, RowScrollStrategy::Top);
  redraw();
  EXPECT_FLOAT_EQ(handle.offset().y, -200);
  handle.scroll_to_item_strict(11, RowScrollStrategy::Top);
  redraw();
  EXPECT_FLOAT_EQ(handle.offset().y, -220);
}

TEST_F(UniformListTest, ShortAndEmptyListsStayAtTheTop) {
  open_list(3);
  handle.scroll_to_item(2, RowScrollStrategy::Bottom);
  redraw();
  EXPECT_FLOAT_EQ(handle.offset().y, 0);
  rendered.clear();
  open_list(0);
  handle.scroll_to_item(5, RowScrollStrategy::Top);
  redraw();
  EXPECT_TRUE(rendered.empty());
  EXPECT_FALSE(handle.state().pending_scroll);
}

TEST_F(UniformListTest, AnOffsetPastTheEndIsPulledBack) {
  open_list(10);
  handle.state().offset_handle.set_offset({0, -1000});
  redraw();
  EXPECT_FLOAT_EQ(handle.offset().y, -100);
}

TEST_F(UniformListTest, BottomUpPutsRowZeroAtTheBottom) {
  handle.state().bottom_up = true;
  std::map<std::size_t, float> row_y;
  open([&](Window&, App&) {
    return into_any_element(uniform_list(ElementId::name("rows"), 5, [&](RowRange range, Window&, App&) {
                              std::vector<AnyElement> rows;
                              for (std::size_t i = range.start; i < range.end; ++i) {
                                test::BoxElement row{test::sized(50, 20)};
                                row.on_prepaint = [&row_y, i](Bounds<float> b, Window&) { row_y[i] = b.origin.y; };
                                rows.push_back(into_any_element(std::move(row)));
                              }
                              return rows;
                            })
                                .track_scroll(handle)
                                .w(Length::px(200))
                                .h(Length::px(100)));
  });
  ASSERT_EQ(row_y.size(), 5u);
  EXPECT_FLOAT_EQ(row_y[0], 80);
  EXPECT_FLOAT_EQ(row_y[4], 0);
}

}  // namespace
}  // namespace glaze
