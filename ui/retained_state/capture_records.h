/*
 * Holds the capture and music state as plain comparable values, each next to a constexpr table
 * that maps it to JSON. A json_table overload is picked by its std::type_identity tag, so a table
 * needs no instance of the type. Tables of the outer records rely on those of the types they hold,
 * as CaptureState does on RecordingState and AcceptedVoiceReceipt. Key names, tags and enum
 * spellings are the stored format, while C++ names may change freely. Most tables also carry two
 * shape texts, the second with a hand-written element count that must follow the field list.
 */
#pragma once
// The retained records of the two capture controllers and of the music panel.

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "domain/state/domain_state.h"
#include "platform/records/shared_records.h"
#include "platform/records/record_shape.h"

namespace halvo {

// Stands in halvo and not in halvo::retained, so that an unqualified call can find it through the
// namespace of the type in the tag.
constexpr auto json_table(std::type_identity<DictationRecoveryDraft>) {
  using namespace json;
  using D = DictationRecoveryDraft;
  // Six fields are listed and the last text says 6 elements; adding a field means changing both.
  return retained::shaped<D>(
      record<D>("DictationRecoveryDraft", lenient, required("owner", &D::owner), required("token", &D::token),
                required("sequence", &D::sequence), required("speech_revision", &D::speech_revision),
                required("draft_revision", &D::draft_revision), required("text", &D::text)),
      "struct DictationRecoveryDraft", "struct DictationRecoveryDraft with 6 elements");
}

}  // namespace halvo

