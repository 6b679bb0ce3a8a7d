#pragma once
// An unbounded first-in first-out channel paired with an eventfd wake-up counter: a send bumps
// the counter when the receiver is not known to be woken already, which wakes the event loop
// that holds the receiving half; the receiver resets the counter before it takes the queue.
// Releasing the last sender signals the counter too, so the receiver sees the channel closed.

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
    bool wake_armed = false;     // the counter was bumped since the receiver last reset it
    halvo::UniqueFd wake;
    void signal() {
      std::uint64_t one = 1;
      while (::write(wake.get(), &one, sizeof one) < 0 && errno == EINTR) {
      }
    }
    void read_counter() {
      std::uint64_t value = 0;
      while (::read(wake.get(), &value, sizeof value) < 0 && errno == EINTR) {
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
    // the first item since the receiver last reset the counter bumps it: the receiver takes
    // everything queued when it wakes, so the items behind it are taken with it.
    std::optional<T> send(T item) const {
      if (!shared_) return item;
      bool first;
      {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->receiver_alive) return item;
        first = !shared_->wake_armed;
        if (first) shared_->wake_armed = true;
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
    // Reads and resets the wake-up counter; the next send bumps it again.
    void reset_counter() const {
      shared_->read_counter();
      std::lock_guard lock(shared_->mutex);
      shared_->wake_armed = false;
    }
    // Every item queued at this moment, oldest first.
    std::deque<T> take_all() const {
      std::deque<T> items;
      std::lock_guard lock(shared_->mutex);
      items.swap(shared_->queue);
      return items;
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
