/*
 * Checks that entry_within_limits demands a nonempty expression and result without NUL bytes, and
 * caps them at 1,024 and 4,096 bytes.
 */
#include "domain/calculator/history_entry.h"

#include <gtest/gtest.h>

namespace halvo::calculator {
namespace {
namespace history_entry_test {

TEST(HistoryEntry, LimitsCountBytes) {
  // One character, but two bytes in UTF-8, so 512 copies fill the 1,024 bytes exactly and 513
  // exceed them.
  const std::string two_bytes = "\u00e9";
  auto repeat = [](const std::string& unit, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += unit;
    return out;
  };
  struct Case {
    const char* name;
    HistoryEntry entry;
    bool ok;
  };
  // The NUL cases pass an explicit length of 2, because a string built from the bare literal would
  // stop before the NUL.
  const Case cases[] = {
      {"plain", {"1+1", "2"}, true},
      {"empty expression", {"", "2"}, false},
      {"empty result", {"1+1", ""}, false},
      {"1024-byte expression", {std::string(1024, 'x'), "2"}, true},
      {"1025-byte expression", {std::string(1025, 'x'), "2"}, false},
      {"4096-byte result", {"x", std::string(4096, '9')}, true},
      {"4097-byte result", {"x", std::string(4097, '9')}, false},
      {"512 two-byte characters", {repeat(two_bytes, 512), "1"}, true},
      {"513 two-byte characters", {repeat(two_bytes, 513), "1"}, false},
      {"NUL in expression", {std::string("1\0", 2), "1"}, false},
      {"NUL in result", {"1", std::string("1\0", 2)}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_within_limits(c.entry), c.ok) << c.name;
}

}  // namespace history_entry_test
}  // namespace
}  // namespace halvo::calculator
