#include "ui/workspace/joins/capture.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "platform/persistence/worker_handle.h"
#include "platform/voice_records/segments.h"
#include "platform/voice_records/voice_entries.h"
#include "domain/validators/unicode_text.h"
#include "ui/capture/capture_date.h"
#include "ui/capture/capture_texts.h"
#include "ui/capture/save_destinations.h"
#include "ui/input/text_input.h"
#include "ui/notes_gallery/notes_gallery.h"
#include "ui/quit/quit_join.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/note_editor/editor.h"
#include "ui/workspace/mode_drafts.h"
#include "ui/workspace/interface_start.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"
#include "ui/quit/quit_protocol.h"

namespace halvo::workspace {
namespace {
using glaze::Context;
using capture::CaptureController;
using capture::DraftKind;
using CaptureCx = glaze::Context<CaptureController>;
using namespace capture_drafts;

constexpr std::string_view kUnresolvedMemoOwner =
    "A saved memo has an unresolved owner. Both capture drafts and its recording files remain available.";
constexpr std::string_view kRecordingOwnerUnresolved = "The recording owner is unresolved; both drafts were retained.";
constexpr std::string_view kChangedDuringQuitSave =
    "The note changed during Save; quitting was cancelled and the current draft is retained.";
constexpr std::string_view kTemplateSaveOwnerClosed = "The note save owner closed; the template was not applied.";
constexpr std::string_view kTemplateNoteChanged =
    "The note changed during Save; its newer draft was retained and the template was not applied.";
constexpr std::string_view kPruningNeedsStorage =
    "The memo cleanup needs private storage before its completion proof can be retired.";
constexpr std::string_view kPruningNotStored =
    "Capture cleanup has not reached private storage: {}. Its completion proof was retained.";
constexpr std::string_view kProofMismatch =
    "The capture completion proof does not match its submitted memo. Its proof and private state were retained.";
constexpr std::string_view kProofWithoutOwner =
    "The completed memo has no unique retained recording owner. Its durable cleanup proof was retained.";
constexpr std::string_view kProofRetainedAfter = "{} Its completion proof was retained.";
constexpr std::string_view kProofOfAnotherOwner = "The cleanup proof belongs to another retained recording owner.";
constexpr std::string_view kAcceptedIdentityChanged =
    "The accepted capture identity changed before cleanup could be committed.";
constexpr std::string_view kUnresolvedSavedOwner =
    "The saved receipt belongs to an unresolved capture owner. Both draft stores are retained.";

retained::AcceptedVoiceReceipt accepted_record(const voice::SavedVoiceMemo& pair) {
  return {pair.id.to_string(), pair.owner.to_string(), pair.audio_sha256, pair.note_sha256, pair.editor_text_sha256,
          pair.draft_revision};
}

// Lists the pair in its draft's retained acknowledgements, once.
void list_accepted(retained::CaptureState& draft, const voice::SavedVoiceMemo& pair) {
  auto record = accepted_record(pair);
  if (std::find(draft.accepted_voice_receipts.begin(), draft.accepted_voice_receipts.end(), record) ==
      draft.accepted_voice_receipts.end())
    draft.accepted_voice_receipts.push_back(std::move(record));
}

std::string home_folder() {
  const char* home = std::getenv("HOME");
  return home && *home == '/' ? home : "";
}
}  // namespace

void CaptureJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The workspace starts it ahead of the other joins, right after the document (see
  // Workspace::create); once is enough.
  if (started_) return;
  started_ = true;
  const std::filesystem::path root =
      std::filesystem::path(ws.state_directory().empty() ? private_data_directory() : ws.state_directory()) / "Capture";
  capture_ = cx.app().new_entity<CaptureController>([&](CaptureCx& ccx) { return CaptureController::create(root, ccx); });
  ws.keep_subscription(cx.subscribe<capture::CaptureEvent>(
      *capture_, [this](Workspace& ws_entity, const glaze::Entity<CaptureController>&, const capture::CaptureEvent& event,
                        WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        handle_event(ws, event, wcx); }));
  // Each draft records under an identity of its own; a draft restored without one gets a new
  // one here, kept with the draft from now on.
  bool minted = false;
  for (DraftKind kind : {DraftKind::notes, DraftKind::voice}) {
    auto& draft = ws.capture_draft(kind);
    if (draft.recording_owner) continue;
    if (auto id = Uuid::random_v4()) {
      draft.recording_owner = id->to_string();
      minted = true;
    }
  }
  if (minted) ws.schedule_draft_save(cx);
  owners_ = {ws.capture_draft(DraftKind::notes).recording_owner, ws.capture_draft(DraftKind::voice).recording_owner};
  const DraftKind first = kind_of(ws.mode()).value_or(DraftKind::notes);
  const auto first_owner = recovery_owner(ws.capture_draft(first));
  if (const auto* owner = std::get_if<Uuid>(&first_owner))
    capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) { (void)c.set_draft_owner(*owner, ccx); });
  // The document settings say where a Save writes; they are read off the interface thread.
  auto read = cx.app().background_executor().spawn([dir = ws.state_directory()] {
    return ui::settings::read_workspace_yaml_file(dir);
  });
  tasks_.push_back(cx.spawn([this, read = std::move(read)](glaze::WeakEntity<Workspace> weak,
                                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto settings = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (settings) settings_ = std::move(*settings);
        else settings_ = std::move(settings.error());
        start_memo_pair_recovery(ws, wcx);
        recover_dictation_journal(ws, wcx);
      });
    });
  }));
}

