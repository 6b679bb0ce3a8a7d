#pragma once
// One dictation into the shared composer: started for the owner text of a composer binding,
// recovered from an earlier run for the same owner, placed into the bound draft as newer
// transcripts arrive, kept as a private recovery draft, and cleaned up only once the draft
// holding the dictated text has been saved. The microphone and speech services are reached
// through `DictationMicrophone`, so a test can play a fake microphone.
//
//   ChatDictation dictation(make_microphone);
//   if (auto refused = dictation.toggle(composer_owner_text(binding))) notice = *refused;
//   dictation.poll_task();                       // on the main thread, applies a finished task
//   dictation.sync(owner_text, draft, place);    // after every change of dictation or composer

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/voice_records/dictation_records.h"

namespace halvo::ui::chat_dictation {

inline constexpr std::string_view kDictationClosing = "Dictation is closing.";
inline constexpr std::string_view kCleanupRunning = "Wait for saved dictation cleanup to finish.";
inline constexpr std::string_view kRetainedUnsaved =
    "The previous dictation is retained until its draft is saved. Recover or save that draft before recording again.";
inline constexpr std::string_view kForeignRecovery = "Retained dictation belongs to another editor. Its audio was preserved.";
inline constexpr std::string_view kNoRecoverableTranscript =
    "Retained microphone audio has no recoverable transcript. Its recovery files remain available.";
inline constexpr std::chrono::seconds kStopRecordingDeadline{4};

// Input level moves of this much or less are not drawn again.
inline constexpr float kVisibleLevelChange = 0.01f;

// What the voice services report of one owner's recording.
struct MicrophoneStatus {
  bool active = false;            // starting, opening, recording or stopping
  std::uint8_t state = 0;         // the recording phase, as the voice services number it
  std::uint64_t speech_revision = 0;
  std::string transcript;         // the whole transcript of this recording so far
  std::size_t segments = 0;       // saved audio segments
  // Each saved segment's identity (its recording and place in it), where the service names them.
  std::vector<std::string> segment_identities;
  std::optional<std::string> recording;  // the identity of the recording under way, if any
  float level = 0.0f;             // the input level, 0 to 1
  std::optional<std::string> notice;
  std::optional<std::string> failure;
};
// What a start recovered of an earlier run.
struct DictationRecovery {
  std::optional<std::string> owner_token;  // the owner the retained recording belongs to, if any
  // The complete draft the retained dictation left (the typed text with its words), not yet placed.
  std::optional<std::string> draft;
  std::size_t segments = 0;
};

// The saved audio a dictated text covers: how many segments and which.
struct SavedAudio {
  std::size_t segments = 0;
  std::vector<std::string> identities;
  friend bool operator==(const SavedAudio&, const SavedAudio&) = default;
};
SavedAudio saved_audio(const MicrophoneStatus& status);
// The saved audio now is the one a placed transcript came from: the same segment count and the
// same identities. Cleaning up anything else would drop audio whose words no saved draft holds.
bool saved_dictation_matches(const SavedAudio& placed_from, const MicrophoneStatus& now);

// The microphone session of one owner token (the voice services' session in the product).
class DictationMicrophone {
 public:
  virtual ~DictationMicrophone() = default;
  // Background: the retained recordings of the owner's directory.
  virtual std::expected<DictationRecovery, std::string> recover() = 0;
  virtual std::optional<std::string> start() = 0;
  virtual std::optional<std::string> request_stop() = 0;
  virtual MicrophoneStatus status() = 0;
  // The recovery draft conflict check against the typed draft: the refusal, if any.
  virtual std::optional<std::string> check_recovery(std::uint64_t draft_revision, std::string_view typed) = 0;
  // The private recovery copy of the dictated draft. `merge` is the composition that placed the
  // recording's words in `text`, so the copy composes only later words onto it and never holds
  // one twice; none for a recovered draft, which holds every word of its recording already.
  virtual std::optional<std::string> write_recovery(std::uint64_t speech_revision, std::uint64_t draft_revision,
                                                    std::string_view text,
                                                    const speech::DictationComposer* merge) = 0;
  // Background: removes the saved dictation's recovery files and retained audio.
  virtual std::optional<std::string> cleanup() = 0;
  // Background, at quit: stops within the deadline; the error text, if any.
  virtual std::optional<std::string> stop_recording(std::chrono::steady_clock::time_point deadline) = 0;
};
using MicrophoneFactory = std::function<std::shared_ptr<DictationMicrophone>(const std::string& owner_token)>;

// The bound destination draft as the composer holds it now.
struct BoundDraft {
  std::uint64_t revision = 0;
  std::string text;
  bool composing = false;  // the composer input holds marked text
};
// Places text into the bound destination (the workspace's routing into the composer binding);
// returns the draft revision it produced.
using PlaceText = std::function<std::uint64_t(const std::string& text)>;

class ChatDictation {
 public:
  explicit ChatDictation(MicrophoneFactory microphones) : microphones_(std::move(microphones)) {}

