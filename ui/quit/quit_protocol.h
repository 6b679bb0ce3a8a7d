#pragma once
// Quitting the workspace in two phases, written against the panels it asks rather than against
// the panels themselves, so it runs the same with the workspace's real panels, with the few that
// exist in a build, or with scripted ones.
//
// Phase one, the gate: `QuitProtocol::prepare_quit` asks each panel in a fixed order whether
// durable work is in flight and refuses with that work's sentence. Phase two, the ordered
// shutdown: every subsystem is stopped one at a time, each step reporting success or a sentence;
// the first sentence abandons the shutdown, resumes the panels and becomes the notice. Only a
// complete shutdown with drafts flushed and native services retired asks the platform to quit.
//
// Everything here runs on the main thread. Asynchronous steps take a `Done` callback that the
// panel calls exactly once, on the main thread, when its step has ended; callbacks of a shutdown
// that was abandoned meanwhile are ignored. A panel that does not exist in the build keeps the
// default of its hook, which is "absent": its check passes and its step is skipped.

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/uuid/uuid.h"

namespace halvo::quit {

// The outcome of one step: none on success, else the step's sentence.
using Sentence = std::optional<std::string>;
using Done = std::function<void(Sentence)>;

// The gate's sentences, in the order they are checked.
inline constexpr std::string_view kNotesCreating = "Wait for the Notes creation to finish before quitting.";
inline constexpr std::string_view kSpokenReplyPending =
    "Finish or stop the spoken reply and wait for its actual provider receipt before quitting.";
inline constexpr std::string_view kAccountLibraryBusy =
    "Finish or cancel the native account-library operation before quitting.";
inline constexpr std::string_view kNotesPasteSettling =
    "The exact Notes paste is still settling. Its receipt must return before Halvo closes.";
inline constexpr std::string_view kQuicklinkLaunchPending =
    "Wait for the native Quicklink launch acknowledgement before quitting.";
inline constexpr std::string_view kReviewedCommandRunning =
    "Wait for the reviewed command's actual completion before quitting.";
inline constexpr std::string_view kToolUpdateFinishing = "Finishing the saved tool update before quitting.";
inline constexpr std::string_view kCalculatorHistorySaving = "Finishing the Calculator history save before quitting.";
inline constexpr std::string_view kPluginsBusy =
    "Wait for plugin installation or execution to finish, or cancel the pending run before quitting.";
inline constexpr std::string_view kDocumentRecoveryCheck = "Finish the document recovery check before quitting.";
inline constexpr std::string_view kFinishingNoteSave = "Finishing the note save before quitting.";
inline constexpr std::string_view kSavingCaptureDrafts = "Saving capture drafts before quitting.";
inline constexpr std::string_view kDraftStorageUnavailable =
    "Draft storage is unavailable. Save your work before quitting.";
// Draft storage is opened once, at start: without it nothing can ever be flushed, and putting
// its folder back does not bring it, so the refusal alone would keep the window open for good
// (its own close asks the same quit). The next quit right after it is taken as the confirmation.
inline constexpr std::string_view kQuitAgainWithoutDrafts = " Quit again to close without saving drafts.";
// Chat's private storage, opened once at start too: missing since then, its conversations can
// never be written in this run, and the same way out says what it leaves unwritten.
inline constexpr std::string_view kQuitAgainWithoutConversations =
    " Quit again to close without saving the conversations.";
inline constexpr std::string_view kQuitAgainWithoutDraftsOrConversations =
    " Quit again to close without saving drafts or conversations.";
// And for the Symbols preferences when their folder refuses the write: each quit writes them
// again, so one after storage came back ends without the offer.
inline constexpr std::string_view kQuitAgainWithoutSymbols =
    " Quit again to close without saving the Symbols preferences.";
// The same way out for a document whose file cannot be written: its draft stays in private
// recovery, and while the quit waits its save is tried again, so it ends once storage is back.
inline constexpr std::string_view kQuitAgainWithoutDocument =
    " Quit again to close without saving it; its draft is kept in private recovery.";
// When private recovery refused the draft too, closing loses the text: the offer says so.
inline constexpr std::string_view kQuitAgainLosingDocument =
    " Its draft could not be kept in private recovery either: quit again to close and lose its unsaved text.";
inline constexpr std::string_view kSchedulerSuspendRefused = "Scheduled tasks could not suspend for shutdown: ";
inline constexpr std::string_view kCaptureNeedsAttention = "Quitting was cancelled because capture needs attention: ";

// The ordered shutdown's sentences.
inline constexpr std::string_view kSettingsBusy =
    "Wait for Settings to finish its current save or connection check before quitting.";
inline constexpr std::string_view kAccountLibraryUnavailable = "Account library ownership is unavailable.";
inline constexpr std::string_view kDictationUnfinished = "Dictation shutdown is unfinished: ";
inline constexpr std::string_view kSettingsUnfinished = "Settings shutdown is unfinished: ";
inline constexpr std::string_view kSymbolsUnfinished = "Symbols shutdown is unfinished: ";
inline constexpr std::string_view kSystemUnfinished = "System assignments are unfinished: ";
inline constexpr std::string_view kMusicUnfinished = "Music shutdown is unfinished: ";
inline constexpr std::string_view kMusicChanged =
    "Music changed during shutdown. Check its current provider state before repeating an action.";
inline constexpr std::string_view kCaptureWorkersActive =
    "Capture workers are still active. Wait for them to settle before quitting.";
inline constexpr std::string_view kCaptureUnfinished = "Capture shutdown is unfinished: ";
inline constexpr std::string_view kDraftDictationUnfinished = "Draft dictation shutdown is unfinished: ";
inline constexpr std::string_view kDocumentUnfinished = "Document shutdown is unfinished: ";
inline constexpr std::string_view kDocumentChanged = "The document changed during shutdown. Its latest draft is retained.";
inline constexpr std::string_view kConversationUnfinished = "Conversation shutdown is unfinished: ";
inline constexpr std::string_view kDraftStorageBecameUnavailable =
    "Draft storage became unavailable; your work remains open.";
inline constexpr std::string_view kDraftsUnsaved = "Drafts are unsaved: ";
inline constexpr std::string_view kCaptureChanged = "Capture changed during shutdown; its draft remains open.";
inline constexpr std::string_view kDisplayUnfinished = "Display shutdown is unfinished: ";
inline constexpr std::string_view kAccessibilityShutdownFailed = "Native accessibility shutdown failed: ";
inline constexpr std::string_view kSchedulerResumeRefused = "Scheduled-task resumption was refused: ";
inline constexpr std::string_view kProjectResumeRefused = "Project resumption was refused: ";
// The flush and document rounds repeat while drafts or the document keep changing; a bound keeps
// a panel that changes on every round from holding the shutdown open for ever.
inline constexpr std::uint32_t kMaxFlushRounds = 8;
inline constexpr std::string_view kFlushRoundsExhausted =
    "Drafts kept changing during shutdown after 8 flush rounds; your work remains open.";

// Where a close without saving leaves work unwritten: the drafts, the open documents, the Symbols
// preferences, or the conversations when Chat's private storage has been missing since start.
// Each is agreed to on its own, so giving up one never skips writing another.
enum class Storage : std::uint8_t { drafts, document, symbols, chat };
inline constexpr std::size_t kStorageCount = 4;

// A refused document write is tried again this often while a quit waits for it.
inline constexpr std::uint32_t kDocumentRetryMilliseconds = 2000;

// What a final flush confirmed: the revision it waited for, or the rejection's text.
struct FlushOutcome {
  std::optional<std::uint64_t> confirmed;
  std::string failure;  // set when `confirmed` is none
};
using FlushDone = std::function<void(FlushOutcome)>;

// The panels and services of the workspace, as the quit protocol sees them.
class QuitPanels {
 public:
  virtual ~QuitPanels() = default;