void CaptureJoin::save(WorkspaceHost& ws, DraftKind kind, bool heading, WorkspaceCx& cx) {
  if (!capture_) return;
  // A restored dictation is adopted into its draft before that draft is saved, and its private
  // save lands before the memo may be published.
  recover_dictation_journal(ws, cx);
  if (dictation_private_save_in_flight_ || blocking_error_)
    return ws.set_notice(blocking_error_.value_or(std::string(capture::kSavingDictationRecovery)), cx);
  if (ws.closing() || recording_start_in_flight_) return;
  if (!settings_) return ws.set_notice(std::string(capture::kWaitForSettings), cx);
  if (auto* error = std::get_if<std::string>(&*settings_)) return ws.set_notice(*error, cx);
  const auto& settings = std::get<settings::WorkspaceYamlSettings>(*settings_);
  auto& draft = ws.capture_draft(kind);
  auto owner = recovery_owner(draft);
  if (auto* refused = std::get_if<std::string>(&owner)) return ws.set_notice(*refused, cx);
  const Uuid id = std::get<Uuid>(owner);
  auto moved = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) { return c.set_draft_owner(id, ccx); });
  if (moved) return ws.set_notice(std::move(*moved), cx);
  auto date = capture_date(draft);
  if (auto* refused = std::get_if<std::string>(&date)) return ws.set_notice(*refused, cx);

  // A live dictation stops first; the words it recognised up to then go into the draft.
  const std::string shown_text(ws.capture_editor(kind).read(cx.app()).text());
  auto live = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) {
    return c.stop_dictation_for_save(id, shown_text, ccx);
  });
  if (live.refusal) return ws.set_notice(std::move(*live.refusal), cx);
  if (live.text) {
    draft.draft.replace_text_caret_at_end(*live.text);
    ws.ensure_draft_label(kind == DraftKind::voice);
    ws.show_capture_text(kind, *live.text, cx);
    retain_dictation(ws, cx);
    ws.schedule_draft_save(cx);
  }

  capture::SaveRequest request;
  auto request_id = Uuid::random_v4();
  if (!request_id) return ws.set_notice(request_id.error().message, cx);
  request.id = *request_id;
  request.owner = id;
  request.kind = kind;
  request.heading = heading;
  request.frozen_text = draft.draft.text;
  request.capture_date = std::get<audio::CaptureTime>(date);
  request.destinations = capture::save_destinations(settings, home_folder());
  request.draft_revision = draft.draft.revision;
  // The controller's own refusals are its message, shown where the user pressed Save.
  auto refusal = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) -> std::optional<std::string> {
    const auto shown = c.snapshot();
    std::optional<std::string> reason = c.quit_blocker();
    if (!reason && c.draft_owner() != id) reason = std::string(capture::kSaveOfAnotherDraft);
    if (!reason && !ws.draft_storage_open()) reason = std::string(capture::kCaptureRecoveryUnavailable);
    if (!reason && !settings.filesystem_enabled) reason = std::string(capture::kDocumentFilesDisabled);
    if (!reason && draft_blank(request.frozen_text) && shown.status.elapsed.count() == 0 && !shown.holds_audio())
      reason = std::string(capture::kNothingToSave);
    if (!reason && !capture::destinations_absolute(request.destinations))
      reason = std::string(capture::kRelativeDestinations);
    if (reason) {
      c.set_message(*reason, ccx);
      return reason;
    }
    // Words recognised after the draft took them are not in this Save: it waits for them.
    if (auto late = c.confirm_dictation_in_save(ccx)) return late;
    reason = c.begin_save(request, ccx);
    if (reason) c.set_message(*reason, ccx);
    return reason;
  });
  if (refusal) ws.set_notice(std::move(*refusal), cx);
  cx.notify();
}

void CaptureJoin::start_recording(WorkspaceHost& ws, WorkspaceCx& cx, bool dictate) {
  const auto kind = kind_of(ws.mode());
  // Capture work still pending comes first (a save to run, an acknowledgement or a draft audio
  // cleanup being written, a start waiting for its draft's view); a save's end repeats a start
  // it deferred.
  if (!capture_ || ws.closing() || capture_work_pending() || !kind) return;
  if (settings_)
    if (auto* error = std::get_if<std::string>(&*settings_)) return ws.set_notice(*error, cx);
  auto* worker = ws.draft_worker();
  if (!worker) return ws.set_notice(std::string(capture::kRecordingRecoveryUnavailable), cx);
  auto& draft = ws.capture_draft(*kind);
  auto owner = recovery_owner(draft);
  if (auto* refused = std::get_if<std::string>(&owner)) return ws.set_notice(*refused, cx);
  const Uuid id = std::get<Uuid>(owner);
  const auto shown = capture_->read(cx.app()).snapshot();
  if (shown.owner != id) {
    const bool idle = !shown.active() && !shown.holds_audio() && shown.status.elapsed.count() == 0;
    if (!idle) {
      // The recording held belongs to the other draft: the view goes to that draft, whose
      // recording is saved first, and the start is made again there, so the two drafts' audio
      // never mixes.
      const auto other = shown.owner ? destination_of_capture(ws.retained_state(), *shown.owner) : std::nullopt;
      if (!other) return ws.set_notice(std::string(capture::kOwnerUnresolved), cx);
      const WorkspaceMode there = capture_drafts::mode_of(*other);
      deferred_recording_start_ = there;
      deferred_dictation_ = dictate;
      if (std::find(pending_saves_.begin(), pending_saves_.end(), *other) == pending_saves_.end())
        pending_saves_.insert(pending_saves_.begin(), *other);
      if (ws.mode() != there) ws.set_mode(there, ws.presentation(), cx);
      return run_pending(ws, cx);
    }
    auto moved = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) { return c.set_draft_owner(id, ccx); });
    if (moved) return ws.set_notice(std::move(*moved), cx);
  }
  if (recording_start_id_ == std::numeric_limits<std::uint64_t>::max())
    return ws.set_notice(std::string(capture::kStartIdentityExhausted), cx);
  const std::uint64_t start = ++recording_start_id_;
  recording_start_in_flight_ = true;
  if (!draft.captured_at)
    draft.captured_at = capture::format_capture_date(capture::capture_time_for_stamp(audio::capture_time_now()));
  auto date = capture_date(draft);
  if (auto* refused = std::get_if<std::string>(&date)) {
    recording_start_in_flight_ = false;
    return ws.set_notice(*refused, cx);
  }
  // The draft, its owner and its capture date are durable before the microphone opens, so a
  // crash mid-recording finds the recording's draft again.
  ws.set_recording_mode(ws.mode());
  auto submitted = worker->submit(ws.state_for_write());
  if (!submitted) {
    recording_start_in_flight_ = false;
    return ws.set_notice(fmt::format(fmt::runtime(capture::kRecoveryNotSaved), submitted.error().text()), cx);
  }
  const std::uint64_t ticket = *submitted;
  auto flush = cx.app().background_executor().spawn([handle = worker->clone()] {
    return handle.flush(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  });
  const std::string stamp = *draft.captured_at;
  const WorkspaceMode mode = ws.mode();
  tasks_.push_back(cx.spawn([this, flush = std::move(flush), start, ticket, id, stamp, mode, dictate,
                             when = std::get<audio::CaptureTime>(date)](glaze::WeakEntity<Workspace> weak,
                                                                         glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto flushed = co_await std::move(flush);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        if (start != recording_start_id_) return;
        recording_start_in_flight_ = false;
        if (!flushed)
          return ws.set_notice(fmt::format(fmt::runtime(capture::kRecoveryNotSaved), flushed.error().text()), wcx);
        const auto kind = kind_of(ws.mode());
        const bool same = flushed->committed >= ticket && !ws.closing() && ws.mode() == mode && kind && capture_ &&
                          capture_->read(wcx.app()).draft_owner() == id &&
                          ws.capture_draft(*kind).captured_at == stamp;
        if (!same) return ws.set_notice(std::string(capture::kStartCancelled), wcx);
        if (!dictate) {
          capture_->update(wcx.app(), [&](CaptureController& c, CaptureCx& ccx) { c.start_memo(when, ccx); });
          return wcx.notify();
        }
        // The live words go onto the draft as it is now; its text is kept recoverable at once.
        const std::string typed = ws.capture_draft(*kind).draft.text;
        const bool started = capture_->update(
            wcx.app(), [&](CaptureController& c, CaptureCx& ccx) { return c.start_dictation(when, typed, ccx); });
        if (started) retain_dictation(ws, wcx);
        wcx.notify();
      });
    });
  }));
  cx.notify();
}

