#include "ui/capture/capture_controller.h"

#include <limits>

#include <algorithm>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_entries.h"
#include "ui/capture/capture_cleanup.h"
#include "ui/capture/capture_texts.h"

namespace halvo::capture {
namespace {

bool same_status(const audio::RecordingStatus& a, const audio::RecordingStatus& b) {
  const auto elapsed_seconds = [](const audio::RecordingStatus& s) {
    return std::chrono::duration_cast<std::chrono::seconds>(s.elapsed).count();
  };
  return a.owner == b.owner && a.token == b.token && a.speech_owner == b.speech_owner && a.speech_token == b.speech_token &&
         a.phase == b.phase && a.microphone_access == b.microphone_access && elapsed_seconds(a) == elapsed_seconds(b) &&
         a.failure == b.failure && a.segments == b.segments && a.recovered_dictation == b.recovered_dictation &&
         a.speech_revision == b.speech_revision && a.transcript == b.transcript;
}

// The same recorded segments; a segment recovered after a crash is marked interrupted, which
// does not make it other audio.
bool same_recording(const std::vector<audio::AudioSegment>& a, const std::vector<audio::AudioSegment>& b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](audio::AudioSegment x, audio::AudioSegment y) {
    x.interrupted = y.interrupted = false;
    return x == y;
  });
}

bool same_segments(const std::vector<audio::AudioSegment>& a, const audio::SharedSegments& b) {
  return b && same_recording(a, *b);
}

}  // namespace

std::optional<std::string> recovered_owner_message(const audio::RecordingStatus& status, const std::optional<Uuid>& current,
                                                   const Uuid& expected) {
  const bool recovered = (status.segments && !status.segments->empty()) || status.recovered_dictation;
  if (!recovered) return std::nullopt;
  if (current && status.owner == *current && *current == expected) return std::nullopt;
  return std::string(kRecoveredAudioOfAnotherOwner);
}

std::variant<audio::RecordingStatus, std::string> recover_at_start(const audio::SharedMicrophoneService& service,
                                                                   audio::SharedMicrophoneHandle handle) {
  const auto recover = [&]() -> std::variant<audio::RecordingStatus, std::string> {
    // Recordings are private: the folders are made 0700 (and checked to be) before anything is
    // written into them.
    for (const auto& folder : {service->directory().parent_path(), service->directory()})
      if (auto made = ensure_private_directory(folder.string()); !made)
        return fmt::format("The recording folder could not be prepared: {}", made.error().message);
    if (auto recovered = voice::recover_recording_drafts(*service); !recovered) return recovered.error().message;
    return audio::recording_status(*service->core());
  };
  auto outcome = recover();
  audio::release_microphone_handle(handle);
  return outcome;
}

CaptureController CaptureController::create(std::filesystem::path recording_root, Cx&) {
  CaptureController controller(std::move(recording_root));
  // No owner yet: nothing can be recorded until the workspace names the first draft, whose
  // unfinished recordings are looked at before anything else.
  controller.recovering_ = true;
  return controller;
}

CapturePresentation CaptureController::snapshot() const {
  CapturePresentation p;
  p.status = status_;
  if (message_) p.message = message_;
  else if (status_.failure) p.message = status_.failure->message;
  p.saved_path = saved_path_;
  p.owner = owner_;
  p.recovering = recovering_ || memo_recovery_running_;
  p.memo_recovery_finished = memo_recovery_finished_;
  p.attention = attention_;
  p.saving = save_.has_value();
  p.cleanup_in_flight = cleanup_in_flight_;
  p.accepted_cleanup_pending = accepted_cleanup_pending();
  p.closing = closing_;
  return p;
}

bool CaptureController::accepted_cleanup_pending() const {
  const bool pair_outcome = latest_save_ && std::holds_alternative<voice::SavedVoiceMemo>(latest_save_->outcome);
  const bool notice = status_.failure && status_.failure->kind == audio::AudioErrorKind::SavedCleanup;
  return !accepted_.empty() || pair_outcome || notice;
}

