/*
 * Runs the document panel inside the workspace and keeps the drafts that must survive a restart.
 * `record_` describes the current document, `conflicts_` holds drafts of other documents or
 * earlier versions, and `visible_` tells whether the document view was left open. An open either
 * jumps to a heading, recovers a retained draft or loads the file; the panel then reports through
 * events, which keep_state turns into records for capture_state to write out. Opens, closes and
 * recoveries finish asynchronously, so `close_serial_`, `recovery_in_progress_` and the panel's
 * open identity tell a late result whether it still applies. The quit object at the end works on
 * the same records.
 */
#include "ui/workspace/joins/document.h"

#include <algorithm>
#include <fstream>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "glaze/elements/div.h"
#include "glaze/platform/clipboard.h"
#include "glaze/platform/platform.h"
#include "ui/document/document_panel.h"
#include "ui/note_editor/editor.h"
#include "ui/note_editor/editor_accessibility.h"
#include "ui/quit/quit_join.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/dictation_presentation.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace_view/state_receipt.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace/workspace_panel_events.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace document_join {
// The texts with braces are formatted through fmt::runtime, so their placeholders are checked when
// the message is built, not at compile time. A changed placeholder count must be matched at the
// call, or fmt throws there.
inline constexpr std::string_view kMultipleDrafts =
    "{} has multiple retained document drafts. The recovery versions need review before reopening; all drafts are "
    "retained.";
inline constexpr std::string_view kChangedWhileClosing = "The document changed while closing; its draft is still open.";
inline constexpr std::string_view kRecovered = "Recovered your document draft; its save is pending.";
inline constexpr std::string_view kReopened = "Reopened your document.";
inline constexpr std::string_view kRecoveryRefused = "Document recovery was refused: {} The private draft is retained.";
inline constexpr std::string_view kRecoverySuperseded = "The document recovery was superseded.";
// The first placeholder takes the path and is left empty when the status already begins with it.
// For path "/n/a.md" and status "Disk full." the line reads "/n/a.md: Disk full. Its private draft
// was retained."
inline constexpr std::string_view kDraftRetained = "{}{} Its private draft was retained.";
inline constexpr std::string_view kNoteAudioSaved = "Saved note audio attachment {}.";
inline constexpr std::string_view kNoteAudioPlaying = "Playing note audio {}.";
inline constexpr std::string_view kNoteAudioFinished = "Note audio {} finished.";
inline constexpr std::string_view kNoteAudioStopped = "Note audio {} stopped.";
inline constexpr std::string_view kDocumentNoLongerOpen = "The document panel is no longer open.";
inline constexpr std::string_view kFinishTerminalComposition =
    "Finish the current Terminal composition before returning to Notes.";
inline constexpr std::string_view kPasteClosing = "Halvo is closing; the complete note was retained.";
// Nothing on Linux can bind the caret of the field the note came from and check at dispatch
// that it is still not a secure field: the paste is refused before any window, focus, input or
// clipboard is touched.
inline constexpr std::string_view kExactPasteUnavailable =
    "Exact-window Notes paste is unavailable: the Linux provider does not bind the original editable caret and "
    "recheck secure-field status at dispatch. Installing the Hyprland input plugin alone does not supply that "
    "contract. No focus, input, or clipboard change was submitted.";
inline constexpr std::string_view kCommandReturnRetained = "A Notes command return is already retained.";

// The workspace's line for a note attachment's playback.
std::string note_audio_playback_notice(const ui::document::NoteAudioPlayback& event) {
  using P = ui::document::NoteAudioPlayback;
  // Playing, Finished and Stopped are phrased here; whatever else the variant holds supplies its
  // own `message`. A new alternative without that field fails to compile in the last branch.
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, P::Playing>) return fmt::format(fmt::runtime(kNoteAudioPlaying), e.name);
        else if constexpr (std::is_same_v<E, P::Finished>) return fmt::format(fmt::runtime(kNoteAudioFinished), e.name);
        else if constexpr (std::is_same_v<E, P::Stopped>) return fmt::format(fmt::runtime(kNoteAudioStopped), e.name);
        else return e.message;
      },
      event.what);
}
}  // namespace document_join
using namespace document_join;

namespace {

inline constexpr std::string_view kChangedSincePreview =
    "The file changed since its preview; the editor shows its current contents.";
inline constexpr std::string_view kReadOnlyPreviewActions =
    "This read-only preview has no Notes save, recording, dictation or Chat action.";
inline constexpr std::string_view kReadOnlyPreviewSave = "This preview is read-only; no file or Notes save was requested.";
using glaze::Context;
using Panel = ui::document::FileDocumentPanel;
using PanelCx = glaze::Context<Panel>;

// Guards each push of a displaced record into `conflicts_`. Equality is the record's own, so two
// different drafts of one path both stay, while the same draft is not listed twice.
bool contains(const std::vector<retained::FileDocumentRecovery>& list, const retained::FileDocumentRecovery& r) {
  return std::find(list.begin(), list.end(), r) != list.end();
}

// What the Files events need of the panel, read through the application.
class DocumentHandle final : public DocumentPanelHandle {
 public:
  // Holds the panel weakly, so the shared handle does not keep it alive. Each method upgrades it
  // anew; once the panel is gone the answers are false, nullopt or null, and toggling does
  // nothing.
  DocumentHandle(glaze::App& app, glaze::WeakEntity<Panel> panel) : app_(app), panel_(std::move(panel)) {}
  bool closing() const override {
    auto p = panel_.upgrade();
    return p && p->read(app_).closing();
  }
  bool has_document() const override {
    auto p = panel_.upgrade();
    return p && p->read(app_).has_document();
  }
  std::optional<std::string> editor_text() const override {
    auto p = panel_.upgrade();
    if (!p) return std::nullopt;
    auto editor = p->read(app_).editor();
    // An editor alone is not enough: without a loaded document the answer is nullopt, which lets a
    // caller tell "no document" from an empty one. The text is returned as a copy.
    if (!editor || !p->read(app_).has_document()) return std::nullopt;
    return std::string(editor->read(app_).text());
  }
  NoteOwner note_owner() const override {
    auto p = panel_.upgrade();
    return p ? p->read(app_).note_owner() : nullptr;
  }
  void toggle_file_settings() override {
    if (auto p = panel_.upgrade()) p->update(app_, [](Panel& panel, PanelCx& pcx) { panel.toggle_file_settings(pcx); });
  }

 private:
  glaze::App& app_;
  glaze::WeakEntity<Panel> panel_;
};
}  // namespace

// What it takes to come back from a Terminal command to the note that issued it. At most one is
// kept, in `note_command_return_`, until return_note_command uses it up.
struct DocumentJoin::NoteCommandReturn {
  ui::document::CommandReturn target;
  // The mode, chrome, document view and window bounds the command left from.
  DictationPresentation presentation;
};

// The constructor and destructor are defined here because NoteCommandReturn is complete at this
// point, which the unique_ptr that owns it needs.
DocumentJoin::DocumentJoin() = default;
DocumentJoin::~DocumentJoin() = default;

void DocumentJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  // The workspace starts it ahead of the other joins (see Workspace::create); once is enough.
  if (started_) return;
  const auto& retained = ws.retained_state();
  record_ = retained.document;
  conflicts_ = retained.document_recovery_conflicts;
  visible_ = retained.document_visible;
  // Set after the three retained values are copied in. From here on capture_state writes the
  // join's own members, so setting it earlier could replace the stored drafts with empty ones.
  started_ = true;
  document_ = cx.app().new_entity<Panel>([](PanelCx& pcx) { return Panel::create(pcx); });
  handle_ = std::make_shared<DocumentHandle>(cx.app(), document_->downgrade());
  // The join lives as long as the workspace that holds the subscriptions.
  ws.keep_subscription(cx.subscribe<ui::document::DocumentEvent>(
      *document_, [this](Workspace& ws_entity, const glaze::Entity<Panel>&, const ui::document::DocumentEvent& event,
                         WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        on_document_event(ws, event, wcx); }));
  ws.keep_subscription(cx.subscribe<ui::document::NoteEvent>(
      *document_, [this](Workspace& ws_entity, const glaze::Entity<Panel>&, const ui::document::NoteEvent& event,
                         WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        handle_note_event(ws, event, wcx); }));
  // The document settings' requests to the desktop go the way the Files panel's do.
  ws.keep_subscription(cx.subscribe<ui::document::DocumentFileRequest>(
      *document_, [this](Workspace& ws_entity, const glaze::Entity<Panel>&, const ui::document::DocumentFileRequest& request,
                         WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        using Kind = ui::document::DocumentFileRequest::Kind;
        const std::filesystem::path path = request.path;
        // The document settings have no desktop code of their own: each request is turned into the
        // matching Files event and returns from its case.
        switch (request.kind) {
          case Kind::reveal: return run_files_event(ws, files_event::RevealPath{path}, *handle_, wcx);
          case Kind::open_default: return run_files_event(ws, files_event::OpenWithSystem{path}, *handle_, wcx);
          case Kind::copy_path: return run_files_event(ws, files_event::CopyPath{path}, *handle_, wcx);
          case Kind::open_link: return run_files_event(ws, files_event::OpenLinkedNote{path, std::nullopt}, *handle_, wcx);
          case Kind::close: return run_files_event(ws, files_event::CloseDocument{}, *handle_, wcx);
        }
      }));
  ws.keep_subscription(cx.subscribe<ui::document::DocumentViewLeft>(
      *document_, [this](Workspace& ws_entity, const glaze::Entity<Panel>&, const ui::document::DocumentViewLeft&,
                         WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        // Leaving the view goes through the full close, so unsaved text is saved or the refusal is
        // shown before the view changes.
        close(ws, wcx); }));
  ws.keep_subscription(cx.observe(*document_, [this](Workspace& ws_entity, const auto&, WorkspaceCx& wcx) {
    WorkspaceHost& ws = workspace_host(ws_entity);
    // A change in a panel that is not on screen needs no redraw of the workspace.
    if (shown(ws)) wcx.notify();
  }));
  // An attachment saved into a note changed the note's text: the open document's record follows
  // it and the retained state is saved. A playback only tells what it did.
  ws.keep_subscription(cx.subscribe<ui::document::NoteAudioSaved>(
      *document_,
      [this](Workspace& ws_entity, const glaze::Entity<Panel>&, const ui::document::NoteAudioSaved& event, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        // One notice is shown for the event: `first` if it is set, else `second`, and the plain
        // "saved" line when neither is.
        if (event.first) ws.set_notice(*event.first, wcx);
        else if (event.second) ws.set_notice(*event.second, wcx);
        else ws.set_notice(fmt::format(fmt::runtime(kNoteAudioSaved), event.name), wcx);
        record_drafts(ws, wcx);
        ws.schedule_draft_save(wcx);
      }));
  ws.keep_subscription(cx.subscribe<ui::document::NoteAudioPlayback>(
      *document_, [this](Workspace& ws_entity, const glaze::Entity<Panel>&, const ui::document::NoteAudioPlayback& event,
                     WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        ws.set_notice(note_audio_playback_notice(event), wcx); }));
  // The last document of the previous run comes back when it was still shown, or has a draft
  // to recover; a closed one stays closed. It comes back behind the mode the user left.
  if (record_ && (visible_ || record_->dirty)) {
    // Remembered because recover_owned_document switches to Files mode at once. Putting the old
    // mode back afterwards lets the document load behind the view the user left.
    const WorkspaceMode left = ws.mode();
    const auto presentation = ws.presentation();
    // The record is passed by value. That matters, as the recovery empties `record_` while it
    // still needs the draft.
    recover_owned_document(ws, *record_, nullptr, std::nullopt, cx);
    if (left != WorkspaceMode::files) ws.set_mode(left, presentation, cx);
  }
}

// Gives out a pending status once and remembers it in `shown_status_`, so that apply_state can
// later recognise this very notice and take it down.
std::optional<std::string> DocumentJoin::take_status() {
  auto status = std::exchange(status_, std::nullopt);
  if (status) shown_status_ = status;
  return status;
}

// The counterpart of start: the three values copied in there are copied out here.
void DocumentJoin::capture_state(retained::RetainedState& state) const {
  // Until it has taken them, the restored records in `state` are still the ones to keep.
  if (!started_) return;
  state.document = record_;
  state.document_recovery_conflicts = conflicts_;
  state.document_visible = visible_;
}

// The document counts as shown only in Files mode at workspace size or larger; the smaller command
// bar does not show it. Several methods below use `document_` directly after this check, so it
// must stay at least as strict as it is.
bool DocumentJoin::shown(const WorkspaceHost& ws) const {
  return search_document() && ws.mode() == WorkspaceMode::files && ws.presentation() >= kWorkspacePresentation;
}

std::optional<glaze::FocusId> DocumentJoin::editor_keys(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!document_ || !shown(ws)) return std::nullopt;
  if (auto editor = document_->read(app).shown_editor()) return editor->read(app).focus_handle().id();
  return std::nullopt;
}

void DocumentJoin::view_state(workspace_view::ViewState& v, const glaze::App& app) const {
  v.search_document = search_document();
  if (!v.search_document) return;
  const auto& p = document_->read(app);
  v.document_shown = p.has_document() || p.read_only_shown();
  // A snapshot is no file: its footer names no path.
  if (const auto* entry = p.current_entry(); entry && p.has_document() && !p.read_only_shown())
    v.document_path = entry->session->paths().requested.string();
  // Filled only for a shown document. In the other cases the fields keep what the caller put
  // there.
  if (v.document_shown) v.document_footer_message = p.footer_message();
}

void DocumentJoin::settle_note_audio(WorkspaceCx& cx) {
  if (document_) document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { p.settle_note_audio(pcx); });
}

std::optional<SurfaceDraw> DocumentJoin::render_mode(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!shown(ws)) return std::nullopt;
  return SurfaceDraw{render(ws, window, cx), true};
}

