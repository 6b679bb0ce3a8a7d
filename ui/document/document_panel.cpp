/*
 * Keeps a set of opened documents, each an editor paired with a save session, and shows at most
 * one of them. Opening runs in the background and returns to complete_open, which installs a new
 * or a cached entry; editor changes go through on_editor_changed to the session, and refresh
 * publishes what the session snapshots show, driven by a poll that runs while work is pending.
 * Identities and revisions recorded when an asynchronous step starts are compared again when it
 * ends, so a late result cannot act on a panel that has moved on. An open, a recovery check and a
 * close exclude one another.
 */
#include "ui/document/document_panel.h"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "foundation/utf8.h"
#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/microphone_service.h"
#include "ui/actions/actions.h"
#include "ui/document/heading_slugs.h"
#include "ui/theme/theme.h"

namespace halvo::ui::document {

namespace {

// The identity and edit counters stop here instead of wrapping, since a wrapped counter could
// equal an old value and let a stale completion match.
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

// The draft's selection as the retained record keeps it.
Draft draft_of(const editor::Editor& e) {
  Draft d;
  d.text = std::string(e.text());
  d.selection.anchor = e.selection().anchor;
  d.selection.head = e.selection().head;
  return d;
}

// Caps the offset at the text's end, then steps back over UTF-8 continuation bytes (10xxxxxx) to
// the start of a character: in the two-byte "é", offset 1 becomes 0 while 0 and 2 stay.
std::size_t clamp_to_boundary(std::string_view text, std::size_t offset) {
  if (offset > text.size()) offset = text.size();
  while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80) --offset;
  return offset;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    if (!out.empty()) out.push_back('\n');
    out += l;
  }
  return out;
}

}  // namespace

// Hex digests may come in either case, so "AB" and "ab" are equal here.
bool sha256_equal(std::string_view a, std::string_view b) { return a.size() == b.size() && equals_ignoring_ascii_case(a, b); }

FileDocumentPanel FileDocumentPanel::create(Cx& cx) {
  FileDocumentPanel panel;
  panel.empty_focus_ = cx.focus_handle();
  return panel;
}

// The pointer leads into cached_, so it holds only until that vector next grows.
const doc::SessionHandle* FileDocumentPanel::current_session() const {
  return current_ ? &cached_[*current_].session : nullptr;
}
const CachedDocument* FileDocumentPanel::current_entry() const { return current_ ? &cached_[*current_] : nullptr; }
std::optional<glaze::Entity<editor::Editor>> FileDocumentPanel::editor() const {
  if (!current_) return std::nullopt;
  return cached_[*current_].editor;
}

// Asynchronous saves carry a session's generation rather than an index or pointer and find the
// entry again here; null when no cached session has it.
CachedDocument* FileDocumentPanel::entry_for(const Uuid& generation) {
  for (auto& e : cached_)
    if (e.session->generation() == generation) return &e;
  return nullptr;
}

// Holds only while the same open identity is in force and the shown editor's revision has not
// moved since the marker was set, so a change in between makes a jump to a heading stale.
bool FileDocumentPanel::navigation_marker_matches(std::uint64_t identity, const glaze::App& app) const {
  if (!navigation_marker_ || !current_) return false;
  return navigation_marker_->identity == identity &&
         navigation_marker_->revision == cached_[*current_].editor.read(app).core().revision();
}

// ---- open ----

std::variant<std::string, glaze::Task<std::optional<std::string>>> FileDocumentPanel::open_path(
    const std::filesystem::path& path, NoteOwner note_owner, Cx& cx) {
  // The four refusals come before any state is touched, so a refused open leaves a pending one and
  // the status line as they were.
  if (closing_) return std::string(kPreparingToClose);
  if (recovery_check_) return std::string(kFinishRecoveryBeforeOpening);
  if (unsubmitted_) return std::string(kUnsubmittedBeforeOpening);
  if (open_identity_ == kMax) return std::string(kOpenIdentityExhausted);
  settle_note_audio(cx);
  // A second open started while the first is loading replaces it: once identity 7 has become 8,
  // the completion of 7 no longer matches.
  ++open_identity_;
  pending_open_ = path;
  status_.reset();
  cx.notify();
  // Records the panel as it is now for complete_open to compare. A note owner forces note mode.
  // Braced initialisers run left to right, so note_owner is tested before it is moved from.
  OpenRequest request{path, open_identity_, std::nullopt, edit_revision_, note_owner ? true : next_note_mode_,
                      std::move(note_owner)};
  doc::SessionHandle flush;
  if (current_) {
    flush = cached_[*current_].session;
    request.generation = flush->generation();
  }
  auto job = cx.app().background_executor().spawn(
      [flush, path = request.path]() -> std::expected<doc::SessionHandle, std::string> {
        // The shown document is flushed before the new file is opened. If that fails the job ends
        // here, and the user stays on the document that could not be saved.
        if (flush) {
          auto flushed = flush->flush(flush->generation(), doc::Clock::now() + kOpenFlushDeadline);
          if (!flushed) return std::unexpected(flushed.error().display());
        }
        auto opened = doc::open_writable_document(path.string());
        if (!opened) return std::unexpected(opened.error().display());
        return std::move(*opened);
      });
  return cx.spawn([job = std::move(job), request = std::move(request)](
                      glaze::WeakEntity<FileDocumentPanel> weak,
                      glaze::AsyncApp app) mutable -> glaze::Future<std::optional<std::string>> {
    auto opened = co_await std::move(job);
    std::optional<std::string> result;
    bool applied = false;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        applied = true;
        result = p.complete_open(request, std::move(opened), pcx);
      });
    });
    // applied stays false when the app or the panel is gone; the session just opened then has no
    // owner and must be closed here.
    if (!applied && opened) doc::close_document_session(std::move(*opened));
    co_return result;
  });
}

// Identity, path and shown document must all be as they were when the open began; if nothing was
// shown then, nothing may be shown now.
bool FileDocumentPanel::pending_matches(const OpenRequest& request) const {
  if (request.identity != open_identity_ || !pending_open_ || *pending_open_ != request.path) return false;
  const auto* now = current_session();
  if (!request.generation) return now == nullptr;
  return now != nullptr && (*now)->generation() == *request.generation;
}

