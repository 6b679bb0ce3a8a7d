/*
 * Runs account requests against a local gateway whose answers each test scripts, then checks the
 * returned values, the errors and the requests the gateway recorded. The fixture connects a
 * service to that gateway and to a credential store in a temporary directory. Tests of
 * current_session save a session first, while those using get_account pass one directly. A final
 * test checks the sign-in error builders without any gateway.
 */
#include "platform/accounts/account_requests.h"

#include <sys/socket.h>
#include <netinet/in.h>
#include <unistd.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"

namespace halvo::settings_account {
namespace {
namespace account_requests_test {

using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

// As long as kSessionValueLength demands: 43 characters.
const std::string kValue(43, 'v');

ManagedSession session_for(const std::string& origin, std::optional<std::string> transport = std::nullopt) {
  ManagedSession session;
  session.version = 1;
  session.origin = origin;
  session.cookie_name = "halvo_session";
  session.value = kValue;
  // Expires an hour from now. The clock counts from 1970 and expires_at from 2001, so the offset
  // is taken off here and expiry_unix() adds it back; without that the session would end some 31
  // years later.
  session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
  session.account_id = "acct-1";
  session.transport = std::move(transport);
  return session;
}

// A JSON reply of exactly `size` bytes.
std::string padded_reply(std::size_t size) {
  // `head` is 41 bytes and `tail` 2, so a size of 100 gets 57 bytes of padding. A size below 43
  // would wrap the unsigned subtraction.
  std::string head = R"({"ok":true,"workspaceId":"acct-1","pad":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// The order of the members matters, as they are initialized from top to bottom: the store needs
// `temp`, and the service needs both the gateway's origin and the store.
struct AccountRequestTest : ::testing::Test {
  std::function<StandInReply(const RecordedRequest&)> reply = [](const RecordedRequest& request) {
    if (request.target == kProfilePath) return StandInReply{200, {}, R"({"ok":true,"profile":{"displayName":"Ada"}})"};
    return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
  };
  // Looks `reply` up at each request, so a test can assign a new one midway and the same gateway
  // answers with it from then on.
  StandInGateway gateway{[this](const RecordedRequest& request) { return reply(request); }};
  halvo::testing::TempDir temp;
  std::shared_ptr<PrivateCredentialStore> store = *PrivateCredentialStore::open(temp / "secrets");
  AccountService service = *build_account_transport(gateway.origin(), store, kSettingsSessionKey);

  // The lock is released when this returns, before the test calls the service. A failed ASSERT
  // here leaves only this helper; the test itself goes on.
  void store_session(std::optional<std::string> transport = std::nullopt) {
    auto guard = service.lock();
    auto saved = save_session(service, session_for(service.origin(), transport), !transport);
    ASSERT_TRUE(saved) << saved.error().message;
  }
  // Passes a fresh session straight to the request, so the store may be empty.
  ServiceResult<json::Value> get_account() {
    auto session = session_for(service.origin());
    return account_request(service, session, "GET", kAccountPath);
  }
};

TEST_F(AccountRequestTest, CurrentSessionChecksTheAccountAndReadsTheProfile) {
  store_session();
  auto current = service.current_session();
  ASSERT_TRUE(current) << current.error().message;
  EXPECT_EQ(current->account_id, "acct-1");
  EXPECT_EQ(current->display_name, "Ada");
  auto requests = gateway.requests();
  // One call makes two requests, in this order: the account is checked before its profile is read.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].target, kAccountPath);
  EXPECT_EQ(requests[1].target, kProfilePath);
  for (const auto& request : requests) {
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.headers.at("cookie"), "halvo_session=" + kValue);
    EXPECT_EQ(request.headers.at("origin"), service.origin());
    EXPECT_EQ(request.headers.at("accept"), "application/json");
    // The secret travels in the cookie alone; the bearer test below checks the reverse.
    EXPECT_EQ(request.headers.count("authorization"), 0u);
  }
}

TEST_F(AccountRequestTest, NativeBearerSessionsSendAuthorization) {
  store_session("native_bearer");
  ASSERT_TRUE(service.current_session());
  auto request = gateway.requests().at(0);
  EXPECT_EQ(request.headers.at("authorization"), "Bearer " + kValue);
  EXPECT_EQ(request.headers.count("cookie"), 0u);
}

TEST_F(AccountRequestTest, BodiesAreBoundedBeforeTheStatusCounts) {
  // The bound is inclusive: a body of exactly the limit passes, and one byte more fails below.
  // Both are valid JSON with status 200, so only the size can make the difference.
  reply = [](const RecordedRequest&) { return StandInReply{200, {}, padded_reply(kMaxAccountResponseBytes)}; };
  auto exact = get_account();
  EXPECT_TRUE(exact) << exact.error().message;

  const std::string over = "The account response exceeds its size limit.";
  reply = [](const RecordedRequest&) { return StandInReply{200, {}, padded_reply(kMaxAccountResponseBytes + 1)}; };
  auto larger = get_account();
  ASSERT_FALSE(larger);
  EXPECT_EQ(larger.error().message, over);
  EXPECT_EQ(larger.error().kind, ServiceErrorKind::limit);

  // An announced length over the bound fails before any body is read, whatever the status.
  for (int status : {200, 401}) {
    reply = [status](const RecordedRequest&) {
      StandInReply announced{status, {}, ""};
      announced.announced_length = kMaxAccountResponseBytes + 1;
      announced.stall = true;
      return announced;
    };
    // A 401 within the bound gives the "refused" message, so getting the size message for both
    // statuses shows that the length is judged first.
    auto refused = get_account();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, over) << status;
  }
}

TEST_F(AccountRequestTest, RepliesThatAreRefusedOrUnexpected) {
  reply = [](const RecordedRequest&) { return StandInReply{401, {}, R"({"ok":false,"error":"unauthorized"})"}; };
  auto refused = get_account();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The account service refused the request.");
  EXPECT_EQ(refused.error().kind, ServiceErrorKind::refused);
  EXPECT_EQ(refused.error().status, 401);
  // The detail names the route that was refused.
  EXPECT_EQ(refused.error().detail, std::string(kAccountPath));

  // In turn: `ok` is false, missing, or a string instead of a boolean, then the body is not JSON,
  // then empty. The status is 200 throughout, so the body alone causes the error.
  for (std::string body : {R"({"ok":false})", R"({"workspaceId":"acct-1"})", R"({"ok":"true"})", "not json", ""}) {
    reply = [body](const RecordedRequest&) { return StandInReply{200, {}, body}; };
    auto unexpected = get_account();
    ASSERT_FALSE(unexpected) << body;
    EXPECT_EQ(unexpected.error().message, "The account service returned an unexpected response.") << body;
    EXPECT_EQ(unexpected.error().kind, ServiceErrorKind::unexpected);
  }
}

TEST_F(AccountRequestTest, RedirectsAreNeverFollowed) {
  // This target would answer with a valid reply, so following the redirect would make the request
  // succeed and leave a record here.
  StandInGateway elsewhere([](const RecordedRequest&) { return StandInReply{200, {}, R"({"ok":true})"}; });
  reply = [&](const RecordedRequest&) {
    return StandInReply{302, {{"Location", elsewhere.origin() + "/halvo/v1/account"}}, ""};
  };
  auto refused = get_account();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "The account service refused the request.");
  EXPECT_EQ(refused.error().status, 302);
  EXPECT_TRUE(elsewhere.requests().empty());
}

TEST_F(AccountRequestTest, AnotherAccountOrAnUnreachableService) {
  store_session();
  // The saved session belongs to acct-1, so a reply naming acct-2 must ask for a new sign-in
  // rather than be accepted.
  reply = [](const RecordedRequest&) { return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-2"})"}; };
  auto changed = service.current_session();
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message, "The stored session account changed. Import a fresh account session.");
  EXPECT_TRUE(changed.error().reauthenticate);
  EXPECT_EQ(gateway.requests().size(), 1u);  // the profile is not asked for

  // An empty account name counts as a malformed reply, not as a changed account, hence the other
  // message.
  reply = [](const RecordedRequest&) { return StandInReply{200, {}, R"({"ok":true,"workspaceId":""})"}; };
  EXPECT_EQ(service.current_session().error().message, "The account service returned an unexpected response.");

  // A port with nothing listening.
  int probe = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so bind picks a free one and getsockname reads it back. The socket never
  // listens and is closed at once, leaving a port number where a connection should be refused.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  socklen_t length = sizeof address;
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  // Built by the same call as the fixture's service, so the origin is what differs.
  auto closed = *build_account_transport(fmt::format("http://127.0.0.1:{}", ntohs(address.sin_port)), store,
                                         kSettingsSessionKey);
  auto session = session_for(closed.origin());
  auto unreachable = account_request(closed, session, "GET", kAccountPath);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "The account service could not be reached. Refresh to try again.");
  EXPECT_EQ(unreachable.error().kind, ServiceErrorKind::unreachable);
}