std::optional<std::string> CaptureController::quit_blocker() const {
  if (closing_) return std::string(kSettling);
  // Only a recovery that runs holds quitting back: one that could not start (document files
  // disabled, capture busy) never finishes, and would otherwise hold it back for good.
  if (recovering_ || memo_recovery_running_) return std::string(kWaitForRecovery);
  if (attention_) return message_.value_or(std::string(kRecoveryAttention));
  if (save_ || cleanup_in_flight_) return std::string(kWaitForSave);
  if (accepted_cleanup_pending()) return std::string(kAcceptedCleanupPending);
  if (status_.failure && status_.failure->kind == audio::AudioErrorKind::Recovery) return status_.failure->message;
  if (unresolved_restored_dictation()) return std::string(kUnresolvedRestoredDictation);
  return std::nullopt;
}

speech::SharedRecovered CaptureController::unresolved_restored_dictation() const {
  if (live_ || !status_.recovered_dictation) return nullptr;
  const auto& restored = *status_.recovered_dictation;
  const AcknowledgedDictation seen{restored.segment.token, restored.speech_revision, restored.draft_revision};
  if (acknowledged_dictation_ == seen) return nullptr;
  return status_.recovered_dictation;
}

bool CaptureController::acknowledge_restored_dictation(const AcknowledgedDictation& restored, Cx& cx) {
  const auto pending = unresolved_restored_dictation();
  if (!pending || pending->segment.token != restored.token || pending->speech_revision != restored.speech_revision ||
      pending->draft_revision != restored.draft_revision)
    return false;
  acknowledged_dictation_ = restored;
  ensure_status_polling(cx);
  return true;
}

std::optional<std::string> CaptureController::set_draft_owner(const Uuid& owner, Cx& cx) {
  if (owner_ == owner) return std::nullopt;
  if (owner_) {
    if (recovering_ || memo_recovery_running_ || attention_ || save_ || cleanup_in_flight_ || closing_)
      return std::string(kWaitBeforeOwnerChange);
    if (audio::is_active(status_.phase) || (status_.segments && !status_.segments->empty()))
      return std::string(kSaveBeforeOwnerChange);
    if (status_.failure && status_.failure->kind == audio::AudioErrorKind::Recovery)
      return std::string("The unfinished recording requires recovery before changing its owner.");
    if (accepted_cleanup_pending()) {
      bool belongs = false;
      for (const auto& receipt : accepted_) belongs = belongs || receipt.owner == owner;
      if (!belongs) return std::string(kForeignAcceptedCleanup);
    }
  }
  live_.reset();
  acknowledged_dictation_.reset();
  open_service(owner, cx);
  ensure_status_polling(cx);
  return std::nullopt;
}

std::optional<CaptureCompleted> take_completion(const audio::RecordingStatus& status, std::uint64_t& last_announced) {
  if (!status.owner || !status.token || !status.segments || status.segments->empty()) return std::nullopt;
  const auto& last = status.segments->back();
  if (audio::is_active(status.phase) || last.owner != *status.owner) return std::nullopt;
  if (last.interrupted || last.token != *status.token) return std::nullopt;
  const std::uint64_t sequence = std::uint64_t{last.sequence} + 1;
  if (sequence <= last_announced) return std::nullopt;
  last_announced = sequence;
  return CaptureCompleted{status.segments, *status.owner, *status.token};
}

void CaptureController::announce_completion(Cx& cx) {
  // A session reset after its cleanup numbers its next capture's segments from the start again.
  if (!status_.segments || status_.segments->empty()) announced_ = 0;
  if (auto done = take_completion(status_, announced_)) cx.emit(CaptureEvent{std::move(*done)});
}

// Each owner records into a directory of its own. Its unfinished recordings (a crash while
// recording) are recovered into the session before anything else may touch it.
void CaptureController::open_service(const Uuid& owner, Cx& cx) {
  owner_ = owner;
  announced_ = 0;
  service_ = audio::new_microphone_session(root_ / owner.to_string());
  store_status();
  recovering_ = true;
  const std::uint64_t generation = ++recovery_generation_;
  auto job = cx.app().background_executor().spawn(
      [service = service_, handle = audio::microphone_handle(*service_->core())]() mutable {
        return recover_at_start(service, std::move(handle));
      });
  recovery_task_ = cx.spawn([job = std::move(job), generation, owner](glaze::WeakEntity<CaptureController> weak,
                                                               glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CaptureController& c, Cx& ccx) {
        if (generation != c.recovery_generation_) return;
        c.recovering_ = false;
        std::optional<std::string> failure;
        if (auto* status = std::get_if<audio::RecordingStatus>(&outcome)) {
          c.status_ = std::move(*status);
          // What the session held before this start was finished by an earlier run: it is
          // not this run's to announce.
          (void)take_completion(c.status_, c.announced_);
        } else {
          // A failed recovery keeps what the session holds: its status is read afresh.
          failure = std::move(std::get<std::string>(outcome));
          c.store_status();
        }
        // Recovered audio is only ever this owner's: anything else is kept, not attached.
        auto foreign = recovered_owner_message(c.status_, c.owner_, owner);
        c.attention_ = failure.has_value() || foreign.has_value();
        // A recovery that has nothing to say leaves the message as it was.
        if (foreign) c.message_ = std::move(foreign);
        else if (failure) c.message_ = std::move(failure);
        c.ensure_status_polling(ccx);
      });
    });
  });
}

