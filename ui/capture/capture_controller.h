#pragma once
// The capture controller: the one entity that records voice memos into the workspace's two
// capture drafts (Notes and Voice) and saves them. It serves one draft owner at a time, watches
// the microphone session while it is active, refuses any step that would mix two drafts' work,
// and keeps a saved memo pair accepted until its draft audio is cleaned up. The workspace reads
// it through `snapshot` and hears of it through `CaptureEvent`.
//
//   auto capture = app.new_entity<CaptureController>([&](auto& c) {
//     return CaptureController::create(state_directory / "Capture", c); });

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/uuid/uuid.h"
#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/dictation_records.h"
#include "platform/voice_records/memo_records.h"
#include "platform/voice_records/microphone_service.h"
#include "ui/capture/capture_save.h"
#include "ui/capture/memo_pair_recovery.h"

namespace halvo::capture {

class CaptureController;
using Cx = glaze::Context<CaptureController>;

inline constexpr auto kStatusPollInterval = std::chrono::milliseconds(100);

// What readers outside the controller (the quit gate, the ribbon, the chrome) see of it.
struct CapturePresentation {
  audio::RecordingStatus status;
  std::optional<std::string> message;
  std::optional<std::string> saved_path;
  std::optional<Uuid> owner;
  bool recovering = false;  // the start-up recovery or a memo pair recovery runs
  bool memo_recovery_finished = false;
  bool attention = false;
  bool saving = false;
  bool cleanup_in_flight = false;
  bool accepted_cleanup_pending = false;
  bool closing = false;
  bool active() const { return audio::is_active(status.phase); }
  bool holds_audio() const { return status.segments && !status.segments->empty(); }
};

// The ribbon's asks of the workspace: record a memo, dictate into the note, save what was recorded.
struct RecordVoiceMemo {};
struct StartDictation {};
struct FinishRecording {};
// A stop was asked while nothing recorded; the subscribers decide what follows.
struct StopAskedWhileIdle {};
struct CaptureChanged {
  CapturePresentation presentation;
};
// Words the live dictation recognised for a draft: the session's latest transcript with its
// revision, for the dictation of `owner` recording as `draft`.
struct DictationUpdate {
  std::string text;
  Uuid owner;
  audio::RecordingToken draft;
  std::uint64_t speech_revision = 0;
};
struct DictatedText {
  DictationUpdate update;
};
// The restored dictation a durable private save of its draft has adopted.
struct AcknowledgedDictation {
  audio::RecordingToken token;
  std::uint64_t speech_revision = 0;
  std::uint64_t draft_revision = 0;
  friend bool operator==(const AcknowledgedDictation&, const AcknowledgedDictation&) = default;
};
// A Save finished: the request it answered and the saved note (with its recording, if any).
struct MemoSaved {
  SaveRequest request;
  SaveOutcome outcome;
};
struct CleanupProof {
  Uuid receipt;
  // A cleanup an earlier run finished but never acknowledged, found by a memo pair recovery:
  // its completion proof, the capture's owner and the saved memo the proof answers, as the
  // proof was verified. The workspace prunes that capture's recording files once the retained
  // state that no longer names the pair is durable.
  std::optional<std::filesystem::path> proof;
  Uuid owner;
  std::optional<voice::SavedVoiceMemo> memo;
};
// A memo pair recovery finished: the pairs it found whole and every report it made.
struct MemoRecoveryReport {
  std::vector<voice::SavedVoiceMemo> recovered;
  std::vector<std::string> messages;
};
// A capture finished: its recording stopped with its owner's audio and its last segment was
// written whole under its token. Told once per capture, with the recorded segments.
struct CaptureCompleted {
  audio::SharedSegments results;
  Uuid owner;
  audio::RecordingToken token;
};
// The completion `status` announces when both parts of its capture have finished and its
// completion sequence (its last segment's, counted from one) is past `last_announced`, which it
// then becomes; none otherwise, and `last_announced` stays.
std::optional<CaptureCompleted> take_completion(const audio::RecordingStatus& status, std::uint64_t& last_announced);

using CaptureEvent = std::variant<RecordVoiceMemo, StartDictation, FinishRecording, CaptureChanged, MemoSaved,
                                  CleanupProof, MemoRecoveryReport, DictatedText, StopAskedWhileIdle, CaptureCompleted>;

// The owner check of recovered audio: none when the session holds no recovered audio or it is
// the current and the expected owner's; else the sentence that keeps it untouched.
std::optional<std::string> recovered_owner_message(const audio::RecordingStatus& status, const std::optional<Uuid>& current,
                                                   const Uuid& expected);

// The start-up recovery of one owner's recordings, run once on a background worker: its folders
// made private, the unfinished recordings and dictation drafts recovered, and the session's
// status, or the recovery's own error text. The job's microphone handle is released before it
// returns whatever happened, so the recovery never keeps the microphone open.
std::variant<audio::RecordingStatus, std::string> recover_at_start(const audio::SharedMicrophoneService& service,
                                                                   audio::SharedMicrophoneHandle handle);

class CaptureController {
 public:
  // Recordings of each draft owner go under `recording_root`/{owner}. Recovering is set until
  // the first owner's unfinished recordings were looked at.
  static CaptureController create(std::filesystem::path recording_root, Cx& cx);

