/*
 * Takes the store through a real file, a bad in-memory image and an address with no HTTP client.
 * Each source follows the same cycle: the first request returns nothing and starts a load, the
 * test dispatcher runs until parked, and the next request returns the finished result, be it an
 * image or an error.
 */
#include <gtest/gtest.h>

#include "glaze/image/image_asset_store.h"
#include "glaze/image/tests/encoders.h"
#include "testing/glaze/test_platform.h"
#include "testing/temp_dir.h"

namespace glaze {
namespace {
namespace image_asset_store_test {

TEST(GlazeImageAssetStore, LoadsEachSourceOnceInTheBackgroundAndSharesTheResult) {
  testing::TestPlatform platform;
  auto png = testing::encode_png(testing::solid(4, 2, 9, 9, 9));
  halvo::testing::TempDir dir;
  std::string path = dir.write("a.png", std::string(png.begin(), png.end()));
  ImageAssetStore store(platform.background_executor(), platform.foreground_executor(),
                        std::make_shared<SvgRenderer>(std::make_shared<EmptyAssetSource>()),
                        std::make_shared<app::NullHttpClient>());
  int notified = 0;
  EXPECT_FALSE(store.use_resource(ResourcePath{path}, [&] { ++notified; }).has_value());
  // Adding 100 tells the callbacks apart: had both run, the count would be 101 and not 1.
  EXPECT_FALSE(store.use_resource(ResourcePath{path}, [&] { notified += 100; }).has_value());
  platform.dispatcher()->run_until_parked();
  EXPECT_EQ(notified, 1);  // only the request that started the load hears of it
  auto first = store.use_resource(ResourcePath{path}, {});
  ASSERT_TRUE(first.has_value());
  ASSERT_TRUE(first->has_value()) << first->error().message;
  EXPECT_EQ((**first)->size(0), (Size<int>{4, 2}));
  // Compares shared pointers, so equality means the very same RenderImage.
  EXPECT_EQ(**store.use_resource(ResourcePath{path}, {}), **first);  // the same image, not a new decode

  // Three bytes that are no PNG make the decode fail.
  auto missing = std::make_shared<const Image>(Image{ImageFormat::Png, {1, 2, 3}, 42});
  EXPECT_FALSE(store.use_image(missing, {}).has_value());
  platform.dispatcher()->run_until_parked();
  auto failed = store.use_image(missing, {});
  // The outer optional says the load has finished; the inner result holds its error, so a failure
  // is kept and returned like a success.
  ASSERT_TRUE(failed.has_value());
  EXPECT_FALSE(failed->has_value());

  EXPECT_FALSE(store.use_resource(ResourceUri{"https://example.invalid/x.png"}, {}).has_value());
  platform.dispatcher()->run_until_parked();
  auto no_client = store.use_resource(ResourceUri{"https://example.invalid/x.png"}, {});
  ASSERT_TRUE(no_client.has_value() && !no_client->has_value());
  EXPECT_EQ(no_client->error().message, kNoHttpClient);
}

}  // namespace image_asset_store_test
}  // namespace
}  // namespace glaze
