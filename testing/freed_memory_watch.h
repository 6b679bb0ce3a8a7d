#pragma once
// A watch over freed memory: a test binary that links freed_memory_watch.cpp replaces the global
// allocation operators, and while a watch lives every block given back through them is searched
// for the watched bytes first. A secret that a buffer still holds when it is freed is one that
// can be read back from the heap later.
//
//   FreedMemoryWatch watch("sk-test-key-…");
//   field.clear();
//   EXPECT_EQ(watch.hits(), 0u);

#include <cstddef>
#include <string_view>

namespace halvo::testing {

class FreedMemoryWatch {
 public:
  // `needle` must outlive the watch (a literal); at most 255 bytes.
  explicit FreedMemoryWatch(std::string_view needle);
  ~FreedMemoryWatch();
  FreedMemoryWatch(const FreedMemoryWatch&) = delete;
  FreedMemoryWatch& operator=(const FreedMemoryWatch&) = delete;

  // The freed blocks that still held the needle since the watch began.
  std::size_t hits() const;
};

}  // namespace halvo::testing
