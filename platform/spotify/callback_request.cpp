/*
 * Judges the head of one HTTP request as a possible sign-in callback and builds the fixed reply
 * for an accepted one. It works purely on the given strings, with no sockets and no shared state.
 * The head is split into lines, then the request line, the headers, the target and the query pairs
 * are checked in turn, and the first failed check returns nullopt. The state is compared before
 * the code or error is looked at, so a request with the wrong state gets no further.
 */
#include "platform/spotify/callback_request.h"

#include <fmt/format.h>

#include <map>
#include <vector>

#include "foundation/url/url.h"
#include "foundation/utf8.h"

namespace halvo::spotify {
namespace {

// Strips only spaces and tabs, the blanks allowed around a header value. The carriage return is
// already gone when lines are split.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Reads bytes as unsigned, so those from 0x80 up, which belong to UTF-8 sequences, do not count as
// control characters.
bool has_control(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7F) return true;
  return false;
}

bool ascii_iequal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

bool is_hex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// Valid only for characters that passed is_hex. 'F' becomes 'f' - 'a' + 10 = 15, so "%2F" decodes
// to 2 * 16 + 15 = 47, a slash.
int hex_value(char c) { return c <= '9' ? c - '0' : (std::tolower(static_cast<unsigned char>(c)) - 'a' + 10); }

// Form decoding: "+" is a space, "%XY" a byte; invalid UTF-8 becomes U+FFFD.
std::string form_decode(std::string_view text) {
  std::string bytes;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') bytes += ' ';
    else if (text[i] == '%' && i + 2 < text.size() && is_hex(text[i + 1]) && is_hex(text[i + 2])) {
      bytes += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
      i += 2;
    } else {
      bytes += text[i];
    }
  }
  // Replacing instead of failing leaves a mark that the caller looks for in order to refuse the
  // pair.
  return replace_invalid_utf8(bytes);
}

}  // namespace

std::optional<CallbackOutcome> judge_callback_head(std::string_view head, std::string_view redirect_address,
                                                   std::string_view expected_state) {
  if (!is_valid_utf8(head)) return std::nullopt;
  std::vector<std::string_view> lines;
  // Splits at line feeds and drops one carriage return before each. The blank line that ends the
  // head becomes an empty entry, which the header loop skips.
  for (std::string_view rest = head; !rest.empty();) {
    auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  if (lines.empty()) return std::nullopt;

  std::vector<std::string_view> parts;
  // Splits at every single space, so a doubled space yields an empty part. "GET  /x HTTP/1.1"
  // gives four parts and fails the count of three.
  for (std::string_view rest = lines[0];;) {
    auto space = rest.find(' ');
    parts.push_back(rest.substr(0, space));
    if (space == std::string_view::npos) break;
    rest.remove_prefix(space + 1);
  }
  if (parts.size() != 3 || parts[0] != "GET" || (parts[2] != "HTTP/1.0" && parts[2] != "HTTP/1.1")) return std::nullopt;
  std::string_view target = parts[1];
  if (!target.starts_with('/') || target.starts_with("//") || target.find('#') != std::string_view::npos ||
      has_control(target))
    return std::nullopt;

  auto redirect = Url::parse(redirect_address);
  if (!redirect || !redirect->host) return std::nullopt;
  const std::string expected_host = fmt::format("{}:{}", *redirect->host, redirect->port_or_default().value_or(0));

  std::optional<std::string> host;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (line.empty()) continue;
    auto colon = line.find(':');
    // A header line needs a colon with a name before it. The name may hold only letters, digits
    // and hyphens, which also refuses a blank before the colon and a folded continuation line.
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    std::string_view name = line.substr(0, colon), value = trim(line.substr(colon + 1));
    for (char c : name)
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-') return std::nullopt;
    if (ascii_iequal(name, "host")) {
      // Two Host headers would leave open which one counts, so the second refuses the request even
      // if they agree.
      if (host) return std::nullopt;
      host = std::string(value);
    } else if (ascii_iequal(name, "transfer-encoding")) {
      // A callback carries no body: any Transfer-Encoding is refused, and Content-Length passes
      // only as exactly "0".
      return std::nullopt;
    } else if (ascii_iequal(name, "content-length") && value != "0") {
      return std::nullopt;
    }
  }
  // HTTP/1.0 may leave Host out, but once given it must match in either version.
  if (parts[2] == "HTTP/1.1" && !host) return std::nullopt;
  if (host && *host != expected_host) return std::nullopt;

  // Each percent sign needs two hex digits after it, so a target ending in "%4" is refused here
  // and form_decode never has to pass a broken escape through.
  for (std::size_t i = 0; i < target.size(); ++i)
    if (target[i] == '%' && (i + 2 >= target.size() || !is_hex(target[i + 1]) || !is_hex(target[i + 2])))
      return std::nullopt;
  // The target starts with one "/", so resolving it keeps the redirect's origin by construction;
  // what is left to check is that its path (dot segments resolved) is the redirect's path.
  auto resolved = Url::parse(fmt::format("{}://{}{}", redirect->scheme, expected_host, target));
  if (!resolved || resolved->host != redirect->host || resolved->port_or_default() != redirect->port_or_default() ||
      resolved->pathname() != redirect->pathname())
    return std::nullopt;

  std::map<std::string, std::string> pairs;
  // A target without a query gives no pairs and is refused below for its missing state.
  const std::string query = resolved->query.value_or("");
  for (std::string_view rest = query; !rest.empty();) {
    auto amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    if (pair.empty()) continue;
    auto equals = pair.find('=');
    // Without an equals sign the whole pair is the name and the value is empty. Only the first one
    // splits, so "a=b=c" gives "a" and "b=c".
    std::string name = form_decode(pair.substr(0, equals));
    std::string value = equals == std::string_view::npos ? std::string() : form_decode(pair.substr(equals + 1));
    // These three bytes are U+FFFD in UTF-8. A query that really sent that character is refused as
    // well.
    if (name.find("\xEF\xBF\xBD") != std::string::npos || value.find("\xEF\xBF\xBD") != std::string::npos)
      return std::nullopt;
    // Names are compared after decoding, so "state" and "st%61te" are duplicates and refuse the
    // request.
    if (!pairs.emplace(std::move(name), std::move(value)).second) return std::nullopt;
  }
  auto state = pairs.find("state");
  if (state == pairs.end() || state->second != expected_state) return std::nullopt;
  auto code = pairs.find("code"), error = pairs.find("error");
  // The two sides are equal when both or neither are present, and either way the answer is
  // ambiguous.
  if ((code == pairs.end()) == (error == pairs.end())) return std::nullopt;
  if (code != pairs.end()) {
    // The limit applies to the decoded code and is inclusive.
    if (code->second.empty() || code->second.size() > kMaxCallbackCodeBytes || has_control(code->second)) return std::nullopt;
    return CallbackOutcome{CallbackOutcome::Kind::code, code->second};
  }
  if (error->second.empty() || error->second.size() > kMaxCallbackErrorBytes || has_control(error->second))
    return std::nullopt;
  // The error text only selects the kind and is not passed on.
  return CallbackOutcome{error->second == "access_denied" ? CallbackOutcome::Kind::denied : CallbackOutcome::Kind::failed, {}};
}

std::string callback_acknowledgement() {
  constexpr std::string_view kBody = "Spotify authorization received. You may close this tab.";
  // The length is taken from the body itself, 55 bytes, so the two cannot drift apart when the
  // text changes.
  return fmt::format("HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                     kBody.size(), kBody);
}

}  // namespace halvo::spotify
