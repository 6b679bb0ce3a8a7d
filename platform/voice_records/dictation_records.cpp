/*
 * Combines dictated text with a typed note and recovers that combination from disk. While
 * dictation runs, the composer turns each new transcript into the full note text. For recovery, a
 * journal stores the change as a byte-range patch against a separate baseline file, and both are
 * checked before a draft is rebuilt. Reconciliation then decides whether the rebuilt text may
 * replace what the editor holds now. Offsets are UTF-8 byte positions that must lie on character
 * boundaries.
 */
#include "platform/voice_records/dictation_records.h"

#include <cerrno>

#include <fmt/format.h>

#include "foundation/json/record.h"
#include "foundation/utf8.h"

namespace halvo::speech {

constexpr auto json_table(std::type_identity<DraftPatch>) {
  using namespace json;
  return record<DraftPatch>("DraftPatch", lenient, required("start", &DraftPatch::start),
                            required("end", &DraftPatch::end), required("replacement", &DraftPatch::replacement));
}
constexpr auto json_table(std::type_identity<StoredDictation>) {
  using namespace json;
  using S = StoredDictation;
  return record<S>("StoredDictation", lenient, required("version", &S::version), required("segment", &S::segment),
                   required("speech_revision", &S::speech_revision), required("draft_revision", &S::draft_revision),
                   required("transcript", &S::transcript), required("baseline_sha256", &S::baseline_sha256),
                   required("baseline_bytes", &S::baseline_bytes), required("patch", &S::patch));
}

namespace {

// Decodes one code point at `i` (valid UTF-8 assumed; a stray byte counts as itself).
char32_t decode_at(std::string_view s, std::size_t i, std::size_t& length) {
  // `i` must be less than the size, since the first byte is read without a check.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data() + i);
  length = utf8_sequence_length(p, reinterpret_cast<const unsigned char*>(s.data() + s.size()));
  if (length <= 1) {
    length = 1;
    return p[0];
  }
  // Keeps the payload bits of the lead byte: the mask is 0x1F for two bytes, 0x0F for three and
  // 0x07 for four. For C3 A9 that gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
  char32_t c = p[0] & (0xFF >> (length + 1));
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (p[k] & 0x3F);
  return c;
}

// Covers the Unicode white space characters and not just ASCII, so a no-break space also separates
// words.
bool is_white(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// Returns a view into `s`, so the text must outlive the result. The back is scanned by stepping
// over continuation bytes to a lead byte, because a white character may take several bytes.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    std::size_t n;
    if (!is_white(decode_at(s, begin, n))) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
    std::size_t n;
    if (!is_white(decode_at(s, start, n))) break;
    end = start;
  }
  return s.substr(begin, end - begin);
}

// `begin` is npos between words. The words are views into `s`, and the last one is added after the
// loop because no white space follows it.
std::vector<std::string_view> words_of(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t i = 0, begin = std::string_view::npos;
  while (i < s.size()) {
    std::size_t n;
    bool white = is_white(decode_at(s, i, n));
    if (white && begin != std::string_view::npos) {
      words.push_back(s.substr(begin, i - begin));
      begin = std::string_view::npos;
    } else if (!white && begin == std::string_view::npos) {
      begin = i;
    }
    i += n;
  }
  if (begin != std::string_view::npos) words.push_back(s.substr(begin));
  return words;
}

bool ends_white(std::string_view s) {
  if (s.empty()) return false;
  std::size_t start = s.size() - 1;
  while (start > 0 && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  std::size_t n;
  return is_white(decode_at(s, start, n));
}

// Adds a space just when `a` is not empty and does not already end in white space: "Note" and "hi"
// give "Note hi", while "Note\n" keeps its line break as the separator.
std::string join(std::string_view a, std::string_view b) {
  if (a.empty()) return std::string(b);
  std::string out(a);
  if (!ends_white(a)) out.push_back(' ');
  out.append(b);
  return out;
}

// Both ends of the text count as boundaries, and an offset past the end does not. Inside the text,
// a continuation byte means that the offset would split a character.
bool boundary(std::string_view s, std::size_t offset) {
  return offset == 0 || offset == s.size() ||
         (offset < s.size() && (static_cast<unsigned char>(s[offset]) & 0xC0) != 0x80);
}

std::size_t utf16_units(std::string_view s) {
  std::size_t units = 0;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t n;
    char32_t c = decode_at(s, i, n);
    // Code points above 0xFFFF need a surrogate pair in UTF-16, so they count twice.
    units += c > 0xFFFF ? 2 : 1;
    i += n;
  }
  return units;
}

}  // namespace