std::optional<std::string> FileDocumentPanel::complete_open(const OpenRequest& request,
                                                            std::expected<doc::SessionHandle, std::string> opened,
                                                            Cx& cx) {
  // A session that opened but will not be kept has to be closed; a failed open leaves nothing to
  // close.
  const auto dispose = [&] {
    if (opened) doc::close_document_session(std::move(*opened));
  };
  // The result belongs to an older request, so pending_open_ and the status are left to whatever
  // replaced it.
  if (!pending_matches(request)) {
    dispose();
    return std::string(kOpenSuperseded);
  }
  pending_open_.reset();
  // A change during the load, say from edit revision 4 to 5, or an edit its session did not take,
  // keeps the shown document in place instead of switching away from fresh work.
  if (edit_revision_ != request.edit_revision || unsubmitted_) {
    dispose();
    status_ = std::string(kChangedWhileOpening);
    cx.notify();
    return status_;
  }
  if (!opened) {
    status_ = opened.error();
    // Nothing else is shown to take the keys: the empty view does, so Escape leaves it.
    if (shows_nothing()) focus_requested_ = true;
    cx.notify();
    return status_;
  }
  // The mode is switched before the cached copy is compared, so the old one is kept to be put back
  // if the open is turned down.
  const bool previous_note_mode = note_mode_;
  note_mode_ = request.note_mode;
  auto session = std::move(*opened);
  const auto snap_new = session->snapshot();
  std::optional<std::size_t> found;
  for (std::size_t i = 0; i < cached_.size(); ++i) {
    const auto& p = cached_[i].session->paths();
    // Either path is enough: a file reached through a symlink finds the entry already cached under
    // its real path and gets no second editor.
    if (p.requested == session->paths().requested || p.canonical == session->paths().canonical) {
      found = i;
      break;
    }
  }
  std::size_t index = 0;
  if (found) {
    const auto snap = cached_[*found].session->snapshot();
    // The cached entry is reused only if its saved text equals what was just read. Unequal
    // pointers are no verdict, so the contents are then compared; if those differ too, the open is
    // refused and both the cached draft and the shown document stay.
    const bool same = snap.canonical_path == session->paths().canonical &&
                      (snap.saved_text == snap_new.saved_text || *snap.saved_text == *snap_new.saved_text);
    // The fresh session served only for the comparison; the cached one, with its editor and any
    // unsaved text, stays in use. Its paths were read above, before this move.
    doc::close_document_session(std::move(session));
    if (!same) {
      note_mode_ = previous_note_mode;
      status_ = std::string(kCachedChanged);
      cx.notify();
      return status_;
    }
    index = *found;
  } else {
    const bool note = note_mode_;
    const std::string text = *snap_new.current_text;
    // Created in the current appearance, since set_appearance reaches only the editors that exist
    // when it runs.
    auto editor = cx.app().new_entity<editor::Editor>([&](glaze::Context<editor::Editor>& ecx) {
      auto e = note ? editor::Editor::create(text, ecx) : editor::Editor::new_document(text, ecx);
      e.set_appearance(dark_, palette_, ecx);
      return e;
    });
    CachedDocument entry{std::move(session), editor, 0, false, false, {}, {}, {}, {}, {}};
    // The handler gets the editor and not an index, so on_editor_changed can find the right entry
    // for documents that are cached but not shown.
    entry.edits = cx.subscribe<editor::EditorChanged>(
        editor, [](FileDocumentPanel& p, const glaze::Entity<editor::Editor>& e, const editor::EditorChanged& ev,
                   Cx& pcx) { p.on_editor_changed(e, ev, pcx); });
    cached_.push_back(std::move(entry));
    index = cached_.size() - 1;
  }
  // Set once no refusal can follow, and before install, which reads it to rebuild the links.
  note_owner_ = request.note_owner;
  install(index, cx);
  return std::nullopt;
}

// The scene may arrive when a document is already shown, so binding is tried here as well as in
// install.
void FileDocumentPanel::set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx) {
  scene_ = std::move(scene);
  bind_shown_editor(cx);
}

// Only the shown document's editor paints, so the one identity names the one on screen.
void FileDocumentPanel::bind_shown_editor(Cx& cx) {
  if (!scene_ || !current_) return;
  auto& editor = cached_[*current_].editor;
  // An editor shown again from the cache still has its binding and is not given the identity a
  // second time.
  if (editor.read(cx.app()).semantic_binding()) return;
  auto bound = editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
    return e.set_semantic_identity(std::string(kDocumentEditorKey), "Document text", scene_, ecx);
  });
  // The editor stays usable without its node; each new refusal is told once.
  if (bound) return editor_binding_refusal_.reset();
  // A success clears the remembered refusal, so the same text is printed again if binding fails
  // anew after it.
  if (editor_binding_refusal_ == bound.error().text()) return;
  editor_binding_refusal_ = bound.error().text();
  fmt::print(stderr, "Document editor accessibility binding failed: {}\n", *editor_binding_refusal_);
}

// Makes a cached entry the shown one, whether fresh or reused. current_ must be set first:
// bind_shown_editor, emit_state and rebuild_note_links all find the document through it.
void FileDocumentPanel::install(std::size_t index, Cx& cx) {
  const bool shown_before = view_document_;
  current_ = index;
  auto& entry = cached_[index];
  // The panel's edit_revision_ and unsubmitted_ mirror the shown entry and must be copied whenever
  // current_ changes, because opening and recovery read the mirrors.
  edit_revision_ = entry.edit_revision;
  unsubmitted_ = entry.unsubmitted;
  view_document_ = true;
  read_only_.reset();
  status_.reset();
  bind_shown_editor(cx);
  // A reused editor may have been made for the other mode: Markdown only in note mode.
  if (entry.editor.read(cx.app()).document_mode() == note_mode_) {
    // Equal values are the mismatch, as document mode must be the opposite of note mode: with both
    // on, document mode is turned off.
    entry.editor.update(cx.app(), [&](editor::Editor& ed, glaze::Context<editor::Editor>& ecx) {
      ed.set_document_mode(!note_mode_, ecx);
    });
  }
  const auto& e = entry.editor.read(cx.app());
  // Taken after the mode switch, so the marker holds the revision the editor ends with.
  navigation_marker_ = Marker{open_identity_, e.core().revision()};
  focus_requested_ = true;
  if (!shown_before) cx.notify();
  // Carries the session's saved text, not the editor's; the two differ when a cached document with
  // unsaved edits is shown again.
  cx.emit(DocumentEvent{DocumentOpened{entry.session->paths().requested.string(), *entry.session->snapshot().saved_text,
                                            e.selection()}});
  emit_state(entry, cx);
  (void)refresh(cx);
  (void)rebuild_note_links();
  refresh_note_attachments(cx);
  start_audio_draft_recovery(cx);
  schedule_panel_poll(cx);
  cx.notify();
}

// Clears first, so leaving note mode or having no owner empties the list instead of keeping the
// last note's links. The count returned includes the notice about omitted links.
std::size_t FileDocumentPanel::rebuild_note_links() {
  note_links_.clear();
  const auto* session = current_session();
  if (!note_mode_ || !session || !note_owner_) return 0;
  // Nothing checks this cast: the NoteOwner given to open_path has to point to a NotesIndex.
  note_links_ = document_notes::note_links(static_cast<const notes_library::NotesIndex*>(note_owner_.get()),
                                           (*session)->paths().requested.string());
  return note_links_.size();
}

