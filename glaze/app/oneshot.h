#pragma once
// A one-shot channel: at most one value goes from the sending side to the receiving side. The
// receiver is awaited from a future (or asked without waiting); when the sender goes without
// sending, the receiver reports the channel cancelled. Either side may live on any thread.

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/result.h"
#include "glaze/app/future.h"
#include "glaze/platform/fatal.h"

namespace glaze {

inline constexpr const char* kOneShotCanceled = "the sending side went without sending a value";
inline constexpr const char* kOneShotReceivedTwice = "a one-shot receiver was asked again after it had its outcome";

namespace detail {

template <typename T>
struct OneShotShared {
  std::mutex mutex;
  std::optional<T> value;
  bool sender_gone = false;
  bool receiver_gone = false;
  bool outcome_taken = false;
  Waker waker;
};

}  // namespace detail

template <typename T>
class OneShotSender {
 public:
  explicit OneShotSender(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}
  OneShotSender(OneShotSender&&) noexcept = default;
  OneShotSender& operator=(OneShotSender&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotSender(const OneShotSender&) = delete;
  OneShotSender& operator=(const OneShotSender&) = delete;
  ~OneShotSender() { close(); }

  // Sends the value and gives up the sending side. False, with the value dropped, when the
  // receiver has already gone.
  bool send(T value) && {
    auto shared = std::move(shared_);
    if (!shared) fatal("a one-shot sender was used after it sent");
    Waker waker;
    {
      std::lock_guard lock(shared->mutex);
      shared->sender_gone = true;
      if (shared->receiver_gone) return false;
      shared->value.emplace(std::move(value));
      waker = std::move(shared->waker);
    }
    waker.wake();
    return true;
  }

 private:
  void close() {
    auto shared = std::move(shared_);
    if (!shared) return;
    Waker waker;
    {
      std::lock_guard lock(shared->mutex);
      shared->sender_gone = true;
      waker = std::move(shared->waker);
    }
    waker.wake();
  }

  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

template <typename T>
class OneShotReceiver {
 public:
  explicit OneShotReceiver(std::shared_ptr<detail::OneShotShared<T>> shared) : shared_(std::move(shared)) {}
  OneShotReceiver(OneShotReceiver&&) noexcept = default;
  OneShotReceiver& operator=(OneShotReceiver&& other) noexcept {
    if (this != &other) {
      close();
      shared_ = std::move(other.shared_);
    }
    return *this;
  }
  OneShotReceiver(const OneShotReceiver&) = delete;
  OneShotReceiver& operator=(const OneShotReceiver&) = delete;
  ~OneShotReceiver() { close(); }

  // The outcome without waiting: the value once sent, `kOneShotCanceled` once the sender went
  // unsent, nothing while neither happened. The outcome is given once; asking again after that
  // is a broken invariant.
  std::optional<halvo::Result<T>> try_receive() {
    std::optional<halvo::Result<T>> out;
    poll_locked(nullptr, out);
    return out;
  }

  // One step of awaiting: registers `waker` while nothing has arrived.
  Poll poll(const Waker& waker, std::optional<halvo::Result<T>>& out) {
    return poll_locked(&waker, out) ? Poll::Ready : Poll::Pending;
  }

  class Awaiter : public LeafAwaiter<Awaiter> {
   public:
    explicit Awaiter(OneShotReceiver& receiver) : receiver_(receiver) {}
    Poll poll(const Waker& waker) { return receiver_.poll(waker, out_); }
    halvo::Result<T> take() { return std::move(*out_); }

   private:
    OneShotReceiver& receiver_;
    std::optional<halvo::Result<T>> out_;
  };
  Awaiter operator co_await() & { return Awaiter(*this); }
  Awaiter operator co_await() && { return Awaiter(*this); }

 private:
  bool poll_locked(const Waker* waker, std::optional<halvo::Result<T>>& out) {
    if (!shared_) fatal("a moved-from one-shot receiver was asked for its outcome");
    std::lock_guard lock(shared_->mutex);
    if (shared_->outcome_taken) fatal(kOneShotReceivedTwice);
    if (shared_->value) {
      out.emplace(std::move(*shared_->value));
      shared_->value.reset();
    } else if (shared_->sender_gone) {
      out.emplace(halvo::fail(kOneShotCanceled));
    } else {
      if (waker) shared_->waker = *waker;
      return false;
    }
    shared_->outcome_taken = true;
    return true;
  }

  void close() {
    auto shared = std::move(shared_);
    if (!shared) return;
    std::optional<T> dropped;
    {
      std::lock_guard lock(shared->mutex);
      shared->receiver_gone = true;
      dropped = std::move(shared->value);  // dropped outside the lock
      shared->value.reset();
    }
  }

  std::shared_ptr<detail::OneShotShared<T>> shared_;
};

// A new channel: its sending and its receiving side.
template <typename T>
std::pair<OneShotSender<T>, OneShotReceiver<T>> oneshot() {
  auto shared = std::make_shared<detail::OneShotShared<T>>();
  return {OneShotSender<T>(shared), OneShotReceiver<T>(shared)};
}

}  // namespace glaze
