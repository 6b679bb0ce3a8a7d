#pragma once
// The exchange-rate table every calculator query reads: units of a currency per one unit of the
// table's base currency. Filled elsewhere; read-only here.

#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::calculator {

inline constexpr std::string_view kRateUnavailablePrefix = "Exchange rate unavailable for ";

struct ExchangeRateTable {
  std::map<std::string, double, std::less<>> rates;

  // Exact, case-sensitive lookup; a rate that is not positive and finite counts as missing.
  // Inline, so the engine module reads the table without linking the rest of the calculator.
  Result<double> rate(std::string_view code) const {
    auto found = rates.find(code);
    if (found == rates.end() || !std::isfinite(found->second) || found->second <= 0.0)
      return fail(std::string(kRateUnavailablePrefix) + std::string(code));
    return found->second;
  }
};

// "{amount} {FROM} to {TO}" answered with two decimals, or nothing so the engine is asked instead.
std::optional<std::string> convert_currency(std::string_view amount, std::string_view from, std::string_view to,
                                            const ExchangeRateTable& table);

}  // namespace halvo::calculator
