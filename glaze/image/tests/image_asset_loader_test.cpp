/*
 * Runs load_image_resource to completion against a scripted HTTP client, an in-memory asset map
 * and real temporary files, with no network. The load helper wires these together and polls once,
 * and the tests then check either the decoded size or the exact error text. Since the client gives
 * one stored answer to every request, a test sets it before the load it is meant for.
 */
#include <gtest/gtest.h>

#include <map>

#include "glaze/image/image_asset_loader.h"
#include "glaze/image/tests/encoders.h"
#include "testing/temp_dir.h"

namespace glaze {
namespace {
namespace image_asset_loader_test {

class ScriptedHttpClient final : public HttpClient {
 public:
  // Until a test replaces it, every request fails with this message, which the failure test relies
  // on.
  halvo::Result<HttpResponse> answer = halvo::fail("connection refused");
  // Finishes without suspending, whatever the request, so a load through this client can complete
  // in a single poll.
  Future<halvo::Result<HttpResponse>> send(HttpRequest) override { co_return answer; }
  std::optional<std::string> proxy() const override { return std::nullopt; }
  std::optional<std::string> user_agent() const override { return std::nullopt; }
  Future<halvo::Result<std::string>> resolve(std::string) override { co_return halvo::fail("no"); }
};

class MapAssets final : public AssetSource {
 public:
  std::map<std::string, std::vector<std::uint8_t>> files;
  std::optional<std::vector<std::uint8_t>> load(const std::string& path) const override {
    auto it = files.find(path);
    if (it == files.end()) return std::nullopt;
    return it->second;
  }
  std::vector<std::string> list(const std::string&) const override { return {}; }
};

halvo::Result<std::shared_ptr<RenderImage>> load(Resource resource, std::shared_ptr<const AssetSource> assets,
                                                 std::shared_ptr<HttpClient> http) {
  // The asset source reaches the loader only through the SVG renderer, so embedded paths are
  // looked up there.
  FutureDriver<halvo::Result<std::shared_ptr<RenderImage>>> driver(load_image_resource(std::move(resource), std::make_shared<SvgRenderer>(std::move(assets)), http));
  // The fakes never wait, so the first poll must finish the load; take needs that finished result.
  EXPECT_EQ(driver.poll(Waker{}), Poll::Ready);
  return driver.take();
}

TEST(GlazeImageAssetLoader, LoadsFromAPathAnEmbeddedAssetAndAnAddress) {
  auto png = testing::encode_png(testing::solid(2, 3, 1, 2, 3));
  halvo::testing::TempDir dir;
  std::string path = dir.write("a.png", std::string(png.begin(), png.end()));
  auto assets = std::make_shared<MapAssets>();
  assets->files["icons/a.png"] = png;
  auto http = std::make_shared<ScriptedHttpClient>();
  http->answer = HttpResponse{200, {}, std::string(png.begin(), png.end())};
  // The same PNG bytes stand behind all three kinds of source, so each must decode to the same 2 ×
  // 3 size.
  for (Resource resource : {Resource{ResourcePath{path}}, Resource{ResourceEmbedded{"icons/a.png"}},
                            Resource{ResourceUri{"https://example.invalid/a.png"}}}) {
    auto image = load(resource, assets, http);
    ASSERT_TRUE(image.has_value()) << image.error().message;
    EXPECT_EQ((*image)->size(0), (Size<int>{2, 3}));
  }
}

TEST(GlazeImageAssetLoader, FailuresKeepTheirMessages) {
  auto assets = std::make_shared<MapAssets>();
  auto http = std::make_shared<ScriptedHttpClient>();
  auto missing = load(ResourceEmbedded{"icons/none.svg"}, assets, http);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().message, "Embedded resource not found: icons/none.svg");

  // Uses the client's initial answer, so this has to run before the 404 is set below. The
  // transport's message stays unchanged and the address is added as context.
  auto refused = load(ResourceUri{"https://example.invalid/x.png"}, assets, http);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, "connection refused");
  ASSERT_EQ(refused.error().context.size(), 1u);
  EXPECT_EQ(refused.error().context[0], "loading image asset from \"https://example.invalid/x.png\"");

  // Of a failed response's body, only the first line reaches the message, without its trailing
  // spaces.
  http->answer = HttpResponse{404, {}, "<html>Not Found   \n<body>more</body>\n</html>"};
  auto not_found = load(ResourceUri{"https://example.invalid/x.png"}, assets, http);
  ASSERT_FALSE(not_found.has_value());
  EXPECT_EQ(not_found.error().message,
            "loading image asset from \"https://example.invalid/x.png\" failed with status 404: <html>Not Found");

  // Only the failure is checked here, not its text.
  auto no_file = load(ResourcePath{"/nonexistent/image.png"}, assets, http);
  EXPECT_FALSE(no_file.has_value());
}

}  // namespace image_asset_loader_test
}  // namespace
}  // namespace glaze
