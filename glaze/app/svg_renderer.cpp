/*
 * Turns SVG bytes into a tightly packed RGBA pixmap through the function table that `svg_library`
 * yields, so a library that fails to load ends the call before any parsing. The document's own
 * size and the request give one scale, which fixes the pixel size. That size is checked before
 * cairo allocates a surface, and the drawn surface is then copied out pixel by pixel. Failures
 * come back as error results.
 */
#include "glaze/app/svg_renderer.h"

#include <fmt/format.h>

#include <string>

#include "glaze/app/svg_library.h"

namespace glaze {

// The bound is inclusive: 10000 x 5000 passes, 10001 x 5000 fails.
halvo::Status check_frame_size(std::uint64_t width, std::uint64_t height) {
  if (width * height > kMaxImageFramePixels)
    return halvo::fail(fmt::format("image frame of {} x {} pixels exceeds the bound of {} pixels per frame", width, height,
                                   kMaxImageFramePixels));
  return {};
}

halvo::Result<SvgPixmap> SvgRenderer::render_pixmap(std::span<const std::uint8_t> bytes, SvgSizeRequest size) {
  auto library = svg_library();
  if (!library) return halvo::fail(library.error());
  const SvgFunctions& svg = **library;
  GError* error = nullptr;
  // No base file: librsvg then loads no referenced file or address at all.
  RsvgHandle* handle = svg.rsvg_handle_new_from_data(bytes.data(), bytes.size(), &error);
  if (handle == nullptr) {
    // The text belongs to the GError, so it is copied before the error is freed.
    std::string message = error ? error->message : "unknown error";
    if (error) svg.g_error_free(error);
    return halvo::fail(fmt::format("SVG parsing failed: {}", message));
  }
  // Releases the handle on every return below; the surface has no such guard, so each path
  // destroys it by hand.
  struct Unref {
    const SvgFunctions& svg;
    RsvgHandle* h;
    ~Unref() { svg.g_object_unref(h); }
  } unref{svg, handle};
  gdouble doc_width = 0, doc_height = 0;
  // A document whose size is given only relatively has no size of its own: it gets 0 and fails
  // below as an invalid pixmap size.
  if (!svg.rsvg_handle_get_intrinsic_size_in_pixels(handle, &doc_width, &doc_height)) doc_width = doc_height = 0;
  // A width of 200 for a 100 x 50 document gives scale 2, hence 200 x 100. With a zero document
  // size the scale is infinite or NaN, and the product with 0 is NaN.
  double scale = std::holds_alternative<SvgWidth>(size)
                     ? static_cast<double>(std::get<SvgWidth>(size).pixels) / doc_width
                     : static_cast<double>(std::get<SvgScale>(size).factor);
  auto to_u32 = [](double v) -> std::uint32_t {
    // Written negated so that NaN also becomes 0.
    if (!(v > 0)) return 0;
    // Casting an out-of-range double is undefined, so large values saturate and fail the size
    // check.
    if (v > 4294967040.0) return 4294967295u;
    return static_cast<std::uint32_t>(v);
  };
  std::uint32_t width = to_u32(doc_width * scale), height = to_u32(doc_height * scale);
  // At four bytes per pixel, this limit keeps a row's byte count within an int.
  if (width == 0 || height == 0 || width > INT32_MAX / 4 || height > INT32_MAX / 4)
    return halvo::fail(fmt::format("SVG pixmap size {} x {} is invalid", width, height));
  HALVO_TRY_STATUS(check_frame_size(width, height));
  cairo_surface_t* surface = svg.cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width), static_cast<int>(height));
  // Cairo reports failure through an error surface, not a null pointer.
  if (svg.cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {
    svg.cairo_surface_destroy(surface);
    return halvo::fail(fmt::format("SVG pixmap size {} x {} is invalid", width, height));
  }
  cairo_t* cr = svg.cairo_create(surface);
  svg.cairo_scale(cr, scale, scale);
  // In document units; the cairo scale stretches it over the whole surface.
  RsvgRectangle viewport{0, 0, doc_width, doc_height};
  gboolean rendered = svg.rsvg_handle_render_document(handle, cr, &viewport, &error);
  svg.cairo_destroy(cr);
  // Pending drawing must reach memory before the pixels are read directly.
  svg.cairo_surface_flush(surface);
  if (!rendered) {
    std::string message = error ? error->message : "unknown error";
    if (error) svg.g_error_free(error);
    svg.cairo_surface_destroy(surface);
    return halvo::fail(fmt::format("SVG rendering failed: {}", message));
  }
  SvgPixmap pixmap{width, height, std::vector<std::uint8_t>(static_cast<std::size_t>(width) * height * 4)};
  const unsigned char* data = svg.cairo_image_surface_get_data(surface);
  // Rows may be padded, so the source steps by stride while the output stays packed.
  int stride = svg.cairo_image_surface_get_stride(surface);
  for (std::uint32_t y = 0; y < height; ++y) {
    const auto* row = reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < width; ++x) {
      // A native-endian word with alpha on top: 0x80402010 becomes bytes 40 20 10 80, still
      // premultiplied.
      std::uint32_t argb = row[x];
      std::uint8_t* p = &pixmap.rgba[(static_cast<std::size_t>(y) * width + x) * 4];
      p[0] = static_cast<std::uint8_t>(argb >> 16);
      p[1] = static_cast<std::uint8_t>(argb >> 8);
      p[2] = static_cast<std::uint8_t>(argb);
      p[3] = static_cast<std::uint8_t>(argb >> 24);
    }
  }
  svg.cairo_surface_destroy(surface);
  return pixmap;
}

}  // namespace glaze