void FileDocumentPanel::cancel_pending_open(Cx& cx) {
  if (!pending_open_) return;
  // This alone makes pending_matches fail, so the open is dropped even when the identity is at its
  // limit and cannot be raised.
  pending_open_.reset();
  // A completion still in flight no longer matches.
  if (open_identity_ != kMax) ++open_identity_;
  cx.notify();
}

// Drops a pending open and stamps the shown document with a new identity. The value returned is
// the one navigate_to_heading takes as expected_identity; a later open or navigation makes it
// stale.
std::variant<std::string, std::uint64_t> FileDocumentPanel::begin_immediate_navigation(Cx& cx) {
  if (recovery_check_) return std::string("Finish the recovery check before navigating.");
  if (open_identity_ == kMax) return std::string(kOpenIdentityExhausted);
  pending_open_.reset();
  ++open_identity_;
  if (current_) navigation_marker_ = Marker{open_identity_, cached_[*current_].editor.read(cx.app()).core().revision()};
  cx.notify();
  return open_identity_;
}

std::optional<std::string> FileDocumentPanel::navigate_to_heading(const std::filesystem::path& path,
                                                                  const std::string& heading, bool literal,
                                                                  std::uint64_t expected_identity, Cx& cx) {
  // The panel must still be as it was when the identity was given out: same document and editor
  // revision, in note mode and in view, with no open, recovery check or close under way.
  if (closing_ || pending_open_ || recovery_check_ || expected_identity != open_identity_ || !current_ ||
      !navigation_marker_matches(expected_identity, cx.app()) || !note_mode_ || !view_document_ ||
      cached_[*current_].session->paths().requested != path)
    return std::string(kNavigationSuperseded);
  auto& editor = cached_[*current_].editor;
  const auto& e = editor.read(cx.app());
  // Moving the selection would cut into text an input method is still composing, so the jump is
  // refused.
  if (e.core().marked_range()) return std::string(kComposeBeforeNavigating);
  const std::string text(e.text());
  auto offset = find_heading(text, heading, literal);
  if (!offset) return fmt::format("Heading not found: {}", heading);
  const std::size_t at = clamp_to_boundary(text, *offset);
  editor.update(cx.app(), [&](editor::Editor& ed, glaze::Context<editor::Editor>& ecx) { ed.set_selection(at, at, ecx); });
  // Setting the selection may move the editor's revision; the marker is taken again so that
  // another jump with the same identity still matches.
  navigation_marker_ = Marker{open_identity_, editor.read(cx.app()).core().revision()};
  cx.notify();
  return std::nullopt;
}

// ---- edits ----

void FileDocumentPanel::on_editor_changed(const glaze::Entity<editor::Editor>& editor, const editor::EditorChanged& event,
                                          Cx& cx) {
  // The change goes to the entry that owns the editor, shown or not. unsubmitted is raised before
  // submit and dropped only when the session accepts, so a refused text stays marked for
  // publish_document_drafts to try again.
  CachedDocument* entry = nullptr;
  for (auto& e : cached_)
    if (e.editor.entity_id() == editor.entity_id()) entry = &e;
  if (!entry) {
    status_ = std::string(kEditorOwnerGone);
    (void)refresh(cx);
    return;
  }
  entry->marked = editor.read(cx.app()).core().marked_range().has_value();
  // At the limit the revision stands still and the text is not submitted; unsubmitted stays set,
  // so the document goes on counting as unsaved.
  if (entry->edit_revision == kMax) {
    if (event.text) entry->unsubmitted = true;
    entry->status = std::string(kEditIdentityExhausted);
  } else {
    // A change without text raises the revision too, though nothing is submitted for it.
    ++entry->edit_revision;
    if (event.text) {
      entry->unsubmitted = true;
      auto text = std::make_shared<const std::string>(*event.text);
      if (auto refused = entry->session->submit(entry->session->generation(), std::move(text))) {
        entry->status = refused->display();
      } else {
        entry->unsubmitted = false;
        entry->status.reset();
      }
    }
  }
  // Only the shown entry is mirrored. A change in another cached document must not move the
  // mirrors, or an open in progress would be turned down for it.
  const bool current = current_ && &cached_[*current_] == entry;
  if (current) {
    edit_revision_ = entry->edit_revision;
    unsubmitted_ = entry->unsubmitted;
  }
  emit_state(*entry, cx);
  // Typing or deleting an audio link line reloads the list once the edit reached its session.
  if (current && event.text) refresh_note_attachments(cx);
  (void)refresh(cx);
  // The session saves in its own time, and the poll picks up its later snapshots.
  schedule_panel_poll(cx);
}

// Submits the editor text wherever the last submit was refused or the session holds a different
// text, for one generation or for all documents. A refusal does not stop the loop: the others are
// still submitted, and the messages come back one per line.
std::optional<std::string> FileDocumentPanel::publish_document_drafts(std::optional<Uuid> generation, Cx& cx) {
  std::vector<std::string> refusals;
  for (std::size_t i = 0; i < cached_.size(); ++i) {
    auto& entry = cached_[i];
    if (generation && entry.session->generation() != *generation) continue;
    const std::string text(entry.editor.read(cx.app()).text());
    // Documents already in step are passed over, so their edit revision does not move.
    if (!entry.unsubmitted && text == *entry.session->current_text()) continue;
    std::optional<std::string> refusal;
    if (entry.edit_revision == kMax) {
      entry.unsubmitted = true;
      refusal = std::string(kEditIdentityExhausted);
    } else {
      ++entry.edit_revision;
      entry.unsubmitted = true;
      if (auto refused = entry.session->submit(entry.session->generation(), std::make_shared<const std::string>(text)))
        refusal = refused->display();
      else {
        entry.unsubmitted = false;
        entry.status.reset();
      }
    }
    if (refusal) {
      entry.status = refusal;
      refusals.push_back(*refusal);
    }
    if (current_ && *current_ == i) {
      edit_revision_ = entry.edit_revision;
      unsubmitted_ = entry.unsubmitted;
    }
    emit_state(entry, cx);
  }
  if (refusals.empty()) return std::nullopt;
  return join(refusals);
}

