#pragma once
// The credential every Chat, gateway and account request carries, bound to one origin: which
// base URLs are acceptable, how a saved credential is read back, and the headers it makes.
//
//   auto url = HALVO_TRY(chat::validate_base_url("https://api.example.com/v1", chat::BaseUrlMode::provider));
//   auto connection = HALVO_TRY(chat::load_saved_credential(gateway_origin, saved_text));
//   auto headers = HALVO_TRY(chat::credential_headers(connection.credential, connection.base_url));
//
// Plain HTTP is accepted only for a loopback host. A request sent that way must connect to a
// loopback address and nowhere else, whatever the name resolves to: loopback_addresses() says
// where such a URL may connect, and is_loopback_address() checks an address before connecting.

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/http/loopback.h"
#include "foundation/http/request_header.h"
#include "foundation/secret_bytes.h"
#include "foundation/service_error.h"
#include "foundation/url/url.h"

namespace halvo::chat {

inline constexpr std::size_t kMaxApiKeyBytes = 16'384;
inline constexpr std::size_t kMaxSavedCredentialBytes = 16'384;

enum class BaseUrlMode { gateway, provider, computer_session };

struct NoCredential {};
struct ApiKey {
  std::string origin;
  SecretBytes key;
};
struct SessionBearer {
  std::string origin;
  SecretBytes token;
  double expiry = 0;  // Unix seconds
};
struct SessionCookie {
  std::string origin;
  std::string cookie_name;
  SecretBytes value;
  double expiry = 0;  // Unix seconds
};
using ChatCredential = std::variant<NoCredential, ApiKey, SessionBearer, SessionCookie>;

struct ProviderConnection {
  Url base_url;
  std::string origin;
  ChatCredential credential;
};

ServiceResult<Url> validate_base_url(std::string_view text, BaseUrlMode mode);
// "https://host[:port]" for a URL with a tuple origin; an opaque origin is an error.
ServiceResult<std::string> provider_origin(const Url& url);
ServiceResult<void> check_api_key(std::string_view key);
ServiceResult<ProviderConnection> api_key_connection(std::string_view base_url, std::string_view key);
// Reads what the credential store keeps for a gateway: an API key, or an account session's
// JSON form (which must belong to this gateway's origin).
ServiceResult<ProviderConnection> load_saved_credential(std::string_view gateway_base_url, std::string_view saved);
ServiceResult<Headers> credential_headers(const ChatCredential& credential, const Url& provider_url);
// Checks that a stored bearer credential (an API key or invitation token) can be sent to a
// compatible provider's base URL.
ServiceResult<void> check_compatible_credential(std::string_view base_url, std::string_view credential);

// A valid value for a request header: visible ASCII, spaces and tabs.
bool is_header_value(std::string_view value);

}  // namespace halvo::chat
