#pragma once
// The quit protocol over the services a workspace of this build has: its draft storage, its
// notice and the platform quit. Every other panel keeps its "absent" default, so its check
// passes and its step is skipped. The final flush (3 s) and the quit flush (2 s) run on the
// background executor with an extra handle of the draft worker; the workspace keeps its own.

#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "glaze/app/app.h"
#include "glaze/app/oneshot.h"
#include "platform/persistence/worker_handle.h"
#include "ui/quit/quit_protocol.h"

namespace halvo::quit {

inline constexpr auto kFinalFlushDeadline = std::chrono::seconds(3);
inline constexpr auto kQuitFlushDeadline = std::chrono::seconds(2);

void write_error_line(const std::string& line);

// The document panel's steps of the quit (all none without a document panel).
struct DocumentQuitHooks {
  std::function<bool()> recovery_check_running;
  // The panel's close: every document saved once within one deadline, or the refusal.
  std::function<void(Done)> prepare_close;
  std::function<bool()> pending_work;
  std::function<void()> refresh_state;
  // A shutdown that was abandoned lets the panel open and close documents again.
  std::function<void()> resume;
  // The application quits without the protocol: the final save of every document.
  std::function<void(Done)> last_step;
  // Supersedes requested note playback and stops the note player; the last steps stop it before
  // they return, since the main loop that would finish a background stop no longer runs.
  std::function<void()> settle_note_audio;
  std::function<void()> stop_note_audio_now;
};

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
  // Stops a running chat dictation recording (none: no dictation, the step passes).
  std::function<void(Done)> stop_chat_dictation;
  // The chat stage: open replies get their time to finish and the conversations are saved
  // (none: no chat panel, the step passes).
  std::function<void(Done)> prepare_chat_shutdown;
  // The music stage: the panel stops taking requests and reports what stays unconfirmed
  // (none: no music panel, the step passes); the pending check follows it.
  std::function<void(Done)> shut_down_music;
  std::function<bool()> music_pending_work;
  // A refused quit makes the panels usable again (none: nothing to reopen).
  std::function<void()> resume_panels;
  // The System stage: the assignments store settles (none: no System panel, the step passes).
  std::function<void(Done)> finish_system_assignments;
  // The Symbols stage: an unsettled insertion refuses, else the preferences flush.
  std::function<void(Done)> shut_down_symbols;
  // Set by name, after the others.
  DocumentQuitHooks document;
  // The scheduled-task runner (none: no runner, each step passes): the gate's suspension, an
  // abandoned quit's resumption, and the last step's stop with its final write.
  std::function<Sentence()> suspend_scheduler;
  std::function<Sentence()> resume_scheduler;
  std::function<void(Done)> stop_scheduler;
  // The Projects owner's stop, at the quit's commit and again at the application's quit (none:
  // no owner, nothing to stop).
  std::function<void()> stop_projects_owner;
  // The dictation pane's stop: its recording and a pending insertion settle (none: the step passes).
  std::function<void(Done)> stop_transient_dictation;
  // The Calculator's history save runs or waits (none: no calculator, nothing to wait for).
  std::function<bool()> calculator_history_saving;
  // The multi tool (none: no panel): a running save of its tools refuses the quit, and its
  // shutdown step ends once its requests and saves have.
  std::function<bool()> tool_update_finishing;
  std::function<void(std::function<void()>)> prepare_auxiliary_panels;
  // The capture controller (none: no controller, nothing saves and nothing records): a Save or
  // a cleanup in flight delays the quit; its shutdown marks it closing and stops the microphone.
  std::function<bool()> capture_saving;
  // A spoken reply is still running (none: no spoken-replies panel).
  std::function<bool()> spoken_reply_pending;
  std::function<bool()> begin_capture_shutdown;
  std::function<void(Done)> stop_capture;
  // The capture drafts a quit saves first: queued (true when any is), then the first started.
  std::function<bool()> queue_capture_draft_saves;
  std::function<void()> run_pending_lifecycle_actions;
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