DocumentState FileDocumentPanel::document_state(CachedDocument& entry, bool current, glaze::App& app) {
  const auto snap = entry.session->snapshot();
  // Hashing reads the whole text, so the digest is kept until the session holds another saved
  // text. The handles are compared here, not the contents.
  if (entry.digest_of != snap.saved_text) {
    entry.baseline_digest = sha256_hex(*snap.saved_text);
    entry.digest_of = snap.saved_text;
  }
  const auto& e = entry.editor.read(app);
  DocumentState state;
  state.record.path = snap.requested_path.string();
  state.record.baseline_sha256 = entry.baseline_digest;
  state.record.draft = draft_of(e);
  entry.marked = e.core().marked_range().has_value();
  // The session's flag alone is not enough: it does not know of a refused submit, of text still
  // being composed, or of editor text it has not received.
  state.record.dirty = snap.unsaved || entry.unsubmitted || entry.marked || e.text() != *snap.current_text;
  // The panel's own message for this document hides the session's last error.
  if (entry.status) state.status = entry.status;
  else if (snap.last_error) state.status = snap.last_error->display();
  state.generation = snap.generation;
  state.current = current;
  return state;
}

void FileDocumentPanel::emit_state(CachedDocument& entry, Cx& cx) {
  // Compared by address, so entry has to be the element of cached_ itself; a copy would come out
  // as not current.
  const bool current = current_ && &cached_[*current_] == &entry;
  cx.emit(DocumentEvent{document_state(entry, current, cx.app())});
}

std::vector<DocumentState> FileDocumentPanel::draft_states(glaze::App& app) {
  std::vector<DocumentState> out;
  for (std::size_t i = 0; i < cached_.size(); ++i) out.push_back(document_state(cached_[i], current_ && *current_ == i, app));
  return out;
}

// Unlike document_state, this leaves out the comparison of the editor's text, so a poll round need
// not read each document in full.
DocumentStatus FileDocumentPanel::derive_status(CachedDocument& entry, const doc::DocumentSnapshot& snap,
                                                const glaze::App& app) {
  DocumentStatus s;
  s.in_flight = snap.in_flight_revision;
  s.pending = snap.pending_revision;
  s.saved_revision = snap.saved_revision;
  s.latest_revision = snap.latest_revision;
  if (snap.last_error) s.error = snap.last_error->display();
  if (entry.status) s.error = entry.status;
  entry.marked = entry.editor.read(app).core().marked_range().has_value();
  s.unsaved = snap.unsaved || entry.unsubmitted || entry.marked;
  return s;
}

// Takes a new snapshot of each cached session, publishes those that changed and returns whether
// anything is still under way, which is what keeps the poll alive.
bool FileDocumentPanel::refresh(Cx& cx) {
  bool pending = pending_open_.has_value() || recovery_check_.has_value();
  for (std::size_t i = 0; i < cached_.size(); ++i) {
    auto& entry = cached_[i];
    const auto snap = entry.session->snapshot();
    if (entry.digest_of != snap.saved_text) {
      entry.baseline_digest = sha256_hex(*snap.saved_text);
      entry.digest_of = snap.saved_text;
    }
    auto status = derive_status(entry, snap, cx.app());
    if (entry.marked || status.in_flight || status.pending) pending = true;
    // A save that merely moves from pending to in flight sends no event; a new saved revision,
    // unsaved flag or error does.
    const bool changed = !entry.last_status || entry.last_status->saved_revision != status.saved_revision ||
                         entry.last_status->unsaved != status.unsaved || entry.last_status->error != status.error;
    entry.last_status = status;
    if (changed) emit_state(entry, cx);
  }
  if (refresh_note_audio(cx)) pending = true;
  std::optional<DocumentStatus> panel;
  if (current_) panel = cached_[*current_].last_status;
  // Redraws when the shown document's status differs from the last one seen, not on each poll
  // round.
  if (panel != last_panel_status_) {
    last_panel_status_ = panel;
    cx.notify();
  }
  return pending;
}

// At most one loop runs. The flag is cleared in the same step that decides to end the loop, so a
// later request starts a new one and an earlier request is served by the one running.
void FileDocumentPanel::schedule_panel_poll(Cx& cx) {
  if (poll_scheduled_) return;
  poll_scheduled_ = true;
  auto background = cx.app().background_executor();
  poll_ = cx.spawn([background](glaze::WeakEntity<FileDocumentPanel> weak, glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      co_await background.timer(kPanelPollInterval);
      // Stays false when the app or the panel is gone, which ends the loop.
      bool again = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
          again = p.refresh(pcx);
          if (!again) p.poll_scheduled_ = false;
        });
      });
      if (!again) co_return;
    }
  });
}

// An empty result means a save has been started, not that it is done; how it ended arrives later
// as the entry's status.
std::optional<std::string> FileDocumentPanel::save_now(Cx& cx) {
  if (read_only_) return std::string(kReadOnlySnapshot);
  if (pending_open_ || recovery_check_) return std::string(kFinishOpenBeforeSaving);
  if (current_) {
    // The flush writes only what the session holds, so the editor's text has to be submitted first
    // or an older text would be saved.
    auto published = publish_document_drafts(cached_[*current_].session->generation(), cx);
    status_ = published;
    (void)refresh(cx);
    if (published) return published;
  }
  if (!current_) return std::string(kNoFullDocument);
  auto session = cached_[*current_].session;
  auto job = cx.app().background_executor().spawn([session] {
    return session->flush(session->generation(), doc::Clock::now() + kSaveNowDeadline);
  });
  // Detached: the completion holds only a weak panel handle, and a kept handle per save would
  // grow with every save of a long session.
  cx.spawn([job = std::move(job), generation = session->generation()](
                                  glaze::WeakEntity<FileDocumentPanel> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto flushed = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        std::optional<std::string> message;
        if (!flushed) message = flushed.error().display();
        // Found again by generation, as another document may have been shown during the save; the
        // panel's status line changes only if this one is still shown. A successful save clears
        // the old message.
        if (auto* entry = p.entry_for(generation)) {
          entry->status = message;
          if (p.current_ && &p.cached_[*p.current_] == entry) p.status_ = message;
        }
        (void)p.refresh(pcx);
        p.schedule_panel_poll(pcx);
        pcx.notify();
      });
    });
  }).detach();
  return std::nullopt;
}

// ---- closing ----

bool FileDocumentPanel::current_document_busy(const glaze::App& app) const {
  // Busy covers text the session does not have yet, refused or still being composed, as well as
  // revisions it has yet to write.
  if (!current_) return false;
  const auto& entry = cached_[*current_];
  if (entry.unsubmitted || entry.editor.read(app).core().marked_range()) return true;
  const auto snap = entry.session->snapshot();
  return snap.unsaved || snap.pending_revision || snap.in_flight_revision;
}

// Documents that are cached but not shown count as well.
bool FileDocumentPanel::unfinished_work(const glaze::App& app) const {
  if (pending_open_ || recovery_check_ || audio_recovery_running_) return true;
  for (const auto& entry : cached_) {
    if (entry.unsubmitted || entry.editor.read(app).core().marked_range()) return true;
    const auto snap = entry.session->snapshot();
    if (snap.unsaved || snap.pending_revision || snap.in_flight_revision) return true;
  }
  return false;
}