  CapturePresentation snapshot() const;
  const std::optional<Uuid>& draft_owner() const { return owner_; }
  bool saving() const { return save_.has_value(); }
  bool closing() const { return closing_; }

  // The reason capture delays quitting (and refuses a Save or a recording), if any.
  std::optional<std::string> quit_blocker() const;
  bool accepted_cleanup_pending() const;

  // Moves the controller to another draft; the refusal when it may not.
  std::optional<std::string> set_draft_owner(const Uuid& owner, Cx& cx);
  void set_message(std::string message, Cx& cx);
  // Starts the status poll when the session is active, then tells the subscribers.
  void ensure_status_polling(Cx& cx);

  // "Record voice memo": with the recording active when the ribbon was drawn, the stop is
  // requested and, once the microphone was asked, the workspace asked to save; otherwise it is
  // asked to start a memo.
  void voice_memo_clicked(bool was_recording, Cx& cx);
  // "Dictate into note": the waiting reason, a stop of the running recording, or the ask.
  void toggle_dictation(Cx& cx);
  // While capture settles, the reason is shown and the recording left alone; an active
  // recording is asked to stop (a refusal becomes the message); while idle the subscribers
  // hear `StopAskedWhileIdle`.
  void request_stop(Cx& cx);
  // Starts a voice memo for the current owner (the durable pre-start write has been made).
  void start_memo(const audio::CaptureTime& capture_date, Cx& cx);
  // Starts a live dictation into the current owner's draft, whose text now is `typed`: the
  // recognised words are offered as `DictatedText` and merged by `take_dictated_text`.
  // False when nothing started (the reason is the message).
  bool start_dictation(const audio::CaptureTime& capture_date, const std::string& typed, Cx& cx);
  // Takes the words of an update of the live dictation, merged into the draft whose text is
  // `current`: the new full text when it differs, else none. An update is taken once; updates of
  // another session or an older revision change nothing.
  std::optional<std::string> take_dictated_text(const DictationUpdate& update, const std::string& current, Cx& cx);
  // Keeps the owning draft's text at `revision` as the dictation's recoverable draft; the refusal
  // when the voice services could not keep it. Nothing happens unless `owner` dictates live.
  // Once the recording has stopped, words placed after its last checkpoint are written into its
  // journal here, off the interface thread.
  std::optional<std::string> retain_dictation_recovery(const Uuid& owner, std::uint64_t revision, const std::string& text,
                                                       Cx& cx);
  bool dictating() const { return live_.has_value(); }
  // The dictation restored from its journal after a restart that no durable private save of its
  // draft has adopted yet; none while dictating live or once adopted.
  speech::SharedRecovered unresolved_restored_dictation() const;
  // A durable private save adopted `restored` (which must still be the unresolved one).
  bool acknowledge_restored_dictation(const AcknowledgedDictation& restored, Cx& cx);
  // Save's stop of the live dictation, before the draft is frozen: the refusal when this draft
  // does not own it or the stop was refused, else the draft's new text when the words recognised
  // up to the stop changed `current` (the caller puts it into the editor and keeps it).
  struct DictationForSave {
    std::optional<std::string> refusal;
    std::optional<std::string> text;
  };
  DictationForSave stop_dictation_for_save(const Uuid& draft_owner, const std::string& current, Cx& cx);
  // Just before a Save is handed over: the stop again, and the refusal (also the message) when
  // words were recognised since they went into the draft.
  std::optional<std::string> confirm_dictation_in_save(Cx& cx);
  // Hands a Save to the background worker; the caller checked everything the workspace knows.
  // The refusal (a controller message) when the controller's own state forbids it.
  std::optional<std::string> begin_save(SaveRequest request, Cx& cx);
  // The workspace's private acknowledgement of `receipt` is durable: clean up its draft audio.
  // Without a receipt it is a retry of the cleanup of the saved pair of the owner now served.
  void acknowledged(const std::optional<Uuid>& receipt, bool note_alone, Cx& cx);
  // The quit has reached capture: nothing new records or saves, and the status poll runs so the
  // settling is seen.
  void mark_closing(Cx& cx);
  // Application shutdown: stop the microphone for good and settle. `stopped` hears the stop's
  // outcome (none, or why the recording did not stop) once it is written into the controller;
  // at once, from a task of its own, when nothing records.
  using StopOutcome = std::function<void(std::optional<std::string>)>;
  void begin_shutdown(Cx& cx, StopOutcome stopped = {});
  // A test seam: how long the shutdown's stop may take (the save's stop deadline in the product),
  // so a test can make it miss its deadline.
  void set_shutdown_stop_window(std::chrono::milliseconds window) { shutdown_stop_window_ = window; }
  // The shutdown was abandoned: capture may record and save again.
  void resume_after_shutdown(Cx& cx);
  // The application's quit: the controller is closing from now on, and the returned stop (of a
  // recording the microphone still runs, within the save's stop deadline) blocks, for the caller
  // to run on a thread of its own; none on success, else why the recording did not stop. Its
  // segments stay retained and are recovered at the next start.
  std::function<std::optional<std::string>()> begin_final_stop();

