// What the Calculator viewer says for expressions the query rules have no answer for, through the
// real engine.
#include "ui/calculator/declined_expression.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo::calculator {
namespace {
namespace declined_expression_test {

TEST(DeclinedExpression, SaysWhyInsteadOfNothing) {
  const LocalDateTime now{std::chrono::year_month_day(std::chrono::year(2026), std::chrono::month(3), std::chrono::day(4)),
                          std::chrono::hours(12), std::chrono::seconds(0)};
  const std::string nested = std::string(100'000, '(') + "1" + std::string(100'000, ')');
  struct Case {
    std::string typed;
    std::string shown;  // the error text, or the result
    bool error;
  };
  const std::vector<Case> cases = {
      {"2 + 2", "4", false},
      {nested, std::string(kExpressionTooLong), true},
      {std::string(300, '1') + "+1", std::string(kExpressionTooLong), true},
      {"f(x) := f(x) + 1", std::string(kDefinitionsNotCalculated), true},
      {"1\n2", std::string(kDefinitionsNotCalculated), true},
      {"hello there", std::string(kNotACalculation), true},
  };
  for (const auto& c : cases) {
    const CalculatorAnswer answer = evaluate_or_explain(c.typed, ExchangeRateTable{}, now);
    EXPECT_EQ(answer.error_text.has_value(), c.error) << c.typed.substr(0, 40);
    EXPECT_EQ(answer.display_text, c.shown) << c.typed.substr(0, 40);
    if (c.error) { EXPECT_TRUE(answer.copy_text.empty()); }
  }
  // Beyond the engine's reach: its own refusal is shown, never an empty line.
  const CalculatorAnswer huge = evaluate_or_explain("1000000!", ExchangeRateTable{}, now);
  ASSERT_TRUE(huge.error_text) << huge.display_text;
  EXPECT_FALSE(huge.display_text.empty());
}

}  // namespace declined_expression_test
}  // namespace
}  // namespace halvo::calculator
