// The note action bar of the document panel: recording microphone audio into the open note,
// attaching the recording as a WAV behind a link in the note, retrying the draft cleanup of an
// attached recording and playing the note's attachments. Blocking work runs on background
// workers; each completion holds only a weak panel handle and checks that it is still current
// (the audio generation, the player generation, the note's identity) before it changes anything.

#include <pthread.h>

#include <algorithm>
#include <cstdlib>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/microphone_service.h"
#include "ui/document/document_panel.h"
#include "ui/theme/theme.h"

namespace halvo::ui::document {

namespace {

constexpr std::string_view kSettleBeforeRecording = "Wait for the note or audio operation to settle before recording.";
constexpr std::string_view kLoadNoteBeforeRecording = "Load a note before recording an attachment.";
constexpr std::string_view kRetainedForAnotherNote =
    "A recording is retained for another note. Attach or stop that original recording first; it was not redirected "
    "or discarded.";
constexpr std::string_view kStartCancelled =
    "The note recording start was cancelled before microphone input began. Retained audio was not discarded.";
constexpr std::string_view kNoNoteRecording = "There is no loaded-note recording.";
constexpr std::string_view kWaitForAudio = "Wait for the existing audio operation to finish.";
constexpr std::string_view kNoRetainedRecording = "No recorded note attachment is retained.";
constexpr std::string_view kOwnerUnavailable =
    "The recording's original document owner is unavailable. Published audio and PCM were retained.";
constexpr std::string_view kMarkedAtAttach =
    "The original note still has native marked text. Finish composition and retry Attach; audio was retained.";
constexpr std::string_view kSaveMissedAttachment =
    "The original note save did not cover its attachment. Audio and draft were retained; retry Attach.";
constexpr std::string_view kWaitForNoteAudio = "Wait for the existing note audio operation.";
constexpr std::string_view kNoCleanupToRetry = "There is no accepted note audio cleanup to retry.";
constexpr std::string_view kAttachmentNotOwned = "The attachment is not owned by the loaded note.";
constexpr std::string_view kLinkRemoved = "The saved audio link was removed from this note; playback was not started.";
// Followed by the attachment's position counted from zero: "document.notes.audio.0" is the button
// labelled "Play audio 1". note_action_buttons builds these ids and run_note_action takes them
// apart.
constexpr std::string_view kAudioPrefix = "document.notes.audio.";
// The longest the background check waits for the note's save before the attach is reported as
// failed.
constexpr auto kSaveCheckDeadline = std::chrono::seconds(5);

// The text's length in UTF-16 units, as the editor's ranges count.
std::size_t utf16_length(std::string_view text) {
  std::size_t n = 0;
  for (unsigned char c : text) {
    // Continuation bytes (10xxxxxx) are skipped, so each character counts once at its first byte.
    // A first byte from F0 up starts a four-byte character, which takes a surrogate pair in UTF-16
    // and counts twice. "aé😀" is 7 bytes and gives 1 + 1 + 2 = 4. The text must be valid UTF-8.
    if ((c & 0xC0) != 0x80) ++n;
    if (c >= 0xF0) ++n;
  }
  return n;
}

// The background half of the save check: the note's save finished and covers the link, then the
// draft audio is acknowledged.
std::variant<document_notes::NoteAudioAcknowledgement, std::string> verify_attach_save(
    records::NoteAudioReceipt receipt, doc::SessionHandle session, notes_audio::NoteAudioDraft draft, Uuid note) {
  // Waits for the save, at most until the deadline. On failure the draft audio is not
  // acknowledged, so the attach can be tried again.
  auto flushed = session->flush(session->generation(), doc::Clock::now() + kSaveCheckDeadline);
  if (!flushed) return flushed.error().display();
  const auto snap = session->snapshot();
  // Looks at the text that was saved, not at the editor's: the link has to be on disk as a line of
  // this very note before the draft may be acknowledged. Acknowledging earlier could give up the
  // draft while no saved note refers to the audio.
  if (snap.generation != note || !snap.saved_text || !document_notes::has_line(*snap.saved_text, receipt.link))
    return std::string(kSaveMissedAttachment);
  document_notes::NoteAudioAcknowledgement out;
  const auto status = audio::recording_status(*draft.service->core());
  // A recorder failure is passed on as a remark and does not stop the acknowledgement.
  if (status.failure) out.status = status.failure->message;
  // Set only when the acknowledgement fails, so an empty member means success. The receipt is
  // still needed here and is moved into the result afterwards.
  if (auto acknowledged = notes_audio::acknowledge_attachment(draft, receipt); !acknowledged)
    out.acknowledgement = acknowledged.error().message;
  out.receipt = std::move(receipt);
  out.note = note;
  return out;
}

}  // namespace

// The condition for offering note actions and for starting a recording: an editable note is open
// and no opening, recovery check or closing is under way.
bool FileDocumentPanel::note_settled() const {
  return note_mode_ && current_ && view_document_ && !read_only_ && !pending_open_ && !recovery_check_ && !closing_;
}

FileDocumentPanel::~FileDocumentPanel() {
  // Only asks the recorder to stop. The outcome is dropped, as there is no panel left to show it.
  if (note_recording_ && note_recording_->service)
    (void)audio::request_recording_stop(*note_recording_->service->core(), note_recording_->owner);
  if (!player_) return;
  // Both are changed before the lock is taken, so a start still under way can find its generation
  // outdated without waiting for the thread below.
  player_->playback_wanted.store(false);
  player_->generation.fetch_add(1);
  if (!player_->slot) return;
  try {
    // Stopping may have to wait for the lock, so it happens on a thread of its own and not in the
    // destructor. The thread holds its own copy of the player handle, because the panel is gone by
    // then. Creating a thread can throw, and an exception leaving a destructor would end the
    // program, hence the catch.
    std::thread([owner = player_] {
      set_current_thread_name("halvo-note-player-close");
      auto guard = owner->lock.lock();
      if (!guard.poisoned()) (void)audio::stop_player(owner->slot);
    }).detach();
  } catch (...) {
    // No thread: the player is left to end by itself.
  }
}

// ---- recording ----

void FileDocumentPanel::start_note_recording(Cx& cx) {
  // Every way out of this method ends here, so the bar, the polling and the view follow the new
  // status.
  const auto done = [&] {
    (void)refresh(cx);
    schedule_panel_poll(cx);
    cx.notify();
  };
  if (!note_settled() || audio_busy_ || pending_cleanup_) {
    status_ = std::string(kSettleBeforeRecording);
    return done();
  }
  if (!current_) {
    status_ = std::string(kLoadNoteBeforeRecording);
    return done();
  }
  // The note's identity and path are copied now, because another note may be open when the
  // background work completes.
  const auto& session = cached_[*current_].session;
  const Uuid note = session->generation();
  const auto path = session->paths().requested;
  std::optional<notes_audio::NoteAudioDraft> reuse;
  if (note_recording_) {
    // A draft of the same note is continued. One of another note blocks the start while it is
    // still active or holds recorded segments; if it has ended without any, it is let go and
    // replaced once the new draft is ready.
    if (recording_owner_ && *recording_owner_ == note) {
      reuse = note_recording_;
    } else {
      const auto status = audio::recording_status(*note_recording_->service->core());
      if (audio::is_active(status.phase) || (status.segments && !status.segments->empty())) {
        status_ = std::string(kRetainedForAnotherNote);
        return done();
      }
    }
  }
  // stop_note_recording raises the same counter. If this start takes 5 and a stop makes it 6, the
  // completion still carries 5, sees the difference and does not open the microphone.
  const std::uint64_t generation = ++audio_generation_;
  // Set before the work is handed over, so a second click cannot begin another start or an attach
  // meanwhile.
  audio_busy_ = true;
  auto job = cx.app().background_executor().spawn(
      [reuse = std::move(reuse), path]() -> std::variant<notes_audio::NoteAudioDraft, std::string> {
        // A reused draft needs no recovery; otherwise the draft for the note's path is recovered
        // here, off the interface thread.
        if (reuse) return *reuse;
        auto draft = notes_audio::recover_attachment(path);
        if (!draft) return draft.error().message;
        return std::move(*draft);
      });
  cx.spawn([job = std::move(job), generation, note](glaze::WeakEntity<FileDocumentPanel> weak,
                                                    glaze::AsyncApp app) mutable -> glaze::Future<void> {
    // The code after this point runs once the draft is ready. The panel is reached through the
    // weak handle, so nothing happens if it has been closed.
    auto prepared = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        p.finish_note_recording_start(generation, note, std::move(prepared), pcx);
      });
    });
  }).detach();
  done();
}