  // ---- the gate ----
  virtual bool notes_creating() { return false; }
  virtual bool spoken_reply_pending() { return false; }
  virtual bool account_library_busy() { return false; }
  virtual void settle_note_audio() {}
  virtual bool notes_paste_pending() { return false; }
  virtual void cancel_notes_paste() {}
  virtual bool quicklink_launch_pending() { return false; }
  virtual bool reviewed_command_running() { return false; }
  virtual bool tool_update_finishing() { return false; }
  virtual bool calculator_history_saving() { return false; }
  virtual bool plugins_busy() { return false; }
  virtual bool document_recovery_check_running() { return false; }
  // The capture is saving (as last observed) or note saves are in flight.
  virtual bool capture_or_note_saving() { return false; }
  // Queues the capture drafts that must be saved; true when the queue is not empty then.
  virtual bool queue_capture_draft_saves() { return false; }
  virtual void run_pending_lifecycle_actions() {}
  // The save pass; false when there is no draft persistence worker.
  virtual bool save_drafts() { return false; }
  // None when no scheduled-task runner exists or it suspended; else the runner's error.
  virtual Sentence suspend_scheduler() { return std::nullopt; }
  // How many writes to `storage` have succeeded so far: an offer to close without saving lasts
  // only while this stays as it was when the offer was made.
  virtual std::uint64_t confirmed_writes(Storage) { return 0; }