void CaptureController::store_status() {
  status_ = service_ ? audio::recording_status(*service_->core()) : audio::RecordingStatus{};
}

void CaptureController::set_message(std::string message, Cx& cx) {
  message_ = std::move(message);
  ensure_status_polling(cx);
}

void CaptureController::ensure_status_polling(Cx& cx) {
  if (!polling_ && !recovering_ && audio::is_active(status_.phase)) {
    polling_ = true;
    poll(cx);
  }
  offer_dictated_text(cx);
  cx.emit(CaptureEvent{CaptureChanged{snapshot()}});
  cx.notify();
}

// Reads the session every 100 ms while it is active and tells the subscribers only of changes:
// a written segment, a stop, a raised notice, a new second of recorded time.
void CaptureController::poll(Cx& cx) {
  poll_task_ = cx.spawn([](glaze::WeakEntity<CaptureController> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    auto background = app.background_executor();
    for (;;) {
      co_await background.timer(kStatusPollInterval);
      bool go_on = false;
      auto alive = app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](CaptureController& c, Cx& ccx) {
          if (!c.service_) {
            c.polling_ = false;
            return;
          }
          auto now = audio::recording_status(*c.service_->core());
          if (!c.recovering_ && !same_status(now, c.status_)) {
            const bool stopped = audio::is_active(c.status_.phase) && !audio::is_active(now.phase);
            c.status_ = std::move(now);
            c.offer_dictated_text(ccx);
            if (stopped) c.write_stopped_dictation_journal(ccx);
            ccx.emit(CaptureEvent{CaptureChanged{c.snapshot()}});
            ccx.notify();
          }
          if (!c.recovering_) c.announce_completion(ccx);
          go_on = audio::is_active(c.status_.phase);
          if (!go_on) c.polling_ = false;
        });
      });
      if (!alive || !go_on) co_return;
    }
  });
}

// Words newer than those placed, of the live dictation's own session, go to the workspace,
// which merges them into the draft it owns.
void CaptureController::offer_dictated_text(Cx& cx) {
  if (!live_ || status_.speech_revision <= live_->applied_revision) return;
  if (status_.speech_owner != live_->owner || status_.speech_token != live_->draft) return;
  cx.emit(CaptureEvent{DictatedText{DictationUpdate{status_.transcript, live_->owner, live_->draft, status_.speech_revision}}});
}

bool CaptureController::start_dictation(const audio::CaptureTime& capture_date, const std::string& typed, Cx& cx) {
  if (auto reason = quit_blocker()) {
    set_message(std::move(*reason), cx);
    return false;
  }
  if (!owner_ || !service_) {
    set_message(std::string(kNoRecoveryOwner), cx);
    return false;
  }
  auto composer = voice::new_live_transcript(typed);
  auto started = audio::start_recording(service_, *owner_, capture_date, std::vector<std::string>{});
  if (!started) {
    live_.reset();
    message_ = started.error().message;
  } else {
    live_ = LiveDictation{*owner_, *started, 0, std::move(composer), std::nullopt};
    message_.reset();
  }
  store_status();
  ensure_status_polling(cx);
  return started.has_value();
}

std::optional<std::string> CaptureController::take_dictated_text(const DictationUpdate& update,
                                                                     const std::string& current, Cx& cx) {
  if (!live_ || update.owner != live_->owner || update.draft != live_->draft) return std::nullopt;
  if (status_.speech_owner != update.owner || status_.speech_token != update.draft) return std::nullopt;
  if (update.speech_revision != status_.speech_revision || update.speech_revision <= live_->applied_revision ||
      update.text != status_.transcript)
    return std::nullopt;
  live_->applied_revision = update.speech_revision;
  std::string merged = speech::merge_live_transcript(live_->composer, current, update.text);
  // The caller keeps the merged draft at its new revision (`retain_dictation_recovery`).
  (void)cx;
  if (merged == current) return std::nullopt;
  return merged;
}

