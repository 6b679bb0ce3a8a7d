// The image element in a real window of the test platform: sized by its picture, loaded in the
// background, replaced by its fallback when loading fails.

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <array>

#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/image/image_decoding.h"
#include "testing/glaze/memory_atlas.h"
#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace glaze {
namespace {
namespace image_element_test {

// The tests share one method: open a window on a tree, let background work finish, draw again and
// read the scene. Image sizes are mostly read indirectly, from where a one-pixel marker placed
// after the image ends up.
class ImageElementTest : public ::testing::Test, public test::WindowTest {
 protected:
  // Set in the constructor so that the atlas is in place before a test body opens its window.
  ImageElementTest() { platform->window_atlas = std::make_shared<glaze::testing::MemoryAtlas>(); }
  // Refers to the window's current frame, so it is called anew after every draw.
  const Scene& scene() {
    return *update_window([](Window& w, App&) { return &w.rendered_frame().scene; });
  }
  // Draws at once instead of waiting for a frame request; afterwards scene() reflects whatever
  // state the test has just changed.
  void draw() {
    update_window([](Window& w, App& app) {
      w.refresh();
      w.draw(app);
      return 0;
    });
  }
};

// A single frame of zeroed pixels at four bytes each, since the tests look at sizes and not at
// colours. Widening to size_t first keeps the product from wrapping in 32 bits. The scale divides
// the laid-out size: 200 by 100 at scale 2 takes 100 by 50.
std::shared_ptr<RenderImage> picture(std::uint32_t w, std::uint32_t h, float scale = 1) {
  std::vector<ImageFrame> frames{ImageFrame{w, h, std::vector<std::uint8_t>(static_cast<std::size_t>(w) * h * 4), {0, 1}}};
  return std::make_shared<RenderImage>(std::move(frames), scale);
}

// Its background makes it a quad, and its origin equals the space taken by whatever precedes it in
// the row or column. Without flex_shrink(0) a full row could squeeze it.
Div marker() { return div().w(Length::px(1)).h(Length::px(1)).bg(black()).flex_shrink(0); }

// Setting one side derives the other from the picture's 2:1 ratio: a height of 50 gives a width of
// 100. 20 rems are 320 pixels at 16 pixels each, which gives a height of 160, checked in a column
// at the end.
TEST_F(ImageElementTest, AutomaticSidesFollowThePicture) {
  struct Case {
    // A factory and not a stored element, because building and drawing an element consumes it.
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
    // The image must not shrink either, or the marker would measure the room in the row instead of
    // the picture.
    open([&](Window&, App&) { return into_any_element(div().flex_row().child(c.build().flex_shrink(0)).child(marker())); });
    ASSERT_EQ(scene().quads.size(), 1u);
    EXPECT_EQ(scene().quads[0].bounds.origin, c.marker_in_row);
  }
  open([](Window&, App&) {
    return into_any_element(div().flex_col().child(img(picture(400, 200)).w(Length::rems(20))).child(marker()));
  });
  EXPECT_EQ(scene().quads[0].bounds.origin.y, 160);
}

// The two frames differ in width, 10 and 20, so the marker's position tells which one is showing.
TEST_F(ImageElementTest, AnimatedImagesAdvanceAFramePerFrameAndRestartForAnotherImage) {
  std::vector<ImageFrame> frames;
  frames.push_back(ImageFrame{10, 10, std::vector<std::uint8_t>(400), {0, 1}});
  frames.push_back(ImageFrame{20, 20, std::vector<std::uint8_t>(1600), {0, 1}});
  auto animated = std::make_shared<RenderImage>(std::move(frames), 1.0f);
  // A pointer to the pointer: the build callback reads through it on every draw, so assigning a
  // new picture later changes what the open window shows.
  auto shown = std::make_shared<std::shared_ptr<RenderImage>>(animated);
  open([shown](Window&, App&) {
    // The id ties the animation position to this element across frames, as the element itself is
    // rebuilt for each draw.
    return into_any_element(
        div().flex_row().child(img(*shown).id(ElementId::name("anim")).flex_shrink(0)).child(marker()));
  });
  std::vector<float> widths;
  for (int i = 0; i < 3; ++i) {
    // Read before drawing, so the first value belongs to the frame that open() drew. The third is
    // 10 again because the animation wraps after its two frames.
    widths.push_back(scene().quads[0].bounds.origin.x);
    draw();
  }
  EXPECT_EQ(widths, (std::vector<float>{10, 20, 10}));
  // The same element now shows a still image: it starts at that image's first frame.
  draw();  // frame index 1 of the animation
  *shown = picture(30, 30);
  // A still image has one frame, so a position of 1 carried over from the animation would point
  // past its end.
  draw();
  EXPECT_EQ(scene().quads[0].bounds.origin.x, 30);
}

TEST_F(ImageElementTest, ResourcesLoadInTheBackgroundAndFailuresShowTheFallback) {
  halvo::testing::TempDir dir;
  // Never created, so the load has to fail.
  std::string missing = dir / "missing.png";
  open([&](Window&, App&) {
    return into_any_element(div().flex_row().child(
        img(Resource{ResourcePath{missing}}).id(ElementId::name("picture")).with_fallback([] {
          return into_any_element(div().w(Length::px(7)).h(Length::px(7)).bg(white()));
        })));
  });
  EXPECT_TRUE(scene().quads.empty());  // nothing yet
  // Runs the queued load to its failure. The scene stays as it was until the next draw asks for
  // the result.
  platform->dispatcher()->run_until_parked();
  draw();
  // The row has no background, so this one quad is the fallback.
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bounds.size, (Size<float>{7, 7}));
}

// The bytes carry no file name, so the declared format is what marks them as SVG. Decoding runs in
// the background, hence the second draw before anything is measured.
TEST_F(ImageElementTest, AnInMemoryImageDecodesByItsDeclaredFormat) {
  std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"/>)";
  auto image = std::make_shared<const Image>(Image{ImageFormat::Svg, std::vector<std::uint8_t>(svg.begin(), svg.end()), 77});
  open([&](Window&, App&) { return into_any_element(div().flex_row().child(img(image).flex_shrink(0)).child(marker())); });
  platform->dispatcher()->run_until_parked();
  draw();
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bounds.origin.x, 100);  // rendered at scale 1: 100 × 50 pixels, 100 wide
}

