/*
 * Drives resolve_binding and send against a scripted loopback gateway and checks the request
 * headers, the session binding, the reply limits and cancellation. Each test signs in through the
 * fixture, obtains a binding, scripts the gateway's answer and then calls get or post, which go
 * through send. The binding must be taken after sign_in, since it is tied to the credential stored
 * at that moment. What reached the gateway is read back from the fixture's request log.
 */
#include "platform/settings_account_cubbo/account_calls.h"

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "platform/settings_account_cubbo/tests/cubbo_gateway_fixture.h"
#include "testing/wait_for.h"

namespace halvo::settings_account_cubbo {
namespace {
namespace account_calls_test {

using cubbo::CubboError;
using testing::ChatServer;
using testing::operation_reply;
using testing::ScriptedResponse;
using testing::ServerRequest;
using namespace std::chrono_literals;

constexpr const char* kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";

// A success reply of exactly `size` bytes.
std::string reply_of_size(std::size_t size) {
  // The extra text opens a "pad" string that is left unclosed. With this id the head is 123 bytes
  // once its two braces are dropped and the tail is 3, so a reply of 4,194,304 bytes holds
  // 4,194,178 letters of padding. `size` must be at least head plus tail, or the unsigned
  // subtraction wraps round.
  std::string head = operation_reply(kId, "reserved", R"(,"pad":")");
  head.resize(head.size() - 2);  // drop the closing braces; they come after the padding
  std::string tail = "\"}}";
  return head + std::string(size - head.size() - tail.size(), 'p') + tail;
}

// Each case runs against the plain loopback gateway and against its HTTPS front (test CA).
struct AccountCallsTest : ::testing::TestWithParam<bool> {
  testing::CubboGatewayFixture fixture{GetParam()};
  std::shared_ptr<CancelSignal> signal = CancelSignal::make();
  Uuid id = *Uuid::parse(kId);

  // ASSERT macros need a function returning void, so a failure is recorded with EXPECT and an
  // empty binding is returned to let the caller go on.
  AccountBinding bind() {
    auto binding = resolve_binding(*fixture.gateway(), *signal);
    EXPECT_TRUE(binding) << (binding ? "" : binding.error().message());
    return binding.value_or(AccountBinding{});
  }
  cubbo::CubboResult<cubbo::Operation> get(const AccountBinding& binding) {
    return send(*fixture.gateway(), binding, "GET", std::string(kOperationsPath) + "/" + kId, {id, std::nullopt},
                *signal);
  }
  cubbo::CubboResult<cubbo::Operation> post(const AccountBinding& binding) {
    return send(*fixture.gateway(), binding, "POST", kOperationsPath, {id, std::string("{}")}, *signal);
  }
  // The response is captured by value and given to every operation request until the next call
  // replaces it. The account route has its own answer, so bind works without a script.
  void answer(ScriptedResponse response) {
    fixture.script([response](const ServerRequest&) { return response; });
  }
};

TEST_P(AccountCallsTest, BindsTheAccountAndSendsTheHeadersOfEachRequest) {
  fixture.sign_in();
  answer(ChatServer::json(200, operation_reply(kId, "reserved")));
  auto binding = bind();
  EXPECT_EQ(binding.origin, fixture.origin());
  EXPECT_EQ(binding.account_id, "acct-1");
  // The binding holds only a digest of the credential, so the expected value is computed from the
  // session text.
  EXPECT_EQ(binding.session_digest, sha256(testing::kCubboSessionValue));

  // The POST goes first because the checks below read the log by position: requests[0] is the POST
  // and requests[1] the GET.
  ASSERT_TRUE(post(binding));
  auto got = get(binding);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, id);
  auto requests = fixture.operation_requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, kOperationsPath);
  EXPECT_EQ(requests[0].header("idempotency-key"), std::string(kId));
  EXPECT_EQ(requests[0].header("accept"), "application/json");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer " + testing::kCubboSessionValue);
  EXPECT_EQ(requests[0].body, "{}");
  EXPECT_EQ(requests[1].method, "GET");
  EXPECT_EQ(requests[1].path, std::string(kOperationsPath) + "/" + kId);
  EXPECT_EQ(requests[1].header("accept"), "application/json");
  EXPECT_FALSE(requests[1].header("idempotency-key"));
  EXPECT_FALSE(requests[1].header("content-type"));
  EXPECT_EQ(requests[1].header("authorization"), "Bearer " + testing::kCubboSessionValue);

  if (GetParam()) {
    // Without the test CA the certificate is not trusted: nothing is sent.
    CubboGateway untrusted = *fixture.gateway();
    // Only this copy loses the CA. It still shares the account service with the fixture's gateway,
    // so the stored session is the same and the certificate is the one difference.
    untrusted.ca_bundle.clear();
    // This GET uses the unchanged gateway and succeeds as the third logged request. The count is
    // still 3 after the refused call, which shows that the refused one never arrived.
    EXPECT_EQ(get(binding).has_value(), true);
    auto refused = send(untrusted, binding, "GET", std::string(kOperationsPath) + "/" + kId, {id, std::nullopt}, *signal);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), CubboError::uncertain());
    EXPECT_EQ(fixture.operation_requests().size(), 3u);
  }
}