DictationComposer::DictationComposer(std::string anchor_text)
    : anchor(std::make_shared<const std::string>(std::move(anchor_text))),
      last_result(anchor),
      last_transcript(std::make_shared<const std::string>()) {}

// Takes the whole transcript so far, not an increment. While the note is untouched, the result is
// rebuilt from the anchor, so revised words replace earlier ones. After an edit, new words are
// merely added to `base`.
std::string DictationComposer::update(std::string_view base, std::string_view transcript) {
  const std::string_view t = trim(transcript);
  // `base` differs from the last result when the note was changed in between. The flag is not
  // cleared here, so later updates keep adding to the typed text.
  if (base != *last_result) diverged = true;
  const auto words = words_of(t);
  std::string result;
  if (t.empty()) {
    result = std::string(base);
  } else if (!diverged) {
    // With the anchor "Note", the transcript "hel" gives "Note hel" and then "hello" gives "Note
    // hello". Joining to `base` instead would repeat the words.
    result = join(*anchor, t);
  } else {
    std::string tail;
    const std::string_view previous = *last_transcript;
    std::size_t n = 0;
    // Takes the rest as it stands, with its own spacing, when the old transcript is a prefix that
    // ends at a word break. The size test keeps decode_at inside `t`. The count test matters after
    // a transcript has shrunk: words up to the high-water mark are already in the note and would
    // be added twice.
    if (last_word_count == word_high_water && t.size() > previous.size() && t.substr(0, previous.size()) == previous &&
        is_white(decode_at(t, previous.size(), n))) {
      tail = std::string(trim(t.substr(previous.size())));
    } else {
      // When earlier words were revised, takes the words past the high-water mark. After "one
      // two", the transcript "won two three" starts at index 2 and adds "three"; the change to
      // "won" is not carried into the edited note.
      for (std::size_t i = static_cast<std::size_t>(word_high_water); i < words.size(); ++i) {
        if (!tail.empty()) tail.push_back(' ');
        tail.append(words[i]);
      }
    }
    result = tail.empty() ? std::string(base) : join(base, tail);
  }
  last_result = std::make_shared<const std::string>(result);
  last_transcript = std::make_shared<const std::string>(t);
  last_word_count = words.size();
  // The mark does not fall when a transcript gets shorter. After 5 words, 3 words and then the
  // same 5 again, an edited note gains nothing new.
  word_high_water = std::max<std::uint64_t>(word_high_water, words.size());
  return result;
}

// Takes no lock itself, so the caller must already hold the one that guards this state.
void DictationState::reset_locked() {
  owner.reset();
  token.reset();
  accepting = false;
  // Sets a new empty string rather than a null pointer or a cleared one, so a reader holding the
  // old pointer keeps its text.
  transcript = std::make_shared<const std::string>();
  speech_revision = 0;
  binding.reset();
  cached.reset();
  error.reset();
  phase = 0;
}

// Finds the common front and then the common back; what lies between is the patch. From "a b" to
// "a x b" the front is 2 bytes and the back 1, which gives start 2, end 2 and the replacement "x
// ". Equal texts give an empty patch at the end.
DraftPatch compute_draft_patch(std::string_view base, std::string_view composed) {
  std::size_t p = 0;
  while (p < base.size() && p < composed.size() && base[p] == composed[p]) ++p;
  // Bytes can agree in the middle of a character: é (C3 A9) and è (C3 A8) share their first byte.
  // Stepping back to a boundary keeps whole characters in the patch.
  std::size_t start = p;
  while (start > 0 && !(boundary(base, start) && boundary(composed, start))) --start;
  // The back is compared just in what follows the front, so the two cannot overlap. From "aa" to
  // "aaa" the front takes both bytes and the patch inserts one "a" at 2.
  const std::string_view a = base.substr(start), b = composed.substr(start);
  std::size_t s = 0;
  while (s < a.size() && s < b.size() && a[a.size() - 1 - s] == b[b.size() - 1 - s]) ++s;
  while (s > 0 && !(boundary(base, base.size() - s) && boundary(composed, composed.size() - s))) --s;
  return DraftPatch{start, base.size() - s, std::string(composed.substr(start, composed.size() - s - start))};
}

