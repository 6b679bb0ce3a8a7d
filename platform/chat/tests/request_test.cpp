/*
 * Checks what is decided before any request leaves the process: which profiles can be prepared,
 * which URL and body they lead to, and which invitations can be imported. Tests build a transport
 * with profile(), turn it into a connection, and pass that with a history and options to
 * build_request. Refusals are compared by their full message, so changing the wording in the code
 * under test breaks these tests. Many limits are tried on both sides of the boundary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/chat/connection.h"
#include "platform/chat/invitation.h"
#include "platform/chat/worker.h"

namespace halvo::platform::chat {
namespace {
namespace request_test {

// Gives a transport that prepares successfully for a valid address, so a test can spoil one field
// and know which rule refused it.
ChatTransport profile(ProviderKind kind, std::string base_url) {
  ChatTransport transport;
  transport.kind = kind;
  transport.base_url = std::move(base_url);
  transport.model = "scripted-model";
  // The gateway kind cannot be prepared without a credential, so it gets one that returns the same
  // header for any argument.
  if (kind == ProviderKind::halvo_gateway)
    transport.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
      return std::vector<HeaderField>{{"Cookie", "session=s"}};
    }};
  return transport;
}

ChatConnection connect(ChatTransport transport) {
  auto connection = prepare_connection(transport);
  EXPECT_TRUE(connection) << connection.error().message;
  return std::move(*connection);
}

ChatMessage text(Role role, std::string content) { return ChatMessage{role, std::move(content), std::nullopt, {}}; }

// A compatible base without a path gains /v1, while one with a path, such as /api/, keeps it and
// loses just the trailing slash. The gateway serves its catalogue under /halvo/v1 but chat under
// /v1, so the two routes cannot share a prefix.
TEST(ChatConnection, EndpointPathsFollowTheProviderKind) {
  struct Case {
    ProviderKind kind;
    std::string base;
    bool catalogue;
    std::string expected;
  } cases[] = {
      {ProviderKind::open_ai_compatible, "http://127.0.0.1:8080", false, "http://127.0.0.1:8080/v1/chat/completions"},
      {ProviderKind::open_ai_compatible, "http://127.0.0.1:8080/api/", false, "http://127.0.0.1:8080/api/chat/completions"},
      {ProviderKind::open_ai_compatible, "https://models.example/v1", true, "https://models.example/v1/models"},
      {ProviderKind::halvo_gateway, "https://gateway.example/", false, "https://gateway.example/v1/chat/completions"},
      {ProviderKind::halvo_gateway, "https://gateway.example", true, "https://gateway.example/halvo/v1/models"},
  };
  for (const auto& c : cases) EXPECT_EQ(endpoint_url(connect(profile(c.kind, c.base)), c.catalogue), c.expected) << c.base;
}

TEST(ChatConnection, PreparingRefusesUnsafeOrInvalidProfiles) {
  // Folds both outcomes into one string, so acceptance and refusal can be compared in the same
  // way.
  auto refused = [](ChatTransport transport) {
    auto connection = prepare_connection(transport);
    return connection ? std::string("accepted") : connection.error().message;
  };
  // The shared base-URL rule words each refusal itself.
  const std::string unsafe =
      "Chat needs HTTPS or an explicit loopback HTTP service, without credentials, query or fragment in its base URL.";
  EXPECT_EQ(refused(profile(ProviderKind::open_ai_compatible, "http://models.example/v1")), unsafe);
  EXPECT_EQ(refused(profile(ProviderKind::open_ai_compatible, "https://models.example/v1/chat/completions")),
            "Enter the provider base URL, such as /v1, rather than the complete Chat route.");
  EXPECT_EQ(refused(profile(ProviderKind::open_ai_compatible, "https://user:pw@models.example/")), unsafe);
  EXPECT_EQ(refused(profile(ProviderKind::open_ai_compatible, "https://models.example/v1 ")),
            "The Chat base URL contains whitespace or control characters.");
  EXPECT_EQ(refused(profile(ProviderKind::halvo_computer, "ftp://local")),
            "Enter a valid computer session address, e.g. halvo-computer://local.");
  EXPECT_EQ(refused(profile(ProviderKind::halvo_computer, "halvo-computer://local")), "accepted");
  // Plain HTTP is allowed for loopback hosts, and the bracketed IPv6 form must be recognised as
  // one.
  EXPECT_EQ(refused(profile(ProviderKind::open_ai_compatible, "http://[::1]:9/")), "accepted");

  auto bad_model = profile(ProviderKind::open_ai_compatible, "http://localhost:1");
  bad_model.model = "a\tb";
  EXPECT_EQ(refused(bad_model), "Choose a valid Chat model.");
  auto bad_limits = profile(ProviderKind::open_ai_compatible, "http://localhost:1");
  // One byte above the response limit: a single event may not be larger than the whole response
  // that carries it.
  bad_limits.event_byte_limit = bad_limits.response_byte_limit + 1;
  EXPECT_EQ(refused(bad_limits), "Chat transport limits are invalid.");
  // Starts again from a good profile, so the timeout is the one wrong value. It is 1 ms over ten
  // minutes.
  bad_limits = profile(ProviderKind::open_ai_compatible, "http://localhost:1");
  bad_limits.request_timeout = std::chrono::milliseconds(600'001);
  EXPECT_EQ(refused(bad_limits), "Chat transport limits are invalid.");

  auto signed_out = profile(ProviderKind::halvo_gateway, "https://gateway.example");
  // Without a credential the gateway profile is refused and the error asks for a new sign-in,
  // which callers can tell from the flag without reading the message.
  signed_out.credential.reset();
  auto error = prepare_connection(signed_out).error();
  EXPECT_EQ(error.message, "Sign in to Halvo Cloud to use Chat through the web gateway.");
  EXPECT_EQ(error.kind, ServiceErrorKind::credential);
  EXPECT_TRUE(error.reauthenticate);

  auto foreign = profile(ProviderKind::open_ai_compatible, "https://models.example");
  // Preparation calls the credential, so a credential bound to another origin is refused here with
  // its own error, before a request is built.
  foreign.credential = ChatCredential{[](std::string_view) -> ServiceResult<std::vector<HeaderField>> {
    return std::unexpected(ServiceError::credential("Chat credentials belong to another provider origin."));
  }};
  EXPECT_EQ(refused(foreign), "Chat credentials belong to another provider origin.");
}

// The body is compared as one string, so key order and omitted fields are part of what is fixed
// here.
TEST(ChatRequest, BodyHasTheWireForm) {
  auto transport = profile(ProviderKind::open_ai_compatible, "http://localhost:1");
  // Must be on, since the history holds a tool call and a tool result, which a connection refuses
  // by default.
  transport.tool_content = true;
  auto connection = connect(transport);
  std::vector<ChatMessage> history = {
      text(Role::system, "be brief"),
      text(Role::user, "weather?"),
      ChatMessage{Role::assistant, std::nullopt, std::nullopt, {ToolCall{"c1", "function", {"lookup", R"({"q":1})"}}}},
      ChatMessage{Role::tool, "sunny", "c1", {}},
  };
  RequestOptions options;
  options.tools = {ToolDefinition{"lookup", "Looks up.", json::Value::object({})}};
  auto request = build_request(connection, history, options);
  ASSERT_TRUE(request) << request.error().message;
  // The assistant message has no content, and its key is left out instead of being sent as null.
  // Tool arguments travel as a string of JSON, hence the escaped quotes, while the tool's
  // parameters are a real object.
  EXPECT_EQ(request->body,
            R"({"model":"scripted-model","messages":[{"role":"system","content":"be brief"},{"role":"user","content":"weather?"},)"
            R"({"role":"assistant","tool_calls":[{"id":"c1","type":"function","function":{"name":"lookup","arguments":"{\"q\":1}"}}]},)"
            R"({"role":"tool","content":"sunny","tool_call_id":"c1"}],"stream":true,)"
            R"("tools":[{"type":"function","function":{"name":"lookup","description":"Looks up.","parameters":{}}}]})");

  // The stored form decodes back to the same message, strictly.
  auto stored = json::encode(history[2]);
  ASSERT_TRUE(stored);
  auto decoded = json::decode<ChatMessage>(*stored);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(*decoded, history[2]);
  // The function lacks its arguments, and decoding must refuse the call instead of filling in an
  // empty value.
  auto partial = json::parse(R"({"id":"c1","type":"function","function":{"name":"lookup"}})");
  EXPECT_FALSE(decode_tool_call(*partial));
}

TEST(ChatRequest, HistoryChecksRefuseWithTheirOwnMessages) {
  auto transport = profile(ProviderKind::open_ai_compatible, "http://localhost:1");
  transport.tool_content = true;
  auto connection = connect(transport);
  // Has tool content off, unlike the other connection, to show that a tool message valid there is
  // refused here.
  auto plain = connect(profile(ProviderKind::open_ai_compatible, "http://localhost:1"));
  ToolCall call{"c1", "function", {"lookup", "{}"}};
  // The rows come in pairs around a rule where possible: an assistant may carry a call without
  // content but a user may not carry one, and a key of 15 characters fails where 16 pass. The
  // arguments "[1]" are valid JSON but not an object. The last row is 2 MiB plus one byte of text.
  struct Case {
    const ChatConnection* connection;
    std::vector<ChatMessage> history;
    std::optional<std::string> key;
    std::string expected;  // empty: accepted
  } cases[] = {
      {&connection, {}, {}, "Chat needs between 1 and 512 messages."},
      {&connection, std::vector<ChatMessage>(513, text(Role::user, "x")), {}, "Chat needs between 1 and 512 messages."},
      {&connection, {ChatMessage{Role::assistant, std::nullopt, std::nullopt, {call}}}, {}, ""},
      {&connection, {ChatMessage{Role::user, "x", std::nullopt, {call}}}, {}, "Tool calls must belong to an assistant message."},
      {&connection, {ChatMessage{Role::user, "x", "c1", {}}}, {}, "Only tool results may carry a tool-call ID."},
      {&connection, {ChatMessage{Role::tool, "x", std::nullopt, {}}}, {}, "A tool result needs its originating tool-call ID."},
      {&connection, {ChatMessage{Role::user, std::nullopt, std::nullopt, {}}}, {},
       "Chat history contains a message without content or too many tool calls."},
      {&connection, {ChatMessage{Role::assistant, std::nullopt, std::nullopt, {ToolCall{"c1", "function", {"lookup", "[1]"}}}}},
       {}, "Chat tool content is malformed or exceeds its limit."},
      {&plain, {ChatMessage{Role::tool, "x", "c1", {}}}, {}, "This Chat connection has not enabled tool content."},
      {&connection, {text(Role::user, "x")}, std::string(15, 'k'), "The persisted Chat idempotency key is invalid."},
      {&connection, {text(Role::user, "x")}, std::string(16, 'k'), ""},
      {&connection, {text(Role::user, std::string(2'097'153, 'x'))}, {}, "Chat history exceeds the transport's preparation limit."},
  };
  for (const auto& c : cases) {
    RequestOptions options;
    options.idempotency_key = c.key;
    auto request = build_request(*c.connection, c.history, options);
    EXPECT_EQ(request ? std::string() : request.error().message, c.expected) << c.history.size();
  }
}

TEST(ChatRequest, GatewayNeedsTextHistoryAndDropsItsOldestMessagesToFit) {
  auto transport = profile(ProviderKind::halvo_gateway, "https://gateway.example");
  // In the wire form the three messages alone take 212 bytes (88, 93 and 31), so the history
  // cannot fit whole. Without the oldest, 124 bytes of messages leave room for the rest of the
  // body.
  transport.request_byte_limit = 200;
  auto connection = connect(transport);
  RequestOptions options;
  options.stream = false;
  options.idempotency_key = "0123456789abcdef";
  std::vector<ChatMessage> history = {text(Role::user, std::string(60, 'a')), text(Role::assistant, std::string(60, 'b')),
                                      text(Role::user, "now")};
  auto request = build_request(connection, history, options);
  ASSERT_TRUE(request) << request.error().message;
  // Messages are dropped from the front and the count reports what remains, so a caller can tell
  // that the history was shortened.
  EXPECT_EQ(request->messages_sent, 2u);
  EXPECT_EQ(request->body.find(std::string(60, 'a')), std::string::npos);
  EXPECT_NE(request->body.find(std::string(60, 'b')), std::string::npos);

  // A lone message is the current one and cannot be dropped, so 190 characters plus their JSON
  // wrapping end in a refusal.
  auto too_long = build_request(connection, {text(Role::user, std::string(190, 'z'))}, options);
  EXPECT_EQ(too_long.error().message, "The Chat request exceeds this connection's size limit. Shorten its message or context.");
  EXPECT_EQ(too_long.error().kind, ServiceErrorKind::limit);

  // Raised so that the byte limit no longer interferes and the character limit alone decides the
  // next cases.
  transport.request_byte_limit = kMaxRequestBytes;
  auto roomy = connect(transport);
  std::string characters;
  for (int i = 0; i < 8'001; ++i) characters += "\u00e9";  // two bytes each: characters are counted
  auto over = build_request(roomy, {text(Role::user, characters)}, options);
  EXPECT_EQ(over.error().message, "The current Cloud message and selected context exceed 8,000 characters.");
  // Removes both bytes of the last character. That leaves exactly 8,000 characters in 16,000
  // bytes, which is accepted, so the limit is inclusive and not measured in bytes.
  characters.resize(characters.size() - 2);
  EXPECT_TRUE(build_request(roomy, {text(Role::user, characters)}, options));

  // Everything else about the request is still valid, so streaming is what gets it refused.
  options.stream = true;
  EXPECT_EQ(build_request(roomy, {text(Role::user, "x")}, options).error().message,
            "Halvo Cloud requires text history, a current user message, stream:false and a persisted idempotency key.");
}

// Lengths from 1 to 256 are in range, with 256 accepted and 257 refused. The names "." and ".."
// are refused as whole values; leading dots as such are allowed.
TEST(ChatIdentifiers, SafeIdentifierBounds) {
  EXPECT_FALSE(is_safe_identifier(""));
  EXPECT_FALSE(is_safe_identifier("."));
  EXPECT_FALSE(is_safe_identifier(".."));
  EXPECT_FALSE(is_safe_identifier(std::string(257, 'a')));
  EXPECT_FALSE(is_safe_identifier("a\tb"));
  EXPECT_TRUE(is_safe_identifier(std::string(256, 'a')));
  EXPECT_TRUE(is_safe_identifier("...a"));
}

// The arguments are pasted in without JSON escaping, so they must not contain quotes that would
// end the string early. Extra members follow the token and must bring their own leading comma.
std::string invitation(std::string endpoint, std::string extra = "", std::string token = "secret-token") {
  return R"({"version":1,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Lab","endpoint":")" + endpoint +
         R"(","token":")" + token + "\"" + extra + "}";
}

TEST(ChatInvitation, ImportChecksSizeShapeAndOrigin) {
  auto imported = import_invitation(invitation("https://gateway.example/"));
  ASSERT_TRUE(imported) << imported.error().message;
  // The trailing slash is removed, so the endpoint is stored as a bare origin.
  EXPECT_EQ(imported->endpoint, "https://gateway.example");
  EXPECT_EQ(imported->token, "secret-token");

  std::string exact = invitation("https://gateway.example/");
  // Pads with spaces just before the closing brace, where JSON allows them, so the text reaches
  // the limit and still parses. At exactly 16,384 bytes it is accepted, and one more space is
  // refused.
  exact.insert(exact.size() - 1, std::string(16'384 - exact.size(), ' '));
  ASSERT_EQ(exact.size(), 16'384u);
  EXPECT_TRUE(import_invitation(exact));
  EXPECT_EQ(import_invitation(exact + " ").error().message, "The Chat invitation exceeds 16 KiB.");

  const std::string origin_message =
      "The Chat invitation must use an HTTPS origin or explicit loopback service without inline credentials or a path.";
  // An unknown member or a malformed id is a fault of shape and gets the "valid JSON file"
  // message, while version 2 has the right shape and is refused as an invalid invitation. The thin
  // space shows that whitespace in a token is refused beyond ASCII too.
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {invitation("https://gateway.example/v1"), origin_message},
      {invitation("http://localhost:8080/"), ""},
      {invitation("http://[::1]:8080"), ""},
      {invitation("http://gateway.example/"), origin_message},
      {invitation("https://u:p@gateway.example/"), origin_message},
      {invitation("https://gateway.example/?a=1"), origin_message},
      {invitation("not a url"), "The Chat invitation endpoint is invalid."},
      {invitation("https://gateway.example/", "", "two words"), "The Chat invitation is invalid."},
      {invitation("https://gateway.example/", "", "thin\u2009space"), "The Chat invitation is invalid."},
      {invitation("https://gateway.example/", R"(,"extra":1)"), "Choose a valid gateway invitation JSON file."},
      {R"({"version":1,"id":"not-a-uuid","name":"Lab","endpoint":"https://g.example/","token":"t"})",
       "Choose a valid gateway invitation JSON file."},
      {R"({"version":2,"id":"0f8fad5b-d9cb-469f-a165-70867728950e","name":"Lab","endpoint":"https://g.example/","token":"t"})",
       "The Chat invitation is invalid."},
  };
  for (const auto& c : cases) {
    auto result = import_invitation(c.text);
    EXPECT_EQ(result ? std::string() : result.error().message, c.expected) << c.text;
    if (!result) {
      // A refusal may be displayed or logged, so it must not repeat the token from the invitation.
      EXPECT_EQ(result.error().message.find("secret-token"), std::string::npos);
    }
  }
}

}  // namespace request_test
}  // namespace
}  // namespace halvo::platform::chat
