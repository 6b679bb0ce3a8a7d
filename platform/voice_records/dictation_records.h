#pragma once
// Dictation recovery records: the composition rule, the draft patch, the dictation journal and
// its baselines beside the recording, and the rebuild of a durable dictation point.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "platform/voice_records/segments.h"

namespace halvo::speech {

using SharedText = std::shared_ptr<const std::string>;

inline constexpr std::uint64_t kJournalLimitBytes = 2'097'152;
inline constexpr std::uint64_t kBaselineLimitBytes = 16'777'216;
inline constexpr std::uint64_t kReplacementLimitBytes = 1'048'576;
inline constexpr std::uint64_t kTranscriptLimitUnits = 65'536;

struct DraftPatch {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::string replacement;
  friend bool operator==(const DraftPatch&, const DraftPatch&) = default;
};

struct StoredDictation {
  std::uint8_t version = 1;
  audio::AudioSegment segment;
  std::uint64_t speech_revision = 0;
  std::uint64_t draft_revision = 0;
  std::string transcript;
  voice::Digest baseline_sha256{};
  std::uint64_t baseline_bytes = 0;
  DraftPatch patch;
  friend bool operator==(const StoredDictation&, const StoredDictation&) = default;
};

struct RecoveredDictation {
  SharedText transcript;
  SharedText baseline;
  audio::AudioSegment segment;
  std::uint64_t speech_revision = 0;
  std::uint64_t draft_revision = 0;
  DraftPatch patch;
};
using SharedRecovered = std::shared_ptr<const RecoveredDictation>;

class DictationComposer {
 public:
  explicit DictationComposer(std::string anchor = {});
  std::string update(std::string_view base, std::string_view transcript);

  SharedText anchor;
  SharedText last_result;
  SharedText last_transcript;
  std::uint64_t last_word_count = 0;
  std::uint64_t word_high_water = 0;
  bool diverged = false;
};

// The typed draft that dictated words go into, as the speech state binds it.
struct TypedDraftBinding {
  SharedText text;
  std::uint64_t draft_revision = 0;
  DictationComposer composer;
};

// What the dictation recovery reads of the live speech state: the dictation's owner and token,
// the transcript with its revision, the typed-draft binding and the last durable record.
struct DictationState {
  std::mutex mutex;
  std::optional<Uuid> owner;
  std::optional<audio::RecordingToken> token;
  // Whether the open dictation still takes complete drafts; set when it opens.
  bool accepting = false;
  SharedText transcript = std::make_shared<const std::string>();
  std::uint64_t speech_revision = 0;
  std::optional<TypedDraftBinding> binding;
  SharedRecovered cached;
  std::optional<std::string> error;
  std::uint8_t phase = 0;

  // The reset after a saved recording's cleanup (lock held by the caller).
  void reset_locked();
};

// The patch from `base` to `composed` on character boundaries.
DraftPatch compute_draft_patch(std::string_view base, std::string_view composed);
voice::FileResult<std::string> apply_draft_patch(const DraftPatch& patch, std::string_view text);

std::string dictation_journal_name(const audio::RecordingToken& token);
std::string dictation_baseline_name(const audio::RecordingToken& token, const voice::Digest& digest);

voice::FileResult<std::string> encode_stored_dictation(const StoredDictation& record);
voice::FileResult<std::optional<StoredDictation>> read_stored_dictation(const std::filesystem::path& directory,
                                                                       const audio::RecordingToken& token);
voice::FileResult<SharedRecovered> rebuild_dictation_draft(const std::filesystem::path& directory,
                                                           const audio::AudioSegment& segment);

}  // namespace halvo::speech

namespace halvo::dictation_recovery {

struct NothingToApply {};
struct ApplyText {
  std::string text;
};
struct Refusal {
  std::string text;
};
using Reconciliation = std::variant<NothingToApply, ApplyText, Refusal>;

// What to do with a recovered dictation now that the typed draft may have moved on.
Reconciliation reconcile(const speech::RecoveredDictation& record, const Uuid& owner,
                         const audio::RecordingToken& token, std::uint64_t typed_revision, std::string_view typed_text);

}  // namespace halvo::dictation_recovery

namespace halvo::voice {

// The dictation records under the names other callers use for them.
struct DictationConflict {
  std::optional<std::string> conflict;       // the refusal text
  std::optional<std::string> complete_text;  // a newer complete text to apply
};
DictationConflict check_dictation_conflict(const speech::RecoveredDictation& record, const Uuid& owner,
                                           const audio::RecordingToken& token, std::uint64_t draft_revision,
                                           std::string_view editor_text);
// The complete dictation text rebuilt from a restored record, or the refusal text.
std::expected<std::string, std::string> rebuild_dictation_journal(const speech::RecoveredDictation& record);
// The merged draft of a baseline and a newer transcript through a copy of a composer.
std::string merge_transcript(const speech::DictationComposer& applied, std::string_view baseline,
                             std::string_view transcript);

}  // namespace halvo::voice
