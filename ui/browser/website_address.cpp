#include "ui/browser/website_address.h"

#include <array>
#include <cstdint>

namespace halvo::ui::browser {

namespace {

bool ascii_equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Decodes one code point at `i` (advancing it); a malformed byte stands for itself.
char32_t next_code_point(std::string_view text, std::size_t& i) {
  // `i` must be below text.size(). The lead byte's high bits give the length and the mask strips
  // them: for C3 A9, len is 2, C3 & 1F is 3, and (3 << 6) | 29 gives E9, "é".
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = lead < 0x80 ? 1 : (lead >> 5) == 0x6 ? 2 : (lead >> 4) == 0xE ? 3 : (lead >> 3) == 0x1E ? 4 : 1;
  // A sequence cut short by the end of the text counts as a single byte, which keeps text[i + k]
  // below in range.
  if (i + len > text.size()) len = 1;
  char32_t c = len == 1 ? lead : lead & (0x7F >> len);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  i += len;
  return c;
}

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

// Works on code points, not bytes: "ß" is C3 9F, and its second byte alone would fall in the 7F to
// 9F control range.
bool has_control(std::string_view text) {
  for (std::size_t i = 0; i < text.size();)
    if (is_control(next_code_point(text, i))) return true;
  return false;
}

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 || (c >= 0x2000 && c <= 0x200A) ||
         c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into the caller's text, so that storage must outlive the result. Text of nothing
// but white space gives an empty view.
std::string_view trim(std::string_view text) {
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t i = start;
    if (!is_white_space(next_code_point(text, i))) break;
    start = i;
  }
  text.remove_prefix(start);
  // From the end: find the last code point that is not white space.
  std::size_t keep = 0;
  // UTF-8 is decoded forwards, so the whole rest is walked and `keep` ends just past the last
  // visible code point: "a b " gives 3, keeping the inner space.
  for (std::size_t i = 0; i < text.size();) {
    const char32_t c = next_code_point(text, i);
    if (!is_white_space(c)) keep = i;
  }
  return text.substr(0, keep);
}

// The parser's reasons in the words the address field shows.
std::string reason_text(const std::string& reason) {
  // Matched on the whole message; a reason not listed here is shown as the parser worded it.
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 4> kReasons = {{
      {"missing scheme", "relative URL without a base"},
      {"missing host", "empty host"},
      {"invalid host", "invalid domain character"},
      {"invalid port", "invalid port number"},
  }};
  for (const auto& [from, to] : kReasons)
    if (reason == from) return std::string(to);
  return reason;
}

bool is_port(std::string_view text) {
  // One leading "+" is allowed, but "+" alone leaves nothing and is no port.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return false;
  // Any number of digits, leading zeros included ("0080" is port 80), up to 65,535.
  std::uint32_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<std::uint32_t>(c - '0');
    // Checked after each digit, so value is at most 65,535 before the next multiplication and
    // cannot overflow, however long the digits run.
    if (value > 65535) return false;
  }
  return true;
}

}  // namespace

bool has_explicit_scheme(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string_view head = text.substr(0, colon);
  const std::string_view tail = text.substr(colon + 1);
  if (ascii_equal_ignoring_case(head, "http") || ascii_equal_ignoring_case(head, "https")) return true;
  const std::string_view port = tail.substr(0, tail.find_first_of("/?#"));
  // "example.com:8080/a" has a dotted head and a port before the slash, so its colon separates
  // host and port and no scheme is reported.
  if (is_port(port) && (head.find('.') != std::string_view::npos || ascii_equal_ignoring_case(head, "localhost")))
    return false;
  // A character that no scheme may hold means the colon belongs to something later: in
  // "example/a:b" the head is "example/a", so the answer is false.
  for (char c : head) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' ||
                    c == '.';
    if (!ok) return false;
  }
  return true;
}

bool is_http_web_url(const ParsedAddress& address) {
  const Url& url = address.url;
  return (url.scheme == "http" || url.scheme == "https") && url.host && !url.host->empty() && url.username.empty() &&
         url.password.empty() && !address.password_part;
}

