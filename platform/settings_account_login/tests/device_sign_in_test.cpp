/*
 * Runs the sign-in flow against a scripted TLS test server, using a real account service and
 * client. The fixture's helpers build grant and token replies that pass by default, and each test
 * changes the one detail it is about. Most timing runs on a fake clock that jumps when the flow
 * sleeps; the cancel test uses real sleeps because it measures how quickly a wait ends. Checks
 * look at the returned session or error, the prompts, the slept seconds and the requests the
 * server recorded.
 */
#include "platform/settings_account_login/device_sign_in.h"

#include <atomic>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"
#include "testing/chat_server/test_certificates.h"
#include "testing/temp_dir.h"

namespace halvo::settings_account_login {
namespace {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
using halvo::testing::ServerRequest;
using std::chrono::milliseconds;

const std::string kDeviceCode(43, 'd');
// Also 43 characters long, since the flow puts the token through the same form check as the device
// code.
const std::string kAccessToken = std::string(42, 't') + "_";
const std::string kUnexpected = "The account service returned an unexpected response.";

// Time that moves only when the flow sleeps, so a whole approval window passes at once.
struct FakeTime {
  std::mutex mutex;
  std::chrono::steady_clock::time_point now{};
  std::vector<std::uint64_t> slept_seconds;

  // The hooks capture `this`, so they must not outlive the FakeTime. `now_unix` stays empty and
  // means the real wall clock, which is why the token replies compute their expiry from the real
  // time.
  SignInHooks hooks() {
    SignInHooks hooks;
    hooks.monotonic = [this] {
      std::lock_guard lock(mutex);
      return now;
    };
    hooks.sleep = [this](milliseconds duration, const std::function<bool()>& stop) {
      {
        // The inner block releases the mutex before `stop()` runs. `stop` reads the fake clock
        // through `monotonic`, which takes the same mutex, so holding it would deadlock.
        std::lock_guard lock(mutex);
        now += duration;
        slept_seconds.push_back(static_cast<std::uint64_t>(duration.count() / 1000));
      }
      return !stop();
    };
    return hooks;
  }
};

struct DeviceSignInTest : ::testing::Test {
  // Members initialise in this order and build on each other: the certificates need the directory,
  // the server needs the certificates, and the service needs the server's address, the store and
  // the CA file.
  halvo::testing::TempDir temp;
  halvo::testing::TestCertificates certificates = halvo::testing::make_test_certificates(temp.path(), {});
  ChatServer server{halvo::testing::TlsIdentity{certificates.certificate_file, certificates.key_file}};
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service = *settings_account::build_account_transport(
      server.base_url(), store, settings_account::kSettingsSessionKey, http::ClientOptions{.ca_bundle = certificates.ca_file});
  FakeTime time;
  std::vector<SignInPrompt> prompts;

