#pragma once
// A prepared chat connection and the requests built for it: the checks on model, limits and
// credentials, the endpoint path of each provider kind, the validation of a history against
// the connection, and the JSON forms of messages, tool calls and the request body.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "foundation/counter.h"
#include "foundation/json/record.h"
#include "foundation/service_error.h"
#include "platform/chat/credentials.h"

namespace halvo::platform::chat {

enum class ProviderKind : std::uint8_t { halvo_gateway = 0, open_ai_compatible = 1, halvo_computer = 2 };

inline constexpr std::uint64_t kMaxRequestBytes = 1'048'576;
inline constexpr std::uint64_t kMaxResponseBytes = 33'554'432;
inline constexpr std::uint32_t kMaxCountLimit = 1'024;
inline constexpr std::chrono::milliseconds kMaxRequestTimeout{600'000};
inline constexpr std::size_t kMaxModelBytes = 256;
inline constexpr std::size_t kMaxMessages = 512;
inline constexpr std::uint64_t kMaxPreparedTextBytes = 2'097'152;
inline constexpr std::size_t kMaxToolCalls = 64;
inline constexpr std::size_t kMaxToolDefinitions = 64;
inline constexpr std::size_t kMaxToolDescriptionBytes = 8'000;
inline constexpr std::size_t kMaxCloudMessageChars = 8'000;

// The prepared connection's settings; also the provider profile that a connection is prepared from.
struct ChatTransport {
  ProviderKind kind = ProviderKind::open_ai_compatible;
  std::string base_url;
  std::string model;
  std::string computer_command;  // empty: the built-in session harness
  std::optional<ChatCredential> credential;
  std::uint64_t request_byte_limit = 256'000;
  std::uint64_t response_byte_limit = 8'388'608;
  std::uint64_t event_byte_limit = 256'000;
  std::uint64_t tool_argument_byte_limit = 128'000;
  std::uint32_t count_limit = 128;
  std::chrono::milliseconds request_timeout{125'000};
  bool tool_content = false;
};

struct CatalogueModel {
  std::string id;
  std::string title;
  friend bool operator==(const CatalogueModel&, const CatalogueModel&) = default;
};
struct ModelCatalogue {
  std::vector<CatalogueModel> models;
  std::optional<std::string> default_model;
  friend bool operator==(const ModelCatalogue&, const ModelCatalogue&) = default;
};
struct CatalogueState {
  std::mutex mutex;
  std::optional<ModelCatalogue> catalogue;
};

// The turn numbers of one connection; they never wrap.
struct TurnCounter {
  std::mutex mutex;
  Counter64 counter{"Chat turn number", 1};
};

struct HarnessSlot;  // the session harness shared by the turns of a computer connection

struct ChatConnection {
  std::string endpoint;  // the validated base URL
  std::shared_ptr<const ChatTransport> transport;
  std::vector<HeaderField> credential_headers;  // secret: never logged or shown
  std::shared_ptr<TurnCounter> turns;
  std::shared_ptr<CatalogueState> catalogue;
  std::shared_ptr<HarnessSlot> harness;
};

enum class Role : std::uint8_t { system = 0, developer = 1, user = 2, assistant = 3, tool = 4 };
constexpr auto json_table(std::type_identity<Role>) {
  return json::enumeration<Role>("Role", {{Role::system, "system"},
                                          {Role::developer, "developer"},
                                          {Role::user, "user"},
                                          {Role::assistant, "assistant"},
                                          {Role::tool, "tool"}});
}

struct ToolFunction {
  std::string name;
  std::string arguments;  // a JSON object as text
  friend bool operator==(const ToolFunction&, const ToolFunction&) = default;
};
constexpr auto json_table(std::type_identity<ToolFunction>) {
  using namespace json;
  using T = ToolFunction;
  return record<T>("ToolFunction", lenient, required("name", &T::name), required("arguments", &T::arguments));
}

struct ToolCall {
  std::string id;
  std::string type = "function";
  ToolFunction function;
  friend bool operator==(const ToolCall&, const ToolCall&) = default;
};
constexpr auto json_table(std::type_identity<ToolCall>) {
  using namespace json;
  using T = ToolCall;
  return record<T>("ToolCall", lenient, required("id", &T::id), required("type", &T::type),
                   required("function", &T::function));
}

struct ChatMessage {
  Role role = Role::user;
  std::optional<std::string> content;
  std::optional<std::string> tool_call_id;
  std::vector<ToolCall> tool_calls;
  friend bool operator==(const ChatMessage&, const ChatMessage&) = default;
};
constexpr auto json_table(std::type_identity<ChatMessage>) {
  using namespace json;
  using T = ChatMessage;
  return record<T>("ChatMessage", lenient, required("role", &T::role),
                   optional("content", &T::content).omit_when_none(),
                   optional("tool_call_id", &T::tool_call_id).omit_when_none(),
                   defaulted("tool_calls", &T::tool_calls).omit_when_default());
}

// Strict decoders of the stored and streamed forms: a record that does not decode is refused whole.
Result<ToolCall> decode_tool_call(const json::Value& value);
Result<ToolFunction> decode_tool_function(const json::Value& value);

struct ToolDefinition {
  std::string name;
  std::string description;
  json::Value parameters;  // an object
};

struct RequestOptions {
  std::optional<std::string> model;  // overrides the connection's
  std::vector<ToolDefinition> tools;
  bool stream = true;
  std::optional<std::string> idempotency_key;
  std::string detail;  // carried into transport and HTTP errors
};

// The encoded request: the body and the fields that travel as headers or into errors.
struct ChatRequest {
  std::string body;
  std::string model;
  bool stream = true;
  std::optional<std::string> idempotency_key;
  std::string detail;
  std::size_t messages_sent = 0;  // after the gateway dropped its oldest messages
};

ServiceResult<ChatConnection> prepare_connection(const ChatTransport& profile);
// The completions URL (catalogue false) or the model-catalogue URL (catalogue true).
std::string endpoint_url(const ChatConnection& connection, bool catalogue);
ServiceResult<ChatRequest> build_request(const ChatConnection& connection, const std::vector<ChatMessage>& conversation,
                                         const RequestOptions& options);

// Shared checks.
bool is_tool_name(std::string_view text);
ServiceResult<void> check_tool_call(const ToolCall& call, std::uint64_t argument_limit);
bool is_plain_identifier(std::string_view text, std::size_t max_bytes);  // 1..max bytes, no control character

}  // namespace halvo::platform::chat
