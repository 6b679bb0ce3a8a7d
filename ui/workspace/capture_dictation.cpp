// Live dictation into the Notes or Voice draft: the words the capture's dictation recognises are
// merged into the draft and its editor as they arrive, and the draft is kept recoverable beside
// the recording, so a crash loses neither the typed text nor the dictated words. After a restart
// the restored dictation journal is adopted into its draft (or refused, with everything kept)
// and saved privately before that draft may be saved or record again.

#include <limits>

#include <fmt/format.h>

#include "platform/voice_records/voice_entries.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using capture::CaptureController;
using CaptureCx = glaze::Context<CaptureController>;
namespace cd = capture_drafts;
}  // namespace

void Workspace::set_capture_blocking_error(std::string text, Context<Workspace>& cx) {
  capture_blocking_error_ = text;
  set_notice(std::move(text), cx);
}

void Workspace::apply_dictated_text(const capture::DictationUpdate& update, Context<Workspace>& cx) {
  if (!capture_) return;
  const auto kind = cd::resolve_owner(state_, update.owner);
  if (!kind) return;
  // The editor holds what the user sees, typing not yet in the draft included.
  const auto& field = composers_[cd::mode_of(*kind).id()];
  const std::string current(field.read(cx.app()).text());
  auto merged = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) {
    return c.apply_dictation_update(update, current, ccx);
  });
  if (!merged) return;
  auto& capture = cd::draft_of(state_, *kind);
  capture.draft.replace_text_caret_at_end(*merged);
  capture.saved_path.reset();
  field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) { input.set_text(*merged, fcx); });
  retain_capture_dictation(cx);
  schedule_draft_save(cx);
  cx.notify();
}

// The dictating draft's text and revision, as the recording's recovery keeps them.
void Workspace::retain_capture_dictation(Context<Workspace>& cx) {
  if (!capture_) return;
  const auto& controller = capture_->read(cx.app());
  if (!controller.dictating() || !controller.draft_owner()) return;
  const Uuid owner = *controller.draft_owner();
  const auto kind = cd::resolve_owner(state_, owner);
  if (!kind) return;
  const Draft& draft = cd::draft_of(state_, *kind).draft;
  auto refused = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) {
    return c.retain_dictation_recovery(owner, draft.revision, draft.text, ccx);
  });
  if (refused) set_notice(std::move(*refused), cx);
}

void Workspace::recover_dictation_journal(Context<Workspace>& cx) {
  if (!capture_ || dictation_private_save_in_flight_ || !capture_settings_ ||
      std::holds_alternative<std::string>(*capture_settings_))
    return;
  const auto restored = capture_->read(cx.app()).unresolved_restored_dictation();
  if (!restored) return;
  const Uuid owner = restored->segment.owner;
  const capture::AcknowledgedDictation seen{restored->segment.token, restored->speech_revision, restored->draft_revision};
  if (handled_dictation_journal_ && handled_dictation_journal_->first == owner && handled_dictation_journal_->second == seen)
    return;
  const auto kind = cd::resolve_owner(state_, owner);
  if (!kind) {
    handled_dictation_journal_ = {owner, seen};
    return set_capture_blocking_error(std::string(capture::kJournalOwnerUnresolved), cx);
  }
  auto& capture = cd::draft_of(state_, *kind);
  const auto& field = composers_[cd::mode_of(*kind).id()];
  // Typing still on its way into the draft is judged on a later pass, once it has arrived.
  if (std::string(field.read(cx.app()).text()) != capture.draft.text) return;
  auto rebuilt = voice::rebuild_dictation_journal(*restored);
  handled_dictation_journal_ = {owner, seen};
  if (!rebuilt) return set_capture_blocking_error(std::move(rebuilt.error()), cx);
  DictationRecoveryDraft record{owner.to_string(), seen.token.to_string(), restored->segment.sequence,
                                restored->speech_revision, restored->draft_revision, std::move(*rebuilt)};
  if (capture.dictation_recovery == record) return persist_dictation_recovery(*kind, std::move(record), cx);
  auto judged =
      voice::check_dictation_recovery(*restored, owner, seen.token, capture.draft.revision, capture.draft.text);
  if (judged.conflict) return set_capture_blocking_error(std::move(*judged.conflict), cx);
  capture_blocking_error_.reset();
  if (judged.complete_text) {
    // The journal holds words the draft never received before the crash.
    capture.draft.replace_text_caret_at_end(*judged.complete_text);
    const std::uint64_t after = restored->draft_revision == std::numeric_limits<std::uint64_t>::max()
                                    ? restored->draft_revision
                                    : restored->draft_revision + 1;
    capture.draft.revision = std::max(capture.draft.revision, after);
    capture.saved_path.reset();
    field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) {
      input.set_text(*judged.complete_text, fcx);
    });
    set_notice(std::string(capture::kRecoveredDictationDraft), cx);
    schedule_draft_save(cx);
  }
  capture.dictation_recovery = record;
  persist_dictation_recovery(*kind, std::move(record), cx);
}