  // The defaults give a valid grant. `verify_suffix` alters only the plain address and
  // `complete_extra` only the complete one, so a case can break one of them while the other stays
  // correct.
  std::string grant(std::uint64_t interval = 1, std::uint64_t expires_in = 5, std::string verify_suffix = "",
                    std::string user_code = "ABCD-EFGH", std::string complete_extra = "") {
    std::string verify = service.origin() + "/auth/device/verify";
    return fmt::format(
        R"({{"device_code":"{}","user_code":"{}","verification_uri":"{}{}","verification_uri_complete":"{}?user_code={}{}","expires_in":{},"interval":{}}})",
        kDeviceCode, user_code, verify, verify_suffix, verify, user_code, complete_extra, expires_in, interval);
  }
  // The token is written to both "access_token" and "value", which the flow requires to be equal.
  // "expires_in" stays at 3600 whatever the offset, so an expiry case tests "expiresAt" alone.
  std::string token_success(double expires_at_offset = 3600, std::string cookie = "__Host-halvo_session") {
    return fmt::format(
        R"({{"access_token":"{0}","expiresAt":{1:.3f},"ok":true,"token_type":"Bearer","value":"{0}","origin":"{2}","cookieName":"{3}","expires_in":3600}})",
        kAccessToken, now_unix_seconds() + expires_at_offset, service.origin(), cookie);
  }
  void serve_grant(std::string body) {
    server.route("POST", "/auth/device/code", [body](const ServerRequest&) { return ChatServer::json(200, body); });
  }
  // Answers the token polls in turn; the last answer repeats.
  void serve_tokens(std::vector<ScriptedResponse> answers) {
    auto shared = std::make_shared<std::vector<ScriptedResponse>>(std::move(answers));
    // Held by shared pointer so that copies of the handler advance one counter. With two answers,
    // polls one, two and three get indexes 0, 1 and 1. The list must hold at least one answer.
    auto next = std::make_shared<std::size_t>(0);
    server.route("POST", "/auth/device/token", [shared, next](const ServerRequest&) {
      std::size_t index = std::min(*next, shared->size() - 1);
      ++*next;
      return (*shared)[index];
    });
  }
  // Prompts pile up across calls; a test that signs in repeatedly clears them itself.
  ServiceResult<ManagedSession> sign_in(SignInHooks hooks) {
    return run_device_sign_in(service, [this](SignInPrompt prompt) { prompts.push_back(std::move(prompt)); }, hooks);
  }
  ServiceResult<ManagedSession> sign_in() { return sign_in(time.hooks()); }
  static ScriptedResponse pending(std::string error = "authorization_pending") {
    return ChatServer::json(400, fmt::format(R"({{"error":"{}"}})", error));
  }
};

TEST_F(DeviceSignInTest, ApprovalYieldsANativeBearerSessionAfterThePrompt) {
  serve_grant(grant());
  serve_tokens({pending(), ChatServer::json(200, token_success())});
  auto session = sign_in();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(session->value, kAccessToken);
  EXPECT_EQ(session->origin, service.origin());
  EXPECT_EQ(session->cookie_name, "__Host-halvo_session");
  EXPECT_EQ(session->transport, "native_bearer");
  EXPECT_FALSE(session->account_id);
  // Five seconds of tolerance cover the real time between building the reply and this check.
  EXPECT_NEAR(session->expiry_unix(), now_unix_seconds() + 3600, 5);

  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].verification_uri, service.origin() + "/auth/device/verify");
  EXPECT_EQ(prompts[0].verification_uri_complete, service.origin() + "/auth/device/verify?user_code=ABCD-EFGH");
  EXPECT_EQ(prompts[0].user_code, "ABCD-EFGH");
  EXPECT_EQ(prompts[0].approval_seconds, 5u);
  // Every poll waits one full interval first, the first one included.
  EXPECT_EQ(time.slept_seconds, (std::vector<std::uint64_t>{1, 1}));

  auto requests = server.requests();
  // One request for the code and two polls. The bodies are compared as text, so the order of their
  // members counts too.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].body, R"({"client_id":"halvo-desktop"})");
  EXPECT_EQ(requests[1].body, R"({"grant_type":"urn:ietf:params:oauth:grant-type:device_code","device_code":")" +
                                  kDeviceCode + R"(","client_id":"halvo-desktop"})");
}

TEST_F(DeviceSignInTest, SlowDownRaisesTheIntervalByFiveUpToSixty) {
  // Starting at 58, the first slow_down gives 63, capped to 60; the second and the 503 stay at the
  // cap, and a pending reply changes nothing. The waits add up to 298 s, well inside the 600 s
  // window.
  serve_grant(grant(58, 600));
  serve_tokens({pending("slow_down"), pending("slow_down"), ChatServer::json(503, R"({"error":"busy"})"),
                pending(), ChatServer::json(200, token_success())});
  auto session = sign_in();
  ASSERT_TRUE(session) << session.error().message;
  EXPECT_EQ(time.slept_seconds, (std::vector<std::uint64_t>{58, 60, 60, 60, 60}));
}

TEST_F(DeviceSignInTest, TheApprovalWindowEndsTheFlow) {
  serve_grant(grant(1, 5));
  serve_tokens({pending()});
  auto session = sign_in();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().message, kSignInExpired);
  EXPECT_TRUE(session.error().reauthenticate);
  // On the fake clock polls go out at 1, 2, 3 and 4 s; the fifth sleep reaches the deadline and
  // sends none. With the code request that makes five, within the bound.
  EXPECT_LE(server.request_count(), 6u);
}

