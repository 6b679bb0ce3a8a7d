#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/chat/catalogue.h"
#include "platform/chat/turns.h"
#include "platform/chat/worker.h"
#include "testing/chat_server/chat_server.h"

namespace halvo::platform::chat {
namespace {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

ChatConnection gateway_connection(const ChatServer& server, ProviderKind kind, std::uint64_t response_bytes = 8'388'608) {
  ChatTransport transport;
  transport.kind = kind;
  transport.base_url = server.base_url();
  transport.model = "scripted-model";
  transport.count_limit = 2;
  transport.response_byte_limit = response_bytes;
  transport.event_byte_limit = std::min<std::uint64_t>(transport.event_byte_limit, response_bytes);
  transport.tool_argument_byte_limit = std::min<std::uint64_t>(transport.tool_argument_byte_limit, response_bytes);
  transport.request_timeout = std::chrono::milliseconds(20'000);
  transport.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
    return std::vector<HeaderField>{{"Authorization", "Bearer k"}};
  }};
  return prepare_connection(transport).value();
}

// The worker reads either list form for every provider kind, takes a missing title as the id,
// and bounds the list by the connection's count limit.
TEST(ChatCatalogue, WorkerReadsEitherListFormWithinTheCountLimit) {
  ChatServer server;
  std::string body;
  server.route("GET", "/halvo/v1/models", [&](const auto&) { return ChatServer::json(200, body); });
  auto gateway = gateway_connection(server, ProviderKind::halvo_gateway);

  struct Read {
    std::string body;
    std::vector<CatalogueModel> models;
    std::optional<std::string> default_model;
  } reads[] = {
      {R"({"data":[{"id":"a"},{"id":"b","title":"Bee"}],"default_model":"b"})", {{"a", "a"}, {"b", "Bee"}}, "b"},
      {R"({"models":[{"id":"m","title":null}],"default_model":null})", {{"m", "m"}}, std::nullopt},
      {R"({"data":[{"id":"d"}],"models":[{"id":"m"}]})", {{"d", "d"}}, std::nullopt},
      {"{\"data\":[{\"id\":\"t\",\"title\":\"" + std::string(256, 't') + "\"}]}", {{"t", std::string(256, 't')}},
       std::nullopt},
  };
  for (const auto& read : reads) {
    body = read.body;
    auto catalogue = fetch_model_catalogue(*build_worker_runtime().value(), gateway);
    ASSERT_TRUE(catalogue) << read.body << ": " << catalogue.error().message;
    EXPECT_EQ(catalogue->models, read.models) << read.body;
    EXPECT_EQ(catalogue->default_model, read.default_model) << read.body;
  }
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer k");
  EXPECT_EQ(server.requests().back().header("accept"), "application/json");

  struct Refusal {
    std::string body;
    std::string message;
    ServiceErrorKind kind = ServiceErrorKind::unexpected;
  } refusals[] = {
      {"not json", "The Chat model catalog is malformed."},
      {R"([{"id":"a"}])", "The Chat model catalog is malformed."},
      {R"({"data":{"id":"a"}})", "The Chat model catalog has no model list."},
      {R"({"list":[]})", "The Chat model catalog has no model list."},
      {R"({"data":[]})", "The Chat model catalog is empty or exceeds its limit.", ServiceErrorKind::limit},
      {R"({"data":[{"id":"a"},{"id":"b"},{"id":"c"}]})", "The Chat model catalog is empty or exceeds its limit.",
       ServiceErrorKind::limit},
      {R"({"data":[{"id":"a\nb"}]})", "The Chat catalog contains an invalid model ID."},
      {R"({"data":[{"title":"no id"}]})", "The Chat catalog contains an invalid model ID."},
      {R"({"data":[{"id":"a","title":""}]})", "The Chat catalog contains an invalid title or duplicate model ID."},
      {"{\"data\":[{\"id\":\"a\",\"title\":\"" + std::string(257, 't') + "\"}]}",
       "The Chat catalog contains an invalid title or duplicate model ID."},
      {R"({"data":[{"id":"a"},{"id":"a"}]})", "The Chat catalog contains an invalid title or duplicate model ID."},
      {R"({"data":[{"id":"a"}],"default_model":"b"})", "The Chat catalog default is not an advertised model."},
      {R"({"data":[{"id":"a"}],"default_model":1})", "The Chat catalog default is not an advertised model."},
  };
  for (const auto& refusal : refusals) {
    body = refusal.body;
    auto catalogue = fetch_model_catalogue(*build_worker_runtime().value(), gateway);
    ASSERT_FALSE(catalogue) << refusal.body;
    EXPECT_EQ(catalogue.error().message, refusal.message) << refusal.body;
    EXPECT_EQ(catalogue.error().kind, refusal.kind) << refusal.body;
  }
}

TEST(ChatCatalogue, WorkerTransferFailures) {
  ChatServer server;
  server.route("GET", "/v1/models", [](const auto&) {
    return ChatServer::json(200, "{\"data\":[{\"id\":\"" + std::string(600, 'a') + "\"}]}");
  });
  auto over = fetch_model_catalogue(*build_worker_runtime().value(), gateway_connection(server, ProviderKind::open_ai_compatible, 512));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The Chat model catalog is empty or exceeds its limit.");
  EXPECT_EQ(over.error().kind, ServiceErrorKind::limit);

  server.route("GET", "/halvo/v1/models", [](const auto&) { return ChatServer::json(503, "{}"); });
  auto refused = fetch_model_catalogue(*build_worker_runtime().value(), gateway_connection(server, ProviderKind::halvo_gateway));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_FALSE(refused.error().unconfirmed);

  std::optional<ChatConnection> gone;
  {
    ChatServer closed;
    gone = gateway_connection(closed, ProviderKind::halvo_gateway);
  }
  auto unreachable = fetch_model_catalogue(*build_worker_runtime().value(), *gone);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, std::string(kChatServerUnreachable));
  EXPECT_EQ(unreachable.error().kind, ServiceErrorKind::unreachable);
}

