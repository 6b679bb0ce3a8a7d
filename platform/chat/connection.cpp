/*
 * Turns a provider profile into a ChatConnection, and conversations into JSON request bodies that
 * fit the connection's size limit. prepare_connection checks the profile, obtains the credential
 * headers and stores its own copy of the settings; endpoint_url and build_request read that copy,
 * so they need a connection that was prepared first. build_request checks the whole history before
 * it encodes anything. The identifier, tool-name and tool-call checks are also offered to other
 * callers.
 */
#include "platform/chat/connection.h"

#include <algorithm>

#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "foundation/url/url.h"
#include "foundation/utf8.h"
#include "platform/chat/harness.h"
#include "platform/accounts/chat_credential.h"

namespace halvo::platform::chat {
namespace {

constexpr std::string_view kChooseModel = "Choose a valid Chat model.";
constexpr std::string_view kInvalidLimits = "Chat transport limits are invalid.";

ServiceError general(std::string_view message) { return ServiceError::make(ServiceErrorKind::invalid, std::string(message)); }

bool valid_model(std::string_view model) { return is_plain_identifier(model, kMaxModelBytes); }

// Accepts 16 to 128 ASCII letters, digits, hyphens and underscores. The explicit ranges do not
// depend on the locale, and bytes of non-ASCII characters fall outside them.
bool valid_idempotency_key(std::string_view key) {
  if (key.size() < 16 || key.size() > 128) return false;
  return std::all_of(key.begin(), key.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

std::string_view role_name(Role role) {
  switch (role) {
    case Role::system: return "system";
    case Role::developer: return "developer";
    case Role::user: return "user";
    case Role::assistant: return "assistant";
    case Role::tool: return "tool";
  }
  // Reached only by a value outside the enumeration; with no default label above, a compiler can
  // warn when a new role is left out.
  return "user";
}

void write_message(json::Writer& w, const ChatMessage& message) {
  w.begin_object();
  w.key("role");
  w.string(role_name(message.role));
  // The comma keeps key and value in one statement under the if; split by a semicolon, the value
  // would be written without a key when content is absent. Present but empty content is still
  // written, as "".
  if (message.content) w.key("content"), w.string(*message.content);
  if (message.tool_call_id) w.key("tool_call_id"), w.string(*message.tool_call_id);
  if (!message.tool_calls.empty()) {
    w.key("tool_calls");
    w.begin_array();
    for (const auto& call : message.tool_calls) {
      w.begin_object();
      w.key("id"), w.string(call.id);
      w.key("type"), w.string(call.type);
      w.key("function");
      w.begin_object();
      w.key("name"), w.string(call.function.name);
      // Arguments travel as JSON text inside a string, not as a nested object, so their quotes are
      // escaped and add to the body size.
      w.key("arguments"), w.string(call.function.arguments);
      w.end_object();
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

Result<std::string> encode_body(std::string_view model, const std::vector<ChatMessage>& messages, std::size_t first,
                                bool stream, const std::vector<ToolDefinition>& tools) {
  json::Writer w;
  w.begin_object();
  w.key("model"), w.string(model);
  w.key("messages");
  w.begin_array();
  // Starting at `first` leaves out the oldest messages without copying or changing the
  // conversation.
  for (std::size_t i = first; i < messages.size(); ++i) write_message(w, messages[i]);
  w.end_array();
  w.key("stream"), w.boolean(stream);
  if (!tools.empty()) {
    w.key("tools");
    w.begin_array();
    for (const auto& tool : tools) {
      w.begin_object();
      w.key("type"), w.string("function");
      w.key("function");
      w.begin_object();
      w.key("name"), w.string(tool.name);
      w.key("description"), w.string(tool.description);
      w.key("parameters"), w.value(tool.parameters);
      w.end_object();
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
  return std::move(w).finish();
}

}  // namespace

// The limit counts bytes, not characters: 128 two-byte characters fill a limit of 256.
bool is_plain_identifier(std::string_view text, std::size_t max_bytes) {
  return !text.empty() && text.size() <= max_bytes && is_valid_utf8(text) && !text_has_control_character(text);
}

bool is_tool_name(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

ServiceResult<void> check_tool_call(const ToolCall& call, std::uint64_t argument_limit) {
  auto malformed = [] { return service_fail(ServiceErrorKind::unexpected, "Chat tool content is malformed or exceeds its limit."); };
  // Size is tested before the parse below, so oversized arguments are never parsed.
  if (call.type != "function" || !is_plain_identifier(call.id, 256) || !is_tool_name(call.function.name) ||
      call.function.arguments.size() > argument_limit)
    return malformed();
  // A call without arguments must carry "{}": an empty string is not JSON, and an array or a bare
  // number is not an object.
  auto arguments = json::parse(call.function.arguments);
  if (!arguments || !arguments->is_object()) return malformed();
  return {};
}

Result<ToolFunction> decode_tool_function(const json::Value& value) {
  if (!value.is_object()) return fail("a tool function must be an object");
  return json::decode_value<ToolFunction>(value);
}

Result<ToolCall> decode_tool_call(const json::Value& value) {
  if (!value.is_object()) return fail("a tool call must be an object");
  const json::Value* function = value.find("function");
  // An absent function passes this test and is refused by the decoder, whose table marks the field
  // as required.
  if (function && !function->is_object()) return fail("a tool call's function must be an object");
  return json::decode_value<ToolCall>(value);
}

namespace {

// The shared base-URL rule for the provider kind; the computer session also needs its own scheme.
ServiceResult<void> check_base_url(std::string_view base_url, ProviderKind kind) {
  using halvo::chat::BaseUrlMode;
  BaseUrlMode mode = kind == ProviderKind::halvo_gateway    ? BaseUrlMode::gateway
                     : kind == ProviderKind::halvo_computer ? BaseUrlMode::computer_session
                                                            : BaseUrlMode::provider;
  auto url = HALVO_TRY(halvo::chat::validate_base_url(base_url, mode));
  // The host can be absent or present but empty, and both are refused.
  if (kind == ProviderKind::halvo_computer && (url.scheme != "halvo-computer" || !url.host || url.host->empty()))
    return service_fail(ServiceErrorKind::invalid, "Enter a valid computer session address, e.g. halvo-computer://local.");
  return {};
}

}  // namespace

ServiceResult<ChatConnection> prepare_connection(const ChatTransport& profile) {
  if (auto valid = check_base_url(profile.base_url, profile.kind); !valid) return std::unexpected(valid.error());
  if (!valid_model(profile.model)) return std::unexpected(general(kChooseModel));
  // The event and tool-argument limits are capped by the profile's own response limit, not by a
  // constant. Lowering response_byte_limit to 100'000 while leaving event_byte_limit at its
  // default 256'000 therefore refuses the profile.
  bool limits_ok = profile.request_byte_limit >= 1 && profile.request_byte_limit <= kMaxRequestBytes &&
                   profile.response_byte_limit >= 1 && profile.response_byte_limit <= kMaxResponseBytes &&
                   profile.event_byte_limit >= 1 && profile.event_byte_limit <= profile.response_byte_limit &&
                   profile.tool_argument_byte_limit >= 1 &&
                   profile.tool_argument_byte_limit <= profile.response_byte_limit && profile.count_limit >= 1 &&
                   profile.count_limit <= kMaxCountLimit && profile.request_timeout.count() > 0 &&
                   profile.request_timeout <= kMaxRequestTimeout;
  if (!limits_ok) return std::unexpected(general(kInvalidLimits));

  ChatConnection connection;
  connection.endpoint = profile.base_url;
  if (profile.kind != ProviderKind::halvo_computer) {
    // Without a header source the gateway is refused, while an open_ai_compatible provider goes on
    // with no credential headers. A header source that fails ends the preparation with its own
    // error.
    if (profile.credential && profile.credential->headers) {
      auto headers = profile.credential->headers(profile.base_url);
      if (!headers) return std::unexpected(headers.error());
      connection.credential_headers = std::move(*headers);
    } else if (profile.kind == ProviderKind::halvo_gateway) {
      return std::unexpected(ServiceError::credential("Sign in to Halvo Cloud to use Chat through the web gateway."));
    }
  }
  // The profile is copied, so later changes by the caller do not reach the connection. Copies of
  // the connection share these four objects, and with them one turn count and one catalogue.
  connection.transport = std::make_shared<const ChatTransport>(profile);
  connection.turns = std::make_shared<TurnCounter>();
  connection.catalogue = std::make_shared<CatalogueState>();
  connection.harness = std::make_shared<HarnessSlot>();
  return connection;
}

std::string endpoint_url(const ChatConnection& connection, bool catalogue) {
  ProviderKind kind = connection.transport->kind;
  auto url = Url::parse(connection.endpoint);
  std::string origin;
  std::string path;
  if (url) {
    // The URL is rebuilt from scheme, host, port and path alone; a query or fragment in the base
    // URL is not carried over.
    origin = url->scheme + "://" + url->host.value_or("");
    if (url->port) origin += ":" + std::to_string(*url->port);
    path = url->opaque_path ? url->opaque : url->pathname();
  }
  while (path.ends_with('/')) path.pop_back();
  // Trailing slashes are already gone, so "/" counts as empty here. For a model list, base path
  // "/" gives "/v1/models" and "/api/" gives "/api/models".
  if (kind == ProviderKind::open_ai_compatible && path.empty()) path = "/v1";
  std::string_view operation;
  switch (kind) {
    case ProviderKind::halvo_gateway: operation = catalogue ? "halvo/v1/models" : "v1/chat/completions"; break;
    case ProviderKind::open_ai_compatible: operation = catalogue ? "models" : "chat/completions"; break;
    // Both values of `catalogue` lead to the same address for this kind.
    case ProviderKind::halvo_computer: operation = "computer"; break;
  }
  return origin + path + "/" + std::string(operation);
}

ServiceResult<ChatRequest> build_request(const ChatConnection& connection, const std::vector<ChatMessage>& conversation,
                                         const RequestOptions& options) {
  const ChatTransport& transport = *connection.transport;
  // Preparation checked only the profile's model, so an override has to pass the same check here.
  std::string model = options.model.value_or(transport.model);
  if (!valid_model(model)) return std::unexpected(general(kChooseModel));
  if (conversation.empty() || conversation.size() > kMaxMessages)
    return std::unexpected(general("Chat needs between 1 and 512 messages."));

  std::uint64_t prepared = 0;
  auto add = [&](std::uint64_t bytes) {
    // Comparing with the remaining room avoids overflow in the sum. With 2'097'000 bytes counted,
    // 152 remain: 152 more fit, 153 are refused and the total stays unchanged.
    if (prepared > kMaxPreparedTextBytes || bytes > kMaxPreparedTextBytes - prepared) return false;
    prepared += bytes;
    return true;
  };
  for (const auto& message : conversation) {
    bool fits = add(message.content ? message.content->size() : 0);
    for (const auto& call : message.tool_calls) fits = fits && add(call.function.arguments.size());
    if (!fits) return std::unexpected(general("Chat history exceeds the transport's preparation limit."));
  }
  if (options.idempotency_key && !valid_idempotency_key(*options.idempotency_key))
    return std::unexpected(general("The persisted Chat idempotency key is invalid."));
  if (!transport.tool_content) {
    bool tool_content = !options.tools.empty() || std::any_of(conversation.begin(), conversation.end(), [](const auto& m) {
      return m.role == Role::tool || !m.tool_calls.empty();
    });
    if (tool_content) return std::unexpected(general("This Chat connection has not enabled tool content."));
  }
  for (const auto& message : conversation) {
    // Content may be absent only when there are tool calls; an empty string counts as content.
    if ((!message.content && message.tool_calls.empty()) || message.tool_calls.size() > kMaxToolCalls)
      return std::unexpected(general("Chat history contains a message without content or too many tool calls."));
    if (message.role != Role::tool && message.tool_call_id)
      return std::unexpected(general("Only tool results may carry a tool-call ID."));
    if (message.role != Role::assistant && !message.tool_calls.empty())
      return std::unexpected(general("Tool calls must belong to an assistant message."));
    if (message.role == Role::tool && (!message.tool_call_id || !is_plain_identifier(*message.tool_call_id, 256)))
      return std::unexpected(general("A tool result needs its originating tool-call ID."));
    for (const auto& call : message.tool_calls)
      if (auto checked = check_tool_call(call, transport.tool_argument_byte_limit); !checked)
        return std::unexpected(checked.error());
  }
  if (options.tools.size() > kMaxToolDefinitions ||
      !std::all_of(options.tools.begin(), options.tools.end(), [](const ToolDefinition& tool) {
        return is_tool_name(tool.name) && tool.description.size() <= kMaxToolDescriptionBytes &&
               tool.parameters.is_object();
      }))
    return std::unexpected(general("Chat tool definitions are invalid or exceed their limit."));

  bool gateway = transport.kind == ProviderKind::halvo_gateway;
  if (gateway) {
    bool text_history = std::all_of(conversation.begin(), conversation.end(), [](const ChatMessage& m) {
      return (m.role == Role::user || m.role == Role::assistant) && m.content && m.tool_calls.empty();
    });
    // RequestOptions streams by default, so a gateway caller must turn it off explicitly. System
    // and developer messages also fail the text-history test.
    if (!options.idempotency_key || !options.tools.empty() || options.stream || !text_history ||
        conversation.back().role != Role::user)
      return std::unexpected(general(
          "Halvo Cloud requires text history, a current user message, stream:false and a persisted idempotency key."));
    // The dereference relies on the check above, which proved that every message has content.
    // Characters are counted, not bytes, so 8'000 two-byte characters still pass.
    if (utf8_char_count(*conversation.back().content) > kMaxCloudMessageChars)
      return std::unexpected(ServiceError::make(ServiceErrorKind::limit,
                                                "The current Cloud message and selected context exceed 8,000 characters."));
  }

  // Each pass encodes the whole body again, since escaping makes its size known only afterwards.
  // If five gateway messages fit once the two oldest are gone, `first` ends at 2 and messages_sent
  // is 3.
  std::size_t first = 0;
  for (;;) {
    auto body = encode_body(model, conversation, first, options.stream, options.tools);
    if (!body) return std::unexpected(ServiceError::make(ServiceErrorKind::unexpected, "The Chat request could not be encoded."));
    if (body->size() <= transport.request_byte_limit) {
      ChatRequest request;
      request.body = std::move(*body);
      request.model = model;
      request.stream = options.stream;
      request.idempotency_key = options.idempotency_key;
      request.detail = options.detail;
      request.messages_sent = conversation.size() - first;
      return request;
    }
    // Dropping needs at least two remaining messages, so the current user message is always kept
    // and the loop ends. Other kinds get the limit error at once instead of losing history.
    if (gateway && conversation.size() - first >= 2) {
      ++first;
      continue;
    }
    return std::unexpected(ServiceError::make(
        ServiceErrorKind::limit, "The Chat request exceeds this connection's size limit. Shorten its message or context."));
  }
}

}  // namespace halvo::platform::chat