std::optional<std::string> CaptureController::retain_dictation_recovery(const Uuid& owner, std::uint64_t revision,
                                                                        const std::string& text, Cx& cx) {
  if (!live_ || live_->owner != owner || !service_) return std::nullopt;
  auto kept = voice::retain_dictation_draft(*service_, live_->owner, live_->draft, revision, text, live_->composer);
  if (!kept) return fmt::format(fmt::runtime(kDictationNotRetained), kept.error().message);
  if (!*kept) return std::nullopt;
  live_->retained_revision = revision;
  write_stopped_dictation_journal(cx);
  return std::nullopt;
}

// While recording, the capture's checkpoints write the journal; after the stop (whose last words
// arrive after its final checkpoint) nothing would, and a restart would find the draft newer than
// its journal. Writing a journal that already holds the kept draft changes nothing.
void CaptureController::write_stopped_dictation_journal(Cx& cx) {
  if (!live_ || !live_->retained_revision || !service_ || audio::is_active(status_.phase) || !status_.segments ||
      status_.segments->empty() || status_.segments->back().token != live_->draft)
    return;
  auto job = cx.app().background_executor().spawn([service = service_, segment = status_.segments->back()]()
                                                      -> std::optional<std::string> {
    auto written = voice::write_dictation_recovery(*service, segment);
    if (!written) return written.error().message;
    return std::nullopt;
  });
  dictation_journal_task_ = cx.spawn([job = std::move(job)](glaze::WeakEntity<CaptureController> weak,
                                                            glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(job);
    if (!failure) co_return;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CaptureController& c, Cx& ccx) {
        c.set_message(fmt::format(fmt::runtime(kDictationNotRetained), *failure), ccx);
      });
    });
  });
}

void CaptureController::voice_memo_clicked(bool was_recording, Cx& cx) {
  if (!was_recording) return cx.emit(CaptureEvent{RecordVoiceMemo{}});
  // The click acts on the state the button was drawn with, and the save reports its own
  // failures: the save is asked for whatever the microphone said, a recording that ended
  // meanwhile included. A stop held back by a reason to wait asks nothing more: the ribbon
  // offers no click while there is one, so this is a click that raced it.
  if (ask_stop(cx) != StopAsk::Blocked) cx.emit(CaptureEvent{FinishRecording{}});
}

void CaptureController::toggle_dictation(Cx& cx) {
  if (auto reason = quit_blocker()) return set_message(std::move(*reason), cx);
  if (audio::is_active(status_.phase)) return request_stop(cx);
  cx.emit(CaptureEvent{StartDictation{}});
}

void CaptureController::request_stop(Cx& cx) { (void)ask_stop(cx); }

CaptureController::StopAsk CaptureController::ask_stop(Cx& cx) {
  if (auto reason = quit_blocker()) {
    set_message(std::move(*reason), cx);
    return StopAsk::Blocked;
  }
  if (!audio::is_active(status_.phase)) {
    cx.emit(CaptureEvent{StopAskedWhileIdle{}});
    return StopAsk::Idle;
  }
  if (!service_ || !owner_) {
    set_message(std::string(kNoRecoveryOwner), cx);
    return StopAsk::Asked;
  }
  if (auto refused = audio::request_recording_stop_message(*service_->core(), *owner_); !refused)
    message_ = std::move(refused.error());
  store_status();
  ensure_status_polling(cx);
  return StopAsk::Asked;
}

void CaptureController::start_memo(const audio::CaptureTime& capture_date, Cx& cx) {
  if (auto reason = quit_blocker()) return set_message(std::move(*reason), cx);
  if (!owner_ || !service_) return set_message(std::string(kNoRecoveryOwner), cx);
  live_.reset();
  auto started = audio::start_memo_recording(service_, *owner_, capture_date);
  if (!started) {
    message_ = started.error().message;
  } else {
    message_.reset();
  }
  store_status();
  ensure_status_polling(cx);
}

