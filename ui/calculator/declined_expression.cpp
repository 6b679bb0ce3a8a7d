#include "ui/calculator/declined_expression.h"

#include "domain/calculator/text_rules.h"
#include "domain/validators/unicode_text.h"

namespace halvo::calculator {

CalculatorAnswer evaluate_or_explain(std::string_view expression, const ExchangeRateTable& rates,
                                     const LocalDateTime& now) {
  if (auto answer = evaluate_query(expression, rates, now)) return std::move(*answer);
  std::string_view q = trim_white_space(expression);
  if (!q.empty() && q.front() == '=') q = trim_white_space(q.substr(1));
  const std::string shown(q.substr(0, kMaxQueryBytes));
  // The same bounds as the query rules, in the order they apply them.
  if (q.size() > kMaxQueryBytes || unicode_text::grapheme_count(q) > kMaxQueryCharacters)
    return CalculatorAnswer::error(shown, std::string(kExpressionTooLong));
  if (q.find_first_of(";=\n\r") != std::string_view::npos)
    return CalculatorAnswer::error(shown, std::string(kDefinitionsNotCalculated));
  if (!has_numeric_character(q)) return CalculatorAnswer::error(shown, std::string(kNotACalculation));
  // The rules declined an expression the engine refused: its own words say why ("1000000!").
  auto evaluated = evaluate_expression(rewrite_percentages(q), rates);
  if (!evaluated) return CalculatorAnswer::error(shown, evaluated.error().message);
  return CalculatorAnswer::error(shown, std::string(kNoResult));
}

}  // namespace halvo::calculator
