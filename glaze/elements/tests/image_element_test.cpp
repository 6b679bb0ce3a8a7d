// The image element in a real window of the test platform: sized by its picture, loaded in the
// background, replaced by its fallback when loading fails.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/image/image_decoding.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace glaze {
namespace {

class ImageElementTest : public ::testing::Test, public test::WindowTest {
 protected:
  const Scene& scene() {
    return *update_window([](Window& w, App&) { return &w.rendered_frame().scene; });
  }
  void draw() {
    update_window([](Window& w, App& app) {
      w.refresh();
      w.draw(app);
      return 0;
    });
  }
};

std::shared_ptr<RenderImage> picture(std::uint32_t w, std::uint32_t h, float scale = 1) {
  std::vector<ImageFrame> frames{ImageFrame{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), {0, 1}}};
  return std::make_shared<RenderImage>(std::move(frames), scale);
}

Div marker() { return div().w(Length::px(1)).h(Length::px(1)).bg(black()).flex_shrink(0); }

TEST_F(ImageElementTest, AutomaticSidesFollowThePicture) {
  struct Case {
    std::function<Img()> build;
    Point<float> marker_in_row;
  };
  std::vector<Case> cases = {
      {[] { return img(picture(400, 200)); }, {400, 0}},
      {[] { return img(picture(400, 200)).h(Length::px(50)); }, {100, 0}},
      {[] { return img(picture(400, 200)).w(Length::rems(20)); }, {320, 0}},
      {[] { return img(picture(200, 100, 2)); }, {100, 0}},
  };
  for (const auto& c : cases) {
    open([&](Window&, App&) { return into_any_element(div().flex_row().child(c.build().flex_shrink(0)).child(marker())); });
    ASSERT_EQ(scene().quads.size(), 1u);
    EXPECT_EQ(scene().quads[0].bounds.origin, c.marker_in_row);
  }
  open([](Window&, App&) {
    return into_any_element(div().flex_col().child(img(picture(400, 200)).w(Length::rems(20))).child(marker()));
  });
  EXPECT_EQ(scene().quads[0].bounds.origin.y, 160);
}

TEST_F(ImageElementTest, AnimatedImagesAdvanceAFramePerFrameAndRestartForAnotherImage) {
  std::vector<ImageFrame> frames;
  frames.push_back(ImageFrame{10, 10, std::vector<std::uint8_t>(400), {0, 1}});
  frames.push_back(ImageFrame{20, 20, std::vector<std::uint8_t>(1600), {0, 1}});
  auto animated = std::make_shared<RenderImage>(std::move(frames), 1.0f);
  auto shown = std::make_shared<std::shared_ptr<RenderImage>>(animated);
  open([shown](Window&, App&) {
    return into_any_element(
        div().flex_row().child(img(*shown).id(ElementId::name("anim")).flex_shrink(0)).child(marker()));
  });
  std::vector<float> widths;
  for (int i = 0; i < 3; ++i) {
    widths.push_back(scene().quads[0].bounds.origin.x);
    draw();
  }
  EXPECT_EQ(widths, (std::vector<float>{10, 20, 10}));
  // The same element now shows a still image: it starts at that image's first frame.
  draw();  // frame index 1 of the animation
  *shown = picture(30, 30);
  draw();
  EXPECT_EQ(scene().quads[0].bounds.origin.x, 30);
}

TEST_F(ImageElementTest, ResourcesLoadInTheBackgroundAndFailuresShowTheFallback) {
  halvo::testing::TempDir dir;
  std::string missing = dir / "missing.png";
  open([&](Window&, App&) {
    return into_any_element(div().flex_row().child(
        img(Resource{ResourcePath{missing}}).id(ElementId::name("picture")).with_fallback([] {
          return into_any_element(div().w(Length::px(7)).h(Length::px(7)).bg(white()));
        })));
  });
  EXPECT_TRUE(scene().quads.empty());  // nothing yet
  platform->dispatcher()->run_until_parked();
  draw();
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bounds.size, (Size<float>{7, 7}));
}

TEST_F(ImageElementTest, AnInMemoryImageDecodesByItsDeclaredFormat) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)";
  auto image = std::make_shared<const Image>(Image{ImageFormat::Svg, std::vector<std::uint8_t>(svg.begin(), svg.end()), 77});
  open([&](Window&, App&) { return into_any_element(div().flex_row().child(img(image).flex_shrink(0)).child(marker())); });
  platform->dispatcher()->run_until_parked();
  draw();
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bounds.origin.x, 100);  // rendered at scale 1: 100 × 50 pixels, 100 wide
}

}  // namespace
}  // namespace glaze
