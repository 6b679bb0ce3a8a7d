/*
 * Checks the model-list reader and the gateway request call against a ChatServer that returns
 * scripted bodies. gateway_connection turns a server's base URL and a provider kind into a
 * prepared connection, which the tests then hand to fetch_model_catalogue or run_gateway_request.
 * Failures are compared by message text, kind, status or the unconfirmed flag, so rewording a
 * message breaks a test here. The unreachable cases keep a connection after the server it points
 * to has been destroyed.
 */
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
namespace catalogue_test {

using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;

// The event and tool-argument limits are lowered to response_bytes where they would exceed it, so
// no inner limit is wider than the whole response. Passing 512 caps all three at 512, while a
// default already below the response limit stays as it is.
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
  // The credential is a callback that yields header fields, not a stored string. The first test
  // reads the Authorization field back from the server to prove that it was sent.
  transport.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
    return std::vector<HeaderField>{{"Authorization", "Bearer k"}};
  }};
  return prepare_connection(transport).value();
}

// The chat panel's refresh reads the same reply forms as the gateway's catalogue reader: the
// gateway's titled "models" list with "defaultModelId", the OpenAI-compatible "data" list whose
// titles are the ids; the other form's members are not a list of this provider.
TEST(ChatCatalogue, WorkerReadsEachProvidersOwnForm) {
  ChatServer server;
  std::string body;
  // Both handlers capture body by reference, so each row changes the answer by assigning the
  // string, with no new route. The provider kind decides which of the two paths is requested.
  server.route("GET", "/halvo/v1/models", [&](const auto&) { return ChatServer::json(200, body); });
  server.route("GET", "/v1/models", [&](const auto&) { return ChatServer::json(200, body); });
  auto gateway = gateway_connection(server, ProviderKind::halvo_gateway);
  auto compatible = gateway_connection(server, ProviderKind::open_ai_compatible);

  // The connection is held by reference, so gateway and compatible must outlive the table. An
  // empty error marks a row that must succeed; for the other rows models and default_model are not
  // compared. The third row spells its member "default_model", which is not the gateway's name for
  // it, so the list is read and the default stays unset.
  struct Read {
    const ChatConnection& connection;
    std::string body;
    std::vector<CatalogueModel> models;
    std::optional<std::string> default_model;
    std::string error;
  } reads[] = {
      {gateway, R"({"models":[{"id":"a","title":"Ay"},{"id":"b","title":"Bee"}],"defaultModelId":"b"})",
       {{"a", "Ay"}, {"b", "Bee"}}, "b", ""},
      // More models than the connection's count limit of 2: the catalogue's own bound is 256.
      {compatible, R"({"data":[{"id":"x","title":"Ignored"},{"id":"y"},{"id":"z"}],"defaultModelId":"y"})",
       {{"x", "x"}, {"y", "y"}, {"z", "z"}}, std::nullopt, ""},
      {gateway, R"({"models":[{"id":"a","title":"Ay"}],"default_model":"a"})", {{"a", "Ay"}}, std::nullopt, ""},
      {gateway, R"({"data":[{"id":"a","title":"Ay"}]})", {}, std::nullopt, "The Chat model catalog has no model list."},
      {compatible, R"({"models":[{"id":"a"}]})", {}, std::nullopt, "The Chat model catalog has no model list."},
      {gateway, R"({"models":[{"id":"a"}]})", {}, std::nullopt,
       "The Chat catalog contains an invalid title or duplicate model ID."},
      {gateway, R"({"models":[{"id":"a","title":"A"}],"defaultModelId":"b"})", {}, std::nullopt,
       "The Chat catalog default is not an advertised model."},
  };
  for (const auto& read : reads) {
    body = read.body;
    auto catalogue = fetch_model_catalogue(*build_worker_runtime().value(), read.connection);
    // A failed read has no catalogue to compare, so the row ends after its message and kind are
    // checked.
    if (!read.error.empty()) {
      ASSERT_FALSE(catalogue) << read.body;
      EXPECT_EQ(catalogue.error().message, read.error) << read.body;
      EXPECT_EQ(catalogue.error().kind, ServiceErrorKind::unexpected) << read.body;
      continue;
    }
    ASSERT_TRUE(catalogue) << read.body << ": " << catalogue.error().message;
    EXPECT_EQ(catalogue->models, read.models) << read.body;
    EXPECT_EQ(catalogue->default_model, read.default_model) << read.body;
  }
  // The last row uses the gateway connection, so these two checks cover the headers of a gateway
  // request.
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer k");
  EXPECT_EQ(server.requests().back().header("accept"), "application/json");
}

