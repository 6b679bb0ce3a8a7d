/*
 * Loads libssl with dlopen and fills a table of function pointers from it. tls_library() does this
 * once for the process and keeps the result, success or failure, and tls() hands out the table or
 * aborts.
 */
#include "jux/crypto/tls_library.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

namespace jux::crypto {

halvo::Result<TlsFunctions> open_tls_library(const char* library) {
  void* handle = dlopen(library, RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* why = dlerror();
    return halvo::fail(fmt::format("TLS needs {}: {}", library, why != nullptr ? why : "not found"));
  }
  TlsFunctions table;
  const char* missing = nullptr;
// Expanded once for each table entry; `missing` keeps the first name that failed.
#define JUX_TLS_RESOLVE(name)                                                \
  table.name = reinterpret_cast<decltype(table.name)>(dlsym(handle, #name)); \
  if (table.name == nullptr && missing == nullptr) missing = #name;
  JUX_TLS_FUNCTIONS(JUX_TLS_RESOLVE)
#undef JUX_TLS_RESOLVE
  if (missing != nullptr) {
    // Only a failed load closes the handle. On success it stays open, since the table's pointers
    // lead into the library.
    dlclose(handle);
    return halvo::fail(fmt::format("TLS needs {} from {}, which lacks it", missing, library));
  }
  return table;
}

halvo::Result<const TlsFunctions*> tls_library() {
  static std::once_flag once;
  static halvo::Result<TlsFunctions> opened = halvo::fail("libssl was not opened");
  std::call_once(once, [] { opened = open_tls_library(kTlsLibrary); });
  if (!opened) return halvo::fail(opened.error());
  return &*opened;
}

const TlsFunctions& tls() {
  auto opened = tls_library();
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().describe().c_str());
    std::abort();
  }
  return **opened;
}

}  // namespace jux::crypto
