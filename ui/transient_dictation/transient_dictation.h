#pragma once
// The small pane the voice shortcut opens: it records into a private dictation draft, shows the
// live transcript, and on Return cleans the transcript and offers it once to the window that had
// the focus. Everything it holds (audio, transcript, the record of an insertion attempt) stays
// retained until the user discards it, so neither a crash nor a declined insertion loses the
// dictation or types it twice.
//
// The pane runs one background job at a time; actions asked for meanwhile queue (the last one
// wins) and run when the job ends. The workspace drives it from the main thread:
//
//   pane.open(bind_target);            // the shortcut
//   pane.tick();                       // every 75 ms while `wants_ticks()`: job results, live text
//   for (auto& e : pane.take_events()) ...   // Insert, Closed, Attention, AskChat
//   pane.deliver_pending(desktop);     // on Insert, after the workspace hid its window

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/uuid/uuid.h"
#include "glaze/platform/input.h"
#include "platform/native_insertion/native_insertion.h"
#include "platform/voice_records/dictation_records.h"

namespace halvo::transient_dictation {

// Every microphone and draft call of the pane carries this 16-byte owner.
inline constexpr std::string_view kOwnerTag = "halvo_dictate_v1";
inline constexpr auto kStopDeadline = std::chrono::seconds(4);
inline constexpr auto kPollInterval = std::chrono::milliseconds(75);
inline constexpr auto kDoubleCopyWindow = std::chrono::milliseconds(500);

inline constexpr std::string_view kNotReady = "The dictation pane is not ready.";
inline constexpr std::string_view kUnavailable = "This dictation action is unavailable.";
inline constexpr std::string_view kCopied = "Copied transcript to clipboard. Audio and text remain retained.";
inline constexpr std::string_view kNotCopied = "The transcript could not be copied.";
inline constexpr std::string_view kRecoveryNotRetained =
    "Transcript recovery could not be retained. Copy the full transcript or explicitly discard it; no insertion was "
    "attempted.";
inline constexpr std::string_view kAlreadySubmitted =
    "This transcript was already submitted. Escape discards retained audio; Command-Z starts over.";
inline constexpr std::string_view kNoTranscript =
    "No transcript is available. Audio is retained; Command-Z starts over or Escape discards it.";
inline constexpr std::string_view kSubmitted =
    "Text was submitted to native input. Audio and transcript remain retained until discarded.";
inline constexpr std::string_view kIncomplete = "The insertion receipt was incomplete. Audio and text remain retained.";
inline constexpr std::string_view kEarlierAttempt =
    "An earlier insertion was attempted. Review the destination or copy the full transcript; Escape discards it.";
inline constexpr std::string_view kRecovered =
    "Recovered dictation is retained. Return inserts available text; Escape discards it.";
inline constexpr std::string_view kRetainedReady =
    "Retained dictation is ready for review. Return inserts it; Escape discards it.";
inline constexpr std::string_view kForeignOwner = "The recovered audio has another owner. Its files were retained.";
inline constexpr std::string_view kStillSettling = "Dictation is still settling.";
inline constexpr std::string_view kStopRecordingFirst = "Stop the current recording before opening dictation.";
inline constexpr std::string_view kInsertionSettling = "Native insertion is still settling. Dictation remains retained.";
inline constexpr std::string_view kScreenAttached = "Screen attached. Finish speaking to send both to Chat.";

enum class FinishAction : std::uint8_t { Commit = 0, Discard = 1, Erase = 2, Hide = 3 };

// The text read from one screen capture, attached to a dictation as the subject of its question.
struct ScreenAttachment {
  std::string target;  // "focused-window" or "focused-display"
  std::string label;
  std::string captured_at;
  std::string source;
  std::string text;
  std::optional<std::string> spare;
};

// The pending text is ready to be typed into the remembered window.
struct Insert {};
// The pane closed with nothing for Chat.
struct Closed {};
// A new message needs the user's eyes.
struct Attention {};
// The pane closed with a question about the screen for Chat.
struct AskChat {
  std::string question;
  ScreenAttachment attachment;
};
using TransientDictationEvent = std::variant<Insert, Closed, Attention, AskChat>;

// What the pane reads of the microphone session.
struct PaneStatus {
  std::optional<std::string> error;
  std::optional<std::string> notice;
  std::string speech_text;
  std::uint64_t revision = 0;
  bool live_is_pane = false;             // the live session's owner is the pane's
  std::optional<Uuid> draft;             // the live session's draft identity
  bool foreign_retained = false;         // a retained recording of another owner
  std::uint8_t state = 0;                // 1 to 4 active, 3 recording
  float level = 0;
  std::size_t segments = 0;              // retained audio segments
  // The recovered dictation draft with its recorded edit applied, or why it cannot be.
  std::optional<std::expected<std::string, std::string>> recovered;
  bool active() const { return state >= 1 && state <= 4; }
  bool recording() const { return state == 3; }
};

// The microphone session of the pane's owner (the voice services' in the product, a fake in tests).
class PaneMicrophone {
 public:
  virtual ~PaneMicrophone() = default;
  virtual PaneStatus status() = 0;
  // A new recording of the owner with a live transcript: its draft identity, or the error text.
  virtual std::expected<Uuid, std::string> start() = 0;
  // Raises the stop only; the outcome is ignored.
  virtual void request_stop() = 0;
  // Keeps `text` as the private dictation draft at `revision`; the error text, if any.
  virtual std::optional<std::string> retain(const Uuid& draft, std::uint64_t revision, const std::string& text) = 0;
  // Background: stops within the deadline.
  virtual std::optional<std::string> stop(std::chrono::steady_clock::time_point deadline) = 0;
  // A handle on the running capture for the length of a stop; releasing the last one tells the
  // capture thread to stop, so a stop that timed out still ends the recording.
  virtual std::shared_ptr<void> hold() { return nullptr; }
  // Background: clears the owner's retained audio segments.
  virtual std::optional<std::string> clear_audio() = 0;
  // Background: recovers unfinished recording and dictation drafts.
  virtual std::optional<std::string> recover() = 0;
};

// Cleans a transcript for the destination application it names (blocking; run in the background).
using TextPipeline = std::function<std::string(const std::string& text, const std::optional<std::string>& destination)>;
// Writes the text to the clipboard and reads it back: true when the read-back equals it.
using CopyVerified = std::function<bool(const std::string& text)>;

struct PaneContext {
  std::filesystem::path directory;  // the pane's private dictation directory
  std::shared_ptr<PaneMicrophone> microphone;
  TextPipeline pipeline;
  CopyVerified copy;
};

class TransientDictation {
 public:
  using Clock = std::chrono::steady_clock;
  explicit TransientDictation(PaneContext context, bool reduce_motion = false);
  // Freed with the pane: a pending native insertion gives up and the pane's own recording is asked
  // to stop (another owner's goes on); the microphone handle is released with the members.
  ~TransientDictation();
  TransientDictation(TransientDictation&&) = default;
  TransientDictation& operator=(TransientDictation&&) = default;

