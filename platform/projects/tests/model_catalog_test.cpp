// The chat client's catalogue refresh: the model catalogue read from each provider's own reply
// form through the connection the chat panel prepared, and kept in the connection's state.

#include "platform/projects/chat_requests.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "testing/chat_server/chat_server.h"

namespace halvo::projects::chat_requests {
namespace {
namespace model_catalog_test {

using halvo::testing::ChatServer;
using namespace platform::chat;

// Builds a prepared connection of either kind against the scripted server. The small count limit
// of 2 is deliberate: a catalogue with three models must still be read through it. Callers pass a
// lower byte limit to force an oversized reply.
ChatConnection gateway_connection(const ChatServer& server, ProviderKind kind, std::uint64_t response_bytes = 8'388'608) {
  ChatTransport transport;
  transport.kind = kind;
  transport.base_url = server.base_url();
  transport.model = "scripted-model";
  transport.count_limit = 2;
  transport.response_byte_limit = response_bytes;
  // Keeps this limit and the next one from exceeding the response limit. With 512 passed in,
  // neither stays above 512; with the default, a smaller preset value is kept.
  transport.event_byte_limit = std::min<std::uint64_t>(transport.event_byte_limit, response_bytes);
  transport.tool_argument_byte_limit = std::min<std::uint64_t>(transport.tool_argument_byte_limit, response_bytes);
  transport.request_timeout = std::chrono::milliseconds(20'000);
  // Ignores its argument and gives the same header each time, which the refresh test then looks
  // for on the server.
  transport.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
    return std::vector<HeaderField>{{"Authorization", "Bearer k"}};
  }};
  return prepare_connection(transport).value();
}

// The gateway's titled "models" list with "defaultModelId", the OpenAI-compatible "data" list
// whose titles are the ids; the other form's members are not a list of this provider.
TEST(ChatCatalogue, RefreshReadsEachProvidersOwnForm) {
  ChatServer server;
  // Both routes capture this string by reference and answer with what it holds when the request
  // arrives, so a row has to be assigned here before its call.
  std::string body;
  server.route("GET", "/halvo/v1/models", [&](const auto&) { return ChatServer::json(200, body); });
  server.route("GET", "/v1/models", [&](const auto&) { return ChatServer::json(200, body); });
  auto gateway = gateway_connection(server, ProviderKind::halvo_gateway);
  auto compatible = gateway_connection(server, ProviderKind::open_ai_compatible);

  // One row of the table. An empty error means the read must succeed and the models and default
  // are compared; otherwise they are left unchecked. The connection is held by reference, so the
  // two connections above must outlive the table.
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
    {
      // Rows share two connections, so a catalogue stored by an earlier row would still be there.
      // Clearing it makes the later comparison prove that this call stored its own result. The
      // block ends the lock before the call, which writes the same state.
      std::lock_guard lock(read.connection.catalogue->mutex);
      read.connection.catalogue->catalogue.reset();
    }
    auto catalogue = run_model_catalog(read.connection);
    if (!read.error.empty()) {
      ASSERT_FALSE(catalogue) << read.body;
      EXPECT_EQ(catalogue.error().message, read.error) << read.body;
      EXPECT_EQ(catalogue.error().kind, ServiceErrorKind::unexpected) << read.body;
      // A failed result holds no catalogue, so the checks below must be skipped.
      continue;
    }
    ASSERT_TRUE(catalogue) << read.body << ": " << catalogue.error().message;
    EXPECT_EQ(catalogue->models, read.models) << read.body;
    // A default is taken from "defaultModelId" in the gateway form alone: "y" in the compatible
    // reply and the misspelt "default_model" both give no default, without an error.
    EXPECT_EQ(catalogue->default_model, read.default_model) << read.body;
    std::lock_guard lock(read.connection.catalogue->mutex);
    EXPECT_EQ(read.connection.catalogue->catalogue, *catalogue) << read.body;
  }
  // The last request belongs to the last row, so these two checks cover the gateway connection.
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer k");
  EXPECT_EQ(server.requests().back().header("accept"), "application/json");
}

TEST(ChatCatalogue, RefreshTransferFailures) {
  ChatServer server;
  server.route("GET", "/v1/models", [](const auto&) {
    // The body is well-formed JSON of 620 bytes: 600 letters and 20 bytes around them. Against a
    // limit of 512 its size is the sole reason to fail.
    return ChatServer::json(200, "{\"data\":[{\"id\":\"" + std::string(600, 'a') + "\"}]}");
  });
  auto over = run_model_catalog(gateway_connection(server, ProviderKind::open_ai_compatible, 512));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The Chat model catalog is empty or exceeds its limit.");
  EXPECT_EQ(over.error().kind, ServiceErrorKind::unexpected);

  // The body parses but has no model list, so a status of 503 in the error shows that the status
  // was looked at and not just the body.
  server.route("GET", "/halvo/v1/models", [](const auto&) { return ChatServer::json(503, "{}"); });
  auto refused = run_model_catalog(gateway_connection(server, ProviderKind::halvo_gateway));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_FALSE(refused.error().unconfirmed);

  // Declared outside the block so that the connection outlives the server whose address it holds.
  // The optional allows it to be filled in later.
  std::optional<ChatConnection> gone;
  {
    ChatServer closed;
    gone = gateway_connection(closed, ProviderKind::halvo_gateway);
  }
  auto unreachable = run_model_catalog(*gone);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Cannot reach the Chat model catalog. Check the connection, then reconnect.");
  EXPECT_EQ(unreachable.error().kind, ServiceErrorKind::unreachable);
}

// The computer session has no catalogue service: its harness runs the model that the profile
// names, so that model is the one advertised, and nothing is requested.
TEST(ChatCatalogue, ComputerSessionAdvertisesItsOwnModel) {
  ChatTransport transport;
  transport.kind = ProviderKind::halvo_computer;
  transport.base_url = "halvo-computer://local";
  transport.model = "local-model";
  auto connection = prepare_connection(transport).value();
  auto catalogue = run_model_catalog(connection);
  ASSERT_TRUE(catalogue) << catalogue.error().message;
  // Stops the test on any other size, since the next check indexes the first model.
  ASSERT_EQ(catalogue->models.size(), 1u);
  EXPECT_EQ(catalogue->models[0].id, "local-model");
  EXPECT_EQ(catalogue->default_model, "local-model");
  // The catalogue is kept in the connection's state here too, although no reply was read.
  EXPECT_EQ(connection.catalogue->catalogue, *catalogue);
}

}  // namespace model_catalog_test
}  // namespace
}  // namespace halvo::projects::chat_requests