glaze::AnyElement DocumentJoin::render(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  const auto [dark, palette] = ws.appearance();
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  // The target is noted during the panel's update and the focus is moved after it, when the panel
  // is no longer being updated.
  std::optional<glaze::FocusId> focus;
  document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    p.set_appearance(dark, palette, pcx);
    p.set_semantic_scene(ws.semantic_scene(), pcx);
    // Taking the request clears it, so the focus moves once and not on each frame. Without an
    // editor the empty view gets the keys instead.
    if (p.take_focus_request()) {
      if (auto editor = p.shown_editor()) focus = editor->read(pcx.app()).focus_handle().id();
      else focus = p.empty_view_focus();
    }
    out = p.render(window, pcx);
  });
  if (focus) ws.move_focus(*focus, cx);
  // The workspace's notice is drawn by the frame around the document, as its feedback line.
  return out;
}

// The two optionals mean different things. The outer one empty says the command is not the
// document's and others may handle it; the inner one empty says it was handled with nothing to
// report; a text inside is a refusal. So "save" in Files mode without a document is handled
// silently, while "save" in another mode is passed on.
std::optional<std::optional<std::string>> DocumentJoin::command(WorkspaceHost& ws, std::string_view command,
                                                                WorkspaceCx& cx) {
  using Refusal = std::optional<std::string>;
  const bool files_document = ws.mode() == WorkspaceMode::files && shown(ws);
  // A read-only preview is no note: nothing saves it, records or dictates into it, or asks Chat
  // about it as one.
  if (files_document && document_->read(cx.app()).read_only_shown()) {
    // Checked before the single commands, so a preview answers "save" here and not through
    // save_document. "document:copy" is not in the list and still copies the preview's text.
    for (std::string_view held : {"save", "copy-note", "capture-start", "capture-finish", "capture-toggle", "capture-dictation",
                                  "capture-destination", "ask-about-view"})
      if (command == held) return Refusal(std::string(kReadOnlyPreviewActions));
  }
  if (command == "document:copy") {
    // The document footer's copy: the shown text as it is now, unsaved edits included.
    if (!shown(ws)) return Refusal(std::string(kDocumentNoLongerOpen));
    auto editor = document_->read(cx.app()).shown_editor();
    if (!editor) return Refusal();
    std::string text(editor->read(cx.app()).text());
    cx.app().platform().write_to_clipboard(glaze::ClipboardItem::new_string(std::move(text)));
    return Refusal();
  }
  if (command == "document:chat") {
    // The document footer's Chat: nothing while the document is busy or holds only white space;
    // otherwise Chat is asked about this view, the document.
    if (!shown(ws)) return Refusal(std::string(kDocumentNoLongerOpen));
    const auto& p = document_->read(cx.app());
    auto editor = p.shown_editor();
    if (!editor || p.current_document_busy(cx.app())) return Refusal();
    const std::string_view text = editor->read(cx.app()).text();
    // Text such as " \n\t" finds no other character and ends here silently; one visible character
    // is enough to go on.
    if (text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos) return Refusal();
    return Refusal(ws.route_shell_action("ask-about-view", cx));
  }
  // The mode test belongs to the condition: in another mode this falls through to the final
  // nullopt and leaves "save" to that mode's owner.
  if (command == "save" && ws.mode() == WorkspaceMode::files) {
    // Files mode saves the document it shows, and nothing without one.
    if (!files_document) return Refusal();
    return Refusal(save_document(ws, cx));
  }
  if (command.starts_with("document.notes.")) {
    if (!shown(ws)) return Refusal(std::string(kDocumentNoLongerOpen));
    // The command is passed with its "document.notes." prefix still on; the panel does the
    // matching.
    document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { p.run_note_action(std::string(command), pcx); });
    return Refusal();
  }
  if (command.starts_with("document.settings.")) {
    // Besides the document, the settings view itself must be showing, so a late press from
    // settings that were already closed changes nothing.
    if (!shown(ws) || !document_->read(cx.app()).file_settings_shown()) return Refusal(std::string(kDocumentNoLongerOpen));
    document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { p.run_settings_action(std::string(command), pcx); });
    return Refusal();
  }
  if (command == "document-settings") {
    // The chrome's "Document settings" while a document is shown; otherwise nothing happens.
    if (document_)
      document_->update(cx.app(), [](Panel& p, PanelCx& pcx) {
        // A panel that is closing, or one with neither a document nor a preview, ignores the
        // command.
        if (!p.closing() && (p.has_document() || p.read_only_shown())) p.toggle_file_settings(pcx);
      });
    return Refusal();
  }
  return std::nullopt;
}

// An opened document becomes the workspace's record of it (a changed preview is said); its
// later states keep that record and its status.
void DocumentJoin::on_document_event(WorkspaceHost& ws, const ui::document::DocumentEvent& event, WorkspaceCx& cx) {
  const auto* opened = std::get_if<ui::document::DocumentOpened>(&event);
  if (!opened) return apply_state(ws, std::get<ui::document::DocumentState>(event), cx);
  // A recovery opens the file itself and still needs its records. Letting its own "opened" event
  // through would replace `record_` with a clean one in the middle of the recovery.
  if (recovery_in_progress_) return;
  // The preview is used up here even if its path does not match, so it is compared with one open
  // at most.
  if (auto preview = std::exchange(preview_, std::nullopt); preview && preview->path == opened->path) {
    const auto& shown = preview->shown;
    // A truncated preview can vouch only for its beginning: "abc" cut from "abcdef" still counts
    // as the same. A complete preview must equal the text exactly.
    const bool same = shown.truncated ? opened->text.starts_with(shown.text) : opened->text == shown.text;
    if (!same) ws.set_notice(std::string(kChangedSincePreview), cx);
  }
  // Clean records are dropped, since the file holds their text. A dirty one moves to the
  // conflicts, because it may be the last copy of that draft.
  if (auto previous = std::exchange(record_, std::nullopt))
    if (previous->dirty && !contains(conflicts_, *previous)) conflicts_.push_back(std::move(*previous));
  retained::FileDocumentRecovery record;
  record.path = opened->path;
  record.draft.selection.anchor = opened->selection.anchor;
  record.draft.selection.head = opened->selection.head;
  // The hash of the text as opened is the baseline that a later recovery compares with the file on
  // disk.
  record.baseline_sha256 = sha256_hex(opened->text);
  record_ = std::move(record);
  ws.schedule_draft_save(cx);
}

// Records a state and then brings the notice, the retained state and the view up to date. A state
// that keep_state turns down changes none of them.
void DocumentJoin::apply_state(WorkspaceHost& ws, const ui::document::DocumentState& s, WorkspaceCx& cx) {
  if (!keep_state(s)) return;
  if (auto status = take_status()) {
    ws.replace_notice(std::move(*status));
  } else if (!s.status && !s.record.dirty && s.current && shown_status_) {
    // The document saved since: what its failure said no longer holds.
    if (ws.notice() == shown_status_) ws.replace_notice(std::nullopt);
    // Forgotten in either case: if another message has replaced the failure since, that message
    // stays and the old status no longer matters.
    shown_status_.reset();
  }
  ws.schedule_draft_save(cx);
  cx.notify();
}

