#pragma once
// The quit protocol over a workspace: its own draft storage, notice and platform quit, and every
// panel's part through the panel's join (quit_join.h). The final flush (3 s) and the quit flush (2 s) run on the
// background executor with an extra handle of the draft worker; the workspace keeps its own.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glaze/app/app.h"
#include "glaze/app/oneshot.h"
#include "platform/persistence/worker_handle.h"
#include "ui/quit/quit_join.h"
#include "ui/quit/quit_protocol.h"

namespace halvo::quit {

inline constexpr auto kFinalFlushDeadline = std::chrono::seconds(3);
inline constexpr auto kQuitFlushDeadline = std::chrono::seconds(2);

void write_error_line(const std::string& line);

template <class T>
struct ShellServices {
  // The draft worker's handle; an empty one without draft storage.
  std::function<persistence::WorkerHandle<T>()> worker;
  // The save pass: submits the retained state; false without draft storage.
  std::function<bool()> save_pass;
  std::function<void(std::string)> show_notice;
  std::function<void()> platform_quit;
  // The application-quit observer marks the workspace closing (none: nothing to mark).
  std::function<void()> mark_closing;
  // Every panel's part of the quit, asked in this order.
  JoinWalk joins;
  // Clears the notice when it still says the given sentence (none: nothing to clear).
  std::function<void(const std::string&)> withdraw_notice;
};

// Flushes an extra handle within `deadline` on a background thread; `done` gets the outcome
// there. The extra handle is released on that thread, so a last release never blocks the caller.
template <class T>
void flush_on_background(glaze::App& app, persistence::WorkerHandle<T> extra, std::chrono::seconds deadline,
                         std::function<void(FlushOutcome)> done) {
  app.background_executor()
      .spawn([extra = std::move(extra), deadline, done = std::move(done)]() mutable {
        auto flushed = extra.flush(std::chrono::steady_clock::now() + deadline);
        extra.reset();
        FlushOutcome outcome;
        if (flushed)
          outcome.confirmed = flushed->target;
        else
          outcome.failure = flushed.error().text();
        done(std::move(outcome));
      })
      .detach();
}

template <class T>
class ShellQuitPanels : public QuitPanels {
 public:
  ShellQuitPanels(glaze::App& app, ShellServices<T> services) : app_(app), services_(std::move(services)) {}
  ~ShellQuitPanels() override { *alive_ = false; }

  // ---- the gate ----
  bool notes_creating() override { return any(QuitStep::NotesCreating, &QuitJoin::notes_creating); }
  bool spoken_reply_pending() override { return any(QuitStep::SpokenReplyPending, &QuitJoin::spoken_reply_pending); }
  bool account_library_busy() override { return any(QuitStep::AccountLibraryBusy, &QuitJoin::account_library_busy); }
  void settle_note_audio() override { each(QuitStep::SettleNoteAudio, &QuitJoin::settle_note_audio); }
  bool notes_paste_pending() override { return any(QuitStep::NotesPastePending, &QuitJoin::notes_paste_pending); }
  void cancel_notes_paste() override { each(QuitStep::NotesPastePending, &QuitJoin::cancel_notes_paste); }
  bool quicklink_launch_pending() override {
    return any(QuitStep::QuicklinkLaunchPending, &QuitJoin::quicklink_launch_pending);
  }
  bool reviewed_command_running() override {
    return any(QuitStep::ReviewedCommandRunning, &QuitJoin::reviewed_command_running);
  }
  bool tool_update_finishing() override { return any(QuitStep::ToolUpdateFinishing, &QuitJoin::tool_update_finishing); }
  bool calculator_history_saving() override {
    return any(QuitStep::CalculatorHistorySaving, &QuitJoin::calculator_history_saving);
  }
  bool plugins_busy() override { return any(QuitStep::PluginsBusy, &QuitJoin::plugins_busy); }
  bool document_recovery_check_running() override {
    return any(QuitStep::DocumentRecoveryCheck, &QuitJoin::document_recovery_check_running);
  }
  bool capture_or_note_saving() override { return any(QuitStep::CaptureOrNoteSaving, &QuitJoin::capture_or_note_saving); }
  bool queue_capture_draft_saves() override {
    return any(QuitStep::CaptureDraftSaves, &QuitJoin::queue_capture_draft_saves);
  }
  void run_pending_lifecycle_actions() override {
    each(QuitStep::CaptureDraftSaves, &QuitJoin::run_pending_lifecycle_actions);
  }
  bool save_drafts() override { return services_.save_pass(); }
  Sentence suspend_scheduler() override {
    return walk().first(QuitStep::SuspendScheduler, [](QuitJoin& j) { return j.suspend_scheduler(); });
  }

