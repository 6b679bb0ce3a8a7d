#pragma once
// A borrowed callable for calls that run it before they return (`with_*` scopes, paint and
// layout callbacks). Unlike `std::function` it never copies the callable, so a lambda capturing
// more than a couple of references costs no allocation at each of the frame's many calls.

#include <functional>
#include <memory>
#include <type_traits>
#include <utility>

namespace glaze {

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  template <typename F>
    requires(!std::is_same_v<std::remove_cvref_t<F>, FunctionRef> && std::is_invocable_r_v<R, F&, Args...>)
  FunctionRef(F&& f) noexcept  // NOLINT: a callable converts implicitly, as into std::function
      : callable_(const_cast<void*>(static_cast<const void*>(std::addressof(f)))),
        call_([](void* callable, Args... args) -> R {
          return std::invoke(*static_cast<std::remove_reference_t<F>*>(callable), std::forward<Args>(args)...);
        }) {}

  R operator()(Args... args) const { return call_(callable_, std::forward<Args>(args)...); }

 private:
  void* callable_;
  R (*call_)(void*, Args...);
};

}  // namespace glaze
