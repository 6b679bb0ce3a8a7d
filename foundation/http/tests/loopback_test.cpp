/*
 * Tests the loopback rule at two levels: the address functions by themselves, then a real client
 * sending to a local gateway. The second test sends one request that must arrive and one that must
 * be refused, reusing the same request and sink.
 */
#include "foundation/http/loopback.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/http/http_transport.h"
#include "testing/chat_server/stand_in_gateway.h"

namespace halvo::chat {
namespace {
namespace loopback_test {

TEST(ChatLoopback, PlainHttpConnectsOnlyToLoopback) {
  // Dereferences the parse result at once, so pass only text that parses as a URL.
  auto pins = [](std::string_view text) { return loopback_addresses(*Url::parse(text)); };
  // A missing result, not an empty list: HTTPS is left unrestricted.
  EXPECT_FALSE(pins("https://api.example.com/v1"));
  EXPECT_EQ(*pins("http://127.0.0.1:1/"), std::vector<std::string>{"127.0.0.1"});
  EXPECT_EQ(*pins("http://[::1]:1/"), std::vector<std::string>{"::1"});
  EXPECT_EQ(*pins("http://localhost:1/"), (std::vector<std::string>{"127.0.0.1", "::1"}));
  EXPECT_TRUE(pins("http://example.com/")->empty());

  for (std::string address : {"127.0.0.1", "127.8.9.10", "::1", "[::1]", "::ffff:127.0.0.1"})
    EXPECT_TRUE(is_loopback_address(address)) << address;
  // "localhost" is false here because only numeric forms parse; loopback_addresses handles that
  // name itself.
  for (std::string address : {"10.0.0.1", "192.168.1.1", "::ffff:10.0.0.1", "fe80::1", "localhost", ""})
    EXPECT_FALSE(is_loopback_address(address)) << address;
}

// "localhost" reaches the loopback service without a resolver, and a plain-HTTP URL on any
// other host is never sent at all.
TEST(ChatLoopback, TheTransportKeepsPlainHttpOnLoopback) {
  halvo::testing::StandInGateway gateway([](const auto&) { return halvo::testing::StandInReply{200, {}, "{}"}; });
  auto client = *http::Client::build();
  struct Sink final : http::ResponseSink {
    std::uint16_t status = 0;
    bool on_response(const http::Response& head) override {
      status = head.status;
      return true;
    }
    bool on_body(std::string_view) override { return true; }
  } sink;
  http::Request request;
  request.url = fmt::format("http://localhost:{}/v1/models", gateway.port());
  EXPECT_EQ(client.send(request, sink).outcome, http::Outcome::complete);
  EXPECT_EQ(sink.status, 200);
  ASSERT_EQ(gateway.requests().size(), 1u);
  EXPECT_EQ(gateway.requests()[0].target, "/v1/models");

  // The outcome must be the client's own refusal, not a failed lookup or connection.
  request.url = "http://example.invalid/v1/models";
  EXPECT_EQ(client.send(request, sink).outcome, http::Outcome::refused_locally);
}

}  // namespace loopback_test
}  // namespace
}  // namespace halvo::chat
