#pragma once
// The document panel: one whole text file at a time in a note editor (a Markdown note, or a
// plain document), each opened file kept as a cached document with its writable session. Edits
// go to the session as revisions, which its writer saves 900 ms after typing stops, never over
// a change made by another program. Every deferred step carries the identity it started for
// (open identity, session generation, edit revision); a result that no longer matches is refused.
//
// The panel emits `DocumentEvent`s: the document opened, and a document state for each
// document whose save status changed, from which the workspace keeps its retained drafts.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/window/window.h"
#include "platform/document/document_session.h"
#include "ui/document/document_notes.h"
#include "ui/document/note_attach.h"
#include "ui/document/note_audio.h"
#include "ui/note_editor/editor.h"
#include "ui/semantic_scene/semantic_scene.h"
#include "platform/records/shared_records.h"

namespace halvo::ui::document {

namespace doc = halvo::document;
using Cx = glaze::Context<class FileDocumentPanel>;

inline constexpr std::string_view kPreparingToClose = "The document is preparing to close.";
inline constexpr std::string_view kFinishRecoveryBeforeOpening =
    "Finish or cancel the recovery check before opening another file.";
inline constexpr std::string_view kUnsubmittedBeforeOpening =
    "The current edited document has not been submitted to its save worker. Save it before opening another file.";
inline constexpr std::string_view kOpenIdentityExhausted = "Document opening identity exhausted.";
inline constexpr std::string_view kOpenSuperseded = "The document open was superseded.";
inline constexpr std::string_view kChangedWhileOpening =
    "The current document changed while the next file was opening. Its text was retained; open the next file "
    "again after saving.";
inline constexpr std::string_view kCachedChanged =
    "The cached document's file changed outside this editor. Its original editor and private draft were retained; "
    "another writable owner was not opened.";
inline constexpr std::string_view kNavigationSuperseded = "The note navigation was superseded.";
inline constexpr std::string_view kComposeBeforeNavigating = "Finish composing before navigating to a heading.";
inline constexpr std::string_view kEditIdentityExhausted =
    "Document edit identity exhausted; the full editor draft was retained.";
inline constexpr std::string_view kSaveOwnerGone =
    "The original document save owner is unavailable; its private draft was retained.";
inline constexpr std::string_view kEditorOwnerGone =
    "The original document editor owner is unavailable; its edit could not be accepted.";
inline constexpr std::string_view kReadOnlySnapshot =
    "This authoritative document snapshot is read-only and has no filesystem save owner.";
inline constexpr std::string_view kFinishOpenBeforeSaving = "Finish or cancel the pending file open before saving.";
inline constexpr std::string_view kNoFullDocument = "No full document is open.";
inline constexpr std::string_view kFinishOpenBeforeQuitting = "Finish or cancel the pending document open before quitting.";
inline constexpr std::string_view kNoteAudioSettling =
    "A note audio operation is still settling. Its original owner and audio were retained.";
inline constexpr std::string_view kNoteRecordingStopping =
    "The note recording is stopping. Attach its recorded audio before quitting.";
inline constexpr std::string_view kCleanupBeforeQuitting =
    "The note audio was saved, but private source cleanup failed. Retry audio cleanup before quitting.";
inline constexpr std::string_view kUnattachedRecordingAtQuit =
    "A note has recorded audio that is not attached yet. Attach recording before quitting; its private PCM was retained.";
// The semantic identity of the document editor on screen, for assistive technology.
inline constexpr std::string_view kDocumentEditorKey = "halvo.document.editor";
inline constexpr std::string_view kAlreadyClosing = "The document is already preparing to close.";
inline constexpr std::string_view kMarkedTextAtClose =
    "A document still has native marked text. Its full draft was retained; finish composition before quitting.";
// The application's quit cannot refuse: these say why its save was not started.
inline constexpr std::string_view kDocumentPendingAtQuit =
    "A document open or recovery is still pending; shutdown cannot accept a saved receipt.";
inline constexpr std::string_view kMarkedTextAtQuit =
    "A document still has native marked text. Its full draft was retained; shutdown cannot accept a saved receipt.";
inline constexpr std::string_view kOwnerChangedAtQuit = "A captured document owner changed while quit was saving.";
inline constexpr std::string_view kChangedWhileQuitSaving =
    "A document changed while quit was saving. Its full draft was retained; wait for its save and quit again.";
inline constexpr std::string_view kReceiptDoesNotCover =
    "The document identity or revision changed during emergency shutdown. Its saved receipt does not cover the "
    "captured full text.";
inline constexpr std::string_view kRecoveryNotCurrent = "The recovery draft does not belong to the current open document.";
inline constexpr std::string_view kRecoveryAlreadyEdited =
    "The current document has already been edited. Its current text and the private recovery draft were retained.";
inline constexpr std::string_view kRecoveryBaselineMismatch =
    "The open document does not match the private recovery baseline. Its actual editor and recovery draft were "
    "retained.";
inline constexpr std::string_view kRecoveryIdentityExhausted = "Document recovery identity exhausted.";
inline constexpr std::string_view kRecoveryResolvesElsewhere =
    "The document now resolves to a different file. Its private recovery draft was retained.";
inline constexpr std::string_view kRecoveryFileChanged =
    "The file changed since the recovery baseline was saved. Its private draft was retained; the file was not "
    "replaced.";
inline constexpr std::string_view kRecoveryCancelled =
    "The recovery check was cancelled or superseded. Its private draft was retained.";
inline constexpr std::string_view kRecoveryChangedDuring =
    "The document changed during its recovery check. Current text and the private recovery draft were retained.";

inline constexpr std::string_view kPasteUnsettled = "Open a settled note before pasting it back.";
inline constexpr std::string_view kPasteSettling = "A note paste is already settling; the note was retained.";
inline constexpr std::string_view kPasteComposing = "Finish native text composition before pasting the note.";
inline constexpr std::string_view kNoNoteLoaded = "No note is loaded.";
inline constexpr std::string_view kPasteEmpty = "Write something before pasting the note.";
inline constexpr std::string_view kNoEntryTarget =
    "There is no captured external Notes entry target. The note remains available to copy.";
inline constexpr std::string_view kNoPendingPaste = "There is no pending Notes paste.";
inline constexpr std::string_view kStalePasteReceipt = "The Notes paste receipt is stale.";
inline constexpr std::string_view kOneExcursion =
    "A loaded note is required and only one command excursion may be active.";
inline constexpr std::string_view kCommandComposing = "Finish native composition before opening a note command.";
inline constexpr std::string_view kCommandReturnStale = "This note command return context is stale.";
inline constexpr std::string_view kCommandOwnerGone =
    "The original note owner is unavailable; the command return was not redirected.";
inline constexpr std::string_view kReadOnlyPending =
    "Finish or cancel the pending document operation before opening a read-only snapshot.";
inline constexpr std::string_view kReadOnlyComposing =
    "Finish native text composition before opening a read-only document. The original editor was retained.";
// Below this laid-out width the links column goes under the editor.
inline constexpr float kCompactWidth = 640.0f;

inline constexpr auto kPanelPollInterval = std::chrono::milliseconds(100);
inline constexpr auto kOpenFlushDeadline = std::chrono::seconds(5);
inline constexpr auto kSaveNowDeadline = std::chrono::seconds(5);
inline constexpr auto kShutdownSaveDeadline = std::chrono::seconds(5);

// The note owner of an open: the notes library's index (`notes_library::NotesIndex`), kept
// alive by the pointer; none for a plain document.
using NoteOwner = std::shared_ptr<const void>;

struct DocumentOpened {
  std::string path;
  std::string text;
  editor::Selection selection;
};
struct DocumentState {
  retained::FileDocumentRecovery record;
  std::optional<std::string> status;
  Uuid generation;
  bool current = false;
};
using DocumentEvent = std::variant<DocumentOpened, DocumentState>;
// Escape in a document view that shows no document (an open that was refused or is still
// pending): the workspace closes the view.
struct DocumentViewLeft {};
// The note player was stopped or ended, with the player's details (none after a failure).
struct NoteAudioStopped {
  std::optional<audio::StoppedPlayer> player;
};

// A recording was attached to its note and the note's save checked: the attachment's name and
// the two lines the attach has to say (its acknowledgement, then the save's status), when it has
// them. The workspace shows the first present, else that the attachment was saved.
struct NoteAudioSaved {
  std::string name;
  std::optional<std::string> first;
  std::optional<std::string> second;
};
// What became of a note attachment's playback, for the workspace's notice.
struct NoteAudioPlayback {
  struct Playing {
    std::string name;
  };
  struct Finished {
    std::string name;
  };
  struct Stopped {
    std::string name;
  };
  struct Failed {
    std::string message;
  };
  std::variant<Playing, Finished, Stopped, Failed> what;
};

// The entry field of another application that a note was opened for: where Paste back sends it.
struct ExternalEntryTarget {
  std::string application;
  std::string field;
  friend bool operator==(const ExternalEntryTarget&, const ExternalEntryTarget&) = default;
};
// Paste back: the note's whole text for the captured entry field. The panel holds the token
// until the workspace ends the paste.
struct ExactWindowPaste {
  std::string text;
  ExternalEntryTarget target;
  Uuid token;
  Uuid note;
  std::string path;
};
// Command: a terminal excursion from the note, returned into it at `selection` while the panel
// still holds `token`.
struct CommandReturn {
  Uuid token;
  Uuid note;
  std::string path;
  editor::Selection selection;
  std::optional<ExternalEntryTarget> target;
  std::shared_ptr<const void> owner;  // the note owner the note was open with
};
using NoteEvent = std::variant<ExactWindowPaste, CommandReturn>;
// What the panel asks of the desktop, carried out by the workspace.
struct DocumentFileRequest {
  // `close` asks the workspace to close the shown document (its path, empty for a snapshot).
  enum class Kind : std::uint8_t { reveal, open_default, copy_path, open_link, close };
  Kind kind = Kind::reveal;
  std::string path;
  friend bool operator==(const DocumentFileRequest&, const DocumentFileRequest&) = default;
};

// What the panel shows of one document's save.
struct DocumentStatus {
  std::optional<std::uint64_t> in_flight;
  std::optional<std::uint64_t> pending;
  std::uint64_t saved_revision = 0;
  std::uint64_t latest_revision = 0;
  std::optional<std::string> error;
  bool unsaved = false;
  friend bool operator==(const DocumentStatus&, const DocumentStatus&) = default;
};

struct CachedDocument {
  doc::SessionHandle session;
  glaze::Entity<editor::Editor> editor;
  std::uint64_t edit_revision = 0;
  bool unsubmitted = false;
  bool marked = false;
  std::optional<std::string> status;
  std::string baseline_digest;
  doc::SharedText digest_of;
  std::optional<DocumentStatus> last_status;
  glaze::Subscription edits;
};

// One document captured for the final save at close.
struct CloseCapture {
  doc::DocumentSnapshot snapshot;
  doc::SessionHandle session;
  std::uint64_t edit_revision = 0;
};
struct CloseResult {
  std::variant<doc::SavedDocument, std::string> outcome;
  Uuid generation;
  std::uint64_t edit_revision = 0;
  // The save failed because the file could not be written (a full disk, a folder without write
  // permission), not for a conflict or a deadline.
  bool storage_refused = false;
};
// One result per capture, in order; one deadline for all.
std::vector<CloseResult> save_documents_for_shutdown(std::vector<CloseCapture> captures,
                                                     std::chrono::milliseconds window = kShutdownSaveDeadline);
// Saves each session's latest text now (a background thread's job); true when all landed.
bool save_unsaved_sessions(const std::vector<doc::SessionHandle>& sessions);

// The application quit's save, started on the main thread and finished off it (its main loop no
// longer turns): the writes it left with the documents' writers, whose outcomes
// `save_documents_for_shutdown` takes, and the generation of the document whose saved receipt
// the panel expects, its current one.
struct QuitSave {
  std::vector<CloseCapture> writes;
  std::optional<Uuid> expected;
  std::chrono::milliseconds window = kShutdownSaveDeadline;
};

// The close's output: a refusal, or the current document's saved record when there is one.
using CloseOutcome = std::variant<std::string, std::optional<doc::SavedDocument>>;

// The recovery check of a retained draft, started on the current document.
struct RecoveryStart {
  std::uint64_t identity = 0;
  std::string draft_text;
  editor::Selection draft_selection;
  std::string editor_text;
  std::uint64_t editor_revision = 0;
  std::uint64_t edit_revision = 0;
  std::optional<Uuid> generation;
};
// The background half: a fresh read must still resolve to `canonical` and hash to `baseline`.
std::optional<std::string> check_recovery_baseline(const std::filesystem::path& path,
                                                   const std::filesystem::path& canonical, std::string baseline);

bool sha256_equal(std::string_view a, std::string_view b);

// The message of the document frame's footer: the first text present among the panel's status
// and then, in order, the acknowledgement and status texts of each attach whose draft-audio
// cleanup is still outstanding. None when that first text is blank: a blank message shows nothing
// rather than a later one.
std::optional<std::string> footer_message_of(const std::optional<std::string>& status,
                                             std::span<const document_notes::NoteAudioAcknowledgement> attaches);

class FileDocumentPanel {
 public:
  static FileDocumentPanel create(Cx& cx);
  FileDocumentPanel(FileDocumentPanel&&) = default;
  FileDocumentPanel& operator=(FileDocumentPanel&&) = default;
  // Asks a retained recording to stop (its files stay) and stops the player on a thread of its
  // own, so that waiting for the player never blocks the interface.
  ~FileDocumentPanel();