TEST_F(DeviceSignInTest, GrantsThatAreRefused) {
  struct Case {
    std::string name;
    std::string body;
  };
  // Each body breaks one rule where possible. "ABCDEFGHJ" has the right length and letters and
  // lacks only the hyphen; the duplicated member swaps the closing brace for a second interval,
  // and both values are in range, so only the repeat can refuse it.
  const std::vector<Case> cases = {
      {"trailing slash", grant(1, 5, "/")},
      {"digit 1 in the code", grant(1, 5, "", "ABCD-EFG1")},
      {"no hyphen", grant(1, 5, "", "ABCDEFGHJ")},
      {"lower case", grant(1, 5, "", "abcd-efgh")},
      {"second query pair", grant(1, 5, "", "ABCD-EFGH", "&x=1")},
      {"fragment", grant(1, 5, "", "ABCD-EFGH", "#f")},
      {"interval 0", grant(0, 5)},
      {"interval 61", grant(61, 5)},
      {"expires_in 0", grant(1, 0)},
      {"expires_in 601", grant(1, 601)},
      {"duplicated member", grant().substr(0, grant().size() - 1) + R"(,"interval":2})"},
      {"missing member", R"({"device_code":"x"})"},
  };
  for (const auto& c : cases) {
    serve_grant(c.body);
    // Without this a prompt from an earlier case could fail a later one.
    prompts.clear();
    auto session = sign_in();
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(session.error().message, kUnexpected) << c.name;
    EXPECT_TRUE(prompts.empty()) << c.name;
  }
  serve_grant(grant(1, 5, "", "WXYZ-2345"));
  serve_tokens({ChatServer::json(200, token_success())});
  EXPECT_TRUE(sign_in()) << "a code of the alphabet and digits 2-9 is accepted";
  // Uses the same brace swap to add an unknown member, which must not spoil an otherwise valid
  // grant.
  serve_grant(grant().substr(0, grant().size() - 1) + R"(,"message":"hi"})");
  serve_tokens({ChatServer::json(200, token_success())});
  EXPECT_TRUE(sign_in()) << "a member the reply adds is not relied on";
}

TEST_F(DeviceSignInTest, TokenRepliesThatEndTheFlow) {
  struct Case {
    std::string name;
    ScriptedResponse reply;
    std::string message;
  };
  // The oversize body has 32,769 spaces, one past the limit, before its JSON. The far expiry of
  // 604,900 s is 40 s beyond what is allowed. The 503 differs from the one in the slow-down test
  // by not being JSON, which makes it final.
  std::vector<Case> cases = {
      {"declined", pending("access_denied"), std::string(kSignInDeclined)},
      {"expired code", pending("expired_token"), std::string(kSignInExpired)},
      {"used grant", pending("invalid_grant"), std::string(kSignInInvalid)},
      {"unknown code", pending("mystery"), kUnexpected},
      {"no error text", ChatServer::json(400, "{}"), kUnexpected},
      {"503 not JSON", ChatServer::json(503, "<html>busy</html>"), kUnexpected},
      {"401", ChatServer::json(401, "{}"), "The sign-in service refused the request."},
      {"redirect", ChatServer::redirect(302, "https://127.0.0.1:1/elsewhere"), kUnexpected},
      {"oversize", ChatServer::json(200, std::string(32'769, ' ') + "{}"), kUnexpected},
      {"expiry in the past", ChatServer::json(200, token_success(-10)), kUnexpected},
      {"expiry too far ahead", ChatServer::json(200, token_success(604'900)), kUnexpected},
      {"plain cookie name on https", ChatServer::json(200, token_success(3600, "halvo_session")), kUnexpected},
  };
  for (auto& c : cases) {
    serve_grant(grant());
    // The single answer repeats, so a reply wrongly treated as retryable would poll until the
    // window closed and report the expired message.
    serve_tokens({c.reply});
    auto session = sign_in();
    ASSERT_FALSE(session) << c.name;
    EXPECT_EQ(session.error().message, c.message) << c.name;
    if (c.name == "401") {
      EXPECT_EQ(session.error().status, 401);
      EXPECT_EQ(session.error().detail, "/auth/device/token");
    }
  }
}

TEST_F(DeviceSignInTest, CancellingAbandonsTheWaitAtOnce) {
  serve_grant(grant(1, 5));
  serve_tokens({pending()});
  std::atomic<bool> cancel{false};
  SignInHooks hooks;  // real sleeps
  hooks.cancelled = [&] { return cancel.load(); };
  std::chrono::steady_clock::time_point cancelled_at;
  std::thread canceller;
  auto session = run_device_sign_in(
      service,
      [&](SignInPrompt) {
        // The cancel comes from another thread, so it can land while the flow is already in its
        // first one-second wait.
        canceller = std::thread([&] {
          cancelled_at = std::chrono::steady_clock::now();
          cancel = true;
        });
      },
      hooks);
  // Taken before the join, so the time spent joining is not measured.
  auto ended = std::chrono::steady_clock::now();
  // Must precede the reading of `cancelled_at`, a plain variable written by the other thread; the
  // join makes that write visible here.
  canceller.join();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().kind, ServiceErrorKind::stopped);
  // Half the one-second interval, so a wait that ran its full length after the cancel would fail.
  EXPECT_LT(ended - cancelled_at, milliseconds(500));
  EXPECT_EQ(server.request_count(), 1u) << "no token request after the cancel";
}

TEST(DeviceSignInRules, CookieNameFollowsTheScheme) {
  EXPECT_EQ(expected_cookie_name("https://a.example"), "__Host-halvo_session");
  EXPECT_EQ(expected_cookie_name("http://127.0.0.1:9"), "halvo_session");
}

}  // namespace
}  // namespace halvo::settings_account_login