// Updates the records from one session's state, and returns false when the state is ignored. It
// changes the join's members only, without notices or redraws, which is why the quit can call it
// from inside a workspace update. The current session writes to `record_`; other sessions write to
// an entry of `conflicts_` that they own by generation.
bool DocumentJoin::keep_state(const ui::document::DocumentState& s) {
  // While a recovery runs, the current session is a file whose draft has not been put back yet.
  // Recording it would pass its on-disk text off as the user's latest. States of other sessions
  // are still kept.
  if (s.current && recovery_in_progress_) return false;
  const auto& r = s.record;
  auto& conflicts = conflicts_;
  const std::string key = s.generation.to_string();
  if (s.current) {
    // The current document changed without an "opened" event reaching the record, so the old draft
    // is set aside before its place is reused.
    if (record_ && record_->path != r.path) {
      if (record_->dirty && !contains(conflicts, *record_)) conflicts.push_back(*record_);
      record_.reset();
    }
    if (!record_) {
      retained::FileDocumentRecovery fresh;
      fresh.path = r.path;
      fresh.baseline_sha256 = r.baseline_sha256;
      fresh.dirty = r.dirty;
      record_ = std::move(fresh);
    }
    auto& d = *record_;
    d.baseline_sha256 = r.baseline_sha256;
    d.dirty = r.dirty;
    // The text is stored only while it differs from the file; a clean document keeps its selection
    // and an empty text, since the file can supply the rest.
    d.draft.replace_text(r.dirty ? r.draft.text : std::string(), r.draft.selection.anchor, r.draft.selection.head);
    // A recovered draft counts as saved only once its own save is on disk.
    if (recovery_saving_ && recovery_saving_->generation == s.generation && !r.dirty) {
      // All entries equal to the recovered draft are marked, not just the first. Generation and a
      // clean state must both match, so a save of some other session cannot clear them.
      for (auto& entry : conflicts)
        if (entry == recovery_saving_->draft) entry.dirty = false;
      recovery_saving_.reset();
    }
  } else {
    // Tells whether some session already claimed this entry. `conflict_owners_` maps a generation
    // to an index, which holds because entries are appended here and not erased; code that removes
    // one must renumber the map.
    const auto owned = [&](std::size_t index) {
      for (const auto& [_, i] : conflict_owners_)
        if (i == index) return true;
      return false;
    };
    // A session that owns an entry keeps writing to it, dirty or clean. The index and path are
    // checked first, so a stale number cannot overwrite the draft of another file.
    if (auto it = conflict_owners_.find(key); it != conflict_owners_.end() && it->second < conflicts.size() &&
                                              conflicts[it->second].path == r.path) {
      auto& entry = conflicts[it->second];
      entry.draft.replace_text(r.draft.text, r.draft.selection.anchor, r.draft.selection.head);
      entry.baseline_sha256 = r.baseline_sha256;
      entry.dirty = r.dirty;
    } else if (r.dirty) {
      bool taken = false;
      // Runs from the newest entry to the oldest: with three entries `i` takes 2, 1, 0, and with
      // none the body does not run. An unowned entry is claimed when path, baseline and text all
      // agree, which ties a session to the draft restored for it instead of adding a duplicate.
      for (std::size_t i = conflicts.size(); i-- > 0;) {
        auto& entry = conflicts[i];
        if (owned(i) || entry.path != r.path || entry.baseline_sha256 != r.baseline_sha256 ||
            entry.draft.text != r.draft.text)
          continue;
        entry.draft.replace_text(r.draft.text, r.draft.selection.anchor, r.draft.selection.head);
        entry.dirty = true;
        conflict_owners_[key] = i;
        taken = true;
        break;
      }
      // No entry fits, so this is a new version of the draft. With two entries present it is
      // appended as index 2, and the session owns that index from now on.
      if (!taken) {
        retained::FileDocumentRecovery entry;
        entry.path = r.path;
        entry.draft.text = r.draft.text;
        entry.draft.selection = r.draft.selection;
        entry.baseline_sha256 = r.baseline_sha256;
        entry.dirty = true;
        conflicts.push_back(std::move(entry));
        conflict_owners_[key] = conflicts.size() - 1;
      }
    } else {
      // A clean state from a session without an entry settles the unowned drafts whose text it
      // matches. The baseline is not compared, because a save gives the file a new hash. The loop
      // does not stop at the first match, so duplicates are settled too, and the session ends up
      // owning the last one.
      for (std::size_t i = 0; i < conflicts.size(); ++i) {
        auto& entry = conflicts[i];
        if (owned(i) || entry.path != r.path || entry.draft.text != r.draft.text) continue;
        entry.dirty = false;
        entry.baseline_sha256 = r.baseline_sha256;
        entry.draft.selection = r.draft.selection;
        conflict_owners_[key] = i;
      }
    }
  }
  // A save error already names its file.
  if (s.status)
    status_ = fmt::format(fmt::runtime(kDraftRetained), s.status->starts_with(r.path + ": ") ? "" : r.path + ": ",
                          *s.status);
  return true;
}

void DocumentJoin::record_drafts(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!document_) return;
  // The states are collected in one update and applied after it, so the notices and redraws of
  // apply_state happen outside the panel's update.
  auto states = document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.draft_states(pcx.app()); });
  for (const auto& s : states) apply_state(ws, s, cx);
}

