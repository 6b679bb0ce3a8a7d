/*
 * Decides whether a gateway origin and a request built for it are acceptable, answering with the
 * parsed URL or a short refusal code. The request check runs the origin check first and then holds
 * the URL, method, body and headers to that origin. Headers are gathered under lower-case names
 * before the rules that tie authorization, cookie and origin together are applied, since those
 * rules look them up by name.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/checks.h"

#include <set>

namespace halvo::projects::checks {
namespace {

std::unexpected<Error> refuse(std::string_view code) { return fail(std::string(code)); }

bool is_loopback_host(const std::string& host) {
  if (host == "localhost" || host == "[::1]") return true;
  return host.starts_with("127.") && host.find_first_not_of("0123456789.") == std::string::npos;
}

bool plain_origin(const Url& url) {
  return url.host && !url.host->empty() && url.username.empty() && url.password.empty() && !url.query &&
         !url.fragment && !url.opaque_path && url.pathname() == "/";
}

bool cookie_value_ok(std::string_view value, std::string_view name) {
  // The length must match exactly: halvo_session= has 14 characters, so the whole cookie has 14 +
  // 43 = 57, which leaves no room for a second cookie.
  if (!value.starts_with(name) || value.size() != name.size() + kSessionCookieCharacters) return false;
  for (char c : value.substr(name.size()))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_'))
      return false;
  return true;
}

}  // namespace

Result<Url> check_gateway_origin(std::string_view origin, bool allow_loopback) {
  auto url = Url::parse(origin);
  if (!url || !plain_origin(*url)) return refuse(kInvalidOrigin);
  if (url->scheme == "https") return std::move(*url);
  if (allow_loopback && url->scheme == "http" && is_loopback_host(*url->host)) return std::move(*url);
  return refuse(kInvalidOrigin);
}

Result<Url> check_gateway_request(std::string_view origin, const GatewayRequest& request, std::size_t body_limit,
                                  bool allow_loopback) {
  Url gateway = HALVO_TRY(check_gateway_origin(origin, allow_loopback));
  auto url = Url::parse(request.url);
  if (!url || url->scheme != gateway.scheme || url->host != gateway.host ||
      url->port_or_default() != gateway.port_or_default() || !url->username.empty() || !url->password.empty() ||
      url->fragment)
    return refuse(kInvalidRequest);
  static const std::set<std::string_view> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE"};
  if (!kMethods.contains(request.method)) return refuse(kInvalidRequest);
  if (request.body.size() > body_limit || (request.method == "GET" && !request.body.empty()))
    return refuse(kInvalidRequest);
  if (request.headers.size() > kMaxHeaders) return refuse(kInvalidRequest);
  static const std::set<std::string_view> kNames = {"accept",        "content-type", "idempotency-key",
                                                    "authorization", "cookie",       "origin"};
  std::map<std::string, std::string_view> headers;
  for (const auto& [name, value] : request.headers) {
    std::string lowered = ascii::lower(name);
    // The request's map tells Accept and accept apart, so the lowered name can collide here; the
    // failed emplace refuses the pair.
    if (!kNames.contains(lowered) || !headers.emplace(lowered, value).second) return refuse(kInvalidRequest);
    if (value.size() > kMaxHeaderValueBytes) return refuse(kInvalidRequest);
    for (char c : value)
      if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return refuse(kInvalidRequest);
  }
  auto authorization = headers.find("authorization");
  auto cookie = headers.find("cookie");
  auto origin_header = headers.find("origin");
  if (authorization != headers.end()) {
    std::string_view value = authorization->second;
    // The 7 is the length of "Bearer ", so the longest value is 7 + 16,384 = 16,391 bytes, within
    // the general header limit. A cookie may not accompany it.
    if (cookie != headers.end() || !value.starts_with("Bearer ") || value.size() == 7 ||
        value.size() - 7 > kMaxBearerBytes)
      return refuse(kInvalidRequest);
  }
  if (cookie != headers.end()) {
    std::string_view name = gateway.scheme == "https" ? "__Host-halvo_session=" : "halvo_session=";
    // A session cookie is accepted only together with an origin header, which the next block
    // compares with the gateway's own.
    if (!cookie_value_ok(cookie->second, name) || origin_header == headers.end()) return refuse(kInvalidRequest);
  }
  if (origin_header != headers.end()) {
    std::string bare(origin);
    if (bare.ends_with('/')) bare.pop_back();
    if (origin_header->second != bare) return refuse(kInvalidRequest);
  }
  return std::move(*url);
}

}  // namespace halvo::projects::checks
