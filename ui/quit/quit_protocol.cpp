#include "ui/quit/quit_protocol.h"

#include <array>
#include <mutex>
#include <utility>

#include <fmt/format.h>

#include "ui/quit/quit_trace.h"

namespace halvo::quit {

// One ordered shutdown from its commit to its end; a new commit makes a new one, so callbacks of
// an abandoned run find they are stale.
struct QuitProtocol::Run {
  int preparation_left = 3;
  Sentence account;
  Sentence dictation;
  Sentence settings;
  std::uint32_t flush_rounds = 0;
  // What the user agreed to close without saving, having been told it cannot be written.
  std::bitset<kStorageCount> without;
  // The document's write was refused again and left to its recovery draft.
  bool document_left_unsaved = false;
};

namespace {
constexpr std::size_t index_of(Storage storage) { return static_cast<std::size_t>(storage); }
}  // namespace

QuitProtocol::QuitProtocol(QuitPanels& panels) : panels_(panels) {}
QuitProtocol::~QuitProtocol() { *alive_ = false; }

Done QuitProtocol::step(std::shared_ptr<Run> run, std::function<void(Sentence)> then) {
  return [this, alive = std::weak_ptr<bool>(alive_), run = std::move(run), then = std::move(then)](Sentence s) {
    auto live = alive.lock();
    if (!live || !*live || run_ != run) return;
    then(std::move(s));
  };
}

GateOutcome QuitProtocol::prepare_quit() {
  trace_quit_start();
  // This quit replaces one that waited for document storage.
  document_retry_pending_ = false;
  const auto refuse = [&](std::string_view sentence) {
    storage_refusal_shown_ = false;
    offer_.reset();
    panels_.show_notice(std::string(sentence));
    return GateOutcome::Refused;
  };
  if (panels_.notes_creating()) return refuse(kNotesCreating);
  if (panels_.spoken_reply_pending()) return refuse(kSpokenReplyPending);
  if (panels_.account_library_busy()) return refuse(kAccountLibraryBusy);
  panels_.settle_note_audio();
  if (panels_.notes_paste_pending()) {
    panels_.cancel_notes_paste();
    return refuse(kNotesPasteSettling);
  }
  if (panels_.quicklink_launch_pending()) return refuse(kQuicklinkLaunchPending);
  if (panels_.reviewed_command_running()) return refuse(kReviewedCommandRunning);
  if (panels_.tool_update_finishing()) return refuse(kToolUpdateFinishing);
  if (panels_.calculator_history_saving()) return refuse(kCalculatorHistorySaving);
  if (panels_.plugins_busy()) return refuse(kPluginsBusy);
  if (panels_.document_recovery_check_running()) return refuse(kDocumentRecoveryCheck);
  if (panels_.capture_or_note_saving()) {
    quit_after_save_ = true;
    return refuse(kFinishingNoteSave);
  }
  if (closing_) return GateOutcome::AlreadyClosing;
  if (panels_.queue_capture_draft_saves()) {
    quit_after_save_ = true;
    auto outcome = refuse(kSavingCaptureDrafts);
    panels_.run_pending_lifecycle_actions();
    return outcome;
  }
  // The last shutdown stopped because what it had to write could not be written, and said that
  // quitting again closes without it: this quit is that confirmation, unless that storage has
  // saved since.
  auto without = accepted_offer();
  if (!panels_.save_drafts() && !without.test(index_of(Storage::drafts))) {
    // An unusable state folder at start usually takes Chat's storage with it: one way out
    // covers both, so the quit it promises is the next one.
    const bool chat_missing = panels_.chat_storage_missing();
    if (!storage_refusal_shown_) {
      panels_.show_notice(std::string(kDraftStorageUnavailable) +
                          std::string(chat_missing ? kQuitAgainWithoutDraftsOrConversations : kQuitAgainWithoutDrafts));
      storage_refusal_shown_ = true;
      return GateOutcome::Refused;
    }
    without.set(index_of(Storage::drafts));  // the user quit again right after being told
    if (chat_missing) without.set(index_of(Storage::chat));
  }
  if (auto refused = panels_.suspend_scheduler()) return refuse(std::string(kSchedulerSuspendRefused) + *refused);
  storage_refusal_shown_ = false;
  commit(without);
  return GateOutcome::Committed;
}

bool QuitProtocol::offer_lapsed(const Offer& offer) {
  for (std::size_t i = 0; i < kStorageCount; ++i)
    if (offer.without.test(i) && panels_.confirmed_writes(static_cast<Storage>(i)) != offer.writes_at_offer[i])
      return true;
  return false;
}

std::bitset<kStorageCount> QuitProtocol::accepted_offer() {
  auto offer = std::exchange(offer_, std::nullopt);
  if (!offer || offer_lapsed(*offer)) return {};
  return offer->without;
}

void QuitProtocol::withdraw_lapsed_offer() {
  if (!offer_ || !offer_lapsed(*offer_)) return;
  auto offer = std::exchange(offer_, std::nullopt);
  if (!offer->shown.empty()) panels_.withdraw_notice(offer->shown);
}

void QuitProtocol::offer_close_without_saving(const std::shared_ptr<Run>& run, Storage storage) {
  Offer offer;
  offer.without = run->without;
  offer.without.set(index_of(storage));
  for (std::size_t i = 0; i < kStorageCount; ++i) offer.writes_at_offer[i] = panels_.confirmed_writes(static_cast<Storage>(i));
  offer_ = offer;
}

void QuitProtocol::commit(std::bitset<kStorageCount> without) {
  trace_quit("gate passed: stopping the panels");
  closing_ = true;
  auto run = std::make_shared<Run>();
  run->without = without;
  run_ = run;
  panels_.cancel_surface_task();
  const auto arrived = [this, run] {
    if (--run->preparation_left == 0) stage_preparation(run);
  };
  panels_.check_account_library(step(run, [run, arrived](Sentence s) {
    run->account = std::move(s);
    arrived();
  }));
  panels_.stop_projects_owner();
  panels_.prepare_auxiliary_panels([done = step(run, [arrived](Sentence) { arrived(); })] { done(std::nullopt); });
  if (panels_.settings_busy()) run->settings = std::string(kSettingsBusy);
  panels_.stop_transient_dictation(step(run, [run, arrived](Sentence s) {
    run->dictation = std::move(s);
    arrived();
  }));
}

void QuitProtocol::stage_preparation(std::shared_ptr<Run> run) {
  trace_quit("account library, projects, auxiliary panels and dictation stopped");
  if (run->dictation) return abort_quit(std::string(kDictationUnfinished) + *run->dictation);
  if (run->account) return abort_quit(std::string(kSettingsUnfinished) + *run->account);
  if (run->settings) return abort_quit(std::string(kSettingsUnfinished) + *run->settings);
  stage_symbols(std::move(run));
}

void QuitProtocol::stage_symbols(std::shared_ptr<Run> run) {
  panels_.shut_down_symbols(step(run, [this, run](Sentence s) {
    const bool write_refused = s && panels_.symbols_write_refused();
    if (write_refused && run->without.test(index_of(Storage::symbols))) {
      // The user was told and quit again: the preferences stay as last stored.
      panels_.error_line(std::string(kSymbolsUnfinished) + *s);
    } else if (write_refused) {
      offer_close_without_saving(run, Storage::symbols);
      return abort_quit(std::string(kSymbolsUnfinished) + *s + std::string(kQuitAgainWithoutSymbols));
    } else if (s) {
      return abort_quit(std::string(kSymbolsUnfinished) + *s);
    }
    stage_system(run);
  }));
}

void QuitProtocol::stage_system(std::shared_ptr<Run> run) {
  trace_quit("symbols stopped");
  panels_.finish_system_assignments(step(run, [this, run](Sentence s) {
    if (s) return abort_quit(std::string(kSystemUnfinished) + *s);
    stage_music(run);
  }));
}

void QuitProtocol::stage_music(std::shared_ptr<Run> run) {
  trace_quit("system assignments finished");
  panels_.shut_down_music(step(run, [this, run](Sentence s) {
    if (s) return abort_quit(std::string(kMusicUnfinished) + *s);
    if (panels_.music_pending_work()) return abort_quit(std::string(kMusicChanged));
    stage_capture(run);
  }));
}

void QuitProtocol::stage_capture(std::shared_ptr<Run> run) {
  trace_quit("music stopped");
  auto then = step(run, [this, run](Sentence s) {
    if (s) return abort_quit(std::string(kCaptureUnfinished) + *s);
    stage_chat_dictation(run);
  });
  if (panels_.begin_capture_shutdown()) return then(std::string(kCaptureWorkersActive));
  panels_.stop_capture(std::move(then));
}

void QuitProtocol::stage_chat_dictation(std::shared_ptr<Run> run) {
  trace_quit("capture stopped");
  panels_.stop_chat_dictation(step(run, [this, run](Sentence s) {
    if (s) return abort_quit(std::string(kDraftDictationUnfinished) + *s);
    begin_document_shutdown(run, true);
  }));
}

void QuitProtocol::begin_document_shutdown(std::shared_ptr<Run> run, bool include_chat) {
  trace_quit("chat dictation stopped; closing documents");
  panels_.prepare_document_close(step(run, [this, run, include_chat](Sentence s) {
    const bool write_refused = s && panels_.document_write_refused();
    if (write_refused && run->without.test(index_of(Storage::document))) {
      // The user was told and quit again: the file stays as it was, the draft in recovery.
      panels_.error_line(std::string(kDocumentUnfinished) + *s);
      run->document_left_unsaved = true;
    } else if (write_refused) {
      return keep_document_in_recovery(run, std::string(kDocumentUnfinished) + *s);
    } else if (s) {
      return abort_quit(std::string(kDocumentUnfinished) + *s);
    } else if (panels_.document_pending_work()) {
      return abort_quit(std::string(kDocumentChanged));
    }
    panels_.refresh_document_state();
    if (include_chat) return stage_chat(run);
    start_final_flush(run);
  }));
}

// The drafts, the document's among them, go to recovery at once, and the offer to close says
// what a close would really do: keep the text in recovery when that write was confirmed, lose it
// when recovery refused it too. Until the user accepts, the text stays in the window.
void QuitProtocol::keep_document_in_recovery(std::shared_ptr<Run> run, std::string refusal) {
  panels_.refresh_document_state();
  const auto offer_and_wait = [this, run](std::string sentence, bool recovered) {
    offer_close_without_saving(run, Storage::document);
    if (!recovered) offer_->without.set(index_of(Storage::drafts));
    abort_quit(std::move(sentence));
    document_retry_pending_ = true;
    retry_document(++document_retry_serial_);
  };
  if (!panels_.save_drafts()) return offer_and_wait(refusal + std::string(kQuitAgainLosingDocument), false);
  panels_.final_flush([this, alive = std::weak_ptr<bool>(alive_), run, refusal = std::move(refusal),
                       offer_and_wait](FlushOutcome flushed) {
    auto live = alive.lock();
    if (!live || !*live || run_ != run) return;
    if (flushed.confirmed) return offer_and_wait(refusal + std::string(kQuitAgainWithoutDocument), true);
    offer_and_wait(refusal + std::string(kQuitAgainLosingDocument), false);
  });
}

void QuitProtocol::stage_chat(std::shared_ptr<Run> run) {
  trace_quit("documents closed");
  panels_.prepare_chat_shutdown(step(run, [this, run](Sentence s) {
    const bool storage_missing = s && panels_.chat_storage_refused(*s);
    if (storage_missing && run->without.test(index_of(Storage::chat))) {
      // The user was told and quit again: the conversations stay as last stored.
      panels_.error_line(std::string(kConversationUnfinished) + *s);
    } else if (storage_missing) {
      // Storage missing since start never comes back in this run and would refuse every quit;
      // the next quit closes without the conversations, as the sentence says.
      offer_close_without_saving(run, Storage::chat);
      return abort_quit(std::string(kConversationUnfinished) + *s + std::string(kQuitAgainWithoutConversations));
    } else if (s) {
      // Chat work still in flight, or a save that storage refused: every quit is refused until
      // it has settled or the disk or folder takes writes again, whatever else was given up.
      return abort_quit(std::string(kConversationUnfinished) + *s);
    }
    start_final_flush(run);
  }));
}

void QuitProtocol::start_final_flush(std::shared_ptr<Run> run) {
  trace_quit("final draft flush started");
  if (++run->flush_rounds > kMaxFlushRounds) return abort_quit(std::string(kFlushRoundsExhausted));
  const bool stored = panels_.save_drafts();
  if (run->without.test(index_of(Storage::drafts)))
    return after_flush(run, FlushOutcome{panels_.latest_submitted_revision(), {}});
  if (!stored) return abort_quit(std::string(kDraftStorageBecameUnavailable));
  panels_.final_flush([this, alive = std::weak_ptr<bool>(alive_), run](FlushOutcome flushed) {
    auto live = alive.lock();
    if (!live || !*live || run_ != run) return;
    after_flush(run, std::move(flushed));
  });
}

void QuitProtocol::after_flush(std::shared_ptr<Run> run, FlushOutcome flushed) {
  trace_quit("final draft flush ended");
  // The worker is still there, so once its folder takes writes again the next quit saves and
  // closes; until then every quit is refused, and no close over unsaved text is offered.
  if (!flushed.confirmed) return abort_quit(std::string(kDraftsUnsaved) + flushed.failure);
  if (panels_.capture_busy_again()) return abort_quit(std::string(kCaptureChanged));
  if (panels_.document_pending_work() && !run->document_left_unsaved) return begin_document_shutdown(run, false);
  if (!run->without.test(index_of(Storage::drafts)) &&
      (panels_.draft_save_pending() || panels_.latest_submitted_revision() > *flushed.confirmed))
    return start_final_flush(run);
  if (!native_services_retired_) {
    panels_.close_private_pages();
    trace_quit("private pages closed; retiring the display helper");
    if (!panels_.has_display_runtime()) {
      native_services_retired_ = true;
      return start_final_flush(run);
    }
    return panels_.retire_display(step(run, [this, run](Sentence s) {
      trace_quit("display helper retired");
      if (s) return abort_quit(std::string(kDisplayUnfinished) + *s);
      native_services_retired_ = true;
      start_final_flush(run);
    }));
  }
  if (auto failed = panels_.shut_down_accessibility())
    panels_.error_line(std::string(kAccessibilityShutdownFailed) + *failed);
  run_.reset();
  trace_quit("display and accessibility retired; asking the platform to quit");
  panels_.platform_quit();
}

// While the quit waits for document storage, the refused save is tried again now and then; once
// it lands the quit runs again and, with nothing left unwritten, closes.
void QuitProtocol::retry_document(std::uint64_t serial) {
  const auto waiting = [this, alive = std::weak_ptr<bool>(alive_), serial] {
    auto live = alive.lock();
    return live && *live && document_retry_pending_ && document_retry_serial_ == serial;
  };
  panels_.after_retry_interval([this, waiting, serial] {
    if (!waiting()) return;
    panels_.retry_document_writes([this, waiting, serial](bool saved) {
      if (!waiting()) return;
      if (!saved) return retry_document(serial);
      document_retry_pending_ = false;
      prepare_quit();
    });
  });
}

void QuitProtocol::abort_quit(std::string sentence) {
  trace_quit("quit abandoned");
  run_.reset();
  closing_ = false;
  panels_.resume_panels();
  // A refused resumption leaves scheduled tasks or projects stopped, so the user must learn of
  // it where the abandonment is shown, not only on standard error.
  for (auto [prefix, refusal] : std::array{std::pair{kSchedulerResumeRefused, panels_.resume_scheduler()},
                                           std::pair{kProjectResumeRefused, panels_.resume_projects()}}) {
    if (!refusal) continue;
    std::string line = std::string(prefix) + *refusal;
    panels_.error_line(line);
    sentence += " " + line;
  }
  if (offer_ && offer_->shown.empty()) offer_->shown = sentence;
  panels_.show_notice(std::move(sentence));
}

void QuitProtocol::capture_save_finished(bool succeeded, bool more_pending) {
  if (!succeeded) {
    quit_after_save_ = false;
    return;
  }
  if (quit_after_save_ && !more_pending) {
    quit_after_save_ = false;
    prepare_quit();
  }
}

void QuitProtocol::capture_needs_attention(std::string_view status) {
  if (!quit_after_save_) return;
  quit_after_save_ = false;
  panels_.show_notice(std::string(kCaptureNeedsAttention) + std::string(status));
}

// ---- last steps ----

namespace {

// The last steps by slot, as the timeline names them.
constexpr std::array<std::string_view, 12> kLastStepNames{
    "source policy",   "semantic worker", "account library", "scheduled tasks", "auxiliary panels", "capture",
    "document",        "system",          "symbols",         "music",           "draft flush",      "display"};

struct LastRun {
  static constexpr std::size_t kSlots = 12;
  std::array<std::string_view, kSlots> prefixes{std::string_view{},
                                                kSourcesIndexingUnfinished,
                                                kMobileLibraryUnfinished,
                                                kScheduledTaskUnfinished,
                                                std::string_view{},
                                                kRecordingRecoveryUnfinished,
                                                kDocumentRecoveryUnfinished,
                                                kSystemAssignmentsUnfinished,
                                                kSymbolsPreferencesUnfinished,
                                                kMusicActionsUnfinished,
                                                kUnsavedDrafts,
                                                kDisplayCustodyUnfinished};
  std::array<std::optional<Sentence>, kSlots> results;
  std::size_t reported = 0;
  LastStepServices* services = nullptr;
  std::function<void()> finished;

