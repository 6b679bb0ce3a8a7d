/*
 * Checks the template functions from the outside, mostly through one helper that parses a text,
 * collects its inputs and expands it as a caller would. Tables of cases pair a template with
 * either the expected text or the exact error sentence, so changing the wording of an error breaks
 * these tests. Date cases fix both the reference instant and the time zone, which keeps them
 * independent of the clock and the machine.
 */
#include "platform/user_catalogues/quicklink_template.h"

#include <regex>

#include <gtest/gtest.h>

namespace halvo::quicklink_template {
namespace {

struct Rendered {
  std::expected<std::string, std::string> text;
  std::vector<TemplateInput> inputs;
};

// Runs the three steps in their required order: resolving fills `parsed`, which the expansion
// reads. A failure in either step ends up in `text`, so a case need not know which step refused
// the template.
Rendered render(std::string_view text, ExpansionInputs values = {}, bool url_encode = false, bool trim = false,
                SnippetBodies bodies = {}) {
  const Segments segments = parse(text);
  ParsedSnippets parsed;
  std::vector<std::string> stack;
  std::set<std::string> seen;
  Rendered out{std::string(), {}};
  // Inputs gathered before a failure stay in the result.
  if (auto resolved = resolve_placeholders(segments, bodies, parsed, stack, seen, out.inputs); !resolved) {
    out.text = std::unexpected(resolved.error());
    return out;
  }
  out.text = expand_snippet(parsed, segments, values, url_encode, trim, stack);
  return out;
}

// Leaves the time zone empty and the reference at the present moment, so it suits cases without
// dates.
ExpansionInputs with(std::map<std::string, std::string> values, std::vector<std::string> history = {}) {
  ExpansionInputs inputs;
  inputs.values = std::move(values);
  inputs.clipboard_history = std::move(history);
  return inputs;
}

TEST(QuicklinkTemplate, RendersPlaceholdersAndLeavesEverythingElseAsWritten) {
  struct Case {
    std::string text;
    ExpansionInputs inputs;
    bool url_encode;
    bool trim;
    std::expected<std::string, std::string> expected;
  };
  // With url_encode only the filled-in values are encoded: "s?q=" stays as written while "a b&c"
  // becomes "a%20b%26c". The raw modifier turns this off, and an explicit percent-encode is not
  // encoded a second time: "A B" gives "a%20b", not "a%2520b".
  const std::vector<Case> cases = {
      {"  plain text  ", {}, false, false, "  plain text  "},
      {"  plain text  ", {}, false, true, "plain text"},
      {"a {nothing here} b {unclosed", {}, false, false, "a {nothing here} b {unclosed"},
      {"{ARGUMENT Query}/{argument name=Query}", with({{"Query", "x"}}), false, false, "x/x"},
      {"{argument}", with({{"argument", "bare"}}), false, false, "bare"},
      {"{argument name=q default=\"two words\"}", {}, false, false, "two words"},
      {"{argument name=q}", {}, false, false, std::unexpected(std::string("Enter a value for q."))},
      {"{argument name = q}", with({{"q", "spaced"}}), false, false, "spaced"},
      {"{argument name= q | uppercase}", with({{"q", "ärger"}}), false, false, "ÄRGER"},
      {"s?q={argument q}", with({{"q", "a b&c"}}), true, false, "s?q=a%20b%26c"},
      {"{argument q | raw}", with({{"q", "a b"}}), true, false, "a b"},
      {"{argument q | trim | json-stringify}", with({{"q", "  say \"hi\"\n "}}), false, false, "say \\\"hi\\\""},
      {"{argument q modifier=lowercase,percent-encode}", with({{"q", "A B"}}), true, false, "a%20b"},
      {"{argument q | shout}", with({{"q", "x"}}), false, false,
       std::unexpected(std::string("Unknown template modifier: shout"))},
      {"{clipboard offset=1}", with({}, {"newest"}), false, false,
       std::unexpected(std::string("Enter a value for clipboard offset 1."))},
      {"{clipboard offset=-1}", with({}, {"newest"}), false, false,
       std::unexpected(std::string("Clipboard offset must be zero or greater."))},
      {"{clipboard}", with({{"clipboard", "typed"}}), false, false, "typed"},
      {"{clipboard offset=1}", with({}, {"newest", "older"}), false, false, "older"},
      {"{selectedtext}", {}, false, false, std::unexpected(std::string("Enter a value for selection."))},
      {"[{cursor}]", {}, false, false, "[]"},
  };
  for (const Case& c : cases) {
    // The template is printed on a mismatch, since the loop gives no other hint of which case
    // failed.
    EXPECT_EQ(render(c.text, c.inputs, c.url_encode, c.trim).text, c.expected) << c.text;
  }
}

TEST(QuicklinkTemplate, CollectsEachInputOnceInOrderOfFirstAppearance) {
  auto rendered = render("{clipboard} {argument query options=\" a , ,b \" default=a} {argument query} {selection}",
                         with({{"clipboard", "c"}, {"query", "q"}, {"selection", "s"}}));
  // The second query placeholder is filled with the same value but adds no second form field.
  EXPECT_EQ(rendered.text, "c q q s");
  // The options " a , ,b " are split at commas, trimmed and stripped of blanks, leaving "a" and
  // "b".
  const std::vector<TemplateInput> expected = {
      {"clipboard", std::nullopt, {}}, {"query", "a", {"a", "b"}}, {"selection", std::nullopt, {}}};
  EXPECT_EQ(rendered.inputs, expected);
  EXPECT_FALSE(parse_placeholder("argument \"unclosed"));
  EXPECT_FALSE(parse_placeholder("  "));
}

TEST(QuicklinkTemplate, SnippetsRenderOnceNestedAndRefuseRecursion) {
  const SnippetBodies bodies = {{"sig", "-- {argument who}"}, {"loop", "{snippet:loop}"}};
  auto rendered = render("{snippet:sig | uppercase}", with({{"who", "Ann"}}), true, false, bodies);
  // With both applied the result would have been "--%20ANN".
  EXPECT_EQ(rendered.text, "-- Ann");  // a snippet's text takes neither modifiers nor encoding
  // The one input is "who", which appears only in the snippet's body.
  EXPECT_EQ(rendered.inputs.size(), 1u);
  // The body of "loop" names itself, so without the refusal the expansion would have no end.
  EXPECT_EQ(render("{snippet:loop}", {}, false, false, bodies).text, std::unexpected(std::string("Recursive snippet: loop")));
  EXPECT_EQ(render("{snippet:missing}", {}, false, false, bodies).text,
            std::unexpected(std::string("Unknown or recursive snippet: missing")));
}

TEST(QuicklinkTemplate, UuidsAreFreshUpperCaseVersionFour) {
  auto first = render("{uuid}").text;
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::regex_match(*first, std::regex("[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}"))) << *first;
  // Two separate renders must differ.
  EXPECT_NE(render("{uuid}").text, first);
  // A given "uuid" value takes the place of a generated one and is not checked for its form.
  EXPECT_EQ(render("{uuid}", with({{"uuid", "given"}})).text, "given");
}

TEST(QuicklinkTemplate, DatesFormatTheReferenceInstantWithOffsets) {
  ExpansionInputs inputs;
  inputs.time_zone = "UTC";
  // 23:00 on the day before a leap day, so that small offsets cross both a day and a month
  // boundary.
  inputs.reference = std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(2024), std::chrono::month(2),
                                                                       std::chrono::day(28))) +
                     std::chrono::hours(23);
  struct Case {
    std::string text;
    std::expected<std::string, std::string> expected;
  };
  // The terms of an offset add up: +1d moves to 29 February 23:00 and -2h then gives 21:00. Units
  // depend on letter case, 1M being a month and 1m a minute. A term with no unit, an unknown unit
  // or two signs is refused, and the error names it.
  const std::vector<Case> cases = {
      {"{date format=\"yyyy-MM-dd HH:mm\" offset=\"+1d -2h\"}", "2024-02-29 21:00"},
      {"{date format=yyyy-MM offset=1M}|{date format=HH:mm offset=1m}", "2024-03|23:01"},
      {"{day locale=en_US}", "Wednesday"},
      {"{day format=yyyy}", "2024"},
      {"[{date format=\"\"}]", "[]"},
      {"{date offset=3w}", std::unexpected(std::string("Invalid date offset: 3w"))},
      {"{date offset=5}", std::unexpected(std::string("Invalid date offset: 5"))},
      // Terms part at any Unicode white space, not only ASCII.
      {"{date format=\"yyyy-MM-dd HH:mm\" offset=\"+1d\u00a0-2h\u3000+1m\"}", "2024-02-29 21:01"},
      {"{date offset=+-1d}", std::unexpected(std::string("Invalid date offset: +-1d"))},
      {"{date offset=-+1d}", std::unexpected(std::string("Invalid date offset: -+1d"))},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.text, inputs).text, c.expected) << c.text;
}

}  // namespace
}  // namespace halvo::quicklink_template