  // The voice shortcut: refused with the sentence while another recording of the workspace (a
  // memo capture or chat dictation, `other_recording`) records, while a job runs or while the pane
  // settles for quit. `bind_target` names the external window focused now; it is asked only when
  // nothing is retained.
  std::optional<std::string> open(const std::function<std::shared_ptr<linux_voice::NativeInsertion>()>& bind_target,
                                  bool other_recording = false);
  void submit(FinishAction action);
  std::optional<std::string> handle_named_action(std::string_view name);
  // A key pressed in the pane: true when it was the pane's.
  bool handle_key(const glaze::Keystroke& keystroke, Clock::time_point now = Clock::now());
  // The workspace's answer to Insert: takes the pending text and asks the native insertion for it.
  void deliver_pending(linux_voice::DesktopIdentity& desktop);
  void on_insertion_outcome(const linux_voice::NativeInsertionOutcome& outcome, const std::string& text);
  // The eye capture while this pane records: true when the pane took it.
  bool attach_screen(ScreenAttachment attachment);
  // Chat's answer to AskChat: accepted (none) clears the dictation; a refusal keeps it with the refusal shown.
  void chat_answered(const std::optional<std::string>& refusal);

  // Applies a finished job and, while recording, the newest live text: true when something shown changed.
  bool tick(std::chrono::milliseconds wait = std::chrono::milliseconds(0));
  bool wants_ticks() const { return job_.has_value() || (open_ && polling_); }
  std::vector<TransientDictationEvent> take_events() { return std::exchange(events_, {}); }

