#pragma once
// An unbounded first-in first-out channel paired with an eventfd wake-up counter: a send into
// an empty queue bumps the counter, which wakes the event loop that holds the receiving half;
// the receiver resets the counter, then takes every queued item. Releasing the
// last sender signals the counter too, so the receiver sees the channel closed.

#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "glaze/platform/spin_lock.h"

namespace glaze::linux_platform {

template <typename T>
class Channel {
  struct Shared {
    SpinLock mutex;  // held only to move items in or out
    std::deque<T> queue;
    std::size_t senders = 0;
    bool receiver_alive = true;
    bool receiver_busy = false;  // taking rounds: it looks at the queue again before it waits
    halvo::UniqueFd wake;
    void signal() {
      std::uint64_t one = 1;
      while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
  };

 public:
  class Sender {
   public:
    Sender() = default;
    explicit Sender(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
    Sender(const Sender& other) : Sender(other.shared_) {}
    Sender(Sender&&) noexcept = default;
    Sender& operator=(Sender&& other) noexcept {
      if (this != &other) {
        release();
        shared_ = std::move(other.shared_);
      }
      return *this;
    }
    Sender& operator=(const Sender&) = delete;
    ~Sender() { release(); }

    // Queues the item and wakes the receiver; hands it back when the receiver is gone. Only
    // the item that finds the queue empty bumps the counter: the receiver resets the counter
    // before it takes everything queued, so the items behind it are taken with it.
    std::optional<T> send(T item) const {
      if (!shared_) return item;
      bool first;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) return item;
        first = shared_->queue.empty() && !shared_->receiver_busy;
        shared_->queue.push_back(std::move(item));
      }
      if (first) shared_->signal();
      return std::nullopt;
    }

   private:
    void release() {
      if (!shared_) return;
      bool last;
      {
        std::lock_guard lock(shared_->mutex);
        last = --shared_->senders == 0;
      }
      if (last) shared_->signal();
      shared_.reset();
    }
    std::shared_ptr<Shared> shared_;
  };

  class Receiver {
   public:
    Receiver() = default;
    explicit Receiver(std::shared_ptr<Shared> shared) : shared_(std::move(shared)) {}
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&&) noexcept = default;
    ~Receiver() {
      if (!shared_) return;
      std::deque<T> left;
      {
        std::lock_guard lock(shared_->mutex);
        shared_->receiver_alive = false;
        left.swap(shared_->queue);
      }
    }

    int fd() const { return shared_->wake.get(); }
    // Reads and resets the wake-up counter.
    void reset_counter() const {
      std::uint64_t value = 0;
      while (::read(shared_->wake.get(), &value, sizeof value) < 0 && errno == EINTR) {
      }
    }
    // Every item queued at this moment, oldest first.
    std::deque<T> take_all() const {
      std::deque<T> items;
      std::lock_guard lock(shared_->mutex);
      items.swap(shared_->queue);
      return items;
    }
    // Takes every queued item into `items` (empty, its storage reused) and marks the receiver
    // busy: sends meanwhile do not bump the counter, as `next_round` looks at them.
    void take_round(std::deque<T>& items) const {
      std::lock_guard lock(shared_->mutex);
      shared_->receiver_busy = true;
      items.swap(shared_->queue);
    }
    // The next round: takes what was sent meanwhile into `items` (empty) and answers true; ends
    // the rounds (false) when nothing was, or when `last`: then the counter is bumped for what
    // is left.
    bool next_round(std::deque<T>& items, bool last) const {
      bool left;
      {
        std::lock_guard lock(shared_->mutex);
        left = !shared_->queue.empty();
        if (left && !last) {
          items.swap(shared_->queue);
          return true;
        }
        shared_->receiver_busy = false;
      }
      if (left) shared_->signal();
      return false;
    }
    bool closed() const {
      std::lock_guard lock(shared_->mutex);
      return shared_->senders == 0 && shared_->queue.empty();
    }

   private:
    std::shared_ptr<Shared> shared_;
  };

  static halvo::Result<std::pair<Sender, Receiver>> create() {
    auto shared = std::make_shared<Shared>();
    shared->wake = halvo::UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!shared->wake) return halvo::fail("eventfd failed");
    Sender sender(shared);
    return std::pair<Sender, Receiver>(std::move(sender), Receiver(std::move(shared)));
  }
};

}  // namespace glaze::linux_platform
