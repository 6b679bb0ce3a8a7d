/*
 * Opens libcurl with dlopen, fills the function table from its symbols and shares one globally
 * initialised table with the whole process. The outcome of the first attempt is kept, failure
 * included, so later callers get the same answer without a second try.
 */
#include "foundation/http/curl_library.h"

#include <dlfcn.h>

#include <mutex>

#include <fmt/format.h>

namespace halvo::http {

Result<CurlFunctions> open_curl_library(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return fail(fmt::format("libcurl could not be opened ({}): {}", library, why != nullptr ? why : "not found"));
  }
  CurlFunctions table;
  // Holds the first symbol not found, for the error. The table is returned only if this stays
  // null, so its pointers are all set.
  const char* missing = nullptr;
#define HALVO_CURL_RESOLVE(name)                                                      \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, "curl_" #name)); \
  if (table.name == nullptr && missing == nullptr) missing = "curl_" #name;
  HALVO_CURL_FUNCTIONS(HALVO_CURL_RESOLVE)
#undef HALVO_CURL_RESOLVE
  if (missing != nullptr) {
    dlclose(handle);
    return fail(fmt::format("libcurl ({}) lacks {}", library, missing));
  }
  return table;
}

Result<const CurlFunctions*> curl_library() {
  static std::once_flag once;
  static Result<CurlFunctions> opened = fail("libcurl was not opened");
  // Concurrent first callers wait here, so none sees the table before global_init has run.
  std::call_once(once, [] {
    opened = open_curl_library(kCurlLibrary);
    if (opened && opened->global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) opened = fail("libcurl could not be initialised");
  });
  if (!opened) return fail(opened.error());
  return &*opened;
}

Status tls_support() {
  auto library = curl_library();
  if (!library) return fail(library.error());
  const curl_version_info_data* info = (*library)->version_info(CURLVERSION_NOW);
  if (info == nullptr || (info->features & CURL_VERSION_SSL) == 0) return fail("libcurl was built without TLS");
  return {};
}

}  // namespace halvo::http
