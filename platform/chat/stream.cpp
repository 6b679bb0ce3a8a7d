/*
 * Posts one chat completion and turns the answer, an event stream or a single JSON body, into a
 * checked ChatReply. exchange announces the request through the emitter and runs it with an
 * ExchangeSink, which collects whole bodies and feeds streamed bytes through the SSE parser into
 * StreamAssembler. The assembler grows a private reply, emits each piece and copies the changes
 * into the shared snapshot under its mutex. A streamed reply counts only once [DONE] has been
 * accepted. After dispatch, errors are marked unconfirmed unless a status, a code or a local
 * refusal settles the matter, or the emitter itself refused.
 */
#include "platform/chat/stream.h"

#include <algorithm>
#include <set>

#include "foundation/json/reader.h"
#include "foundation/utf8.h"

namespace halvo::platform::chat {
namespace {

constexpr std::size_t kMaxFinishReasonBytes = 64;

std::unexpected<ServiceError> protocol(std::string message) {
  return service_fail(ServiceErrorKind::unexpected, std::move(message));
}

// Drops parameters, outer blanks and case: "Text/Event-Stream; charset=utf-8" gives
// "text/event-stream". Without a semicolon the whole value is taken.
std::string media_type(std::string_view content_type) {
  auto semicolon = content_type.find(';');
  std::string_view type = content_type.substr(0, semicolon);
  while (!type.empty() && (type.front() == ' ' || type.front() == '\t')) type.remove_prefix(1);
  while (!type.empty() && (type.back() == ' ' || type.back() == '\t')) type.remove_suffix(1);
  return ascii_lowercase(type);
}

// Limits a service's error code to 1 to 128 ASCII letters, digits, dashes and underscores, so free
// text from a reply body never becomes an error code.
bool is_code_text(std::string_view text) {
  if (text.empty() || text.size() > 128) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

// What the exchange learns from the HTTP layer, and what it decided.
class ExchangeSink : public http::ResponseSink {
 public:
  // Transport and request are kept by reference, so both must outlive the sink.
  ExchangeSink(const ChatTransport& transport, const ChatRequest& request, ChatEmitter& emitter)
      : transport_(transport), request_(request), parser_(transport.event_byte_limit), assembler_(transport, emitter) {}

  bool on_response(const http::Response& response) override {
    status_ = response.status;
    if (status_ < 200 || status_ > 299) {
      // Error answers skip the content type check, since their status already decides and the body
      // is read only for a code.
      error_body_ = true;
      return true;
    }
    const auto content_type = response.header("content-type");
    // A missing header becomes an empty type, which fails in both modes.
    const std::string type = content_type ? media_type(*content_type) : std::string();
    if (request_.stream) {
      if (type != "text/event-stream")
        return stop(ServiceError::make(ServiceErrorKind::unexpected, "The streaming Chat endpoint did not return text/event-stream."));
    } else if (type != "application/json" && !type.ends_with("+json")) {
      return stop(ServiceError::make(ServiceErrorKind::unexpected, "The Chat endpoint did not return a JSON completion."));
    }
    return true;
  }

  bool on_body(std::string_view chunk) override {
    // An error answer is collected whole even when the request asked for a stream, because it is
    // not event data.
    if (error_body_ || !request_.stream) {
      // A chunk that would pass the limit is dropped whole. With a limit of 1000 and 900 bytes
      // held, a 200-byte chunk ends the transfer: an error answer keeps its 900 bytes and is still
      // mapped by status, while a completion fails.
      if (body_.size() + chunk.size() > transport_.response_byte_limit) {
        if (error_body_) {
          truncated_ = true;
          return false;
        }
        return stop(ServiceError::make(ServiceErrorKind::limit, "The Chat response exceeded its byte limit."));
      }
      body_.append(chunk);
      return true;
    }
    std::uint64_t total = received_ + chunk.size();
    // The first comparison catches a wrapped 64-bit sum, which would otherwise look small enough
    // to pass.
    if (total < received_ || total > transport_.response_byte_limit)
      return stop(ServiceError::make(ServiceErrorKind::limit, "The Chat stream exceeded its byte limit."));
    received_ = total;
    std::optional<ServiceError> failed;
    // The parser only learns whether to go on, so the reason for stopping is kept outside the
    // lambda: an error lands in failed, an accepted [DONE] in finished_. Only a successful false
    // from apply continues the parsing.
    auto split = parser_.feed(chunk, [&](std::string_view text) {
      auto applied = assembler_.apply(text);
      if (!applied) failed = applied.error();
      else if (*applied) finished_ = true;
      return applied && !*applied;
    });
    // The assembler's verdict comes before the parser's, so whatever feed returns after being
    // stopped can't replace the real error or spoil a finished reply.
    if (failed) return stop(std::move(*failed));
    if (finished_) return false;  // bytes after the boundary are not read
    if (!split) return stop(split.error());
    return true;
  }

  // Records the error for exchange to read after the run; the false goes back to the HTTP layer
  // and ends the transfer.
  bool stop(ServiceError error) {
    error_ = std::move(error);
    return false;
  }

  const ChatTransport& transport_;
  const ChatRequest& request_;
  SseParser parser_;
  StreamAssembler assembler_;
  long status_ = 0;
  // Set for a status outside 200 to 299; body_ then holds an error answer instead of a completion.
  bool error_body_ = false;
  bool truncated_ = false;
  bool finished_ = false;
  // Counts raw stream bytes, event framing included, and not just the text they carry.
  std::uint64_t received_ = 0;
  std::string body_;
  std::optional<ServiceError> error_;
};

// Reads a non-streamed completion. Only the first choice is used, and nothing is emitted here: the
// caller stores the reply after all checks have passed.
ServiceResult<ChatReply> read_completion(std::string_view body, const ChatTransport& transport) {
  auto parsed = json::parse(body);
  if (!parsed) return protocol("The Chat reply is not a valid completion.");
  // Looked for before the choices, so the service's own code is reported instead of a complaint
  // about a missing choice.
  if (parsed->is_object() && parsed->find("error")) return std::unexpected(reply_error_object(body));
  const json::Value* choices = parsed->find("choices");
  if (!choices || !choices->is_array() || choices->as_array().empty())
    return protocol("The Chat reply has no assistant choice.");
  const json::Value& choice = choices->as_array().front();
  const json::Value* message = choice.find("message");
  if (!message || !message->is_object()) return protocol("The Chat reply has no assistant message.");
  const json::Value* role = message->find("role");
  if (!role || !role->is_string() || role->as_string() != "assistant")
    return protocol("The Chat reply did not identify an assistant message.");
  ChatReply reply;
  bool has_content = false;
  if (const auto* content = message->find("content"); content && content->is_string()) {
    reply.text = content->as_string();
    // An empty string counts as content. A null or absent content needs a refusal or a tool call
    // beside it, or the reply is rejected below.
    has_content = true;
  }
  if (const auto* refusal = message->find("refusal"); refusal && refusal->is_string()) reply.refusal = refusal->as_string();
  if (const auto* calls = message->find("tool_calls"); calls && calls->is_array()) {
    for (const auto& element : calls->as_array()) {
      auto call = decode_tool_call(element);
      if (!call) return protocol("The Chat reply contains malformed tool calls.");
      reply.tool_calls.push_back(std::move(*call));
    }
  }
  if (!has_content && !reply.refusal && reply.tool_calls.empty()) return protocol("The Chat reply has no confirmed content.");
  if (!reply.tool_calls.empty() && !transport.tool_content)
    return protocol("This Chat connection did not authorize tool content.");
  if (const auto* finish = choice.find("finish_reason"); finish && finish->is_string()) reply.finish_reason = finish->as_string();
  if (const auto* usage = parsed->find("usage"); usage && !usage->is_null()) reply.usage = *usage;
  if (auto checked = check_tool_calls(reply.tool_calls, transport.tool_argument_byte_limit); !checked)
    return std::unexpected(checked.error());
  return reply;
}

}  // namespace

// Handles one event: true means the reply is complete, false means more is expected, and an error
// ends the turn. Plain text events take the quick reader; everything else is parsed in full.
ServiceResult<bool> StreamAssembler::apply(std::string_view text) {
  if (text == "[DONE]") {
    // The marker alone is not enough: without a finish reason the reply may be cut short, so it is
    // not accepted.
    if (!reply_.finish_reason) return protocol("The Chat stream ended without a finish reason.");
    // Tool calls arrive in pieces, so their completeness and unique ids can be checked only now.
    if (auto checked = check_tool_calls(reply_.tool_calls, transport_.tool_argument_byte_limit); !checked)
      return std::unexpected(checked.error());
    store_reply(emitter_, reply_);
    return true;
  }
  // The quick reader gives up on any delta with a tool_calls member, so null can be passed for the
  // tool calls.
  if (read_text_delta(text))
    return apply_delta(content_.is_null() ? nullptr : &content_, refusal_.is_null() ? nullptr : &refusal_, nullptr,
                       finish_.is_null() ? nullptr : &finish_);
  auto parsed = json::parse(text);
  if (!parsed) return protocol("A Chat stream event is not valid JSON.");
  const json::Value& event = *parsed;
  if (event.find("error")) return std::unexpected(reply_error_object(text));
  if (const auto* usage = event.find("usage"); usage && !usage->is_null()) reply_.usage = *usage;
  const json::Value* choices = event.find("choices");
  if (!choices || !choices->is_array()) return protocol("A Chat stream event has no choices.");
  // An event without choices can still have brought usage, which has to reach the snapshot.
  if (choices->as_array().empty()) {
    sync_snapshot();
    return false;
  }
  if (choices->as_array().size() > 1) return protocol("The Chat stream returned an unexpected choice index.");
  const json::Value& choice = choices->as_array().front();
  const json::Value* index = choice.find("index");
  // A missing index is refused like a wrong one; index 0 is the only choice this assembler can
  // hold.
  if (!index || index->type() != json::Value::Type::unsigned_integer || index->as_unsigned() != 0)
    return protocol("The Chat stream returned an unexpected choice index.");
  const json::Value* delta = choice.find("delta");
  if (!delta || !delta->is_object()) return protocol("A Chat stream event has no typed delta.");
  if (const auto* role = delta->find("role"); role && (!role->is_string() || role->as_string() != "assistant"))
    return protocol("The Chat stream returned a non-assistant role.");
  return apply_delta(delta->find("content"), delta->find("refusal"), delta->find("tool_calls"),
                     choice.find("finish_reason"));
}

// Merges one delta into reply_ and emits its pieces. Both readers end here, so the rules on order,
// type and finish reason are the same whichever path an event took.
ServiceResult<bool> StreamAssembler::apply_delta(const json::Value* content, const json::Value* refusal_piece,
                                                 const json::Value* tool_calls, const json::Value* finish) {
  // The finish reason is stored at the end of this method, so the event that brings it may also
  // carry the last content; only later events are refused.
  if (reply_.finish_reason && ((content && !content->is_null()) || tool_calls))
    return protocol("The Chat stream appended content after its finish reason.");
  // Content goes before refusal text when one event carries both.
  for (bool refusal : {false, true}) {
    const json::Value* piece = refusal ? refusal_piece : content;
    if (!piece || piece->is_null()) continue;
    if (!piece->is_string()) return protocol("A Chat text delta has the wrong type.");
    const std::string& value = piece->as_string();
    // Nothing to append, so no event is emitted for an empty piece.
    if (value.empty()) continue;
    if (refusal) {
      if (!reply_.refusal) reply_.refusal.emplace();
      reply_.refusal->append(value);
      if (auto sent = emit_event(emitter_, RefusalDelta{value}); !sent) return std::unexpected(sent.error());
    } else {
      reply_.text.append(value);
      if (auto sent = emit_event(emitter_, TextDelta{value}); !sent) return std::unexpected(sent.error());
    }
  }
  if (tool_calls && !tool_calls->is_null()) {
    if (!transport_.tool_content) return protocol("This Chat connection did not authorize tool content.");
    if (!tool_calls->is_array()) return protocol("A Chat tool delta has the wrong type.");
    for (const auto& element : tool_calls->as_array())
      if (auto merged = merge_tool_delta(element); !merged) return std::unexpected(merged.error());
  }
  if (finish && !finish->is_null()) {
    if (!finish->is_string() || finish->as_string().empty() || finish->as_string().size() > kMaxFinishReasonBytes)
      return protocol("The Chat stream has an invalid finish reason.");
    // Repeating the same reason is allowed: "stop" after "stop" passes, "length" after "stop"
    // fails.
    if (reply_.finish_reason && *reply_.finish_reason != finish->as_string())
      return protocol("The Chat stream changed its finish reason.");
    reply_.finish_reason = finish->as_string();
  }
  // One sync after the whole delta is merged, so a snapshot reader never sees half an event.
  sync_snapshot();
  return false;
}

namespace {

// One string member, or null: anything else is left for the general reading.
bool read_optional_string(json::Reader& reader, json::Value& out) {
  // False is not an error here. It makes the quick reader give up, and the full parse then accepts
  // the event or names the fault.
  int next = reader.peek();
  if (next == 'n') {
    out = json::Value();
    return reader.read_null();
  }
  std::string_view text;
  if (next != '"' || !reader.read_string(text)) return false;
  out = json::Value(text);
  return true;
}

// Reads a delta made of text members only. A repeated known member returns false, leaving
// duplicates to the full parser instead of settling them here.
bool read_delta_object(json::Reader& reader, json::Value& content, json::Value& refusal) {
  if (reader.peek() != '{' || !reader.begin_object()) return false;
  bool seen_role = false, seen_content = false, seen_refusal = false;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    if (!reader.colon()) return false;
    if (key == "role") {
      std::string_view role;
      if (seen_role || reader.peek() != '"' || !reader.read_string(role) || role != "assistant") return false;
      seen_role = true;
    } else if (key == "content") {
      if (seen_content || !read_optional_string(reader, content)) return false;
      seen_content = true;
    } else if (key == "refusal") {
      if (seen_refusal || !read_optional_string(reader, refusal)) return false;
      seen_refusal = true;
    } else if (key == "tool_calls") {
      // Tool calls need the merging in merge_tool_delta, so the event goes to the full parse.
      return false;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  return !reader.failed();
}

bool read_choice_object(json::Reader& reader, json::Value& content, json::Value& refusal, json::Value& finish) {
  if (reader.peek() != '{' || !reader.begin_object()) return false;
  bool seen_index = false, seen_delta = false, seen_finish = false;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    if (!reader.colon()) return false;
    if (key == "index") {
      json::Number number;
      int next = reader.peek();
      // The peeked character is tested first so that read_number is tried only on something that
      // starts like a number. Anything but an unsigned zero is left for the full parse to report.
      if (seen_index || !(next == '-' || (next >= '0' && next <= '9')) || !reader.read_number(number) ||
          number.kind != json::Number::Kind::unsigned_integer || number.u != 0)
        return false;
      seen_index = true;
    } else if (key == "delta") {
      if (seen_delta || !read_delta_object(reader, content, refusal)) return false;
      seen_delta = true;
    } else if (key == "finish_reason") {
      if (seen_finish || !read_optional_string(reader, finish)) return false;
      seen_finish = true;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  // Index and delta are required, as in the full reading; the finish reason may be absent.
  return !reader.failed() && seen_index && seen_delta;
}

}  // namespace

// Quick path for the common text event: it walks the JSON once without building a tree. It writes
// only the three scratch members, never reply_, so after a false apply can parse the same text
// again from the start. The scratch values mean something only after a true result.
bool StreamAssembler::read_text_delta(std::string_view text) {
  // Absent members read as null, as in the general reading.
  content_ = json::Value();
  refusal_ = json::Value();
  finish_ = json::Value();
  json::Reader reader(text);
  if (reader.peek() != '{' || !reader.begin_object()) return false;
  bool seen_choices = false;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    if (!reader.colon()) return false;
    if (key == "choices") {
      // Exactly one choice; an empty list or several go the general way.
      bool end = false;
      // The first next_element must find an element and the second must find the end, which proves
      // a list of exactly one.
      if (seen_choices || reader.peek() != '[' || !reader.begin_array() || !reader.next_element(end) || end ||
          !read_choice_object(reader, content_, refusal_, finish_) || !reader.next_element(end) || !end)
        return false;
      seen_choices = true;
    } else if (key == "error" || key == "usage") {
      // Both members need handling that this path lacks: an error ends the turn, and usage is kept
      // in the reply.
      return false;
    } else if (!reader.skip_value()) {
      return false;
    }
  }
  return !reader.failed() && seen_choices && reader.finish();
}

// Brings the shared snapshot up to date by appending only what is new. With 12 bytes of text and
// synced_text_ at 7, the 5 bytes from offset 7 are added. This holds only while the shared text
// equals the part already synced, so nothing else may edit it during the stream.
void StreamAssembler::sync_snapshot() {
  if (emitter_.snapshot) {
    std::lock_guard lock(emitter_.snapshot->mutex);
    ChatReply& shared = emitter_.snapshot->reply;
    shared.text.append(reply_.text, synced_text_);
    if (reply_.refusal) {
      if (!shared.refusal) shared.refusal.emplace();
      shared.refusal->append(*reply_.refusal, synced_refusal_);
    }
    // Copied whole, since a delta may extend any earlier call and not just the last.
    if (tool_calls_changed_) shared.tool_calls = reply_.tool_calls;
    shared.finish_reason = reply_.finish_reason;
    shared.usage = reply_.usage;
  }
  // The offsets advance with or without a snapshot.
  synced_text_ = reply_.text.size();
  synced_refusal_ = reply_.refusal ? reply_.refusal->size() : 0;
  tool_calls_changed_ = false;
  // Called after the snapshot lock is released, so the listener may lock it to read.
  if (emitter_.notify) emitter_.notify();
}

// Merges one piece of a tool call, found by its index. The event is emitted last, so a delta that
// breaks a rule publishes nothing.
ServiceResult<void> StreamAssembler::merge_tool_delta(const json::Value& delta) {
  const json::Value* index_value = delta.find("index");
  if (!index_value || index_value->type() != json::Value::Type::unsigned_integer ||
      index_value->as_unsigned() >= kMaxStreamedToolIndex)
    return protocol("A Chat tool delta has an invalid index.");
  std::size_t index = index_value->as_unsigned();
  // Calls must open in order. With two calls present, index 0 or 1 continues one, 2 opens the next
  // and 3 is refused.
  if (index > reply_.tool_calls.size()) return protocol("The Chat stream skipped a tool-call index.");
  if (index == reply_.tool_calls.size()) reply_.tool_calls.push_back(ToolCall{});
  ToolCall& call = reply_.tool_calls[index];
  tool_calls_changed_ = true;
  if (const auto* type = delta.find("type"); type && (!type->is_string() || type->as_string() != "function"))
    return protocol("The Chat stream returned an unsupported tool type.");
  // Carries only what this delta brought, not the call as merged so far.
  ToolCallDelta published{static_cast<std::uint8_t>(index), std::nullopt, std::nullopt, {}};
  if (const auto* id = delta.find("id"); id && id->is_string()) {
    const std::string& text = id->as_string();
    // The id may be repeated but not changed once it is set; the function name below follows the
    // same rule.
    if (!is_plain_identifier(text, 256) || (!call.id.empty() && call.id != text))
      return protocol("A Chat tool delta changed its call identity.");
    call.id = text;
    published.id = text;
  }
  const json::Value* function = delta.find("function");
  if (!function || !function->is_object()) return protocol("A Chat tool delta has no function content.");
  if (const auto* name = function->find("name"); name && name->is_string()) {
    const std::string& text = name->as_string();
    if (!is_tool_name(text) || (!call.function.name.empty() && call.function.name != text))
      return protocol("A Chat tool delta changed its function identity.");
    call.function.name = text;
    published.name = text;
  }
  if (const auto* arguments = function->find("arguments"); arguments && !arguments->is_null()) {
    if (!arguments->is_string()) return protocol("A Chat tool argument delta has the wrong type.");
    const std::string& piece = arguments->as_string();
    // Tested before appending, so the stored arguments never pass the limit: at a limit of 100, 90
    // bytes accept 10 more but not 11.
    if (call.function.arguments.size() + piece.size() > transport_.tool_argument_byte_limit)
      return service_fail(ServiceErrorKind::limit, "Chat tool arguments exceeded their byte limit.");
    call.function.arguments.append(piece);
    published.arguments = piece;
  }
  return emit_event(emitter_, std::move(published));
}

// Final check shared by both reply forms: the number of calls, then each call on its own, then the
// uniqueness of its id.
ServiceResult<void> check_tool_calls(const std::vector<ToolCall>& calls, std::uint64_t argument_limit) {
  if (calls.size() > kMaxToolCalls) return service_fail(ServiceErrorKind::limit, "The Chat reply has too many tool calls.");
  std::set<std::string> ids;
  for (const auto& call : calls) {
    if (auto checked = check_tool_call(call, argument_limit); !checked) return checked;
    // insert reports false for an id already in the set, which would leave a later tool result
    // ambiguous.
    if (!ids.insert(call.id).second) return protocol("The Chat reply reused a tool-call ID.");
  }
  return {};
}

// Takes a top-level code first and looks inside the error object only if there is none. A
// top-level code of the wrong type still hides the nested one: code 5 beside a nested
// "model_required" yields nothing.
std::optional<std::string> error_code_of(const json::Value& value) {
  const json::Value* code = value.find("code");
  if (!code) {
    const json::Value* error = value.find("error");
    if (error) code = error->find("code");
  }
  if (code && code->is_string() && is_code_text(code->as_string())) return code->as_string();
  return std::nullopt;
}

// Picks the sentence from the status and then decides separately whether the request may have
// taken effect.
ServiceError map_http_error(std::uint16_t status, std::string_view body, std::string_view detail,
                            bool may_be_unconfirmed) {
  // A body that is not JSON becomes a null value, so the status is still mapped without a code.
  json::Value parsed = json::parse(body).value_or(json::Value());
  std::optional<std::string> code = error_code_of(parsed);
  ServiceError error;
  if (status == 401 || status == 403) {
    error = ServiceError::credential(
        "The Chat service rejected this credential. Reconnect this account or provider in Settings.");
  } else if (status == 404) {
    error = ServiceError::make(ServiceErrorKind::not_found,
                               "The configured Chat route was not found. Check the provider base URL and the gateway "
                               "deployment; no fallback request was sent.");
  } else if (status == 429) {
    error = ServiceError::make(ServiceErrorKind::refused,
                               "The Chat service is rate limited. This request will not be automatically resent.");
  } else if (status >= 300 && status <= 399) {
    error = ServiceError::make(ServiceErrorKind::refused,
                               "The Chat service returned a redirect. Credentials were not forwarded. Check the "
                               "configured origin.");
  } else {
    error = ServiceError::make(ServiceErrorKind::refused,
                               "The Chat service refused the request. Check its status before submitting another "
                               "message.");
  }
  error.code = code;
  error.detail = std::string(detail);
  error.status = status;
  static constexpr std::string_view kRefusingCodes[] = {"invalid_request",   "model_required",   "messages_required",
                                                        "scope_forbidden",   "chat_unavailable", "request_too_large"};
  // 405 and 413 share the general sentence above but still prove that the request was refused.
  bool refusing_status = status == 401 || status == 403 || status == 404 || status == 405 || status == 413;
  bool refusing_code = code && std::find(std::begin(kRefusingCodes), std::end(kRefusingCodes), *code) != std::end(kRefusingCodes);
  // With may_be_unconfirmed set, a 500 or 429 without a known code is unconfirmed, while a 500
  // with "chat_unavailable" is a settled refusal.
  error.unconfirmed = may_be_unconfirmed && !refusing_status && !refusing_code;
  return error;
}

ServiceError reply_error_object(std::string_view body) {
  auto error = ServiceError::make(ServiceErrorKind::unexpected, "The Chat service returned an error instead of a confirmed reply.");
  if (auto parsed = json::parse(body)) error.code = error_code_of(*parsed);
  // This error arrives in an answer whose status reported success, so the service may already have
  // done the work.
  error.unconfirmed = true;
  return error;
}

// Runs one turn on the calling thread. The steps before the run decide whether anything is sent;
// the checks after it go from the strongest evidence to the weakest, so their order matters.
ServiceResult<ChatReply> exchange(http::Runtime& runtime, const ChatConnection& connection, const ChatRequest& request,
                                  ChatEmitter& emitter, StopSignal* stop, DeliveryMark* delivered) {
  const ChatTransport& transport = *connection.transport;
  http::Request http_request;
  http_request.method = "POST";
  http_request.url = endpoint_url(connection, false);
  http_request.headers = connection.credential_headers;
  http_request.headers.push_back({"Content-Type", "application/json"});
  http_request.headers.push_back({"Accept", request.stream ? "text/event-stream" : "application/json"});
  if (request.idempotency_key) http_request.headers.push_back({"Idempotency-Key", *request.idempotency_key});
  http_request.body = request.body;
  http_request.timeout = transport.request_timeout;

  // Checked before Dispatched is emitted, so an unusable URL is never announced as sent.
  if (!http::usable_url(http_request.url))
    return service_fail(ServiceErrorKind::invalid, "Could not initialize the secure Chat transport.");
  // If the emitter refuses here, the turn ends before anything is sent.
  if (auto sent = emit_event(emitter, Dispatched{}); !sent) return std::unexpected(sent.error());
  // Set before the run, so the mark may claim a delivery that failed but never misses one that
  // happened.
  if (delivered) delivered->store(true);

  // Once the request may have left, a failure that does not prove a refusal is unconfirmed.
  auto unconfirmed = [&](ServiceError error) {
    error.unconfirmed = true;
    // The request's detail only fills a gap; one already in the error is kept.
    if (!error.detail && !request.detail.empty()) error.detail = request.detail;
    return std::unexpected(std::move(error));
  };

  ExchangeSink sink(transport, request, emitter);
  // Blocks until the transfer is over; the sink is called during this call and read only
  // afterwards.
  http::TransferResult result = runtime.run(http_request, sink, stop);
  if (result.outcome == http::Outcome::stopped) {
    // A newer turn cancels the one it replaces: that one ends as superseded, not as stopped.
    if (emitter.superseded())
      return unconfirmed(ServiceError::make(ServiceErrorKind::stopped, "A newer Chat request superseded this worker."));
    return unconfirmed(ServiceError::make(ServiceErrorKind::stopped, "Chat stopped locally."));
  }
  // Nothing was sent, so this failure is not marked unconfirmed.
  if (result.outcome == http::Outcome::refused_locally)
    return service_fail(ServiceErrorKind::invalid, "Could not initialize the secure Chat transport.");
  if (sink.error_) {
    // Emitter refusals (supersession, stalled queue) keep their own flags.
    if (sink.error_->kind == ServiceErrorKind::stopped || sink.error_->kind == ServiceErrorKind::unconsumed)
      return std::unexpected(*sink.error_);
    return unconfirmed(*sink.error_);
  }
  // The status is known once the headers have arrived, so an error body that was cut off or broke
  // midway is still mapped from what was collected.
  if (sink.error_body_ && (result.outcome == http::Outcome::complete || result.responded))
    return std::unexpected(map_http_error(static_cast<std::uint16_t>(sink.status_), sink.body_, request.detail, true));
  // No status line came back, so the request may or may not have reached the service.
  if (!result.responded && result.outcome == http::Outcome::failed)
    return unconfirmed(ServiceError::make(ServiceErrorKind::unreachable,
                                          "Chat delivery was not confirmed. Check the connection and account receipts "
                                          "before submitting another message."));
  if (request.stream) {
    // Tested before the outcome: the sink ends the transfer itself at [DONE], so a finished stream
    // need not report complete.
    if (sink.finished_) return sink.assembler_.reply();
    // A broken connection is told apart from a stream that closed normally but never sent its
    // [DONE].
    if (result.outcome == http::Outcome::failed)
      return unconfirmed(ServiceError::make(ServiceErrorKind::unreachable, "The Chat stream ended before its reply was confirmed."));
    return unconfirmed(
        ServiceError::make(ServiceErrorKind::unexpected, "The Chat stream ended without its explicit completion boundary."));
  }
  if (result.outcome == http::Outcome::failed)
    return unconfirmed(ServiceError::make(ServiceErrorKind::unreachable, "The Chat response ended before it could be confirmed."));
  auto reply = read_completion(sink.body_, transport);
  if (!reply) {
    // An error object from the service is already marked and passes through unchanged.
    if (reply.error().unconfirmed) return std::unexpected(reply.error());
    return unconfirmed(reply.error());
  }
  // The snapshot receives a non-streamed reply only here, after every check; a streamed one is
  // stored by apply at [DONE].
  store_reply(emitter, *reply);
  return reply;
}

}  // namespace halvo::platform::chat
