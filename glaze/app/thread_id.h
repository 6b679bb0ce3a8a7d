#pragma once
#include <cstdint>

namespace glaze {

namespace detail {
// Zero until the thread first asks; constant-initialized, so reading it needs no guard.
extern constinit thread_local std::uint64_t cached_thread_id;
[[gnu::noinline]] std::uint64_t assign_thread_id();
}  // namespace detail

// A 64-bit id of the calling thread: stable per thread, distinct between threads, computed once.
// Inline: every main-thread task asks for it when it is spawned, polled and dropped.
inline std::uint64_t current_thread_id() {
  const std::uint64_t id = detail::cached_thread_id;
  return id != 0 ? id : detail::assign_thread_id();
}

}  // namespace glaze