// Tries the cheapest way first. A heading in the note that is already open is a jump without
// reloading; a path with one unsaved draft is handed to the recovery; a path with several
// different drafts is refused, since choosing one would hide the others. What remains is an
// ordinary load, whose failure or heading jump is dealt with when its task ends.
void DocumentJoin::open(WorkspaceHost& ws, const std::filesystem::path& path, NoteOwner owner,
                        std::optional<HeadingTarget> heading, WorkspaceCx& cx, std::optional<PreviewedText> previewed) {
  // Dropped before the early returns too, so that an earlier preview is not compared with a
  // document opened later.
  preview_.reset();
  if (!document_ || ws.closing() || recovery_in_progress_) return;
  const auto& panel = document_->read(cx.app());
  const auto* session = panel.current_session();
  // Compares the path as it was requested, not its canonical form; another spelling of the same
  // file is treated as a different document here.
  const bool same_path = session && (*session)->paths().requested == path;
  if (heading && panel.note_mode() && panel.has_document() && same_path) {
    std::optional<std::string> failure;
    document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
      // The answer is either a refusal text or the identity that the jump must present to the
      // panel.
      auto identity = p.begin_immediate_navigation(pcx);
      if (auto* refused = std::get_if<std::string>(&identity)) failure = *refused;
      else failure = p.navigate_to_heading(path, heading->text, heading->literal, std::get<std::uint64_t>(identity), pcx);
    });
    if (failure) ws.set_notice(std::move(*failure), cx);
    else if (auto editor = document_->read(cx.app()).editor()) ws.move_focus(editor->read(cx.app()).focus_handle().id(), cx);
    return;
  }
  if (!same_path) {
    // Pointers into `record_` and `conflicts_`, valid because nothing changes those two before the
    // single match is copied into the recovery's by-value parameter.
    std::vector<const retained::FileDocumentRecovery*> matches;
    const auto consider = [&](const retained::FileDocumentRecovery& r) {
      if (!r.dirty || r.path != path.string()) return;
      // The same draft may sit in both places. Counting it once matters: one record and an equal
      // conflict give one match and a recovery, where two matches would give a refusal.
      for (const auto* m : matches)
        if (*m == r) return;
      matches.push_back(&r);
    };
    if (record_) consider(*record_);
    for (const auto& r : conflicts_) consider(r);
    if (matches.size() > 1) return ws.set_notice(fmt::format(fmt::runtime(kMultipleDrafts), path.string()), cx);
    if (matches.size() == 1)
      return recover_owned_document(ws, *matches[0], std::move(owner), std::move(heading), cx);
  }
  // A document opened from Sources goes back there when it is closed; any other open ends
  // whatever return an earlier snapshot had recorded.
  if (ws.mode() == WorkspaceMode::sources) document_return = DocumentReturn{ws.mode(), ws.presentation(), visible_};
  else document_return.reset();
  // A close still waiting for its save compares this number when it finishes. Raising it tells
  // that close that the view now belongs to a newer open.
  ++close_serial_;
  visible_ = true;
  ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  if (previewed) preview_ = Preview{path.string(), std::move(*previewed)};
  auto started = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { return p.open_path(path, owner, pcx); });
  // A text means the panel refused at once and no task exists. Whoever asked for the open is told
  // before the notice appears, as in the asynchronous case below.
  if (auto* refused = std::get_if<std::string>(&started)) {
    ws.document_open_finished(*refused, cx);
    return ws.set_notice(std::move(*refused), cx);
  }
  // Read when the open begins, so the note's paste target is the application the desktop reports
  // at this moment.
  external_entry_target(ws, cx);
  open_task_ = cx.spawn([this, task = std::move(std::get<1>(started)), path, heading](
                            glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(task);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        // The view that asked for this open hears of it first.
        ws.document_open_finished(failure, wcx);
        if (failure) return ws.set_notice(std::move(*failure), wcx);
        // The jump waits for the load to succeed, because the heading is looked up in the loaded
        // document.
        if (!heading || !document_) return;
        std::optional<std::string> refused;
        document_->update(a, [&](Panel& p, PanelCx& pcx) {
          refused = p.navigate_to_heading(path, heading->text, heading->literal, p.open_identity(), pcx);
        });
        if (refused) ws.set_notice(std::move(*refused), wcx);
      });
    });
  });
  ws.schedule_draft_save(cx);
}

// Like open, but without the search for retained drafts, the heading or a way back to Sources. An
// immediate refusal is returned; a failure of the load itself goes to `failed` later, so a caller
// has to handle both. It uses `document_` directly, so start must have run.
std::optional<std::string> DocumentJoin::show_new(WorkspaceHost& ws, const std::string& path, NoteOwner owner,
                                                  std::function<void(WorkspaceHost&, std::string, WorkspaceCx&)> failed,
                                                  WorkspaceCx& cx) {
  ++close_serial_;
  visible_ = true;
  ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  document_return.reset();
  auto started = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { return p.open_path(path, owner, pcx); });
  // A source document open still waiting hears that this open took its place.
  if (auto* refused = std::get_if<std::string>(&started)) {
    ws.document_open_finished(*refused, cx);
    return std::move(*refused);
  }
  auto opened = [task = std::move(std::get<1>(started)), failed = std::move(failed)](
                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(task);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        ws.document_open_finished(failure, wcx);
        if (failure) failed(ws, std::move(*failure), wcx);
      });
    });
  };
  open_task_ = cx.spawn(std::move(opened));
  return std::nullopt;
}

// Hides the document without closing it: no save is started and the panel keeps what it holds.
// Clearing `visible_` is what keeps a clean document from coming back at the next start.
void DocumentJoin::leave_document_preview(WorkspaceHost& ws, std::uint8_t presentation, WorkspaceCx& cx) {
  visible_ = false;
  ws.set_mode(WorkspaceMode::files, presentation, cx);
  ws.schedule_draft_save(cx);
}

// First uncovers a document hidden under a preview, otherwise closes in two stages: the panel
// prepares and saves, then `finish` decides whether the view may still go. Until then the document
// stays on screen, so a refusal or new typing loses nothing.
void DocumentJoin::close(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!document_) return;
  // A snapshot shown over a document is what a close takes away first: the document it
  // covered comes back, and nothing is closed.
  if (const auto& shown = document_->read(cx.app()); shown.read_only_shown() && shown.current_session()) {
    auto refused = document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.return_to_document(pcx); });
    if (refused) ws.set_notice(std::move(*refused), cx);
    ws.schedule_draft_save(cx);
    cx.notify();
    return;
  }
  // A load or recovery check still under way is cancelled first; it could otherwise put a document
  // into the view that is being closed.
  document_->update(cx.app(), [](Panel& p, PanelCx& pcx) {
    p.cancel_pending_open(pcx);
    p.cancel_recovery_check(pcx);
  });
  const auto serial = close_serial_;
  auto started = document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.prepare_close(pcx); });
  // `closed`: this close's own save ran, and its mark is this close's to clear; a refusal at once
  // ("already preparing to close") leaves the mark of the close that holds it, a quit's too.
  const auto finish = [this, serial](WorkspaceHost& ws, std::optional<std::string> refusal, bool closed,
                                     WorkspaceCx& wcx) {
    // Done ahead of the early returns, because the mark has to go even when the view has moved on
    // and the rest no longer applies.
    if (closed) document_->update(wcx.app(), [](Panel& p, PanelCx& pcx) { p.clear_closing(pcx); });
    // If this close began at serial 4 and an open has raised it to 5, the result is stale and the
    // newly opened document keeps the view.
    if (!visible_ || close_serial_ != serial) return;
    if (refusal) return ws.set_notice(std::move(*refusal), wcx);
    // The user could type while the save ran. Such text is not covered by that save, so the
    // document stays open.
    if (document_->read(wcx.app()).unfinished_work(wcx.app())) return ws.set_notice(std::string(kChangedWhileClosing), wcx);
    const bool note = document_->read(wcx.app()).note_mode() && document_->read(wcx.app()).has_document();
    visible_ = false;
    ws.schedule_draft_save(wcx);
    // The destination is chosen in order: the view the document was opened from, the notes gallery
    // for a note, and otherwise Files mode. The exchange uses up the way back, so it does not
    // affect a later close.
    if (auto back = std::exchange(document_return, std::nullopt)) {
      visible_ = back->search_document;
      ws.set_mode(back->mode, back->presentation, wcx);
    } else if (note) {
      ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, wcx);
      if (auto refused = ws.route_shell_action("open-notes-gallery", wcx)) ws.set_notice(std::move(*refused), wcx);
    } else {
      ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, wcx);
    }
    wcx.notify();
  };
  if (auto* refused = std::get_if<std::string>(&started)) return finish(ws, std::move(*refused), false, cx);
  close_task_ = cx.spawn([task = std::move(std::get<1>(started)), finish](
                             glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(task);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        std::optional<std::string> refusal;
        if (auto* text = std::get_if<std::string>(&outcome)) refusal = *text;
        finish(ws, std::move(refusal), true, wcx);
      });
    });
  });
}

