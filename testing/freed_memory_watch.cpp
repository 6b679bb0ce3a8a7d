/*
 * Replaces the global new and delete operators, so that each block freed through them can be
 * searched before it goes back to malloc. The needle, flag and counter are shared by the whole
 * process, so watches must not overlap: a second one overwrites the needle and resets the count.
 */
#include "testing/freed_memory_watch.h"

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstdlib>
#include <new>

namespace {

std::atomic<bool> g_watching{false};
std::atomic<std::size_t> g_hits{0};
char g_needle[256];
std::size_t g_needle_size = 0;

// Must run before free, while the block may still be read. It searches the usable size, which can
// exceed the size requested, and adds one hit per block however often the needle occurs in it.
void inspect(void* block) noexcept {
  if (!block || !g_watching.load(std::memory_order_acquire)) return;
  const std::size_t size = ::malloc_usable_size(block);
  if (::memmem(block, size, g_needle, g_needle_size)) g_hits.fetch_add(1, std::memory_order_relaxed);
}

void* allocate(std::size_t size) {
  // malloc(0) may return null, but operator new must not, so an empty request takes one byte.
  if (void* block = std::malloc(size ? size : 1)) return block;
  throw std::bad_alloc();
}

}  // namespace

void* operator new(std::size_t size) { return allocate(size); }
void* operator new[](std::size_t size) { return allocate(size); }
void operator delete(void* block) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete[](void* block) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
  inspect(block);
  std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
  inspect(block);
  std::free(block);
}

namespace halvo::testing {

FreedMemoryWatch::FreedMemoryWatch(std::string_view needle) {
  g_needle_size = needle.size() < sizeof(g_needle) ? needle.size() : sizeof(g_needle) - 1;
  ::memcpy(g_needle, needle.data(), g_needle_size);
  g_hits.store(0);
  // Raised last: the release store pairs with the acquire load in inspect, so a thread that sees
  // the flag also sees the needle.
  g_watching.store(true, std::memory_order_release);
}

FreedMemoryWatch::~FreedMemoryWatch() { g_watching.store(false, std::memory_order_release); }

std::size_t FreedMemoryWatch::hits() const { return g_hits.load(); }

}  // namespace halvo::testing