CaptureController::DictationForSave CaptureController::stop_dictation_for_save(const Uuid& draft_owner,
                                                                              const std::string& current, Cx& cx) {
  if (!live_) return {};
  if (live_->owner != draft_owner || owner_ != draft_owner || !service_)
    return {std::string(kDictationOfAnotherDraft), std::nullopt};
  if (auto refused = audio::request_recording_stop_message(*service_->core(), draft_owner); !refused)
    return {std::move(refused.error()), std::nullopt};
  store_status();
  // The words recognised up to the stop go into the draft before its text is frozen.
  const DictationUpdate latest{status_.transcript, live_->owner, live_->draft, status_.speech_revision};
  auto merged = take_dictated_text(latest, current, cx);
  ensure_status_polling(cx);
  return {std::nullopt, std::move(merged)};
}

std::optional<std::string> CaptureController::confirm_dictation_in_save(Cx& cx) {
  if (!live_ || !service_ || !owner_) return std::nullopt;
  if (auto refused = audio::request_recording_stop_message(*service_->core(), *owner_); !refused) {
    set_message(refused.error(), cx);
    return std::move(refused.error());
  }
  store_status();
  if (status_.speech_revision > live_->applied_revision && !status_.transcript.empty()) {
    set_message(std::string(kLatestWordsNotInSave), cx);
    return std::string(kLatestWordsNotInSave);
  }
  return std::nullopt;
}

std::optional<std::string> CaptureController::begin_save(SaveRequest request, Cx& cx) {
  if (auto reason = quit_blocker()) return reason;
  if (!owner_ || *owner_ != request.owner || !service_) return std::string(kSaveOfAnotherDraft);
  save_ = request;
  message_.reset();
  ensure_status_polling(cx);
  auto job = cx.app().background_executor().spawn(
      [service = service_, request, handle = audio::microphone_handle(*service_->core())]() mutable
          -> std::variant<std::string, SaveOutcome> {
        std::variant<std::string, SaveOutcome> result = std::string(kSaveStopped);
        try {
          result = run_save(service, request);
        } catch (...) {
          // Nothing was published past what the worker's own records say: every draft stays.
        }
        audio::release_microphone_handle(handle);
        return result;
      });
  save_task_ = cx.spawn([job = std::move(job), request](glaze::WeakEntity<CaptureController> weak,
                                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto result = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CaptureController& c, Cx& ccx) { c.finish_save(request, std::move(result), ccx); });
    });
  });
  return std::nullopt;
}

void CaptureController::finish_save(const SaveRequest& request, std::variant<std::string, SaveOutcome> result, Cx& cx) {
  // A Save of another request or owner (the owner moved on meanwhile) changes nothing.
  if (!save_ || save_->id != request.id || save_->owner != request.owner || owner_ != request.owner) return;
  save_.reset();
  store_status();
  if (auto* failure = std::get_if<std::string>(&result)) {
    message_ = std::move(*failure);
    return ensure_status_polling(cx);
  }
  auto& outcome = std::get<SaveOutcome>(result);
  if (auto* pair = std::get_if<voice::SavedVoiceMemo>(&outcome)) {
    saved_path_ = pair->note_path.string();
    message_ = pair->cleanup_note;
    bool known = false;
    for (const auto& receipt : accepted_) known = known || receipt.id == pair->id;
    if (!known) accepted_.push_back(*pair);
  } else {
    saved_path_ = std::get<NoteAlone>(outcome).path;
    message_.reset();
  }
  latest_save_ = MemoSaved{request, outcome};
  cx.emit(CaptureEvent{*latest_save_});
  ensure_status_polling(cx);
}

void CaptureController::acknowledged(const std::optional<Uuid>& receipt, bool note_alone, Cx& cx) {
  if (!receipt) return retry_cleanup(cx);
  if (note_alone) {
    // A note alone has no draft audio: its acknowledgement only lets go of the outcome, and one
    // overtaken by a later Save says nothing.
    if (latest_save_ && std::holds_alternative<NoteAlone>(latest_save_->outcome) && latest_save_->request.id == *receipt) {
      latest_save_.reset();
      ensure_status_polling(cx);
    }
    return;
  }
  if (!latest_save_) return set_message(std::string(kNoAcceptedReceipt), cx);
  const auto* pair = std::get_if<voice::SavedVoiceMemo>(&latest_save_->outcome);
  if (!pair || pair->id != *receipt || pair->owner != owner_ || save_ || cleanup_in_flight_)
    return set_message(std::string(kStaleReceipt), cx);
  // A memo pair recovery reads the same files: the cleanup waits for it.
  if (recovering_ || memo_recovery_running_) return set_message(std::string(kWaitBeforeCleanup), cx);
  store_status();
  if (audio::is_active(status_.phase) || !same_segments(pair->segments, status_.segments))
    return set_message(std::string(kReceiptMismatch), cx);
  start_cleanup(voice::SavedVoiceMemo(*pair), cx);
}

