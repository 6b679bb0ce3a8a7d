#pragma once
// A "stop waiting" switch shared by a view and the work it started, never reset: a new wait
// needs a new signal.
//
//   auto signal = CancelSignal::make();
//   worker: while (!signal->wait_for(std::chrono::seconds(1))) poll();   // woken at once by cancel()
//   view:   signal->cancel();
//
// cancel() stores the flag first and then wakes every current waiter, so a woken waiter sees
// the flag; a waiter that starts after the cancel finds the flag set and does not wait at all.
// Work that waits elsewhere (a libcurl multi poll) registers a wake-up for the time it waits.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

namespace halvo {

class CancelSignal {
 public:
  static std::shared_ptr<CancelSignal> make() { return std::make_shared<CancelSignal>(); }

  CancelSignal() = default;
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;

  // Sets the flag, then wakes every waiter and runs every registered wake-up. Any thread, any
  // number of times; later calls only wake again.
  void cancel();
  bool is_cancelled() const { return cancelled_.load(std::memory_order_acquire); }

  // Blocks until the signal is cancelled (at once when it already is).
  void wait() const;
  // Blocks for at most `timeout` or until cancelled; true when cancelled.
  bool wait_for(std::chrono::nanoseconds timeout) const;

  // A wake-up run by cancel() for as long as the registration lives. Releasing it waits for a
  // wake-up that is running, so nothing it refers to is used afterwards.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&& other) noexcept;
    Registration& operator=(Registration&& other) noexcept;
    ~Registration() { reset(); }
    void reset();

   private:
    friend class CancelSignal;
    Registration(const CancelSignal* signal, std::uint64_t id) : signal_(signal), id_(id) {}
    const CancelSignal* signal_ = nullptr;
    std::uint64_t id_ = 0;
  };
  // The wake-up is not run for a cancel that came before the registration: test the flag
  // after registering.
  [[nodiscard]] Registration on_cancel(std::function<void()> wake) const;

 private:
  std::atomic<bool> cancelled_{false};
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  // Held while wake-ups run, so a registration released meanwhile waits for them.
  mutable std::mutex wakers_mutex_;
  mutable std::map<std::uint64_t, std::function<void()>> wakers_;
  mutable std::uint64_t next_waker_ = 1;  // 64 bits: one registration per wait never exhausts it
};

}  // namespace halvo
