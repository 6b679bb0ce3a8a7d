// The album progress paint: the closed track, the played part and its caps.

#include <gtest/gtest.h>

#include "glaze/elements/canvas.h"
#include "testing/glaze/window_fixture.h"
#include "ui/contour_paint/album_progress.h"

namespace halvo::contour_paint {
namespace {
namespace album_progress_test {

using glaze::App;
using glaze::Window;
using glaze::contour::Point;

const Outline kSquare = std::make_shared<const std::vector<Point>>(std::vector<Point>{{10, 10}, {20, 10}, {20, 20}, {10, 20}});

class AlbumProgressTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  glaze::Scene paint(double progress, Outline outline = kSquare) {
    open([progress, outline](Window&, App&) {
      return glaze::into_any_element(
          glaze::canvas<Outline>([outline](glaze::Bounds<float>, Window&, App&) { return outline; },
                                 [progress](glaze::Bounds<float>, Outline& o, Window& w, App&) {
                                   paint_album_progress(progress, 2, o, w);
                                 })
              .id(glaze::ElementId::name("music.album.progress")));
    });
    return update_window([](Window& w, App&) { return w.rendered_frame().scene; });
  }
};

TEST_F(AlbumProgressTest, TrackProgressAndCaps) {
  const glaze::Scene none = paint(0);
  EXPECT_EQ(none.paths.size(), 1u);  // the track alone
  EXPECT_TRUE(none.quads.empty());

  const glaze::Scene full = paint(1);
  EXPECT_EQ(full.paths.size(), 2u);  // track and the closed progress, no caps
  EXPECT_TRUE(full.quads.empty());

  const glaze::Scene half = paint(0.5);
  ASSERT_EQ(half.paths.size(), 2u);
  ASSERT_EQ(half.quads.size(), 2u);  // a round cap at each end
  EXPECT_EQ(half.quads[0].bounds, (glaze::Bounds<float>{{9, 9}, {2, 2}}));
  EXPECT_EQ(half.quads[1].bounds, (glaze::Bounds<float>{{19, 19}, {2, 2}}));
  EXPECT_EQ(half.quads[1].corner_radii.top_left, 1);

  EXPECT_TRUE(paint(0.5, std::make_shared<const std::vector<Point>>()).paths.empty());
}

TEST(AlbumProgressEnd, WalksTheClosedOutline) {
  EXPECT_EQ(progress_end(*kSquare, 0.5), (Point{20, 20}));  // two sides of four
  EXPECT_EQ(progress_end(*kSquare, 0.125), (Point{15, 10}));
  EXPECT_EQ(progress_end(*kSquare, 1), (Point{10, 10}));  // all the way round, closing segment last
  EXPECT_EQ(progress_end(*kSquare, 0), (Point{10, 10}));
}

}  // namespace album_progress_test
}  // namespace
}  // namespace halvo::contour_paint
