/*
 * Reads, checks and writes the single stored Spotify token set, and builds such a set from a token
 * endpoint reply. Loading and saving run the same validation, so a record that fails it is neither
 * handed to a caller nor written. A reply is checked first, filled in from the previous token
 * where it leaves something out, and validated once more as a whole. Nothing here keeps state
 * between calls.
 */
#include "platform/spotify/spotify_connection.h"

#include <chrono>
#include <cmath>

#include <fmt/format.h>

namespace halvo::spotify {
namespace {

bool free_of_controls(std::string_view text) {
  for (char c : text) {
    // With a signed char, UTF-8 bytes from 0x80 up would be negative and count as below 0x20; the
    // cast keeps them allowed.
    auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) return false;
  }
  return true;
}

bool valid_secret(std::string_view text) {
  return !text.empty() && text.size() <= kMaxTokenBytes && free_of_controls(text);
}

bool unreserved(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

void append_escaped(std::string& out, unsigned char c) { out += fmt::format("%{:02X}", c); }

}  // namespace

bool valid_client_identifier(std::string_view text) {
  if (text.size() < kMinClientIdCharacters || text.size() > kMaxClientIdCharacters) return false;
  for (char c : text)
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
      return false;
  return true;
}

MusicResult<void> validate_connection(const Token& token) {
  bool ok = valid_client_identifier(token.clientID) && valid_secret(token.accessToken) &&
            valid_secret(token.refreshToken) && std::isfinite(token.expiresAt) &&
            token.expiresAt >= kMinExpiresAt && token.expiresAt <= kMaxExpiresAt &&
            token.scope.size() <= kMaxTokenBytes && free_of_controls(token.scope);
  if (!ok) return music::music_failure(kConnectionInvalid);
  return {};
}

MusicResult<std::optional<Token>> load_connection(const CredentialStore& store) {
  auto stored = store.get(kConnectionKey);
  if (!stored) return music::music_failure(stored.error().message);
  // No entry is a success holding nothing, which lets a caller tell "never connected" from a
  // connection that cannot be read.
  if (!*stored) return std::optional<Token>{};
  auto token = json::decode<Token>((*stored)->view(), json::DecodeOptions{.redact_strings = true});
  if (!token) return music::music_failure(kConnectionUndecodable);
  HALVO_TRY_STATUS(validate_connection(*token));
  return std::optional<Token>(std::move(*token));
}

MusicResult<void> save_connection(const CredentialStore& store, const Token& token) {
  HALVO_TRY_STATUS(validate_connection(token));
  auto bytes = json::encode(token);
  if (!bytes) return music::music_failure("The Spotify connection could not be encoded.");
  auto stored = store.put(kConnectionKey, *bytes);
  // The encoded bytes hold both tokens in plain text, so they are wiped before the result of the
  // put is looked at; the failure path is covered too.
  wipe(*bytes);
  if (!stored) return music::music_failure(stored.error().message);
  return {};
}

MusicResult<double> connection_clock() {
  auto since_1970 = std::chrono::system_clock::now().time_since_epoch();
  auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(since_1970).count();
  if (nanoseconds < 0) return music::music_failure(kClockUnusable);
  // For example, 1,778,307,200 s since 1970 becomes 800,000,000. A clock set between 1970 and 2001
  // gives a negative number, which validation still accepts as an expiry.
  return static_cast<double>(nanoseconds) / 1e9 - kConnectionEpochOffset;
}

MusicResult<Token> token_from_response(const TokenResponse& response, const Token* previous,
                                       std::string_view client_id, double now) {
  auto ascii_lower = [](std::string text) {
    for (char& c : text)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return text;
  };
  bool ok = valid_secret(response.access_token) && std::isfinite(response.expires_in) &&
            response.expires_in > 0.0 && response.expires_in <= kMaxExpiresIn &&
            (!response.token_type || ascii_lower(*response.token_type) == "bearer") &&
            (!response.refresh_token || valid_secret(*response.refresh_token));
  if (!ok) return music::music_failure(kInvalidAuthorization);
  Token token;
  // A refresh reply may omit the refresh token, and the previous one then stays in use. One that
  // is present but empty was already refused above and does not fall back.
  if (response.refresh_token)
    token.refreshToken = *response.refresh_token;
  else if (previous)
    token.refreshToken = previous->refreshToken;
  else
    return music::music_failure(kNoRefreshToken);
  token.scope = response.scope ? *response.scope : previous ? previous->scope : std::string();
  token.expiresAt = now + response.expires_in;
  token.clientID = std::string(client_id);
  token.accessToken = response.access_token;
  // The client identifier, the scope and the computed expiry have not been checked until here.
  HALVO_TRY_STATUS(validate_connection(token));
  return token;
}

bool scope_contains(std::string_view scope, std::string_view word) {
  // Whole words are compared, so "user-library-read" does not satisfy "user-library". Without a
  // further space, substr takes the rest of the text, and the last word is tested before the loop
  // gives up.
  while (true) {
    auto space = scope.find(' ');
    if (scope.substr(0, space) == word) return true;
    if (space == std::string_view::npos) return false;
    scope.remove_prefix(space + 1);
  }
}

std::string form_encode(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out;
  auto append = [&](std::string_view text) {
    for (char ch : text) {
      auto c = static_cast<unsigned char>(ch);
      if (c == ' ')
        out.push_back('+');
      else if (unreserved(c) && c != '~')
        out.push_back(ch);
      else if (c == '*')
        out.push_back(ch);
      else
        append_escaped(out, c);
    }
  };
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out.push_back('&');
    append(key);
    out.push_back('=');
    append(value);
  }
  return out;
}

}  // namespace halvo::spotify
