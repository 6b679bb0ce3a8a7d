#pragma once
// What the chat panel holds of the turns it starts: the shared worker state of a conversation,
// one handle per turn (the reply so far, the final outcome, change notifications and the
// panel's wake-up).

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>

#include "foundation/http/stop_signal.h"
#include "foundation/service_error.h"
#include "platform/chat/connection.h"
#include "platform/chat/harness.h"
#include "platform/chat/worker.h"

namespace halvo::platform::chat {

// Created while the per-mode records are filled and kept for the chat requests.
struct ChatRequestShared {
  std::atomic<std::uint64_t> counter{0};
  std::atomic<bool> cleared{false};
};

// The pending flag and the one waiter that the producer wakes after each notification.
class WakeSignal {
 public:
  void set_waiter(std::function<void()> waiter) {
    std::lock_guard lock(mutex_);
    waiter_ = std::move(waiter);
  }
  void raise() {
    std::function<void()> waiter;
    {
      std::lock_guard lock(mutex_);
      pending_ = true;
      waiter = waiter_;
    }
    if (waiter) waiter();
  }
  // True once per run of raises.
  bool take() {
    std::lock_guard lock(mutex_);
    return std::exchange(pending_, false);
  }

 private:
  std::mutex mutex_;
  bool pending_ = false;
  std::function<void()> waiter_;
};

struct TurnOutcome {
  enum class Kind : std::uint8_t { completed, failed, stopped } kind = Kind::failed;
  ChatReply reply;                    // the final reply, or the partial one
  std::optional<ServiceError> error;  // for a failure (and the stop's own error)
  bool may_have_reached = false;      // failed: the request may already have reached the service
  bool dispatched = false;            // stopped: the turn had been handed over
};

struct TurnHandle {
  std::uint64_t turn = 0;
  std::shared_ptr<ReplySnapshot> reply = std::make_shared<ReplySnapshot>();
  std::shared_ptr<OutputQueue> notifications;
  std::shared_ptr<StopSignal> cancel = std::make_shared<StopSignal>();
  std::shared_ptr<DeliveryMark> delivered = std::make_shared<DeliveryMark>(false);
  std::shared_ptr<WakeSignal> wake = std::make_shared<WakeSignal>();
  std::thread thread;

  // The final outcome, once; empty before the worker ended and after it was taken.
  std::optional<TurnOutcome> take_outcome() {
    std::lock_guard lock(outcome_mutex_);
    return std::exchange(outcome_, std::nullopt);
  }
  // Called once by the worker as it ends; raises the wake-up.
  void store_outcome(TurnOutcome outcome);
  ~TurnHandle() {
    if (thread.joinable()) thread.detach();  // the shutdown job takes outcomes without waiting
  }

 private:
  std::mutex outcome_mutex_;
  std::optional<TurnOutcome> outcome_;
};

// Shared by all dispatches of a conversation.
class ChatWorkerState {
 public:
  std::shared_ptr<GenerationCell> generation() const { return generation_; }
  // A new generation: the previous worker is cancelled (it ends as superseded) and its queue closed.
  ServiceResult<std::uint64_t> advance(const std::shared_ptr<TurnHandle>& next);

 private:
  std::shared_ptr<GenerationCell> generation_ = std::make_shared<GenerationCell>(0);
  std::mutex mutex_;
  std::shared_ptr<TurnHandle> current_;
};

struct TurnStart {
  ChatConnection connection;
  // A chat request, or the message text of a computer turn.
  std::variant<ChatRequest, std::string> work;
  std::size_t queue_capacity = 4096;
  DiscoverBackend discover_backend;  // computer turns with the built-in harness; empty: the terminal client's
  std::function<void()> waiter;      // the panel's wake-up
};

// Advances the generation and starts the turn's thread ("halvo-chat-<n>" or
// "halvo-computer-<n>"); a thread that cannot start gives "Could not start the Chat worker.".
ServiceResult<std::shared_ptr<TurnHandle>> start_worker_generation(ChatWorkerState& state, TurnStart start);

bool is_hosted_identity(std::string_view text);

// The completions URL of the account gateway for a base URL, credential and model.
ServiceResult<std::string> gateway_endpoint(std::string_view base_url, const std::optional<ChatCredential>& credential,
                                            std::string_view model);

}  // namespace halvo::platform::chat
