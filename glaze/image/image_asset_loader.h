#pragma once
// Image resources (a file path, an address or an embedded asset) fetched and decoded into a
// `RenderImage`; run in the background by the asset store.

#include <filesystem>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/app/assets.h"
#include "glaze/app/future.h"
#include "glaze/app/svg_renderer.h"
#include "glaze/image/render_image.h"

namespace glaze {

struct ResourceUri {
  std::string uri;
  friend bool operator==(const ResourceUri&, const ResourceUri&) = default;
};
struct ResourcePath {
  std::filesystem::path path;
  friend bool operator==(const ResourcePath&, const ResourcePath&) = default;
};
struct ResourceEmbedded {
  std::string name;
  friend bool operator==(const ResourceEmbedded&, const ResourceEmbedded&) = default;
};
using Resource = std::variant<ResourceUri, ResourcePath, ResourceEmbedded>;

// Image files larger than this are not read.
inline constexpr std::uintmax_t kMaxImageResourceBytes = std::uintmax_t{256} << 20;

// The bytes of an HTTP response for `uri`: the transport error with the address as context, or
// the status with the body's first line when the status is no success.
halvo::Result<std::vector<std::uint8_t>> image_bytes_from_response(const std::string& uri,
                                                                   halvo::Result<HttpResponse> response);
halvo::Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path);
halvo::Result<std::vector<std::uint8_t>> read_embedded_image(const AssetSource& assets, const std::string& name);

// Fetches and decodes a resource; an embedded one is read from the renderer's asset source.
Future<halvo::Result<std::shared_ptr<RenderImage>>> load_image_resource(Resource resource,
                                                                         std::shared_ptr<const SvgRenderer> svg_renderer,
                                                                         std::shared_ptr<HttpClient> http);

}  // namespace glaze