  // ---- the commit ----
  virtual void cancel_surface_task() {}
  // The account-library ownership check, run in the background.
  virtual void check_account_library(Done done) { done(std::nullopt); }
  virtual void stop_projects_owner() {}
  // Cubbo, micro-VM, native commands and multi tool: they cannot fail.
  virtual void prepare_auxiliary_panels(std::function<void()> done) { done(); }
  virtual void stop_transient_dictation(Done done) { done(std::nullopt); }
  virtual bool settings_busy() { return false; }

  // ---- the stages ----
  virtual void shut_down_symbols(Done done) { done(std::nullopt); }
  // The Symbols stage was refused only for a preferences write that storage refused, not for an
  // insertion still unsettled or a write still under way.
  virtual bool symbols_write_refused() { return false; }
  virtual void finish_system_assignments(Done done) { done(std::nullopt); }
  virtual void shut_down_music(Done done) { done(std::nullopt); }
  virtual bool music_pending_work() { return false; }
  // Marks the capture closing and clears the recording recovery; true when it is saving, has
  // a save pending or a recovery running.
  virtual bool begin_capture_shutdown() { return false; }
  virtual void stop_capture(Done done) { done(std::nullopt); }
  virtual void stop_chat_dictation(Done done) { done(std::nullopt); }
  virtual void prepare_document_close(Done done) { done(std::nullopt); }
  virtual bool document_pending_work() { return false; }
  // The document step was refused only because files could not be written (a full disk, a
  // folder without write permission), not for a conflict, marked text or work in flight.
  virtual bool document_write_refused() { return false; }
  // Tries the refused document writes again in the background; `done(true)` on the main thread
  // once every document is saved.
  virtual void retry_document_writes(std::function<void(bool)> done) { done(false); }
  // Runs `tick` on the main thread after kDocumentRetryMilliseconds (never, by default).
  virtual void after_retry_interval(std::function<void()>) {}
  virtual void refresh_document_state() {}
  virtual void prepare_chat_shutdown(Done done) { done(std::nullopt); }
  // Chat's private conversation storage (or its persistence) has been missing since start:
  // nothing can take the conversations in this run.
  virtual bool chat_storage_missing() { return false; }
  // The Chat stage's `sentence` is that missing storage's; a busy sentence is not.
  virtual bool chat_storage_refused(std::string_view /*sentence*/) { return false; }
  // The final flush of the draft worker (an extra handle, 3 seconds, in the background).
  virtual void final_flush(FlushDone done) { done(FlushOutcome{0, {}}); }
  virtual bool capture_busy_again() { return false; }
  virtual bool draft_save_pending() { return false; }
  virtual std::uint64_t latest_submitted_revision() { return 0; }
  virtual void close_private_pages() {}
  virtual bool has_display_runtime() { return false; }
  // Raises the stop request and retires the runtime within 3 seconds, in the background.
  virtual void retire_display(Done done) { done(std::nullopt); }
  // None on success, else the adapter's failure.
  virtual Sentence shut_down_accessibility() { return std::nullopt; }
  virtual void platform_quit() {}

