#include "platform/spotify/sign_in.h"

#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "platform/spotify/callback_request.h"
#include "platform/spotify/tests/sign_in_stand_ins.h"
#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"

namespace halvo::spotify {
namespace {
namespace sign_in_test {

using halvo::testing::ChatServer;
using halvo::testing::ServerRequest;

constexpr std::string_view kRedirect = "http://127.0.0.1:43827/spotify/callback";
constexpr std::string_view kState = "0123456789abcdef0123456789abcdef";

// The extra text holds complete header lines, each with its own CRLF, because the format adds just
// the blank line that ends the head. An empty extra gives a request without headers.
std::string head(std::string target, std::string extra = "Host: 127.0.0.1:43827\r\n", std::string version = "HTTP/1.1") {
  return fmt::format("GET {} {}\r\n{}\r\n", target, version, extra);
}

TEST(SpotifyCallback, OnlyTheAttemptsOwnRedirectIsAccepted) {
  const std::string good = fmt::format("/spotify/callback?code=abc&state={}", kState);
  struct Case {
    std::string name;
    std::string head;
    std::optional<CallbackOutcome> outcome;
  };
  const std::string state = std::string(kState);
  // No outcome means the request is not taken as the attempt's redirect, while denied and failed
  // are real answers carrying the right state. In the form-encoded row "a%2Bb+c" must give "a+b
  // c": the bare plus turns into a space, the escaped one stays a plus.
  const Case cases[] = {
      {"code", head(good), CallbackOutcome{CallbackOutcome::Kind::code, "abc"}},
      {"http/1.0 without host", head(good, "", "HTTP/1.0"), CallbackOutcome{CallbackOutcome::Kind::code, "abc"}},
      {"denied", head("/spotify/callback?error=access_denied&state=" + state), CallbackOutcome{CallbackOutcome::Kind::denied, {}}},
      {"other error", head("/spotify/callback?error=boom&state=" + state), CallbackOutcome{CallbackOutcome::Kind::failed, {}}},
      {"form-encoded code", head("/spotify/callback?code=a%2Bb+c&state=" + state), CallbackOutcome{CallbackOutcome::Kind::code, "a+b c"}},
      {"http/1.1 without host", head(good, ""), std::nullopt},
      {"host localhost", head(good, "Host: localhost:43827\r\n"), std::nullopt},
      {"two hosts", head(good, "Host: 127.0.0.1:43827\r\nhost: 127.0.0.1:43827\r\n"), std::nullopt},
      {"content length 5", head(good, "Host: 127.0.0.1:43827\r\nContent-Length: 5\r\n"), std::nullopt},
      {"content length 0", head(good, "Host: 127.0.0.1:43827\r\nContent-Length: 0\r\n"),
       CallbackOutcome{CallbackOutcome::Kind::code, "abc"}},
      {"transfer encoding", head(good, "Host: 127.0.0.1:43827\r\nTransfer-Encoding: identity\r\n"), std::nullopt},
      {"post", "POST " + good + " HTTP/1.1\r\nHost: 127.0.0.1:43827\r\n\r\n", std::nullopt},
      {"other state", head("/spotify/callback?code=abc&state=x"), std::nullopt},
      {"state twice", head(good + "&state=" + state), std::nullopt},
      {"code and error", head(good + "&error=x"), std::nullopt},
      {"neither", head("/spotify/callback?state=" + state), std::nullopt},
      {"extra path", head("/spotify/callback/extra?code=abc&state=" + state), std::nullopt},
      {"two slashes", head("//spotify/callback?code=abc&state=" + state), std::nullopt},
      {"fragment", head(good + "#x"), std::nullopt},
      {"bad percent", head(good + "&x=%G1"), std::nullopt},
      {"invalid utf-8 in a value", head(good + "&x=%FF"), std::nullopt},
      {"header without colon", head(good, "Host: 127.0.0.1:43827\r\nnonsense\r\n"), std::nullopt},
      {"code with a control", head("/spotify/callback?code=a%01&state=" + state), std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(judge_callback_head(c.head, kRedirect, kState), c.outcome) << c.name;
  // The announced 55 is the byte length of the sentence below it, so a change of wording has to
  // change the number as well.
  EXPECT_EQ(callback_acknowledgement(),
            "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 55\r\nConnection: close\r\n\r\n"
            "Spotify authorization received. You may close this tab.");
}

// A file that cannot be opened yields an empty string, and the searches for expected text then
// fail.
std::string read_text(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Recomputes the PKCE S256 challenge independently of the sign-in code: SHA-256 of the verifier in
// unpadded base64url. The 32 digest bytes encode to 44 characters, one of them "=", which leaves
// 43.
std::string challenge_of(std::string_view verifier) {
  unsigned char digest[32];
  unsigned length = 0;
  EVP_Digest(verifier.data(), verifier.size(), digest, &length, EVP_sha256(), nullptr);
  unsigned char encoded[64] = {};
  int size = EVP_EncodeBlock(encoded, digest, 32);
  std::string text(reinterpret_cast<char*>(encoded), static_cast<std::size_t>(size));
  while (text.back() == '=') text.pop_back();
  for (char& c : text) c = c == '+' ? '-' : c == '/' ? '_' : c;
  return text;
}

constexpr double kNow = testing::kSignInNow;

class SignIn : public ::testing::Test {
 protected:
  // Runs one attempt to completion. The in-flight flag starts raised and must be down on return,
  // after a refusal as well as after a success; otherwise the caller would believe an attempt was
  // still running.
  MusicResult<void> connect(std::string mode, std::string client_id = "7d0c58e1b94f2a36c18e07b5d93a64f2") {
    testing::SignInStandIns::browser_mode(mode);
    auto in_flight = std::make_shared<std::atomic<bool>>(true);
    auto cancel = std::make_shared<std::atomic<bool>>(false);
    auto result = connect_in_background(dir_.path(), client_id, in_flight, cancel, stand_ins_.settings);
    EXPECT_FALSE(in_flight->load());
    return result;
  }

  std::optional<Token> saved() {
    auto store = PrivateCredentialStore::open(dir_ / "secrets").value();
    return load_connection(*store).value();
  }

  halvo::testing::TempDir dir_;
  testing::SignInStandIns stand_ins_{dir_.path()};
};

TEST_F(SignIn, ConnectsThroughTheBrowserAndSavesTheCheckedToken) {
  auto connected = connect("code");
  ASSERT_TRUE(connected) << connected.error().message;
  std::string log = read_text(dir_ / "browser.log");
  // Every stray request got no reply at all; the real one the 55-byte acknowledgement.
  EXPECT_EQ(log.find("refused-reply 0"), log.find("refused-reply"));
  EXPECT_EQ(log.find("refused-reply 1"), std::string::npos);
  EXPECT_NE(log.find("Spotify authorization received. You may close this tab."), std::string::npos) << log;

  // Stays empty if no exchange was made, and the assertion on the verifier then stops the test.
  ServerRequest exchange;
  for (const auto& request : stand_ins_.server->requests())
    if (request.path == "/api/token") exchange = request;
  auto verifier_at = exchange.body.find("code_verifier=");
  ASSERT_NE(verifier_at, std::string::npos) << exchange.body;
  // 14 is the length of "code_verifier=". The rest of the body is taken as the verifier, so it has
  // to be the last field; anything after it would break the length check of 64.
  std::string verifier = exchange.body.substr(verifier_at + 14);
  EXPECT_EQ(verifier.size(), 64u);
  EXPECT_TRUE(exchange.body.starts_with("grant_type=authorization_code&code=the-code&redirect_uri=")) << exchange.body;
  // The challenge was sent with the browser's address and the verifier only later with the code.
  // They match only if both come from the same attempt.
  EXPECT_NE(log.find("code_challenge=" + challenge_of(verifier)), std::string::npos) << log;

  auto token = saved();
  ASSERT_TRUE(token);
  EXPECT_EQ(token->accessToken, "access-1");
  EXPECT_EQ(token->refreshToken, "refresh-1");
  EXPECT_EQ(token->expiresAt, kNow + 3600);  // seconds since 2001, as every later request reads it
}

TEST_F(SignIn, RefusalsSaveNothing) {
  auto store = PrivateCredentialStore::open(dir_ / "secrets").value();
  // An older connection is stored first, so that an overwrite by a refused attempt would show as a
  // difference.
  const Token earlier{"access-0", "refresh-0", kNow + 100, "7d0c58e1b94f2a36c18e07b5d93a64f2", std::string(kSignInScopes)};
  ASSERT_TRUE(save_connection(*store, earlier));

  EXPECT_EQ(connect("denied").error().message, "Spotify authorization was cancelled.");
  EXPECT_EQ(connect("error").error().message, "Spotify authorization failed.");
  // This grant leaves out user-read-recently-played. The server's handler reads the field at each
  // request, so the change takes effect on the next attempt.
  stand_ins_.granted = "user-library-read user-library-modify playlist-read-private playlist-modify-private user-read-playback-state";
  EXPECT_EQ(connect("code").error().message,
            "Spotify did not grant the library permissions required by Halvo. Reconnect explicitly.");
  // The full grant is put back so that the 403 from the profile request is the one thing left to
  // refuse.
  stand_ins_.granted = std::string(kSignInScopes);
  stand_ins_.me_status = 403;
  EXPECT_EQ(connect("code").error().message,
            "Spotify hasn't enabled music access for this account in this app. The connection wasn't saved.");
  // Compares all the token's fields, expiry and scope included, after four refused attempts.
  EXPECT_EQ(saved(), earlier);

  // Nine characters are one below the minimum, 129 one above the maximum, and the third has a
  // valid length but contains a dot.
  for (const std::string& id : std::vector<std::string>{"123456789", std::string(129, 'a'), "abc.defghijk"})
    EXPECT_EQ(connect("code", id).error().message, "Enter the Spotify public connection ID supplied with your beta.") << id;
}

// xdg-open on a desktop it does not know runs the browser in the foreground: the attempt stops
// waiting for it after five seconds and still catches the redirect.
TEST_F(SignIn, ABrowserInTheForegroundStillCompletes) {
  auto connected = connect("foreground");
  ASSERT_TRUE(connected) << connected.error().message;
  // A stored token shows that the redirect was also exchanged, not merely received.
  EXPECT_TRUE(saved());
}

}  // namespace sign_in_test
}  // namespace
}  // namespace halvo::spotify