void FileDocumentPanel::finish_note_recording_start(std::uint64_t generation, const Uuid& note,
                                                    std::variant<notes_audio::NoteAudioDraft, std::string> prepared,
                                                    Cx& cx) {
  // Cleared for every outcome, also a cancelled one: stop_note_recording leaves the flag set and
  // relies on this line.
  audio_busy_ = false;
  if (auto* failure = std::get_if<std::string>(&prepared)) {
    status_ = *failure;
  } else {
    auto& draft = std::get<notes_audio::NoteAudioDraft>(prepared);
    if (audio_generation_ != generation) {
      status_ = std::string(kStartCancelled);
    } else {
      auto started = audio::start_memo_recording(draft.service, draft.owner, audio::capture_time_now());
      if (!started) status_ = started.error().message;
      else status_.reset();
    }
    // The draft is kept even when the start was cancelled or the microphone failed, because it may
    // hold earlier audio that can still be attached. It comes after the start, which uses the
    // draft before it is moved, and the owner is always set with it.
    note_recording_ = std::move(draft);
    recording_owner_ = note;
  }
  (void)refresh(cx);
  schedule_panel_poll(cx);
  cx.notify();
}

void FileDocumentPanel::stop_note_recording(Cx& cx) {
  // Raised before anything else, so that a start still being prepared is cancelled even when there
  // is no recording to stop yet.
  ++audio_generation_;
  if (note_recording_) {
    // The recording stays in note_recording_ after the stop, ready for attach_note_recording.
    auto requested = audio::request_recording_stop(*note_recording_->service->core(), note_recording_->owner);
    if (!requested) status_ = requested.error().message;
    else status_.reset();
  } else if (audio_busy_) {
    // A start is still being prepared. Its completion will report the cancellation, so no message
    // is set here.
    status_.reset();
  } else {
    status_ = std::string(kNoNoteRecording);
  }
  (void)refresh(cx);
  schedule_panel_poll(cx);
  cx.notify();
}

