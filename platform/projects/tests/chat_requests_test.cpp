/*
 * Runs the chat catalogue and hosted conversation requests against a scripted local HTTP server
 * and compares the answers, error texts and error kinds they give. Each network test builds a
 * server and a runtime, points a profile at the server, scripts a route and then reads either the
 * result or the request the server recorded. A hosted request without a message goes out as GET
 * and one with a message as POST, and that difference decides whether a failure is marked
 * unconfirmed. The last test needs no server, as it calls the message limit check directly.
 */
#include "platform/projects/chat_requests.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"

namespace halvo::projects::chat_requests {
namespace {
namespace chat_requests_test {

using halvo::testing::ChatServer;
namespace pc = platform::chat;

// The gateway's base URL stays bare because its requests add /halvo/v1 themselves, while a
// compatible server's base ends in /v1 and only /models is added. The credential callback supplies
// the Authorization header that the catalogue test looks for.
pc::ChatTransport profile_for(const ChatServer& server, pc::ProviderKind kind) {
  pc::ChatTransport profile;
  profile.kind = kind;
  profile.base_url = server.base_url() + (kind == pc::ProviderKind::halvo_gateway ? "" : "/v1");
  profile.model = "m";
  profile.request_timeout = std::chrono::milliseconds(20'000);
  profile.credential = pc::ChatCredential{[](std::string_view) -> ServiceResult<std::vector<pc::HeaderField>> {
    return std::vector<pc::HeaderField>{{"Authorization", "Bearer key"}};
  }};
  return profile;
}

// models_of(2) gives {"id":"m0"},{"id":"m1"}: a comma goes before each entry but the first. The
// ids differ, so a long list can be refused only for its length.
std::string models_of(std::size_t count) {
  std::string list;
  for (std::size_t i = 0; i < count; ++i) list += (i ? "," : "") + fmt::format(R"({{"id":"m{}"}})", i);
  return list;
}

TEST(ChatRequests, ModelCatalogBothForms) {
  ChatServer server;
  auto runtime = *http::Runtime::create();
  std::string gateway_body, compatible_body;
  // The handlers hold the two bodies by reference, so assigning a new string changes the next
  // answer without adding a route again.
  server.route("GET", "/halvo/v1/models", [&](const auto&) { return ChatServer::json(200, gateway_body); });
  server.route("GET", "/v1/models", [&](const auto&) { return ChatServer::json(200, compatible_body); });
  auto gateway = profile_for(server, pc::ProviderKind::halvo_gateway);
  auto compatible = profile_for(server, pc::ProviderKind::open_ai_compatible);

  gateway_body = R"({"models":[{"id":"b","title":"Bee"},{"id":"a","title":"Ay"}],"defaultModelId":"a"})";
  auto read = read_model_catalog(*runtime, gateway);
  ASSERT_TRUE(read) << read.error().message;
  // The list keeps the server's order, b before a, instead of sorting.
  EXPECT_EQ(read->models, (std::vector<pc::CatalogueModel>{{"b", "Bee"}, {"a", "Ay"}}));
  EXPECT_EQ(read->default_model, "a");
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer key");
  compatible_body = R"({"data":[{"id":"x"}],"defaultModelId":"x"})";
  read = read_model_catalog(*runtime, compatible);
  ASSERT_TRUE(read) << read.error().message;
  // A compatible entry carries no title here, so its id serves as the title.
  EXPECT_EQ(read->models, (std::vector<pc::CatalogueModel>{{"x", "x"}}));
  EXPECT_FALSE(read->default_model);  // only the gateway names one

  // An empty message marks a body that must be accepted. Several rows sit on the edges of the
  // limits: 256 models pass and 257 fail, and a title of 513 bytes or an id of 257 is refused. A
  // missing title is an error in the gateway form though not in the compatible one.
  struct Case {
    bool gateway;
    std::string body;
    std::string message;
  } cases[] = {
      {false, "{\"data\":[" + models_of(257) + "]}", "The Chat model catalog is empty or exceeds its limit."},
      {false, "{\"data\":[" + models_of(256) + "]}", ""},
      {false, R"({"data":[]})", "The Chat model catalog is empty or exceeds its limit."},
      {false, R"({"models":[{"id":"x"}]})", "The Chat model catalog has no model list."},
      {true, R"({"data":[{"id":"x","title":"X"}]})", "The Chat model catalog has no model list."},
      {false, "not json", "The Chat model catalog is malformed."},
      {false, R"({"data":[{"id":"a"},{"id":"a"}]})", "The Chat catalog contains an invalid title or duplicate model ID."},
      {true, R"({"models":[{"id":"a"}]})", "The Chat catalog contains an invalid title or duplicate model ID."},
      {true, "{\"models\":[{\"id\":\"a\",\"title\":\"" + std::string(513, 't') + "\"}]}",
       "The Chat catalog contains an invalid title or duplicate model ID."},
      {true, R"({"models":[{"id":"a","title":"A"}],"defaultModelId":"b"})",
       "The Chat catalog default is not an advertised model."},
      {false, "{\"data\":[{\"id\":\"" + std::string(257, 'i') + "\"}]}", "The Chat catalog contains an invalid model ID."},
      {false, R"({"data":[{"id":"a\nb"}]})", "The Chat catalog contains an invalid model ID."},
  };
  for (const auto& c : cases) {
    (c.gateway ? gateway_body : compatible_body) = c.body;
    auto result = read_model_catalog(*runtime, c.gateway ? gateway : compatible);
    if (c.message.empty()) {
      EXPECT_TRUE(result) << c.body.substr(0, 60);
      continue;
    }
    ASSERT_FALSE(result) << c.body.substr(0, 60);
    EXPECT_EQ(result.error().message, c.message) << c.body.substr(0, 60);
    EXPECT_EQ(result.error().kind, ServiceErrorKind::unexpected);
  }

  // The profile keeps its own copy of the address and outlives the server, which is destroyed at
  // the end of the block, so the read finds nobody listening.
  pc::ChatTransport gone;
  {
    ChatServer closed;
    gone = profile_for(closed, pc::ProviderKind::halvo_gateway);
  }
  auto unreachable = read_model_catalog(*runtime, gone);
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error().message, "Cannot reach the Chat model catalog. Check the connection, then reconnect.");
  EXPECT_EQ(unreachable.error().kind, ServiceErrorKind::unreachable);
}

TEST(ChatRequests, HostedConversationRequest) {
  ChatServer server;
  auto runtime = *http::Runtime::create();
  server.route("GET", "/halvo/v1/chat/a%2Fb/conversations", [](const auto&) { return ChatServer::json(200, R"({"ok":true})"); });
  server.route("POST", "/halvo/v1/chat/c1/messages", [](const auto&) { return ChatServer::json(200, R"({"sent":1})"); });
  auto gateway = profile_for(server, pc::ProviderKind::halvo_gateway);

  // Wrong provider and overlong text are both turned down before anything is sent, which the
  // request count of zero below confirms.
  auto other = send_hosted_request(*runtime, {profile_for(server, pc::ProviderKind::open_ai_compatible), {"c"}, {}, ""});
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().message, "Hosted conversations require the Halvo account gateway.");
  auto long_message = send_hosted_request(*runtime, {gateway, {"c"}, json::Value(std::string(8'001, 'x')), "key-1"});
  ASSERT_FALSE(long_message);
  EXPECT_EQ(long_message.error().message, "The hosted message exceeds its request limit.");
  EXPECT_EQ(long_message.error().kind, ServiceErrorKind::limit);
  EXPECT_EQ(server.request_count(), 0u);

  // ".." and "." never climb out of the route; other segments are encoded whole.
  auto got = send_hosted_request(*runtime, {gateway, {"..", "..", "a/b", ".", "conversations"}, {}, ""});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(got->find("ok")->as_bool(), true);
  EXPECT_EQ(server.requests().back().method, "GET");
  // Five segments went in; the dot segments are dropped and the slash inside a/b becomes %2F, so
  // it cannot start a new segment.
  EXPECT_EQ(server.requests().back().path, "/halvo/v1/chat/a%2Fb/conversations");

  // Exactly 8,000 characters is still accepted, one fewer than the refused message above. The key
  // travels as the Idempotency-Key header, not in the body.
  auto posted = send_hosted_request(*runtime, {gateway, {"c1", "messages"}, json::Value(std::string(8'000, 'y')), "key-2"});
  ASSERT_TRUE(posted) << posted.error().message;
  auto post = server.requests().back();
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.header("idempotency-key"), "key-2");
  EXPECT_EQ(post.header("content-type"), "application/json");
  EXPECT_EQ(post.body, "{\"message\":\"" + std::string(8'000, 'y') + "\"}");

  server.route("POST", "/halvo/v1/chat/c1", [](const auto&) {
    auto response = ChatServer::json(200, R"({"sent":1})");
    // The body is 10 bytes long but 1,000 are announced, so the client can tell that the answer
    // was cut short; chunked framing would carry no total length.
    response.chunked = false;
    response.announced_length = 1000;  // the connection drops before the body is whole
    response.ending = halvo::testing::ScriptedResponse::Ending::abrupt_close;
    return response;
  });
  server.route("GET", "/halvo/v1/chat/c1", [](const auto&) {
    auto response = ChatServer::json(200, R"({"ok":true})");
    response.chunked = false;
    response.announced_length = 1000;  // the connection drops before the body is whole
    response.ending = halvo::testing::ScriptedResponse::Ending::abrupt_close;
    return response;
  });
  auto dropped_post = send_hosted_request(*runtime, {gateway, {"c1"}, json::Value("hi"), "key-3"});
  ASSERT_FALSE(dropped_post);
  EXPECT_EQ(dropped_post.error().message, "The hosted conversation request was not confirmed.");
  // The server may have acted on the message before the connection broke, so the caller must not
  // treat it as unsent. The same break on a GET leaves the mark off, since reading sends no
  // message.
  EXPECT_TRUE(dropped_post.error().unconfirmed);
  auto dropped_get = send_hosted_request(*runtime, {gateway, {"c1"}, {}, ""});
  ASSERT_FALSE(dropped_get);
  EXPECT_EQ(dropped_get.error().message, "The hosted conversation request was not confirmed.");
  EXPECT_FALSE(dropped_get.error().unconfirmed);

  // An answer beyond the profile's response limit is no confirmation either.
  server.route("GET", "/halvo/v1/chat/threads", [](const auto&) {
    return ChatServer::json(200, "{\"threads\":\"" + std::string(600, 't') + "\"}");
  });
  auto small = gateway;
  small.response_byte_limit = small.event_byte_limit = small.tool_argument_byte_limit = 512;
  auto over = send_hosted_request({small, {"threads"}, std::nullopt, {}});
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The hosted conversation request was not confirmed.");
  EXPECT_FALSE(over.error().unconfirmed);
}

TEST(ChatRequests, OversizedOrRefusedAnswers) {
  ChatServer server;
  auto runtime = *http::Runtime::create();
  server.route("GET", "/halvo/v1/models", [](const auto&) {
    // The id alone is over the 256 allowed, yet the answer is refused for its size: the 512-byte
    // response limit stops the body before any id is looked at.
    return ChatServer::json(200, "{\"models\":[{\"id\":\"" + std::string(600, 'a') + "\",\"title\":\"A\"}]}");
  });
  auto small = profile_for(server, pc::ProviderKind::halvo_gateway);
  small.response_byte_limit = small.event_byte_limit = small.tool_argument_byte_limit = 512;
  auto over = read_model_catalog(*runtime, small);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().message, "The Chat model catalog is empty or exceeds its limit.");
  EXPECT_EQ(over.error().kind, ServiceErrorKind::unexpected);
  server.route("GET", "/v1/models", [](const auto&) { return ChatServer::json(503, "{}"); });
  auto refused = read_model_catalog(*runtime, profile_for(server, pc::ProviderKind::open_ai_compatible));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().status, 503);
  EXPECT_FALSE(refused.error().unconfirmed);

  // Status and malformed-answer failures carry the unconfirmed mark only after a message.
  server.route("GET", "/halvo/v1/chat/gone", [](const auto&) { return ChatServer::json(404, "{}"); });
  server.route("POST", "/halvo/v1/chat/gone", [](const auto&) { return ChatServer::json(404, "{}"); });
  server.route("GET", "/halvo/v1/chat/odd", [](const auto&) { return ChatServer::json(200, "not json"); });
  server.route("POST", "/halvo/v1/chat/odd", [](const auto&) { return ChatServer::json(200, "not json"); });
  auto gateway = profile_for(server, pc::ProviderKind::halvo_gateway);
  // A row with message set sends hi as a POST, and one without sends a GET to the same segment. An
  // absent text means the wording is not fixed here and the status 404 is checked instead.
  struct Case {
    std::string segment;
    bool message;
    std::optional<std::string> text;  // the error's words when fixed here
  } cases[] = {
      {"gone", false, std::nullopt},
      {"gone", true, std::nullopt},
      {"odd", false, "The hosted conversation response is malformed."},
      {"odd", true, "The hosted conversation response is malformed."},
  };
  for (const auto& c : cases) {
    auto answer = send_hosted_request(
        *runtime, {gateway, {c.segment}, c.message ? std::optional(json::Value("hi")) : std::nullopt, "key-4"});
    ASSERT_FALSE(answer) << c.segment;
    if (c.text) EXPECT_EQ(answer.error().message, *c.text);
    else EXPECT_EQ(answer.error().status, 404);
    // The mark must follow the kind of request alone, whether the failure was a status or a body
    // that does not parse.
    EXPECT_EQ(answer.error().unconfirmed, c.message) << c.segment << " " << c.message;
  }
}

// Characters are counted as characters, not bytes, and the encoded body (escapes included) is
// held to its own byte bound.
TEST(ChatRequests, HostedMessageLimit) {
  // The fill constructor of std::string repeats a single byte, so multi-byte characters need this
  // loop.
  const auto repeat = [](std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
  };
  // A string of n encoded bytes gives a body of n + 14, as {"message":""} is 14 bytes long. So
  // 8,000 two-byte characters make 16,014 bytes and fit, 8,000 four-byte ones make 32,014 and do
  // not, and 2,800 control characters at six bytes each make 16,814 and do not. The last two of
  // these are within the character limit and fail on bytes alone.
  struct Case {
    std::string name;
    json::Value message;
    bool fits;
  } cases[] = {
      {"8,000 two-byte characters", json::Value(repeat("\xc3\xa9", 8'000)), true},
      {"8,001 two-byte characters", json::Value(repeat("\xc3\xa9", 8'001)), false},
      {"8,000 quotes, each escaped in two bytes", json::Value(repeat("\"", 8'000)), true},
      {"8,000 four-byte characters: a body of 32,014 bytes", json::Value(repeat("\xf0\x9f\x98\x80", 8'000)), false},
      {"2,800 control characters, each escaped in six bytes", json::Value(repeat("\x01", 2'800)), false},
      {"a small object", json::Value::object({{"text", "hi"}}), true},
      {"an object beyond the body bound", json::Value::object({{"text", std::string(16'400, 'x')}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_hosted_message(c.message), c.fits) << c.name;
}

}  // namespace chat_requests_test
}  // namespace
}  // namespace halvo::projects::chat_requests
