/*
 * Feeds typed lines to evaluate_query and checks the answer's display text, copy text, error text
 * and the expression it reports. A line may get no answer, a result, or an error, and the tests
 * keep these three outcomes apart. Fixture tests share a fixed exchange rate table and a fixed
 * "now" through ask, while the later plain tests call the helper rules for percentages, numbers,
 * temperature units and currencies directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>

#include "domain/calculator/calculator.h"

namespace halvo::calculator {
namespace {
namespace query_test {

using namespace std::chrono;

// SetUp runs before each test, so a test may change rates without affecting the next one. Zone and
// "now" are pinned because date queries are answered from them.
class CalculatorQuery : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("TZ", "UTC", 1);
    tzset();
    // Rates are units per one euro here, so 20 USD is 20 / 1.25 = 16 EUR and 100 USD is 100 / 1.25
    // * 0.8 = 64 GBP. The zero and negative entries stand for rates that must not be used.
    rates.rates = {{"USD", 1.25}, {"EUR", 1.0}, {"GBP", 0.8}, {"ZERO", 0.0}, {"NEG", -2.0}};
    now = LocalDateTime{year_month_day{year{2026}, April, day{15}}, hours{10}, seconds{0}};
  }
  std::optional<CalculatorAnswer> ask(std::string_view line) { return evaluate_query(line, rates, now); }
  ExchangeRateTable rates;
  LocalDateTime now;
};

struct Case {
  std::string_view line;
  std::optional<std::string_view> result;  // nothing: absent
  std::string_view expression = "";         // empty: the line itself
};

TEST_F(CalculatorQuery, AnswersTheLauncherShorthands) {
  // Spacing and case carry meaning: "5m" is five million, while "5 m" is a length in a later test,
  // and "PI" gets no answer although "pi" does. A leading "=" and outer spaces are dropped from
  // the reported expression. Percentages apply to the running total, so "100 + 10% - 5%" is 110 *
  // 0.95 = 104.5.
  const Case cases[] = {
      {"=2+2", "4", "2+2"},
      {"  2 + 2  ", "4", "2 + 2"},
      {"==2", std::nullopt},
      {"hello world", std::nullopt},
      {"PI", std::nullopt},
      {"foo to bar", std::nullopt},
      {"0x1F", "31"},
      {"0o777", "511"},
      {"0XfF", "255"},
      {"0xffffffffffffffff", "18446744073709551615"},
      {"0b102", std::nullopt},                // 2 is no binary digit: later steps, and the engine refuses it
      {"42", "42"},
      {"1e3", "1000"},
      {"3 × 4 ÷ 2", "6"},
      {"20 as % of 80", "25%"},
      {"15% of 80", "12"},
      {"15% off 80", "68"},
      {"5k", "5000"},
      {"2.5M", "2500000"},
      {"1000b", "1e+12"},
      {"5m", "5000000"},
      {"255 in bin", "11111111"},
      {"255 to hex", "FF"},
      {"200 + 15%", "230"},
      {"100 + 10% - 5%", "104.5"},
      {"15%", "0.15"},
      {"$20 to eur", "16.00 EUR"},
      {"100 usd in eur", "80.00 EUR"},
      {"-10 USD to EUR", "-8.00 EUR"},
      {"100 USD to GBP", "64.00 GBP"},
      {"2 apples + 3", std::nullopt},
      {"a;b 1", std::nullopt},
      {"x = 1", std::nullopt},
      {"2026-12-25 - 2026-12-24", "1 days"},
      {"today + 3 days", "2026-04-18"},
      {"now + 2 hours", "2026-04-15 12:00:00"},
      {"5 - 3", "2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.line));
    auto answer = ask(c.line);
    if (!c.result) {
      EXPECT_FALSE(answer.has_value()) << answer->display_text;
      continue;
    }
    // The assertion ends the whole test at the first missing answer, since the checks below
    // dereference it.
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->display_text, *c.result);
    EXPECT_EQ(answer->copy_text, *c.result);
    EXPECT_FALSE(answer->error_text.has_value());
    EXPECT_EQ(answer->expression, c.expression.empty() ? c.line : c.expression);
  }
}

TEST_F(CalculatorQuery, ConvertsUnitsAndTemperatures) {
  // The engine's own number form is its business; the rewrite decides what it is asked.
  auto pair = ask("km to miles");
  ASSERT_TRUE(pair);
  EXPECT_EQ(pair->expression, "km to miles");
  // A pair of units without a number is computed as one of the first unit, yet the reported
  // expression stays as typed.
  EXPECT_EQ(pair->display_text, evaluate_expression("1 km to miles", rates).value());

  // Each line must give what the engine gives for the rewritten text, so these cases pin the
  // rewrite and not the engine's digits. A lone quantity gets a default target unit, such as feet
  // for metres.
  const std::pair<std::string_view, std::string_view> rewrites[] = {
      {"5 m", "5 m to ft"},          {"5km", "5 km to mi"},         {"100f to c", "100 °F to °C"},
      {"5 feet miles", "5 feet to miles"}, {"2 kg", "2 kg to lb"}, {"5 feet to miles", "5 feet to miles"},
      // "in" between a quantity and a unit is the conversion; inches stay inches where they are the quantity.
      {"10 km in miles", "10 km to miles"}, {"3 kg in lb", "3 kg to lb"}, {"5 in in cm", "5 in to cm"},
      {"100 c in f", "100 °C to °F"},
  };
  for (const auto& [line, rewritten] : rewrites) {
    SCOPED_TRACE(std::string(line));
    auto answer = ask(line);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->display_text, evaluate_expression(rewritten, rates).value());
    EXPECT_FALSE(answer->display_text.empty());
  }
  // A few exact engine answers, so a change of engine options shows.
  EXPECT_EQ(ask("5km")->display_text, "3.1068560 mi");
  EXPECT_EQ(ask("100f to c")->display_text, "37.777778 °C");
  EXPECT_EQ(ask("10 km in miles")->display_text, ask("10 km to miles")->display_text);
  // Were "in" read as inches here, three lengths would be multiplied and the answer would be a
  // volume.
  EXPECT_EQ(ask("10 km in miles")->display_text.find("m^3"), std::string::npos);
  EXPECT_EQ(ask("15% of 80")->display_text, "12");
  // Too wide for 64 bits: the literal goes on to the engine, which reads any size.
  auto wide = ask("0x1ffffffffffffffff");
  ASSERT_TRUE(wide);
  EXPECT_FALSE(wide->error_text);
  auto pi = ask("pi");
  ASSERT_TRUE(pi);
  EXPECT_EQ(pi->display_text.substr(0, 4), "3.14");
}

TEST_F(CalculatorQuery, BoundsTheLineBeforeAnyPattern) {
  std::string characters(128, '1');
  characters += "+";
  characters += std::string(127, '1');  // 256 characters
  EXPECT_TRUE(ask(characters));
  // One character more than the accepted 256 turns the same sum into a line without an answer.
  EXPECT_FALSE(ask(characters + "1"));
  // 1,025 bytes in fewer than 256 characters.
  std::string wide = "1+" + std::string(1023 - 2, ' ') + "11";
  EXPECT_FALSE(ask(wide));
  // An emoji of several code points counts as one character.
  std::string family = "\xF0\x9F\x91\xA8\xE2\x80\x8D\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7";
  std::string many;
  for (int i = 0; i < 50; ++i) many += family;
  EXPECT_FALSE(ask(many));  // under the character bound, rejected later for having no number
}

TEST_F(CalculatorQuery, ShowsErrorsOnlyForArithmeticAndConversions) {
  // A zero rate must read the same as a missing one, so the message below names JPY although the
  // table has an entry for it.
  rates.rates["JPY"] = 0.0;
  auto bad_rate = ask("10 GBP to JPY");
  ASSERT_TRUE(bad_rate);
  ASSERT_TRUE(bad_rate->error_text);
  EXPECT_EQ(*bad_rate->error_text, "Exchange rate unavailable for JPY");
  EXPECT_EQ(bad_rate->display_text, *bad_rate->error_text);
  // Nothing may be copied from an error, while the display text repeats the message.
  EXPECT_EQ(bad_rate->copy_text, "");
  // With an empty table both currencies lack a rate, and the message names the source currency.
  auto missing = evaluate_query("10 JPY to EUR", ExchangeRateTable{}, now);
  ASSERT_TRUE(missing);
  EXPECT_EQ(missing->error_text.value_or(""), "Exchange rate unavailable for JPY");
  // Words that the engine rejects stay quiet.
  EXPECT_FALSE(ask("2 apples + zork"));
  // A date-looking line that is not a date falls through to the engine.
  auto sum = ask("5 + 3 days");
  ASSERT_TRUE(sum);
  EXPECT_FALSE(sum->error_text);
}

TEST_F(CalculatorQuery, AnswersArbitraryLinesWithoutFailing) {
  // Every line either is not for the calculator or gets a well-formed answer.
  std::uint64_t state = 0x9E3779B97F4A7C15ULL;
  // Whole tokens are joined instead of random bytes, so that many lines come close to real
  // queries. "\xFF" cannot occur in valid UTF-8 and covers malformed input.
  const std::string_view pieces[] = {"1", "2.5", " ", "+", "-", "%", " of ", " off ", " to ", " in ", "km", "usd",
                                     "EUR", "$", "€", "today", " + ", " - ", "days", "until", "since", "march",
                                     "5 pm", "0x", "ff", "k", "as", "×", "π", "(", ")", "=", "\xFF", "hex"};
  for (int round = 0; round < 300; ++round) {
    std::string line;
    // Between 1 and 6 pieces per line.
    int length = 1 + static_cast<int>(state % 6);
    for (int i = 0; i < length; ++i) {
      state ^= state << 13, state ^= state >> 7, state ^= state << 17;
      line += pieces[state % std::size(pieces)];
    }
    // One more step, so the next line's length does not come from the same state that chose this
    // line's last piece.
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    auto answer = ask(line);
    if (!answer) continue;
    if (answer->error_text) {
      EXPECT_EQ(answer->display_text, *answer->error_text) << line;
      EXPECT_TRUE(answer->copy_text.empty()) << line;
    } else {
      EXPECT_EQ(answer->display_text, answer->copy_text) << line;
    }
  }
}

// A percentage after plus or minus scales everything to its left: "200 + 15%" becomes 200 * 1.15 =
// 230. In a chain the first result is wrapped and scaled again. With no sum to its left, "15%"
// simply becomes a division by 100. The comparison is on exact text, including the space kept
// before the bracket.
TEST(CalculatorRules, RewritesPercentages) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"200 + 15%", "(200 ) * (1 + (15) / 100)"},
      {"100 + 10% - 5%", "((100 ) * (1 + (10) / 100)) * (1 - (5) / 100)"},
      {"15%", "(15 / 100)"},
      {"3 * 15 %", "3 * (15 / 100)"},
      {"50 - (12.5%)", "(50 ) * (1 - (12.5) / 100)"},
      {"no percent", "no percent"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(rewrite_percentages(in), out) << in;
}

// Twelve significant digits with trailing zeros removed. The exponent form starts at 1e12 and
// below 0.0001, so 123456789012 and 0.0001 stay plain while 0.00001234 becomes 1.234e-05.
TEST(CalculatorRules, FormatsNumbersToTwelveDigits) {
  const std::pair<double, std::string_view> cases[] = {
      {0.0, "0"},           {1500.0, "1500"},       {0.125, "0.125"},  {2.0 / 3.0, "0.666666666667"},
      {1e12, "1e+12"},      {0.00001234, "1.234e-05"}, {-2.0, "-2"},   {0.0001, "0.0001"},
      {123456789012.0, "123456789012"}, {1.5e-300, "1.5e-300"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(format_number(value), text) << value;
}

TEST(CalculatorRules, NamesTemperatureUnits) {
  EXPECT_EQ(temperature_unit_symbol("c"), "°C");
  EXPECT_EQ(temperature_unit_symbol("F"), "°F");
  EXPECT_EQ(temperature_unit_symbol("k"), "K");
  // An unknown letter also yields "K", so the result does not tell whether the letter was a
  // temperature unit.
  EXPECT_EQ(temperature_unit_symbol("x"), "K");
}

// The amount may be negative, but a rate must be positive: zero and negative rates give no
// conversion on either side. Codes are matched exactly, so "usd" is not found. Money is written
// with two decimals.
TEST(ExchangeRates, TreatsBadRatesAsMissing) {
  ExchangeRateTable table{{{"USD", 1.25}, {"EUR", 1.0}, {"ZERO", 0.0}, {"NEG", -1.0}}};
  EXPECT_EQ(convert_currency("100", "USD", "EUR", table), "80.00 EUR");
  EXPECT_EQ(convert_currency("-10", "USD", "EUR", table), "-8.00 EUR");
  EXPECT_EQ(convert_currency("1", "ZERO", "EUR", table), std::nullopt);
  EXPECT_EQ(convert_currency("1", "EUR", "NEG", table), std::nullopt);
  EXPECT_EQ(convert_currency("1", "usd", "EUR", table), std::nullopt);  // the caller upper-cases
  EXPECT_EQ(convert_currency("1.2.3", "USD", "EUR", table), std::nullopt);
  EXPECT_EQ(convert_currency("1", "USD", "EUR", ExchangeRateTable{}), std::nullopt);
  EXPECT_EQ(table.rate("USD").value(), 1.25);
  EXPECT_EQ(table.rate("usd").error().message, "Exchange rate unavailable for usd");
  EXPECT_EQ(table.rate("NEG").error().message, "Exchange rate unavailable for NEG");
}

}  // namespace query_test
}  // namespace
}  // namespace halvo::calculator
