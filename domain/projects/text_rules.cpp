/*
 * Decides whether text holds a control or format character, using an ICU regular expression, and
 * whether a relative path stays inside its root. The pattern is compiled once per process and
 * cloned once per thread, and the path rule runs the character test before it looks at segments.
 * Both tests refuse when in doubt: an ICU error counts as a character found, which in turn rejects
 * the path.
 */
#include "domain/projects/text_rules.h"

#include <unicode/uregex.h>
#include <unicode/utext.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace halvo::projects {
namespace {

struct RegexCloser {
  void operator()(URegularExpression* regex) const { uregex_close(regex); }
};
using Regex = std::unique_ptr<URegularExpression, RegexCloser>;

[[noreturn]] void abort_with(const char* message) {
  std::fprintf(stderr, "%s\n", message);
  std::abort();
}

// Initialisation of a function-local static runs once even when several threads arrive together.
// The compiled object is never searched, only cloned.
const URegularExpression& control_expression() {
  static const Regex compiled = [] {
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* regex = uregex_openC("[\\p{Cc}\\p{Cf}]", 0, nullptr, &status);
    if (U_FAILURE(status) || !regex) abort_with("constant Unicode control expression");
    return Regex(regex);
  }();
  return *compiled;
}

// A matcher holds per-search state, so each thread works on its own copy.
URegularExpression& thread_matcher() {
  thread_local const Regex matcher = [] {
    UErrorCode status = U_ZERO_ERROR;
    URegularExpression* clone = uregex_clone(&control_expression(), &status);
    if (U_FAILURE(status) || !clone) abort_with("constant Unicode control expression");
    return Regex(clone);
  }();
  return *matcher;
}

}  // namespace

bool has_control_character(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  // The UText reads the caller's bytes in place, so they must stay alive until it is closed below.
  UText* utext = utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status);
  if (U_FAILURE(status)) return true;  // a text that can't be read is not accepted as clean
  URegularExpression& matcher = thread_matcher();
  uregex_setUText(&matcher, utext, &status);
  bool found = U_SUCCESS(status) && uregex_find(&matcher, 0, &status);
  // Taken before the clean-up, which uses a status of its own: ICU calls do nothing when handed a
  // status that already holds an error, so reusing a failed one would leave the text attached.
  bool failed = U_FAILURE(status);
  UErrorCode reset_status = U_ZERO_ERROR;
  uregex_setText(&matcher, u"", 0, &reset_status);  // drop the borrowed text before closing it
  utext_close(utext);
  return found || failed;
}

bool is_safe_relative_path(std::string_view text) {
  if (text.empty() || text.size() > kMaxRelativePathBytes) return false;
  if (has_control_character(text)) return false;
  if (text.find_first_of("\\:*?[]") != std::string_view::npos) return false;
  if (text.starts_with('~')) return false;
  if (text == ".") return false;
  std::size_t start = 0;
  // Checks the path segment by segment. "a/../b" yields "a", then "..", and is refused. A leading
  // slash, a double slash or a trailing slash yields an empty segment: for "a/" the next start
  // equals the length, where substr still returns an empty view.
  while (true) {
    std::size_t slash = text.find('/', start);
    std::string_view piece = text.substr(start, slash == std::string_view::npos ? text.npos : slash - start);
    if (piece.empty() || piece == "." || piece == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace halvo::projects