  // ---- open (the refusal at once, or the completion's task: none when installed)
  std::variant<std::string, glaze::Task<std::optional<std::string>>> open_path(const std::filesystem::path& path,
                                                                               NoteOwner note_owner, Cx& cx);
  std::optional<std::string> navigate_to_heading(const std::filesystem::path& path, const std::string& heading,
                                                 bool literal, std::uint64_t expected_identity, Cx& cx);
  // Supersedes an open in flight and marks a navigation of the open note; the new identity.
  std::variant<std::string, std::uint64_t> begin_immediate_navigation(Cx& cx);
  void cancel_pending_open(Cx& cx);

  // ---- edits, publishing, refresh
  std::optional<std::string> publish_document_drafts(std::optional<Uuid> generation, Cx& cx);
  DocumentState document_state(CachedDocument& entry, bool current, glaze::App& app);
  bool refresh(Cx& cx);
  void schedule_panel_poll(Cx& cx);
  std::optional<std::string> save_now(Cx& cx);

  // ---- closing
  // Saves every document for a close; `for_quit` says the quit asked, whose mark the next quit
  // attempt clears, where a close the user asked for keeps its mark until it has finished.
  std::variant<std::string, glaze::Task<CloseOutcome>> prepare_close(Cx& cx, bool for_quit = false);
  bool current_document_busy(const glaze::App& app) const;
  // Unfinished work of any cached document, a pending open or a recovery check.
  bool unfinished_work(const glaze::App& app) const;
  void clear_closing(Cx& cx);
  // Clears the mark a quit left (the ordered one's close, or the application's last pass), and
  // only that one: a close the user asked for that is still saving keeps its own.
  void clear_quit_mark(Cx& cx);
  // The application quits: nothing may be refused any more, so a sentence says why no save was
  // started (note audio to keep, an open or a recovery pending, here or in the workspace as
  // `recovery_elsewhere`, a draft its writer refused, marked text). Otherwise the panel is marked
  // closing and its quit save is started.
  std::variant<std::string, QuitSave> start_application_quit(bool recovery_elsewhere, Cx& cx);
  // The drafts of every cached document, as the workspace records them.
  std::vector<DocumentState> draft_states(glaze::App& app);