TEST_F(AccountRequestTest, DisplayNames) {
  store_session();
  struct Case {
    std::string profile;
    std::string display_name;
  };
  const std::vector<Case> cases = {
      {R"({"displayName":""})", ""},
      {fmt::format(R"({{"displayName":"{}"}})", std::string(120, 'n')), std::string(120, 'n')},
      {fmt::format(R"({{"displayName":"{}"}})", std::string(121, 'n')), ""},
      {R"({"displayName":"a\u0007b"})", ""},
      {R"({"displayName":5})", ""},
      {R"({})", ""},
  };
  for (const auto& c : cases) {
    // Holds `c` by reference, so it is valid only during this pass of the loop; the next pass
    // replaces it.
    reply = [&](const RecordedRequest& request) {
      if (request.target == kProfilePath)
        return StandInReply{200, {}, fmt::format(R"({{"ok":true,"profile":{}}})", c.profile)};
      return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
    };
    auto current = service.current_session();
    // An unusable display name must not fail the session itself.
    ASSERT_TRUE(current) << current.error().message;
    EXPECT_EQ(current->display_name, c.display_name) << c.profile;
  }
}

TEST_F(AccountRequestTest, RefusedFromInsideAnAsynchronousRuntimeWithoutSending) {
  // With a valid session stored, the refusal below can only come from where the call is made.
  store_session();
  auto runtime = *account_worker_runtime();
  auto nested = runtime.block_on([&] { return service.current_session(); });
  ASSERT_FALSE(nested);
  EXPECT_EQ(nested.error().message, "Account operations need their own Settings worker.");
  // The refusal has to come before any traffic, not after a first request.
  EXPECT_TRUE(gateway.requests().empty());
}

TEST(SignInErrors, CarryTheirKindStatusAndRoute) {
  EXPECT_EQ(sign_in_unreachable().message, "The sign-in service could not be reached.");
  EXPECT_EQ(sign_in_unreachable().kind, ServiceErrorKind::unreachable);
  auto refused = sign_in_refused(429, "/auth/device");
  EXPECT_EQ(refused.message, "The sign-in service refused the request.");
  // Callers tell failures apart by kind and status, so these are checked as well as the text.
  EXPECT_EQ(refused.kind, ServiceErrorKind::refused);
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(refused.detail, "/auth/device");
  EXPECT_EQ(unexpected_response().kind, ServiceErrorKind::unexpected);
}

}  // namespace account_requests_test
}  // namespace
}  // namespace halvo::settings_account