void FileDocumentPanel::clear_closing(Cx& cx) {
  quit_marked_ = false;
  if (!closing_) return;
  closing_ = false;
  cx.notify();
}

// Ends only a close that was begun for a quit; any other stays in force.
void FileDocumentPanel::clear_quit_mark(Cx& cx) {
  if (quit_marked_) clear_closing(cx);
}

namespace {
// Failures of the file system itself, which end when space or permission comes back; a
// conflict or a timed-out save is no such failure.
bool storage_refusal(const doc::DocumentSaveError& error) {
  using enum doc::SaveStage;
  switch (error.stage) {
    case Stage:
    case Write:
    case Permissions:
    case SyncFile:
    case Commit:
    case SyncDirectory: return true;
    // A stage not named above, such as one added later, counts as no storage failure.
    default: return false;
  }
}
}  // namespace

// Works on the captures alone, so it can run in the background without the panel. All captures
// share one deadline: with a window of 5 seconds and a first flush that takes 4, the rest have 1
// second between them.
std::vector<CloseResult> save_documents_for_shutdown(std::vector<CloseCapture> captures,
                                                     std::chrono::milliseconds window) {
  const auto deadline = doc::Clock::now() + window;
  std::vector<CloseResult> out;
  for (auto& capture : captures) {
    const auto& snap = capture.snapshot;
    CloseResult result{std::string(), snap.generation, capture.edit_revision};
    // Digest of the text as captured, held against both the current and the saved text once the
    // flush is done.
    const std::string digest = sha256_hex(*snap.current_text);
    auto flushed = capture.session->flush(snap.generation, deadline);
    if (!flushed) {
      result.outcome = flushed.error().display();
      result.storage_refused = storage_refusal(flushed.error());
    } else {
      const auto fresh = capture.session->snapshot();
      // A flush that succeeded is not enough. The receipt must concern the same generation and
      // paths, nothing may be waiting, and length and digests must fit the captured text. If the
      // capture was at revision 9 and the session has reached 10, latest_revision differs and the
      // save does not count.
      const bool covers = flushed->generation == snap.generation && fresh.generation == snap.generation &&
                          flushed->requested_path == snap.requested_path &&
                          flushed->canonical_path == snap.canonical_path &&
                          fresh.requested_path == snap.requested_path && fresh.canonical_path == snap.canonical_path &&
                          fresh.latest_revision == snap.latest_revision &&
                          flushed->saved_revision >= snap.latest_revision && !fresh.unsaved &&
                          !fresh.pending_revision && !fresh.in_flight_revision &&
                          flushed->byte_length == snap.current_text->size() &&
                          sha256_hex(*fresh.current_text) == digest && sha256_hex(*fresh.saved_text) == digest;
      if (covers) result.outcome = *flushed;
      else result.outcome = std::string(kReceiptDoesNotCover);
    }
    capture.session.reset();
    out.push_back(std::move(result));
  }
  return out;
}

// Adds up revision numbers, not writes: a save that takes a session from revision 3 to 6 raises
// the total by 3.
std::uint64_t FileDocumentPanel::confirmed_writes() const {
  std::uint64_t total = 0;
  for (const auto& entry : cached_) total += entry.session->snapshot().saved_revision;
  return total;
}

// Goes by what the sessions report, so text a session has not accepted is not seen here until it
// is published.
std::vector<doc::SessionHandle> FileDocumentPanel::unsaved_sessions() const {
  std::vector<doc::SessionHandle> out;
  for (const auto& entry : cached_)
    if (entry.session->snapshot().unsaved) out.push_back(entry.session);
  return out;
}

// The sessions share one deadline, and all_of stops at the first failure, so those after it are
// not flushed by this call. An empty list counts as success.
bool save_unsaved_sessions(const std::vector<doc::SessionHandle>& sessions) {
  const auto deadline = doc::Clock::now() + kSaveNowDeadline;
  return std::all_of(sessions.begin(), sessions.end(),
                     [&](const doc::SessionHandle& s) { return s->flush(s->generation(), deadline).has_value(); });
}

// Gives a reason not to close yet, or nothing. It also acts: a running recording is asked to stop
// and the call refuses; a later call finds it stopped and refuses again if it holds unattached
// segments.
std::optional<std::string> FileDocumentPanel::note_audio_quit_check() {
  if (audio_recovery_running_) return std::string(kNoteAudioSettling);
  if (pending_cleanup_) return std::string(kCleanupBeforeQuitting);
  if (!note_recording_) return std::nullopt;
  // The note's recording is its own: neither a running one nor a stopped one that holds audio
  // may be lost to a close or to the quit.
  const auto status = audio::recording_status(*note_recording_->service->core());
  if (audio::is_active(status.phase)) {
    auto requested = audio::request_recording_stop(*note_recording_->service->core(), note_recording_->owner);
    if (!requested) return requested.error().message;
    return std::string(kNoteRecordingStopping);
  }
  // A stopped recording without segments holds nothing to lose and does not block.
  if (status.segments && !status.segments->empty()) return std::string(kUnattachedRecordingAtQuit);
  return std::nullopt;
}

// The status is assigned either way, so a publish without refusals clears an old message.
std::optional<std::string> FileDocumentPanel::publish_before_quit_save(Cx& cx) {
  auto published = publish_document_drafts(std::nullopt, cx);
  status_ = published;
  cx.notify();
  return published;
}

// Asks the editors themselves, since an entry's marked flag is only as recent as the last event or
// refresh.
bool FileDocumentPanel::holds_marked_text(const glaze::App& app) const {
  return std::any_of(cached_.begin(), cached_.end(),
                     [&](const CachedDocument& entry) { return entry.editor.read(app).core().marked_range().has_value(); });
}

// Both callers here publish the drafts first, so the snapshots hold the editors' text. The edit
// revision goes along so that finish_close can tell whether the user typed during the save.
std::vector<CloseCapture> FileDocumentPanel::capture_documents() const {
  std::vector<CloseCapture> captures;
  for (const auto& entry : cached_) captures.push_back(CloseCapture{entry.session->snapshot(), entry.session, entry.edit_revision});
  return captures;
}

// Prepares the last save and leaves running it to the caller, who gets the captures and the time
// window. A refusal comes before closing_ is set, though note audio may have been stopped and
// drafts published by then.
std::variant<std::string, QuitSave> FileDocumentPanel::start_application_quit(bool recovery_elsewhere, Cx& cx) {
  if (auto refused = note_audio_quit_check()) return *refused;
  // The loop that would finish a background stop no longer turns: the player stops here.
  stop_note_audio_now(cx);
  // A save now would write half an open or a recovery and call it the user's document.
  if (recovery_elsewhere || pending_open_ || recovery_check_) return std::string(kDocumentPendingAtQuit);
  if (auto refused = publish_before_quit_save(cx)) return *refused;
  // An input method's uncommitted text is not the user's yet: no receipt may cover it.
  if (holds_marked_text(cx.app())) return std::string(kMarkedTextAtQuit);
  closing_ = true;
  quit_marked_ = true;
  cx.notify();
  QuitSave save{capture_documents(), std::nullopt, close_save_window_};
  if (current_) save.expected = cached_[*current_].session->generation();
  return save;
}

