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

#include "foundation/http/http_transport.h"
#include "foundation/http/sse.h"
#include "foundation/json/value.h"
#include "platform/chat/connection.h"
#include "platform/chat/worker.h"

namespace halvo::platform::chat {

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
