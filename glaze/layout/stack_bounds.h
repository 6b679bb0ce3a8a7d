#pragma once
// The stack bound behind `grow_stack_if_needed`, for code that checks the stack at every level of
// a deep recursion: it asks for the bound once, keeps it, and compares addresses, instead of a
// thread-local lookup per level.

#include <cstddef>
#include <cstdint>

namespace glaze {

// The lowest usable address of the stack the thread runs on now (0 when unknown): while
// `grow_stack_if_needed` runs its closure on a fresh segment, that segment's.
std::uintptr_t current_stack_low();

// Whether more than `bytes` remain below the caller's frame on a stack whose lowest usable
// address is `low` (false when it is unknown).
[[gnu::always_inline]] inline bool stack_room_above(std::uintptr_t low, std::size_t bytes) {
  const auto here = reinterpret_cast<std::uintptr_t>(__builtin_frame_address(0));
  return low != 0 && here > low && here - low >= bytes;
}

}  // namespace glaze
