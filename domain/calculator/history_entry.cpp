/*
 * Tests both texts of a history entry by length in bytes, so a multi-byte character counts more
 * than once, and searches them for NUL.
 */
#include "domain/calculator/history_entry.h"

namespace halvo::calculator {

bool entry_within_limits(const HistoryEntry& entry) {
  if (entry.expression.empty() || entry.expression.size() > kMaxHistoryExpressionBytes) return false;
  if (entry.result.empty() || entry.result.size() > kMaxHistoryResultBytes) return false;
  return entry.expression.find('\0') == std::string::npos && entry.result.find('\0') == std::string::npos;
}

}  // namespace halvo::calculator
