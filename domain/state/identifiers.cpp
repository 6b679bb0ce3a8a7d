/*
 * Tests the textual forms of identifiers byte by byte and uses the strict form to decide whether a
 * retained dictation matches its recording owner. The dictation check stops at the first rule that
 * fails, so its message names the earliest one.
 */
#include "domain/state/identifiers.h"

namespace halvo::state {
namespace {

// Groups of 8, 4, 4, 4 and 12 digits put the hyphens at 8, 8 + 1 + 4 = 13, 18 and 23.
bool is_hyphen_position(std::size_t i) { return i == 8 || i == 13 || i == 18 || i == 23; }

bool is_ascii_alnum(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

bool is_identifier_text(std::string_view text) {
  if (text.size() != kIdentifierTextBytes) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (is_hyphen_position(i)) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

bool is_canonical_identifier(std::string_view text) {
  // One character other than 0 or a hyphen is enough to rule out the all-zero identifier.
  return is_identifier_text(text) && text.find_first_not_of("0-") != std::string_view::npos;
}

bool is_plain_identifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxPlainIdentifierBytes) return false;
  for (char c : text)
    if (!is_ascii_alnum(c) && c != '-' && c != '.' && c != ':' && c != '_') return false;
  return true;
}

Status check_dictation_recovery(const std::optional<std::string>& recording_owner,
                                const std::optional<DictationRecoveryDraft>& draft) {
  // No retained dictation passes with or without a recording owner; the reverse, a dictation
  // without an owner, fails.
  if (!draft) return {};
  if (!recording_owner) return fail("The retained dictation has no matching recording owner.");
  // Equality alone would accept two owners that are equal but malformed, so the form is tested
  // too.
  if (!is_canonical_identifier(*recording_owner) || !is_canonical_identifier(draft->owner) ||
      draft->owner != *recording_owner || !is_canonical_identifier(draft->token))
    return fail("The retained dictation owner or recording token is invalid or mismatched.");
  if (draft->speech_revision == 0) return fail("The retained dictation has no published speech revision.");
  if (draft->text.size() > kMaxPrivateDraftBytes)
    return fail("The complete retained dictation exceeds its private draft limit.");
  return {};
}

Status check_dictation_recovery(const CapturePart& capture) {
  return check_dictation_recovery(capture.recording_owner, capture.dictation_recovery);
}

}  // namespace halvo::state
