/*
 * Decides whether a typed line is a calculation and answers it. evaluate_query runs ordered steps:
 * some answer at once, others rewrite the working text `s` into a form that later steps or the
 * engine understand. The typed text `q` stays unchanged and labels the answer. An empty optional
 * means that the line is not for the calculator, while an error answer carries a message to show.
 */
#include "domain/calculator/calculator.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#include "domain/calculator/pattern.h"
#include "domain/calculator/text_rules.h"
#include "domain/validators/unicode_text.h"

namespace halvo::calculator {
namespace {

// Entries must be in lower case, because is_known_unit lowers the word before it searches here.
constexpr std::array<std::string_view, 40> kKnownUnitWords{
    "m",   "meter", "meters", "km",  "cm",   "mm",     "ft",      "feet", "in",  "inch",
    "inches", "mi", "mile",   "miles", "kg", "g",      "lb",      "lbs",  "oz",  "s",
    "sec", "seconds", "min",  "minute", "minutes", "hr", "hour",  "hours", "day", "days",
    "week", "weeks", "l",     "ml",  "gal",  "c",      "f",       "k",    "°c",  "°f"};

// Each pattern is a function-local static: it is compiled once, at its first use, and C++ makes
// that initialisation thread-safe. A pattern that does not compile therefore stops the process at
// first use, not at start.
#define HALVO_PATTERN(name, text)                        \
  const Pattern& name() {                                \
    static const Pattern p(text, "calculator regex");    \
    return p;                                            \
  }

HALVO_PATTERN(unit_pair, R"(^([A-Za-z°]+)\s+(?:(?:to|in)\s+)?([A-Za-z°]+)$)")
HALVO_PATTERN(pi_or_e, R"(\b(pi|e)\b)")
HALVO_PATTERN(base_literal, R"(^0([xXbBoO])([0-9A-Fa-f]+)$)")
HALVO_PATTERN(percent_of_whole, R"(^(.+)\s+as\s+%\s+of\s+(.+)$)")
HALVO_PATTERN(percent_of, R"(^(.+)%\s+(of|off)\s+(.+)$)")
HALVO_PATTERN(suffix, R"(^([0-9.]+)([kKmMbB])$)")
HALVO_PATTERN(implicit_to, R"(^([-+0-9.]+)\s+([A-Za-z°]+)\s+([A-Za-z°]+)$)")
// "10 km in miles": "in" between a quantity and a unit asks for the conversion, never for inches.
HALVO_PATTERN(in_conversion, R"(^([-+0-9.]+\s*[A-Za-z°][A-Za-z°0-9^/]*)\s+in\s+([A-Za-z°][A-Za-z°0-9^/]*)$)")
HALVO_PATTERN(base_conversion, R"(^(.+?)\s+(?:to|in)\s+(hexadecimal|hex|binary|bin|octal|oct|decimal|dec)$)")
HALVO_PATTERN(temperature, R"(^([-+0-9.]+)\s*([cCfFkK])\s+(?:to|in)\s+([cCfFkK])$)")
HALVO_PATTERN(unit_shorthand, R"(^([-+0-9.]+)\s*(km|m|cm|ft|mi|kg|lb|hr|hour|day|min)$)")
HALVO_PATTERN(currency_symbol, R"(^([$€£])([0-9.]+)(.*)$)")
HALVO_PATTERN(currency_codes, R"(^([-+0-9.]+)\s*([A-Za-z]{3,5})\s+(?:to|in)\s+([A-Za-z]{3,5})$)")
HALVO_PATTERN(shows_errors, R"(^[-+0-9.()\s]+[+*/^][-+0-9.()\s]+$|\s(?:to|in)\s)")
HALVO_PATTERN(adjustment, R"(^(.+)\s*([+-])\s*\(?([0-9]+(?:\.[0-9]+)?)\s*%\)?$)")

const Pattern& bare_percent() {
  static const Pattern p(R"(([0-9]+(?:\.[0-9]+)?)\s*%)", "percent regex");
  return p;
}

#undef HALVO_PATTERN

// unit_pair matches any two words, so this list is what keeps ordinary phrases from becoming
// conversions.
bool is_known_unit(std::string_view word) {
  std::string lower = to_lower(word);
  return std::find(kKnownUnitWords.begin(), kKnownUnitWords.end(), lower) != kKnownUnitWords.end();
}

// The search resumes after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, since an empty text is found at every position and the loop would not end.
std::string replace_every(std::string text, std::string_view from, std::string_view to) {
  std::size_t position = 0;
  while ((position = text.find(from, position)) != std::string::npos) {
    text.replace(position, from.size(), to);
    position += to.size();
  }
  return text;
}

// The rate table is looked up by exact case, so a typed usd has to become USD first. Bytes outside
// a to z stay as they are.
std::string upper_ascii(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// The keys match the alternatives in unit_shorthand. A unit added there needs a pair here too, or
// it would be converted to itself.
std::string_view shorthand_target(std::string_view unit) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 11> kTargets{{
      {"km", "mi"}, {"m", "ft"}, {"cm", "in"}, {"ft", "m"}, {"mi", "km"}, {"kg", "lb"},
      {"lb", "kg"}, {"hr", "min"}, {"hour", "min"}, {"day", "hour"}, {"min", "s"},
  }};
  for (const auto& [from, to] : kTargets)
    if (from == unit) return to;
  return unit;
}

// Builds a new string before the caller assigns it, so the parts may be captures that point into
// the very string being replaced, as in s = cat(...).
std::string cat(std::initializer_list<std::string_view> parts) {
  std::string out;
  for (auto part : parts) out.append(part);
  return out;
}

}  // namespace

CalculatorAnswer CalculatorAnswer::result(std::string expression, std::string text) {
  return CalculatorAnswer{std::move(expression), text, text, std::nullopt};
}

// The message is stored twice, as the text and as the error, and the field between them stays
// empty.
CalculatorAnswer CalculatorAnswer::error(std::string expression, std::string message) {
  return CalculatorAnswer{std::move(expression), message, "", message};
}

// Anything but c and f gives K, which suits the temperature pattern: it captures only c, f or k,
// in either case.
std::string temperature_unit_symbol(std::string_view letter) {
  if (letter == "c" || letter == "C") return "°C";
  if (letter == "f" || letter == "F") return "°F";
  return "K";
}

// A percentage added or subtracted at the end applies to everything before it: 100+10% becomes
// (100) * (1 + (10) / 100), which is 110. The left part is rewritten by recursion, so 100+10%-5%
// takes 5% off 110 and gives 104.5. The recursion ends because the left part is shorter each time.
std::string rewrite_percentages(std::string_view s) {
  std::string_view trimmed = trim_white_space(s);
  if (auto groups = adjustment().match(trimmed)) {
    std::string inner = rewrite_percentages((*groups)[1]);
    return cat({"(", inner, ") * (1 ", (*groups)[2], " (", (*groups)[3], ") / 100)"});
  }
  // Elsewhere a percentage is a plain fraction: 20% * 50 becomes (20 / 100) * 50.
  return bare_percent().replace_all(s, "($1 / 100)");
}

std::optional<CalculatorAnswer> evaluate_query(std::string_view query, const ExchangeRateTable& rates,
                                               const LocalDateTime& now) {
  // 1. Clean up.
  std::string_view cleaned = trim_white_space(query);
  // One leading equals sign is dropped here, before step 4 turns away any text that still holds
  // one.
  if (!cleaned.empty() && cleaned.front() == '=') cleaned = trim_white_space(cleaned.substr(1));
  // The byte limit is tested first, so graphemes are counted only in text of bounded size.
  if (cleaned.empty() || cleaned.size() > kMaxQueryBytes ||
      unicode_text::grapheme_count(cleaned) > kMaxQueryCharacters)
    return std::nullopt;
  std::string q(cleaned);

  // 2. Calendar arithmetic.
  if (auto text = date_arithmetic(q, now)) return CalculatorAnswer::result(q, std::move(*text));

  // 3. A bare unit pair: "km to miles" means one of the first.
  if (auto groups = unit_pair().match(q); groups && is_known_unit((*groups)[1]) && is_known_unit((*groups)[2])) {
    // The rewritten query starts with a digit, which unit_pair cannot match, so this recurses only
    // once. The typed text is then put back as the expression.
    auto answer = evaluate_query(cat({"1 ", (*groups)[1], " to ", (*groups)[2]}), rates, now);
    if (!answer) return std::nullopt;
    answer->expression = q;
    return answer;
  }

  // 4. Assignments and several lines are not for the calculator.
  if (q.find_first_of(";=\n\r") != std::string::npos) return std::nullopt;

  // 5. Words need a number, or the constants pi and e.
  if (!has_numeric_character(q) && q.find("π") == std::string::npos && !pi_or_e().matches(q))
    return std::nullopt;

  // 6. Base literals.
  if (auto groups = base_literal().match(q)) {
    char letter = (*groups)[1][0];
    int radix = (letter == 'x' || letter == 'X') ? 16 : (letter == 'b' || letter == 'B') ? 2 : 8;
    // 0x1F gives 31. Digits that do not suit the radix, as in 0b12, or a value over 64 bits fall
    // through to the later steps.
    if (auto value = parse_unsigned((*groups)[2], radix)) return CalculatorAnswer::result(q, std::to_string(*value));
  }

  // 7. A plain number goes to the engine as it is.
  if (parse_float(q)) {
    auto evaluated = evaluate_expression(q, rates);
    if (!evaluated) return std::nullopt;
    return CalculatorAnswer::result(q, std::move(*evaluated));
  }

  // 8. Normalise the typographic operators.
  std::string s = replace_every(q, "×", "*");
  s = replace_every(std::move(s), "÷", "/");
  s = replace_every(std::move(s), "π", "pi");
  s = replace_every(std::move(s), "→", " to ");

  // 9. "a as % of b".
  if (auto groups = percent_of_whole().match(s)) {
    // The parentheses keep compound operands whole: 5 + 5 as % of 40 becomes (5 + 5) / (40) * 100,
    // which is 25. An engine failure here is always shown.
    auto evaluated = evaluate_expression(cat({"(", (*groups)[1], ") / (", (*groups)[2], ") * 100"}), rates);
    if (!evaluated) return CalculatorAnswer::error(q, evaluated.error().message);
    return CalculatorAnswer::result(q, *evaluated + "%");
  }

  // 10. Percent of / off, thousands suffixes, and an implied "to".
  if (auto groups = percent_of().match(s)) {
    // 20% of 50 becomes (50) * (20) / 100, which is 10; 20% off 50 becomes (50) * (1 - (20) /
    // 100), which is 40.
    if ((*groups)[2] == "of")
      s = cat({"(", (*groups)[3], ") * (", (*groups)[1], ") / 100"});
    else
      s = cat({"(", (*groups)[3], ") * (1 - (", (*groups)[1], ") / 100)"});
  } else if (auto groups = suffix().match(s)) {
    if (auto value = parse_float((*groups)[1])) {
      // Setting bit 0x20 lowers an ASCII letter, and the pattern lets only k, m and b through.
      // 1.5k is answered as 1500; a malformed number or an infinite product goes on to the later
      // steps.
      char letter = static_cast<char>((*groups)[2][0] | 0x20);
      double multiplier = letter == 'k' ? 1e3 : letter == 'm' ? 1e6 : 1e9;
      double product = *value * multiplier;
      if (std::isfinite(product)) return CalculatorAnswer::result(q, format_number(product));
    }
  } else if (auto groups = implicit_to().match(s)) {
    // 10 km miles becomes 10 km to miles. A middle word that is itself "to" or "in" is no unit, so
    // no second "to" is added.
    if ((*groups)[2] != "to" && (*groups)[2] != "in")
      s = cat({(*groups)[1], " ", (*groups)[2], " to ", (*groups)[3]});
  }

  // The conversion written with "in".
  if (auto groups = in_conversion().match(s)) s = cat({(*groups)[1], " to ", (*groups)[2]});

  // 11. Number bases.
  if (auto groups = base_conversion().match(s)) {
    // This view points into `s`, so it must be read before `s` is assigned below. 255 in bin
    // becomes 255 to binary.
    std::string_view word = (*groups)[2];
    std::string_view name = (word == "hexadecimal" || word == "hex")  ? "hex"
                            : (word == "binary" || word == "bin")     ? "binary"
                            : (word == "octal" || word == "oct")      ? "octal"
                                                                      : "decimal";
    s = cat({(*groups)[1], " to ", name});
  }

  // 12. Temperatures.
  if (auto groups = temperature().match(s))
    s = cat({(*groups)[1], " ", temperature_unit_symbol((*groups)[2]), " to ", temperature_unit_symbol((*groups)[3])});

  // 13. A lone unit converts to its usual counterpart.
  if (auto groups = unit_shorthand().match(s))
    s = cat({(*groups)[1], " ", (*groups)[2], " to ", shorthand_target((*groups)[2])});

  // 14. Currency symbols become codes.
  if (auto groups = currency_symbol().match(s)) {
    // $10 to eur becomes 10 USD to eur, which step 15 can then convert; this is why symbols are
    // replaced first.
    std::string_view symbol = (*groups)[1];
    std::string_view code = symbol == "$" ? "USD" : symbol == "€" ? "EUR" : "GBP";
    s = cat({(*groups)[2], " ", code, (*groups)[3]});
  }

  // 15. Currency codes through the rate table, without the engine.
  if (auto groups = currency_codes().match(s)) {
    // The pattern also fits unit words, such as 5 feet to miles. When the table has no rate for
    // such a word, nothing is returned and the engine gets the line.
    if (auto text = convert_currency((*groups)[1], upper_ascii((*groups)[2]), upper_ascii((*groups)[3]), rates))
      return CalculatorAnswer::result(q, std::move(*text));
  }

  // 16 and 17. Percentages, then the engine.
  std::string t = rewrite_percentages(s);
  auto evaluated = evaluate_expression(t, rates);
  if (evaluated) {
    // An empty text from the engine counts as no answer, not as an empty result.
    if (evaluated->empty()) return std::nullopt;
    return CalculatorAnswer::result(q, std::move(*evaluated));
  }
  // Only arithmetic and conversions show errors, so plain words typed into a launcher stay quiet.
  if (shows_errors().matches(q)) return CalculatorAnswer::error(q, evaluated.error().message);
  return std::nullopt;
}

}  // namespace halvo::calculator