std::optional<std::string> CaptureJoin::command(WorkspaceHost& ws, std::string_view command, WorkspaceCx& cx) {
  const auto kind = kind_of(ws.mode());
  if (!kind || !capture_) return std::string(kNotConnected);
  if (command == "save") {
    save(ws, *kind, false, cx);
    return std::nullopt;
  }
  if (command == "capture-start") {
    start_capture(cx);
    return std::nullopt;
  }
  if (command == "capture-dictation") {
    capture_->update(cx.app(), [](CaptureController& c, CaptureCx& ccx) { c.toggle_dictation(ccx); });
    return std::nullopt;
  }
  if (command == "capture-cleanup") {
    finish_capture_cleanup(ws, cx);
    return std::nullopt;
  }
  // The memo button: it looks at the recording when clicked, so a frame drawn just before a
  // recording started or ended cannot make it do the opposite.
  if (command == "capture-toggle") {
    if (!capture_->read(cx.app()).snapshot().active()) {
      start_capture(cx);
      return std::nullopt;
    }
    command = "capture-finish";
  }
  if (command == "capture-finish") {
    // A running recording stops and is saved, even when it ended between the frame and the click.
    const auto shown = capture_->read(cx.app()).snapshot();
    const auto owner = shown.owner ? destination_of_capture(ws.retained_state(), *shown.owner) : std::nullopt;
    if (shown.owner && !owner) return std::string(kRecordingOwnerUnresolved);
    // A running recording is saved into the draft it belongs to, whichever of the two is shown.
    finish_target_ = owner.value_or(*kind);
    capture_->update(cx.app(), [](CaptureController& c, CaptureCx& ccx) { c.voice_memo_clicked(true, ccx); });
    return std::nullopt;
  }
  return std::string(kNotConnected);
}

void CaptureJoin::handle_event(WorkspaceHost& ws, const capture::CaptureEvent& event, WorkspaceCx& cx) {
  if (std::holds_alternative<capture::RecordVoiceMemo>(event)) return start_recording(ws, cx);
  if (std::holds_alternative<capture::FinishRecording>(event)) {
    // The memo button names the draft its recording belongs to; otherwise the capture of the mode
    // shown is saved, and in any other mode the ask is dropped.
    const auto named = std::exchange(finish_target_, std::nullopt);
    if (const auto kind = named ? named : kind_of(ws.mode())) save(ws, *kind, false, cx);
    return;
  }
  if (std::holds_alternative<capture::StartDictation>(event)) return start_recording(ws, cx, true);
  // A stop asked of a recording that had already ended: nothing to stop or save, but the ribbon
  // that still showed it running is drawn again.
  if (std::holds_alternative<capture::StopAskedWhileIdle>(event)) return cx.notify();
  // A finished capture: the ribbon and the quit gate read it afresh.
  if (std::holds_alternative<capture::CaptureCompleted>(event)) return cx.notify();
  if (const auto* dictated = std::get_if<capture::DictatedText>(&event)) return on_dictated_text(ws, dictated->update, cx);
  if (const auto* report = std::get_if<capture::MemoRecoveryReport>(&event)) return on_memo_recovery_report(ws, *report, cx);
  if (const auto* changed = std::get_if<capture::CaptureChanged>(&event)) return on_capture_snapshot(ws, changed->presentation, cx);
  if (const auto* cleaned = std::get_if<capture::CleanupProof>(&event)) return on_cleanup_proof(ws, *cleaned, cx);
  on_memo_saved(ws, std::get<capture::MemoSaved>(event), cx);
}

void CaptureJoin::on_capture_snapshot(WorkspaceHost& ws, const capture::CapturePresentation& shown, WorkspaceCx& cx) {
  if (shown.message) ws.set_notice(*shown.message, cx);
  start_memo_pair_recovery(ws, cx);
  recover_dictation_journal(ws, cx);
  // A quit that waited for the Save goes on once the capture has settled, or is cancelled
  // with the capture's reason.
  if (auto* protocol = ws.quit_protocol(); protocol && !shown.saving && !shown.cleanup_in_flight && acknowledging_.empty()) {
    if (shown.message) protocol->capture_needs_attention(*shown.message);
    else protocol->capture_save_finished(true, false);
  }
  // The next queued draft is saved (or a deferred recording start made) once this one settled.
  if (!shown.saving && !shown.recovering && !(ws.quit_protocol() && ws.quit_protocol()->quit_after_save()))
    run_pending(ws, cx);
  // A template waiting for the note's Save: the Save ended without a saved note (a success
  // is reported first, by its own event). The controller as it is now decides, not a
  // presentation taken before the Save began.
  if (template_after_save_) {
    const auto& controller = capture_->read(cx.app());
    if (controller.closing()) fail_pending_template(ws, std::string(kTemplateSaveOwnerClosed), cx);
    else if (!controller.saving())
      fail_pending_template(ws, controller.snapshot().message.value_or(std::string(kTemplateSaveOwnerClosed)), cx);
  }
  cx.notify();
}

void CaptureJoin::on_cleanup_proof(WorkspaceHost& ws, const capture::CleanupProof& cleaned, WorkspaceCx& cx) {
  const std::string id = cleaned.receipt.to_string();
  if (!cleaned.proof) {
    // The pair's acknowledgement has done its work: the retained draft no longer lists it.
    for (DraftKind kind : {DraftKind::notes, DraftKind::voice})
      std::erase_if(ws.capture_draft(kind).accepted_voice_receipts,
                    [&](const retained::AcceptedVoiceReceipt& r) { return r.id == id; });
    ws.schedule_draft_save(cx);
    cx.notify();
    return;
  }
  // What an interrupted cleanup left is deleted only after the state that no longer lists the
  // pair is durable. Every refusal keeps the proof where it is, for the next start to find again.
  const auto refuse = [&](std::string text) {
    ws.set_notice(text, cx);
    fail_pending_template(ws, std::move(text), cx);
    cx.notify();
  };
  const auto& memo = cleaned.memo;
  if (!memo || memo->id != cleaned.receipt || memo->owner != cleaned.owner ||
      *cleaned.proof != voice::cleaned_proof_path(cleaned.proof->parent_path(), cleaned.receipt))
    return refuse(std::string(kProofMismatch));
  const auto kind = destination_of_capture(ws.retained_state(), cleaned.owner);
  if (!kind) return refuse(std::string(kProofWithoutOwner));
  auto* worker = ws.draft_worker();
  if (!worker) return refuse(std::string(kPruningNeedsStorage));
  // A second proof of a capture whose cleanup is already under way changes nothing.
  if (cleanups_.in_flight(id)) return;
  // The pair may be listed by its own draft alone, and only as the memo the proof answers.
  const std::string owner = cleaned.owner.to_string();
  const auto other = *kind == DraftKind::notes ? DraftKind::voice : DraftKind::notes;
  const auto& elsewhere = ws.capture_draft(other).accepted_voice_receipts;
  auto& listed = ws.capture_draft(*kind).accepted_voice_receipts;
  const auto named = [&](const retained::AcceptedVoiceReceipt& r) { return r.id == id; };
  if (std::any_of(elsewhere.begin(), elsewhere.end(), named) ||
      std::any_of(listed.begin(), listed.end(), [&](const auto& r) { return named(r) && r.owner != owner; }))
    return refuse(fmt::format(fmt::runtime(kProofRetainedAfter), kProofOfAnotherOwner));
  const auto answered = accepted_record(*memo);
  if (std::any_of(listed.begin(), listed.end(), [&](const auto& r) { return named(r) && r != answered; }))
    return refuse(fmt::format(fmt::runtime(kProofRetainedAfter), kAcceptedIdentityChanged));
  auto kept = listed;
  std::erase_if(listed, named);
  auto submitted = worker->submit(ws.state_for_write());
  if (!submitted) {
    listed = std::move(kept);
    return refuse(fmt::format(fmt::runtime(kPruningNotStored), submitted.error().text()));
  }
  ws.mark_drafts_submitted();
  const auto directory = cleaned.proof->parent_path();
  auto service = audio::new_microphone_session(directory);
  (void)start_pruning(
      ws, cleaned.receipt, CapturePruning{directory, *cleaned.proof, cleaned.owner, *submitted, *memo},
      [service](const Uuid& owner) { return microphone_deletion(*service)(owner); }, cx);
  cx.notify();
}

