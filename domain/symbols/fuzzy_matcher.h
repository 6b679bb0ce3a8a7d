#pragma once
// A Smith-Waterman-style subsequence scorer of the kind fuzzy file finders use: case ignored,
// Latin letters folded to their base letter, matches at word starts and near the start of the
// text preferred. Queries use the usual finder syntax: atoms separated by white space,
// "!" negates, "^" anchors at the start, a trailing "$" at the end, "'" asks for a substring,
// and a backslash escapes these characters and spaces.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::symbols {

class FuzzyPattern {
 public:
  explicit FuzzyPattern(std::string_view query);

  // The score when every atom matches `text`; nothing otherwise.
  std::optional<std::uint32_t> score(std::string_view text) const;
  bool empty() const { return atoms_.empty(); }

 private:
  enum class Kind : std::uint8_t { fuzzy, substring, prefix, postfix, exact };
  struct Atom {
    std::u32string needle;
    Kind kind = Kind::fuzzy;
    bool negative = false;
  };
  std::vector<Atom> atoms_;
};

// The folded form the matcher compares: lower case, diacritics of Latin letters removed.
std::u32string fold_for_matching(std::string_view text);

}  // namespace halvo::symbols
