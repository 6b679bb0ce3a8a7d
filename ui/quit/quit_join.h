#pragma once
// One panel's part of quitting: the gate's questions, its shutdown stage, its resumption after a
// refused quit and its last step at application quit. The workspace keeps one join per panel,
// and the quit walks all of them at every step, so what a panel does when Halvo quits lives in
// its join and nowhere else. A join names the steps it answers; the quit calls a join only for
// those, and a check over every join finds a step that no panel answers.

#include <bitset>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <vector>

#include "ui/quit/quit_protocol.h"

namespace halvo::quit {

// Every step a panel may answer, gate first, in the quit's order.
enum class QuitStep : std::uint8_t {
  // ---- the gate ----
  NotesCreating,
  SpokenReplyPending,
  AccountLibraryBusy,
  SettleNoteAudio,
  NotesPastePending,  // with its cancellation
  QuicklinkLaunchPending,
  ReviewedCommandRunning,
  ToolUpdateFinishing,
  CalculatorHistorySaving,
  PluginsBusy,
  DocumentRecoveryCheck,
  CaptureOrNoteSaving,
  CaptureDraftSaves,  // queue_capture_draft_saves and run_pending_lifecycle_actions
  SuspendScheduler,
  // ---- the commit ----
  CancelSurfaceTask,
  CheckAccountLibrary,
  StopProjectsOwner,
  PrepareAuxiliaryPanels,
  StopTransientDictation,
  SettingsBusy,
  // ---- the stages ----
  Symbols,
  SystemAssignments,
  Music,            // shut_down_music and music_pending_work
  Capture,          // begin_capture_shutdown, stop_capture and capture_busy_again
  ChatDictation,
  Document,         // prepare_document_close, document_pending_work, refresh_document_state and
                    // the refused writes: document_write_refused, retry_document_writes and
                    // confirmed_document_writes
  Chat,
  PrivatePages,
  Display,          // has_display_runtime and retire_display
  Accessibility,
  // ---- abandoning ----
  ResumePanels,
  ResumeScheduler,
  ResumeProjects,
  // ---- the last steps at application quit ----
  LastNoteAudio,
  LastNativeInsertions,
  LastDictationRecovery,
  LastAccountLibrary,
  LastScheduler,
  LastProjectsOwner,
  LastAuxiliaryPanels,
  LastAccessibility,
  LastCapture,
  LastDocument,
  LastSystemAssignments,
  LastSymbols,
  LastMusic,
  LastDisplay,
  LastSourcePolicy,
  LastSemanticWorker,
  Count
};

inline constexpr std::size_t kQuitStepCount = static_cast<std::size_t>(QuitStep::Count);
using QuitSteps = std::bitset<kQuitStepCount>;

inline QuitSteps quit_steps(std::initializer_list<QuitStep> steps) {
  QuitSteps set;
  for (QuitStep s : steps) set.set(static_cast<std::size_t>(s));
  return set;
}

// The steps some panel of the workspace must answer: every step but those a build without the
// panel may lack are listed here, so a panel that joins without its part of the quit is found.
QuitSteps required_quit_steps();
std::string_view quit_step_name(QuitStep step);  // kept for the table test over every join, which names the step it misses

class QuitJoin {
 public:
  virtual ~QuitJoin() = default;
  // The panel's name, for the check over every join.
  virtual std::string_view panel() const = 0;
  // The steps below that this join answers; the others are never called.
  virtual QuitSteps answers() const = 0;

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
  virtual bool capture_or_note_saving() { return false; }
  virtual bool queue_capture_draft_saves() { return false; }
  virtual void run_pending_lifecycle_actions() {}
  virtual Sentence suspend_scheduler() { return std::nullopt; }

  // ---- the commit ----
  virtual void cancel_surface_task() {}
  virtual void check_account_library(Done done) { done(std::nullopt); }
  virtual void stop_projects_owner() {}
  virtual void prepare_auxiliary_panels(std::function<void()> done) { done(); }
  virtual void stop_transient_dictation(Done done) { done(std::nullopt); }
  virtual bool settings_busy() { return false; }

