#pragma once
// The framework's futures: lazily started C++ coroutines driven by a small poll-based runtime.
//
// A `Future<T>` does nothing until it is polled. A chain of futures awaiting each other suspends
// at one leaf (a task, a timer, a join); polling the chain asks the leaf whether it is ready and,
// when it is, resumes the coroutine that waits on it. Leaves register the poller's `Waker`, which
// any thread may wake. No exceptions cross a future: an exception escaping a coroutine stops the
// process.

#include <atomic>
#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "glaze/platform/fatal.h"

namespace glaze {

// What a waker points at. It keeps its own count of references: a waker handed to a poll only
// borrows it, and copying a waker takes a reference.
class Wakeable {
 public:
  // Asks for another poll; the caller's reference stays.
  virtual void wake() = 0;
  virtual void retain() = 0;
  virtual void release() = 0;

 protected:
  ~Wakeable() = default;
};

// A wakeable whose lifetime is its reference count alone; it starts with one reference.
class CountedWakeable : public Wakeable {
 public:
  void retain() override { count_.fetch_add(1, std::memory_order_relaxed); }
  void release() override {
    if (count_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

 protected:
  virtual ~CountedWakeable() = default;

 private:
  std::atomic<std::uint64_t> count_{1};
};

// Thread-safe handle that asks a poller to poll again. A borrowed waker (the one a poll is
// handed) costs nothing and lives no longer than the poll; copies and moves of it own a
// reference, so a leaf may keep one.
class Waker {
 public:
  Waker() = default;
  // Takes over one reference on `target`.
  static Waker adopt(Wakeable* target) { return Waker(target, true); }
  // Refers to `target` for as long as the caller keeps it alive.
  static Waker borrow(Wakeable& target) { return Waker(&target, false); }

  Waker(const Waker& other) : target_(other.target_), owned_(other.target_ != nullptr) {
    if (target_) target_->retain();
  }
  Waker(Waker&& other) noexcept : target_(std::exchange(other.target_, nullptr)), owned_(other.owned_) {
    if (target_ && !owned_) {
      target_->retain();
      owned_ = true;
    }
  }
  Waker& operator=(const Waker& other) {
    Waker copy(other);
    swap(copy);
    return *this;
  }
  Waker& operator=(Waker&& other) noexcept {
    Waker taken(std::move(other));
    swap(taken);
    return *this;
  }
  ~Waker() {
    if (target_ && owned_) target_->release();
  }

  void wake() const {
    if (target_) target_->wake();
  }
  explicit operator bool() const { return target_ != nullptr; }

  // The waker as one owned reference on its target (none for an empty waker), for a holder
  // that keeps it as a plain pointer; `adopt` makes a waker of it again.
  Wakeable* into_reference() && {
    if (target_ && !owned_) target_->retain();
    owned_ = false;
    return std::exchange(target_, nullptr);
  }

 private:
  void swap(Waker& other) noexcept {
    std::swap(target_, other.target_);
    std::swap(owned_, other.owned_);
  }
  Waker(Wakeable* target, bool owned) : target_(target), owned_(owned) {}
  Wakeable* target_ = nullptr;
  bool owned_ = false;
};

enum class Poll : std::uint8_t { Pending, Ready, Cancelled };

// The value a future of `void` yields internally.
struct Unit {};
template <typename T>
using StoredValue = std::conditional_t<std::is_void_v<T>, Unit, T>;

namespace detail {

struct Leaf {
  void* awaiter = nullptr;
  Poll (*poll)(void* awaiter, const Waker& waker) = nullptr;
  std::coroutine_handle<> resume;
};

struct PollContext {
  const Waker* waker = nullptr;  // set for the length of one poll
  Leaf leaf;
  bool cancelled = false;
};

// The context of the poll running on this thread; constant-initialized, so it is read without
// a call or a guard.
inline constinit thread_local PollContext* poll_context = nullptr;
inline PollContext*& current_poll_context() { return poll_context; }

template <typename T>
struct PromiseValue {
  std::optional<T> value;
  template <typename U>
  void return_value(U&& result) {
    value.emplace(std::forward<U>(result));
  }
};
template <>
struct PromiseValue<void> {
  std::optional<Unit> value;
  void return_void() { value.emplace(); }
};

}  // namespace detail

// A leaf awaitable: `Derived` provides `Poll poll(const Waker&)` and `auto take()`.
template <typename Derived>
class LeafAwaiter {
 public:
  bool await_ready() { return false; }
  bool await_suspend(std::coroutine_handle<> handle) {
    detail::PollContext* context = detail::current_poll_context();
    if (context == nullptr) fatal("a glaze future was awaited outside of a poll");
    Poll state = static_cast<Derived*>(this)->poll(*context->waker);
    if (state == Poll::Ready) return false;
    if (state == Poll::Cancelled) {
      context->cancelled = true;
      context->leaf = {};
      return true;
    }
    context->leaf = detail::Leaf{this, &poll_thunk, handle};
    return true;
  }
  decltype(auto) await_resume() { return static_cast<Derived*>(this)->take(); }

 private:
  static Poll poll_thunk(void* self, const Waker& waker) {
    return static_cast<Derived*>(static_cast<LeafAwaiter*>(self))->poll(waker);
  }
};

template <typename T = void>
class [[nodiscard]] Future {
 public:
  struct promise_type : detail::PromiseValue<T> {
    std::coroutine_handle<> continuation;

    Future get_return_object() { return Future(std::coroutine_handle<promise_type>::from_promise(*this)); }
    std::suspend_always initial_suspend() noexcept { return {}; }
    struct FinalAwaiter {
      bool await_ready() noexcept { return false; }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<promise_type> handle) noexcept {
        if (auto next = handle.promise().continuation) return next;
        return std::noop_coroutine();
      }
      void await_resume() noexcept {}
    };
    FinalAwaiter final_suspend() noexcept { return {}; }
    void unhandled_exception() { fatal("an exception escaped a glaze future"); }
  };
  using Handle = std::coroutine_handle<promise_type>;

  Future() = default;
  explicit Future(Handle handle) : handle_(handle) {}
  Future(Future&& other) noexcept : handle_(std::exchange(other.handle_, {})) {}
  Future& operator=(Future&& other) noexcept {
    if (this != &other) {
      destroy();
      handle_ = std::exchange(other.handle_, {});
    }
    return *this;
  }
  Future(const Future&) = delete;
  Future& operator=(const Future&) = delete;
  ~Future() { destroy(); }

  explicit operator bool() const { return static_cast<bool>(handle_); }
  Handle handle() const { return handle_; }

  // Awaiting a future from another coroutine runs it inline (symmetric transfer).
  auto operator co_await() && noexcept {
    struct Awaiter {
      Handle handle;
      bool await_ready() { return !handle || handle.done(); }
      std::coroutine_handle<> await_suspend(std::coroutine_handle<> parent) {
        handle.promise().continuation = parent;
        return handle;
      }
      T await_resume() {
        if constexpr (!std::is_void_v<T>) return std::move(*handle.promise().value);
      }
    };
    return Awaiter{handle_};
  }

 private:
  void destroy() {
    if (handle_) std::exchange(handle_, {}).destroy();
  }
  Handle handle_;
};

// Drives one future from outside any coroutine: each `poll` runs it until it completes or
// suspends on a leaf that is not ready.
template <typename T>
class FutureDriver {
 public:
  FutureDriver() = default;
  explicit FutureDriver(Future<T> future) : future_(std::move(future)) {}
  FutureDriver(FutureDriver&&) noexcept = default;
  FutureDriver& operator=(FutureDriver&&) noexcept = default;