// The adopted dictation and the draft it went into are written privately; only once that is
// durable does the restored dictation stop holding Save and recording back.
void Workspace::persist_dictation_recovery(capture::DraftKind kind, DictationRecoveryDraft record, Context<Workspace>& cx) {
  auto* worker = std::get_if<DraftWorker>(&draft_storage_);
  if (!worker) return set_capture_blocking_error(std::string(capture::kDictationPrivateStorageUnavailable), cx);
  auto submitted = worker->submit(state_);
  if (!submitted)
    return set_capture_blocking_error(
        fmt::format(fmt::runtime(capture::kDictationNotSavedPrivately), submitted.error().text()), cx);
  dictation_private_save_in_flight_ = true;
  const std::uint64_t ticket = *submitted;
  auto flush = cx.app().background_executor().spawn([handle = worker->clone()] {
    return handle.flush(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  });
  tasks_.push_back(cx.spawn([flush = std::move(flush), ticket, kind, record = std::move(record)](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto flushed = co_await std::move(flush);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        ws.dictation_private_save_in_flight_ = false;
        const auto fail = [&](std::string text) { ws.set_capture_blocking_error(std::move(text), wcx); };
        if (!flushed) return fail(fmt::format(fmt::runtime(capture::kDictationNotSavedPrivately), flushed.error().text()));
        if (flushed->committed < ticket || cd::draft_of(ws.state_, kind).dictation_recovery != record)
          return fail(std::string(capture::kDictationAdoptionChanged));
        const auto owner = Uuid::parse(record.owner);
        const auto token = Uuid::parse(record.token);
        if (!owner || !token) return fail(std::string(capture::kDictationRecordInvalid));
        if (!ws.capture_) return;
        const auto& controller = ws.capture_->read(wcx.app());
        const auto restored = controller.unresolved_restored_dictation();
        if (!restored) return fail(std::string(capture::kNoPendingDictationRecovery));
        const auto rebuilt = voice::rebuild_dictation_journal(*restored);
        if (controller.draft_owner() != *owner || restored->segment.owner != *owner || restored->segment.token != *token ||
            restored->speech_revision != record.speech_revision || restored->draft_revision != record.draft_revision ||
            !rebuilt || *rebuilt != record.text)
          return fail(std::string(capture::kDictationAcknowledgementStale));
        ws.capture_->update(wcx.app(), [&](CaptureController& c, CaptureCx& ccx) {
          (void)c.acknowledge_restored_dictation({*token, record.speech_revision, record.draft_revision}, ccx);
        });
        ws.capture_blocking_error_.reset();
        ws.set_notice(std::string(capture::kDictationSavedPrivately), wcx);
        ws.run_pending_lifecycle_actions(wcx);
        wcx.notify();
      });
    });
  }));
}

}  // namespace halvo::workspace
