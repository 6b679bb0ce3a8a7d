#pragma once
// An unbounded single-consumer channel from a background run to a main-thread task: sends
// never block, the receiver awaits the next message and gets none once every sender is gone
// and the queue is empty.
//
//   auto [tx, rx] = message_channel<ExtractionMessage>();
//   background: tx.send(message);
//   main thread: while (auto message = co_await rx.next()) apply(*message);

#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "glaze/app/future.h"

namespace halvo::ui::cubbo {

namespace detail {
template <typename T>
struct ChannelShared {
  std::mutex mutex;
  std::deque<T> queue;
  std::size_t senders = 0;
  glaze::Waker waker;
};
}  // namespace detail

template <typename T>
class MessageSender {
 public:
  explicit MessageSender(std::shared_ptr<detail::ChannelShared<T>> shared) : shared_(std::move(shared)) {
    std::lock_guard lock(shared_->mutex);
    ++shared_->senders;
  }
  MessageSender(const MessageSender& other) : MessageSender(other.shared_) {}
  MessageSender(MessageSender&& other) noexcept : shared_(std::move(other.shared_)) {}
  MessageSender& operator=(const MessageSender&) = delete;
  MessageSender& operator=(MessageSender&&) = delete;
  ~MessageSender() {
    if (!shared_) return;
    glaze::Waker waker;
    {
      std::lock_guard lock(shared_->mutex);
      if (--shared_->senders == 0) waker = std::move(shared_->waker);
    }
    waker.wake();
  }

  void send(T message) const {
    glaze::Waker waker;
    {
      std::lock_guard lock(shared_->mutex);
      shared_->queue.push_back(std::move(message));
      waker = std::move(shared_->waker);
    }
    waker.wake();
  }

 private:
  std::shared_ptr<detail::ChannelShared<T>> shared_;
};

template <typename T>
class MessageReceiver {
 public:
  explicit MessageReceiver(std::shared_ptr<detail::ChannelShared<T>> shared) : shared_(std::move(shared)) {}

  class Awaiter : public glaze::LeafAwaiter<Awaiter> {
   public:
    explicit Awaiter(detail::ChannelShared<T>& shared) : shared_(shared) {}
    glaze::Poll poll(const glaze::Waker& waker) {
      std::lock_guard lock(shared_.mutex);
      if (!shared_.queue.empty()) {
        out_.emplace(std::move(shared_.queue.front()));
        shared_.queue.pop_front();
        return glaze::Poll::Ready;
      }
      if (shared_.senders == 0) return glaze::Poll::Ready;
      shared_.waker = waker;
      return glaze::Poll::Pending;
    }
    std::optional<T> take() { return std::move(out_); }

   private:
    detail::ChannelShared<T>& shared_;
    std::optional<T> out_;
  };
  // The next message; none once the channel has ended.
  Awaiter next() { return Awaiter(*shared_); }

 private:
  std::shared_ptr<detail::ChannelShared<T>> shared_;
};

template <typename T>
std::pair<MessageSender<T>, MessageReceiver<T>> message_channel() {
  auto shared = std::make_shared<detail::ChannelShared<T>>();
  return {MessageSender<T>(shared), MessageReceiver<T>(shared)};
}

}  // namespace halvo::ui::cubbo
