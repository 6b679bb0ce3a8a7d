#pragma once
// librsvg, opened at the first SVG decode rather than at start-up: with cairo, pango,
// gdk-pixbuf and libxml2 behind it, it is the heaviest library the image decoders use, and
// most runs decode no SVG. cairo and GLib's two calls are resolved through the same opened
// library, whose own dependencies they are. The function table is our own; the headers only
// give it its types.

#include <librsvg/rsvg.h>

#include "foundation/result.h"

namespace glaze {

inline constexpr const char* kSvgLibrary = "librsvg-2.so.2";

#define GLAZE_SVG_FUNCTIONS(X)                 \
  X(rsvg_handle_new_from_data)                 \
  X(rsvg_handle_get_intrinsic_size_in_pixels)  \
  X(rsvg_handle_render_document)               \
  X(cairo_image_surface_create)                \
  X(cairo_image_surface_get_data)              \
  X(cairo_image_surface_get_stride)            \
  X(cairo_surface_status)                      \
  X(cairo_surface_flush)                       \
  X(cairo_surface_destroy)                     \
  X(cairo_create)                              \
  X(cairo_scale)                               \
  X(cairo_destroy)                             \
  X(g_error_free)                              \
  X(g_object_unref)

struct SvgFunctions {
#define GLAZE_SVG_DECLARE(name) decltype(&::name) name = nullptr;
  GLAZE_SVG_FUNCTIONS(GLAZE_SVG_DECLARE)
#undef GLAZE_SVG_DECLARE
};

// Opens `library` and resolves every function of the table; why it could not otherwise. The
// library stays loaded for the rest of the process (GLib's types cannot be unregistered).
halvo::Result<SvgFunctions> open_svg_library(const char* library);

// The process's librsvg (kSvgLibrary), opened once, on first call.
halvo::Result<const SvgFunctions*> svg_library();

}  // namespace glaze