// ---- attaching ----

void FileDocumentPanel::attach_note_recording(Cx& cx) {
  if (audio_busy_ || closing_) {
    status_ = std::string(kWaitForAudio);
    cx.notify();
    return;
  }
  if (!note_recording_) {
    status_ = std::string(kNoRetainedRecording);
    cx.notify();
    return;
  }
  audio_busy_ = true;
  // The note the recording was made for, which need not be the one on screen now.
  const Uuid note = recording_owner_.value_or(Uuid{});
  auto job = cx.app().background_executor().spawn(
      [draft = *note_recording_] { return document_notes::publish_recording(draft); });
  cx.spawn([job = std::move(job), note](glaze::WeakEntity<FileDocumentPanel> weak,
                                        glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto published = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) { p.finish_attach(note, std::move(published), pcx); });
    });
  }).detach();
  (void)refresh(cx);
  schedule_panel_poll(cx);
  cx.notify();
}

void FileDocumentPanel::finish_attach(const Uuid& note, std::variant<records::NoteAudioReceipt, std::string> published,
                                      Cx& cx) {
  // audio_busy_ has been set since attach_note_recording, and finish_attach_outcome is where it is
  // cleared. Every early return therefore goes through that method; a plain return would block all
  // later audio actions.
  if (auto* failure = std::get_if<std::string>(&published)) return finish_attach_outcome(std::move(*failure), cx);
  auto& receipt = std::get<records::NoteAudioReceipt>(published);
  // Looked up again, because the note's document may have left the cache while the audio was being
  // published. The path is compared with the draft's as well, so the link cannot land in a
  // different note.
  CachedDocument* entry = entry_for(note);
  if (!entry || !note_recording_ || entry->session->paths().canonical != note_recording_->note)
    return finish_attach_outcome(std::string(kOwnerUnavailable), cx);
  auto editor = entry->editor;
  // Marked text belongs to an input method composition in progress, which an edit from outside
  // would disturb.
  if (editor.read(cx.app()).core().marked_range()) return finish_attach_outcome(std::string(kMarkedAtAttach), cx);
  const std::string text(editor.read(cx.app()).text());
  const std::string insertion = document_notes::attachment_insertion(text, receipt.duration_millis, receipt.link);
  // An empty insertion leaves the note's text alone and goes straight on to the save check.
  if (!insertion.empty()) {
    const auto selection = editor.read(cx.app()).selection();
    // The editor counts in UTF-16 units, not bytes: for "aé", 3 bytes long, the end is 2.
    const auto end = utf16_length(text);
    editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
      // An empty range at the end makes this an append. Offsets before it do not move, so the
      // user's selection can be put back unchanged afterwards.
      e.replace_text_in_range(glaze::Utf16Range{end, end}, insertion, ecx);
      e.set_selection(selection.anchor, selection.head, ecx);
    });
  }
  // The edited text has to be handed over for saving before the check starts, since the check
  // looks for the link in the saved text.
  if (auto refused = publish_document_drafts(note, cx)) return finish_attach_outcome(std::move(*refused), cx);
  auto job = cx.app().background_executor().spawn(
      [receipt = std::move(receipt), session = entry->session, draft = *note_recording_, note]() mutable {
        // Runs in the background because the flush can wait for seconds.
        return verify_attach_save(std::move(receipt), std::move(session), std::move(draft), note);
      });
  cx.spawn([job = std::move(job)](glaze::WeakEntity<FileDocumentPanel> weak,
                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) { p.finish_attach_outcome(std::move(outcome), pcx); });
    });
  }).detach();
}