  // ---- the commit ----
  void cancel_surface_task() override { each(QuitStep::CancelSurfaceTask, &QuitJoin::cancel_surface_task); }
  void check_account_library(Done done) override {
    turn(QuitStep::CheckAccountLibrary, &QuitJoin::check_account_library, std::move(done));
  }
  void stop_projects_owner() override { each(QuitStep::StopProjectsOwner, &QuitJoin::stop_projects_owner); }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    walk().in_turn_plain(
        QuitStep::PrepareAuxiliaryPanels,
        [](QuitJoin& j, std::function<void()> next) { j.prepare_auxiliary_panels(std::move(next)); }, std::move(done));
  }
  void stop_transient_dictation(Done done) override {
    turn(QuitStep::StopTransientDictation, &QuitJoin::stop_transient_dictation, std::move(done));
  }
  bool settings_busy() override { return any(QuitStep::SettingsBusy, &QuitJoin::settings_busy); }

  // ---- the stages ----
  void shut_down_symbols(Done done) override { turn(QuitStep::Symbols, &QuitJoin::shut_down_symbols, std::move(done)); }
  bool symbols_write_refused() override { return any(QuitStep::Symbols, &QuitJoin::symbols_write_refused); }
  void finish_system_assignments(Done done) override {
    turn(QuitStep::SystemAssignments, &QuitJoin::finish_system_assignments, std::move(done));
  }
  void shut_down_music(Done done) override { turn(QuitStep::Music, &QuitJoin::shut_down_music, std::move(done)); }
  bool music_pending_work() override { return any(QuitStep::Music, &QuitJoin::music_pending_work); }
  bool begin_capture_shutdown() override { return any(QuitStep::Capture, &QuitJoin::begin_capture_shutdown); }
  void stop_capture(Done done) override { turn(QuitStep::Capture, &QuitJoin::stop_capture, std::move(done)); }
  bool capture_busy_again() override { return any(QuitStep::Capture, &QuitJoin::capture_busy_again); }
  void stop_chat_dictation(Done done) override {
    turn(QuitStep::ChatDictation, &QuitJoin::stop_chat_dictation, std::move(done));
  }
  void prepare_document_close(Done done) override {
    turn(QuitStep::Document, &QuitJoin::prepare_document_close, std::move(done));
  }
  bool document_pending_work() override { return any(QuitStep::Document, &QuitJoin::document_pending_work); }
  bool document_write_refused() override { return any(QuitStep::Document, &QuitJoin::document_write_refused); }
  void retry_document_writes(std::function<void(bool)> done) override {
    // Every document join saves, one after another; a refusal of any leaves the wait on.
    walk().in_turn(
        QuitStep::Document,
        [](QuitJoin& j, Done next) {
          j.retry_document_writes([next = std::move(next)](bool saved) {
            next(saved ? Sentence() : Sentence(std::string("unsaved")));
          });
        },
        [done = std::move(done)](Sentence refused) { done(!refused); });
  }
  void after_retry_interval(std::function<void()> tick) override {
    app_.foreground_executor()
        .spawn([alive = std::weak_ptr<bool>(alive_), background = app_.background_executor(), async = app_.to_async(),
                tick = std::move(tick)]() mutable -> glaze::Future<void> {
          co_await background.timer(std::chrono::milliseconds(kDocumentRetryMilliseconds));
          (void)async.update([&](glaze::App&) {
            auto live = alive.lock();
            if (live && *live) tick();
          });
        })
        .detach();
  }
  std::uint64_t confirmed_writes(Storage storage) override {
    if (storage == Storage::drafts) {
      auto worker = services_.worker();
      return worker ? worker.status().committed : 0;
    }
    // Chat's storage is offered up only when it has been missing since start, so it never
    // writes in this run and such an offer lasts until it is taken or another refusal replaces it.
    if (storage == Storage::chat) return 0;
    std::uint64_t total = 0;
    if (storage == Storage::symbols) {
      walk().each(QuitStep::Symbols, [&](QuitJoin& j) { total += j.confirmed_symbols_writes(); });
      return total;
    }
    walk().each(QuitStep::Document, [&](QuitJoin& j) { total += j.confirmed_document_writes(); });
    return total;
  }
  void refresh_document_state() override { each(QuitStep::Document, &QuitJoin::refresh_document_state); }
  void prepare_chat_shutdown(Done done) override { turn(QuitStep::Chat, &QuitJoin::prepare_chat_shutdown, std::move(done)); }
  bool chat_storage_missing() override { return any(QuitStep::Chat, &QuitJoin::chat_storage_missing); }
  bool chat_storage_refused(std::string_view sentence) override {
    return walk().any(QuitStep::Chat, [sentence](QuitJoin& j) { return j.chat_storage_refused(sentence); });
  }
  void final_flush(FlushDone done) override {
    auto worker = services_.worker();
    if (!worker) return done(FlushOutcome{std::nullopt, "Draft storage is unavailable."});
    // The outcome comes back on the main thread, inside no other update.
    auto [sender, receiver] = glaze::oneshot<FlushOutcome>();
    auto shared = std::make_shared<glaze::OneShotSender<FlushOutcome>>(std::move(sender));
    flush_on_background<T>(app_, std::move(worker), kFinalFlushDeadline,
                           [shared](FlushOutcome outcome) { (void)std::move(*shared).send(std::move(outcome)); });
    app_.foreground_executor()
        .spawn([alive = std::weak_ptr<bool>(alive_), async = app_.to_async(), receiver = std::move(receiver),
                done = std::move(done)]() mutable -> glaze::Future<void> {
          auto outcome = co_await std::move(receiver);
          // The next stage runs inside an update, so what it changes is drawn.
          (void)async.update([&](glaze::App&) {
            auto live = alive.lock();
            if (!live || !*live) return;
            if (outcome)
              done(std::move(*outcome));
            else
              done(FlushOutcome{std::nullopt, "The final flush ended without a result."});
          });
        })
        .detach();
  }
  std::uint64_t latest_submitted_revision() override {
    auto worker = services_.worker();
    return worker ? worker.status().last_assigned : 0;
  }
  void close_private_pages() override { each(QuitStep::PrivatePages, &QuitJoin::close_private_pages); }
  bool has_display_runtime() override { return any(QuitStep::Display, &QuitJoin::has_display_runtime); }
  void retire_display(Done done) override { turn(QuitStep::Display, &QuitJoin::retire_display, std::move(done)); }
  Sentence shut_down_accessibility() override {
    return walk().first(QuitStep::Accessibility, [](QuitJoin& j) { return j.shut_down_accessibility(); });
  }
  void platform_quit() override { services_.platform_quit(); }

