#pragma once
// The saved Spotify connection ("spotify-connection.json" in the credential store): an OAuth
// token set whose expiry counts seconds since 2001-01-01T00:00:00Z. Reads and failed decodes
// never touch the stored bytes; only a validated, encoded token is written.

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "foundation/json/record.h"
#include "platform/accounts/credential_store.h"
#include "platform/records/music_records.h"

namespace halvo::spotify {

using music::MusicFailure;
using music::MusicResult;

inline constexpr std::string_view kConnectionKey = "spotify-connection.json";
inline constexpr std::size_t kMaxTokenBytes = 4096;
inline constexpr std::size_t kMinClientIdCharacters = 10;
inline constexpr std::size_t kMaxClientIdCharacters = 128;
inline constexpr double kMinExpiresAt = -978'307'200.0;
inline constexpr double kMaxExpiresAt = 253'402'300'799.0;
inline constexpr double kMaxExpiresIn = 31'536'000.0;
// Seconds from 1970-01-01 to 2001-01-01, the epoch of `expiresAt`.
inline constexpr double kConnectionEpochOffset = 978'307'200.0;
inline constexpr std::uint64_t kTokenByteLimit = 65'536;

inline constexpr std::string_view kConnectionInvalid =
    "The saved Spotify connection is invalid. Its bytes were preserved; reconnect explicitly.";
inline constexpr std::string_view kConnectionUndecodable =
    "The saved Spotify connection could not be decoded. Its bytes were preserved; reconnect explicitly.";
inline constexpr std::string_view kClockUnusable = "The system clock cannot validate Spotify's connection expiry.";
inline constexpr std::string_view kInvalidAuthorization = "Spotify returned an invalid authorization response.";
inline constexpr std::string_view kNoRefreshToken = "Spotify did not return a refresh token.";
inline constexpr std::string_view kAuthorizationFailed = "Spotify authorization failed. Reconnect explicitly.";

struct Token {
  std::string accessToken;
  std::string refreshToken;
  double expiresAt = 0.0;
  std::string clientID;
  std::string scope;
  friend bool operator==(const Token&, const Token&) = default;
};

constexpr auto json_table(std::type_identity<Token>) {
  using namespace json;
  return record<Token>("Token", lenient, required("accessToken", &Token::accessToken),
                       required("refreshToken", &Token::refreshToken), required("expiresAt", &Token::expiresAt),
                       required("clientID", &Token::clientID), required("scope", &Token::scope));
}

struct TokenResponse {
  std::string access_token;
  std::optional<std::string> refresh_token;
  double expires_in = 0.0;
  std::optional<std::string> scope;
  std::optional<std::string> token_type;
};

constexpr auto json_table(std::type_identity<TokenResponse>) {
  using namespace json;
  using R = TokenResponse;
  return record<R>("TokenResponse", lenient, required("access_token", &R::access_token),
                   optional("refresh_token", &R::refresh_token), required("expires_in", &R::expires_in),
                   optional("scope", &R::scope), optional("token_type", &R::token_type));
}

MusicResult<std::optional<Token>> load_connection(const CredentialStore& store);
MusicResult<void> save_connection(const CredentialStore& store, const Token& token);
MusicResult<void> validate_connection(const Token& token);
bool valid_client_identifier(std::string_view text);
// Seconds since 2001-01-01T00:00:00Z of the system clock.
MusicResult<double> connection_clock();
// `now` is the value of connection_clock() (a parameter so a test can place it).
MusicResult<Token> token_from_response(const TokenResponse& response, const Token* previous,
                                       std::string_view client_id, double now);
// Split at single spaces; true when one of the words equals `word` exactly.
bool scope_contains(std::string_view scope, std::string_view word);

// application/x-www-form-urlencoded: pairs joined with "&", spaces as "+".
std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs);

}  // namespace halvo::spotify
