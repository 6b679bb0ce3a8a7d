#pragma once
// One compiled regular expression (PCRE2 with Unicode \s \w \b, JIT and match limits), built
// once and then shared read-only by every thread.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::calculator {

class Pattern {
 public:
  // A pattern that does not compile is a broken program: the process stops with `fatal_message`.
  Pattern(std::string_view expression, const char* fatal_message);
  ~Pattern();
  Pattern(const Pattern&) = delete;
  Pattern& operator=(const Pattern&) = delete;

  // Captures of a match anywhere in `text` (group 0 is the whole match); a group that did not
  // take part is empty. No match, or a match that runs out of its step limit, is nothing.
  std::optional<std::vector<std::string_view>> match(std::string_view text) const;
  bool matches(std::string_view text) const { return match(text).has_value(); }

  // Every match replaced by `replacement`, in which "$1" stands for the first group.
  std::string replace_all(std::string_view text, std::string_view replacement) const;

 private:
  struct Code;
  std::unique_ptr<Code> code_;
};

}  // namespace halvo::calculator
