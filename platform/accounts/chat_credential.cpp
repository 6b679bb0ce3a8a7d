/*
 * Validates provider addresses and credentials, and turns a credential into request headers.
 * Loading produces a ProviderConnection whose key or session carries the origin it was made for;
 * credential_headers compares that origin with the provider URL and refuses a mismatch. Saved text
 * is either a plain API key or a JSON session, and a session must pass credential_headers as a
 * cookie before load_saved_credential returns it.
 */
#include "platform/accounts/chat_credential.h"

#include <cmath>
#include <cstring>

#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"
#include "platform/accounts/managed_session.h"

namespace halvo::chat {
namespace {

using ServiceErrorKind::invalid;

std::unexpected<ServiceError> refuse_input(std::string_view message) {
  return std::unexpected(ServiceError::make(invalid, std::string(message)));
}
std::unexpected<ServiceError> refuse_credential(std::string_view message) {
  return std::unexpected(ServiceError::credential(std::string(message)));
}

constexpr std::string_view kBaseUrlRules =
    "Chat needs HTTPS or an explicit loopback HTTP service, without credentials, query or fragment in its base URL.";
constexpr std::string_view kInvalidCredential = "Chat requires a valid credential. Connect this provider in Settings.";

bool is_loopback_host(std::string_view host) {
  return host == "127.0.0.1" || host == "localhost" || host == "[::1]" || host == "::1";
}

// Other schemes, such as the computer session's own, have no scheme-host-port origin to compare
// credentials by.
bool has_tuple_origin(const Url& url) {
  return url.host && (url.scheme == "http" || url.scheme == "https" || url.scheme == "ws" || url.scheme == "wss" ||
                      url.scheme == "ftp");
}

// An exact length and the URL-safe base64 alphabet, so no semicolon, space or line break can get
// into the Cookie header.
bool is_session_value(std::string_view value) {
  if (value.size() != kSessionValueLength) return false;
  for (char c : value) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Reserves the full size first, so appending the secret need not regrow the buffer: "Bearer " and
// a 40-byte key take 47 bytes.
Header sensitive_header(std::string name, std::string_view prefix, std::string_view secret) {
  Header header;
  header.name = std::move(name);
  header.value = SecretBytes::with_capacity(prefix.size() + secret.size());
  header.value.append(prefix.data(), prefix.size());
  header.value.append(secret.data(), secret.size());
  header.sensitive = true;
  return header;
}

// Shared by API keys and session bearers, so a session token must meet the API key rules as well.
// The origin is compared before the secret is touched.
ServiceResult<Headers> bearer_headers(std::string_view origin, std::string_view key, const std::string& provider) {
  if (origin != provider) return refuse_credential("Chat credentials belong to another provider origin.");
  HALVO_TRY_STATUS(check_api_key(key));
  Headers headers;
  headers.push_back(sensitive_header("Authorization", "Bearer ", key));
  // Not a repeat of check_api_key: that accepts bytes from 0x80 up, so a key with an accented
  // letter passes there and is refused here.
  if (!is_header_value(headers.back().value.view()))
    return refuse_credential("The Chat credential cannot be used as a request header.");
  return headers;
}

}  // namespace

// Tab and printable ASCII only. Refusing CR and LF keeps a value from starting another header
// line. An empty value passes.
bool is_header_value(std::string_view value) {
  for (char c : value) {
    auto u = static_cast<unsigned char>(c);
    if (!(u == '\t' || (u >= 0x20 && u <= 0x7E))) return false;
  }
  return true;
}

ServiceResult<Url> validate_base_url(std::string_view text, BaseUrlMode mode) {
  bool computer = mode == BaseUrlMode::computer_session;
  // Tested on the raw text, before parsing could normalize such characters away.
  if (unicode_text::trim(text).size() != text.size() || text_has_control_character(text))
    return refuse_input(computer ? "The computer session address contains whitespace or control characters."
                                 : "The Chat base URL contains whitespace or control characters.");
  auto url = Url::parse(text);
  if (!url)
    return refuse_input(computer ? "Enter a valid computer session address, e.g. halvo-computer://local."
                                 : "Enter a valid Chat base URL.");
  // A computer session address only has to parse; the scheme, host and path rules below do not
  // apply to it.
  if (computer) return std::move(*url);
  bool scheme_ok = url->scheme == "https" || (url->scheme == "http" && url->host && is_loopback_host(*url->host));
  std::string path = url->pathname();
  // Percent signs and double slashes are refused in the path, so the route test below can compare
  // plain text.
  bool ok = scheme_ok && url->host && !url->host->empty() && url->username.empty() && url->password.empty() &&
            !url->query && !url->fragment && !(url->port && *url->port == 0) &&
            path.find('%') == std::string::npos && path.find("//") == std::string::npos;
  if (!ok) return refuse_input(kBaseUrlRules);
  if (mode == BaseUrlMode::provider) {
    std::string_view trimmed = path;
    while (trimmed.ends_with('/')) trimmed.remove_suffix(1);
    // "/v1/chat/completions/" loses its slash and is refused, since this is a full route and not a
    // base URL; "/v1" passes.
    if (trimmed.ends_with("/chat/completions"))
      return refuse_input("Enter the provider base URL, such as /v1, rather than the complete Chat route.");
  } else if (path != "/" || (url->scheme == "http" && *url->host != "127.0.0.1")) {
    // Gateway mode is narrower than the shared loopback rule: HTTP on "localhost" passes scheme_ok
    // but is refused here.
    return refuse_input("Halvo Cloud requires its HTTPS gateway origin or an explicit 127.0.0.1 development origin.");
  }
  return std::move(*url);
}

// The port appears only when the URL holds one, and path and credentials are dropped. Origins are
// compared as strings, so both sides should come from this function.
ServiceResult<std::string> provider_origin(const Url& url) {
  if (!has_tuple_origin(url)) return refuse_input("The Chat provider has no valid origin.");
  std::string origin = url.scheme + "://" + *url.host;
  if (url.port) origin += ":" + std::to_string(*url.port);
  return origin;
}

// Refuses control characters and DEL but lets spaces and non-ASCII bytes through; the stricter
// header test comes later, in bearer_headers.
ServiceResult<void> check_api_key(std::string_view key) {
  bool ok = !key.empty() && key.size() <= kMaxApiKeyBytes;
  for (std::size_t i = 0; ok && i < key.size(); ++i) {
    auto u = static_cast<unsigned char>(key[i]);
    ok = u >= 0x20 && u != 0x7f;
  }
  if (!ok) return refuse_credential(kInvalidCredential);
  return {};
}

ServiceResult<ProviderConnection> api_key_connection(std::string_view base_url, std::string_view key) {
  auto url = HALVO_TRY(validate_base_url(base_url, BaseUrlMode::provider));
  auto origin = HALVO_TRY(provider_origin(url));
  HALVO_TRY_STATUS(check_api_key(key));
  // `origin` is copied into both the connection and the key, so the key stays tied to this
  // provider even if it is later used with another URL.
  ProviderConnection connection{std::move(url), origin, ApiKey{origin, SecretBytes(key)}};
  return connection;
}

ServiceResult<ProviderConnection> load_saved_credential(std::string_view gateway_base_url, std::string_view saved) {
  auto url = HALVO_TRY(validate_base_url(gateway_base_url, BaseUrlMode::gateway));
  auto origin = HALVO_TRY(provider_origin(url));
  if (saved.size() > kMaxSavedCredentialBytes)
    return refuse_credential("The saved Chat credential exceeds its storage limit.");
  // Text that does not open with a brace is taken as an API key and checked again under the
  // provider URL rules.
  if (!saved.starts_with('{')) return api_key_connection(gateway_base_url, saved);
  auto session = ManagedSession::parse_json(saved);
  if (!session) return refuse_credential("The saved account session is invalid. Sign in again.");
  if (session->version != 1 || session->origin != origin)
    return refuse_credential("The saved session belongs to another gateway or version. Sign in again.");
  double expiry = session->expiry_unix();
  // Built as a cookie whatever the transport, so the cookie name, value form and expiry are also
  // checked for sessions that end up as bearers.
  ChatCredential credential = SessionCookie{origin, session->cookie_name, SecretBytes(session->value), expiry};
  HALVO_TRY(credential_headers(credential, url));
  if (!session->transport) return ProviderConnection{std::move(url), origin, std::move(credential)};
  if (*session->transport == kNativeBearerTransport) {
    // The token is moved out of the cookie, so `credential` must not be used after this.
    auto& cookie = std::get<SessionCookie>(credential);
    return ProviderConnection{std::move(url), origin, SessionBearer{origin, std::move(cookie.value), expiry}};
  }
  // An unknown transport is refused rather than sent as a cookie.
  return refuse_credential("The saved account transport is unsupported. Sign in again.");
}

// The provider URL needs a valid origin even when there is no credential. Expiry is tested on each
// call, so a connection that loaded fine can be refused later.
ServiceResult<Headers> credential_headers(const ChatCredential& credential, const Url& provider_url) {
  auto provider = HALVO_TRY(provider_origin(provider_url));
  if (std::holds_alternative<NoCredential>(credential)) return Headers{};
  if (const auto* key = std::get_if<ApiKey>(&credential)) return bearer_headers(key->origin, key->key.view(), provider);
  if (const auto* bearer = std::get_if<SessionBearer>(&credential)) {
    if (!std::isfinite(bearer->expiry) || bearer->expiry <= now_unix_seconds())
      return refuse_credential("The account session is expired. Sign in again.");
    return bearer_headers(bearer->origin, bearer->token.view(), provider);
  }
  const auto& cookie = std::get<SessionCookie>(credential);
  // The cookie name depends on the scheme, so a session issued for HTTP does not pass on HTTPS, or
  // the reverse.
  std::string_view expected_name = provider_url.scheme == "https" ? kSecureCookieName : kPlainCookieName;
  if (cookie.origin != provider || cookie.cookie_name != expected_name || !std::isfinite(cookie.expiry) ||
      cookie.expiry <= now_unix_seconds() || !is_session_value(cookie.value.view()))
    return refuse_credential("The account session is expired or belongs to another gateway. Sign in again.");
  Headers headers;
  headers.push_back(sensitive_header("Cookie", cookie.cookie_name + "=", cookie.value.view()));
  if (!is_header_value(headers.back().value.view()))
    return refuse_credential("The account session header is invalid.");
  // Cookie sessions also send the provider's own origin; API keys and bearers send Authorization
  // alone.
  Header origin;
  origin.name = "Origin";
  origin.value = SecretBytes(std::string_view(provider));
  if (!is_header_value(origin.value.view())) return refuse_credential("The account origin header is invalid.");
  headers.push_back(std::move(origin));
  return headers;
}

// A dry run that discards the connection and headers. Building the headers matters: a key with
// non-ASCII bytes passes api_key_connection and fails only there.
ServiceResult<void> check_compatible_credential(std::string_view base_url, std::string_view credential) {
  auto connection = HALVO_TRY(api_key_connection(base_url, credential));
  HALVO_TRY(credential_headers(connection.credential, connection.base_url));
  return {};
}

}  // namespace halvo::chat
