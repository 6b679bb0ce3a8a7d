#pragma once
// Context predicates of key bindings («Editor && mode == full», «Workspace > !Terminal») and
// their evaluation over the stack of key contexts along a dispatch path.

#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "glaze/keymap/key_context.h"

namespace glaze {

class ContextPredicate {
 public:
  enum class Kind : std::uint8_t { Identifier, Equal, NotEqual, Descendant, Not, And, Or };

  static halvo::Result<ContextPredicate> parse(std::string_view text);

  static ContextPredicate identifier(std::string name);
  static ContextPredicate equal(std::string left, std::string right);
  static ContextPredicate not_equal(std::string left, std::string right);
  static ContextPredicate descendant(ContextPredicate parent, ContextPredicate child);
  static ContextPredicate negation(ContextPredicate inner);
  static ContextPredicate conjunction(ContextPredicate left, ContextPredicate right);
  static ContextPredicate disjunction(ContextPredicate left, ContextPredicate right);

  // `contexts` is a prefix of `whole` (root first); its last element is the innermost context
  // tested. With no context to test every predicate is false.
  bool eval(std::span<const KeyContext> contexts, std::span<const KeyContext> whole) const;

  Kind kind() const { return kind_; }
  // Identifier name, or the left name of == and !=.
  const std::string& name() const { return left_name_; }
  const ContextPredicate* first() const { return first_.get(); }
  const ContextPredicate* second() const { return second_.get(); }

  // A readable form with full parentheses, for tests and logs.
  std::string describe() const;

 private:
  ContextPredicate() = default;

  Kind kind_ = Kind::Identifier;
  std::string left_name_;
  std::string right_name_;
  std::unique_ptr<ContextPredicate> first_;
  std::unique_ptr<ContextPredicate> second_;
};

inline constexpr std::string_view kPredicateUnexpectedEnd = "unexpected end";
inline constexpr std::string_view kPredicateExpectedCloseParen = "expected a ')'";
inline constexpr std::string_view kPredicateEqualOperands = "operands of == must be identifiers";
inline constexpr std::string_view kPredicateNotEqualOperands = "operands of != must be identifiers";

}  // namespace glaze