// A string is a refusal on the spot; otherwise the task saves in the background and finish_close
// judges the results. The panel counts as closing from here until that refuses or clear_closing is
// called.
std::variant<std::string, glaze::Task<CloseOutcome>> FileDocumentPanel::prepare_close(Cx& cx, bool for_quit) {
  // Cleared first, so an immediate refusal is not taken for the storage failure of an earlier
  // attempt.
  close_refused_by_storage_ = false;
  if (auto refused = note_audio_quit_check()) return *refused;
  settle_note_audio(cx);
  if (pending_open_ || recovery_check_) return std::string(kFinishOpenBeforeQuitting);
  if (closing_) return std::string(kAlreadyClosing);
  if (auto refused = publish_before_quit_save(cx)) return *refused;
  if (holds_marked_text(cx.app())) return std::string(kMarkedTextAtClose);
  closing_ = true;
  quit_marked_ = for_quit;
  read_only_.reset();
  std::optional<Uuid> current;
  if (current_) current = cached_[*current_].session->generation();
  auto captures = capture_documents();
  auto job = cx.app().background_executor().spawn(
      [captures = std::move(captures), window = close_save_window_]() mutable {
        return save_documents_for_shutdown(std::move(captures), window);
      });
  return cx.spawn([job = std::move(job), current](glaze::WeakEntity<FileDocumentPanel> weak,
                                                  glaze::AsyncApp app) mutable -> glaze::Future<CloseOutcome> {
    auto results = co_await std::move(job);
    // Stands if the app or the panel is gone when the saves end: the results can no longer be held
    // against the documents, so no success is reported.
    CloseOutcome outcome = std::string(kOwnerChangedAtQuit);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
        std::optional<doc::SavedDocument> saved;
        if (auto refused = p.finish_close(std::move(results), current, saved, pcx)) outcome = *refused;
        else outcome = saved;
      });
    });
    co_return outcome;
  });
}

std::optional<std::string> FileDocumentPanel::finish_close(std::vector<CloseResult> results, std::optional<Uuid> current,
                                                           std::optional<doc::SavedDocument>& saved, Cx& cx) {
  // Holds each save against the document as it is now. One failure is enough to end the closing
  // state and give the document back; if all count, closing_ stays set.
  std::vector<std::string> collected;
  bool only_storage = true;
  for (auto& result : results) {
    auto* entry = entry_for(result.generation);
    if (!entry) {
      collected.emplace_back(kOwnerChangedAtQuit);
      only_storage = false;
      continue;
    }
    if (auto* message = std::get_if<std::string>(&result.outcome)) {
      entry->status = *message;
      collected.push_back(*message);
      // One failure of another kind makes this false for good: two refusals for lack of space
      // leave it true, one of those and a timeout do not.
      only_storage = only_storage && result.storage_refused;
      continue;
    }
    const auto& record = std::get<doc::SavedDocument>(result.outcome);
    const auto fresh = entry->session->snapshot();
    // The save covers the captured text, so it counts only if nothing has moved since. A letter
    // typed during the save takes the edit revision from 5 to 6 and turns the close down, even
    // though the write itself succeeded.
    const bool counts = entry->edit_revision == result.edit_revision && !entry->unsubmitted &&
                        !entry->editor.read(cx.app()).core().marked_range() && fresh.generation == record.generation &&
                        fresh.latest_revision <= record.saved_revision && !fresh.unsaved &&
                        std::string(entry->editor.read(cx.app()).text()) == *fresh.current_text;
    if (!counts) {
      entry->status = std::string(kChangedWhileQuitSaving);
      collected.emplace_back(kChangedWhileQuitSaving);
      only_storage = false;
      continue;
    }
    entry->status.reset();
    // Only the shown document's receipt is handed out; for the others, success shows in the
    // absence of a refusal.
    if (current && *current == result.generation) saved = record;
  }
  std::optional<std::string> refusal;
  // only_storage starts out true, so the test for a failure is needed or a clean close would count
  // as a storage refusal.
  close_refused_by_storage_ = !collected.empty() && only_storage;
  if (!collected.empty()) {
    closing_ = false;
    quit_marked_ = false;
    refusal = join(collected);
    status_ = refusal;
  } else {
    status_.reset();
  }
  // Done after success and refusal alike, so a panel that stays open has its note audio and poll
  // going again.
  refresh_note_attachments(cx);
  start_audio_draft_recovery(cx);
  (void)refresh(cx);
  schedule_panel_poll(cx);
  cx.notify();
  return refusal;
}

// ---- recovery ----

std::variant<std::string, RecoveryStart> FileDocumentPanel::start_recovery_check(
    const std::string& draft_path, const retained::FileDocumentRecovery& draft, glaze::App& app, Cx& cx) {
  // A draft goes only to the shown document, under the very path it was kept for, with nothing
  // else under way.
  if (pending_open_ || recovery_check_ || closing_ || !current_ ||
      cached_[*current_].session->paths().requested.string() != draft_path)
    return std::string(kRecoveryNotCurrent);
  auto& entry = cached_[*current_];
  const auto snap = entry.session->snapshot();
  const auto& e = entry.editor.read(app);
  // The document must be untouched since it was opened, with edit revision 0 and nothing unsaved,
  // queued or being composed; otherwise the draft would replace newer work.
  if (edit_revision_ != 0 || unsubmitted_ || snap.unsaved || snap.pending_revision || snap.in_flight_revision ||
      e.core().marked_range())
    return std::string(kRecoveryAlreadyEdited);
  // The draft was written over one particular saved text. Over a file with another digest it would
  // wipe out changes it never took in.
  if (!sha256_equal(sha256_hex(*snap.saved_text), draft.baseline_sha256)) return std::string(kRecoveryBaselineMismatch);
  if (open_identity_ == kMax) return std::string(kRecoveryIdentityExhausted);
  ++open_identity_;
  // Holds the new identity until finish_recovery_check or cancel_recovery_check clears it; while
  // it is set, opening, saving and closing are refused.
  recovery_check_ = open_identity_;
  status_.reset();
  cx.notify();
  // The editor and session are recorded as they are now, for finish_recovery_check to compare
  // after the file has been checked.
  RecoveryStart start;
  start.identity = open_identity_;
  start.draft_text = draft.draft.text;
  start.draft_selection = editor::Selection{static_cast<std::size_t>(draft.draft.selection.anchor),
                                            static_cast<std::size_t>(draft.draft.selection.head)};
  start.editor_text = std::string(e.text());
  start.editor_revision = e.core().revision();
  start.edit_revision = edit_revision_;
  start.generation = entry.session->generation();
  return start;
}