voice::FileResult<std::string> apply_draft_patch(const DraftPatch& patch, std::string_view text) {
  // The range is checked first, because the length calculation and the substr calls below rely on
  // start <= end <= size.
  if (patch.start > patch.end || patch.end > text.size() || !boundary(text, patch.start) ||
      !boundary(text, patch.end))
    return voice::file_fail("The dictation edit range is invalid.", EINVAL);
  if (patch.replacement.size() > kReplacementLimitBytes)
    return voice::file_fail("The dictation edit range is invalid.", EINVAL);
  const std::uint64_t length = text.size() - (patch.end - patch.start) + patch.replacement.size();
  if (length > kBaselineLimitBytes) return voice::file_fail("The recovered note exceeds its complete draft limit.", EINVAL);
  std::string out;
  out.reserve(length);
  out.append(text.substr(0, patch.start));
  out.append(patch.replacement);
  out.append(text.substr(patch.end));
  return out;
}

std::string dictation_journal_name(const audio::RecordingToken& token) {
  return fmt::format("halvo-dictation-{}.json", token.to_string());
}
std::string dictation_baseline_name(const audio::RecordingToken& token, const voice::Digest& digest) {
  // The digest is part of the name, so a reader must load the journal first to learn which
  // baseline file belongs to it.
  return fmt::format("halvo-dictation-{}-{}.draft", token.to_string(), voice::hex(digest, 8));
}

voice::FileResult<std::string> encode_stored_dictation(const StoredDictation& record) {
  auto text = json::encode(record);
  if (!text) return voice::file_fail(text.error().message, EINVAL);
  return std::move(*text);
}

voice::FileResult<std::optional<StoredDictation>> read_stored_dictation(const std::filesystem::path& directory,
                                                                       const audio::RecordingToken& token) {
  auto bytes = voice::read_bounded_record(directory / dictation_journal_name(token), kJournalLimitBytes);
  if (!bytes) {
    // A missing journal is an ordinary result without a value; other read errors are passed on.
    if (bytes.error().os_error == ENOENT) return std::optional<StoredDictation>{};
    return std::unexpected(bytes.error());
  }
  auto record = json::decode<StoredDictation>(*bytes);
  if (!record) return voice::file_fail(record.error().message, EINVAL);
  // The token inside the record must match the one in the file name, so a journal copied under
  // another name is refused. The transcript limit is counted in UTF-16 units, not bytes.
  if (record->version != 1 || record->segment.token != token || record->baseline_bytes > kBaselineLimitBytes ||
      utf16_units(record->transcript) > kTranscriptLimitUnits)
    return voice::file_fail("The dictation recovery identity or size is invalid.", EINVAL);
  return std::optional<StoredDictation>{std::move(*record)};
}

