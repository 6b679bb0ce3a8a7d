/*
 * Checks how predicate text becomes a tree, which message bad text yields, and how a parsed
 * predicate answers for a stack of key contexts. The two parsing tests walk tables of text and
 * expected string. The evaluation test passes eval() a prefix of one fixed stack along with the
 * whole, so a predicate can be asked at different depths.
 */
#include <gtest/gtest.h>

#include "glaze/keymap/context_predicate.h"

namespace glaze {
namespace {
namespace context_predicate_test {

TEST(ContextPredicateText, ParsesWithPrecedence) {
  // The parentheses in the expected text show the binding: ! is tightest, then &&, then ||, while
  // > is looser than &&. Spaces matter: "a>b" comes back as one name.
  const std::pair<const char*, const char*> cases[] = {
      {"a && b || c", "((a && b) || c)"},
      {"!a && b", "(!(a) && b)"},
      {"a > b && c", "(a > (b && c))"},
      {"a>b", "a>b"},
      {"a == (b)", "a == b"},
      {"  mode != vim  ", "mode != vim"},
      {"a || b || c", "((a || b) || c)"},
      {"x == y && ~", "(x == y && ~)"},
  };
  for (const auto& [text, expected] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = ContextPredicate::parse(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    EXPECT_EQ(parsed->describe(), expected);
  }
}

TEST(ContextPredicateText, ReportsTheFirstError) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "unexpected end"},
      {"   ", "unexpected end"},
      {"(a", "expected a ')'"},
      {"a ==", "unexpected end"},
      {"a == !b", "operands of == must be identifiers"},
      {"(a && b) != c", "operands of != must be identifiers"},
      {"a b", "unexpected character ''b''"},
      {"a )", "unexpected character '')''"},
      {"a\\", "unexpected character ''\\\\''"},
      {"a '", "unexpected character ''\\'''"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = ContextPredicate::parse(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error().message, message);
  }
}

TEST(ContextPredicateEval, WalksTheContextStack) {
  const std::vector<KeyContext> stack{KeyContext::parse("Workspace"), KeyContext::parse("Editor mode=full")};
  const std::span<const KeyContext> whole(stack);
  const auto holds = [&](const char* text, std::size_t depth) {
    // The parse result is used unchecked, so a text given to this helper must be valid.
    return ContextPredicate::parse(text)->eval(whole.first(depth), whole);
  };
  EXPECT_TRUE(holds("Editor", 2));
  EXPECT_FALSE(holds("Editor", 1));
  EXPECT_TRUE(holds("Workspace > Editor", 2));
  EXPECT_FALSE(holds("Editor > Workspace", 2));
  EXPECT_FALSE(holds("!Workspace", 1));
  // The innermost context here is Editor, yet the outer Workspace still makes the negation false.
  EXPECT_FALSE(holds("!Workspace", 2));
  EXPECT_TRUE(holds("!Terminal", 1));
  EXPECT_TRUE(holds("mode == full", 2));
  EXPECT_FALSE(holds("mode == full", 1));
  // A context without a mode entry counts as different from vim.
  EXPECT_TRUE(holds("mode != vim", 1));
  EXPECT_TRUE(holds("mode != vim", 2));
  EXPECT_FALSE(holds("mode != full", 2));
  EXPECT_TRUE(holds("Editor && mode == full", 2));
  EXPECT_TRUE(holds("Terminal || Editor", 2));
  // With an empty prefix even the negated forms are false.
  for (const char* text : {"Editor", "!Terminal", "mode != vim"}) EXPECT_FALSE(holds(text, 0)) << text;
}

}  // namespace context_predicate_test
}  // namespace
}  // namespace glaze
