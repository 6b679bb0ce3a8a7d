/*
 * Hides a callable of any suitable type behind a heap-allocated holder reached by one virtual
 * call; moving the wrapper passes that pointer on and leaves the source empty.
 */
#pragma once
// A move-only owning callable. It works with parameter types that are still incomplete where
// the signature is named (the framework's callbacks take `App&` inside `App` itself).

#include <memory>
#include <type_traits>
#include <utility>

namespace glaze {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  UniqueFunction(std::nullptr_t) {}
  // Excluding the wrapper's own type keeps this template from competing with the move constructor.
  template <typename F>
    requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, std::decay_t<F>&, Args...>)
  UniqueFunction(F&& f) : callable_(std::make_unique<Holder<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;

  explicit operator bool() const { return callable_ != nullptr; }
  // Must not be called while empty; test with `operator bool` first. Constness stops at the
  // pointer, so a `mutable` lambda can change its state even through a const wrapper.
  R operator()(Args... args) const { return callable_->call(std::forward<Args>(args)...); }

 private:
  struct Callable {
    virtual ~Callable() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Holder final : Callable {
    template <typename G>
    explicit Holder(G&& g) : f(std::forward<G>(g)) {}
    R call(Args... args) override {
      // A void signature also accepts callables that return a value; the result is dropped here.
      if constexpr (std::is_void_v<R>)
        f(std::forward<Args>(args)...);
      else
        return f(std::forward<Args>(args)...);
    }
    F f;
  };
  std::unique_ptr<Callable> callable_;
};

}  // namespace glaze
