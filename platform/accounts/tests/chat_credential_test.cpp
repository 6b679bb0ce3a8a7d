/*
 * Checks how Chat turns a base URL and a saved secret into request headers. validate_base_url
 * applies the rules of the chosen mode, load_saved_credential turns stored text into an API key, a
 * session cookie or a session bearer tied to an origin, and credential_headers compares that
 * origin with the request URL before it builds headers. The tables pair inputs with the exact
 * message expected, where an empty message means success.
 */
#include "platform/accounts/chat_credential.h"

#include <cmath>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/accounts/managed_session.h"

namespace halvo::chat {
namespace {
namespace chat_credential_test {

const std::string kValue(43, 'v');

template <typename T>
std::string message_of(const ServiceResult<T>& result) {
  return result ? "" : result.error().message;
}

// Writes the JSON by hand so that tests can form text an encoder would not produce, such as a
// repeated key. extra goes in just before the closing brace and must begin with its own comma.
std::string session_json(std::string_view origin, std::string_view cookie, std::string_view value,
                         double expires_in = 3600, std::string_view extra = "") {
  double expires_at = now_unix_seconds() + expires_in - kReferenceEpochOffset;
  // Doubled braces are literal ones in fmt. The tail prints the expiry, then extra, then the
  // closing brace.
  return fmt::format(R"({{"version":1,"origin":"{}","cookieName":"{}","value":"{}","expiresAt":{}{}}})", origin,
                     cookie, value, expires_at, extra);
}

TEST(ChatBaseUrl, ModesAcceptAndRefuse) {
  const std::string rules =
      "Chat needs HTTPS or an explicit loopback HTTP service, without credentials, query or fragment in its base URL.";
  // Given when the text already ends in the Chat route; a trailing slash does not hide the route.
  const std::string route = "Enter the provider base URL, such as /v1, rather than the complete Chat route.";
  const std::string gateway = "Halvo Cloud requires its HTTPS gateway origin or an explicit 127.0.0.1 development origin.";
  const std::string spaces = "The Chat base URL contains whitespace or control characters.";
  struct Case {
    std::string text;
    BaseUrlMode mode;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"https://api.example.com/v1", BaseUrlMode::provider, ""},
      {"http://localhost:8080/v1", BaseUrlMode::provider, ""},
      {"http://127.0.0.1/v1", BaseUrlMode::provider, ""},
      {"http://[::1]:9000/v1", BaseUrlMode::provider, ""},
      {"http://example.com/v1", BaseUrlMode::provider, rules},
      {"http://localhost.example.com/v1", BaseUrlMode::provider, rules},
      {"https://api.example.com/v1/chat/completions/", BaseUrlMode::provider, route},
      {"https://api.example.com/v1 ", BaseUrlMode::provider, spaces},
      {"https://api.example.com/v1\x01", BaseUrlMode::provider, spaces},
      {"https://api.example.com/v1?key=1", BaseUrlMode::provider, rules},
      {"https://api.example.com/v1#top", BaseUrlMode::provider, rules},
      {"https://api.example.com/v%31", BaseUrlMode::provider, rules},
      {"https://api.example.com/v1//chat", BaseUrlMode::provider, rules},
      {"https://user:pw@api.example.com/v1", BaseUrlMode::provider, rules},
      {"https://api.example.com:0/v1", BaseUrlMode::provider, rules},
      {"ftp://api.example.com/v1", BaseUrlMode::provider, rules},
      {"not a url", BaseUrlMode::provider, "Enter a valid Chat base URL."},
      {"https://gateway.example.com", BaseUrlMode::gateway, ""},
      {"http://127.0.0.1:8443/", BaseUrlMode::gateway, ""},
      {"https://gateway.example.com/api", BaseUrlMode::gateway, gateway},
      {"http://localhost/", BaseUrlMode::gateway, gateway},
      {"halvo-computer://local", BaseUrlMode::computer_session, ""},
      {" halvo-computer://local", BaseUrlMode::computer_session,
       "The computer session address contains whitespace or control characters."},
      {"::", BaseUrlMode::computer_session, "Enter a valid computer session address, e.g. halvo-computer://local."},
  };
  for (const auto& c : cases) {
    auto result = validate_base_url(c.text, c.mode);
    EXPECT_EQ(message_of(result), c.message) << c.text;
    if (!result) {
      // Whatever the mode or message, a refused URL is an invalid input, not a credential problem.
      EXPECT_EQ(result.error().kind, ServiceErrorKind::invalid) << c.text;
    }
  }
  // A computer session address is a valid base URL but has no origin, so no credential can be tied
  // to it through provider_origin.
  auto computer = *validate_base_url("halvo-computer://local", BaseUrlMode::computer_session);
  EXPECT_EQ(message_of(provider_origin(computer)), "The Chat provider has no valid origin.");
  // Scheme and host are lowercased and the default port 443 is dropped, so different spellings of
  // one origin give the same text. The next check keeps 8080, which is not the default for HTTP.
  EXPECT_EQ(*provider_origin(*validate_base_url("HTTPS://API.Example.com:443/v1", BaseUrlMode::provider)),
            "https://api.example.com");
  EXPECT_EQ(*provider_origin(*validate_base_url("http://localhost:8080/v1", BaseUrlMode::provider)),
            "http://localhost:8080");
}

TEST(ChatCredential, ApiKeysAndTheirHeaders) {
  const std::string invalid = "Chat requires a valid credential. Connect this provider in Settings.";
  // The limit is inclusive: this key is exactly as long as allowed, and the loop below tries one
  // byte more.
  EXPECT_TRUE(check_api_key(std::string(kMaxApiKeyBytes, 'k')));
  // The control characters matter because the key becomes a header value, where a newline would
  // end the line. 0x7f is DEL, a control character above the printable range.
  for (std::string key : {std::string(), std::string(kMaxApiKeyBytes + 1, 'k'), std::string("a\nb"), std::string("a\x7f")})
    EXPECT_EQ(message_of(check_api_key(key)), invalid);

  auto connection = *api_key_connection("https://api.example.com/v1", "sk-1");
  EXPECT_EQ(connection.origin, "https://api.example.com");
  auto headers = *credential_headers(connection.credential, connection.base_url);
  ASSERT_EQ(headers.size(), 1u);
  EXPECT_EQ(headers[0].name, "Authorization");
  EXPECT_EQ(headers[0].value.view(), "Bearer sk-1");
  EXPECT_TRUE(headers[0].sensitive);

  // A key never travels to another origin.
  auto other = *validate_base_url("https://other.example.com/v1", BaseUrlMode::provider);
  EXPECT_EQ(message_of(credential_headers(connection.credential, other)),
            "Chat credentials belong to another provider origin.");
  // Built directly rather than through api_key_connection, so that the check inside
  // credential_headers is the one that answers. The two bytes in the middle are a UTF-8 letter
  // outside ASCII.
  ChatCredential non_ascii = ApiKey{"https://api.example.com", SecretBytes(std::string_view("k\xc3\xa9y"))};
  EXPECT_EQ(message_of(credential_headers(non_ascii, connection.base_url)),
            "The Chat credential cannot be used as a request header.");
  // Without a credential there is nothing to tie to an origin, so the URL that was refused for the
  // key is accepted and yields no headers.
  EXPECT_TRUE(credential_headers(NoCredential{}, other)->empty());
  EXPECT_TRUE(check_compatible_credential("https://api.example.com/v1", "token"));
  // The token is the same as above; the plain HTTP address of a host that is not loopback causes
  // the refusal.
  EXPECT_FALSE(check_compatible_credential("http://example.com/v1", "token"));
}

TEST(ChatCredential, SavedSessions) {
  const std::string https = "https://gateway.example.com";
  const std::string loopback = "http://127.0.0.1:8443";
  // A plain key is an API key for the gateway's origin.
  auto key = *load_saved_credential(https, "sk-plain");
  ASSERT_TRUE(std::holds_alternative<ApiKey>(key.credential));
  EXPECT_EQ(std::get<ApiKey>(key.credential).origin, https);

  // The JSON names no transport, which selects the cookie form.
  auto cookie = load_saved_credential(https, session_json(https, "__Host-halvo_session", kValue));
  ASSERT_TRUE(cookie) << message_of(cookie);
  ASSERT_TRUE(std::holds_alternative<SessionCookie>(cookie->credential));
  auto headers = *credential_headers(cookie->credential, cookie->base_url);
  // A cookie request also carries the gateway as its Origin header, unlike the API key, which
  // needs a single header.
  ASSERT_EQ(headers.size(), 2u);
  EXPECT_EQ(headers[0].name, "Cookie");
  EXPECT_EQ(headers[0].value.view(), "__Host-halvo_session=" + kValue);
  EXPECT_TRUE(headers[0].sensitive);
  EXPECT_EQ(headers[1].name, "Origin");
  EXPECT_EQ(headers[1].value.view(), https);

  // The transport field turns the same kind of session into a bearer token. The unknown key
  // "other" is ignored, even with an array as its value.
  auto bearer = load_saved_credential(loopback, session_json(loopback, "halvo_session", kValue, 3600,
                                                             R"(,"transport":"native_bearer","other":[1])"));
  ASSERT_TRUE(bearer) << message_of(bearer);
  ASSERT_TRUE(std::holds_alternative<SessionBearer>(bearer->credential));
  EXPECT_EQ((*credential_headers(bearer->credential, bearer->base_url))[0].value.view(), "Bearer " + kValue);

  const std::string foreign = "The saved session belongs to another gateway or version. Sign in again.";
  // Shared by a wrong cookie name, a malformed value and a past expiry, so the differing part of
  // each row shows which rule is meant.
  const std::string expired = "The account session is expired or belongs to another gateway. Sign in again.";
  struct Case {
    std::string origin;
    std::string saved;
    std::string message;
  };
  // A session value needs exactly 43 characters of the URL-safe alphabet. The rows ending in "+"
  // and "/" are 42 + 1 = 43 long, so the length is right and only the last character can be at
  // fault. {"version":1} begins like a session and is therefore reported as a broken one, not
  // taken as a plain key. The last row is two bytes over the limit because of its braces.
  const std::vector<Case> cases = {
      {https, session_json("https://other.example.com", "__Host-halvo_session", kValue), foreign},
      {https, session_json(https, "halvo_session", kValue), expired},
      {loopback, session_json(loopback, "halvo_session", kValue), ""},
      {https, session_json(https, "__Host-halvo_session", std::string(42, 'v')), expired},
      {https, session_json(https, "__Host-halvo_session", std::string(44, 'v')), expired},
      {https, session_json(https, "__Host-halvo_session", std::string(42, 'v') + "+"), expired},
      {https, session_json(https, "__Host-halvo_session", std::string(42, 'v') + "/"), expired},
      {https, session_json(https, "__Host-halvo_session", kValue, -1), expired},
      {https, session_json(https, "__Host-halvo_session", kValue, 3600, R"(,"transport":"cookie")"),
       "The saved account transport is unsupported. Sign in again."},
      {https, session_json(https, "__Host-halvo_session", kValue, 3600, R"(,"value":"again")"),
       "The saved account session is invalid. Sign in again."},
      {https, "{\"version\":1}", "The saved account session is invalid. Sign in again."},
      {https, "{" + std::string(kMaxSavedCredentialBytes, ' ') + "}",
       "The saved Chat credential exceeds its storage limit."},
  };
  for (const auto& c : cases) {
    auto result = load_saved_credential(c.origin, c.saved);
    // Cuts the text because one row is longer than the storage limit and would flood the output of
    // a failure.
    EXPECT_EQ(message_of(result), c.message) << c.saved.substr(0, 200);
    if (!result) {
      // Each refused row asks the user to sign in again, including broken JSON and oversized text.
      EXPECT_TRUE(result.error().reauthenticate) << c.saved.substr(0, 200);
    }
  }
}

TEST(ChatCredential, BearerSessionsExpire) {
  auto url = *validate_base_url("https://gateway.example.com", BaseUrlMode::gateway);
  // The expiry is tested again when headers are built, so a session that was valid when loaded can
  // still be refused later. This field holds plain Unix seconds, without the epoch offset used in
  // the JSON.
  ChatCredential past = SessionBearer{"https://gateway.example.com", SecretBytes(std::string_view(kValue)), now_unix_seconds() - 1};
  EXPECT_EQ(message_of(credential_headers(past, url)), "The account session is expired. Sign in again.");
  // Infinity is later than any clock reading, so comparing with the current time alone would let
  // it pass; the expiry has to be finite too.
  ChatCredential endless = SessionBearer{"https://gateway.example.com", SecretBytes(std::string_view(kValue)), INFINITY};
  EXPECT_EQ(message_of(credential_headers(endless, url)), "The account session is expired. Sign in again.");
}

}  // namespace chat_credential_test
}  // namespace
}  // namespace halvo::chat
