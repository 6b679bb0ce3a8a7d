#pragma once
// One line typed by the user in, at most one answer out: shorthands rewritten into the engine's
// syntax, then one bounded evaluation by the calculator engine.

#include <optional>
#include <string>
#include <string_view>

#include "domain/calculator/date_arithmetic.h"
#include "domain/calculator/exchange_rates.h"
#include "domain/calculator/number_text.h"
#include "foundation/result.h"

namespace halvo::calculator {

inline constexpr std::size_t kMaxQueryBytes = 1024;
inline constexpr std::size_t kMaxQueryCharacters = 256;
inline constexpr std::size_t kMaxExpressionBytes = 4096;
inline constexpr std::size_t kMaxResultBytes = 4096;

inline constexpr std::string_view kExpressionTooLong = "Expression is too long.";
inline constexpr std::string_view kResultTooLong = "The result is too long to display.";

struct CalculatorAnswer {
  std::string expression;    // the cleaned query, never a rewritten line
  std::string display_text;  // the result, or the error message
  std::string copy_text;     // the result; empty for an error answer
  std::optional<std::string> error_text;

  static CalculatorAnswer result(std::string expression, std::string text);
  static CalculatorAnswer error(std::string expression, std::string message);
  friend bool operator==(const CalculatorAnswer&, const CalculatorAnswer&) = default;
};

// Nothing means the line is not for the calculator.
std::optional<CalculatorAnswer> evaluate_query(std::string_view query, const ExchangeRateTable& rates,
                                               const LocalDateTime& now);

// One evaluation by the engine, bounded in input, output and time; the error is the engine's message.
Result<std::string> evaluate_expression(std::string_view expression, const ExchangeRateTable& rates);

std::string rewrite_percentages(std::string_view text);

// "c"/"C" give "°C", "f"/"F" give "°F", anything else "K".
std::string temperature_unit_symbol(std::string_view letter);

}  // namespace halvo::calculator
