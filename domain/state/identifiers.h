#pragma once
// The identifier forms domain records share, and the check that a retained dictation
// still belongs to the recording it came from.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "domain/state/domain_state.h"
#include "foundation/result.h"

namespace halvo::state {

inline constexpr std::size_t kIdentifierTextBytes = 36;
inline constexpr std::size_t kMaxPlainIdentifierBytes = 128;
inline constexpr std::size_t kMaxPrivateDraftBytes = 16 * 1024 * 1024;

// 8-4-4-4-12 lower-case hex digits joined by hyphens (the all-zero identifier included).
bool is_identifier_text(std::string_view text);
// An identifier text that is not the all-zero identifier.
bool is_canonical_identifier(std::string_view text);
// 1 to 128 bytes of ASCII letters, digits, "-", ".", ":" and "_": the tool ids a project's
// workers may use.
bool is_plain_identifier(std::string_view text);

// The workspace reads a saved draft's retained dictation with this when it starts, to say when
// it does not belong to its owner; the capture join judges a restored dictation against its
// private journal itself (voice::check_dictation_recovery).
Status check_dictation_recovery(const std::optional<std::string>& recording_owner,
                                const std::optional<DictationRecoveryDraft>& draft);
Status check_dictation_recovery(const CapturePart& capture);

}  // namespace halvo::state