TEST(ChatCatalogue, WorkerTransferFailures) {
  ChatServer server;
  server.route("GET", "/v1/models", [](const auto&) {
    return ChatServer::json(200, "{\"data\":[{\"id\":\"" + std::string(600, 'a') + "\"}]}");
  });
  // The body is 620 bytes: 600 for the id and 20 for the JSON around it. That is over the limit of
  // 512, so the read fails although the JSON is well formed.
  auto over = fetch_model_catalogue(*build_worker_runtime().value(), gateway_connection(server, ProviderKind::open_ai_compatible, 512));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The Chat model catalog is empty or exceeds its limit.");
  EXPECT_EQ(over.error().kind, ServiceErrorKind::unexpected);

  server.route("GET", "/halvo/v1/models", [](const auto&) { return ChatServer::json(503, "{}"); });
  auto refused = fetch_model_catalogue(*build_worker_runtime().value(), gateway_connection(server, ProviderKind::halvo_gateway));
  ASSERT_FALSE(refused);
  // An answer with an HTTP status is a known outcome: the 503 is carried on the error, and the
  // failure is not marked unconfirmed.
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_FALSE(refused.error().unconfirmed);

  // The optional is declared outside the block so that the connection survives the server, which
  // is destroyed at the closing brace.
  std::optional<ChatConnection> gone;
  {
    ChatServer closed;
    gone = gateway_connection(closed, ProviderKind::halvo_gateway);
  }
  auto unreachable = fetch_model_catalogue(*build_worker_runtime().value(), *gone);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Cannot reach the Chat model catalog. Check the connection, then reconnect.");
  EXPECT_EQ(unreachable.error().kind, ServiceErrorKind::unreachable);
}

// The computer session has no catalogue service: its harness runs the model that the profile
// names, so that model is the one advertised, and nothing is requested.
TEST(ChatCatalogue, ComputerSessionAdvertisesItsOwnModel) {
  // No server and no credential are set up, so the result can come only from the transport's own
  // fields.
  ChatTransport transport;
  transport.kind = ProviderKind::halvo_computer;
  transport.base_url = "halvo-computer://local";
  transport.model = "local-model";
  auto connection = prepare_connection(transport).value();
  auto catalogue = run_catalogue_request(connection);
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  ASSERT_EQ(catalogue->models.size(), 1u);
  EXPECT_EQ(catalogue->models[0].id, "local-model");
  EXPECT_EQ(catalogue->default_model, "local-model");
  // The connection's own catalogue must equal the returned one, so code that reads either sees the
  // same models.
  EXPECT_EQ(connection.catalogue->catalogue, *catalogue);
}

// Every gateway failure after the request may have left is unconfirmed, a GET's too.
TEST(ChatCatalogue, GatewayRequestFailuresAfterSendingAreUnconfirmed) {
  ChatServer server;
  // This body is 614 bytes, over the 512 that the connection allows.
  server.route("GET", "/halvo/v1/threads", [](const auto&) {
    return ChatServer::json(200, "{\"threads\":\"" + std::string(600, 't') + "\"}");
  });
  server.route("GET", "/halvo/v1/bots", [](const auto&) {
    auto response = ChatServer::json(200, R"({"bots":[]})");
    // Chunked framing carries no announced length, so it is turned off to let the 1000 below reach
    // the client. The body is only 11 bytes. Although 1000 is above the limit of 512, the expected
    // error is the early end, so an announced length alone must not be reported as a limit
    // failure.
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
  // With the server gone the POST still reports an unconfirmed delivery, unlike the catalogue
  // fetch above, which says that the catalogue cannot be reached.
  auto unsent = run_gateway_request(*gone, {"POST", {"threads", "t1", "turns"}, R"({"message":"x"})", "idem-0123456789abcd"});
  ASSERT_FALSE(unsent);
  EXPECT_EQ(unsent.error().message,
            "Chat delivery was not confirmed. Check the connection and account receipts before submitting another "
            "message.");
  EXPECT_TRUE(unsent.error().unconfirmed);
}

}  // namespace catalogue_test
}  // namespace
}  // namespace halvo::platform::chat