// Every gateway failure after the request may have left is unconfirmed, a GET's too.
TEST(ChatCatalogue, GatewayRequestFailuresAfterSendingAreUnconfirmed) {
  ChatServer server;
  server.route("GET", "/halvo/v1/threads", [](const auto&) {
    return ChatServer::json(200, "{\"threads\":\"" + std::string(600, 't') + "\"}");
  });
  server.route("GET", "/halvo/v1/bots", [](const auto&) {
    auto response = ChatServer::json(200, R"({"bots":[]})");
    response.chunked = false;
    response.announced_length = 1000;  // the connection drops before the body is whole
    response.ending = ScriptedResponse::Ending::abrupt_close;
    return response;
  });
  auto small = gateway_connection(server, ProviderKind::halvo_gateway, 512);
  struct Case {
    ChatConnection connection;
    std::string segment;
    std::string message;
    ServiceErrorKind kind;
  } cases[] = {
      {small, "threads", "The Chat response exceeded its byte limit.", ServiceErrorKind::limit},
      {small, "bots", "The Chat response ended before it could be confirmed.", ServiceErrorKind::unreachable},
  };
  for (const auto& c : cases) {
    auto body = run_gateway_request(c.connection, {"GET", {c.segment}, {}, {}});
    ASSERT_FALSE(body) << c.segment;
    EXPECT_EQ(body.error().message, c.message) << c.segment;
    EXPECT_EQ(body.error().kind, c.kind) << c.segment;
    EXPECT_TRUE(body.error().unconfirmed) << c.segment;
  }
  std::optional<ChatConnection> gone;
  {
    ChatServer closed;
    gone = gateway_connection(closed, ProviderKind::halvo_gateway);
  }
  auto unsent = run_gateway_request(*gone, {"POST", {"threads", "t1", "turns"}, R"({"message":"x"})", "idem-0123456789abcd"});
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().message,
            "Chat delivery was not confirmed. Check the connection and account receipts before submitting another "
            "message.");
  EXPECT_TRUE(unsent.error().unconfirmed);
}

}  // namespace
}  // namespace halvo::platform::chat
