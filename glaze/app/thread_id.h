#pragma once
#include <cstdint>

namespace glaze {

// A 64-bit id of the calling thread: stable per thread, distinct between threads, computed once.
std::uint64_t current_thread_id();

}  // namespace glaze