void CaptureJoin::on_memo_saved(WorkspaceHost& ws, const capture::MemoSaved& saved, WorkspaceCx& cx) {
  const auto kind = destination_of_capture(ws.retained_state(), saved.request.owner);
  if (!kind) return ws.set_notice(std::string(kUnresolvedSavedOwner), cx);
  auto& draft = ws.capture_draft(*kind);
  const auto* pair = std::get_if<voice::SavedVoiceMemo>(&saved.outcome);
  const std::string path = pair ? pair->note_path.string() : std::get<capture::NoteAlone>(saved.outcome).path;
  // Text typed while the Save ran is newer than the note: it stays in the draft.
  const bool applies = draft.draft.revision == saved.request.draft_revision && draft.draft.text == saved.request.frozen_text;
  draft.saved_path = path;
  if (applies) {
    draft.draft.replace_text_caret_at_end("");
    // The next note is a new capture with a date of its own.
    draft.captured_at.reset();
    ws.show_capture_text(*kind, "", cx);
  }
  if (pair) list_accepted(draft, *pair);
  std::string notice = "Saved " + std::filesystem::path(path).filename().string();
  if (!applies) notice += ". Your newer draft remains open";
  // A quit that waited for this Save must not save the newer text unseen: it is cancelled.
  if (auto* protocol = ws.quit_protocol(); !applies && protocol && protocol->quit_after_save()) {
    protocol->clear_quit_after_save();
    pending_saves_.clear();
    notice = std::string(kChangedDuringQuitSave);
  }
  if (pair && pair->cleanup_note) notice += ". Cleanup: " + *pair->cleanup_note;
  ws.set_notice(std::move(notice), cx);
  ws.schedule_draft_save(cx);
  ws.notes_library_changed(cx);
  save_acknowledgement(ws, *kind, std::optional<capture::MemoSaved>(saved), cx);
  // A template waits for the note it follows to be saved; over newer words it is not applied.
  if (*kind == DraftKind::notes) {
    if (applies) settle_pending_template(ws, cx);
    else fail_pending_template(ws, std::string(kTemplateNoteChanged), cx);
  }
  cx.notify();
}

bool CaptureJoin::queue_draft_saves(WorkspaceHost& ws, glaze::App& app) {
  if (!capture_) return false;
  const auto shown = capture_->read(app).snapshot();
  const auto queue = [&](DraftKind kind) {
    if (std::find(pending_saves_.begin(), pending_saves_.end(), kind) == pending_saves_.end())
      pending_saves_.push_back(kind);
  };
  // The live recording first, then every draft with typed words: what the user wrote becomes a
  // note when the view is left or the program quits, as a recording does.
  if (shown.owner && (shown.active() || shown.holds_audio() || shown.status.elapsed.count() > 0))
    if (const auto live = owner_kind(*shown.owner)) queue(*live);
  for (DraftKind kind : {DraftKind::notes, DraftKind::voice})
    if (!unicode_text::trim(ws.capture_draft(kind).draft.text).empty()) queue(kind);
  return !pending_saves_.empty();
}

void CaptureJoin::run_pending(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!capture_ || ws.closing() || recording_start_in_flight_ || !settings_) return;
  auto shown = capture_->read(cx.app()).snapshot();
  if (shown.saving || shown.recovering || shown.cleanup_in_flight || shown.accepted_cleanup_pending ||
      !acknowledging_.empty())
    return;
  while (!pending_saves_.empty()) {
    const DraftKind kind = pending_saves_.front();
    const auto& draft = ws.capture_draft(kind);
    const auto owner = recovery_owner(draft);
    const auto* id = std::get_if<Uuid>(&owner);
    const bool busy =
        id && shown.owner == *id && (shown.active() || shown.holds_audio() || shown.status.elapsed.count() > 0);
    if (!busy && draft_blank(draft.draft.text)) {
      pending_saves_.erase(pending_saves_.begin());
      continue;
    }
    save(ws, kind, true, cx);
    shown = capture_->read(cx.app()).snapshot();
    if (shown.saving) {
      pending_saves_.erase(pending_saves_.begin());
      return;
    }
    // The Save was refused (its reason is the notice): nothing further waits on it.
    pending_saves_.clear();
    deferred_recording_start_.reset();
    if (auto* protocol = ws.quit_protocol()) protocol->clear_quit_after_save();
    return;
  }
  const bool dictate = std::exchange(deferred_dictation_, false);
  if (auto deferred = std::exchange(deferred_recording_start_, std::nullopt); deferred && *deferred == ws.mode())
    start_recording(ws, cx, dictate);
}

// Memo pairs are looked for once the capture is idle and the document settings are known, and
// again whenever the folders or the files flag change.
void CaptureJoin::start_memo_pair_recovery(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!capture_ || ws.closing() || !settings_) return;
  const auto* settings = std::get_if<settings::WorkspaceYamlSettings>(&*settings_);
  if (!settings) return;
  const auto shown = capture_->read(cx.app()).snapshot();
  if (shown.recovering || shown.saving || shown.cleanup_in_flight || shown.closing || shown.active()) return;
  const auto folders = capture::save_destinations(*settings, home_folder());
  auto wanted = std::make_tuple(folders.notes, folders.memos, settings->filesystem_enabled);
  if (memo_recovery_folders_ == wanted) return;
  memo_recovery_folders_ = wanted;
  if (!capture::destinations_absolute(folders)) return;
  capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) {
    (void)c.start_memo_pair_recovery(folders.notes, folders.memos, settings->filesystem_enabled, ccx);
  });
}

// The recovered pairs join their drafts' acknowledgements, so that a cleanup retry finds them.
void CaptureJoin::on_memo_recovery_report(WorkspaceHost& ws, const capture::MemoRecoveryReport& report, WorkspaceCx& cx) {
  if (!report.messages.empty()) {
    std::string joined;
    for (const auto& m : report.messages) joined += (joined.empty() ? "" : "\n") + m;
    ws.set_notice(std::move(joined), cx);
  } else if (!report.recovered.empty()) {
    ws.set_notice(fmt::format(fmt::runtime(capture::kRecoveredMemoPairs), report.recovered.size()), cx);
  }
  settle_saved_memos(ws, report.recovered, cx);
  cx.notify();
}

