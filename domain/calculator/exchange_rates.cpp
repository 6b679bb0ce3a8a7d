/*
 * Converts an amount between two currencies through the table's base, and gives no answer when the
 * amount does not parse or either rate is missing or unusable.
 */
#include "domain/calculator/exchange_rates.h"

#include <fmt/format.h>

#include <cmath>

#include "domain/calculator/number_text.h"

namespace halvo::calculator {

std::optional<std::string> convert_currency(std::string_view amount, std::string_view from, std::string_view to,
                                            const ExchangeRateTable& table) {
  auto value = parse_float(amount);
  if (!value) return std::nullopt;
  auto source = table.rates.find(from);
  auto target = table.rates.find(to);
  if (source == table.rates.end() || target == table.rates.end()) return std::nullopt;
  if (!std::isfinite(source->second) || source->second <= 0.0) return std::nullopt;
  if (!std::isfinite(target->second) || target->second <= 0.0) return std::nullopt;
  // Dividing reaches the base currency and multiplying leaves it: with USD at 1.25 and GBP at 0.8,
  // 10 USD is 8 base units, then 6.40 GBP.
  double result = *value / source->second * target->second;
  if (!std::isfinite(result)) return std::nullopt;
  return fmt::format("{:.2f} {}", result, to);
}

}  // namespace halvo::calculator
