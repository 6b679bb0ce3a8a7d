/*
 * Turns the text of a key context predicate into a tree and evaluates that tree against a stack of
 * contexts, root first. The parser climbs operator precedence and builds nodes through the static
 * factories, and each compound node owns its operands. Evaluation recurses with two spans: the
 * contexts a node is tested on, and the whole stack that a negation searches. Parse failures come
 * back as error results.
 */
#include "glaze/keymap/context_predicate.h"

#include <array>

#include <fmt/format.h>

#include "glaze/keymap/identifier_chars.h"

namespace glaze {

namespace {

using keymap_text::code_point_at;
using keymap_text::skip_white_space;

// Higher than every binary operator, so "!" takes just the next primary: "!a && b" means (!a) &&
// b.
constexpr int kNotPrecedence = 5;

struct PredicateOperator {
  std::string_view text;
  int precedence;
  ContextPredicate::Kind kind;
};

// A higher number binds tighter, so "a > b && c" groups as a > (b && c). No operator's text is a
// prefix of another's, so the order of the entries does not affect which one matches.
constexpr std::array<PredicateOperator, 5> kPredicateOperators{{
    {">", 1, ContextPredicate::Kind::Descendant},
    {"&&", 3, ContextPredicate::Kind::And},
    {"||", 2, ContextPredicate::Kind::Or},
    {"==", 4, ContextPredicate::Kind::Equal},
    {"!=", 4, ContextPredicate::Kind::NotEqual},
}};

// Encodes one code point as UTF-8, with the lead byte holding the top bits and each later byte six
// more: U+00E9 becomes C3 A9.
std::string utf8_of(char32_t c) {
  std::string out;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
  return out;
}

// The character in single quotes, with the escapes a debug form uses.
std::string quoted_char(char32_t c) {
  std::string inner;
  switch (c) {
    case U'\\': inner = "\\\\"; break;
    case U'\'': inner = "\\'"; break;
    case U'\n': inner = "\\n"; break;
    case U'\r': inner = "\\r"; break;
    case U'\t': inner = "\\t"; break;
    case U'\0': inner = "\\0"; break;
    default:
      if (c < 0x20 || c == 0x7F) {
        inner = fmt::format("\\u{{{:x}}}", static_cast<std::uint32_t>(c));
      } else {
        inner = utf8_of(c);
      }
  }
  return "'" + inner + "'";
}

halvo::Error unexpected_character(char32_t c) {
  return halvo::Error("unexpected character '" + quoted_char(c) + "'");
}

// Between steps at_ rests on a non-space character or at the end, because each primary and each
// operator skips the white space after itself. The operator lookup relies on this, as it compares
// text directly at at_.
class PredicateParser {
 public:
  explicit PredicateParser(std::string_view text) : text_(text) {}

  halvo::Result<ContextPredicate> parse_all() {
    at_ = skip_white_space(text_, 0);
    auto predicate = HALVO_TRY(parse_expression(0));
    at_ = skip_white_space(text_, at_);
    // Parsing stops at the first thing that is not an operator, so leftover text such as the b in
    // "(a) b" has to be rejected here.
    if (at_ < text_.size()) return std::unexpected(unexpected_character(code_point_at(text_, at_).value));
    return predicate;
  }

 private:
  // Parses a primary and then folds in operators of at least min_precedence. A weaker operator
  // stays unread at at_ for the calling level to take.
  halvo::Result<ContextPredicate> parse_expression(int min_precedence) {
    auto left = HALVO_TRY(parse_primary());
    while (true) {
      const PredicateOperator* chosen = nullptr;
      for (const auto& op : kPredicateOperators) {
        if (text_.substr(at_).starts_with(op.text) && op.precedence >= min_precedence) {
          chosen = &op;
          break;
        }
      }
      if (!chosen) return left;
      at_ = skip_white_space(text_, at_ + chosen->text.size());
      // The + 1 makes equal operators group to the left: in "a > b > c" the right side stops after
      // b, giving (a > b) > c.
      auto right = HALVO_TRY(parse_expression(chosen->precedence + 1));
      left = HALVO_TRY(combine(chosen->kind, std::move(left), std::move(right)));
    }
  }