  // ---- recovery
  std::variant<std::string, RecoveryStart> start_recovery_check(const std::string& draft_path,
                                                                const retained::FileDocumentRecovery& draft,
                                                                glaze::App& app, Cx& cx);
  // The continuation; success (applied) or the refusal text.
  std::variant<std::string, std::uint64_t> finish_recovery_check(const RecoveryStart& start,
                                                                 std::optional<std::string> failure, Cx& cx);
  void cancel_recovery_check(Cx& cx);

  // ---- note audio: the open note's attachments, its recovered recording and its player
  // Re-derives the attachment key from the editor's text; a new key reloads the list.
  void refresh_note_attachments(Cx& cx);
  // The drafts recovery of the open note, at most once per session.
  void start_audio_draft_recovery(Cx& cx);
  // Supersedes any requested playback and stops the player.
  void settle_note_audio(Cx& cx);
  // The same, with the stop run here: the application is quitting and its loop no longer runs.
  void stop_note_audio_now(Cx& cx);
  // A playback request's half on the panel: the generation its job must still find current.
  std::uint64_t request_note_playback(Cx& cx);
  // Kept for tests (the owner reads these members itself):
  const document_notes::AttachmentList& note_attachments() const { return attachments_; }
  const std::optional<notes_audio::NoteAudioDraft>& note_recording() const { return note_recording_; }
  const audio::SharedPlayerOwner& player_owner() const { return player_; }
  bool note_audio_playing() const { return playing_; }
  bool audio_recovery_running() const { return audio_recovery_running_; }
  bool note_audio_settling() const { return settling_ > 0; }