  // ---- abandoning ----
  // Dictation, chat dictation, document, chat, symbols, music and capture resume.
  virtual void resume_panels() {}
  // None when no runner was suspended or it resumed; else its refusal.
  virtual Sentence resume_scheduler() { return std::nullopt; }
  virtual Sentence resume_projects() { return std::nullopt; }

  // ---- where sentences go ----
  virtual void show_notice(std::string sentence) = 0;
  // Takes `sentence` away from the notice, if it is still what the notice says.
  virtual void withdraw_notice(const std::string&) {}
  virtual void error_line(std::string line) = 0;
};

enum class GateOutcome : std::uint8_t { Refused, AlreadyClosing, Committed };

class QuitProtocol {
 public:
  explicit QuitProtocol(QuitPanels& panels);
  ~QuitProtocol();
  QuitProtocol(const QuitProtocol&) = delete;
  QuitProtocol& operator=(const QuitProtocol&) = delete;

  // The gate; on the commit it starts the ordered shutdown.
  GateOutcome prepare_quit();

  bool closing() const { return closing_; }
  bool quit_after_save() const { return quit_after_save_; }
  void clear_quit_after_save() { quit_after_save_ = false; }
  bool native_services_retired() const { return native_services_retired_; }  // kept for tests, which read it through the protocol
  // The application-quit observer's step 4 sets the flag without a shutdown of its own.
  void mark_closing() { closing_ = true; }

  // A capture save (or cleanup acknowledgement) ended: a failure cancels a waiting quit; a
  // success with nothing further pending resumes it.
  void capture_save_finished(bool succeeded, bool more_pending);
  // A capture snapshot carried a status text while nothing is saving: a waiting quit is cancelled.
  void capture_needs_attention(std::string_view status);
  // After a save pass: an offer to close without saving whose storage has saved since no longer
  // holds, and its sentence leaves the notice, so the screen does not promise what the next
  // quit will not do.
  void withdraw_lapsed_offer();

 private:
  struct Run;
  void commit(std::bitset<kStorageCount> without);
  void abort_quit(std::string sentence);
  void stage_preparation(std::shared_ptr<Run> run);
  void stage_symbols(std::shared_ptr<Run> run);
  void stage_system(std::shared_ptr<Run> run);
  void stage_music(std::shared_ptr<Run> run);
  void stage_capture(std::shared_ptr<Run> run);
  void stage_chat_dictation(std::shared_ptr<Run> run);
  void begin_document_shutdown(std::shared_ptr<Run> run, bool include_chat);
  void keep_document_in_recovery(std::shared_ptr<Run> run, std::string refusal);
  void stage_chat(std::shared_ptr<Run> run);
  void start_final_flush(std::shared_ptr<Run> run);
  void after_flush(std::shared_ptr<Run> run, FlushOutcome flushed);
  // A callback that runs `then` only while `run` is the current shutdown.
  Done step(std::shared_ptr<Run> run, std::function<void(Sentence)> then);