  // Looks for memo pairs an interrupted Save left in `notes`, `memos` and the recording folders.
  // None when the scan started, else why not (the controller's message too).
  std::optional<std::string> start_memo_pair_recovery(std::filesystem::path notes, std::filesystem::path memos,
                                                      bool files_enabled, Cx& cx);
  // The scan's completion; only the latest start's outcomes are applied.
  void finish_memo_pair_recovery(std::uint64_t identity, MemoRecoveryOutcomes outcomes, Cx& cx);
  bool memo_recovery_running() const { return memo_recovery_running_; }
  // Kept for tests: the owner reads the member itself.
  std::uint64_t memo_recovery_identity() const { return memo_recovery_identity_; }

  // The memo pairs saved but not yet cleaned up.
  const std::vector<voice::SavedVoiceMemo>& accepted() const { return accepted_; }

 private:
  CaptureController(std::filesystem::path root) : root_(std::move(root)) {}
  void open_service(const Uuid& owner, Cx& cx);
  void store_status();
  void poll(Cx& cx);
  void announce_completion(Cx& cx);
  // The stop request's outcome: refused while settling, the microphone asked, or nothing recorded.
  enum class StopAsk { Blocked, Asked, Idle };
  StopAsk ask_stop(Cx& cx);
  void finish_save(const SaveRequest& request, std::variant<std::string, SaveOutcome> result, Cx& cx);
  void retry_cleanup(Cx& cx);
  void start_cleanup(const voice::SavedVoiceMemo& receipt, Cx& cx);
  void finish_cleanup(const Uuid& owner, const Uuid& receipt, std::optional<std::string> failure, Cx& cx);

  // The live dictation's session, the words applied so far, and the transcript merge seeded with
  // the draft's text at the start; `retained_revision` once the voice services keep its draft.
  struct LiveDictation {
    Uuid owner;
    audio::RecordingToken draft;
    std::uint64_t applied_revision = 0;
    speech::DictationComposer composer;
    std::optional<std::uint64_t> retained_revision;
  };
  void offer_dictated_text(Cx& cx);
  void write_stopped_dictation_journal(Cx& cx);

  std::filesystem::path root_;
  std::optional<Uuid> owner_;
  std::optional<LiveDictation> live_;
  std::optional<AcknowledgedDictation> acknowledged_dictation_;
  audio::SharedMicrophoneService service_;
  audio::RecordingStatus status_;
  std::optional<std::string> message_;
  std::optional<std::string> saved_path_;
  std::optional<SaveRequest> save_;
  std::optional<MemoSaved> latest_save_;
  std::vector<voice::SavedVoiceMemo> accepted_;
  bool cleanup_in_flight_ = false;
  bool recovering_ = false;
  std::uint64_t recovery_generation_ = 0;
  bool attention_ = false;
  std::uint64_t memo_recovery_identity_ = 0;
  bool memo_recovery_running_ = false;
  bool memo_recovery_finished_ = false;
  bool memo_attention_ = false;  // the attention was raised by a memo pair recovery
  std::optional<glaze::Task<void>> memo_recovery_task_;
  bool closing_ = false;
  // The completion sequence last announced for the session now served.
  std::uint64_t announced_ = 0;
  bool polling_ = false;
  std::optional<glaze::Task<void>> poll_task_;
  std::optional<glaze::Task<void>> save_task_;
  std::optional<glaze::Task<void>> cleanup_task_;
  std::optional<glaze::Task<void>> recovery_task_;
  std::optional<glaze::Task<void>> shutdown_task_;
  std::chrono::milliseconds shutdown_stop_window_ = kSaveStopDeadline;
  std::optional<glaze::Task<void>> dictation_journal_task_;
};

}  // namespace halvo::capture