// Each saved memo pair joins the retained list of the draft that owns it; a pair no draft owns
// is said, and everything of it stays where it is.
void CaptureJoin::settle_saved_memos(WorkspaceHost& ws, const std::vector<voice::SavedVoiceMemo>& pairs, WorkspaceCx& cx) {
  bool unresolved = false;
  for (const auto& pair : pairs) {
    const auto kind = destination_of_capture(ws.retained_state(), pair.owner);
    if (!kind) {
      unresolved = true;
      continue;
    }
    list_accepted(ws.capture_draft(*kind), pair);
  }
  if (unresolved) ws.set_notice(std::string(kUnresolvedMemoOwner), cx);
  if (!pairs.empty()) ws.schedule_draft_save(cx);
}

// The ribbon's "Retry accepted memo cleanup": the first saved pair whose owner is one of the two
// drafts is acknowledged again, and its draft audio cleaned up once that is durable. It waits
// while the capture is busy; nothing of the pair is lost either way.
void CaptureJoin::start_capture(WorkspaceCx& cx) {
  if (capture_) capture_->update(cx.app(), [](CaptureController& c, CaptureCx& ccx) { c.voice_memo_clicked(false, ccx); });
}

bool CaptureJoin::capture_work_pending() const {
  return recording_start_in_flight_ || !pending_saves_.empty() || deferred_recording_start_.has_value() ||
         !acknowledging_.empty() || cleanups_.in_flight();
}

void CaptureJoin::finish_capture_cleanup(WorkspaceHost& ws, WorkspaceCx& cx) {
  // An acknowledgement still being written is not started a second time: its end runs the cleanup.
  if (!capture_ || ws.closing() || capture_work_pending()) return;
  const auto& controller = capture_->read(cx.app());
  const auto shown = controller.snapshot();
  if (shown.recovering || shown.saving || shown.cleanup_in_flight || shown.closing) return;
  acknowledged_.clear();
  const auto accepted = controller.accepted();
  for (const auto& pair : accepted) {
    const auto kind = destination_of_capture(ws.retained_state(), pair.owner);
    if (!kind) continue;
    list_accepted(ws.capture_draft(*kind), pair);
    save_acknowledgement(ws, *kind, std::nullopt, cx);
    cx.notify();
    return;
  }
  if (!accepted.empty()) ws.set_notice(std::string(kUnresolvedMemoOwner), cx);
}

// The saved pair is recorded in the private retained state before its draft audio may go: once
// that write is durable, the controller cleans up; until then the recording stays recoverable.
// Without a Save's event it is a retry, for the first saved pair of the draft of `kind`.
void CaptureJoin::save_acknowledgement(WorkspaceHost& ws, DraftKind kind, const std::optional<capture::MemoSaved>& saved,
                                    WorkspaceCx& cx) {
  const voice::SavedVoiceMemo* pair = saved ? std::get_if<voice::SavedVoiceMemo>(&saved->outcome) : nullptr;
  std::optional<Uuid> id;
  if (saved) {
    id = pair ? pair->id : saved->request.id;
  } else {
    for (const auto& accepted : capture_->read(cx.app()).accepted())
      if (!id && destination_of_capture(ws.retained_state(), accepted.owner) == kind) id = accepted.id;
  }
  if (!id) return;
  if (std::find(acknowledging_.begin(), acknowledging_.end(), *id) != acknowledging_.end()) return;
  // Asked for stays asked for, also when the write fails.
  if (!acknowledgement_asked(*id)) acknowledged_.push_back(*id);
  // A failed acknowledgement also answers a quit that waited for the capture.
  const auto fail = [this](WorkspaceHost& ws, std::string text, WorkspaceCx& wcx) {
    if (auto* protocol = ws.quit_protocol()) protocol->capture_needs_attention(text);
    ws.set_notice(std::move(text), wcx);
  };
  auto* worker = ws.draft_worker();
  if (!worker) return fail(ws, std::string(capture::kAcknowledgementUnstored), cx);
  auto submitted = worker->submit(ws.state_for_write());
  if (!submitted) return fail(ws, fmt::format(fmt::runtime(capture::kAcknowledgementRefused), submitted.error().text()), cx);
  acknowledging_.push_back(*id);
  const std::uint64_t ticket = *submitted;
  auto flush = cx.app().background_executor().spawn([handle = worker->clone()] {
    return handle.flush(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  });
  const bool note_alone = saved && pair == nullptr;
  const bool retry = !saved;
  tasks_.push_back(cx.spawn([this, flush = std::move(flush), id = *id, ticket, note_alone, retry, kind, fail](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto flushed = co_await std::move(flush);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        std::erase(acknowledging_, id);
        if (!flushed) return fail(ws, fmt::format(fmt::runtime(capture::kAcknowledgementFailed), flushed.error().text()), wcx);
        if (flushed->committed < ticket) return fail(ws, std::string(capture::kAcknowledgementNotDurable), wcx);
        if (!capture_) return;
        if (!acknowledgement_asked(id)) acknowledged_.push_back(id);
        if (retry) {
          // The cleanup runs under the owner of the pair's draft: the controller moves to it.
          const auto owner = recovery_owner(ws.capture_draft(kind));
          const auto* draft_owner = std::get_if<Uuid>(&owner);
          const bool served = draft_owner && capture_->read(wcx.app()).draft_owner() == *draft_owner;
          if (draft_owner && !served) {
            auto moved = capture_->update(wcx.app(), [&](CaptureController& c, CaptureCx& ccx) {
              return c.set_draft_owner(*draft_owner, ccx);
            });
            // Another draft's cleanup would not be this retry's to run.
            if (moved) return ws.set_notice(std::string(capture::kRecordingFilesOwned), wcx);
          }
        }
        capture_->update(wcx.app(), [&](CaptureController& c, CaptureCx& ccx) {
          c.acknowledged(retry ? std::nullopt : std::optional<Uuid>(id), note_alone, ccx);
        });
      });
    });
  }));
}

std::optional<workspace_view::CaptureRibbonState> CaptureJoin::ribbon_state(const WorkspaceHost& ws, glaze::App& app) const {
  const auto kind = kind_of(ws.mode());
  if (!kind) return std::nullopt;
  const auto& draft = draft_of(ws.retained_state(), *kind);
  workspace_view::CaptureRibbonState c;
  c.slot = static_cast<std::uint8_t>(*kind);
  // The capture's own date once it began, else the moment that would name it.
  audio::CaptureTime when = audio::capture_time_now();
  if (draft.captured_at)
    if (auto parsed = capture::parse_capture_date(*draft.captured_at)) when = *parsed;
  const std::time_t local = static_cast<std::time_t>(when.unix_seconds + when.offset_seconds);
  std::tm parts{};
  if (::gmtime_r(&local, &parts)) c.date = {parts.tm_mon + 1, parts.tm_mday, parts.tm_hour, parts.tm_min};
  // What the slot's editor holds, trimmed, is the text a Save or a copy would take.
  c.has_text = !draft_blank(ws.capture_editor(*kind).read(app).text());
  c.has_saved_note = draft.saved_path.has_value();
  c.closing = ws.closing();
  if (capture_) {
    const auto& controller = capture_->read(app);
    const auto shown = controller.snapshot();
    const auto owner = recovery_owner(draft);
    const auto* id = std::get_if<Uuid>(&owner);
    c.live = id && shown.owner == *id && (shown.active() || shown.holds_audio() || shown.status.elapsed.count() > 0);
    c.has_audio = shown.holds_audio() || shown.status.elapsed.count() > 0;
    c.recording = shown.active();
    c.cleanup_pending = shown.accepted_cleanup_pending;
    c.quit_blocked = controller.quit_blocker().has_value();
    c.locked = c.closing || shown.closing || shown.recovering || shown.saving || shown.cleanup_in_flight;
    c.elapsed_seconds = static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(shown.status.elapsed).count());
    c.status = shown.message;
  } else {
    c.locked = c.closing;
  }
  return c;
}