  static halvo::Result<ContextPredicate> combine(ContextPredicate::Kind kind, ContextPredicate left,
                                                 ContextPredicate right) {
    using Kind = ContextPredicate::Kind;
    switch (kind) {
      case Kind::Descendant: return ContextPredicate::descendant(std::move(left), std::move(right));
      case Kind::And: return ContextPredicate::conjunction(std::move(left), std::move(right));
      case Kind::Or: return ContextPredicate::disjunction(std::move(left), std::move(right));
      case Kind::Equal:
      case Kind::NotEqual: {
        // Comparisons store two names rather than subtrees, so both sides must be plain
        // identifiers. "a == b == c" fails because its left side is already a comparison, while
        // "(a) == b" passes because parentheses add no node.
        if (left.kind() != Kind::Identifier || right.kind() != Kind::Identifier)
          return halvo::fail(std::string(kind == Kind::Equal ? kPredicateEqualOperands : kPredicateNotEqualOperands));
        return kind == Kind::Equal ? ContextPredicate::equal(left.name(), right.name())
                                   : ContextPredicate::not_equal(left.name(), right.name());
      }
      default: break;
    }
    return halvo::fail("unknown predicate operator");
  }

  halvo::Result<ContextPredicate> parse_primary() {
    // Reached for empty text and for a missing operand, as in "a &&".
    if (at_ >= text_.size()) return halvo::fail(std::string(kPredicateUnexpectedEnd));
    const auto point = code_point_at(text_, at_);
    if (point.value == U'!') {
      at_ = skip_white_space(text_, at_ + 1);
      auto inner = HALVO_TRY(parse_expression(kNotPrecedence));
      return ContextPredicate::negation(std::move(inner));
    }
    if (point.value == U'(') {
      at_ = skip_white_space(text_, at_ + 1);
      // Starting again at 0 lets even the weakest operator appear inside parentheses, whatever
      // level surrounds them.
      auto inner = HALVO_TRY(parse_expression(0));
      if (at_ >= text_.size() || text_[at_] != ')') return halvo::fail(std::string(kPredicateExpectedCloseParen));
      at_ = skip_white_space(text_, at_ + 1);
      return inner;
    }
    if (keymap_text::is_identifier_char(point.value)) {
      const std::size_t start = at_;
      while (at_ < text_.size()) {
        const auto next = code_point_at(text_, at_);
        // The extra characters may continue a name here, but a name that begins with one is
        // handled below and ends after that single character.
        if (!keymap_text::is_identifier_char(next.value) && !keymap_text::is_extra_predicate_char(next.value)) break;
        at_ += next.length;
      }
      std::string name(text_.substr(start, at_ - start));
      at_ = skip_white_space(text_, at_);
      return ContextPredicate::identifier(std::move(name));
    }
    if (keymap_text::is_extra_predicate_char(point.value)) {
      std::string name(text_.substr(at_, point.length));
      at_ = skip_white_space(text_, at_ + point.length);
      return ContextPredicate::identifier(std::move(name));
    }
    return std::unexpected(unexpected_character(point.value));
  }