void FileDocumentPanel::finish_attach_outcome(std::variant<document_notes::NoteAudioAcknowledgement, std::string> outcome,
                                              Cx& cx) {
  audio_busy_ = false;
  if (auto* failure = std::get_if<std::string>(&outcome)) {
    status_ = *failure;
  } else {
    auto& ack = std::get<document_notes::NoteAudioAcknowledgement>(outcome);
    // A failed acknowledgement takes precedence over the recorder's remark. With neither, the
    // status is cleared.
    status_ = ack.acknowledgement ? ack.acknowledgement : ack.status;
    if (!ack.acknowledgement) {
      // The three belong together: a recording without its owner, or a cleanup without its
      // recording, could not be acted on.
      note_recording_.reset();
      recording_owner_.reset();
      pending_cleanup_.reset();
      // With the recording released, the note's other draft audio may be offered.
      start_audio_draft_recovery(cx);
    } else {
      // The recording is kept beside the receipt, as retry_audio_cleanup needs both. While this is
      // set, no new recording can start and the bar offers the retry in place of Attach.
      pending_cleanup_ = ack;
    }
    // Sent even when the cleanup is still pending, because by now the saved note links the audio.
    cx.emit(NoteAudioSaved{ack.receipt.audio.filename().string(), ack.acknowledgement, ack.status});
    // The list follows the note's link lines: forget the key so that it is read again.
    attachments_key_.reset();
    refresh_note_attachments(cx);
  }
  (void)refresh(cx);
  schedule_panel_poll(cx);
  cx.notify();
}

void FileDocumentPanel::retry_audio_cleanup(Cx& cx) {
  if (audio_busy_) {
    status_ = std::string(kWaitForNoteAudio);
    cx.notify();
    return;
  }
  // Both are required: the draft says what to clean up, the receipt which attachment was accepted.
  if (!pending_cleanup_ || !note_recording_) {
    status_ = std::string(kNoCleanupToRetry);
    cx.notify();
    return;
  }
  audio_busy_ = true;
  auto job = cx.app().background_executor().spawn([draft = *note_recording_, receipt = pending_cleanup_->receipt] {
    return document_notes::run_audio_cleanup(draft, receipt);
  });
  cx.spawn([job = std::move(job)](glaze::WeakEntity<FileDocumentPanel> weak,
                                  glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        p.audio_busy_ = false;
        // On failure the recording and the pending cleanup stay, so the button remains and the
        // user can try again.
        if (failure) {
          p.status_ = *failure;
        } else {
          p.note_recording_.reset();
          p.recording_owner_.reset();
          p.pending_cleanup_.reset();
          p.status_.reset();
          // Comes after the reset, as in finish_attach_outcome, so that recovery starts with no
          // recording held.
          p.start_audio_draft_recovery(pcx);
        }
        (void)p.refresh(pcx);
        p.schedule_panel_poll(pcx);
        pcx.notify();
      });
    });
  }).detach();
  cx.notify();
}

// ---- playback ----

