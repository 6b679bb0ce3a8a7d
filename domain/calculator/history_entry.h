#pragma once
// The one check of a calculator history entry: applied when a calculation is saved (a failing
// entry is refused) and when the saved history is read (any failing entry makes the whole file
// invalid, and the file is kept as it is).

#include <cstddef>
#include <string>

namespace halvo::calculator {

inline constexpr std::size_t kMaxHistoryExpressionBytes = 1'024;
inline constexpr std::size_t kMaxHistoryResultBytes = 4'096;

struct HistoryEntry {
  std::string expression;
  std::string result;
  friend bool operator==(const HistoryEntry&, const HistoryEntry&) = default;
};

// Expression 1 to 1,024 bytes, result 1 to 4,096 bytes, neither holding NUL.
bool entry_within_limits(const HistoryEntry& entry);

}  // namespace halvo::calculator