namespace halvo::retained {

// Has no data, and as the first alternative of RecordingState it is what a default-constructed
// state holds.
struct RecordingIdle {
  friend bool operator==(const RecordingIdle&, const RecordingIdle&) = default;
};
struct RecordingStarting {
  std::string capture;
  friend bool operator==(const RecordingStarting&, const RecordingStarting&) = default;
};
// The one phase that carries a start time. Code moving to RecordingStopping has to drop it, since
// that type keeps just the capture.
struct RecordingActive {
  std::string capture;
  std::uint64_t started_at_ms = 0;
  friend bool operator==(const RecordingActive&, const RecordingActive&) = default;
};
struct RecordingStopping {
  std::string capture;
  friend bool operator==(const RecordingStopping&, const RecordingStopping&) = default;
};
// Keeps the message but not the capture, so a failed state can't say by itself which capture it
// came from.
struct RecordingFailed {
  std::string message;
  friend bool operator==(const RecordingFailed&, const RecordingFailed&) = default;
};
using RecordingState = std::variant<RecordingIdle, RecordingStarting, RecordingActive, RecordingStopping, RecordingFailed>;

// With no fields there is no element count to give, so the record is used without shaped().
constexpr auto json_table(std::type_identity<RecordingIdle>) {
  return json::record<RecordingIdle>("variant RecordingState::Idle", json::lenient);
}
constexpr auto json_table(std::type_identity<RecordingStarting>) {
  using namespace json;
  return shaped<RecordingStarting>(record<RecordingStarting>("variant RecordingState::Starting", lenient,
                                                             required("capture", &RecordingStarting::capture)),
                                   "struct variant RecordingState::Starting",
                                   "struct variant RecordingState::Starting with 1 element");
}
// The stored name is Recording although the type is RecordingActive. The texts are literals, so
// renaming the type leaves them as they are.
constexpr auto json_table(std::type_identity<RecordingActive>) {
  using namespace json;
  // The count of 2 covers capture and started_at_ms; the phase tag belongs to the enclosing table
  // and is not counted.
  return shaped<RecordingActive>(record<RecordingActive>("variant RecordingState::Recording", lenient,
                                                         required("capture", &RecordingActive::capture),
                                                         required("started_at_ms", &RecordingActive::started_at_ms)),
                                 "struct variant RecordingState::Recording",
                                 "struct variant RecordingState::Recording with 2 elements");
}
constexpr auto json_table(std::type_identity<RecordingStopping>) {
  using namespace json;
  return shaped<RecordingStopping>(record<RecordingStopping>("variant RecordingState::Stopping", lenient,
                                                             required("capture", &RecordingStopping::capture)),
                                   "struct variant RecordingState::Stopping",
                                   "struct variant RecordingState::Stopping with 1 element");
}
constexpr auto json_table(std::type_identity<RecordingFailed>) {
  using namespace json;
  // The single field here is message, not capture as in the starting and stopping tables.
  return shaped<RecordingFailed>(record<RecordingFailed>("variant RecordingState::Failed", lenient,
                                                         required("message", &RecordingFailed::message)),
                                 "struct variant RecordingState::Failed",
                                 "struct variant RecordingState::Failed with 1 element");
}
// The tag sits in the same object as the fields of the chosen alternative: a RecordingActive with
// capture "c1" started at 5 is {"phase":"recording","capture":"c1","started_at_ms":5}.
constexpr auto json_table(std::type_identity<RecordingState>) {
  using namespace json;
  // Lists the five alternatives of the variant. A new phase needs its type in the variant, its own
  // table and an entry here.
  return shaped_tagged(
      tagged<RecordingState>("RecordingState", "phase", alternative<RecordingIdle>("idle"),
                             alternative<RecordingStarting>("starting"), alternative<RecordingActive>("recording"),
                             alternative<RecordingStopping>("stopping"), alternative<RecordingFailed>("failed")),
      "internally tagged enum RecordingState");
}

// The proof that one recorded audio save was accepted into a note.
struct AcceptedVoiceReceipt {
  std::string id;
  std::string owner;
  // The empty braces value-initialise the digests, so a default receipt has defined contents and
  // can be compared.
  json::Digest audio_sha256{};
  json::Digest note_sha256{};
  json::Digest editor_text_sha256{};
  // May be none, and then two receipts are equal only if both lack it: none differs from a
  // revision of 0.
  std::optional<std::uint64_t> draft_revision;
  friend bool operator==(const AcceptedVoiceReceipt&, const AcceptedVoiceReceipt&) = default;
};
constexpr auto json_table(std::type_identity<AcceptedVoiceReceipt>) {
  using namespace json;
  using A = AcceptedVoiceReceipt;
  // The count of 6 includes draft_revision, even though that field is optional.
  return shaped<A>(record<A>("AcceptedVoiceReceipt", lenient, required("id", &A::id), required("owner", &A::owner),
                             required("audio_sha256", &A::audio_sha256), required("note_sha256", &A::note_sha256),
                             required("editor_text_sha256", &A::editor_text_sha256),
                             optional("draft_revision", &A::draft_revision)),
                   "struct AcceptedVoiceReceipt", "struct AcceptedVoiceReceipt with 6 elements");
}

// Equality compares the fields one by one, and the receipts in order, so the same receipts in
// another sequence make a different state.
struct CaptureState {
  std::string title;
  Draft draft;
  std::optional<std::string> captured_at;
  RecordingState recording;
  // Held as a plain string in memory; the table passes it through PathText, unlike the other
  // optional texts.
  std::optional<std::string> saved_path;
  std::optional<std::string> recovery_text;
  std::optional<std::string> recording_owner;
  // A vector, so neither order nor uniqueness is enforced here; code that adds a receipt has to
  // look for duplicates itself if they matter.
  std::vector<AcceptedVoiceReceipt> accepted_voice_receipts;
  std::optional<DictationRecoveryDraft> dictation_recovery;
  friend bool operator==(const CaptureState&, const CaptureState&) = default;
};
// The last three may end the array form, so they are defaulted (an absent key is none or empty).
constexpr auto json_table(std::type_identity<CaptureState>) {
  using namespace json;
  using C = CaptureState;
  // The order of the entries is also the order of the array form. Title is first and
  // dictation_recovery ninth, so moving an entry would make stored arrays read into the wrong
  // fields.
  return shaped<C>(record<C>("CaptureState", lenient, required("title", &C::title), required("draft", &C::draft),
                             optional("captured_at", &C::captured_at), required("recording", &C::recording),
                             optional<PathText>("saved_path", &C::saved_path),
                             optional("recovery_text", &C::recovery_text),
                             defaulted("recording_owner", &C::recording_owner),
                             defaulted("accepted_voice_receipts", &C::accepted_voice_receipts),
                             defaulted("dictation_recovery", &C::dictation_recovery)),
                   "struct CaptureState", "struct CaptureState with 9 elements");
}

// Stored by the spellings in the table below and not by number, so the enumerators can be
// reordered without touching saved data.
enum class PlaybackProvider : std::uint8_t { spotify, apple_music, soundcloud, vlc };
enum class MusicCorner : std::uint8_t { top_left, top_right, bottom_right };

constexpr auto json_table(std::type_identity<PlaybackProvider>) {
  using enum PlaybackProvider;
  // "appleMusic" is in camel case, unlike the enumerator and the corner names. It is part of the
  // stored format and must stay that way.
  return json::enumeration<PlaybackProvider>(
      "PlaybackProvider", {{spotify, "spotify"}, {apple_music, "appleMusic"}, {soundcloud, "soundcloud"}, {vlc, "vlc"}});
}
constexpr auto json_table(std::type_identity<MusicCorner>) {
  using enum MusicCorner;
  // An enumerator added to MusicCorner needs a pair here as well, or it has no stored name.
  return json::enumeration<MusicCorner>(
      "MusicCorner", {{top_left, "top_left"}, {top_right, "top_right"}, {bottom_right, "bottom_right"}});
}

// The first alternative of MusicSelection, so a fresh MusicState selects the history without
// naming it.
struct MusicHistory {
  friend bool operator==(const MusicHistory&, const MusicHistory&) = default;
};
// The title is stored beside the id, so equality covers both: the same playlist under a new title
// counts as a different selection.
struct MusicPlaylist {
  std::string id;
  std::string title;
  friend bool operator==(const MusicPlaylist&, const MusicPlaylist&) = default;
};
using MusicSelection = std::variant<MusicHistory, MusicPlaylist>;

constexpr auto json_table(std::type_identity<MusicHistory>) {
  return json::record<MusicHistory>("variant MusicSelection::History", json::lenient);
}
constexpr auto json_table(std::type_identity<MusicPlaylist>) {
  using namespace json;
  return shaped<MusicPlaylist>(record<MusicPlaylist>("variant MusicSelection::Playlist", lenient,
                                                     required("id", &MusicPlaylist::id),
                                                     required("title", &MusicPlaylist::title)),
                               "struct variant MusicSelection::Playlist",
                               "struct variant MusicSelection::Playlist with 2 elements");
}
// The kind tag shares the object with the fields: the history is {"kind":"history"}, and a
// playlist is {"kind":"playlist","id":"p1","title":"Focus"}.
constexpr auto json_table(std::type_identity<MusicSelection>) {
  using namespace json;
  return shaped_tagged(tagged<MusicSelection>("MusicSelection", "kind", alternative<MusicHistory>("history"),
                                              alternative<MusicPlaylist>("playlist")),
                       "internally tagged enum MusicSelection");
}

struct MusicState {
  Draft query;
  // The table marks this key as defaulted, so a keyed record without it can still be read.
  PlaybackProvider playback_provider = PlaybackProvider::spotify;
  MusicSelection selection;
  std::vector<std::string> tracks;
  LoadState load;
  // None when no track is set. Nothing in this struct ties the value to an entry of tracks, so
  // code that replaces the list must look after this field too.
  std::optional<std::string> playing_track;
  // This initial value serves states built in code; the table requires the key, so a stored record
  // has to name its corner.
  MusicCorner corner = MusicCorner::top_left;
  friend bool operator==(const MusicState&, const MusicState&) = default;
};
constexpr auto json_table(std::type_identity<MusicState>) {
  using namespace json;
  using M = MusicState;
  // The array form holds all seven values, the defaulted provider too.
  return shaped<M, true>(record<M>("MusicState", lenient, required("query", &M::query),
                                   defaulted("playback_provider", &M::playback_provider),
                                   required("selection", &M::selection), required("tracks", &M::tracks),
                                   required("load", &M::load), optional("playing_track", &M::playing_track),
                                   required("corner", &M::corner)),
                         "struct MusicState", "struct MusicState with 7 elements");
}

}  // namespace halvo::retained

