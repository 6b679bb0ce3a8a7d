#pragma once
// A bounded first-in-first-out channel between threads. Offering never waits: a full or
// closed queue refuses the item. Taking waits at most the given time; a waiter that also watches
// sockets polls `ready_fd()` instead, readable while an item or the close may be waiting.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string_view>

#include "platform/display/wake.h"

namespace halvo::display {

template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : capacity_(capacity) {}

  enum class Offer { accepted, full, closed };
  enum class Take { item, timeout, closed };

  Offer offer(T item) {
    std::lock_guard lock(mutex_);
    if (closed_) return Offer::closed;
    if (items_.size() >= capacity_) return Offer::full;
    items_.push_back(std::move(item));
    ready_.notify_one();
    wake_.ring();
    return Offer::accepted;
  }
  static std::string_view describe(Offer offer) {
    return offer == Offer::full ? "queue is full" : "queue is closed";
  }

  // Waits up to `timeout` for one item; a closed queue still yields what it holds.
  Take take(T& out, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    ready_.wait_for(lock, timeout, [&] { return !items_.empty() || closed_; });
    if (!items_.empty()) {
      out = std::move(items_.front());
      items_.pop_front();
      return Take::item;
    }
    return closed_ ? Take::closed : Take::timeout;
  }
  std::optional<T> try_take() {
    std::lock_guard lock(mutex_);
    if (items_.empty()) return std::nullopt;
    T item = std::move(items_.front());
    items_.pop_front();
    return item;
  }
  void close() {
    std::lock_guard lock(mutex_);
    closed_ = true;
    ready_.notify_all();
    wake_.ring();
  }
  // -1 when no descriptor could be made. Clear it before taking, so that an item offered after
  // the last take rings it again.
  int ready_fd() {
    std::lock_guard lock(mutex_);
    return wake_.fd([&] { return !items_.empty() || closed_; });
  }
  void clear_ready() { wake_.clear(); }
  // Rings the descriptor without an item: the producer has ended.
  void wake() { wake_.ring(); }
  bool closed() const {
    std::lock_guard lock(mutex_);
    return closed_;
  }
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return items_.size();
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable ready_;
  WakeFd wake_;
  std::deque<T> items_;
  std::size_t capacity_;
  bool closed_ = false;
};

}  // namespace halvo::display