TEST_P(AccountCallsTest, AnotherTransportOrSessionMustSignInAgain) {
  fixture.sign_in(std::nullopt);  // an imported cookie session
  auto refused = resolve_binding(*fixture.gateway(), *signal);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), CubboError::sign_in_again());
  // The full log is checked here, account route included: the refusal comes before any request at
  // all.
  EXPECT_TRUE(fixture.server().requests().empty());

  fixture.sign_in();
  answer(ChatServer::json(200, operation_reply(kId, "reserved")));
  auto binding = bind();
  // The value has the same length as the first one but other letters, so its digest no longer
  // matches the one in `binding`. The matching account id alone is not enough.
  fixture.sign_in(std::string(kNativeBearerTransport), std::string(43, 'w'));  // same account, new credential
  auto changed = get(binding);
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error(), CubboError::sign_in_again());
  EXPECT_TRUE(fixture.operation_requests().empty());
}

TEST_P(AccountCallsTest, RepliesAreBoundedRedirectsRefusedAndTransportLossUncertain) {
  fixture.sign_in();
  auto binding = bind();
  struct Case {
    const char* what;
    ScriptedResponse response;
    std::optional<CubboError> error;  // none: success
  };
  // Sends the head with a Content-Length but no body and then keeps the connection open. A call
  // that tried to read the body would wait for its time-out.
  auto declared = [](std::uint64_t length) {
    ScriptedResponse response = ChatServer::json(200, "");
    response.chunked = false;
    response.announced_length = length;
    response.ending = ScriptedResponse::Ending::stall;
    return response;
  };
  auto whole = [](std::string body, bool chunked) {
    ScriptedResponse response = ChatServer::json(200, std::move(body));
    response.chunked = chunked;
    return response;
  };
  ScriptedResponse broken = whole(operation_reply(kId, "reserved"), false);
  // Announces 10 bytes more than the piece holds and then drops the connection. The JSON that
  // arrives is complete, yet the call must report uncertain because the reply itself is not.
  broken.announced_length = broken.pieces[0].bytes.size() + 10;
  broken.ending = ScriptedResponse::Ending::abrupt_close;
  // The bound is inclusive, with and without a declared length. The redirect has to be refused by
  // send itself, since failure_reply would map a 302 without a known code to unavailable.
  Case cases[] = {
      {"declared over the bound", declared(kMaxReplyBytes + 1), CubboError::invalid_operation()},
      {"declared at the bound", whole(reply_of_size(kMaxReplyBytes), false), std::nullopt},
      {"chunked at the bound", whole(reply_of_size(kMaxReplyBytes), true), std::nullopt},
      {"chunked over the bound", whole(reply_of_size(kMaxReplyBytes + 1), true), CubboError::invalid_operation()},
      {"redirect", ChatServer::redirect(302, fixture.origin() + "/elsewhere"), CubboError::invalid_operation()},
      {"cut short", broken, CubboError::uncertain()},
      {"server error", ChatServer::json(500, ""), CubboError::unavailable()},
      {"unauthorised", ChatServer::json(401, R"({"code":"cubbo_pending_limit"})"), CubboError::sign_in_again()},
      {"refused address", ChatServer::json(400, R"({"code":"invalid_request"})"), CubboError::invalid_address()},
  };
  // One binding serves all the cases, as the session does not change between them. The 20 s limit
  // lies below the 30 s request time-out, so a case that merely timed out would fail.
  for (auto& c : cases) {
    answer(c.response);
    auto start = std::chrono::steady_clock::now();
    auto result = get(binding);
    if (c.error) {
      ASSERT_FALSE(result) << c.what;
      EXPECT_EQ(result.error(), *c.error) << c.what;
    } else {
      EXPECT_TRUE(result) << c.what << ": " << (result ? "" : result.error().message());
    }
    // The declared excess is refused from the head alone, without waiting for a body that never comes.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << c.what;
  }
}

TEST_P(AccountCallsTest, CancellingWakesAWaitingCallAtOnce) {
  fixture.sign_in();
  auto binding = bind();
  ScriptedResponse slow = ChatServer::json(200, "");
  slow.chunked = false;
  slow.announced_length = 100;
  slow.ending = ScriptedResponse::Ending::stall;
  answer(slow);
  // Cancels only once the server reports a stalled reply, so the signal reaches a call that is
  // already waiting for its body and not one that has yet to start.
  std::thread canceller([&] {
    testing::wait_for([&] { return fixture.server().stalled() > 0; });
    signal->cancel();
  });
  auto start = std::chrono::steady_clock::now();
  auto stopped = get(binding);
  auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the first ASSERT: a failed one returns from the test, and destroying a thread
  // that is still joinable ends the whole program. `waited` is taken earlier so that the join does
  // not count.
  canceller.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error(), CubboError::stopped());
  EXPECT_LT(waited, 10s);  // far below the 30 s request time-out
  // The abandoned connection must also close on the server's side, which may notice a little
  // later; hence the polling.
  EXPECT_TRUE(testing::wait_for([&] { return fixture.server().client_left(); }));

  // Cancelled before the call: Stopped as well, and the pause returns at once.
  auto again = get(binding);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), CubboError::stopped());
  // A second signal, cancelled before its first use, shows that resolve_binding checks it too and
  // does not rely on an earlier call.
  auto fresh = CancelSignal::make();
  fresh->cancel();
  EXPECT_EQ(resolve_binding(*fixture.gateway(), *fresh).error(), CubboError::stopped());
}

// The parameter is the fixture's `tls` flag. The generator gives each run a readable suffix, Https
// or LoopbackHttp, which must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Transports, AccountCallsTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Https" : "LoopbackHttp"; });

}  // namespace account_calls_test
}  // namespace
}  // namespace halvo::settings_account_cubbo