// A retry: the pair this Save left, else the saved pair (one a memo recovery found among them)
// of the owner now served. Whether its draft audio is still held, already half cleaned or gone
// after a restart is the cleanup job's to judge.
void CaptureController::retry_cleanup(Cx& cx) {
  store_status();
  if (save_ || cleanup_in_flight_ || recovering_ || memo_recovery_running_ || audio::is_active(status_.phase))
    return set_message(std::string(kWaitBeforeCleanup), cx);
  const voice::SavedVoiceMemo* pair = latest_save_ ? std::get_if<voice::SavedVoiceMemo>(&latest_save_->outcome) : nullptr;
  if (!pair)
    for (const auto& accepted : accepted_)
      if (!pair && accepted.owner == owner_) pair = &accepted;
  if (!pair) return set_message(std::string(kNoMatchingReceipt), cx);
  start_cleanup(voice::SavedVoiceMemo(*pair), cx);
}

// Deletes the draft audio a saved pair was made from, only while the session still holds
// exactly those segments with the digests the pair was published with.
void CaptureController::start_cleanup(const voice::SavedVoiceMemo& receipt, Cx& cx) {
  if (receipt.owner != owner_) return set_message(std::string(kCleanupOfAnotherOwner), cx);
  cleanup_in_flight_ = true;
  ensure_status_polling(cx);
  auto job = cx.app().background_executor().spawn(
      [service = service_, receipt, handle = audio::microphone_handle(*service_->core())]() mutable {
        auto failure = run_cleanup(service, receipt);
        audio::release_microphone_handle(handle);
        return failure;
      });
  cleanup_task_ = cx.spawn([job = std::move(job), owner = receipt.owner, id = receipt.id](
                               glaze::WeakEntity<CaptureController> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CaptureController& c, Cx& ccx) { c.finish_cleanup(owner, id, std::move(failure), ccx); });
    });
  });
}

void CaptureController::finish_cleanup(const Uuid& owner, const Uuid& receipt, std::optional<std::string> failure, Cx& cx) {
  if (owner_ != owner) return;
  cleanup_in_flight_ = false;
  store_status();
  if (failure) {
    message_ = fmt::format(fmt::runtime(kCleanupFailed), *failure);
    return ensure_status_polling(cx);
  }
  // The recording the dictation went into is gone with its draft audio.
  live_.reset();
  acknowledged_dictation_.reset();
  std::erase_if(accepted_, [&](const voice::SavedVoiceMemo& m) { return m.id == receipt; });
  if (latest_save_)
    if (const auto* pair = std::get_if<voice::SavedVoiceMemo>(&latest_save_->outcome); pair && pair->id == receipt)
      latest_save_.reset();
  message_.reset();
  cx.emit(CaptureEvent{CleanupProof{receipt}});
  ensure_status_polling(cx);
}

std::optional<std::string> CaptureController::start_memo_pair_recovery(std::filesystem::path notes,
                                                                       std::filesystem::path memos, bool files_enabled,
                                                                       Cx& cx) {
  const auto refuse = [&](std::string_view text) {
    set_message(std::string(text), cx);
    return std::optional<std::string>(std::string(text));
  };
  if (!files_enabled) {
    memo_recovery_finished_ = false;
    return refuse(kMemoRecoveryFilesDisabled);
  }
  const bool busy = recovering_ || save_ || cleanup_in_flight_ || closing_ || audio::is_active(status_.phase);
  if (busy || memo_recovery_running_) return refuse(kWaitBeforeMemoRecovery);
  if (memo_recovery_identity_ == std::numeric_limits<std::uint64_t>::max()) return refuse(kMemoRecoveryExhausted);
  const std::uint64_t identity = ++memo_recovery_identity_;
  memo_recovery_running_ = true;
  memo_recovery_finished_ = false;
  ensure_status_polling(cx);
  auto job = cx.app().background_executor().spawn(
      [notes = std::move(notes), memos = std::move(memos), root = root_] { return recover_memo_pairs(notes, memos, root); });
  memo_recovery_task_ = cx.spawn([job = std::move(job), identity](glaze::WeakEntity<CaptureController> weak,
                                                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcomes = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CaptureController& c, Cx& ccx) {
        c.finish_memo_pair_recovery(identity, std::move(outcomes), ccx);
      });
    });
  });
  return std::nullopt;
}