  QuitPanels& panels_;
  bool closing_ = false;
  bool quit_after_save_ = false;
  bool native_services_retired_ = false;
  bool storage_refusal_shown_ = false;
  // A shutdown stopped on a write that failed and offered to close without saving what that
  // storage (and any the user already agreed to leave) holds. It lapses once one of them has
  // saved again, so a later fault asks again.
  struct Offer {
    std::bitset<kStorageCount> without;
    std::array<std::uint64_t, kStorageCount> writes_at_offer{};
    std::string shown;  // the sentence that made the offer
  };
  bool offer_lapsed(const Offer& offer);
  void offer_close_without_saving(const std::shared_ptr<Run>& run, Storage storage);
  std::bitset<kStorageCount> accepted_offer();
  void retry_document(std::uint64_t serial);
  std::optional<Offer> offer_;
  // A quit refused for a document write waits for storage: its save is retried until it lands
  // (and the quit runs again) or another quit or refusal replaces the wait.
  std::uint64_t document_retry_serial_ = 0;
  bool document_retry_pending_ = false;
  std::shared_ptr<Run> run_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// ---- the last steps at application quit ----

// The services the application-quit observer asks. While the application quits its main loop no
// longer runs, so a started task reports from whichever thread it ends on. Absent ones keep
// their defaults.
class LastStepServices {
 public:
  virtual ~LastStepServices() = default;
  virtual void settle_note_audio() {}
  virtual void cancel_native_insertions() {}
  virtual void retain_dictation_recovery() {}
  virtual void mark_closing() {}
  virtual void check_account_library(Done done) { done(std::nullopt); }
  virtual void stop_scheduler(Done done) { done(std::nullopt); }
  virtual void stop_projects_owner() {}
  virtual void prepare_auxiliary_panels(std::function<void()> done) { done(); }
  virtual Sentence shut_down_accessibility() { return std::nullopt; }
  virtual void stop_capture(Done done) { done(std::nullopt); }
  virtual void document_quit(Done done) { done(std::nullopt); }
  virtual void finish_system_assignments(Done done) { done(std::nullopt); }
  virtual void finish_symbols(Done done) { done(std::nullopt); }
  virtual void finish_music(Done done) { done(std::nullopt); }
  virtual void retire_display(Done done) { done(std::nullopt); }
  virtual void save_drafts() {}
  virtual void quit_flush(Done done) { done(std::nullopt); }
  virtual void source_policy(std::function<void()> done) { done(); }
  virtual void stop_semantic_worker(Done done) { done(std::nullopt); }
  virtual void error_line(std::string line) = 0;
};

inline constexpr std::string_view kSourcesIndexingUnfinished = "Halvo quit with unfinished Sources indexing: ";
inline constexpr std::string_view kMobileLibraryUnfinished = "Halvo quit with unfinished mobile-library shutdown: ";
inline constexpr std::string_view kScheduledTaskUnfinished = "Halvo quit with unfinished scheduled-task shutdown: ";
inline constexpr std::string_view kRecordingRecoveryUnfinished = "Halvo quit with unfinished recording recovery: ";
inline constexpr std::string_view kDocumentRecoveryUnfinished = "Halvo quit with unfinished document recovery: ";
inline constexpr std::string_view kSystemAssignmentsUnfinished = "Halvo quit with unfinished System assignments: ";
inline constexpr std::string_view kSymbolsPreferencesUnfinished = "Halvo quit with unfinished Symbols preferences: ";
inline constexpr std::string_view kMusicActionsUnfinished = "Halvo quit with unfinished Music actions: ";
inline constexpr std::string_view kUnsavedDrafts = "Halvo quit with unsaved drafts: ";
inline constexpr std::string_view kDisplayCustodyUnfinished = "Halvo quit with unfinished Display custody: ";

// Starts every last step at once, then reports the failures in the fixed order, one line each;
// `finished` runs once all have ended, on the thread of the step that ended last.
void run_last_steps(LastStepServices& services, std::function<void()> finished);

// The document quit task's result from the outcomes of the store's pending writes, in order.
// Each write is saved (no error) or failed, and names the save it belongs to.
struct DocumentWriteOutcome {
  std::optional<std::string> error;
  Uuid save_identity;
};
struct DocumentQuitResult {
  // Every error, in order, joined by a line break; none when every write was saved.
  Sentence failure;
  // Without a failure: the index of the saved receipt, the one saved write of the expected save.
  // A saved write of any other save confirms nothing the panel waits for and is dropped.
  std::optional<std::size_t> receipt;
};
DocumentQuitResult document_quit_result(const std::vector<DocumentWriteOutcome>& outcomes,
                                        const std::optional<Uuid>& expected);

}  // namespace halvo::quit