  // The quit protocol's flag: jobs finish without reopening, restarting or asking for attention.
  void set_shutting_down(bool value);
  // Quitting: nothing reopens or restarts, a pending insertion is asked to give up and the pane's
  // recording to stop. The returned background step stops the recording and waits for the
  // insertion to settle, both by one deadline counted from now, then lets go of its microphone
  // handle: none, the stop's error, or why the insertion is still settling.
  std::function<std::optional<std::string>()> begin_shutdown();
  // Asks a pending native insertion to give up; the text stays retained either way.
  void cancel_insertion() {
    if (insertion_) insertion_->cancel();
  }

  bool is_open() const { return open_; }
  bool busy() const { return busy_; }
  bool shutting_down() const { return shutting_down_; }
  bool recording() const { return status_.recording(); }
  bool attempted() const { return attempted_; }
  bool insertion_pending() const { return insertion_pending_; }
  const std::string& transcript() const { return transcript_; }
  const std::optional<std::string>& message() const { return message_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& pending_text() const { return pending_text_; }
  const std::optional<ScreenAttachment>& screen_attachment() const { return screen_attachment_; }
  const std::optional<Uuid>& draft_id() const { return draft_id_; }
  const PaneStatus& status() const { return status_; }
  bool reduce_motion() const { return reduce_motion_; }
  Clock::time_point created() const { return created_; }
  const PaneContext& context() const { return context_; }

 private:
  using Continuation = std::function<void(TransientDictation&)>;
  void run_job(std::function<Continuation()> work);
  void refresh_status();
  void set_message(std::string text);
  void run_action(FinishAction action);
  void commit_delivery();
  void finish(bool erase);
  void start_recording();
  bool take_queued();
  void emit(TransientDictationEvent event) { events_.push_back(std::move(event)); }

  PaneContext context_;
  bool reduce_motion_ = false;
  Clock::time_point created_ = Clock::now();
  std::string transcript_;
  PaneStatus status_;
  speech::DictationComposer live_{std::string()};
  std::optional<Uuid> draft_id_;
  std::uint64_t last_revision_ = 0;
  std::optional<std::string> pending_text_;
  std::optional<std::string> message_;
  std::optional<ScreenAttachment> screen_attachment_;
  bool attachment_fresh_ = false;
  std::optional<AskChat> chat_request_;
  std::optional<Clock::time_point> last_copy_chord_;
  std::optional<std::future<Continuation>> job_;
  std::shared_ptr<linux_voice::NativeInsertion> insertion_;
  bool open_ = false;
  bool busy_ = false;
  bool insertion_pending_ = false;
  bool attempted_ = false;
  bool recovery_failed_ = false;
  bool shutting_down_ = false;
  bool polling_ = false;
  std::optional<FinishAction> queued_action_;
  std::vector<TransientDictationEvent> events_;
};

// The question a dictation with a screen capture asks Chat.
std::string chat_question(std::string_view transcript, const ScreenAttachment& attachment);

}  // namespace halvo::transient_dictation