  Poll poll(const Waker& waker) {
    auto handle = future_.handle();
    if (!handle) fatal("a finished glaze future was polled");
    if (handle.done()) return Poll::Ready;
    context_.waker = &waker;
    std::coroutine_handle<> resume;
    if (!started_) {
      started_ = true;
      resume = handle;
    } else {
      if (context_.cancelled) return Poll::Cancelled;
      if (context_.leaf.poll == nullptr) fatal("a glaze future suspended without a leaf");
      detail::PollContext*& current = detail::current_poll_context();
      detail::PollContext* outer = current;
      current = &context_;
      Poll state = context_.leaf.poll(context_.leaf.awaiter, waker);
      current = outer;
      if (state == Poll::Pending) return Poll::Pending;
      if (state == Poll::Cancelled) {
        context_.cancelled = true;
        return Poll::Cancelled;
      }
      resume = context_.leaf.resume;
    }
    context_.leaf = {};
    detail::PollContext*& current = detail::current_poll_context();
    detail::PollContext* outer = current;
    current = &context_;
    resume.resume();
    current = outer;
    if (context_.cancelled) return Poll::Cancelled;
    return handle.done() ? Poll::Ready : Poll::Pending;
  }

  // The output, once `poll` answered ready.
  StoredValue<T> take() { return std::move(*future_.handle().promise().value); }

  explicit operator bool() const { return static_cast<bool>(future_); }

 private:
  Future<T> future_;
  detail::PollContext context_;
  bool started_ = false;
};

// Completes when every future has completed; they make progress side by side.
Future<void> join_all(std::vector<Future<void>> futures);

}  // namespace glaze
