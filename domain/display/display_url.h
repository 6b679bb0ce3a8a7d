#pragma once
// Which addresses a display view may show and where a shown page may navigate. All comparisons
// use the parsed, normalised URL, except the raw-text checks for "://", "@" and controls.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/url/url.h"

namespace halvo::display {

inline constexpr std::size_t kMaxUrlBytes = 8192;

struct PageOrigin {
  std::string scheme;
  std::string host;  // serialised: "localhost", "127.0.0.1", "[::1]"
  std::uint16_t port = 0;
  friend bool operator==(const PageOrigin&, const PageOrigin&) = default;
};

struct ViewOrigin {
  std::string scheme;
  std::string host;
  std::uint16_t port = 0;
  bool unrestricted = true;  // false pins navigation to scheme, host and port
  friend bool operator==(const ViewOrigin&, const ViewOrigin&) = default;
};

// Credential-free http/https on "localhost", "127.0.0.1" or "[::1]".
// "localhost" passes by name: whoever connects must reach it only on loopback addresses
// (the HTTP client pins such names, foundation/http/loopback.h), never through a resolver
// that could answer otherwise.
Status validate_display_url(std::string_view text);
// An absolute, credential-free http/https address with a host.
Result<Url> parse_page_url(std::string_view text);
Result<PageOrigin> page_origin(const Url& url);
Result<ViewOrigin> view_origin(std::string_view text);
Status check_navigation(const ViewOrigin& origin, std::string_view target);

}  // namespace halvo::display