namespace {

// The capture's part of a quit: a Save, a cleanup or a pruning of recordings in flight delays
// it, the draft slots are saved first, and its shutdown marks the controller closing and stops
// the microphone.
class CaptureQuitJoin final : public quit::QuitJoin {
 public:
  CaptureQuitJoin(glaze::App& app, const std::optional<glaze::Entity<CaptureController>>& controller, std::function<bool()> queue_saves,
                  std::function<void()> retain_dictation, std::function<bool()> pruning,
                  std::function<void(glaze::App&)> run_pending)
      : app_(app),
        controller_(controller),
        queue_saves_(std::move(queue_saves)),
        retain_dictation_(std::move(retain_dictation)),
        pruning_(std::move(pruning)),
        run_pending_(std::move(run_pending)) {}

  std::string_view panel() const override { return "capture"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps({CaptureOrNoteSaving, CaptureDraftSaves, Capture, ResumePanels, LastDictationRecovery, LastCapture});
  }

  bool capture_or_note_saving() override {
    auto controller = controller_;
    if (!controller) return false;
    const auto shown = controller->read(app_).snapshot();
    return shown.saving || shown.cleanup_in_flight || pruning_();
  }
  // The quit asks from inside a workspace update: the queue is read in place, and its first Save
  // starts in an update of its own right after.
  bool queue_capture_draft_saves() override { return queue_saves_(); }
  void run_pending_lifecycle_actions() override {
    app_.foreground_executor()
        .spawn([run_pending = run_pending_, async = app_.to_async()]() mutable -> glaze::Future<void> {
          (void)async.update([&](glaze::App& a) { run_pending(a); });
          co_return;
        })
        .detach();
  }
  bool begin_capture_shutdown() override {
    auto controller = controller_;
    if (!controller) return false;
    controller->update(app_, [](CaptureController& c, CaptureCx& ccx) { c.mark_closing(ccx); });
    const auto shown = controller->read(app_).snapshot();
    return shown.saving || shown.cleanup_in_flight || shown.recovering;
  }
  // A running memo stops into its segments, which stay retained and are recovered at the next
  // start; the stop itself runs off the interface thread, and its own error is the stage's.
  void stop_capture(quit::Done done) override {
    auto controller = controller_;
    if (!controller) return done(std::nullopt);
    controller->update(app_, [&](CaptureController& c, CaptureCx& ccx) { c.begin_shutdown(ccx, std::move(done)); });
  }
  void resume_panels() override {
    if (auto controller = controller_)
      controller->update(app_, [](CaptureController& c, CaptureCx& ccx) { c.resume_after_shutdown(ccx); });
  }
  // The draft a live dictation goes into is kept beside its recording as it stands now, so the
  // next start recovers both.
  void last_retain_dictation_recovery() override { retain_dictation_(); }
  // The main loop that would take a background stop's outcome no longer turns: the stop runs on
  // a thread of its own and reports from there.
  void last_stop_capture(quit::Done done) override {
    auto controller = controller_;
    if (!controller) return done(std::nullopt);
    auto stop = controller->update(app_, [](CaptureController& c, CaptureCx&) { return c.begin_final_stop(); });
    std::thread([stop = std::move(stop), done = std::move(done)] { done(stop()); }).detach();
  }

 private:
  glaze::App& app_;
  const std::optional<glaze::Entity<CaptureController>>& controller_;
  std::function<bool()> queue_saves_;
  std::function<void()> retain_dictation_;
  std::function<bool()> pruning_;
  std::function<void(glaze::App&)> run_pending_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> CaptureJoin::quit_join(WorkspaceCx& cx) {
  glaze::App* app = &cx.app();
  // The join lives as long as the workspace, which outlives its quit.
  auto retain = [this, app, weak = cx.weak_entity()] {
    (void)weak.update(*app, [this](Workspace& ws, WorkspaceCx& wcx) { retain_dictation(workspace_host(ws), wcx); });
  };
  auto run_pending = [this, weak = cx.weak_entity()](glaze::App& a) {
    (void)weak.update(a, [this](Workspace& ws, WorkspaceCx& wcx) { this->run_pending(workspace_host(ws), wcx); });
  };
  return std::make_shared<CaptureQuitJoin>(
      *app, capture_, [this, app] { return host_ && queue_draft_saves(*host_, *app); }, std::move(retain),
      [this] { return cleanups_.in_flight(); }, std::move(run_pending));
}

std::optional<DraftKind> CaptureJoin::owner_kind(const Uuid& owner) const {
  std::optional<DraftKind> found;
  int matches = 0;
  for (DraftKind kind : {DraftKind::notes, DraftKind::voice}) {
    const auto& text = owners_[static_cast<std::size_t>(kind)];
    if (!text) continue;
    auto parsed = Uuid::parse(*text);
    if (parsed && *parsed == owner) {
      found = kind;
      ++matches;
    }
  }
  return matches == 1 ? found : std::nullopt;
}

bool CaptureJoin::start_pruning(WorkspaceHost& ws, const Uuid& key, CapturePruning job,
                                std::function<std::optional<std::string>(const Uuid&)> delete_recordings,
                                WorkspaceCx& cx) {
  auto* worker = ws.draft_worker();
  // A second proof of a capture whose cleanup is already in flight is not started again.
  if (!worker || cleanups_.in_flight(key.to_string())) return false;
  cleanups_.committed(key.to_string());
  // The job waits for the durable write on a background thread, never on the worker it waits for.
  auto pruned = cx.app().background_executor().spawn(
      [store = worker->clone(), job = std::move(job), deletion = std::move(delete_recordings)]() mutable {
        auto outcome = capture_pruning_job(store, job, deletion, std::chrono::steady_clock::now() + kCapturePruningDeadline);
        store.reset();
        return outcome;
      });
  tasks_.push_back(cx.spawn([this, key, pruned = std::move(pruned)](glaze::WeakEntity<Workspace> weak,
                                                                   glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(pruned);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        auto* protocol = ws.quit_protocol();
        // A failure keeps the proof held, stops a quit that waited for this cleanup and fails a
        // template waiting for a Save with the same words; the last success lets that quit go on.
        shell_tasks::CleanupEffects effects{
            [protocol] { return protocol && protocol->quit_after_save(); },
            [protocol] { if (protocol) protocol->clear_quit_after_save(); },
            [protocol] { if (protocol) (void)protocol->prepare_quit(); },
            [&](std::string notice) { ws.set_notice(std::move(notice), wcx); },
            [&](std::string notice) { fail_pending_template(ws, std::move(notice), wcx); },
            [&] { wcx.notify(); }};
        cleanups_.acknowledged(key.to_string(), std::move(outcome), effects);
      });
    });
  }));
  return true;
}