  bool save_drafts() override { return services_.save_pass(); }
  bool spoken_reply_pending() override { return services_.spoken_reply_pending && services_.spoken_reply_pending(); }
  bool calculator_history_saving() override {
    return services_.calculator_history_saving && services_.calculator_history_saving();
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
  void platform_quit() override { services_.platform_quit(); }
  void show_notice(std::string sentence) override { services_.show_notice(std::move(sentence)); }
  void error_line(std::string line) override { write_error_line(line); }
  void stop_chat_dictation(Done done) override {
    if (!services_.stop_chat_dictation) return done(std::nullopt);
    services_.stop_chat_dictation(std::move(done));
  }
  void stop_transient_dictation(Done done) override {
    if (!services_.stop_transient_dictation) return done(std::nullopt);
    services_.stop_transient_dictation(std::move(done));
  }
  bool tool_update_finishing() override { return services_.tool_update_finishing && services_.tool_update_finishing(); }
  bool capture_or_note_saving() override { return services_.capture_saving && services_.capture_saving(); }
  bool queue_capture_draft_saves() override {
    return services_.queue_capture_draft_saves && services_.queue_capture_draft_saves();
  }
  void run_pending_lifecycle_actions() override {
    if (services_.run_pending_lifecycle_actions) services_.run_pending_lifecycle_actions();
  }
  bool begin_capture_shutdown() override {
    return services_.begin_capture_shutdown && services_.begin_capture_shutdown();
  }
  void stop_capture(Done done) override {
    if (!services_.stop_capture) return done(std::nullopt);
    services_.stop_capture(std::move(done));
  }
  void prepare_auxiliary_panels(std::function<void()> done) override {
    if (!services_.prepare_auxiliary_panels) return done();
    services_.prepare_auxiliary_panels(std::move(done));
  }
  void shut_down_music(Done done) override {
    if (!services_.shut_down_music) return done(std::nullopt);
    services_.shut_down_music(std::move(done));
  }
  void shut_down_symbols(Done done) override {
    if (!services_.shut_down_symbols) return done(std::nullopt);
    services_.shut_down_symbols(std::move(done));
  }
  void finish_system_assignments(Done done) override {
    if (!services_.finish_system_assignments) return done(std::nullopt);
    services_.finish_system_assignments(std::move(done));
  }
    bool music_pending_work() override { return services_.music_pending_work && services_.music_pending_work(); }
  void prepare_chat_shutdown(Done done) override {
    if (!services_.prepare_chat_shutdown) return done(std::nullopt);
    services_.prepare_chat_shutdown(std::move(done));
  }
  void settle_note_audio() override {
    if (services_.document.settle_note_audio) services_.document.settle_note_audio();
  }
  bool document_recovery_check_running() override {
    return services_.document.recovery_check_running && services_.document.recovery_check_running();
  }
  void prepare_document_close(Done done) override {
    if (!services_.document.prepare_close) return done(std::nullopt);
    services_.document.prepare_close(std::move(done));
  }
  bool document_pending_work() override { return services_.document.pending_work && services_.document.pending_work(); }
  void refresh_document_state() override {
    if (services_.document.refresh_state) services_.document.refresh_state();
  }
  Sentence suspend_scheduler() override {
    return services_.suspend_scheduler ? services_.suspend_scheduler() : std::nullopt;
  }
  Sentence resume_scheduler() override { return services_.resume_scheduler ? services_.resume_scheduler() : std::nullopt; }
  void stop_projects_owner() override {
    if (services_.stop_projects_owner) services_.stop_projects_owner();
  }
  // A refused quit makes every panel usable again: the documents and the music panel.
  void resume_panels() override {
    if (services_.document.resume) services_.document.resume();
    if (services_.resume_panels) services_.resume_panels();
  }

 private:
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
  void mark_closing() override {
    if (services_.mark_closing) services_.mark_closing();
  }
  void save_drafts() override { (void)services_.save_pass(); }
  void settle_note_audio() override {
    if (services_.document.stop_note_audio_now) services_.document.stop_note_audio_now();
  }
  void document_quit(Done done) override {
    if (!services_.document.last_step) return done(std::nullopt);
    services_.document.last_step(std::move(done));
  }
  void stop_scheduler(Done done) override {
    if (!services_.stop_scheduler) return done(std::nullopt);
    services_.stop_scheduler(std::move(done));
  }
  void stop_projects_owner() override {
    if (services_.stop_projects_owner) services_.stop_projects_owner();
  }
  void quit_flush(Done done) override {
    auto worker = services_.worker();
    if (!worker) return done(std::nullopt);
    flush_on_background<T>(app_, std::move(worker), kQuitFlushDeadline, [done = std::move(done)](FlushOutcome o) {
      done(o.confirmed ? Sentence() : Sentence(std::move(o.failure)));
    });
  }
  void error_line(std::string line) override { write_error_line(line); }

 private:
  glaze::App& app_;
  ShellServices<T> services_;
};

// The application-quit observer: every last step, then one line per unfinished one.
template <class T>
glaze::Subscription observe_application_quit(glaze::App& app, std::function<std::optional<ShellServices<T>>()> services) {
  return app.on_app_quit([services = std::move(services)](glaze::App& app) -> glaze::Future<void> {
    auto current = services();
    if (!current) co_return;  // the workspace is gone: nothing to wait for
    auto steps = std::make_shared<ShellLastSteps<T>>(app, std::move(*current));
    auto [sender, receiver] = glaze::oneshot<bool>();
    auto shared = std::make_shared<glaze::OneShotSender<bool>>(std::move(sender));
    run_last_steps(*steps, [shared, steps] { (void)std::move(*shared).send(true); });
    (void)co_await std::move(receiver);
  });
}

}  // namespace halvo::quit
