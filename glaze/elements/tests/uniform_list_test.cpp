#include <gtest/gtest.h>

#include <map>

#include "glaze/elements/div.h"
#include "glaze/elements/uniform_list.h"
#include "testing/glaze/window_fixture.h"

namespace glaze {
namespace {
namespace uniform_list_test {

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

  // Rows of 50 by 20 that note where each one is placed.
  static auto rows_recording_y(std::map<std::size_t, float>& row_y) {
    return [&row_y](RowRange range, Window&, App&) {
      std::vector<AnyElement> rows;
      for (std::size_t i = range.start; i < range.end; ++i) {
        test::BoxElement row{test::sized(50, 20)};
        row.on_prepaint = [&row_y, i](Bounds<float> b, Window&) { row_y[i] = b.origin.y; };
        rows.push_back(into_any_element(std::move(row)));
      }
      return rows;
    };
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
  // The last prepaint rendered only the visible rows, and the frame one more row to measure.
  ASSERT_FALSE(rendered.empty());
  EXPECT_EQ(rendered.back().start, 6u);
  EXPECT_EQ(rendered.back().end, 11u);
  rendered.clear();
  redraw();
  ASSERT_EQ(rendered.size(), 2u);
  EXPECT_EQ(rendered[0].start, 0u);
  EXPECT_EQ(rendered[0].end, 1u);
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
    return into_any_element(uniform_list(ElementId::name("rows"), 5, rows_recording_y(row_y))
                                .track_scroll(handle)
                                .w(Length::px(200))
                                .h(Length::px(100)));
  });
  ASSERT_EQ(row_y.size(), 5u);
  EXPECT_FLOAT_EQ(row_y[0], 80);
  EXPECT_FLOAT_EQ(row_y[4], 0);
}

TEST_F(UniformListTest, DecorationsSeeTheVisibleRowsAndPaintOverThem) {
  std::vector<UniformListDecorationInput> seen;
  std::vector<Bounds<float>> placed;
  handle.state().offset_handle.set_offset({0, -30});
  open([&](Window&, App&) {
    return into_any_element(
        uniform_list(ElementId::name("rows"), 100,
                     [](RowRange range, Window&, App&) {
                       std::vector<AnyElement> rows;
                       for (std::size_t i = range.start; i < range.end; ++i)
                         rows.push_back(into_any_element(div().w(Length::px(50)).h(Length::px(20)).bg(black())));
                       return rows;
                     })
            .track_scroll(handle)
            .with_decoration([&](const UniformListDecorationInput& input, Window&, App&) {
              seen.push_back(input);
              return into_any_element(div().size_full().bg(white()).child(test::BoxElement{
                  .style = [] {
                    Style fill;
                    fill.size = {Length::full(), Length::full()};
                    return fill;
                  }(),
                  .on_prepaint = [&](Bounds<float> b, Window&) { placed.push_back(b); }}));
            })
            .pl(DefiniteLength::px(10))
            .w(Length::px(200))
            .h(Length::px(100)));
  });
  ASSERT_FALSE(seen.empty());
  const UniformListDecorationInput& input = seen.back();
  EXPECT_EQ(input.visible_range.start, 1u);
  EXPECT_EQ(input.visible_range.end, 7u);
  EXPECT_EQ(input.bounds, (Bounds<float>{{10, -30}, {190, 100}}));
  EXPECT_EQ(input.scroll_offset, (Point<float>{0, -30}));
  EXPECT_FLOAT_EQ(input.row_height, 20);
  EXPECT_EQ(input.item_count, 100u);
  // Laid out in the decoration size and placed at its origin.
  ASSERT_FALSE(placed.empty());
  EXPECT_EQ(placed.back(), input.bounds);

  // Painted after the rows, clipped to the list.
  const auto quads = update_window([](Window& w, App&) { return w.rendered_frame().scene.quads; });
  std::optional<scene::Quad> decoration;
  std::size_t rows = 0;
  DrawOrder last_row = 0;
  for (const auto& quad : quads) {
    if (quad.background.solid == white()) decoration = quad;
    if (quad.background.solid == black()) {
      ++rows;
      last_row = std::max(last_row, quad.order);
    }
  }
  EXPECT_EQ(rows, 6u);
  ASSERT_TRUE(decoration);
  EXPECT_GT(decoration->order, last_row);
  EXPECT_EQ(decoration->bounds, input.bounds);
  EXPECT_EQ(decoration->content_mask.bounds, (Bounds<float>{{0, 0}, {200, 100}}));
}

TEST_F(UniformListTest, AnEmptyListAsksNoDecoration) {
  int asked = 0;
  open([&](Window&, App&) {
    return into_any_element(uniform_list(ElementId::name("rows"), 0,
                                         [](RowRange, Window&, App&) { return std::vector<AnyElement>{}; })
                                .with_decoration([&](const UniformListDecorationInput&, Window&, App&) {
                                  ++asked;
                                  return into_any_element(div());
                                })
                                .w(Length::px(200))
                                .h(Length::px(100)));
  });
  EXPECT_EQ(asked, 0);
}

TEST_F(UniformListTest, VerticalPaddingIsKeptOnceAtEachEnd) {
  std::map<std::size_t, float> row_y;
  open([&](Window&, App&) {
    return into_any_element(uniform_list(ElementId::name("rows"), 100, rows_recording_y(row_y))
                                .track_scroll(handle)
                                .p(DefiniteLength::px(10))
                                .w(Length::px(200))
                                .h(Length::px(100)));
  });
  EXPECT_FLOAT_EQ(row_y.at(0), 10);
  ASSERT_TRUE(handle.state().last_sizes);
  EXPECT_EQ(handle.state().last_sizes->padded, (Size<float>{180, 100}));
  EXPECT_FLOAT_EQ(handle.state().last_sizes->content.height, 2020);

  // Revealing the last row stops above the bottom padding; an offset past the end is pulled
  // back to the same place.
  handle.state().offset_handle.set_offset({0, -1850});
  handle.state().pending_scroll = PendingRowScroll{99, 0, RowScrollStrategy::Top, false};
  row_y.clear();
  redraw();
  EXPECT_FLOAT_EQ(row_y.at(99) + 20, 90);
  handle.state().offset_handle.set_offset({0, -5000});
  row_y.clear();
  redraw();
  EXPECT_FLOAT_EQ(row_y.at(99) + 20, 90);
}

}  // namespace uniform_list_test
}  // namespace
}  // namespace glaze