  // ---- abandoning ----
  void resume_panels() override { each(QuitStep::ResumePanels, &QuitJoin::resume_panels); }
  Sentence resume_scheduler() override {
    return walk().first(QuitStep::ResumeScheduler, [](QuitJoin& j) { return j.resume_scheduler(); });
  }
  Sentence resume_projects() override {
    return walk().first(QuitStep::ResumeProjects, [](QuitJoin& j) { return j.resume_projects(); });
  }

  void show_notice(std::string sentence) override { services_.show_notice(std::move(sentence)); }
  void withdraw_notice(const std::string& sentence) override {
    if (services_.withdraw_notice) services_.withdraw_notice(sentence);
  }
  void error_line(std::string line) override { write_error_line(line); }

 private:
  const JoinWalk& walk() const { return services_.joins; }
  bool any(QuitStep step, bool (QuitJoin::*ask)()) { return walk().any(step, [ask](QuitJoin& j) { return (j.*ask)(); }); }
  void each(QuitStep step, void (QuitJoin::*act)()) { walk().each(step, [act](QuitJoin& j) { (j.*act)(); }); }
  void turn(QuitStep step, void (QuitJoin::*start)(Done), Done done) {
    walk().in_turn(step, [start](QuitJoin& j, Done next) { (j.*start)(std::move(next)); }, std::move(done));
  }

