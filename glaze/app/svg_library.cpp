/*
 * Binds the SVG functions at run time and keeps the first outcome, table or error, for every later
 * caller in the process.
 */
#include "glaze/app/svg_library.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace glaze {

halvo::Result<SvgFunctions> open_svg_library(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    // `dlerror` clears its message when read, so it is called once and the result kept.
    const char* why = dlerror();
    return halvo::fail(fmt::format("SVG decoding needs {}: {}", library, why != nullptr ? why : "not found"));
  }
  SvgFunctions table;
  const char* missing = nullptr;
// One token gives the field, its type and the symbol string; only the first missing name is
// reported.
#define GLAZE_SVG_RESOLVE(name)                                              \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name)); \
  if (table.name == nullptr && missing == nullptr) missing = #name;
  GLAZE_SVG_FUNCTIONS(GLAZE_SVG_RESOLVE)
#undef GLAZE_SVG_RESOLVE
  if (missing != nullptr) {
    // Closed only on failure, since a returned table points into the library.
    dlclose(handle);
    return halvo::fail(fmt::format("SVG decoding needs {} from {}, which lacks it", missing, library));
  }
  return table;
}

halvo::Result<const SvgFunctions*> svg_library() {
  static std::once_flag once;
  // A placeholder that `call_once` replaces before it is read.
  static halvo::Result<SvgFunctions> opened = halvo::fail("librsvg was not opened");
  std::call_once(once, [] { opened = open_svg_library(kSvgLibrary); });
  if (!opened) return halvo::fail(opened.error());
  return &*opened;
}

}  // namespace glaze
