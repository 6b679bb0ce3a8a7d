// The document panel's note audio: the open note's attachment list kept in step with its audio
// link lines, the once-per-session recovery of an unfinished recording, and the settle that
// supersedes any requested playback and stops the player. Background jobs get owned copies or
// shared handles; their results come back through tasks holding only a weak panel handle and are
// dropped when another note was opened meanwhile.

#include <algorithm>

#include <fmt/format.h>

#include "platform/voice_records/microphone_service.h"
#include "ui/document/document_panel.h"

namespace halvo::ui::document {

void FileDocumentPanel::refresh_note_attachments(Cx& cx) {
  if (!note_mode_) {
    if (!attachments_.empty() || attachments_key_) cx.notify();
    attachments_.clear();
    attachments_key_.reset();
    return;
  }
  if (!current_) return;
  auto& entry = cached_[*current_];
  std::string text(entry.editor.read(cx.app()).text());
  AttachmentsKey key{entry.session->generation(), document_notes::audio_link_lines(text)};
  if (attachments_key_ && *attachments_key_ == key) return;
  attachments_.clear();
  attachments_key_ = key;
  cx.notify();
  auto job = cx.app().background_executor().spawn(
      [note = entry.session->paths().requested, text = std::move(text)] {
        return document_notes::load_note_attachments(note, text);
      });
  cx.spawn([job = std::move(job), session = key.session](glaze::WeakEntity<FileDocumentPanel> weak,
                                                          glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto loaded = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        const auto* now = p.current_session();
        if (!now || (*now)->generation() != session) return;
        if (auto* list = std::get_if<document_notes::AttachmentList>(&loaded)) p.attachments_ = std::move(*list);
        else p.status_ = std::get<std::string>(std::move(loaded));
        (void)p.refresh(pcx);
        pcx.notify();
      });
    });
  }).detach();
}

void FileDocumentPanel::start_audio_draft_recovery(Cx& cx) {
  if (!note_mode_ || audio_recovery_running_ || note_recording_ || !current_) return;
  const auto& session = cached_[*current_].session;
  const Uuid identity = session->generation();
  if (std::find(recovered_sessions_.begin(), recovered_sessions_.end(), identity) != recovered_sessions_.end()) return;
  recovered_sessions_.push_back(identity);
  audio_recovery_running_ = true;
  auto job = cx.app().background_executor().spawn(
      [note = session->paths().requested] { return document_notes::recover_audio_drafts(note); });
  cx.spawn([job = std::move(job), identity](glaze::WeakEntity<FileDocumentPanel> weak,
                                            glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto recovered = co_await std::move(job);
    bool applied = false;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        applied = true;
        p.apply_recovered_audio(identity, std::move(recovered), pcx);
      });
    });
    // A panel that is gone drops the handle here; the recording's files stay on disk.
    (void)applied;
  }).detach();
}

void FileDocumentPanel::apply_recovered_audio(const Uuid& session, document_notes::RecoveredDraft recovered, Cx& cx) {
  if (auto* failure = std::get_if<std::string>(&recovered)) {
    status_ = fmt::format(fmt::runtime(document_notes::kAudioNotRecovered), *failure);
  } else if (auto* draft = std::get_if<notes_audio::NoteAudioDraft>(&recovered)) {
    // A recording the panel already holds wins; the recovered one's files stay for a later try.
    if (!note_recording_) {
      note_recording_ = std::move(*draft);
      recording_owner_ = session;
    }
  }
  audio_recovery_running_ = false;
  start_audio_draft_recovery(cx);
  (void)refresh(cx);
  schedule_panel_poll(cx);
  cx.notify();
}

std::uint64_t FileDocumentPanel::request_note_playback(Cx& cx) {
  player_->playback_wanted.store(true);
  const auto generation = player_->generation.fetch_add(1) + 1;
  playing_ = true;
  cx.notify();
  return generation;
}

void FileDocumentPanel::settle_note_audio(Cx& cx) {
  player_->playback_wanted.store(false);
  const auto generation = player_->generation.fetch_add(1) + 1;
  if (playing_) cx.notify();
  playing_ = false;
  ++settling_;
  auto job = cx.app().background_executor().spawn(
      [owner = player_, generation] { return document_notes::stop_note_player(owner, generation); });
  cx.spawn([job = std::move(job)](glaze::WeakEntity<FileDocumentPanel> weak,
                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        --p.settling_;
        if (outcome.superseded || (!outcome.stopped && !outcome.failure)) return;
        if (outcome.failure) p.status_ = *outcome.failure;
        pcx.emit(NoteAudioStopped{outcome.stopped});
        if (outcome.failure) pcx.emit(NoteAudioPlayback{NoteAudioPlayback::Failed{*outcome.failure}});
        else pcx.emit(NoteAudioPlayback{NoteAudioPlayback::Stopped{outcome.stopped->audio.filename().string()}});
        pcx.notify();
      });
    });
  }).detach();
}

void FileDocumentPanel::stop_note_audio_now(Cx& cx) {
  player_->playback_wanted.store(false);
  const auto generation = player_->generation.fetch_add(1) + 1;
  playing_ = false;
  auto outcome = document_notes::stop_note_player(player_, generation);
  if (outcome.failure) status_ = *outcome.failure;
  cx.notify();
}

// The recording and player halves of the panel refresh: true while either is pending.
bool FileDocumentPanel::refresh_note_audio(Cx& cx) {
  bool pending = settling_ > 0;
  if (note_recording_ && audio::is_active(audio::recording_status(*note_recording_->service->core()).phase))
    pending = true;
  if (!playing_) return pending;
  auto guard = player_->lock.try_lock();
  // A job holds the owner (starting or stopping the player): look again at the next poll.
  if (!guard) return true;
  if (guard->poisoned()) {
    status_ = std::string(audio::kPlayerOwnerUnavailable);
    playing_ = false;
    cx.notify();
    return pending;
  }
  auto checked = audio::check_player(player_->slot);
  if (!checked) {
    status_ = checked.error().message;
    playing_ = false;
    cx.emit(NoteAudioStopped{});
    cx.emit(NoteAudioPlayback{NoteAudioPlayback::Failed{*status_}});
    cx.notify();
    return pending;
  }
  if (!*checked) return pending || player_->slot.has_value() || player_->playback_wanted.load();
  playing_ = false;
  const bool finished = (*checked)->exit.success();
  if (!finished) status_ = std::string(document_notes::kPlayerExitedEarly) + audio::exit_text((*checked)->exit);
  std::string name = (*checked)->audio.filename().string();
  cx.emit(NoteAudioStopped{std::move(*checked)});
  if (finished) cx.emit(NoteAudioPlayback{NoteAudioPlayback::Finished{std::move(name)}});
  else cx.emit(NoteAudioPlayback{NoteAudioPlayback::Failed{*status_}});
  cx.notify();
  return pending;
}

}  // namespace halvo::ui::document
