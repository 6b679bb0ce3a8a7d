#pragma once
// The exchange-rate table every calculator query reads: units of a currency per one unit of the
// table's base currency. Filled elsewhere; read-only here.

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
  Result<double> rate(std::string_view code) const;
};

// "{amount} {FROM} to {TO}" answered with two decimals, or nothing so the engine is asked instead.
std::optional<std::string> convert_currency(std::string_view amount, std::string_view from, std::string_view to,
                                            const ExchangeRateTable& table);

}  // namespace halvo::calculator
