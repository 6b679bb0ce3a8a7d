#pragma once
// A bounded first-in first-out queue between threads, with any number of sending handles and
// one receiving handle. Releasing the receiver discards what is queued and makes every later send
// fail; releasing the last sender lets the receiver drain and then see the end.
//
//   auto [tx, rx] = make_channel<Request>(64);
//   if (auto sent = tx.try_send(request); !sent) status = sent.error().text;  // full or closed
//   while (auto item = rx.recv()) handle(*item);                             // none: all senders gone

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <utility>

namespace halvo::channel {

inline constexpr std::string_view kFullChannel = "sending on a full channel";
inline constexpr std::string_view kClosedChannel = "sending on a closed channel";

template <class T>
struct SendError {
  std::string_view text;  // kFullChannel or kClosedChannel
  T value;                // handed back
};

namespace detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<T> items;
  std::size_t capacity = 1;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool woken = false;  // a `Waker` ended the receiver's wait without an item
};
}  // namespace detail

template <class T>
class Receiver;

// Ends the receiver's current (or next) wait without an item, so that a thread waiting for
// items can also wait for something else that another thread watches. Outlives nothing: once
// the receiver is gone, waking does nothing.
template <class T>
class Waker {
 public:
  void wake() const {
    auto state = state_.lock();
    if (!state) return;
    {
      std::lock_guard lock(state->mutex);
      state->woken = true;
    }
    state->changed.notify_all();
  }

 private:
  friend class Receiver<T>;
  explicit Waker(std::weak_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  std::weak_ptr<detail::State<T>> state_;
};

template <class T>
class Sender {
 public:
  Sender(const Sender& other) : state_(other.state_) { attach(); }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { detach(); }

  // Queues without waiting. The waiting side is woken once the lock is released: woken while it
  // is held, it would find the lock taken and sleep again, a second wake-up for every item.
  std::expected<void, SendError<T>> try_send(T value) {
    {
      std::lock_guard lock(state_->mutex);
      if (!state_->receiver_alive) return std::unexpected(SendError<T>{kClosedChannel, std::move(value)});
      if (state_->items.size() >= state_->capacity)
        return std::unexpected(SendError<T>{kFullChannel, std::move(value)});
      state_->items.push_back(std::move(value));
    }
    state_->changed.notify_all();
    return {};
  }

  // Waits while the queue is full; fails at once, handing the value back, once the receiver is gone.
  std::expected<void, T> send(T value) {
    std::unique_lock lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->receiver_alive || state_->items.size() < state_->capacity; });
    if (!state_->receiver_alive) return std::unexpected(std::move(value));
    state_->items.push_back(std::move(value));
    lock.unlock();
    state_->changed.notify_all();
    return {};
  }

  bool receiver_alive() const {
    std::lock_guard lock(state_->mutex);
    return state_->receiver_alive;
  }

 private:
  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Sender(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) { attach(); }
  void attach() {
    std::lock_guard lock(state_->mutex);
    ++state_->senders;
  }
  void detach() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    --state_->senders;
    state_->changed.notify_all();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
  Receiver& operator=(Receiver&& other) noexcept {
    close();
    state_ = std::move(other.state_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // The next item, waiting until one comes or `deadline` passes; none at the deadline or once
  // every sender is gone and the queue is empty (`ended` then tells which).
  std::optional<T> recv_until(std::chrono::steady_clock::time_point deadline, bool* ended = nullptr) {
    return take(deadline, ended);
  }
  std::optional<T> recv() { return take(std::nullopt, nullptr); }
  // As `recv`, and `ended` tells an end from a `Waker`'s wake-up.
  std::optional<T> recv(bool* ended) { return take(std::nullopt, ended); }
  Waker<T> waker() const { return Waker<T>(state_); }
  // Never waits: a timed wait that is already due still sleeps out the kernel's timer slack
  // (tens of microseconds), which a caller that only looks must not pay.
  std::optional<T> try_recv() {
    std::unique_lock lock(state_->mutex);
    return pop(lock);
  }

  std::size_t size() const {
    std::lock_guard lock(state_->mutex);
    return state_->items.size();
  }

 private:
  std::optional<T> take(std::optional<std::chrono::steady_clock::time_point> deadline, bool* ended) {
    std::unique_lock lock(state_->mutex);
    auto ready = [&] { return !state_->items.empty() || state_->senders == 0 || state_->woken; };
    if (!deadline)
      state_->changed.wait(lock, ready);
    else if (!ready() && *deadline > std::chrono::steady_clock::now())
      state_->changed.wait_until(lock, *deadline, ready);
    if (ended) *ended = state_->items.empty() && state_->senders == 0;
    if (state_->items.empty()) state_->woken = false;  // the wake-up is answered by this return
    return pop(lock);
  }

  // Takes the oldest item and then, unlocked, wakes a sender waiting for room.
  std::optional<T> pop(std::unique_lock<std::mutex>& lock) {
    if (state_->items.empty()) return std::nullopt;
    T value = std::move(state_->items.front());
    state_->items.pop_front();
    lock.unlock();
    state_->changed.notify_all();
    return value;
  }

  template <class U>
  friend std::pair<Sender<U>, Receiver<U>> make_channel(std::size_t capacity);
  explicit Receiver(std::shared_ptr<detail::State<T>> state) : state_(std::move(state)) {}
  void close() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->items);  // queued items are discarded unanswered
      state_->changed.notify_all();
    }
    state_.reset();
  }
  std::shared_ptr<detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel(std::size_t capacity) {
  auto state = std::make_shared<detail::State<T>>();
  state->capacity = capacity == 0 ? 1 : capacity;
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace halvo::channel
