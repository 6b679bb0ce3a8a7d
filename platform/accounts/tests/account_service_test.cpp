/*
 * Runs account session handling from origin to storage: building a service for a gateway, encoding
 * and parsing the session JSON, checking a session against its gateway, then saving and loading it
 * in a temporary credential store. session_for supplies a session that passes for its origin, and
 * the tests vary its properties and compare the exact refusal message. The fixture and its service
 * share one store object, so a test can plant an entry directly and read it back through the
 * service. The remaining tests cover the lock shared by copies of a service, worker runtimes,
 * moved-from sessions and the clock.
 */
#include "platform/accounts/account_service.h"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo {
namespace {
namespace account_service_test {

// 43 characters is a length the gateway check accepts; GatewayChecks cuts it to 42 and expects a
// refusal.
const std::string kValue(43, 'v');
const std::string kHttps = "https://gateway.example.com";
// One message covers several causes (expiry, version, origin, transport, account length), so only
// the case name tells which check a failing row was aimed at.
const std::string kRejected = "The account session is expired, invalid or belongs to another gateway.";

template <typename T>
std::string message_of(const ServiceResult<T>& result) {
  // Success becomes an empty string, which lets a table state "no error" as "" and lets a mismatch
  // print the actual message.
  return result ? "" : result.error().message;
}

ManagedSession session_for(std::string origin, double expires_in = 3600,
                           std::optional<std::string> account = std::string("acct-1"),
                           std::optional<std::string> transport = std::nullopt) {
  ManagedSession session;
  session.version = 1;
  // The scheme decides the name, so origin has to be read here, before the next line moves it
  // away. The __Host- prefix is only valid for cookies sent over HTTPS.
  session.cookie_name = origin.starts_with("https:") ? "__Host-halvo_session" : "halvo_session";
  session.origin = std::move(origin);
  session.value = kValue;
  // expires_at counts from the reference epoch, not from 1970, hence the subtraction. An
  // expires_in of -1 gives a session that ended a second ago.
  session.expires_at = now_unix_seconds() + expires_in - kReferenceEpochOffset;
  session.account_id = std::move(account);
  session.transport = std::move(transport);
  return session;
}

struct AccountServiceTest : ::testing::Test {
  halvo::testing::TempDir temp;
  // Members are built in declaration order and destroyed in reverse, so the directory exists
  // before the store opens and outlives both the store and the service.
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service =
      *settings_account::build_account_transport(kHttps, store, settings_account::kSettingsSessionKey);

