#pragma once
// One chat turn on a thread of its own: a single-thread runtime drives the exchange while
// watching for a local stop, and every piece of the reply reaches the interface through a
// bounded output queue that is never waited on and a shared reply snapshot. A newer turn
// supersedes an older one through the conversation's generation cell.

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/counter.h"
#include "foundation/http/http_transport.h"
#include "foundation/http/stop_signal.h"
#include "foundation/json/value.h"
#include "foundation/service_error.h"
#include "platform/chat/connection.h"

namespace halvo::platform::chat {

inline constexpr std::size_t kMaxStreamedToolIndex = 64;

struct Dispatched {
  friend bool operator==(const Dispatched&, const Dispatched&) = default;
};
struct TextDelta {
  std::string text;
  friend bool operator==(const TextDelta&, const TextDelta&) = default;
};
struct RefusalDelta {
  std::string text;
  friend bool operator==(const RefusalDelta&, const RefusalDelta&) = default;
};
struct ToolCallDelta {
  std::uint8_t index = 0;
  std::optional<std::string> id;
  std::optional<std::string> name;
  std::string arguments;
  friend bool operator==(const ToolCallDelta&, const ToolCallDelta&) = default;
};
using StreamPayload = std::variant<Dispatched, TextDelta, RefusalDelta, ToolCallDelta>;

struct ChatStreamEvent {
  std::uint64_t generation = 0;
  std::uint64_t sequence = 0;  // first event 1
  StreamPayload payload;
};

struct ChatReply {
  std::string text;
  std::optional<std::string> refusal;
  std::vector<ToolCall> tool_calls;
  std::optional<std::string> finish_reason;
  std::optional<json::Value> usage;
  friend bool operator==(const ChatReply&, const ChatReply&) = default;
};

// The reply as far as it arrived, shared with the interface; the worker replaces it whole.
struct ReplySnapshot {
  std::mutex mutex;
  ChatReply reply;
  ChatReply read() {
    std::lock_guard lock(mutex);
    return reply;
  }
  void store(const ChatReply& value) {
    std::lock_guard lock(mutex);
    reply = value;
  }
};

// A bounded queue with any number of senders; the worker only offers, never waits.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}
  enum class Offer { sent, full, closed };
  Offer try_send(T item) {
    std::lock_guard lock(mutex_);
    if (closed_) return Offer::closed;
    if (items_.size() >= capacity_) return Offer::full;
    items_.push_back(std::move(item));
    return Offer::sent;
  }
  // At most `limit` of the oldest items.
  std::vector<T> drain_up_to(std::size_t limit) {
    std::lock_guard lock(mutex_);
    std::size_t count = std::min(limit, items_.size());
    std::vector<T> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.begin() + count));
    items_.erase(items_.begin(), items_.begin() + count);
    return out;
  }
  std::vector<T> drain() {
    std::lock_guard lock(mutex_);
    std::vector<T> out(std::make_move_iterator(items_.begin()), std::make_move_iterator(items_.end()));
    items_.clear();
    return out;
  }
  // The receiving end is gone: later offers fail.
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

using OutputQueue = BoundedQueue<ChatStreamEvent>;

// The conversation's generation: the newest turn's number; the interface advances it.
using GenerationCell = std::atomic<std::uint64_t>;

struct ChatEmitter {
  std::shared_ptr<GenerationCell> shared_generation;
  std::uint64_t generation = 0;
  Counter64 sequence{"Chat event sequence", 1};
  std::shared_ptr<OutputQueue> queue;
  std::shared_ptr<ReplySnapshot> snapshot;
  std::function<void()> notify;  // wakes the interface

  bool superseded() const { return shared_generation->load() != generation; }
};

// Set the moment the request leaves: from then on a failure may have reached the service.
using DeliveryMark = std::atomic<bool>;

ServiceResult<void> emit_event(ChatEmitter& emitter, StreamPayload payload);
// Stores the reply in the snapshot and wakes the interface.
void store_reply(ChatEmitter& emitter, const ChatReply& reply);

struct ChatTurn {
  ChatConnection connection;
  ChatRequest request;
  ChatEmitter emitter;
  std::shared_ptr<StopSignal> stop;
  std::shared_ptr<DeliveryMark> delivered;
};

// A single-thread runtime with I/O and timers, for the calling thread.
ServiceResult<std::unique_ptr<http::Runtime>> build_worker_runtime();
// The exchange raced against the turn's stop signal.
ServiceResult<ChatReply> turn_or_stop(http::Runtime& runtime, ChatTurn& turn);
// The body of the thread "halvo-chat-<n>": its result is the turn's outcome.
ServiceResult<ChatReply> chat_worker_main(ChatTurn turn);

bool is_safe_identifier(std::string_view text);


}  // namespace halvo::platform::chat