// Stands in for an image cache: gives every resource the same answer and counts the loads.
class CountingImageCache final : public ImageCache {
 public:
  // The answer has three forms: nullopt for still loading, an error for a failed load, and a
  // picture.
  explicit CountingImageCache(std::optional<ImageLoadResult> answer) : answer(std::move(answer)) {}
  std::optional<ImageLoadResult> load(const Resource&, Window&, App&) override {
    // Counts calls, not distinct resources. An element may ask several times while it is laid out
    // and painted, so the tests check only whether the count is above zero.
    ++loads;
    return answer;
  }
  // Open to change during a test, which lets a pending load finish between two draws.
  std::optional<ImageLoadResult> answer;
  int loads = 0;
};

// The returned provider hands out the same cache on every call, so its count and answer carry over
// from frame to frame.
ImageCacheProvider provide(std::shared_ptr<CountingImageCache> cache) {
  return [cache](Window&, App&) -> std::shared_ptr<ImageCache> { return cache; };
}

// One asset name, a different square under it in each source.
class SquareAssets final : public AssetSource {
 public:
  // The side fills both the width and the height, so the size drawn reveals which source was read.
  explicit SquareAssets(int side)
      : svg(fmt::format(R"(<svg xmlns="http://www.w3.org/2000/svg" width="{0}" height="{0}"/>)", side)) {}
  std::optional<std::vector<std::uint8_t>> load(const std::string& path) const override {
    // Any other name counts as not found.
    if (path != "icons/square.svg") return std::nullopt;
    return std::vector<std::uint8_t>(svg.begin(), svg.end());
  }
  std::vector<std::string> list(const std::string&) const override { return {}; }
  std::string svg;
};

// Loaded images are remembered by name, and here the name stays the same while the source changes.
// The sides 40 and 60 tell the two sources apart.
TEST_F(ImageElementTest, ReplacingTheAssetSourceDrawsTheNextSvgFromTheNewSource) {
  const auto square_then_marker = [](Window&, App&) {
    return into_any_element(
        div().flex_row().child(img(Resource{ResourceEmbedded{"icons/square.svg"}}).flex_shrink(0)).child(marker()));
  };
  // Returns the marker's x, which is the image's side. It uses EXPECT because ASSERT needs a
  // function returning void, and then avoids indexing an empty list by returning -1, which matches
  // no expected side.
  const auto shown_side = [&] {
    draw();  // asks for the asset; the load runs in the background
    platform->dispatcher()->run_until_parked();
    draw();
    EXPECT_EQ(scene().quads.size(), 1u);
    return scene().quads.empty() ? -1.0f : scene().quads[0].bounds.origin.x;
  };
  // Holding on to the old renderer also keeps its address from being reused, so the comparison
  // below really tells two objects apart.
  std::shared_ptr<const SvgRenderer> first_renderer;
  with([&](App& app) {
    app.set_asset_source(std::make_shared<SquareAssets>(40));
    first_renderer = app.svg_renderer();
  });
  // Opened once: the second picture has to appear in the same window by redrawing alone.
  open(square_then_marker);
  EXPECT_EQ(shown_side(), 40);

  with([&](App& app) {
    app.set_asset_source(std::make_shared<SquareAssets>(60));
    ASSERT_NE(app.svg_renderer(), first_renderer);
    EXPECT_TRUE(app.svg_renderer()->asset_source().load("icons/square.svg").has_value());
  });
  // The image was loaded once already under this name: only the new renderer's fresh store reads
  // the new source.
  EXPECT_EQ(shown_side(), 60);
  // Only the new picture is painted, without the old one beside it.
  EXPECT_EQ(scene().polychrome_sprites.size(), 1u);
}

// Each possible source yields a different size: 10 from the element's own cache, 20 from the outer
// one, 30 from the inner one and 40 from the asset store. The size drawn therefore names the
// source, and the load counts show that no other cache was asked.
TEST_F(ImageElementTest, ResourcesLoadThroughTheElementsCacheElseTheWindowsCurrentCacheElseTheAssetStore) {
  halvo::testing::TempDir dir;
  // No raster signature: the asset store renders it as SVG at scale 2, 80 pixels laid out at 40.
  const Resource file{ResourcePath{dir.write("forty.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"/>)")}};
  struct Caches {
    std::shared_ptr<CountingImageCache> own, outer, inner;
  };
  struct Case {
    const char* name;
    std::function<AnyElement(const Caches&)> build;
    float side;  // of the image laid out and painted
    std::array<int, 3> used;  // whether own, outer and inner were asked
  };
  // Without an argument the image gets no cache of its own and has to use the window's current one
  // or the asset store.
  const auto shown = [&file](std::shared_ptr<ImageCache> own = nullptr) {
    return img(file).image_cache(std::move(own)).flex_shrink(0);
  };
  const std::vector<Case> cases = {
      {"the element's own cache wins",
       [&](const Caches& c) {
         // The outer provider is present as well, so the own cache is shown to win and not merely
         // to be the only choice.
         return into_any_element(div().image_cache(provide(c.outer)).flex_row().child(shown(c.own)).child(marker()));
       },
       10, {1, 0, 0}},
      {"the window's current cache inside a div with a provider",
       [&](const Caches& c) {
         return into_any_element(div().image_cache(provide(c.outer)).flex_row().child(shown()).child(marker()));
       },
       20, {0, 1, 0}},
      {"the innermost provider is current",
       [&](const Caches& c) {
         return into_any_element(div().image_cache(provide(c.outer)).child(
             div().image_cache(provide(c.inner)).flex_row().child(shown()).child(marker())));
       },
       30, {0, 0, 1}},
      {"the outer cache is current again after an inner div",
       [&](const Caches& c) {
         // The inner div is an empty sibling drawn before the image. If its cache stayed current
         // after it ended, the image would come out 30 wide.
         return into_any_element(div().image_cache(provide(c.outer)).flex_row().child(div().image_cache(provide(c.inner)))
                                     .child(shown()).child(marker()));
       },
       20, {0, 1, 0}},
      {"outside the div with a provider: the asset store",
       [&](const Caches& c) {
         // The same check with no enclosing provider: once the sibling ends there is no current
         // cache, and the file itself is loaded.
         return into_any_element(div().flex_row().child(div().image_cache(provide(c.outer))).child(shown()).child(marker()));
       },
       40, {0, 0, 0}},
      {"no cache at all: the asset store",
       [&](const Caches&) { return into_any_element(div().flex_row().child(shown()).child(marker())); }, 40, {0, 0, 0}},
      {"a decoded image asks no cache",
       [&](const Caches& c) {
         // It has both its own and a surrounding cache, yet the picture is already in hand and
         // there is nothing to look up.
         return into_any_element(div().image_cache(provide(c.outer)).flex_row()
                                     .child(img(picture(50, 50)).image_cache(c.own).flex_shrink(0)).child(marker()));
       },
       50, {0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made afresh for every case, so the counts start at zero.
    Caches caches{std::make_shared<CountingImageCache>(ImageLoadResult(picture(10, 10))),
                  std::make_shared<CountingImageCache>(ImageLoadResult(picture(20, 20))),
                  std::make_shared<CountingImageCache>(ImageLoadResult(picture(30, 30)))};
    open([&](Window&, App&) { return c.build(caches); });
    // Matters for the cases that reach the asset store, which loads in the background; the
    // counting caches answer at once.
    platform->dispatcher()->run_until_parked();
    draw();
    ASSERT_EQ(scene().quads.size(), 1u);
    EXPECT_EQ(scene().quads[0].bounds.origin, (Point<float>{c.side, 0}));
    ASSERT_EQ(scene().polychrome_sprites.size(), 1u);  // painted from the same source it was laid out by
    // Checks the painted size on its own, since the marker only proves the laid-out one.
    EXPECT_EQ(scene().polychrome_sprites[0].bounds.size, (Size<float>{c.side, c.side}));
    // Each comparison turns into 0 or 1, whatever the number of calls.
    EXPECT_EQ((std::array<int, 3>{caches.own->loads > 0, caches.outer->loads > 0, caches.inner->loads > 0}), c.used);
  }
}

// The file exists and would load as a 40 pixel picture. Falling through to the asset store would
// therefore show up as a sprite with the marker at 40.
TEST_F(ImageElementTest, ACachesAnswerIsFinalEvenWhenTheAssetStoreCouldLoadTheResource) {
  halvo::testing::TempDir dir;
  const Resource file{ResourcePath{dir.write("forty.svg", R"(<svg xmlns="http://www.w3.org/2000/svg" width="40" height="40"/>)")}};
  struct Case {
    const char* name;
    std::optional<ImageLoadResult> answer;
    // While loading there is just the marker, at 0. After a failure the 7 pixel fallback comes
    // first and pushes the marker to 7.
    std::size_t quads;  // the fallback's and the marker's
    float marker_x;
  };
  const std::vector<Case> cases = {
      {"still loading shows nothing", std::nullopt, 1, 0},
      {"a failure shows the fallback", ImageLoadResult(std::unexpected(halvo::Error("no such picture"))), 2, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto cache = std::make_shared<CountingImageCache>(c.answer);
    open([&](Window&, App&) {
      return into_any_element(div().flex_row().child(img(file).image_cache(cache).with_fallback([] {
        return into_any_element(div().w(Length::px(7)).h(Length::px(7)).bg(white()));
      })).child(marker()));
    });
    platform->dispatcher()->run_until_parked();
    draw();
    EXPECT_TRUE(scene().polychrome_sprites.empty());
    ASSERT_EQ(scene().quads.size(), c.quads);
    // The marker is the last child and so the last quad painted, with or without a fallback before
    // it.
    EXPECT_EQ(scene().quads.back().bounds.origin.x, c.marker_x);
  }
}

// The delay is 200 milliseconds, reached here in steps of 100, 100 and 1. The element must appear
// only past it, so a quick load never flashes a placeholder.
TEST_F(ImageElementTest, TheLoadingElementShowsOnlyOnceLoadingTookLongerThanTheDelay) {
  // An empty answer keeps the image loading for as long as the test wants, and the address is
  // never fetched.
  auto cache = std::make_shared<CountingImageCache>(std::nullopt);
  open([&](Window&, App&) {
    return into_any_element(div().flex_row().child(
        img(Resource{ResourceUri{"https://example.invalid/slow.png"}}).id(ElementId::name("slow")).image_cache(cache)
            .flex_shrink(0).with_loading([] { return into_any_element(div().w(Length::px(7)).h(Length::px(7)).bg(white())); })));
  });
  // Moves the test clock, lets the timers that came due run, then redraws; no real time passes.
  const auto after = [&](std::chrono::milliseconds elapsed) {
    platform->dispatcher()->advance_clock(elapsed);
    platform->dispatcher()->run_until_parked();
    draw();
  };
  after(std::chrono::milliseconds(100));
  EXPECT_TRUE(scene().quads.empty());
  after(std::chrono::milliseconds(100));  // exactly the delay: not yet
  EXPECT_TRUE(scene().quads.empty());
  after(std::chrono::milliseconds(1));
  ASSERT_EQ(scene().quads.size(), 1u);
  EXPECT_EQ(scene().quads[0].bounds.size, (Size<float>{7, 7}));
  // The next draw asks the cache again, so the picture replaces the loading element without
  // further waiting.
  cache->answer = ImageLoadResult(picture(30, 30));
  draw();
  EXPECT_TRUE(scene().quads.empty());
  ASSERT_EQ(scene().polychrome_sprites.size(), 1u);
  EXPECT_EQ(scene().polychrome_sprites[0].bounds.size, (Size<float>{30, 30}));
}

TEST_F(ImageElementTest, AnImageTakesClicksAndPaintsItsBackgroundLikeADiv) {
  int clicks = 0;
  open([&](Window&, App&) {
    return into_any_element(div().w(Length::px(400)).h(Length::px(300)).child(
        img(picture(40, 40)).id(ElementId::name("picture")).bg(white()).on_click([&](const ClickEvent&, Window&, App&) {
          ++clicks;
        })));
  });
  ASSERT_EQ(scene().quads.size(), 1u);
  // The background covers the picture's 40 by 40 and not the 400 by 300 parent.
  EXPECT_EQ(scene().quads[0].bounds, (Bounds<float>{{0, 0}, {40, 40}}));
  ASSERT_EQ(scene().polychrome_sprites.size(), 1u);
  // The first point lies on the picture; the second misses it but is still inside the parent.
  for (Point<float> at : {Point<float>{10, 10}, Point<float>{100, 100}}) {
    native->simulate_input(MouseDownEvent{MouseButton::Left, at, {}, 1, false});
    // A frame request between press and release gives the window the chance to rebuild its
    // elements, so the press must be remembered beyond the element that received it.
    native->simulate_frame_request();
    native->simulate_input(MouseUpEvent{MouseButton::Left, at, {}, 1});
    native->simulate_frame_request();
  }
  EXPECT_EQ(clicks, 1);  // only the press and release on the picture
}

}  // namespace image_element_test
}  // namespace
}  // namespace glaze