  std::string_view text_;
  std::size_t at_ = 0;
};

}  // namespace

halvo::Result<ContextPredicate> ContextPredicate::parse(std::string_view text) {
  return PredicateParser(text).parse_all();
}

ContextPredicate ContextPredicate::identifier(std::string name) {
  ContextPredicate p;
  p.kind_ = Kind::Identifier;
  p.left_name_ = std::move(name);
  return p;
}

ContextPredicate ContextPredicate::equal(std::string left, std::string right) {
  ContextPredicate p;
  p.kind_ = Kind::Equal;
  p.left_name_ = std::move(left);
  p.right_name_ = std::move(right);
  return p;
}

ContextPredicate ContextPredicate::not_equal(std::string left, std::string right) {
  auto p = equal(std::move(left), std::move(right));
  p.kind_ = Kind::NotEqual;
  return p;
}

// The children are moved to the heap, since a predicate cannot hold its own type by value.
// Conjunction and disjunction reuse this two-child form and change only the kind.
ContextPredicate ContextPredicate::descendant(ContextPredicate parent, ContextPredicate child) {
  ContextPredicate p;
  p.kind_ = Kind::Descendant;
  p.first_ = std::make_unique<ContextPredicate>(std::move(parent));
  p.second_ = std::make_unique<ContextPredicate>(std::move(child));
  return p;
}

ContextPredicate ContextPredicate::negation(ContextPredicate inner) {
  ContextPredicate p;
  p.kind_ = Kind::Not;
  p.first_ = std::make_unique<ContextPredicate>(std::move(inner));
  return p;
}

ContextPredicate ContextPredicate::conjunction(ContextPredicate left, ContextPredicate right) {
  auto p = descendant(std::move(left), std::move(right));
  p.kind_ = Kind::And;
  return p;
}

ContextPredicate ContextPredicate::disjunction(ContextPredicate left, ContextPredicate right) {
  auto p = descendant(std::move(left), std::move(right));
  p.kind_ = Kind::Or;
  return p;
}

// Names and comparisons look only at the last entry of contexts. Passing a shorter prefix
// therefore asks whether the predicate holds at an outer node.
bool ContextPredicate::eval(std::span<const KeyContext> contexts, std::span<const KeyContext> whole) const {
  // An empty stack satisfies nothing, not even a negation or "!=".
  if (contexts.empty()) return false;
  const KeyContext& innermost = contexts.back();
  switch (kind_) {
    case Kind::Identifier: return innermost.contains(left_name_);
    case Kind::Equal: {
      const auto value = innermost.get(left_name_);
      return value && *value == right_name_;
    }
    case Kind::NotEqual: {
      const auto value = innermost.get(left_name_);
      // A missing value counts as different, so "!=" holds when the name is not set.
      return !value || *value != right_name_;
    }
    case Kind::And: return first_->eval(contexts, whole) && second_->eval(contexts, whole);
    case Kind::Or: return first_->eval(contexts, whole) || second_->eval(contexts, whole);
    case Kind::Not:
      // Negation searches every prefix of the whole stack, not just the innermost context: "!A" is
      // false for [A, B] because A holds at the first level.
      for (std::size_t length = 1; length <= whole.size(); ++length)
        if (first_->eval(whole.first(length), whole)) return false;
      return true;
    case Kind::Descendant:
      // Finds the shortest prefix on which the parent holds, always leaving at least one context
      // for the child, so a single context never matches. The child's answer for that split is
      // final.
      for (std::size_t split = 0; split + 1 < contexts.size(); ++split) {
        if (first_->eval(contexts.first(split + 1), whole)) {
          const auto rest = contexts.subspan(split + 1);
          // The remainder also becomes the child's whole stack, so a negation there ignores the
          // ancestors: "A > !A" holds for [A, B], where the child sees only [B].
          return second_->eval(rest, rest);
        }
      }
      return false;
  }
  return false;
}

// Brackets each logical and descendant node so the grouping shows: "a && b || c" becomes "((a &&
// b) || c)".
std::string ContextPredicate::describe() const {
  switch (kind_) {
    case Kind::Identifier: return left_name_;
    case Kind::Equal: return left_name_ + " == " + right_name_;
    case Kind::NotEqual: return left_name_ + " != " + right_name_;
    case Kind::Not: return "!(" + first_->describe() + ")";
    case Kind::And: return "(" + first_->describe() + " && " + second_->describe() + ")";
    case Kind::Or: return "(" + first_->describe() + " || " + second_->describe() + ")";
    case Kind::Descendant: return "(" + first_->describe() + " > " + second_->describe() + ")";
  }
  return {};
}

}  // namespace glaze