  bool is_active() const;
  // A recording with dictated words so far: the composer shows them on an extra line.
  bool holds_transcript_line() const { return is_active() && !status_.transcript.empty(); }
  // The dictation's own steps of a start or stop for `owner_text`: nothing, or the refusal.
  std::optional<std::string> toggle(const std::string& owner_text);
  void request_stop();
  // Quit: the background stop of the recording session within `deadline` (nothing to do without
  // a session), which lets go of its share of the session when it ends: the stop's error, if any.
  std::function<std::optional<std::string>()> stop_recording_job(std::chrono::steady_clock::time_point deadline) const {
    return [microphone = microphone_, deadline]() mutable -> std::optional<std::string> {
      std::optional<std::string> failed;
      if (microphone) failed = microphone->stop_recording(deadline);
      microphone.reset();
      return failed;
    };
  }
  // Reads the microphone's state again, whichever composer the workspace shows.
  void refresh_status();
  // One tick of the status poll: stores the microphone's status, makes its error (else its
  // notice) the message, and answers whether the view shows something new. Nothing without a
  // recording session.
  bool poll_status();
  // Nothing moves by itself: no start or cleanup under way and every spoken revision placed.
  bool settled() const;
  // Applies a finished start or cleanup task; true when one finished.
  bool poll_task(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  // Places new dictated text when `owner_text` is the dictation's owner and `draft` exists;
  // true when the placed text, the recording or the message changed.
  bool sync(const std::string& owner_text, const std::optional<BoundDraft>& draft, const PlaceText& place);
  // Text that another caller routed into the draft of `owner_text` (not dictation's own
  // placement): the draft it made, at `draft_revision`, is what later words are placed after,
  // and the recovery copy is rewritten to hold it (a failure is the message). True when taken.
  bool take_routed_placement(const std::string& owner_text, std::uint64_t draft_revision, const std::string& text);
  // True when the stopped dictation of `owner_text` has saved audio whose text is in the draft:
  // the workspace then saves its drafts and calls `begin_cleanup` with what it saved.
  bool ready_to_save(const std::string& owner_text) const;
  // After the workspace's draft flush: starts the cleanup when the draft still holds what the
  // dictation placed. True when it started.
  bool begin_cleanup(const std::string& owner_text, std::uint64_t saved_revision, const std::string& saved_text);
  // Quit: refuses every later start.
  void close() { closing_ = true; }
  // A quit that was abandoned: starts are taken again.
  void reopen() { closing_ = false; }
  bool closing() const { return closing_; }

  // A recording session is open (the status poll reads its microphone).
  bool has_session() const { return microphone_ != nullptr; }
  std::uint64_t generation() const { return generation_; }
  const std::optional<std::string>& owner() const { return owner_; }
  // The message the view shows: the last refusal or failure, or the microphone's notice.
  const std::optional<std::string>& error() const { return error_; }
  const MicrophoneStatus& status() const { return status_; }
  bool cleanup_pending() const { return cleanup_pending_; }
  bool starting() const { return starting_; }

 private:
  struct Applied {
    std::uint64_t speech_revision = 0;
    std::uint64_t draft_revision = 0;
    std::string text;
    // The saved audio whose whole transcript the text holds.
    SavedAudio audio;
    // Anchored on the draft the recording started from; once the draft is changed outside the
    // dictation, it places only words past those already delivered.
    speech::DictationComposer composer;
  };
  struct StartResult {
    std::uint64_t generation = 0;
    std::string owner_text;
    std::shared_ptr<DictationMicrophone> microphone;
    std::expected<DictationRecovery, std::string> recovery = std::unexpected(std::string());
    MicrophoneStatus status;
  };

  // The recovery copy of `text`, composed the way its words were placed.
  std::optional<std::string> write_recovery(std::uint64_t speech_revision, std::uint64_t draft_revision,
                                            const std::string& text);

  MicrophoneFactory microphones_;
  std::uint64_t generation_ = 0;
  bool starting_ = false;
  bool cleanup_pending_ = false;
  bool closing_ = false;
  std::optional<std::string> owner_;
  std::shared_ptr<DictationMicrophone> microphone_;
  MicrophoneStatus status_;
  std::optional<std::string> recovered_;
  std::optional<std::pair<std::uint64_t, std::string>> baseline_;
  bool baseline_taken_ = false;
  bool start_requested_ = false;
  std::optional<Applied> applied_;
  std::optional<std::string> error_;
  std::optional<std::future<StartResult>> start_task_;
  std::optional<std::future<std::optional<std::string>>> cleanup_task_;
  std::uint64_t cleanup_generation_ = 0;
};

}  // namespace halvo::ui::chat_dictation