  // ---- the note action bar: recording into the open note, attaching it, playing attachments
  void start_note_recording(Cx& cx);
  void stop_note_recording(Cx& cx);
  void attach_note_recording(Cx& cx);
  void retry_audio_cleanup(Cx& cx);
  void play_attachment(const std::string& id, Cx& cx);
  void stop_playback(Cx& cx) { settle_note_audio(cx); }
  // A note is open, installed and not waiting for an open, a recovery check or the close.
  bool note_settled() const;
  bool audio_busy() const { return audio_busy_; }  // kept for tests: the owner reads the member itself
  std::uint64_t audio_generation() const { return audio_generation_; }
  const std::optional<document_notes::NoteAudioAcknowledgement>& pending_cleanup() const { return pending_cleanup_; }
  // A press of the note action bar's control `id` (a click, a key or an assistive action).
  void run_note_action(const std::string& id, Cx& cx);
  // The buttons the note action bar shows now, in order: (element id, label).
  std::vector<std::pair<std::string, std::string>> note_action_buttons() const;

  // ---- handing the note over: Paste back and Command (the workspace ends both)
  void paste_back(Cx& cx);
  void open_note_command(Cx& cx);
  // Settles the paste of `receipt` with the workspace's `outcome`: the outcome, shown on the
  // status line while the note it was pasted from is still shown; without a pending paste, or
  // for another one, the refusal, and the pending paste stays as it is.
  std::string finish_paste_back(const Uuid& receipt, std::string outcome, Cx& cx);
  // Ends the excursion of `token`; false when another (or none) is in flight.
  bool finish_note_command(const Uuid& token, Cx& cx);
  // The command's return: its note becomes the shown document again at the saved selection.
  // None on success, else the refusal (the excursion stays open).
  std::optional<std::string> return_from_note_command(const CommandReturn& target, Cx& cx);
  void set_external_target(std::optional<ExternalEntryTarget> target) { external_target_ = std::move(target); }
  // Kept for tests (the owner reads these members itself):
  bool paste_settling() const { return paste_token_.has_value(); }
  bool excursion_active() const { return excursion_token_.has_value(); }