// Opens the file of a retained draft and, if the draft is dirty, puts its text back after the file
// has been checked against the draft's baseline. `recovery` is taken by value because the caller's
// record may be the very one moved away below. Each outcome ends in finish_recovery, which is
// where the flag set here is cleared.
void DocumentJoin::recover_owned_document(WorkspaceHost& ws, retained::FileDocumentRecovery recovery, NoteOwner owner,
                                        std::optional<HeadingTarget> heading, WorkspaceCx& cx) {
  if (!document_ || ws.closing() || recovery_in_progress_) return;
  // Must come before `recovery_in_progress_` is set, since keep_state then ignores the current
  // document and its latest typing would not be recorded.
  record_drafts(ws, cx);
  // The dirty record goes to the conflicts before anything is loaded, so the draft stays retained
  // if the recovery fails or the application ends halfway.
  if (auto taken = std::exchange(record_, std::nullopt))
    if (taken->dirty && !contains(conflicts_, *taken)) conflicts_.push_back(std::move(*taken));
  ++close_serial_;
  visible_ = true;
  recovery_in_progress_ = true;
  ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  auto started = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    return p.open_path(std::filesystem::path(recovery.path), owner, pcx);
  });
  if (auto* refused = std::get_if<std::string>(&started)) {
    finish_recovery(ws, recovery, std::move(*refused), std::nullopt, std::nullopt, cx);
    return;
  }
  auto background = cx.app().background_executor();
  recovery_task_ = cx.spawn([this, task = std::move(std::get<1>(started)), recovery, heading, background](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(task);
    // An empty text counts as an error. It is replaced by a real refusal or by the identity of the
    // finished open.
    std::variant<std::string, std::uint64_t> outcome = std::string();
    std::optional<ui::document::RecoveryStart> start;
    std::optional<std::filesystem::path> canonical;
    const bool alive = app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace&, WorkspaceCx&) {
        const auto& p = document_->read(a);
        if (failure) {
          outcome = *failure;
          return;
        }
        const std::uint64_t identity = p.open_identity();
        // The user may have moved on while the file was loading; a heading jump that is no longer
        // current ends the recovery as superseded.
        if (heading && !p.navigation_marker_matches(identity, a)) {
          outcome = std::string(ui::document::kOpenSuperseded);
          return;
        }
        // A clean record has no text to restore. Opening the file was all there was to do, so the
        // baseline check is skipped and `start` stays empty.
        if (!recovery.dirty) {
          outcome = identity;
          return;
        }
        std::variant<std::string, ui::document::RecoveryStart> begun = std::string();
        document_->update(a, [&](Panel& panel, PanelCx& pcx) {
          begun = panel.start_recovery_check(recovery.path, recovery, a, pcx);
          if (const auto* session = panel.current_session()) canonical = (*session)->paths().canonical;
        });
        if (auto* refused = std::get_if<std::string>(&begun)) outcome = *refused;
        else start = std::get<ui::document::RecoveryStart>(std::move(begun));
      });
    }).has_value();
    if (!alive) co_return;
    if (start) {
      // The job is a named local: g++ 12 destroys the temporaries of a co_await operand twice,
      // and this lambda owns paths and strings.
      auto check = background.spawn([path = recovery.path, canonical = *canonical, baseline = recovery.baseline_sha256] {
        // Reads the file off the main thread to see whether it still matches the baseline. The
        // panel turns the result into an identity or a refusal in finish_recovery_check.
        return ui::document::check_recovery_baseline(path, canonical, baseline);
      });
      auto checked = co_await std::move(check);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace&, WorkspaceCx&) {
          document_->update(a, [&](Panel& panel, PanelCx& pcx) {
            outcome = panel.finish_recovery_check(*start, std::move(checked), pcx);
          });
        });
      });
    }
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        std::optional<std::string> error;
        std::optional<std::uint64_t> identity;
        if (auto* text = std::get_if<std::string>(&outcome)) error = *text;
        else identity = std::get<std::uint64_t>(outcome);
        // The last argument tells the two kinds of success apart: `start` has a value only when a
        // dirty draft went through the check, and then the notice speaks of a recovered draft.
        finish_recovery(ws, recovery, std::move(error), identity, heading, wcx, start.has_value());
      });
    });
  });
}

void DocumentJoin::finish_recovery(WorkspaceHost& ws, const retained::FileDocumentRecovery& recovery,
                                   std::optional<std::string> error, std::optional<std::uint64_t> identity,
                                   std::optional<HeadingTarget> heading, WorkspaceCx& cx, bool applied) {
  // Cleared first, because record_drafts below relies on keep_state accepting the current document
  // again.
  recovery_in_progress_ = false;
  // Success also requires that the panel still shows the document this recovery opened. If another
  // open has taken its place, the identities differ and the result becomes a refusal.
  if (!error && (!identity || *identity != document_->read(cx.app()).open_identity()))
    error = std::string(kRecoverySuperseded);
  ws.document_open_finished(error, cx);
  if (!error) {
    if (applied) {
      // The draft's entries stay dirty until its save is on disk.
      if (const auto* session = document_->read(cx.app()).current_session())
        recovery_saving_ = RecoverySaving{(*session)->generation(), recovery};
    }
    // Set before record_drafts, so that a save problem found there replaces this message and is
    // what the user sees.
    ws.replace_notice(std::string(applied ? kRecovered : kReopened));
    record_drafts(ws, cx);
    if (heading) {
      std::optional<std::string> refused;
      document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
        const auto* session = p.current_session();
        if (session)
          refused = p.navigate_to_heading((*session)->paths().requested, heading->text, heading->literal,
                                          p.open_identity(), pcx);
      });
      if (refused) ws.replace_notice(std::move(*refused));
    }
  } else {
    // The draft goes back among the conflicts unless it is still there, so a refused recovery can
    // be tried again later.
    if (recovery.dirty && !contains(conflicts_, recovery)) conflicts_.push_back(recovery);
    ws.replace_notice(fmt::format(fmt::runtime(kRecoveryRefused), *error));
    record_drafts(ws, cx);
  }
  ws.schedule_draft_save(cx);
  cx.notify();
}

// Returns nullopt when no document is shown, which callers read as "nothing to report"; otherwise
// the panel's own refusal, if it has one.
std::optional<std::string> DocumentJoin::save_document(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!shown(ws)) return std::nullopt;
  // A preview has no file and no note behind it: the save key says so rather than failing.
  if (document_->read(cx.app()).read_only_shown()) return std::string(kReadOnlyPreviewSave);
  return document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.save_now(pcx); });
}

void DocumentJoin::receipt(const glaze::App& app, std::uint64_t& anchor, std::uint64_t& head,
                           std::uint64_t& bytes) const {
  if (!document_) return;
  const auto& p = document_->read(app);
  auto editor = p.editor();
  // Without a loaded document the three outputs keep the values the caller gave them.
  if (!editor || !p.has_document()) return;
  const auto& e = editor->read(app);
  anchor = e.selection().anchor;
  head = e.selection().head;
  bytes = e.text().size();
}

