#include "glaze/image/image_asset_loader.h"

#include <fmt/format.h>

#include <fstream>

#include "glaze/image/image_decoding.h"

namespace glaze {

halvo::Result<std::vector<std::uint8_t>> image_bytes_from_response(const std::string& uri,
                                                                   halvo::Result<HttpResponse> response) {
  if (!response) {
    halvo::Error error = std::move(response.error());
    error.with_context(fmt::format("loading image asset from \"{}\"", uri));
    return std::unexpected(std::move(error));
  }
  if (response->status < 200 || response->status >= 300) {
    std::string_view body = response->body;
    std::string_view first = body.substr(0, body.find('\n'));
    while (!first.empty() && std::isspace(static_cast<unsigned char>(first.back()))) first.remove_suffix(1);
    return halvo::fail(fmt::format("loading image asset from \"{}\" failed with status {}: {}", uri, response->status, first));
  }
  return std::vector<std::uint8_t>(response->body.begin(), response->body.end());
}

halvo::Result<std::vector<std::uint8_t>> read_image_file(const std::filesystem::path& path) {
  std::error_code ec;
  auto size = std::filesystem::file_size(path, ec);
  if (ec) return halvo::fail(fmt::format("cannot read image file {}: {}", path.string(), ec.message()));
  if (size > kMaxImageResourceBytes)
    return halvo::fail(fmt::format("image file {} is larger than the bound of {} bytes", path.string(), kMaxImageResourceBytes));
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes(size);
  if (!in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size)))
    return halvo::fail(fmt::format("cannot read image file {}", path.string()));
  return bytes;
}

halvo::Result<std::vector<std::uint8_t>> read_embedded_image(const AssetSource& assets, const std::string& name) {
  auto bytes = assets.load(name);
  if (!bytes) return halvo::fail(fmt::format("Embedded resource not found: {}", name));
  return std::move(*bytes);
}

Future<halvo::Result<std::shared_ptr<RenderImage>>> load_image_resource(Resource resource,
                                                                         std::shared_ptr<const SvgRenderer> svg_renderer,
                                                                         std::shared_ptr<HttpClient> http) {
  halvo::Result<std::vector<std::uint8_t>> bytes = halvo::fail("no bytes");
  if (auto* path = std::get_if<ResourcePath>(&resource)) {
    bytes = read_image_file(path->path);
  } else if (auto* embedded = std::get_if<ResourceEmbedded>(&resource)) {
    bytes = read_embedded_image(svg_renderer->asset_source(), embedded->name);
  } else {
    const std::string& uri = std::get<ResourceUri>(resource).uri;
    auto response = co_await http->get(uri);
    bytes = image_bytes_from_response(uri, std::move(response));
  }
  if (!bytes) co_return std::unexpected(std::move(bytes.error()));
  co_return resource_bytes_to_render_image(*bytes);
}

}  // namespace glaze
