/*
 * Exercises the Spotify connection code from validation through storage to token renewal.
 * valid_token supplies one accepted token that the tests either break, save or pass as the
 * previous connection. The storage test works on a credential store inside its own temporary
 * directory, while the others need no store. Failures are compared by message constant, so the
 * tests also fix which error each kind of bad input gives.
 */
#include "platform/spotify/spotify_connection.h"
#include "foundation/url/url.h"

#include <gtest/gtest.h>

#include <cmath>

#include "testing/temp_dir.h"

namespace halvo::spotify {
namespace {
namespace spotify_connection_test {

// The baseline that validation must accept. The client identifier has twelve characters, including
// an underscore and a hyphen, and the expiry counts seconds from 2001.
Token valid_token() { return Token{"access", "refresh", 800'000'000.0, "client_id-12", "user-library-read"}; }

std::shared_ptr<PrivateCredentialStore> open_store(const testing::TempDir& dir) {
  return PrivateCredentialStore::open(dir / "secrets").value();
}

TEST(SpotifyConnection, ValidationRefusesEachBrokenField) {
  // Each case damages one field of a fresh valid token, so a refusal can only come from that
  // field. "client+12345" has the same twelve-character length as the valid identifier, which
  // leaves the plus sign as the sole reason to refuse it.
  struct Case {
    const char* name;
    void (*mutate)(Token&);
  };
  const Case cases[] = {
      {"nine-character client", [](Token& t) { t.clientID = "123456789"; }},
      {"client with +", [](Token& t) { t.clientID = "client+12345"; }},
      {"empty access", [](Token& t) { t.accessToken.clear(); }},
      {"access with newline", [](Token& t) { t.accessToken = "a\nb"; }},
      {"long refresh", [](Token& t) { t.refreshToken = std::string(4097, 'r'); }},
      {"infinite expiry", [](Token& t) { t.expiresAt = INFINITY; }},
      {"expiry past range", [](Token& t) { t.expiresAt = 253'402'300'800.0; }},
      {"scope with tab", [](Token& t) { t.scope = "a\tb"; }},
  };
  // Without this check the refusals below would prove nothing, since a validator that refused
  // everything would pass them.
  EXPECT_TRUE(validate_connection(valid_token()));
  for (const Case& c : cases) {
    Token token = valid_token();
    c.mutate(token);
    auto result = validate_connection(token);
    ASSERT_FALSE(result) << c.name;
    EXPECT_EQ(result.error().message, kConnectionInvalid) << c.name;
    // Validation only inspects the token, so its error must not suggest that something was
    // changed.
    EXPECT_FALSE(result.error().mutation_may_have_applied);
  }
}

TEST(SpotifyConnection, SavesInKeyOrderAndLeavesBadBytesAlone) {
  testing::TempDir dir;
  auto store = open_store(dir);
  // An empty store is not an error: the load succeeds and holds no token.
  EXPECT_FALSE(load_connection(*store).value());
  ASSERT_TRUE(save_connection(*store, valid_token()));
  // The comparison is byte for byte, so it fixes the key order and the expiry being written as
  // 800000000.0 rather than as an integer.
  EXPECT_EQ(std::string(store->get(kConnectionKey).value()->view()),
            R"({"accessToken":"access","refreshToken":"refresh","expiresAt":800000000.0,)"
            R"("clientID":"client_id-12","scope":"user-library-read"})");
  EXPECT_EQ(load_connection(*store).value(), valid_token());

  struct Stored {
    std::string bytes;
    std::string_view message;
  };
  // The second record lacks scope and the third repeats accessToken, so both fail as undecodable.
  // The last has every key but a five-character client identifier, so it decodes and is then
  // refused by validation with the other message.
  for (const Stored& s : std::vector<Stored>{
           {"not json", kConnectionUndecodable},
           {R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientID":"client_id-12"})", kConnectionUndecodable},
           {R"({"accessToken":"a","accessToken":"b","refreshToken":"r","expiresAt":1,"clientID":"client_id-12","scope":""})",
            kConnectionUndecodable},
           {R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientID":"short","scope":""})", kConnectionInvalid}}) {
    ASSERT_TRUE(store->put(kConnectionKey, s.bytes));
    auto loaded = load_connection(*store);
    ASSERT_FALSE(loaded) << s.bytes;
    EXPECT_EQ(loaded.error().message, s.message);
    // A failed load must neither erase nor rewrite what is stored.
    EXPECT_EQ(std::string(store->get(kConnectionKey).value()->view()), s.bytes);
  }
  // An extra key and the array form both decode; a save replaces undecodable bytes.
  ASSERT_TRUE(store->put(kConnectionKey, R"(["a","r",1.5,"client_id-12",""])"));
  // The array carries the five values by position, in the same order as the saved keys.
  EXPECT_TRUE(load_connection(*store));
  ASSERT_TRUE(store->put(kConnectionKey,
                         R"({"accessToken":"a","refreshToken":"r","expiresAt":1,"clientID":"client_id-12","scope":"","x":1})"));
  EXPECT_TRUE(load_connection(*store));
}

TEST(SpotifyConnection, TokenFromResponse) {
  Token previous = valid_token();
  // Leaves out the refresh token, the scope and the token type, so whatever the result holds for
  // the first two must come from the previous token.
  auto response = [](double expires_in) { return TokenResponse{"new-access", std::nullopt, expires_in, std::nullopt, std::nullopt}; };
  // The lifetime must be above zero and at most 31,536,000 seconds, which is 365 days of 86,400
  // seconds; one second more is refused here and the exact limit is accepted below.
  for (double bad : {0.0, 31'536'001.0, -5.0}) EXPECT_FALSE(token_from_response(response(bad), &previous, "client_id-12", 0.0));
  auto kept = token_from_response(response(31'536'000.0), &previous, "client_id-12", 1000.0);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->refreshToken, "refresh");
  EXPECT_EQ(kept->scope, "user-library-read");
  EXPECT_EQ(kept->expiresAt, 1000.0 + 31'536'000.0);

  // With no previous token there is no refresh token to carry over, so the same kind of response
  // fails.
  auto first = token_from_response(response(3600), nullptr, "client_id-12", 0.0);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().message, kNoRefreshToken);

  // A missing type was accepted above; a stated one must be bearer, and lower case is fine.
  TokenResponse typed = response(3600);
  typed.token_type = "bearer";
  EXPECT_TRUE(token_from_response(typed, &previous, "client_id-12", 0.0));
  typed.token_type = "mac";
  EXPECT_EQ(token_from_response(typed, &previous, "client_id-12", 0.0).error().message, kInvalidAuthorization);
}

TEST(SpotifyConnection, ClockCountsFrom2001) {
  double now = connection_clock().value();
  // 800,000,000 s after 2001 lies in 2026; the machine's clock is later than 2020 and before 2100.
  EXPECT_GT(now, 600'000'000.0);
  // In years of about 31,557,600 seconds, the lower bound is some 19.0 years after 2001 and this
  // one some 98.2 years.
  EXPECT_LT(now, 3'100'000'000.0);
}

TEST(SpotifyConnection, ScopeAndEncodings) {
  EXPECT_TRUE(scope_contains("user-library-read playlist-read-private", "playlist-read-private"));
  // Scopes match as whole space-separated words, so a mere prefix of user-library-read does not
  // count.
  EXPECT_FALSE(scope_contains("user-library-read playlist-read-private", "user-library"));
  EXPECT_FALSE(scope_contains("", "user-library-read"));
  // A space becomes a plus, é becomes its two UTF-8 bytes, and the tilde is escaped while the
  // asterisk is not.
  EXPECT_EQ(form_encode({{"q", "a b&c=d"}, {"x", "é~*"}}), "q=a+b%26c%3Dd&x=%C3%A9%7E*");
  // Escaping the slashes keeps the text a single path segment; the dots stay as they are.
  EXPECT_EQ(encode_path_segment("ab/../c?d"), "ab%2F..%2Fc%3Fd");
}

}  // namespace spotify_connection_test
}  // namespace
}  // namespace halvo::spotify