void DocumentJoin::handle_note_event(WorkspaceHost& ws, const ui::document::NoteEvent& event, WorkspaceCx& cx) {
  if (const auto* paste = std::get_if<ui::document::ExactWindowPaste>(&event)) {
    // Raised for the length of this call; finish_notes_paste lowers it again. A quit that asks in
    // between sees a paste that is still settling.
    notes_paste_settling_ = true;
    return finish_notes_paste(ws, paste->token, std::string(ws.closing() ? kPasteClosing : kExactPasteUnavailable), cx);
  }
  const auto& command = std::get<ui::document::CommandReturn>(event);
  // A second command is refused while one return is kept, because replacing it would lose the way
  // back to the first note.
  if (note_command_return_) return ws.set_notice(std::string(kCommandReturnRetained), cx);
  // The presentation is read while the note is still on screen. After the switch to Terminal it
  // would describe the wrong view.
  note_command_return_ = std::make_unique<NoteCommandReturn>(NoteCommandReturn{command, ws.current_presentation(cx)});
  ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx);
  cx.notify();
}

// Hands the outcome to the panel under the token of the request and shows the panel's answer. The
// settling flag is lowered before the panel is looked for, so it cannot stay up when there is
// none.
void DocumentJoin::finish_notes_paste(WorkspaceHost& ws, const Uuid& receipt, std::string outcome, WorkspaceCx& cx) {
  notes_paste_settling_ = false;
  if (!document_) return;
  auto result = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    return p.finish_paste_back(receipt, std::move(outcome), pcx);
  });
  ws.set_notice(std::move(result), cx);
}

void DocumentJoin::external_entry_target(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!document_) return;
  // The application the user came from, as the desktop last reported it: where the note would
  // be pasted back.
  std::optional<ui::document::ExternalEntryTarget> target;
  if (const auto remembered = ws.external_focus_target(); remembered.present) {
    std::string name;
    // Reading with >> stops at white space, so a process named "text editor" is shown as "text".
    // If the process has ended or the file cannot be read, the name stays empty and pid 412
    // becomes "process 412".
    std::ifstream(fmt::format("/proc/{}/comm", remembered.pid)) >> name;
    target = ui::document::ExternalEntryTarget{name.empty() ? fmt::format("process {}", remembered.pid) : name, {}};
  }
  // Also sent when nothing is remembered, so that a target from an earlier open does not linger.
  document_->update(cx.app(), [&](Panel& p, PanelCx&) { p.set_external_target(std::move(target)); });
}

// Returns true when the command was dealt with here, refusals included, and false when there is no
// return to make, so the caller can go on. The kept return is given up only after the composition,
// the draft save and the panel have all allowed it; until then the user can try again.
bool DocumentJoin::return_note_command(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!note_command_return_ || ws.mode() != WorkspaceMode::terminal || !document_) return false;
  if (ws.composer(WorkspaceMode::terminal).read(cx.app()).is_composing()) {
    ws.set_notice(std::string(kFinishTerminalComposition), cx);
    return true;
  }
  // The terminal's draft is on disk before the note takes the keys back; a draft that could not
  // be saved keeps the return, so nothing typed there is lost by leaving.
  if (auto unsaved = ws.save_drafts_now(cx)) {
    ws.set_notice(std::move(*unsaved), cx);
    return true;
  }
  ws.schedule_draft_save(cx);
  std::optional<std::string> refused;
  document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    refused = p.return_from_note_command(note_command_return_->target, pcx);
  });
  if (refused) {
    ws.set_notice(std::move(*refused), cx);
    return true;
  }
  // Moved out and cleared before the presentation is restored, so the return is already over when
  // the mode changes.
  const auto back = std::move(*note_command_return_);
  note_command_return_.reset();
  // The note comes back in the presentation the command left from, at the window's bounds then.
  ws.restore_note_presentation(back.presentation, cx);
  if (auto editor = document_->read(cx.app()).editor()) ws.move_focus(editor->read(cx.app()).focus_handle().id(), cx);
  ws.schedule_draft_save(cx);
  cx.notify();
  return true;
}

void DocumentJoin::set_visible(bool visible, WorkspaceCx& cx) {
  if (visible_ == visible) return;
  visible_ = visible;
  cx.notify();
}

// Shows a text without a file behind it. `come_back` decides whether a close returns to the view
// from before, or whether an earlier way back is forgotten.
std::optional<std::string> DocumentJoin::open_read_only(WorkspaceHost& ws, std::string title, std::string text,
                                                        WorkspaceCx& cx, bool come_back) {
  if (!document_) return std::string(kNotConnected);
  // Taken before the panel or the mode changes, since it has to describe the view the preview
  // covers. A refusal returns before any of the join's own state is touched.
  const DocumentReturn shown_before{ws.mode(), ws.presentation(), visible_};
  auto refused = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    return p.open_read_only(std::move(title), std::move(text), pcx);
  });
  if (refused) return refused;
  if (come_back) document_return = shown_before;
  else document_return.reset();
  // Keeps a close that is still saving from taking this preview off the screen when it finishes.
  ++close_serial_;
  visible_ = true;
  ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  cx.notify();
  return std::nullopt;
}

