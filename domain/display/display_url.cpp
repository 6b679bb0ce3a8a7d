#include "domain/display/display_url.h"

#include "foundation/utf8.h"

namespace halvo::display {
namespace {

constexpr std::string_view kInvalidDisplayUrl = "Invalid absolute display URL";
constexpr std::string_view kDisplayUrlRefused = "Display URL must be credential-free loopback HTTP/HTTPS";
constexpr std::string_view kNotAbsolutePage = "The page URL is not an absolute HTTP address.";
constexpr std::string_view kPageRefused = "The page must be credential-free absolute HTTP or HTTPS.";
constexpr std::string_view kNoHost = "The page has no HTTP host.";
constexpr std::string_view kNoPort = "The page has no HTTP port.";
constexpr std::string_view kNavigationRefused = "Only HTTP or HTTPS pages without embedded credentials can be displayed.";
constexpr std::string_view kOutsideOrigin = "Navigation outside this view\u2019s origin was blocked.";

// The raw text holds "://" and the authority after it holds no "@".
bool raw_authority_is_credential_free(std::string_view text) {
  std::size_t start = text.find("://");
  if (start == std::string_view::npos) return false;
  std::string_view rest = text.substr(start + 3);
  std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  return authority.find('@') == std::string_view::npos;
}

bool is_http(const Url& url) { return url.scheme == "http" || url.scheme == "https"; }

}  // namespace

Status validate_display_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return fail(std::string(kInvalidDisplayUrl));
  auto refused = [] { return fail(std::string(kDisplayUrlRefused)); };
  if (!raw_authority_is_credential_free(text)) return refused();
  if (text.size() > kMaxUrlBytes) return refused();
  if (text_has_control_character(text)) return refused();
  if (!is_http(*url)) return refused();
  if (!url->username.empty() || !url->password.empty()) return refused();
  if (!url->host || (*url->host != "localhost" && *url->host != "127.0.0.1" && *url->host != "[::1]")) return refused();
  return {};
}

Result<Url> parse_page_url(std::string_view text) {
  auto url = Url::parse(text);
  if (!url) return fail(std::string(kNotAbsolutePage));
  if (!raw_authority_is_credential_free(text) || text.empty() || text.size() > kMaxUrlBytes ||
      text_has_control_character(text) || !is_http(*url) || !url->host || !url->password.empty() ||
      !url->username.empty())
    return fail(std::string(kPageRefused));
  return std::move(*url);
}

Result<PageOrigin> page_origin(const Url& url) {
  if (!url.host) return fail(std::string(kNoHost));
  auto port = url.port_or_default();
  if (!port) return fail(std::string(kNoPort));
  return PageOrigin{url.scheme, *url.host, *port};
}

Result<ViewOrigin> view_origin(std::string_view text) {
  Url url = HALVO_TRY(parse_page_url(text));
  PageOrigin origin = HALVO_TRY(page_origin(url));
  return ViewOrigin{std::move(origin.scheme), std::move(origin.host), origin.port, true};
}

Status check_navigation(const ViewOrigin& origin, std::string_view target) {
  auto url = parse_page_url(target);
  if (!url) return fail(std::string(kNavigationRefused));
  if (origin.unrestricted) return {};
  auto target_origin = page_origin(*url);
  if (!target_origin || target_origin->port != origin.port || target_origin->scheme != origin.scheme ||
      target_origin->host != origin.host)
    return fail(std::string(kOutsideOrigin));
  return {};
}

}  // namespace halvo::display