void CaptureJoin::apply_settings(WorkspaceHost& ws, const settings::WorkspaceYamlSettings& settings, WorkspaceCx& cx) {
  settings_ = settings;
  start_memo_pair_recovery(ws, cx);
  cx.notify();
}

std::optional<ComposerDestination> CaptureJoin::composer_destination(WorkspaceHost& ws, const DraftDestination& destination,
                                                                  glaze::App&) {
  if (destination.kind != DraftDestination::Kind::capture || !capture_drafts::kind_of(destination.mode))
    return std::nullopt;
  return ComposerDestination{destination, ws.retained_draft(destination), ws.composer(destination.mode), true};
}

std::optional<std::string> CaptureJoin::route_gate(const WorkspaceHost&, WorkspaceMode mode, const glaze::App& app) const {
  if (!capture_drafts::kind_of(mode)) return std::nullopt;
  bool busy = recording_start_in_flight_ || !pending_saves_.empty() || !acknowledging_.empty() ||
              template_after_save_.has_value() || dictation_private_save_in_flight_ || cleanups_.in_flight() || cleanups_.holds_proofs();
  if (capture_) {
    const CaptureController& controller = capture_->read(app);
    const auto shown = controller.snapshot();
    using audio::MicrophonePhase;
    const auto phase = shown.status.phase;
    // A memo recorded and stopped, not yet saved, is the capture's as much as one recording.
    const bool awaiting_save = shown.holds_audio() && (phase == MicrophonePhase::Stopped ||
                                                       phase == MicrophonePhase::Interrupted ||
                                                       phase == MicrophonePhase::LimitReached);
    busy = busy || shown.active() || awaiting_save || controller.dictating() || controller.quit_blocker().has_value();
  }
  if (!busy) return std::nullopt;
  return std::string(kCaptureBusyForRouting);
}

bool CaptureJoin::recording(const glaze::App& app) const { return capture_ && capture_->read(app).snapshot().active(); }

std::optional<std::string> CaptureJoin::saved_path(const glaze::App& app) const {
  if (!capture_) return std::nullopt;
  return capture_->read(app).snapshot().saved_path;
}

void CaptureJoin::left_view(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (queue_draft_saves(ws, cx.app())) run_pending(ws, cx);
}

namespace {
constexpr std::string_view kTemplateWhileBusy = "Finish saving or composing the current note before using a template.";
constexpr std::string_view kTemplateWhileCapture = "Finish capture recovery or saving before using a template.";
constexpr std::string_view kTemplateNoteNotSaved = "The current note could not be saved; its draft was retained.";
constexpr std::string_view kTemplateViewChanged = "The note was saved, but the view changed; choose the template again.";
}  // namespace

// A template goes into the Notes composer, which holds the note being written. Unsaved work
// there (typed text, or audio recorded for the note) is saved first, and the template follows
// only once that Save has reported success.
void CaptureJoin::apply_gallery_template(WorkspaceHost& ws, std::string text, WorkspaceCx& cx) {
  const auto& editor = ws.capture_editor(capture::DraftKind::notes).read(cx.app());
  std::optional<capture::CapturePresentation> shown;
  if (capture_) shown = capture_->read(cx.app()).snapshot();
  if (template_after_save_ || recording_start_in_flight_ || !pending_saves_.empty() ||
      editor.core().marked_range().has_value() ||
      (shown && shown->active()) || !ws.draft_storage_open())
    return ws.set_notice(std::string(kTemplateWhileBusy), cx);
  if ((shown && (shown->recovering || shown->saving)) || dictation_private_save_in_flight_)
    return ws.set_notice(std::string(kTemplateWhileCapture), cx);
  const auto& note = ws.capture_draft(capture::DraftKind::notes);
  const auto owner = capture_drafts::recovery_owner(note);
  const auto* note_owner = std::get_if<Uuid>(&owner);
  const bool audio = shown && note_owner && shown->owner == *note_owner && shown->holds_audio();
  const bool unsaved = audio || !note.draft.text.empty() || !editor.text().empty();
  if (!unsaved) return route_template(ws, text, cx);
  ws.replace_notice(std::nullopt);
  save(ws, capture::DraftKind::notes, false, cx);
  if (!capture_ || !capture_->read(cx.app()).saving()) {
    // The Save's own refusal is kept when it gave one.
    if (!ws.notice()) ws.set_notice(std::string(kTemplateNoteNotSaved), cx);
    return;
  }
  template_after_save_ = std::move(text);
}

void CaptureJoin::route_template(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx) {
  const auto& editor = ws.capture_editor(DraftKind::notes).read(cx.app());
  Draft& note = ws.capture_draft(DraftKind::notes).draft;
  // Work typed while the note was being saved stays; the template does not replace it.
  if (editor.core().marked_range() || !editor.text().empty() || !note.text.empty())
    return ws.set_notice(
        "The destination has editing or composition in progress. Finish or clear it first; both drafts retained.", cx);
  route_mode_draft(note, WorkspaceMode::notes, text);
  ws.ensure_draft_label(false);
  ws.show_capture_text(DraftKind::notes, text, cx);
  ws.schedule_draft_save(cx);
  // Back on the Notes editor, where the template's text is now to be written on.
  ws.close_notes_gallery();
  ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, cx);
  cx.notify();
}

void CaptureJoin::fail_pending_template(WorkspaceHost& ws, std::string text, WorkspaceCx& cx) {
  if (!std::exchange(template_after_save_, std::nullopt)) return;
  ws.set_notice(std::move(text), cx);
}

void CaptureJoin::settle_pending_template(WorkspaceHost& ws, WorkspaceCx& cx) {
  auto text = std::exchange(template_after_save_, std::nullopt);
  if (text) finish_template_apply(ws, *text, cx);
}

// The note is saved: the template follows unless the user has left the Notes library meanwhile.
void CaptureJoin::finish_template_apply(WorkspaceHost& ws, const std::string& text, WorkspaceCx& cx) {
  if (ws.closing() || !ws.notes_gallery_shown()) return ws.set_notice(std::string(kTemplateViewChanged), cx);
  route_template(ws, text, cx);
}

// ---- live dictation into a capture draft: the words the capture's dictation recognises are
// merged into the draft and its editor as they arrive, and the draft is kept recoverable beside
// the recording, so a crash loses neither the typed text nor the dictated words. After a restart
// the restored dictation journal is adopted into its draft (or refused, with everything kept)
// and saved privately before that draft may be saved or record again.

namespace cd = capture_drafts;

