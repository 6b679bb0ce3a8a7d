#pragma once
// Why the calculator has no answer for what was typed. The query rules keep quiet about lines
// that are not for them, so that words typed into a launcher stay words; the Calculator viewer is
// asked nothing else, so it says why instead of showing nothing.

#include <string_view>

#include "domain/calculator/calculator.h"

namespace halvo::calculator {

inline constexpr std::string_view kDefinitionsNotCalculated =
    "The calculator takes one expression: definitions, equations and several lines are not calculated.";
inline constexpr std::string_view kNotACalculation = "Type a calculation or a conversion, such as 2 + 2 or 10 km to mi.";
inline constexpr std::string_view kNoResult = "This expression has no result.";

// The query rules' answer, or an error answer saying why there is none. `expression` is not blank.
CalculatorAnswer evaluate_or_explain(std::string_view expression, const ExchangeRateTable& rates, const LocalDateTime& now);

}  // namespace halvo::calculator
