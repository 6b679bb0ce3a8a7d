/*
 * Wraps PCRE2 for searching and replacing. The constructor compiles the expression and sets the
 * limits once; after that, match and replace_all only read the compiled code and its context. Each
 * call creates and frees its own match data, which holds the offsets of the match, and this is
 * what lets threads share one pattern.
 */
#include "domain/calculator/pattern.h"

// Must come before the include: it maps the generic pcre2_ names to the library for 8-bit code
// units.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <cstdio>
#include <cstdlib>

namespace halvo::calculator {
namespace {

// Bounds the backtracking of one match so a hostile line cannot stall its caller.
constexpr uint32_t kMatchStepLimit = 1'000'000;
// PCRE2 ignores the depth limit when JIT code runs the match, so this one acts only in the
// interpreter.
constexpr uint32_t kMatchDepthLimit = 10'000;

}  // namespace

struct Pattern::Code {
  pcre2_code* code = nullptr;
  pcre2_match_context* context = nullptr;
};

Pattern::Pattern(std::string_view expression, const char* fatal_message) : code_(std::make_unique<Code>()) {
  int error = 0;
  PCRE2_SIZE offset = 0;
  // With PCRE2_MATCH_INVALID_UTF, malformed bytes in a searched text simply do not match, instead
  // of making the whole call fail.
  code_->code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(expression.data()), expression.size(),
                              PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF, &error, &offset, nullptr);
  if (code_->code == nullptr) {
    std::fprintf(stderr, "%s\n", fatal_message);
    std::abort();
  }
  pcre2_jit_compile(code_->code, PCRE2_JIT_COMPLETE);  // an interpreter fallback is fine
  code_->context = pcre2_match_context_create(nullptr);
  pcre2_set_match_limit(code_->context, kMatchStepLimit);
  pcre2_set_depth_limit(code_->context, kMatchDepthLimit);
}

// Defined here because the unique_ptr can destroy Code only where its type is complete.
Pattern::~Pattern() {
  pcre2_match_context_free(code_->context);
  pcre2_code_free(code_->code);
}

// The captures are views into `text`, so they are valid only as long as the caller's text lives
// unchanged.
std::optional<std::vector<std::string_view>> Pattern::match(std::string_view text) const {
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), 0, 0, data,
                       code_->context);
  std::optional<std::vector<std::string_view>> result;
  // PCRE2 returns one more than the highest group that was set; no match and an exceeded limit are
  // both negative.
  if (rc > 0) {
    uint32_t groups = 0;
    pcre2_pattern_info(code_->code, PCRE2_INFO_CAPTURECOUNT, &groups);
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    std::vector<std::string_view> captures;
    for (uint32_t i = 0; i <= groups; ++i) {
      PCRE2_SIZE start = ovector[2 * i];
      PCRE2_SIZE end = ovector[2 * i + 1];
      // Groups beyond the last one set, and skipped ones before it, become empty entries, so the
      // vector has an entry for each group in the pattern and callers can index it. For (a)|(b),
      // the text b leaves group 1 empty.
      if (static_cast<int>(i) >= rc || start == PCRE2_UNSET)
        captures.emplace_back();
      else
        captures.push_back(text.substr(start, end - start));
    }
    result = std::move(captures);
  }
  pcre2_match_data_free(data);
  return result;
}

// Copies the text between matches and expands the replacement at each one. If a match fails or
// hits a limit, the loop ends and the rest is copied unchanged.
std::string Pattern::replace_all(std::string_view text, std::string_view replacement) const {
  std::string out;
  pcre2_match_data* data = pcre2_match_data_create_from_pattern(code_->code, nullptr);
  std::size_t position = 0;
  while (position <= text.size()) {
    int rc = pcre2_match(code_->code, reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(), position, 0, data,
                         code_->context);
    if (rc <= 0) break;
    PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data);
    out.append(text.substr(position, ovector[0] - position));
    std::string_view group1;
    if (rc > 1 && ovector[2] != PCRE2_UNSET) group1 = text.substr(ovector[2], ovector[3] - ovector[2]);
    for (std::size_t i = 0; i < replacement.size(); ++i) {
      if (replacement[i] == '$' && i + 1 < replacement.size() && replacement[i + 1] == '1') {
        out.append(group1);
        ++i;
      } else {
        out.push_back(replacement[i]);
      }
    }
    // An empty match does not move forward, so one byte is copied and skipped; otherwise the same
    // place would match forever. At the end of the text, the position goes past it to skip the
    // final append.
    if (ovector[1] == ovector[0]) {
      if (ovector[1] >= text.size()) {
        position = text.size() + 1;
        break;
      }
      out.push_back(text[ovector[1]]);
      position = ovector[1] + 1;
    } else {
      position = ovector[1];
    }
  }
  if (position <= text.size()) out.append(text.substr(position));
  pcre2_match_data_free(data);
  return out;
}

}  // namespace halvo::calculator