void CaptureJoin::set_blocking_error(WorkspaceHost& ws, std::string text, WorkspaceCx& cx) {
  blocking_error_ = text;
  ws.set_notice(std::move(text), cx);
}

void CaptureJoin::on_dictated_text(WorkspaceHost& ws, const capture::DictationUpdate& update, WorkspaceCx& cx) {
  if (!capture_) return;
  const auto kind = cd::destination_of_capture(ws.retained_state(), update.owner);
  if (!kind) return;
  // The editor holds what the user sees, typing not yet in the draft included.
  const std::string current(ws.capture_editor(*kind).read(cx.app()).text());
  auto merged = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) {
    return c.take_dictated_text(update, current, ccx);
  });
  if (!merged) return;
  auto& capture = ws.capture_draft(*kind);
  capture.draft.replace_text_caret_at_end(*merged);
  ws.ensure_draft_label(*kind == DraftKind::voice);
  ws.show_capture_text(*kind, *merged, cx);
  retain_dictation(ws, cx);
  ws.schedule_draft_save(cx);
  cx.notify();
}

// The dictating draft's text and revision, as the recording's recovery keeps them.
void CaptureJoin::retain_dictation(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!capture_) return;
  const auto& controller = capture_->read(cx.app());
  if (!controller.dictating() || !controller.draft_owner()) return;
  const Uuid owner = *controller.draft_owner();
  const auto kind = cd::destination_of_capture(ws.retained_state(), owner);
  if (!kind) return;
  const Draft& draft = ws.capture_draft(*kind).draft;
  auto refused = capture_->update(cx.app(), [&](CaptureController& c, CaptureCx& ccx) {
    return c.retain_dictation_recovery(owner, draft.revision, draft.text, ccx);
  });
  if (refused) ws.set_notice(std::move(*refused), cx);
}

void CaptureJoin::recover_dictation_journal(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!capture_ || dictation_private_save_in_flight_ || !settings_ ||
      std::holds_alternative<std::string>(*settings_))
    return;
  const auto restored = capture_->read(cx.app()).unresolved_restored_dictation();
  if (!restored) return;
  const Uuid owner = restored->segment.owner;
  const capture::AcknowledgedDictation seen{restored->segment.token, restored->speech_revision, restored->draft_revision};
  if (handled_dictation_journal_ && handled_dictation_journal_->first == owner && handled_dictation_journal_->second == seen)
    return;
  const auto kind = cd::destination_of_capture(ws.retained_state(), owner);
  if (!kind) {
    handled_dictation_journal_ = {owner, seen};
    return set_blocking_error(ws, std::string(capture::kJournalOwnerUnresolved), cx);
  }
  auto& capture = ws.capture_draft(*kind);
  // Typing still on its way into the draft is judged on a later pass, once it has arrived.
  if (std::string(ws.capture_editor(*kind).read(cx.app()).text()) != capture.draft.text) return;
  auto rebuilt = voice::rebuild_dictation_journal(*restored);
  handled_dictation_journal_ = {owner, seen};
  if (!rebuilt) return set_blocking_error(ws, std::move(rebuilt.error()), cx);
  DictationRecoveryDraft record{owner.to_string(), seen.token.to_string(), restored->segment.sequence,
                                restored->speech_revision, restored->draft_revision, std::move(*rebuilt)};
  if (capture.dictation_recovery == record) return persist_dictation_recovery(ws, *kind, std::move(record), cx);
  auto judged =
      voice::check_dictation_recovery(*restored, owner, seen.token, capture.draft.revision, capture.draft.text);
  if (judged.conflict) return set_blocking_error(ws, std::move(*judged.conflict), cx);
  blocking_error_.reset();
  if (judged.complete_text) {
    // The journal holds words the draft never received before the crash.
    capture.draft.replace_text_caret_at_end(*judged.complete_text);
    const std::uint64_t after = restored->draft_revision == std::numeric_limits<std::uint64_t>::max()
                                    ? restored->draft_revision
                                    : restored->draft_revision + 1;
    capture.draft.revision = std::max(capture.draft.revision, after);
    ws.ensure_draft_label(*kind == DraftKind::voice);
    ws.show_capture_text(*kind, *judged.complete_text, cx);
    ws.set_notice(std::string(capture::kRecoveredDictationDraft), cx);
    ws.schedule_draft_save(cx);
  }
  capture.dictation_recovery = record;
  persist_dictation_recovery(ws, *kind, std::move(record), cx);
}

// The adopted dictation and the draft it went into are written privately; only once that is
// durable does the restored dictation stop holding Save and recording back.
void CaptureJoin::persist_dictation_recovery(WorkspaceHost& ws, capture::DraftKind kind, DictationRecoveryDraft record,
                                             WorkspaceCx& cx) {
  auto* worker = ws.draft_worker();
  if (!worker) return set_blocking_error(ws, std::string(capture::kDictationPrivateStorageUnavailable), cx);
  auto submitted = worker->submit(ws.state_for_write());
  if (!submitted)
    return set_blocking_error(
        ws, fmt::format(fmt::runtime(capture::kDictationNotSavedPrivately), submitted.error().text()), cx);
  dictation_private_save_in_flight_ = true;
  const std::uint64_t ticket = *submitted;
  auto flush = cx.app().background_executor().spawn([handle = worker->clone()] {
    return handle.flush(std::chrono::steady_clock::now() + std::chrono::seconds(3));
  });
  tasks_.push_back(cx.spawn([this, flush = std::move(flush), ticket, kind, record = std::move(record)](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto flushed = co_await std::move(flush);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        dictation_private_save_in_flight_ = false;
        const auto fail = [&](std::string text) { set_blocking_error(ws, std::move(text), wcx); };
        if (!flushed) return fail(fmt::format(fmt::runtime(capture::kDictationNotSavedPrivately), flushed.error().text()));
        if (flushed->committed < ticket || ws.capture_draft(kind).dictation_recovery != record)
          return fail(std::string(capture::kDictationAdoptionChanged));
        const auto owner = Uuid::parse(record.owner);
        const auto token = Uuid::parse(record.token);
        if (!owner || !token) return fail(std::string(capture::kDictationRecordInvalid));
        if (!capture_) return;
        const auto& controller = capture_->read(wcx.app());
        const auto restored = controller.unresolved_restored_dictation();
        if (!restored) return fail(std::string(capture::kNoPendingDictationRecovery));
        const auto rebuilt = voice::rebuild_dictation_journal(*restored);
        if (controller.draft_owner() != *owner || restored->segment.owner != *owner || restored->segment.token != *token ||
            restored->speech_revision != record.speech_revision || restored->draft_revision != record.draft_revision ||
            !rebuilt || *rebuilt != record.text)
          return fail(std::string(capture::kDictationAcknowledgementStale));
        capture_->update(wcx.app(), [&](CaptureController& c, CaptureCx& ccx) {
          (void)c.acknowledge_restored_dictation({*token, record.speech_revision, record.draft_revision}, ccx);
        });
        blocking_error_.reset();
        ws.set_notice(std::string(capture::kDictationSavedPrivately), wcx);
        run_pending(ws, wcx);
        wcx.notify();
      });
    });
  }));
}

}  // namespace halvo::workspace