  // ---- layout and the document settings
  // The panel's laid-out width: below 640 px the links column goes under the editor.
  void track_compact_width(float width, Cx& cx);
  bool compact() const { return compact_; }
  // A press of a document settings control `id`.
  void run_settings_action(const std::string& id, Cx& cx);

  // ---- a read-only snapshot (no file behind it) shown in place of the documents
  std::optional<std::string> open_read_only(std::string title, std::string text, Cx& cx);
  bool read_only_shown() const { return read_only_.has_value(); }
  // Takes the snapshot away and shows the document it covered again; nothing, or the refusal
  // while the panel is closing.
  std::optional<std::string> return_to_document(Cx& cx);
  // Kept for tests: the owner reads the member itself.
  std::optional<std::string> read_only_title() const {
    return read_only_ ? std::optional<std::string>(read_only_->title) : std::nullopt;
  }

  // ---- where notes live: the Notes action points the panel at the default notes folder the
  // first time it is used, and marks the panel prepared so later uses leave it alone.
  void prepare_notes_location(std::filesystem::path folder) {
    notes_location_ = std::move(folder);
    notes_prepared_ = true;
  }
  bool notes_prepared() const { return notes_prepared_; }
  const std::filesystem::path& notes_location() const { return notes_location_; }

  // ---- reading
  bool closing() const { return closing_; }
  bool has_document() const { return current_ && view_document_; }
  bool note_mode() const { return note_mode_; }
  bool pending_open() const { return pending_open_.has_value(); }
  bool recovery_running() const { return recovery_check_.has_value(); }
  std::uint64_t open_identity() const { return open_identity_; }
  const std::optional<std::string>& status() const { return status_; }
  const NoteOwner& note_owner() const { return note_owner_; }
  // The open note's links (empty for a plain document), rebuilt at each open and close.
  const std::vector<document_notes::NoteLinkEntry>& note_links() const { return note_links_; }
  std::size_t rebuild_note_links();
  // Kept for tests: the program opens notes with their owner.
  void set_next_note_mode(bool note) { next_note_mode_ = note; }
  const doc::SessionHandle* current_session() const;
  const CachedDocument* current_entry() const;
  std::optional<glaze::Entity<editor::Editor>> editor() const;
  // The editor on screen: the read-only snapshot's while one is shown, else the document's.
  std::optional<glaze::Entity<editor::Editor>> shown_editor() const {
    if (read_only_) return read_only_->editor;
    return editor();
  }
  const std::vector<CachedDocument>& cached_documents() const { return cached_; }
  // The last close was refused only because files could not be written (a full disk, a folder
  // without write permission): every reason it gave was such a document's, still unsaved. A
  // conflict, marked text, a change while saving or work in flight among them is not.
  bool write_refused() const { return close_refused_by_storage_; }
  // Kept for tests: a close's save window of zero makes a save still pending miss its deadline
  // at once, which a real disk does only when it stalls.
  void set_close_save_window(std::chrono::milliseconds window) { close_save_window_ = window; }
  // Saves that reached the disk, over every open document: it grows with each one.
  std::uint64_t confirmed_writes() const;
  // The sessions whose text is not on disk yet, for `save_unsaved_sessions`.
  std::vector<doc::SessionHandle> unsaved_sessions() const;
  std::uint64_t edit_revision() const { return edit_revision_; }
  bool unsubmitted() const { return unsubmitted_; }
  bool navigation_marker_matches(std::uint64_t identity, const glaze::App& app) const;
  // The line the panel shows under its title: the save state of the current document.
  std::string save_line(const glaze::App& app) const;
  // What the document frame's footer says (`footer_message_of` over this panel's fields).
  std::optional<std::string> footer_message() const;
  bool file_settings_shown() const { return file_settings_; }
  void toggle_file_settings(Cx& cx) {
    file_settings_ = !file_settings_;
    cx.notify();
  }
  // The Close control: asks the workspace to close the shown document (a `DocumentFileRequest`
  // of kind `close`); the workspace's close keeps unsaved text from being dropped.
  void request_close(Cx& cx);