// Opens the file through a session of its own, so the baseline is held against what the disk has
// now and not against the shown session. An empty result means the draft still fits.
std::optional<std::string> check_recovery_baseline(const std::filesystem::path& path,
                                                   const std::filesystem::path& canonical, std::string baseline) {
  auto opened = doc::open_writable_document(path.string());
  if (!opened) return opened.error().display();
  auto session = std::move(*opened);
  std::optional<std::string> refusal;
  const auto& resolved = session->paths().canonical;
  // Paths are compared component by component. A path that now leads to another file, say through
  // a changed symlink, is refused before its content is looked at.
  if (!std::equal(resolved.begin(), resolved.end(), canonical.begin(), canonical.end()))
    refusal = std::string(kRecoveryResolvesElsewhere);
  else if (!sha256_equal(sha256_hex(*session->snapshot().saved_text), baseline))
    refusal = std::string(kRecoveryFileChanged);
  // resolved refers into the session, so the close has to come after its last use.
  doc::close_document_session(std::move(session));
  return refusal;
}

std::variant<std::string, std::uint64_t> FileDocumentPanel::finish_recovery_check(const RecoveryStart& start,
                                                                                  std::optional<std::string> failure,
                                                                                  Cx& cx) {
  // A check that was cancelled or replaced ends here without touching the status, which may belong
  // to something newer by now.
  if (!recovery_check_ || *recovery_check_ != start.identity) return std::string(kRecoveryCancelled);
  // Cleared before the outcome is known, so no return below leaves opening and saving blocked.
  recovery_check_.reset();
  const auto* entry = current_entry();
  // Typing a letter and deleting it gives the same text back, so the revisions are compared as
  // well as the text.
  const bool unchanged = !closing_ && !pending_open_ && open_identity_ == start.identity &&
                         edit_revision_ == start.edit_revision && !unsubmitted_ && entry &&
                         start.generation == entry->session->generation() &&
                         entry->editor.read(cx.app()).text() == start.editor_text &&
                         !entry->editor.read(cx.app()).core().marked_range() &&
                         entry->editor.read(cx.app()).core().revision() == start.editor_revision;
  if (!unchanged) {
    status_ = std::string(kRecoveryChangedDuring);
    cx.notify();
    return *status_;
  }
  if (failure) {
    status_ = failure;
    cx.notify();
    return *failure;
  }
  auto editor = cached_[*current_].editor;
  // The draft replaces the text as the user's own edit would: the edit relay submits it.
  editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
    // The text goes in first, because the stored offsets belong to the draft. They may lie past
    // its end or inside a character, so both are clamped against the text the editor now holds.
    e.replace_text(start.draft_text, ecx);
    const std::string_view text = e.text();
    e.set_selection(clamp_to_boundary(text, start.draft_selection.anchor), clamp_to_boundary(text, start.draft_selection.head),
                    ecx);
  });
  // Accepted as the user's own edit: the relay submits it, and the writer saves it.
  const auto& applied = editor.read(cx.app());
  // Called directly, so the session's answer is in the entry's status by the time it is read
  // below.
  on_editor_changed(editor, editor::EditorChanged{std::string(applied.text()), applied.selection().anchor,
                                                  applied.selection().head},
                    cx);
  navigation_marker_ = Marker{open_identity_, editor.read(cx.app()).core().revision()};
  // If the submit was refused, the draft is in the editor all the same; the caller gets the
  // message in place of an identity.
  if (const auto& message = cached_[*current_].status) return *message;
  cx.notify();
  return open_identity_;
}

// A check still running finds no identity when it returns and ends as cancelled.
void FileDocumentPanel::cancel_recovery_check(Cx& cx) {
  if (!recovery_check_) return;
  recovery_check_.reset();
  cx.notify();
}

// ---- drawing ----

void FileDocumentPanel::set_appearance(bool dark, std::uint8_t palette, Cx& cx) {
  if (dark == dark_ && palette == palette_) return;
  dark_ = dark;
  palette_ = palette;
  const auto follow = [&](const glaze::Entity<editor::Editor>& editor) {
    editor.update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) { e.set_appearance(dark, palette, ecx); });
  };
  // Documents not on screen follow too, because install does not set the appearance when it shows
  // them again.
  for (auto& entry : cached_) follow(entry.editor);
  // A read-only view (a source opened from Sources) is no cached document, and may have been made
  // before the panel was first drawn in the window's appearance: its text follows too.
  if (read_only_) follow(read_only_->editor);
  cx.notify();
}

// The first case that applies wins, so a document whose last save failed shows that error and not
// "Edited" when the user types on.
std::string FileDocumentPanel::save_line(const glaze::App& app) const {
  if (status_) return *status_;
  if (read_only_) return std::string(kReadOnlySnapshot);
  if (pending_open_) return "Opening " + pending_open_->filename().string() + "...";
  if (!current_) return "No document is open.";
  const auto& entry = cached_[*current_];
  if (entry.status) return *entry.status;
  const auto snap = entry.session->snapshot();
  if (snap.last_error) return snap.last_error->display();
  if (snap.in_flight_revision) return "Saving...";
  // Text the session has not received shows as edited even while the session reports nothing
  // unsaved.
  if (snap.unsaved || entry.unsubmitted || entry.editor.read(app).text() != *snap.current_text) return "Edited";
  return "Saved";
}

// A status that is set decides even when blank: "  " gives nothing and the attaches are not asked.
// Among these the first with a message decides, its acknowledgement before its status.
std::optional<std::string> footer_message_of(const std::optional<std::string>& status,
                                             std::span<const document_notes::NoteAudioAcknowledgement> attaches) {
  const auto shown = [](const std::string& text) -> std::optional<std::string> {
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string::npos) return std::nullopt;
    return text;
  };
  if (status) return shown(*status);
  for (const auto& attach : attaches) {
    if (attach.acknowledgement) return shown(*attach.acknowledgement);
    if (attach.status) return shown(*attach.status);
  }
  return std::nullopt;
}

std::optional<std::string> FileDocumentPanel::footer_message() const {
  // The panel holds at most one attach awaiting its cleanup: until that cleanup is done, what
  // the attach said comes back to the footer whenever the status is clear.
  if (pending_cleanup_) return footer_message_of(status_, std::span(&*pending_cleanup_, 1));
  return footer_message_of(status_, {});
}

