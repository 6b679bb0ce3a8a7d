#pragma once
// The two rules every address takes on its way into a browser tab: what a user typed becomes one
// canonical HTTP or HTTPS address (or a sentence saying why not), and an address that arrives
// complete (from the renderer, from a retained tab) is checked as it stands. Both admit only web
// addresses with a host and without embedded credentials. Pure functions, safe on any thread.
//
//   normalize_website_address("Example.COM");   // "https://example.com/"
//   normalize_website_address("myhost:8080");   // refused: taken as the scheme "myhost"
//   is_web_address("example.com");              // false: no scheme is inferred here

#include <string>
#include <string_view>
#include <variant>

#include "foundation/url/url.h"

namespace halvo::ui::browser {

inline constexpr std::string_view kEnterAddress = "Enter a website address";
inline constexpr std::string_view kControlCharacters = "Website addresses cannot contain control characters";
inline constexpr std::string_view kInvalidAddressPrefix = "The website address is invalid: ";
inline constexpr std::string_view kNotWebAddress = "Enter an HTTP or HTTPS address without embedded credentials";

// The normalised address, or the refusal sentence.
struct NormalizedAddress {
  std::variant<std::string, std::string> value;  // 0: the address, 1: the refusal
  bool ok() const { return value.index() == 0; }
  const std::string& address() const { return std::get<0>(value); }
  const std::string& refusal() const { return std::get<1>(value); }
};

NormalizedAddress normalize_website_address(std::string_view text);
// Whether what was typed into the Web composer names an address (to open, or to refuse by the
// rules above) rather than a search: it starts with "//", holds "://", writes out its own scheme
// ("javascript:alert(1)", "data:text/html,..."), is an IP address, or is one word whose host part
// has a dot, is "localhost" or starts with "localhost:".
bool names_website_address(std::string_view text);
bool is_web_address(std::string_view text);

// Whether text without "://" names its own scheme rather than a host and port.
bool has_explicit_scheme(std::string_view text);
// A parsed address and whether its text carried a password part (even an empty one, which the
// serialisation drops).
struct ParsedAddress {
  Url url;
  bool password_part = false;
};
Result<ParsedAddress> parse_address(std::string_view text);
// HTTP or HTTPS, a host, no user name and no password part.
bool is_http_web_url(const ParsedAddress& address);

// The host of an address for a start page label, or the text itself when it has none.
std::string address_label(std::string_view address);

}  // namespace halvo::ui::browser