  glaze::App& app_;
  ShellServices<T> services_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The protocol bound to a workspace's services; the workspace keeps it for as long as it lives.
template <class T>
struct WorkspaceQuit {
  WorkspaceQuit(glaze::App& app, ShellServices<T> services) : panels(app, std::move(services)) {}
  ShellQuitPanels<T> panels;
  QuitProtocol protocol{panels};
};

template <class T>
class ShellLastSteps : public LastStepServices {
 public:
  ShellLastSteps(glaze::App& app, ShellServices<T> services) : app_(app), services_(std::move(services)) {}
  void settle_note_audio() override { each(QuitStep::LastNoteAudio, &QuitJoin::last_settle_note_audio); }
  void cancel_native_insertions() override {
    each(QuitStep::LastNativeInsertions, &QuitJoin::last_cancel_native_insertions);
  }
  void retain_dictation_recovery() override {
    each(QuitStep::LastDictationRecovery, &QuitJoin::last_retain_dictation_recovery);
  }
  void mark_closing() override {
    if (services_.mark_closing) services_.mark_closing();
  }
  void check_account_library(Done done) override {
    turn(QuitStep::LastAccountLibrary, &QuitJoin::last_check_account_library, std::move(done));
  }
  void stop_scheduler(Done done) override { turn(QuitStep::LastScheduler, &QuitJoin::last_stop_scheduler, std::move(done)); }
  void stop_projects_owner() override { each(QuitStep::LastProjectsOwner, &QuitJoin::last_stop_projects_owner); }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    walk().in_turn_plain(
        QuitStep::LastAuxiliaryPanels,
        [](QuitJoin& j, std::function<void()> next) { j.last_prepare_auxiliary_panels(std::move(next)); },
        std::move(done));
  }
  Sentence shut_down_accessibility() override {
    return walk().first(QuitStep::LastAccessibility, [](QuitJoin& j) { return j.last_shut_down_accessibility(); });
  }
  void stop_capture(Done done) override { turn(QuitStep::LastCapture, &QuitJoin::last_stop_capture, std::move(done)); }
  void document_quit(Done done) override { turn(QuitStep::LastDocument, &QuitJoin::last_document_quit, std::move(done)); }
  void finish_system_assignments(Done done) override {
    turn(QuitStep::LastSystemAssignments, &QuitJoin::last_finish_system_assignments, std::move(done));
  }
  void finish_symbols(Done done) override { turn(QuitStep::LastSymbols, &QuitJoin::last_finish_symbols, std::move(done)); }
  void finish_music(Done done) override { turn(QuitStep::LastMusic, &QuitJoin::last_finish_music, std::move(done)); }
  void retire_display(Done done) override { turn(QuitStep::LastDisplay, &QuitJoin::last_retire_display, std::move(done)); }
  void save_drafts() override { (void)services_.save_pass(); }
  void quit_flush(Done done) override {
    auto worker = services_.worker();
    if (!worker) return done(std::nullopt);
    flush_on_background<T>(app_, std::move(worker), kQuitFlushDeadline, [done = std::move(done)](FlushOutcome o) {
      done(o.confirmed ? Sentence() : Sentence(std::move(o.failure)));
    });
  }
  void source_policy(std::function<void()> done) override {
    walk().in_turn_plain(
        QuitStep::LastSourcePolicy, [](QuitJoin& j, std::function<void()> next) { j.last_source_policy(std::move(next)); },
        std::move(done));
  }
  void stop_semantic_worker(Done done) override {
    turn(QuitStep::LastSemanticWorker, &QuitJoin::last_stop_semantic_worker, std::move(done));
  }
  void error_line(std::string line) override { write_error_line(line); }

 private:
  const JoinWalk& walk() const { return services_.joins; }
  void each(QuitStep step, void (QuitJoin::*act)()) { walk().each(step, [act](QuitJoin& j) { (j.*act)(); }); }
  void turn(QuitStep step, void (QuitJoin::*start)(Done), Done done) {
    walk().in_turn(step, [start](QuitJoin& j, Done next) { (j.*start)(std::move(next)); }, std::move(done));
  }

  glaze::App& app_;
  ShellServices<T> services_;
};

namespace detail {

inline glaze::Future<void> nothing_to_wait_for() { co_return; }

// Parameters, not captures: they live in the coroutine's own frame for as long as it waits.
inline glaze::Future<void> last_steps_ended(glaze::OneShotReceiver<bool> ended, std::shared_ptr<const void> steps) {
  (void)co_await std::move(ended);
  steps.reset();
}

}  // namespace detail

// The application-quit observer: every last step, then one line per unfinished one. The steps
// start when the observer is called, while the windows and the workspace they hold still exist;
// the application polls the returned future only after it has closed its windows, so a step
// started from inside that future would find the workspace gone and run none of them.
template <class T>
glaze::Subscription observe_application_quit(glaze::App& app, std::function<std::optional<ShellServices<T>>()> services) {
  return app.on_app_quit([services = std::move(services)](glaze::App& app) -> glaze::Future<void> {
    auto current = services();
    if (!current) return detail::nothing_to_wait_for();  // the workspace is gone
    auto steps = std::make_shared<ShellLastSteps<T>>(app, std::move(*current));
    auto [sender, receiver] = glaze::oneshot<bool>();
    auto shared = std::make_shared<glaze::OneShotSender<bool>>(std::move(sender));
    run_last_steps(*steps, [shared, steps] { (void)std::move(*shared).send(true); });
    return detail::last_steps_ended(std::move(receiver), std::move(steps));
  });
}

}  // namespace halvo::quit
