#pragma once
// One chat exchange with an OpenAI-style chat-completions endpoint: the request is sent once,
// and the reply is read as one JSON completion or as server-sent events, with every byte and
// count limit of the connection enforced before anything is buffered.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "platform/chat/connection.h"
#include "platform/accounts/http_transport.h"
#include "platform/chat/worker.h"

namespace halvo::platform::chat {

// Splits a server-sent event stream into event texts. Fields other than "data" and comment
// lines are ignored; an event ends at an empty line.
class SseParser {
 public:
  explicit SseParser(std::uint64_t event_limit) : limit_(event_limit) {}
  // Splits one chunk; the texts of the events it completes are appended to `events`. Splitting
  // stops after an event whose text is "[DONE]": what follows is never looked at.
  ServiceResult<void> feed(std::string_view chunk, std::vector<std::string>& events);
  // The same, handing each event's text to `on_event` the moment it is complete (the text is
  // valid during the call only); splitting also stops when `on_event` returns false.
  ServiceResult<void> feed(std::string_view chunk, const std::function<bool(std::string_view)>& on_event);
  bool done() const { return done_; }

 private:
  std::uint64_t limit_;
  std::string line_;
  std::string data_;
  bool done_ = false;
};

// Applies event texts to the reply under assembly and publishes the deltas.
class StreamAssembler {
 public:
  StreamAssembler(const ChatTransport& transport, ChatEmitter& emitter) : transport_(transport), emitter_(emitter) {}
  // One event text. Returns true at the completion boundary ("[DONE]").
  ServiceResult<bool> apply(std::string_view text);
  const ChatReply& reply() const { return reply_; }

 private:
  // Reads an event of the common text-delta shape without building a JSON document. False,
  // with nothing applied, for any other shape or any doubt: the general reading then decides.
  bool read_text_delta(std::string_view text);
  // The part of an event after its choice was found; pointers are null when a member is absent.
  ServiceResult<bool> apply_delta(const json::Value* content, const json::Value* refusal,
                                  const json::Value* tool_calls, const json::Value* finish);
  ServiceResult<void> merge_tool_delta(const json::Value& delta);
  // Brings the shared snapshot up to the reply so far. Texts only grow, so only their new
  // tails are copied: a long stream never copies its whole reply per event.
  void sync_snapshot();

  const ChatTransport& transport_;
  ChatEmitter& emitter_;
  ChatReply reply_;
  std::size_t synced_text_ = 0;
  std::size_t synced_refusal_ = 0;
  bool tool_calls_changed_ = false;
  // What read_text_delta found (null when absent or null).
  json::Value content_;
  json::Value refusal_;
  json::Value finish_;
};

ServiceResult<ChatReply> exchange(http::Runtime& runtime, const ChatConnection& connection, const ChatRequest& request,
                                  ChatEmitter& emitter, StopSignal* stop, DeliveryMark* delivered);

ServiceError map_http_error(std::uint16_t status, std::string_view body, std::string_view detail,
                            bool may_be_unconfirmed);
ServiceError reply_error_object(std::string_view body);
std::optional<std::string> error_code_of(const json::Value& value);
ServiceResult<void> check_tool_calls(const std::vector<ToolCall>& calls, std::uint64_t argument_limit);

}  // namespace halvo::platform::chat