void CaptureController::finish_memo_pair_recovery(std::uint64_t identity, MemoRecoveryOutcomes outcomes, Cx& cx) {
  // A newer start is running: its outcomes are the ones that count.
  if (identity != memo_recovery_identity_) return;
  memo_recovery_running_ = false;
  memo_recovery_finished_ = true;
  std::vector<std::string> messages;
  std::vector<voice::SavedVoiceMemo> recovered;
  for (auto& outcome : outcomes.pairs) {
    if (auto* report = std::get_if<std::string>(&outcome)) {
      messages.push_back(std::move(*report));
      continue;
    }
    auto& pair = std::get<RecoveredMemoPair>(outcome);
    bool known = false;
    for (const auto& r : recovered) known = known || r.id == pair.memo.id;
    if (!known) recovered.push_back(std::move(pair.memo));
    if (pair.warning) messages.push_back(std::move(*pair.warning));
  }
  for (auto& outcome : outcomes.cleanups) {
    if (auto* report = std::get_if<std::string>(&outcome)) {
      messages.push_back(std::move(*report));
      continue;
    }
    // As a cleanup that has just finished: the workspace lets go of the pair's acknowledgement,
    // then prunes what the interrupted cleanup left of its recordings.
    const auto& verified = std::get<VerifiedCleanup>(outcome);
    cx.emit(CaptureEvent{CleanupProof{verified.memo.id, verified.proof, verified.memo.owner, verified.memo}});
  }
  // A later run settles what an earlier one raised.
  if (memo_attention_) {
    attention_ = false;
    memo_attention_ = false;
    message_.reset();
  }
  if (!messages.empty()) {
    message_ = messages.front();
    attention_ = true;
    memo_attention_ = true;
  }
  accepted_ = recovered;
  if (!accepted_.empty()) message_ = std::string(kMemoPairAlreadySaved);
  cx.emit(CaptureEvent{MemoRecoveryReport{std::move(recovered), std::move(messages)}});
  ensure_status_polling(cx);
}

void CaptureController::mark_closing(Cx& cx) {
  closing_ = true;
  ensure_status_polling(cx);
}

void CaptureController::begin_shutdown(Cx& cx, StopOutcome stopped) {
  const bool recording = service_ && owner_ && audio::is_active(status_.phase);
  mark_closing(cx);
  if (!recording) {
    // The caller is inside an update of its own: the outcome reaches it from a task.
    if (stopped)
      cx.app().foreground_executor().spawn([stopped = std::move(stopped)]() -> glaze::Future<void> {
        stopped(std::nullopt);
        co_return;
      }).detach();
    return;
  }
  auto job = cx.app().background_executor().spawn(
      [service = service_, owner = *owner_, handle = audio::microphone_handle(*service_->core()),
       window = shutdown_stop_window_]() mutable -> std::optional<std::string> {
        auto outcome = audio::stop_recording(service, owner, std::chrono::steady_clock::now() + window);
        audio::release_microphone_handle(handle);
        if (!outcome) return outcome.error().message;
        return std::nullopt;
      });
  shutdown_task_ = cx.spawn([job = std::move(job), stopped = std::move(stopped)](
                                glaze::WeakEntity<CaptureController> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](CaptureController& c, Cx& ccx) {
        c.store_status();
        if (failure) c.message_ = failure;
        c.ensure_status_polling(ccx);
      });
      if (stopped) stopped(std::move(failure));
    });
  });
}

std::function<std::optional<std::string>()> CaptureController::begin_final_stop() {
  closing_ = true;
  // The microphone is asked as it is now: the last poll may not have seen a recording start.
  const auto now = service_ ? audio::recording_status(*service_->core()) : audio::RecordingStatus{};
  if (!service_ || !now.owner || !audio::is_active(now.phase)) return [] { return std::optional<std::string>(); };
  return [service = service_, owner = *now.owner]() -> std::optional<std::string> {
    auto stopped = audio::stop_recording(service, owner, std::chrono::steady_clock::now() + kSaveStopDeadline);
    if (!stopped) return stopped.error().message;
    return std::nullopt;
  };
}

void CaptureController::resume_after_shutdown(Cx& cx) {
  if (!closing_) return;
  closing_ = false;
  ensure_status_polling(cx);
}

}  // namespace halvo::capture