  // Set when a document was installed or an open refused: the workspace moves the keyboard focus
  // to the shown editor or, with none, to the empty view, where Escape leaves it.
  bool take_focus_request() { return std::exchange(focus_requested_, false); }
  // The view shows neither a document nor a read-only snapshot.
  bool shows_nothing() const { return !read_only_ && !(current_ && view_document_); }
  std::optional<glaze::FocusId> empty_view_focus() const {
    if (!shows_nothing() || !empty_focus_) return std::nullopt;
    return empty_focus_->id();
  }

  glaze::AnyElement render(glaze::Window& window, Cx& cx);
  void set_appearance(bool dark, std::uint8_t palette, Cx& cx);
  // The window's semantic scene: the save line is published to assistive technology as a label.
  // The window's scene; the shown editor takes its identity in it at once, so a document opened
  // before the panel was first drawn is in the accessibility tree too.
  void set_semantic_scene(semantic::SemanticSceneHandle scene, Cx& cx);

 private:
  struct OpenRequest {
    std::filesystem::path path;
    std::uint64_t identity = 0;
    std::optional<Uuid> generation;
    std::uint64_t edit_revision = 0;
    bool note_mode = false;
    NoteOwner note_owner;
  };
  struct Marker {
    std::uint64_t identity = 0;
    std::uint64_t revision = 0;
  };
  FileDocumentPanel() = default;
  std::optional<std::string> complete_open(const OpenRequest& request,
                                           std::expected<doc::SessionHandle, std::string> opened, Cx& cx);
  bool pending_matches(const OpenRequest& request) const;
  void install(std::size_t index, Cx& cx);
  void bind_shown_editor(Cx& cx);
  void on_editor_changed(const glaze::Entity<editor::Editor>& editor, const editor::EditorChanged& event, Cx& cx);
  CachedDocument* entry_for(const Uuid& generation);
  DocumentStatus derive_status(CachedDocument& entry, const doc::DocumentSnapshot& snap, const glaze::App& app);
  void emit_state(CachedDocument& entry, Cx& cx);
  // The note audio a close or a quit must not lose: its sentence, else none. A running note
  // recording is asked to stop.
  std::optional<std::string> note_audio_quit_check();
  // The drafts go to their writers; the refusals, joined, become the status and the sentence.
  std::optional<std::string> publish_before_quit_save(Cx& cx);
  bool holds_marked_text(const glaze::App& app) const;
  std::vector<CloseCapture> capture_documents() const;
  std::optional<std::string> finish_close(std::vector<CloseResult> results, std::optional<Uuid> current,
                                          std::optional<doc::SavedDocument>& saved, Cx& cx);