  // Copies the text while the temporary returned by encode is still alive; a returned view would
  // outlast it.
  std::string encoded(const ManagedSession& session) { return std::string(session.encode()->view()); }
};

TEST(AccountTransport, GatewayOrigins) {
  const std::string shape = "Use an HTTPS gateway origin without a path or inline credentials.";
  struct Case {
    std::string origin;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"https://gateway.example.com", ""},
      {"https://gateway.example.com/", ""},
      {"http://127.0.0.1:8443", ""},
      {"http://localhost:8443", shape},
      {"https://gateway.example.com/api", shape},
      {"https://gateway.example.com/?q", shape},
      {"https://gateway.example.com/#f", shape},
      {"https://user@gateway.example.com", shape},
      {"https://gateway.example.com:0", shape},
      {"not an origin", "Choose a valid Cloud gateway origin."},
  };
  for (const auto& c : cases)
    EXPECT_EQ(message_of(settings_account::build_account_transport(c.origin, nullptr, "key")), c.message) << c.origin;
  // The origin is valid here, so only the empty key can cause the refusal.
  auto empty_key = settings_account::build_account_transport(kHttps, nullptr, "");
  EXPECT_EQ(message_of(empty_key), "Choose an account credential key.");
  EXPECT_EQ(empty_key.error().kind, ServiceErrorKind::invalid);
  EXPECT_EQ(settings_account::build_account_transport("http://127.0.0.1:8443", nullptr, "key")->origin(),
            "http://127.0.0.1:8443");
}

TEST_F(AccountServiceTest, SessionJsonForm) {
  auto session = session_for(kHttps, 3600, "acct-1", "native_bearer");
  std::string text = encoded(session);
  // The fields have a fixed order and no spaces. Only the start and the end are compared, because
  // the expiry between them depends on the clock.
  EXPECT_TRUE(text.starts_with(R"({"version":1,"origin":"https://gateway.example.com","cookieName":"__Host-halvo_session","value":")"))
      << text;
  EXPECT_TRUE(text.ends_with(R"(,"accountID":"acct-1","transport":"native_bearer"})")) << text;
  auto parsed = ManagedSession::parse_json(text);
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->value, kValue);
  // Exact equality on a double: the number must be written with enough digits to read back as the
  // same value.
  EXPECT_EQ(parsed->expires_at, session.expires_at);
  // An absent account id leaves its key out rather than writing null.
  EXPECT_EQ(encoded(session_for(kHttps, 3600, std::nullopt)).find("accountID"), std::string::npos);

  // Any order, unknown keys ignored; a repeated key or a missing required one refused.
  EXPECT_TRUE(ManagedSession::parse_json(
      R"({"expiresAt":1.5,"value":"v","x":{"y":[]},"cookieName":"c","origin":"o","version":1})"));
  EXPECT_FALSE(ManagedSession::parse_json(
      R"({"version":1,"version":1,"origin":"o","cookieName":"c","value":"v","expiresAt":1})"));
  EXPECT_FALSE(ManagedSession::parse_json(R"({"version":1,"origin":"o","cookieName":"c","value":"v"})"));
  // 256 is the first value that does not fit in eight bits; cut down to a byte it would turn into
  // 0 instead of being refused.
  EXPECT_FALSE(ManagedSession::parse_json(R"({"version":256,"origin":"o","cookieName":"c","value":"v","expiresAt":1})"));
  EXPECT_FALSE(ManagedSession::parse_json(R"({"version":1,"origin":5,"cookieName":"c","value":"v","expiresAt":1})"));
}

TEST_F(AccountServiceTest, GatewayChecks) {
  struct Case {
    std::string name;
    ManagedSession session;
    // Imported sessions face stricter rules than stored ones. Eight days of validity, or a
    // native_bearer transport, is refused on import and accepted from the store.
    bool imported;
    std::string message;
  };
  std::vector<Case> cases;
  // Six days pass and eight fail on import, so the limit lies between them. The third row repeats
  // the eight days as a stored session to show that the flag decides.
  cases.push_back({"fresh import", session_for(kHttps, 6 * 86400.0), true, ""});
  cases.push_back({"import of eight days", session_for(kHttps, 8 * 86400.0), true, kRejected});
  cases.push_back({"stored, eight days", session_for(kHttps, 8 * 86400.0), false, ""});
  cases.push_back({"a second in the past", session_for(kHttps, -1), false, kRejected});
  cases.push_back({"imported with transport", session_for(kHttps, 3600, "a", "native_bearer"), true, kRejected});
  cases.push_back({"stored native bearer", session_for(kHttps, 3600, "a", "native_bearer"), false, ""});
  cases.push_back({"stored other transport", session_for(kHttps, 3600, "a", "cookie"), false, kRejected});
  // These two rows fix the account id limit at 256 bytes inclusive.
  cases.push_back({"account of 257 bytes", session_for(kHttps, 3600, std::string(257, 'a')), false, kRejected});
  cases.push_back({"account of 256 bytes", session_for(kHttps, 3600, std::string(256, 'a')), false, ""});
  cases.push_back({"other gateway", session_for("https://other.example.com"), false, kRejected});
  auto version = session_for(kHttps);
  version.version = 2;
  cases.push_back({"version 2", std::move(version), false, kRejected});
  // The name no longer matches the HTTPS scheme. Cookie name and value length are reported with a
  // different message from the checks above.
  auto plain_cookie = session_for(kHttps);
  plain_cookie.cookie_name = "halvo_session";
  cases.push_back({"plain cookie on https", std::move(plain_cookie), false,
                   "The account session is expired or belongs to another gateway. Sign in again."});
  auto short_value = session_for(kHttps);
  short_value.value = std::string(42, 'v');
  cases.push_back({"42-character value", std::move(short_value), false,
                   "The account session is expired or belongs to another gateway. Sign in again."});
  for (const auto& c : cases) {
    auto checked = ManagedSession::check_gateway(service, c.session, c.imported);
    EXPECT_EQ(message_of(checked), c.message) << c.name;
    if (!checked) {
      EXPECT_TRUE(checked.error().reauthenticate) << c.name;
    }
  }
  EXPECT_EQ(message_of(ManagedSession::decode(service, "", true)),
            "The account session exceeds its storage limit or is empty.");
  // The size is judged before the content: these 16,385 spaces are not JSON either, yet the
  // message is about the limit.
  EXPECT_EQ(message_of(ManagedSession::decode(service, std::string(16'385, ' '), true)),
            "The account session exceeds its storage limit or is empty.");
  EXPECT_EQ(message_of(ManagedSession::decode(service, "{not json", true)),
            "The account session is invalid. Import a fresh Cloud session.");
  // A session without an account id passes check_gateway but not verified_account_id, so code that
  // needs the identity has to ask for it separately.
  EXPECT_EQ(message_of(session_for(kHttps, 3600, std::nullopt).verified_account_id()),
            "The session has no verified account identity. Import it again.");
  EXPECT_TRUE(ManagedSession::check_gateway(service, session_for(kHttps, 3600, std::nullopt), false));
}

TEST_F(AccountServiceTest, LoadingTheStoredSession) {
  // load_session is called with the lock held by this test, while load_managed_session takes the
  // lock itself and would wait for this guard.
  auto guard = service.lock();
  ASSERT_TRUE(guard);
  EXPECT_EQ(message_of(service.load_session()), "Import an account session to use Cloud settings.");
  {
    auto moved = std::move(*guard);  // released before the binding takes the lock
  }
  // With nothing stored, the binding is a success holding no value, whereas load_session above
  // reports an error.
  EXPECT_FALSE(*settings_account::load_managed_session(service));

  auto session = session_for(kHttps, 3600, "acct-1");
  ASSERT_TRUE(settings_account::save_session(service, session, true));
  auto binding = settings_account::load_managed_session(service);
  ASSERT_TRUE(binding && *binding) << message_of(binding);
  EXPECT_EQ((*binding)->gateway_origin, kHttps);
  EXPECT_EQ((*binding)->account_id, "acct-1");
  // The binding carries Unix seconds, so it is compared with expiry_unix() and not with the raw
  // expires_at.
  EXPECT_DOUBLE_EQ((*binding)->expiry, session.expiry_unix());
  auto loaded = service.load_session();
  ASSERT_TRUE(loaded) << message_of(loaded);
  EXPECT_EQ(loaded->value, kValue);

  // A stored session without an account id is refused by both, and left as it was.
  ASSERT_TRUE(store->put(service.session_key(), encoded(session_for(kHttps, 3600, std::nullopt))));
  const std::string unverified = "The session has no verified account identity. Import it again.";
  EXPECT_EQ(message_of(service.load_session()), unverified);
  EXPECT_EQ(message_of(settings_account::load_managed_session(service)), unverified);
  EXPECT_TRUE(*store->get(service.session_key()));
  // An import that fails its checks stores nothing.
  std::string before((*store->get(service.session_key()))->view());
  EXPECT_EQ(message_of(settings_account::save_session(service, session_for(kHttps, 8 * 86400.0), true)), kRejected);
  EXPECT_EQ((*store->get(service.session_key()))->view(), before);
}

TEST_F(AccountServiceTest, CopiesShareOneLock) {
  AccountService copy = service;
  auto held = copy.lock();
  ASSERT_TRUE(held);
  // Atomic because this thread reads it while the other one may be writing.
  std::atomic<bool> taken{false};
  std::thread other([&] {
    auto guard = service.lock();
    taken = guard.has_value();
  });
  // Gives the other thread time to reach the lock. If it starts late the flag is still false, so a
  // slow machine cannot fail the check.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(taken.load());
  { auto release = std::move(*held); }
  // The guard must be released before this join, or the other thread would wait for the lock and
  // never end.
  other.join();
  EXPECT_TRUE(taken.load());
}

TEST(AccountWorker, RefusedInsideAnotherRuntime) {
  auto runtime = settings_account::account_worker_runtime();
  ASSERT_TRUE(runtime);
  auto nested = runtime->block_on([] { return settings_account::account_worker_runtime(); });
  EXPECT_EQ(message_of(nested), "Account operations need their own Settings worker.");
  EXPECT_EQ(nested.error().kind, ServiceErrorKind::invalid);
  // The first runtime still exists here, so the refusal depends on being inside block_on, not on a
  // runtime being alive.
  EXPECT_TRUE(settings_account::account_worker_runtime());
}

TEST(ManagedSessionMemory, AMovedFromSessionHoldsNoValue) {
  auto session = session_for(kHttps);
  ManagedSession moved(std::move(session));
  EXPECT_EQ(moved.value, kValue);
  EXPECT_TRUE(session.value.empty());
  // The size is already zero, so the loop runs over the capacity to find characters left in the
  // buffer.
  const char* left = session.value.data();
  for (std::size_t i = 0; i < session.value.capacity(); ++i) EXPECT_EQ(left[i], 0) << i;
  ManagedSession assigned;
  // Move assignment has to empty its source just as the move constructor does.
  assigned = std::move(moved);
  EXPECT_EQ(assigned.value, kValue);
  EXPECT_TRUE(moved.value.empty());
}

TEST(AccountClock, NowIsUnixSecondsWithFraction) {
  double now = now_unix_seconds();
  // The upper bound catches a wrong unit: the same moment in milliseconds would be about 1.7e12.
  EXPECT_GT(now, 1.7e9);
  EXPECT_LT(now, 1e10);
}

}  // namespace account_service_test
}  // namespace
}  // namespace halvo
