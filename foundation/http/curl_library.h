#pragma once
// libcurl, opened at its first use rather than at start-up: its dependency closure (HTTP/2,
// SSH, LDAP, GSSAPI, ...) is large, and most runs of the programs never send a request. The
// function table is our own, resolved by name from the opened library; curl.h only gives it
// its types.

#include <curl/curl.h>

#include "foundation/result.h"

namespace halvo::http {

inline constexpr const char* kCurlLibrary = "libcurl.so.4";

#define HALVO_CURL_FUNCTIONS(X) \
  X(global_init)                \
  X(easy_init)                  \
  X(easy_cleanup)               \
  X(easy_setopt)                \
  X(easy_getinfo)               \
  X(easy_strerror)              \
  X(multi_init)                 \
  X(multi_cleanup)              \
  X(multi_add_handle)           \
  X(multi_remove_handle)        \
  X(multi_perform)              \
  X(multi_poll)                 \
  X(multi_wakeup)               \
  X(multi_info_read)            \
  X(slist_append)               \
  X(slist_free_all)               \
  X(version_info)

struct CurlFunctions {
#define HALVO_CURL_DECLARE(name) decltype(&::curl_##name) name = nullptr;
  HALVO_CURL_FUNCTIONS(HALVO_CURL_DECLARE)
#undef HALVO_CURL_DECLARE
};

// Opens `library` and resolves every function of the table; why it could not otherwise. The
// library stays loaded for the rest of the process (libcurl's global state cannot be undone).
Result<CurlFunctions> open_curl_library(const char* library);

// The process's libcurl (kCurlLibrary), opened and globally initialised once, on first call.
Result<const CurlFunctions*> curl_library();

// Succeeds when the process's libcurl can speak TLS; a build without it could only fail each
// HTTPS request later, so clients that need it refuse to be made.
Status tls_support();

}  // namespace halvo::http