namespace {

// The document panel's part of a quit: its recovery check holds the gate, its note audio
// settles, every open document is saved once within one deadline, and a refused quit lets it
// open and close documents again. The quit runs these inside the workspace's own update: they
// change the join's records directly and update only the panel, and the save pass that follows
// writes the records and shows a draft's retained status.
class DocumentQuitJoin final : public quit::QuitJoin {
 public:
  // Holds the join by reference, so the join must outlive the quit object; the panel is looked up
  // anew in each step and may be absent.
  DocumentQuitJoin(DocumentJoin& join, glaze::App& app) : join_(join), app_(app) {}
  std::string_view panel() const override { return "document"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps(
        {DocumentRecoveryCheck, SettleNoteAudio, NotesPastePending, Document, ResumePanels, LastNoteAudio, LastDocument});
  }
  bool document_recovery_check_running() override { return join_.recovery_in_progress(); }
  // A paste's receipt returns within the update that asked for it, so a quit finds one
  // settling only when it is asked from inside that update; nothing is left to cancel.
  bool notes_paste_pending() override { return join_.notes_paste_settling(); }
  void settle_note_audio() override {
    if (auto& panel = join_.document()) panel->update(app_, [](Panel& p, PanelCx& pcx) { p.settle_note_audio(pcx); });
  }
  void prepare_document_close(quit::Done done) override {
    const auto& panel = join_.document();
    if (!panel) return done(std::nullopt);
    // The drafts are recorded before the save starts, so their text is retained even if the save
    // fails or runs out of time.
    record_quietly();
    // A mark an earlier quit left (this one's first document pass, an abandoned attempt, the
    // application's last pass) is no close in progress that this pass would have to wait for; a
    // close the user asked for that is still saving is, and refuses it.
    auto started = panel->update(app_, [](Panel& p, PanelCx& pcx) {
      p.clear_quit_mark(pcx);
      // `true` marks this as the quit's own close. resume_panels can then clear that mark without
      // disturbing a close the user started.
      return p.prepare_close(pcx, true);
    });
    if (auto* refused = std::get_if<std::string>(&started)) return done(std::move(*refused));
    app_.foreground_executor()
        .spawn([task = std::move(std::get<1>(started)), async = app_.to_async(),
                done = std::move(done)]() mutable -> glaze::Future<void> {
          auto outcome = co_await std::move(task);
          (void)async.update([&](glaze::App&) {
            if (auto* text = std::get_if<std::string>(&outcome)) done(*text);
            else done(std::nullopt);
          });
        })
        .detach();
  }
  bool document_pending_work() override {
    const auto& panel = join_.document();
    return panel && panel->read(app_).unfinished_work(app_);
  }
  bool document_write_refused() override {
    const auto& panel = join_.document();
    return panel && panel->read(app_).write_refused();
  }
  std::uint64_t confirmed_document_writes() override {
    const auto& panel = join_.document();
    // A count of 0 stands for "no panel".
    return panel ? panel->read(app_).confirmed_writes() : 0;
  }
  void retry_document_writes(std::function<void(bool)> done) override {
    const auto& panel = join_.document();
    if (!panel) return done(true);
    // The list of unsaved sessions is taken here, on the calling thread; only the writing runs in
    // the background. The answer goes back to the main thread before `done` is called.
    auto job = app_.background_executor().spawn(
        [sessions = panel->read(app_).unsaved_sessions()] { return ui::document::save_unsaved_sessions(sessions); });
    app_.foreground_executor()
        .spawn([job = std::move(job), async = app_.to_async(), done = std::move(done)]() mutable -> glaze::Future<void> {
          const bool saved = co_await std::move(job);
          (void)async.update([&](glaze::App&) { done(saved); });
        })
        .detach();
  }
  void refresh_document_state() override {
    const auto& panel = join_.document();
    if (!panel) return;
    panel->update(app_, [](Panel& p, PanelCx& pcx) { (void)p.refresh(pcx); });
    // Follows the refresh, so the records hold what the refreshed panel reports and not the state
    // before the last writes.
    record_quietly();
  }
  void resume_panels() override {
    // A close the user asked for that is still saving finishes on its own, and keeps its mark.
    if (auto& panel = join_.document()) panel->update(app_, [](Panel& p, PanelCx& pcx) { p.clear_quit_mark(pcx); });
  }
  // The main loop that would finish a background stop no longer runs: the player stops now.
  void last_settle_note_audio() override {
    if (auto& panel = join_.document()) panel->update(app_, [](Panel& p, PanelCx& pcx) { p.stop_note_audio_now(pcx); });
  }
  // The application quits, after the protocol or without it (the window closed): the panel
  // starts its quit save unless something it holds says why not, and the outcomes of the writes
  // are taken on the background executor, since the main loop no longer turns.
  void last_document_quit(quit::Done done) override {
    const auto& panel = join_.document();
    if (!panel) return done(std::nullopt);
    // The recovery flag goes along because it lives in the join: the panel alone cannot know that
    // a draft is still being put back.
    auto started = panel->update(app_, [recovery = join_.recovery_in_progress()](Panel& p, PanelCx& pcx) {
      return p.start_application_quit(recovery, pcx);
    });
    if (auto* refused = std::get_if<std::string>(&started)) return done(std::move(*refused));
    app_.background_executor()
        .spawn([save = std::move(std::get<ui::document::QuitSave>(started)), done = std::move(done)]() mutable {
          std::vector<quit::DocumentWriteOutcome> outcomes;
          // A text in an outcome is that write's failure and anything else counts as written.
          // `done` is called on the background executor here, unlike in the steps above, so it
          // must not depend on the main thread.
          for (auto& r : ui::document::save_documents_for_shutdown(std::move(save.writes), save.window)) {
            auto* text = std::get_if<std::string>(&r.outcome);
            outcomes.push_back({text ? std::optional(std::move(*text)) : std::nullopt, r.generation});
          }
          // Nothing after the quit reads the receipt: only a failure is the step's answer.
          done(quit::document_quit_result(outcomes, save.expected).failure);
        })
        .detach();
  }

 private:
  // Uses keep_state and not apply_state, because the quit runs inside the workspace's update and
  // must not touch its notices. A status found here waits in `status_` for take_status.
  void record_quietly() {
    const auto& panel = join_.document();
    if (!panel) return;
    auto states = panel->update(app_, [](Panel& p, PanelCx& pcx) { return p.draft_states(pcx.app()); });
    for (const auto& s : states) (void)join_.keep_state(s);
  }
  DocumentJoin& join_;
  glaze::App& app_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> DocumentJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<DocumentQuitJoin>(*this, cx.app());
}

void DocumentJoin::accessibility_targets(WorkspaceHost& ws, workspace_view::RoutingContext& context, glaze::Window& window,
                                         WorkspaceCx& cx) {
  // Puts the document's editor in front of the handler already in the context, which still gets
  // the other keys. The function holds references to `ws`, `window` and `cx`, so it may be called
  // only while those of this call are alive.
  context.editor = [this, &ws, &window, &cx, next = std::move(context.editor)](
                       const std::string& key, const accessibility::ActionRequest& r) -> std::optional<std::string> {
    if (key != "halvo.document.editor") return next(key, r);
    std::optional<glaze::Entity<editor::Editor>> shown;
    // Looked up when the action arrives and not when the targets are built, so an action on a
    // document that has left the view is refused.
    if (this->shown(ws)) shown = document_->read(cx.app()).shown_editor();
    if (!shown) return std::string("No document is open.");
    std::optional<std::string> refused;
    shown->update(cx.app(), [&](editor::Editor& e, glaze::Context<editor::Editor>& ecx) {
      refused = editor::perform_editor_accessibility_action(e, r, &window, ecx);
    });
    return refused;
  };
}

void DocumentJoin::view_contents(const WorkspaceHost& ws, ViewContents& contents, glaze::App& app) const {
  contents.document_shown = shown(ws);
  if (!contents.document_shown) return;
  const auto& panel = document_->read(app);
  DocumentShown shown;
  shown.editable = !panel.read_only_shown();
  if (const auto* entry = panel.current_entry(); entry && panel.has_document()) {
    shown.path = entry->session->paths().requested.string();
    shown.text = std::string(entry->editor.read(app).text());
    const auto id = entry->editor.entity_id();
    // Index and version together name one editor: index 12 in version 3 gives "12v3". An index
    // used again under a new version reads as a different editor.
    shown.editor_identity = fmt::format("{}v{}", id.index, id.version);
  }
  contents.document = std::move(shown);
}

void DocumentJoin::state_receipt(const WorkspaceHost&, workspace_view::ReceiptInputs& in, const glaze::App& app) const {
  receipt(app, in.notes_anchor, in.notes_head, in.notes_editor_bytes);
}

bool DocumentJoin::composing(const WorkspaceHost& ws, const glaze::App& app) const {
  if (!document_ || !shown(ws)) return false;
  const auto editor = document_->read(app).shown_editor();
  // A marked range is text an input method has not committed yet, so its presence means a
  // composition is in progress.
  return editor && editor->read(app).core().marked_range();
}

}  // namespace halvo::workspace