  std::mutex mutex;  // steps may report from the threads they ran on

  void arrive(std::size_t slot, Sentence s) {
    if (quit_trace_enabled()) trace_quit(fmt::format("last step {} ended", kLastStepNames[slot]));
    std::unique_lock lock(mutex);
    if (results[slot]) return;
    results[slot] = std::move(s);
    while (reported < kSlots && results[reported]) {
      const Sentence& outcome = *results[reported];
      if (outcome && !prefixes[reported].empty())
        services->error_line(std::string(prefixes[reported]) + *outcome);
      ++reported;
    }
    if (reported == kSlots && finished) {
      auto last = std::exchange(finished, nullptr);
      lock.unlock();
      last();
    }
  }
};

}  // namespace

void run_last_steps(LastStepServices& services, std::function<void()> finished) {
  trace_quit("application quit: last steps started");
  auto run = std::make_shared<LastRun>();
  run->services = &services;
  run->finished = std::move(finished);
  const auto slot = [run](std::size_t n) { return [run, n](Sentence s) { run->arrive(n, std::move(s)); }; };
  const auto plain = [run](std::size_t n) { return [run, n] { run->arrive(n, std::nullopt); }; };
  services.settle_note_audio();
  services.cancel_native_insertions();
  services.retain_dictation_recovery();
  services.mark_closing();
  services.check_account_library(slot(2));
  services.stop_scheduler(slot(3));
  services.stop_projects_owner();
  services.prepare_auxiliary_panels(plain(4));
  if (auto failed = services.shut_down_accessibility())
    services.error_line(std::string(kAccessibilityShutdownFailed) + *failed);
  services.stop_capture(slot(5));
  services.document_quit(slot(6));
  services.finish_system_assignments(slot(7));
  services.finish_symbols(slot(8));
  services.finish_music(slot(9));
  services.retire_display(slot(11));
  services.save_drafts();
  services.quit_flush(slot(10));
  services.source_policy(plain(0));
  services.stop_semantic_worker(slot(1));
}

DocumentQuitResult document_quit_result(const std::vector<DocumentWriteOutcome>& outcomes,
                                        const std::optional<Uuid>& expected) {
  std::optional<std::string> errors;
  std::optional<std::size_t> receipt;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto& outcome = outcomes[i];
    if (outcome.error) errors = errors ? *errors + '\n' + *outcome.error : *outcome.error;
    else if (!receipt && expected && outcome.save_identity == *expected) receipt = i;
  }
  if (errors) return {std::move(errors), std::nullopt};
  return {std::nullopt, receipt};
}

}  // namespace halvo::quit