  bool closing_ = false;
  // The closing mark was set by a quit, not by a close the user asked for.
  bool quit_marked_ = false;
  bool close_refused_by_storage_ = false;
  std::chrono::milliseconds close_save_window_ = kShutdownSaveDeadline;
  std::optional<std::uint64_t> recovery_check_;
  std::optional<std::filesystem::path> pending_open_;
  std::optional<std::size_t> current_;
  std::uint64_t open_identity_ = 0;
  std::uint64_t edit_revision_ = 0;
  bool unsubmitted_ = false;
  std::optional<std::string> status_;
  bool note_mode_ = false;
  bool next_note_mode_ = false;
  NoteOwner note_owner_;
  std::vector<document_notes::NoteLinkEntry> note_links_;
  bool view_document_ = false;
  bool file_settings_ = false;
  std::optional<Marker> navigation_marker_;
  std::vector<CachedDocument> cached_;
  std::optional<DocumentStatus> last_panel_status_;
  bool dark_ = true;
  std::uint8_t palette_ = 1;
  semantic::SemanticSceneHandle scene_;
  // The editor identity's last refusal, told once on standard error.
  std::optional<std::string> editor_binding_refusal_;
  bool poll_scheduled_ = false;
  // Note audio (main thread, except the shared player owner).
  struct AttachmentsKey {
    Uuid session;
    std::vector<std::string> lines;
    friend bool operator==(const AttachmentsKey&, const AttachmentsKey&) = default;
  };
  void apply_recovered_audio(const Uuid& session, document_notes::RecoveredDraft recovered, Cx& cx);
  bool refresh_note_audio(Cx& cx);
  glaze::AnyElement render_note_actions(Cx& cx);
  glaze::AnyElement render_links(Cx& cx);
  glaze::AnyElement render_file_settings(Cx& cx);
  glaze::AnyElement action_button(const std::string& id, const std::string& label,
                                  std::function<void(FileDocumentPanel&, Cx&)> action, Cx& cx);
  void open_note_link(std::size_t position, Cx& cx);
  struct ReadOnlyView {
    std::string title;
    glaze::Entity<editor::Editor> editor;
  };
  std::optional<ReadOnlyView> read_only_;
  std::optional<ExternalEntryTarget> external_target_;
  std::optional<Uuid> paste_token_;
  std::optional<Uuid> paste_note_;
  std::optional<Uuid> excursion_token_;
  bool compact_ = false;
  bool notes_prepared_ = false;
  std::filesystem::path notes_location_;
  void finish_note_recording_start(std::uint64_t generation, const Uuid& note,
                                   std::variant<notes_audio::NoteAudioDraft, std::string> prepared, Cx& cx);
  void finish_attach(const Uuid& note, std::variant<records::NoteAudioReceipt, std::string> published, Cx& cx);
  void finish_attach_outcome(std::variant<document_notes::NoteAudioAcknowledgement, std::string> outcome, Cx& cx);
  std::optional<Uuid> recording_owner_;
  std::uint64_t audio_generation_ = 0;
  bool audio_busy_ = false;
  std::optional<document_notes::NoteAudioAcknowledgement> pending_cleanup_;
  std::map<std::string, glaze::FocusHandle> action_focus_;
  document_notes::AttachmentList attachments_;
  std::optional<AttachmentsKey> attachments_key_;
  std::vector<Uuid> recovered_sessions_;
  bool audio_recovery_running_ = false;
  std::optional<notes_audio::NoteAudioDraft> note_recording_;
  audio::SharedPlayerOwner player_ = std::make_shared<audio::PlayerOwner>();
  bool playing_ = false;
  std::uint32_t settling_ = 0;
  bool focus_requested_ = false;
  std::optional<glaze::FocusHandle> empty_focus_;
  std::optional<glaze::Task<void>> poll_;
  std::optional<glaze::Task<void>> save_task_;
};

}  // namespace halvo::ui::document