// Has three results: an error, a null pointer when there is no journal, or the recovered draft. It
// just reads files, so a refusal leaves them as they were.
voice::FileResult<SharedRecovered> rebuild_dictation_draft(const std::filesystem::path& directory,
                                                           const audio::AudioSegment& segment) {
  auto record = read_stored_dictation(directory, segment.token);
  if (!record) return std::unexpected(record.error());
  if (!*record) return SharedRecovered{};
  const StoredDictation& stored = **record;
  audio::AudioSegment expected = segment;
  // Copies the two fields that may differ, so the comparison below covers the rest of the segment.
  // The recording may have grown since the journal was written: 100 stored frames fit a segment of
  // 150, but 160 do not.
  expected.frames = stored.segment.frames;
  expected.interrupted = stored.segment.interrupted;
  if (!(expected == stored.segment) || stored.segment.frames > segment.frames)
    return voice::file_fail("The dictation journal does not belong to the recovered PCM segment.", EINVAL);
  auto baseline = voice::read_bounded_record(directory / dictation_baseline_name(segment.token, stored.baseline_sha256),
                                             kBaselineLimitBytes);
  if (!baseline) return std::unexpected(baseline.error());
  // The digest covers the entire content, so a baseline of equal length with other bytes is
  // refused as well.
  if (baseline->size() != stored.baseline_bytes || voice::sha256_bytes(*baseline) != stored.baseline_sha256)
    return voice::file_fail("The typed dictation baseline changed. Its bytes were preserved.", EINVAL);
  if (auto invalid = voice::utf8_error_text(*baseline)) return voice::file_fail(std::move(*invalid), EINVAL);
  // Applies the patch as a trial and drops the text, so a draft whose patch does not fit is not
  // handed out. The patch is applied again when the text is needed.
  if (auto applied = apply_draft_patch(stored.patch, *baseline); !applied) return std::unexpected(applied.error());
  auto out = std::make_shared<RecoveredDictation>();
  out->transcript = std::make_shared<const std::string>(stored.transcript);
  out->baseline = std::make_shared<const std::string>(std::move(*baseline));
  // Keeps the journal's segment, whose frame count may be lower than that of `segment`.
  out->segment = stored.segment;
  out->speech_revision = stored.speech_revision;
  out->draft_revision = stored.draft_revision;
  out->patch = stored.patch;
  return SharedRecovered(std::move(out));
}

}  // namespace halvo::speech

namespace halvo::dictation_recovery {

Reconciliation reconcile(const speech::RecoveredDictation& record, const Uuid& owner,
                         const audio::RecordingToken& token, std::uint64_t typed_revision, std::string_view typed_text) {
  if (owner != record.segment.owner || token != record.segment.token)
    return Refusal{"The dictation recovery belongs to another draft owner. Its bytes were retained."};
  auto recovered = speech::apply_draft_patch(record.patch, *record.baseline);
  if (!recovered) return Refusal{recovered.error().message};
  // Comes before the revision test, so an editor that already shows the recovered text causes no
  // conflict, whatever its revision.
  if (*recovered == typed_text) return NothingToApply{};
  // With a recorded revision of 4, a typed revision of 5 is refused, 4 passes just when the text
  // is still the baseline, and 3 passes without comparing it to the baseline.
  if (typed_revision > record.draft_revision ||
      (typed_revision == record.draft_revision && typed_text != *record.baseline))
    return Refusal{"Dictation recovery conflicts with a newer or changed typed draft. Both drafts and the recording were retained."};
  return ApplyText{std::move(*recovered)};
}

}  // namespace halvo::dictation_recovery

namespace halvo::voice {

// Turns the outcome into a pair: a refusal fills the first member, text to apply fills the second,
// and both stay empty when there is nothing to do.
DictationConflict check_dictation_conflict(const speech::RecoveredDictation& record, const Uuid& owner,
                                           const audio::RecordingToken& token, std::uint64_t draft_revision,
                                           std::string_view editor_text) {
  auto outcome = dictation_recovery::reconcile(record, owner, token, draft_revision, editor_text);
  if (auto* refusal = std::get_if<dictation_recovery::Refusal>(&outcome)) return {refusal->text, std::nullopt};
  if (auto* apply = std::get_if<dictation_recovery::ApplyText>(&outcome)) return {std::nullopt, std::move(apply->text)};
  return {};
}

std::expected<std::string, std::string> rebuild_dictation_journal(const speech::RecoveredDictation& record) {
  auto text = speech::apply_draft_patch(record.patch, *record.baseline);
  if (!text) return std::unexpected(text.error().message);
  return std::move(*text);
}

std::string merge_transcript(const speech::DictationComposer& applied, std::string_view baseline,
                             std::string_view transcript) {
  // Works on a copy, so a preview does not move the real composer's word counts or last result.
  // Copying shares the strings, and update replaces the pointers without touching the shared text.
  speech::DictationComposer copy = applied;
  return copy.update(baseline, transcript);
}

}  // namespace halvo::voice
