#pragma once
// The background half of a capture Save: stop the microphone behind its stop barrier, then
// publish what the draft holds: the memo pair (the note text with its recorded audio) or, with
// nothing recorded, the note alone. It touches no interface state.

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "foundation/uuid/uuid.h"
#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/microphone_service.h"
#include "platform/settings/settings.h"
#include "ui/capture/save_destinations.h"

namespace halvo::capture {

enum class DraftKind : std::uint8_t { notes = 0, voice = 1 };

inline constexpr auto kSaveStopDeadline = std::chrono::seconds(7);

struct SaveRequest {
  Uuid id;
  Uuid owner;
  DraftKind kind = DraftKind::notes;
  bool heading = false;
  std::string frozen_text;
  audio::CaptureTime capture_date;
  SaveDestinations destinations;
  std::uint64_t draft_revision = 0;
};

struct NoteAlone {
  std::string path;
};
using SaveOutcome = std::variant<NoteAlone, voice::SavedVoiceMemo>;

// The note text of a Save without audio: the frozen text, after a dated heading when asked.
std::string note_alone_text(const SaveRequest& request);

// A note a plugin asked for: the text written unchanged as a new capture note into the notes
// folder of `settings`, then read back. Success (the note's path) only when the bytes on disk
// are exactly the text; else the sentence of what went wrong. Runs off the interface thread.
std::variant<std::string, NoteAlone> save_plugin_note(const settings::WorkspaceYamlSettings& settings,
                                                      std::string_view home, std::string_view text,
                                                      const audio::CaptureTime& when);
namespace seams {
// Runs between a plugin note's write and its read-back; null removes it.
// Kept for tests: a change on disk between the write and the read-back.
void set_after_plugin_note_write(void (*hook)(const std::string& path));
}  // namespace seams

// Runs the Save worker's steps for `request` over the microphone `service`; the failure text,
// or what was published.
std::variant<std::string, SaveOutcome> run_save(const audio::SharedMicrophoneService& service,
                                                const SaveRequest& request);

}  // namespace halvo::capture