// Rebuilds the element tree from the current state on each draw. Its callbacks hold weak handles,
// as they may run after the panel is gone.
glaze::AnyElement FileDocumentPanel::render(glaze::Window&, Cx& cx) {
  auto panel = glaze::div()
                   .id(glaze::ElementId::name("file-document-panel"))
                   .relative()
                   .size_full()
                   .flex_col()
                   .gap(glaze::DefiniteLength::px(6))
                   .p(glaze::DefiniteLength::px(16))
                   .bg(theme::palette_colour(palette_))
                   .text_color(theme::text(dark_));
  if (shows_nothing() && empty_focus_) {
    // Escape's step back, taken here before the workspace's: the view goes, not the window.
    (void)std::move(panel).track_focus(*empty_focus_).on_action<actions::workspace::Collapse>(
        [weak = cx.weak_entity()](const actions::workspace::Collapse&, glaze::Window&, glaze::App& app) {
          bool left = false;
          (void)weak.update(app, [&](FileDocumentPanel& p, Cx& pcx) {
            // Tested again when the action runs, since a document may have been shown after the
            // draw; the action then travels on to the next handler.
            if (!p.shows_nothing()) return;
            left = true;
            pcx.emit(DocumentViewLeft{});
          });
          if (!left) app.propagate();
        });
  }
  // The laid-out width decides the compact layout; measured each frame, acted on after it.
  glaze::Style probe;
  // Absolute and full size, so the canvas measures the panel without taking room in its column.
  probe.position = glaze::Position::Absolute;
  probe.size = {glaze::Length::full(), glaze::Length::full()};
  (void)std::move(panel).child(glaze::canvas<std::monostate>(
                                   [weak = cx.weak_entity(), compact = compact_](glaze::Bounds<float> bounds,
                                                                                 glaze::Window&, glaze::App& app) {
                                     const float width = bounds.size.width;
                                     // Written as a negated comparison, this turns away NaN as
                                     // well as zero. The second test lets through only a crossing
                                     // of the limit, so a steady width causes no update.
                                     if (!(width > 0.0f) || (width < kCompactWidth) == compact) return std::monostate{};
                                     app.defer([weak, width](glaze::App& a) {
                                       (void)weak.update(a, [&](FileDocumentPanel& p, Cx& pcx) {
                                         p.track_compact_width(width, pcx);
                                       });
                                     });
                                     return std::monostate{};
                                   },
                                   [](glaze::Bounds<float>, std::monostate&, glaze::Window&, glaze::App&) {})
                                   .style(std::move(probe)));
  std::string title = "Document";
  if (read_only_) title = read_only_->title;
  else if (current_) title = cached_[*current_].session->paths().requested.filename().string();
  // The title row ends with the way out of the document: without it nothing leaves the view.
  auto title_row = glaze::div().flex().flex_row().items_center().gap(glaze::DefiniteLength::px(6));
  (void)std::move(title_row).child(
      glaze::div().id(glaze::ElementId::name("document.title")).flex_grow().child(glaze::SharedString(title)));
  (void)std::move(title_row).child(
      action_button("document.close", "Close", [](FileDocumentPanel& p, Cx& pcx) { p.request_close(pcx); }, cx));
  // The window's own controls lie over the document frame's top right corner, 76 px wide and
  // 13 px from the window's edge, while this panel starts 8 px in and keeps 16 px of padding: the
  // row ends in this spacer, which with the 6 px gap before it leaves Close 8 px clear of them.
  (void)std::move(title_row).child(glaze::div().flex_shrink(0).w(glaze::Length::px(67)));
  (void)std::move(panel).child(std::move(title_row));
  if (note_settled()) (void)std::move(panel).child(render_note_actions(cx));
  // A read-only view takes the document's place in the content, while the document stays cached
  // behind it.
  if (read_only_) {
    (void)std::move(panel).child(
        glaze::div().flex_grow().w(glaze::Length::full()).child(glaze::into_any_element(read_only_->editor)));
  } else if (current_ && view_document_) {
    // The editor's box below has a minimum width of 0, so it can shrink beside the links instead
    // of pushing them out of the row.
    auto content = glaze::div().flex_grow().w(glaze::Length::full()).gap(glaze::DefiniteLength::px(12));
    if (compact_) (void)std::move(content).flex_col();
    else (void)std::move(content).flex_row();
    (void)std::move(content).child(
        glaze::div().flex_grow().min_w(glaze::Length::px(0)).child(glaze::into_any_element(cached_[*current_].editor)));
    if (note_settled() && note_owner_) (void)std::move(content).child(render_links(cx));
    (void)std::move(panel).child(std::move(content));
  }
  if (current_ && view_document_ && note_mode_ && (!attachments_.empty() || note_recording_)) {
    auto audio = glaze::div().id(glaze::ElementId::name("document.note-audio")).flex_col().text_sm().text_color(
        theme::secondary_text(dark_, palette_));
    for (const auto& entry : attachments_) {
      // Whole seconds, rounded down: 125900 ms gives 125, shown as 2:05.
      const auto seconds = entry.duration_millis / 1000;
      (void)std::move(audio).child(glaze::div().child(glaze::SharedString(
          fmt::format("Audio recording {}:{:02}{}", seconds / 60, seconds % 60, entry.version == 0 ? " (linked file)" : ""))));
    }
    if (note_recording_) {
      const auto status = audio::recording_status(*note_recording_->service->core());
      // Segments may be unset, which counts as 0.
      const auto count = status.segments ? status.segments->size() : 0;
      (void)std::move(audio).child(glaze::div().child(glaze::SharedString(
          fmt::format("Unattached recording: {} recorded segment{}", count, count == 1 ? "" : "s"))));
    }
    (void)std::move(panel).child(std::move(audio));
  }
  // The status line has its own row after the content, and is left out when it says nothing.
  if (const std::string line = save_line(cx.app()); line.find_first_not_of(" \t\r\n\f\v") != std::string::npos) {
    auto status = glaze::into_any_element(glaze::div()
                                              .id(glaze::ElementId::name("document.status"))
                                              .p(glaze::DefiniteLength::px(12))
                                              .text_sm()
                                              .text_color(theme::secondary_text(dark_, palette_))
                                              .child(glaze::SharedString(line)));
    // Without a scene the plain row is used. With one, the accessible value is the very line that
    // is drawn, so the two cannot differ.
    if (scene_) {
      semantic::PaintedSemantics painted;
      painted.author_key = "document.status";
      painted.role = semantic::Role::Label;
      painted.label = "Document status";
      painted.value = semantic::PaintedValue::of(line);
      status = glaze::into_any_element(
          semantic::SemanticElement("document.status", scene_, std::move(status)).snapshot(std::move(painted)));
    }
    (void)std::move(panel).child(std::move(status));
  }
  if (file_settings_) (void)std::move(panel).child(render_file_settings(cx));
  return glaze::into_any_element(std::move(panel));
}

}  // namespace halvo::ui::document