Result<ParsedAddress> parse_address(std::string_view text) {
  ParsedAddress parsed{HALVO_TRY(Url::parse(text)), false};
  // The serialisation drops an empty password ("https://:@host"), so look at the text itself:
  // the authority runs from after the scheme's slashes to the first "/", "\\", "?" or "#".
  if (parsed.url.is_special()) {
    std::string_view rest = text.substr(text.find(':') + 1);
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/\\?#"));
    // The last "@" ends the credentials. "u:p@h" has a colon before it, so password_part is true;
    // in "h:80" there is no "@", so the port's colon is not taken for a password.
    const auto at = authority.rfind('@');
    parsed.password_part = at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos;
  }
  return parsed;
}

NormalizedAddress normalize_website_address(std::string_view text) {
  // Both alternatives of the variant are std::string, so the index has to be named; the type alone
  // could not tell a refusal from an address.
  const auto refuse = [](std::string sentence) {
    return NormalizedAddress{std::variant<std::string, std::string>(std::in_place_index<1>, std::move(sentence))};
  };
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return refuse(std::string(kEnterAddress));
  // Runs after trimming, so a newline pasted at the end is simply dropped, while a tab inside the
  // text is refused.
  if (has_control(trimmed)) return refuse(std::string(kControlCharacters));
  std::string candidate;
  if (trimmed.starts_with("//"))
    candidate = "https:" + std::string(trimmed);
  else if (trimmed.find("://") != std::string_view::npos || has_explicit_scheme(trimmed))
    candidate = std::string(trimmed);
  else
    candidate = "https://" + std::string(trimmed);
  auto parsed = parse_address(candidate);
  if (!parsed) return refuse(std::string(kInvalidAddressPrefix) + reason_text(parsed.error().message));
  if (!is_http_web_url(*parsed)) return refuse(std::string(kNotWebAddress));
  return NormalizedAddress{std::variant<std::string, std::string>(std::in_place_index<0>, parsed->url.href())};
}

bool names_website_address(std::string_view text) {
  text = trim(text);
  if (text.empty()) return false;
  if (text.starts_with("//") || text.find("://") != std::string_view::npos) return true;
  // A scheme written out ("javascript:", "data:", "view-source:") is an address attempt that the
  // address rules answer, rather than a search sending the text away: a letter, then letters,
  // digits, "+", "-" or ".", then a colon, in one word. Text with spaces ("python: list
  // comprehension") stays a search, except after the schemes a browser runs or opens by itself,
  // whose content may well hold spaces.
  static constexpr std::array<std::string_view, 8> kContentSchemes = {
      "javascript", "vbscript", "data", "file", "blob", "about", "view-source", "filesystem"};
  const auto colon = text.find(':');
  // A colon in first place leaves an empty head, and head.front() needs at least one character.
  if (colon != std::string_view::npos && colon > 0) {
    const std::string_view head = text.substr(0, colon);
    const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    bool scheme = letter(head.front());
    for (char c : head)
      scheme = scheme && (letter(c) || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.');
    if (scheme) {
      bool spaced = false;
      for (std::size_t i = 0; i < text.size() && !spaced;) spaced = is_white_space(next_code_point(text, i));
      // One word with a scheme is an address. "python: list comprehension" has spaces and an
      // unlisted scheme, so it falls through to the space test below and becomes a search.
      if (!spaced) return true;
      for (auto known : kContentSchemes)
        if (ascii_equal_ignoring_case(head, known)) return true;
    }
  }
  if (text.find_first_of(" \t") != std::string_view::npos) return false;
  // Only the part before the path decides: "what/is.this" has the host "what", without a dot, and
  // stays a search.
  const std::string_view host = text.substr(0, text.find_first_of("/?#"));
  // A bracketed IPv6 host such as "[::1]:80" gets here because "[" cannot start a scheme.
  if (host.starts_with('[')) return true;
  return host.find('.') != std::string_view::npos || host == "localhost" || host.starts_with("localhost:");
}

bool is_web_address(std::string_view text) {
  // Nothing is trimmed here, so a trailing newline that normalize_website_address would drop makes
  // the answer false.
  if (has_control(text)) return false;
  auto parsed = parse_address(text);
  return parsed && is_http_web_url(*parsed);
}

std::string address_label(std::string_view address) {
  auto parsed = Url::parse(address);
  // None of the web rules apply here: a parsed address of another scheme still yields its host,
  // and text that fails to parse is returned unchanged.
  if (!parsed || !parsed->host || parsed->host->empty()) return std::string(address);
  return *parsed->host;
}

}  // namespace halvo::ui::browser
