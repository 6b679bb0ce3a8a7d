#include "ui/capture/capture_save.h"

#include "platform/audio_capture/microphone.h"
#include <fmt/format.h>

#include "foundation/private_file.h"
#include "foundation/utf8.h"
#include "platform/files/note_capture.h"
#include "platform/voice_records/dictation_records.h"
#include "ui/capture/capture_date.h"
#include "ui/capture/capture_texts.h"

namespace halvo::capture {
namespace {

bool blank(std::string_view text) { return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos; }

files::LocalDateTime local_date_time(const audio::CaptureTime& time) {
  // The capture date's own local time names the note, as it dates its heading.
  const LocalFields f = capture_local_fields(time);
  return {static_cast<int>(f.year),
          static_cast<std::uint8_t>(f.month),
          static_cast<std::uint8_t>(f.day),
          static_cast<std::uint8_t>(f.hour),
          static_cast<std::uint8_t>(f.minute),
          static_cast<std::uint8_t>(f.second)};
}

void (*after_plugin_note_write)(const std::string&) = nullptr;

}  // namespace

namespace seams {
void set_after_plugin_note_write(void (*hook)(const std::string& path)) { after_plugin_note_write = hook; }
}  // namespace seams

std::variant<std::string, NoteAlone> save_plugin_note(const settings::WorkspaceYamlSettings& settings,
                                                      std::string_view home, std::string_view text,
                                                      const audio::CaptureTime& when) {
  if (!settings.filesystem_enabled) return std::string(kPluginNoteFilesDisabled);
  const auto folder = save_destinations(settings, home).notes;
  if (folder.empty() || folder.front() != '/') return std::string(kRelativeDestinations);
  auto written = files::write_captured_note(folder, local_date_time(when), text);
  if (!written) return written.error().message;
  if (after_plugin_note_write) after_plugin_note_write(*written);
  // Read back without following a link that replaced the note; a note grown past any plausible
  // edit is not read whole.
  auto back = read_bounded_file(*written, text.size() + 65'536);
  if (!back) return fmt::format(fmt::runtime(kPluginNoteUnverified), back.error().message);
  if (*back != text) return std::string(kPluginNoteChanged);
  if (!is_valid_utf8(*written)) return std::string(kPluginNotePathNotText);
  return NoteAlone{std::move(*written)};
}

std::string note_alone_text(const SaveRequest& request) {
  if (!request.heading) return request.frozen_text;
  return capture_heading(request.capture_date) + "\n\n" + request.frozen_text;
}

std::variant<std::string, SaveOutcome> run_save(const audio::SharedMicrophoneService& service,
                                                const SaveRequest& request) {
  // The stop barrier: every frame captured so far is in a closed segment, and the dictation's
  // last words are durable beside it, before anything is published.
  auto stopped = audio::stop_recording(service, request.owner, std::chrono::steady_clock::now() + kSaveStopDeadline);
  if (!stopped) return stopped.error().message;
  // The barrier keeps the dictation after the status it returns was taken: read it afresh.
  const audio::RecordingStatus status = audio::recording_status(*service->core());
  if (status.failure && status.failure->kind == audio::AudioErrorKind::Recovery) return status.failure->message;
  // Words recognised after the draft was frozen would be lost with the draft audio: the barrier's
  // dictation of this very draft must rebuild to exactly the text being saved.
  if (const auto& kept = status.recovered_dictation; kept && kept->segment.owner == request.owner &&
                                                     kept->draft_revision == request.draft_revision && kept->baseline &&
                                                     *kept->baseline == request.frozen_text) {
    auto rebuilt = voice::rebuild_dictation_journal(*kept);
    if (!rebuilt) return rebuilt.error();
    if (*rebuilt != request.frozen_text) return std::string(kStopBarrierWords);
  }
  const bool own_segments = status.owner == request.owner && status.segments && !status.segments->empty();
  if (own_segments) {
    voice::MemoDestinations destinations{request.destinations.notes, request.destinations.memos};
    auto saved = voice::save_memo_audio(destinations, request.capture_date, request.frozen_text, *status.segments,
                                        request.draft_revision);
    if (!saved) return saved.error().error.message;
    return SaveOutcome{std::move(*saved)};
  }
  if (!blank(request.frozen_text)) {
    auto written = files::write_captured_note(request.destinations.notes, local_date_time(request.capture_date),
                                              note_alone_text(request));
    if (!written) return written.error().message;
    return SaveOutcome{NoteAlone{std::move(*written)}};
  }
  if (status.failure) return status.failure->message;
  return std::string(kNoAudioRecorded);
}

}  // namespace halvo::capture
