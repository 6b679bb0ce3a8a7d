#pragma once
// Deep trees must not overflow the thread's stack: `grow_stack_if_needed` runs its closure on
// the current stack while enough of it remains, and otherwise on a fresh segment that it
// allocates (with a guard page) and frees when the closure returns.

#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

namespace glaze {

inline constexpr std::size_t kStackRedZoneBytes = 128 * 1024;
inline constexpr std::size_t kStackSegmentBytes = 2 * 1024 * 1024;

// Bytes left below the current frame, when the thread's stack bounds are known.
std::optional<std::size_t> remaining_stack_bytes();
// Runs `body(context)` on a new stack of `bytes` bytes and returns to this stack afterwards.
void run_on_new_stack(std::size_t bytes, void (*body)(void*), void* context);

template <typename F>
decltype(auto) grow_stack_if_needed(F&& f) {
  auto remaining = remaining_stack_bytes();
  if (remaining && *remaining >= kStackRedZoneBytes) return f();
  using R = std::invoke_result_t<F&>;
  if constexpr (std::is_void_v<R>) {
    run_on_new_stack(kStackSegmentBytes, [](void* p) { (*static_cast<std::remove_reference_t<F>*>(p))(); }, &f);
  } else {
    struct Call {
      std::remove_reference_t<F>* f;
      std::optional<R> result;
    } call{&f, std::nullopt};
    run_on_new_stack(kStackSegmentBytes, [](void* p) {
      auto* c = static_cast<Call*>(p);
      c->result.emplace((*c->f)());
    }, &call);
    return R(std::move(*call.result));
  }
}

}  // namespace glaze