  // ---- the stages ----
  virtual void shut_down_symbols(Done done) { done(std::nullopt); }
  // The Symbols stage failed on a preferences write that storage refused, not on an insertion.
  virtual bool symbols_write_refused() { return false; }
  virtual std::uint64_t confirmed_symbols_writes() { return 0; }
  virtual void finish_system_assignments(Done done) { done(std::nullopt); }
  virtual void shut_down_music(Done done) { done(std::nullopt); }
  virtual bool music_pending_work() { return false; }
  virtual bool begin_capture_shutdown() { return false; }
  virtual void stop_capture(Done done) { done(std::nullopt); }
  virtual bool capture_busy_again() { return false; }
  virtual void stop_chat_dictation(Done done) { done(std::nullopt); }
  virtual void prepare_document_close(Done done) { done(std::nullopt); }
  virtual bool document_pending_work() { return false; }
  virtual bool document_write_refused() { return false; }
  virtual void retry_document_writes(std::function<void(bool)> done) { done(false); }
  virtual std::uint64_t confirmed_document_writes() { return 0; }
  virtual void refresh_document_state() {}
  virtual void prepare_chat_shutdown(Done done) { done(std::nullopt); }
  // Chat's private storage has been missing since start; `sentence`, the Chat stage's answer,
  // is that storage's.
  virtual bool chat_storage_missing() { return false; }
  virtual bool chat_storage_refused(std::string_view /*sentence*/) { return false; }
  virtual void close_private_pages() {}
  virtual bool has_display_runtime() { return false; }
  virtual void retire_display(Done done) { done(std::nullopt); }
  virtual Sentence shut_down_accessibility() { return std::nullopt; }

  // ---- abandoning ----
  virtual void resume_panels() {}
  virtual Sentence resume_scheduler() { return std::nullopt; }
  virtual Sentence resume_projects() { return std::nullopt; }

  // ---- the last steps: the main loop no longer runs, so a step reports from its own thread ----
  virtual void last_settle_note_audio() {}
  virtual void last_cancel_native_insertions() {}
  virtual void last_retain_dictation_recovery() {}
  virtual void last_check_account_library(Done done) { done(std::nullopt); }
  virtual void last_stop_scheduler(Done done) { done(std::nullopt); }
  virtual void last_stop_projects_owner() {}
  virtual void last_prepare_auxiliary_panels(std::function<void()> done) { done(); }
  virtual Sentence last_shut_down_accessibility() { return std::nullopt; }
  virtual void last_stop_capture(Done done) { done(std::nullopt); }
  virtual void last_document_quit(Done done) { done(std::nullopt); }
  virtual void last_finish_system_assignments(Done done) { done(std::nullopt); }
  virtual void last_finish_symbols(Done done) { done(std::nullopt); }
  virtual void last_finish_music(Done done) { done(std::nullopt); }
  virtual void last_retire_display(Done done) { done(std::nullopt); }
  virtual void last_source_policy(std::function<void()> done) { done(); }
  virtual void last_stop_semantic_worker(Done done) { done(std::nullopt); }
};

// Every join of the workspace, asked step by step in the order they were joined.
class JoinWalk {
 public:
  JoinWalk() = default;
  explicit JoinWalk(std::vector<std::shared_ptr<QuitJoin>> joins);
  const std::vector<std::shared_ptr<QuitJoin>>& joins() const { return joins_; }
  QuitSteps answered() const;

  // True when any join that answers `step` says so.
  bool any(QuitStep step, const std::function<bool(QuitJoin&)>& ask) const;
  void each(QuitStep step, const std::function<void(QuitJoin&)>& act) const;
  // The first sentence of the joins that answer `step`.
  Sentence first(QuitStep step, const std::function<Sentence(QuitJoin&)>& ask) const;
  // The joins that answer `step`, one after another; the first sentence ends the step.
  void in_turn(QuitStep step, std::function<void(QuitJoin&, Done)> start, Done done) const;
  void in_turn_plain(QuitStep step, std::function<void(QuitJoin&, std::function<void()>)> start,
                     std::function<void()> done) const;

 private:
  std::vector<std::shared_ptr<QuitJoin>> joins_;
};

}  // namespace halvo::quit