void FileDocumentPanel::play_attachment(const std::string& id, Cx& cx) {
  const auto found = std::find_if(attachments_.begin(), attachments_.end(), [&](const auto& r) { return r.id == id; });
  if (found == attachments_.end()) {
    status_ = std::string(kAttachmentNotOwned);
    (void)refresh(cx);
    cx.notify();
    return;
  }
  // The editor's current text, unsaved changes included: a link the user has just deleted is no
  // longer played. With no open note the text stays empty and no link is found in it.
  std::string text;
  if (current_) text = std::string(cached_[*current_].editor.read(cx.app()).text());
  if (!document_notes::has_line(text, found->link)) {
    status_ = std::string(kLinkRemoved);
    (void)refresh(cx);
    cx.notify();
    return;
  }
  // The generation marks this request. The worker and the completion both carry it, along with
  // their own copy of the player handle.
  const auto generation = request_note_playback(cx);
  auto job = cx.app().background_executor().spawn([receipt = *found, owner = player_, generation] {
    return document_notes::start_player(receipt, owner, generation);
  });
  cx.spawn([job = std::move(job), generation, owner = player_, name = found->audio.filename().string()](
               glaze::WeakEntity<FileDocumentPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        // A later request has taken over, so this result is dropped without touching the status or
        // sending an event.
        if (owner->generation.load() != generation) return;
        // An empty failure means that playback started; assigning it to the status also clears an
        // older message.
        p.playing_ = !failure;
        p.status_ = failure;
        if (failure) pcx.emit(NoteAudioPlayback{NoteAudioPlayback::Failed{*failure}});
        else pcx.emit(NoteAudioPlayback{NoteAudioPlayback::Playing{name}});
        (void)p.refresh(pcx);
        p.schedule_panel_poll(pcx);
        pcx.notify();
      });
    });
  }).detach();
}

// ---- the bar ----

std::vector<std::pair<std::string, std::string>> FileDocumentPanel::note_action_buttons() const {
  std::vector<std::pair<std::string, std::string>> out;
  if (!(current_ && view_document_ && note_mode_) || !note_settled()) return out;
  out.emplace_back("document.notes.paste-back", "Paste back");
  out.emplace_back("document.notes.command", "Command");
  out.emplace_back("document.notes.record", "Record audio");
  // Busy counts as retained, so Stop is already on offer while a start is being prepared and can
  // cancel it.
  const bool retained = note_recording_.has_value() || audio_busy_;
  if (retained) out.emplace_back("document.notes.stop-recording", "Stop recording");
  if (retained && !pending_cleanup_) out.emplace_back("document.notes.attach-recording", "Attach recording");
  if (pending_cleanup_) out.emplace_back("document.notes.retry-cleanup", "Retry audio cleanup");
  // Positions in the ids count from zero, the labels from one.
  for (std::size_t i = 0; i < attachments_.size(); ++i)
    out.emplace_back(fmt::format("{}{}", kAudioPrefix, i), fmt::format("Play audio {}", i + 1));
  if (playing_) out.emplace_back("document.notes.stop-playback", "Stop playback");
  return out;
}

void FileDocumentPanel::run_note_action(const std::string& id, Cx& cx) {
  if (id == "document.notes.paste-back") return paste_back(cx);
  if (id == "document.notes.command") return open_note_command(cx);
  if (id == "document.notes.record") return start_note_recording(cx);
  if (id == "document.notes.stop-recording") return stop_note_recording(cx);
  if (id == "document.notes.attach-recording") return attach_note_recording(cx);
  if (id == "document.notes.retry-cleanup") return retry_audio_cleanup(cx);
  if (id == "document.notes.stop-playback") return stop_playback(cx);
  // The remaining ids carry a position. An id that matches nothing at all is ignored.
  if (id.starts_with(kAudioPrefix)) {
    const auto position = std::strtoull(id.c_str() + kAudioPrefix.size(), nullptr, 10);
    // The list may have become shorter since the button was drawn, so the position is checked
    // before use.
    if (position < attachments_.size()) return play_attachment(attachments_[position].id, cx);
    status_ = std::string(kAttachmentNotOwned);
    cx.notify();
  }
}

glaze::AnyElement FileDocumentPanel::render_note_actions(Cx& cx) {
  auto bar = glaze::div().id(glaze::ElementId::name("document.note-actions")).flex().flex_row().flex_wrap().gap(
      glaze::DefiniteLength::px(6));
  // Each button's handler captures a copy of the id, because the vector of buttons lives only
  // until the end of this loop.
  for (const auto& [id, label] : note_action_buttons())
    (void)std::move(bar).child(
        action_button(id, label, [id = id](FileDocumentPanel& p, Cx& pcx) { p.run_note_action(id, pcx); }, cx));
  return glaze::into_any_element(std::move(bar));
}

}  // namespace halvo::ui::document
