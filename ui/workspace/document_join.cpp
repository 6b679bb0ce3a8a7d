// The document panel inside the workspace: built with it and given the retained document back,
// shown over the Files panel while a document is open, its opened and state events kept as the
// retained drafts (the workspace's document and the recovery conflicts), the workspace's open
// and close of documents, the draft recovery of a retained record, the save command, the
// quit's document steps and the state receipt's editor fields.

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "glaze/elements/div.h"
#include "glaze/elements/text_element.h"
#include "ui/theme/theme.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/joins/files.h"

namespace halvo::workspace {

namespace document_join {
// The braces take the requested path. open_document shows this when more than one differing dirty
// draft exists for that path, and opens nothing, since it can't tell which draft to bring back.
inline constexpr std::string_view kMultipleDrafts =
    "{} has multiple retained document drafts. The recovery versions need review before reopening; all drafts are "
    "retained.";
// close_document shows this when the close itself succeeded but the panel reports unfinished work
// by then, so the document stays visible.
inline constexpr std::string_view kChangedWhileClosing = "The document changed while closing; its draft is still open.";
inline constexpr std::string_view kRecovered = "Recovered your document draft; its save is pending.";
inline constexpr std::string_view kReopened = "Reopened your document.";
// The braces take the reason. Wherever this is shown, finish_document_recovery has first made sure
// a dirty draft is among the recovery conflicts, which is what the last sentence promises.
inline constexpr std::string_view kRecoveryRefused = "Document recovery was refused: {} The private draft is retained.";
// Used when the recovery met no error but the panel's open identity has moved on since, so the
// result belongs to an earlier open.
inline constexpr std::string_view kRecoverySuperseded = "The document recovery was superseded.";
// The first braces take the record's path and the second the status text the panel reported with
// the draft.
inline constexpr std::string_view kDraftRetained = "{}: {} Its private draft was retained.";
inline constexpr std::string_view kNoteAudioSaved = "Saved note audio attachment {}.";
inline constexpr std::string_view kNoteAudioPlaying = "Playing note audio {}.";
inline constexpr std::string_view kNoteAudioFinished = "Note audio {} finished.";
inline constexpr std::string_view kNoteAudioStopped = "Note audio {} stopped.";

// The workspace's line for a note attachment's playback.
std::string note_audio_playback_notice(const ui::document::NoteAudioPlayback& event) {
  using P = ui::document::NoteAudioPlayback;
  // The three known events are worded from the attachment's name, so Finished with the name
  // "a.wav" gives "Note audio a.wav finished."; any other alternative must carry a ready message,
  // which is returned unchanged.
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
using glaze::Context;
using Panel = ui::document::FileDocumentPanel;
using PanelCx = glaze::Context<Panel>;

// Compares whole records with their own equality, not just paths, so two different drafts of one
// path can both stay in the list while an equal one is not added twice.
bool contains(const std::vector<retained::FileDocumentRecovery>& list, const retained::FileDocumentRecovery& r) {
  return std::find(list.begin(), list.end(), r) != list.end();
}

// What the Files events need of the panel, read through the application.
class DocumentHandle final : public DocumentPanelHandle {
 public:
  // The panel is held weakly, so this handle does not keep it alive and each call has to upgrade
  // first. The application is a plain reference and must outlive the handle.
  DocumentHandle(glaze::App& app, glaze::WeakEntity<Panel> panel) : app_(app), panel_(std::move(panel)) {}
  bool closing() const override {
    auto p = panel_.upgrade();
    return p && p->read(app_).closing();
  }
  bool has_document() const override {
    auto p = panel_.upgrade();
    return p && p->read(app_).has_document();
  }
  // Gives nothing when the panel is gone, has no editor or has no document; an open but empty
  // document gives an empty string instead, so callers can tell the two apart. The text is copied,
  // so it stays valid after later edits.
  std::optional<std::string> editor_text() const override {
    auto p = panel_.upgrade();
    if (!p) return std::nullopt;
    auto editor = p->read(app_).editor();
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

// Creates the panel, wires its events to the workspace and only then restores the retained
// document, so that whatever the panel emits during the restore already has a receiver. The
// subscriptions are stored in the workspace's list.
void Workspace::start_document_panel(Context<Workspace>& cx) {
  document_ = cx.app().new_entity<Panel>([](PanelCx& pcx) { return Panel::create(pcx); });
  document_handle_ = std::make_shared<DocumentHandle>(cx.app(), document_->downgrade());
  subscriptions_.push_back(cx.subscribe<ui::document::DocumentPanelEvent>(
      *document_, [](Workspace& ws, const glaze::Entity<Panel>&, const ui::document::DocumentPanelEvent& event,
                     Context<Workspace>& wcx) { ws.handle_document_event(event, wcx); }));
  subscriptions_.push_back(cx.subscribe<ui::document::NoteHandover>(
      *document_, [](Workspace& ws, const glaze::Entity<Panel>&, const ui::document::NoteHandover& event,
                     Context<Workspace>& wcx) { ws.handle_note_handover(event, wcx); }));
  subscriptions_.push_back(cx.subscribe<ui::document::DocumentFileRequest>(
      *document_, [](Workspace& ws, const glaze::Entity<Panel>&, const ui::document::DocumentFileRequest& request,
                     Context<Workspace>& wcx) { ws.handle_document_file_request(request, wcx); }));
  subscriptions_.push_back(cx.subscribe<ui::document::DocumentViewLeft>(
      *document_, [](Workspace& ws, const glaze::Entity<Panel>&, const ui::document::DocumentViewLeft&,
                     Context<Workspace>& wcx) { ws.close_document(wcx); }));
  // A change in the panel redraws the workspace only while the document is on screen; in other
  // modes the panel may change without a redraw.
  subscriptions_.push_back(cx.observe(*document_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.document_shown()) wcx.notify();
  }));
  // An attachment saved into a note changed the note's text: the open document's record follows
  // it and the retained state is saved. A playback only tells what it did.
  subscriptions_.push_back(cx.subscribe<ui::document::NoteAudioSaved>(
      *document_, [](Workspace& ws, const glaze::Entity<Panel>&, const ui::document::NoteAudioSaved& event,
                     Context<Workspace>& wcx) {
        // One notice is shown for each save: the event's first text wins, then its second, and the
        // plain "saved" line appears only when neither is set.
        if (event.first) ws.set_notice(*event.first, wcx);
        else if (event.second) ws.set_notice(*event.second, wcx);
        else ws.set_notice(fmt::format(fmt::runtime(kNoteAudioSaved), event.name), wcx);
        ws.record_document_drafts(wcx);
        ws.schedule_draft_save(wcx);
      }));
  subscriptions_.push_back(cx.subscribe<ui::document::NoteAudioPlayback>(
      *document_, [](Workspace& ws, const glaze::Entity<Panel>&, const ui::document::NoteAudioPlayback& event,
                     Context<Workspace>& wcx) {
        ws.set_notice(note_audio_playback_notice(event), wcx);
      }));
  // The last document of the previous run comes back when it was still shown, or has a draft
  // to recover; a closed one stays closed. It comes back behind the mode the user left.
  if (state_.document && (state_.document_visible || state_.document->dirty)) {
    // Both values are read before the reopen, because reopen_document_with_recovery switches to
    // the Files mode before it returns. Reading them afterwards would lose the mode to go back to.
    const WorkspaceMode left = mode_;
    const auto presentation = presentation_;
    reopen_document_with_recovery(*state_.document, nullptr, std::nullopt, cx);
    if (left != WorkspaceMode::files) set_mode(left, presentation, cx);
  }
}

// All three must hold: the document is marked visible, the mode is Files and the presentation is
// at least the workspace one. A document can therefore be marked visible while the user is in
// another mode, and it shows again on return to Files.
bool Workspace::document_shown() const {
  return document_ && state_.document_visible && mode_ == WorkspaceMode::files && presentation_ >= kWorkspacePresentation;
}

// Pushes the current appearance and scene into the panel before rendering it, so the panel draws
// with this frame's values. The result is either the panel alone or the panel above a status line
// when a notice is set.
glaze::AnyElement Workspace::render_document_panel(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  std::optional<glaze::FocusId> focus;
  document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    p.set_appearance(dark, palette, pcx);
    p.set_semantic_scene(semantic_scene_);
    // Taking the request also consumes it, so focus moves once per request and not on every frame.
    // The target is the shown editor, or the empty view when there is no editor.
    if (p.take_focus_request()) {
      if (auto editor = p.shown_editor()) focus = editor->read(pcx.app()).focus_handle().id();
      else focus = p.empty_view_focus();
    }
    out = p.render(window, pcx);
  });
  // The focus id is only collected inside the panel's update; the move uses the workspace's own
  // context and so waits until that update has returned.
  if (focus) move_focus(*focus, cx);
  if (!notice_) return out;
  // The document takes the whole content; the workspace's status line stays readable below it.
  return glaze::into_any_element(glaze::div()
                                     .size_full()
                                     .flex_col()
                                     .child(glaze::div().flex_grow().w(glaze::Length::full()).child(std::move(out)))
                                     .child(glaze::div()
                                                .id(glaze::ElementId::name("document.workspace-status"))
                                                .p(glaze::DefiniteLength::px(12))
                                                .text_sm()
                                                .text_color(theme::secondary_text(dark, palette))
                                                .child(glaze::SharedString(*notice_))));
}

// A DocumentOpened event starts a fresh record for the workspace's document; the other
// alternative, DocumentState, updates existing records through apply_document_state.
void Workspace::handle_document_event(const ui::document::DocumentPanelEvent& event, Context<Workspace>& cx) {
  if (const auto* opened = std::get_if<ui::document::DocumentOpened>(&event)) {
    // While a recovery runs, the text just opened is the file on disk and not the draft. Recording
    // it here would put a clean record in place; finish_document_recovery records the drafts
    // itself once the outcome is known.
    if (document_recovery_in_progress_) return;
    // The exchange empties the slot whatever happens next. A dirty previous record moves to the
    // conflicts unless an equal one is there already; a clean one is dropped, since it holds no
    // unsaved text.
    if (auto previous = std::exchange(state_.document, std::nullopt))
      if (previous->dirty && !contains(state_.document_recovery_conflicts, *previous))
        state_.document_recovery_conflicts.push_back(std::move(*previous));
    retained::FileDocumentRecovery record;
    record.path = opened->path;
    record.draft.selection.anchor = opened->selection.anchor;
    record.draft.selection.head = opened->selection.head;
    // The digest is taken from the text as opened, so a later recovery can check whether the file
    // still has the content the draft was based on.
    record.baseline_sha256 = sha256_hex(opened->text);
    state_.document = std::move(record);
    schedule_draft_save(cx);
    return;
  }
  apply_document_state(std::get<ui::document::DocumentState>(event), cx);
}

// The form used in normal running: a kept state also schedules a save and a redraw. The quit calls
// keep_document_state directly to change the records without either.
void Workspace::apply_document_state(const ui::document::DocumentState& s, Context<Workspace>& cx) {
  if (!keep_document_state(s)) return;
  schedule_draft_save(cx);
  cx.notify();
}

// Merges one reported state into the retained records. The current document goes to the
// workspace's document slot; other sessions go to the conflicts list, where conflict_owners_
// remembers which entry belongs to which session generation. Returns false when the state was
// ignored, in which case nothing was changed.
bool Workspace::keep_document_state(const ui::document::DocumentState& s) {
  // Only the current document's state is held back during a recovery; states of other sessions are
  // still recorded, so their edits are not lost meanwhile.
  if (s.current && document_recovery_in_progress_) return false;
  const auto& r = s.record;
  auto& conflicts = state_.document_recovery_conflicts;
  const std::string key = s.generation.to_string();
  if (s.current) {
    // The slot still describes another file, so its dirty draft is set aside as a conflict before
    // the slot is reused. Without this, switching files would overwrite the only retained copy.
    if (state_.document && state_.document->path != r.path) {
      if (state_.document->dirty && !contains(conflicts, *state_.document)) conflicts.push_back(*state_.document);
      state_.document.reset();
    }
    if (!state_.document) {
      retained::FileDocumentRecovery fresh;
      fresh.path = r.path;
      fresh.baseline_sha256 = r.baseline_sha256;
      fresh.dirty = r.dirty;
      state_.document = std::move(fresh);
    }
    auto& d = *state_.document;
    d.baseline_sha256 = r.baseline_sha256;
    d.dirty = r.dirty;
    // A clean record keeps its selection but no text, because the file on disk already has it. The
    // full text is retained only while the document is dirty.
    d.draft.replace_text(r.dirty ? r.draft.text : std::string(), r.draft.selection.anchor, r.draft.selection.head);
    // A recovered draft counts as saved only once its own save is on disk.
    if (recovery_saving_ && recovery_saving_->generation == s.generation && !r.dirty) {
      // The entries equal to the recovered draft turn clean here, not when the draft was put back
      // in the editor. Until this save a crash would still find them dirty and offer the recovery
      // again.
      for (auto& entry : conflicts)
        if (entry == recovery_saving_->draft) entry.dirty = false;
      recovery_saving_.reset();
    }
  } else {
    // Tells whether some generation already claims the entry at this index, so that two sessions
    // with identical text do not write to the same entry.
    const auto owned = [&](std::size_t index) {
      for (const auto& [_, i] : conflict_owners_)
        if (i == index) return true;
      return false;
    };
    // The map stores positions in the list, so the range and the path are both checked before the
    // entry is updated. If either fails, the state is matched again as if it had no owner.
    if (auto it = conflict_owners_.find(key); it != conflict_owners_.end() && it->second < conflicts.size() &&
                                              conflicts[it->second].path == r.path) {
      auto& entry = conflicts[it->second];
      entry.draft.replace_text(r.draft.text, r.draft.selection.anchor, r.draft.selection.head);
      entry.baseline_sha256 = r.baseline_sha256;
      entry.dirty = r.dirty;
    } else if (r.dirty) {
      // Looks for an unclaimed entry with the same path, baseline and text, such as one retained
      // from an earlier run, and adopts it instead of adding a duplicate. The search runs from the
      // back: with equal entries at 0 and 2, entry 2 is taken.
      bool taken = false;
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
      // No entry matched, so this draft gets one of its own at the end. With three entries before,
      // the new one is at index 3, and that index is stored for the generation so its next edit
      // updates the same entry.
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
      // A clean state without an owner settles the unclaimed entries that hold the same path and
      // text. The baseline is not compared as it is for dirty drafts, because a save gives the
      // file a new one; the entries take over the reported baseline instead. A clean state that
      // matches nothing adds no entry.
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
  // The notice is set without a redraw here; apply_document_state asks for that, and the quit's
  // silent path leaves it out.
  if (s.status) notice_ = fmt::format(fmt::runtime(kDraftRetained), r.path, *s.status);
  return true;
}

// Pulls the state of each draft from the panel instead of waiting for events. Several changed
// states still lead to a single save pass, since schedule_draft_save returns early while one is
// pending.
void Workspace::record_document_drafts(Context<Workspace>& cx) {
  if (!document_) return;
  auto states = document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.draft_states(pcx.app()); });
  for (const auto& s : states) apply_document_state(s, cx);
}

// Takes one of three paths: jump to a heading in the note that is already open, bring back a
// retained dirty draft, or open the file normally. Requests are dropped without a notice when
// there is no panel, while closing, or while a recovery runs.
void Workspace::open_document(const std::filesystem::path& path, NoteOwner owner, std::optional<HeadingTarget> heading,
                              Context<Workspace>& cx) {
  if (!document_ || closing() || document_recovery_in_progress_) return;
  const auto& panel = document_->read(cx.app());
  const auto* session = panel.current_session();
  // Compared with the path as it was requested, not the canonical one, so another spelling of the
  // same file counts as a different path.
  const bool same_path = session && (*session)->paths().requested == path;
  // The note is already on screen, so it is not opened again; only the heading is sought, and
  // focus goes to the editor if that succeeded. Retained drafts, visibility and mode are left as
  // they are.
  if (heading && panel.note_mode() && panel.has_document() && same_path) {
    std::optional<std::string> failure;
    document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
      auto identity = p.begin_immediate_navigation(pcx);
      if (auto* refused = std::get_if<std::string>(&identity)) failure = *refused;
      else failure = p.navigate_to_heading(path, heading->text, heading->literal, std::get<std::uint64_t>(identity), pcx);
    });
    if (failure) set_notice(std::move(*failure), cx);
    else if (auto editor = document_->read(cx.app()).editor()) move_focus(editor->read(cx.app()).focus_handle().id(), cx);
    return;
  }
  // Skipped for the path already open, whose live session holds the newest text; looking for
  // retained drafts there would find its own record and start a recovery over it.
  if (!same_path) {
    std::vector<const retained::FileDocumentRecovery*> matches;
    // Collects distinct dirty drafts for the path. If the workspace's document and one conflict
    // are equal, they count as one match and the draft is reopened; if they differ in any way they
    // count as two, and the user is told to review them.
    const auto consider = [&](const retained::FileDocumentRecovery& r) {
      if (!r.dirty || r.path != path.string()) return;
      for (const auto* m : matches)
        if (*m == r) return;
      matches.push_back(&r);
    };
    if (state_.document) consider(*state_.document);
    for (const auto& r : state_.document_recovery_conflicts) consider(r);
    if (matches.size() > 1) return set_notice(fmt::format(fmt::runtime(kMultipleDrafts), path.string()), cx);
    // The match points into the retained state, which the recovery is about to change. That works
    // because the recovery is passed by value and so is copied before anything moves.
    if (matches.size() == 1) return reopen_document_with_recovery(*matches[0], std::move(owner), std::move(heading), cx);
  }
  // Marks this as a newer request than any close under way. Such a close compares the serial when
  // it ends and then leaves the new document visible.
  ++close_serial_;
  state_.document_visible = true;
  set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  auto started = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { return p.open_path(path, owner, pcx); });
  // An immediate refusal arrives as a string; otherwise the other alternative is the task to
  // await. Both endings report to finish_source_document_open, so the view that asked is not left
  // waiting.
  if (auto* refused = std::get_if<std::string>(&started)) {
    finish_source_document_open(*refused, cx);
    return set_notice(std::move(*refused), cx);
  }
  external_entry_target(cx);
  document_open_task_ = cx.spawn([task = std::move(std::get<1>(started)), path, heading](
                                     glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(task);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        // The view that asked for this open hears of it first.
        ws.finish_source_document_open(failure, wcx);
        if (failure) return ws.set_notice(std::move(*failure), wcx);
        if (!heading || !ws.document_) return;
        std::optional<std::string> refused;
        // The heading can be sought only after the load has finished, since the target is in the
        // loaded text. The open identity is read at this point, so it is the one current after the
        // open.
        ws.document_->update(a, [&](Panel& p, PanelCx& pcx) {
          refused = p.navigate_to_heading(path, heading->text, heading->literal, p.open_identity(), pcx);
        });
        if (refused) ws.set_notice(std::move(*refused), wcx);
      });
    });
  });
  // The visibility flag is part of the retained state, so it is saved even before the file has
  // loaded.
  schedule_draft_save(cx);
}

// Opens a path without looking for retained drafts. Failure reaches the caller in two ways: a
// refusal at the start is the return value, while a later one calls the given callback, so an
// empty result means only that the open has begun.
std::optional<std::string> Workspace::show_new_document(
    const std::string& path, NoteOwner owner, std::function<void(Workspace&, std::string, Context<Workspace>&)> failed,
    Context<Workspace>& cx) {
  ++close_serial_;
  state_.document_visible = true;
  set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  auto started = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) { return p.open_path(path, owner, pcx); });
  if (auto* refused = std::get_if<std::string>(&started)) return std::move(*refused);
  auto opened = [task = std::move(std::get<1>(started)), failed = std::move(failed)](
                    glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(task);
    // Success needs nothing more here; the callback is for failures only.
    if (!failure) co_return;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) { failed(ws, std::move(*failure), wcx); });
    });
  };
  document_open_task_ = cx.spawn(std::move(opened));
  return std::nullopt;
}

// Stops pending opens and recovery checks, asks the panel to prepare its close, and hides the
// document only after that has succeeded and no newer edit or open got in between. Every refusal
// leaves the document visible.
void Workspace::close_document(Context<Workspace>& cx) {
  if (!document_) return;
  document_->update(cx.app(), [](Panel& p, PanelCx& pcx) {
    p.cancel_pending_open(pcx);
    p.cancel_recovery_check(pcx);
  });
  // Remembered before the wait so that the ending can tell whether another open was asked for. A
  // close started at serial 4 does nothing more if an open has raised it to 5.
  const auto serial = close_serial_;
  auto started = document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.prepare_close(pcx); });
  const auto finish = [serial](Workspace& ws, std::optional<std::string> refusal, Context<Workspace>& wcx) {
    // Comes before all the early returns: whether the close was refused, overtaken or completed,
    // the panel must leave its closing state or it would stay in it.
    ws.document_->update(wcx.app(), [](Panel& p, PanelCx& pcx) { p.clear_closing(pcx); });
    if (!ws.state_.document_visible || ws.close_serial_ != serial) return;
    if (refusal) return ws.set_notice(std::move(*refusal), wcx);
    // The user can go on typing while the close is awaited. Checking again here keeps text written
    // after the capture from disappearing from view.
    if (ws.document_->read(wcx.app()).unfinished_work(wcx.app())) return ws.set_notice(std::string(kChangedWhileClosing), wcx);
    // Read before the mode changes, because it decides where the user lands: a note goes back to
    // the notes gallery, another file to the Files mode.
    const bool note = ws.document_->read(wcx.app()).note_mode() && ws.document_->read(wcx.app()).has_document();
    ws.state_.document_visible = false;
    ws.schedule_draft_save(wcx);
    if (note) {
      ws.set_mode(WorkspaceMode::notes, kWorkspacePresentation, wcx);
      if (auto refused = ws.route_shell_action("open-notes-gallery", wcx)) ws.set_notice(std::move(*refused), wcx);
    } else {
      ws.set_mode(WorkspaceMode::files, kWorkspacePresentation, wcx);
    }
    wcx.notify();
  };
  // A refusal at the start goes through the same ending as an awaited one, so the closing state is
  // cleared and the notice shown in one place.
  if (auto* refused = std::get_if<std::string>(&started)) return finish(*this, std::move(*refused), cx);
  document_close_task_ = cx.spawn([task = std::move(std::get<1>(started)), finish](
                                      glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto outcome = co_await std::move(task);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        std::optional<std::string> refusal;
        if (auto* text = std::get_if<std::string>(&outcome)) refusal = *text;
        finish(ws, std::move(refusal), wcx);
      });
    });
  });
}

// Opens the file from disk first, then checks the draft's baseline in the background, and puts the
// draft back only if the check allows it. The record is taken by value because callers pass
// records from the very lists this method changes.
void Workspace::reopen_document_with_recovery(retained::FileDocumentRecovery recovery, NoteOwner owner,
                                              std::optional<HeadingTarget> heading, Context<Workspace>& cx) {
  if (!document_ || closing() || document_recovery_in_progress_) return;
  // Must come before the recovery flag is raised: from then on keep_document_state ignores the
  // current document, and its latest edits would be missing from the records.
  record_document_drafts(cx);
  // The slot stays empty during the recovery. A dirty record moves to the conflicts, so a save
  // pass that runs meanwhile still writes it.
  if (auto taken = std::exchange(state_.document, std::nullopt))
    if (taken->dirty && !contains(state_.document_recovery_conflicts, *taken))
      state_.document_recovery_conflicts.push_back(std::move(*taken));
  ++close_serial_;
  state_.document_visible = true;
  // Raised before the mode switch and the open, so that the events these cause can't record the
  // text from disk as the workspace's document. finish_document_recovery lowers it on success and
  // on refusal alike.
  document_recovery_in_progress_ = true;
  set_mode(WorkspaceMode::files, kWorkspacePresentation, cx);
  auto started = document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
    return p.open_path(std::filesystem::path(recovery.path), owner, pcx);
  });
  if (auto* refused = std::get_if<std::string>(&started)) {
    finish_document_recovery(recovery, std::move(*refused), std::nullopt, std::nullopt, cx);
    return;
  }
  auto background = cx.app().background_executor();
  recovery_task_ = cx.spawn([task = std::move(std::get<1>(started)), recovery, heading, background](
                                glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto failure = co_await std::move(task);
    // A string is the reason for failure, a number the open identity the recovery belongs to. Each
    // step below replaces it, and the last one splits it into an error and an identity.
    std::variant<std::string, std::uint64_t> outcome = std::string();
    std::optional<ui::document::RecoveryStart> start;
    std::optional<std::filesystem::path> canonical;
    const bool alive = app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>&) {
        const auto& p = ws.document_->read(a);
        if (failure) {
          outcome = *failure;
          return;
        }
        const std::uint64_t identity = p.open_identity();
        // With a heading wanted, a marker that no longer matches means the user has navigated
        // since, so the recovery ends as superseded instead of pulling them back.
        if (heading && !p.navigation_marker_matches(identity, a)) {
          outcome = std::string(ui::document::kOpenSuperseded);
          return;
        }
        // A clean record has no draft to apply: opening the file was the whole job. With no check
        // started, the result is later announced as reopened and not as recovered.
        if (!recovery.dirty) {
          outcome = identity;
          return;
        }
        std::variant<std::string, ui::document::RecoveryStart> begun = std::string();
        ws.document_->update(a, [&](Panel& panel, PanelCx& pcx) {
          begun = panel.start_recovery_check(recovery.path, recovery, a, pcx);
          // Copied here, inside the panel's update, because the background job must not touch the
          // session or the panel.
          if (const auto* session = panel.current_session()) canonical = (*session)->paths().canonical;
        });
        if (auto* refused = std::get_if<std::string>(&begun)) outcome = *refused;
        else start = std::get<ui::document::RecoveryStart>(std::move(begun));
      });
    }).has_value();
    if (!alive) co_return;
    // Set only when there is a dirty draft and the panel accepted the check. The baseline is
    // examined on the background executor, and the panel then decides with the result whether the
    // draft goes in.
    if (start) {
      // The job is a named local: g++ 12 destroys the temporaries of a co_await operand twice,
      // and this lambda owns paths and strings.
      auto check = background.spawn([path = recovery.path, canonical = *canonical, baseline = recovery.baseline_sha256] {
        return ui::document::check_recovery_baseline(path, canonical, baseline);
      });
      auto checked = co_await std::move(check);
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](Workspace& ws, Context<Workspace>&) {
          ws.document_->update(a, [&](Panel& panel, PanelCx& pcx) {
            outcome = panel.finish_recovery_check(*start, std::move(checked), pcx);
          });
        });
      });
    }
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        std::optional<std::string> error;
        std::optional<std::uint64_t> identity;
        if (auto* text = std::get_if<std::string>(&outcome)) error = *text;
        else identity = std::get<std::uint64_t>(outcome);
        // The last argument says a draft check was started, which matters only without an error:
        // it selects between the recovered and the reopened notice and starts the wait for the
        // draft's save.
        ws.finish_document_recovery(recovery, std::move(error), identity, heading, wcx, start.has_value());
      });
    });
  });
}

// The common ending of each recovery, whether refused at once or finished later. It settles the
// error, tells the asking view, updates the records and the notice, and schedules a save.
void Workspace::finish_document_recovery(const retained::FileDocumentRecovery& recovery, std::optional<std::string> error,
                                         std::optional<std::uint64_t> identity, std::optional<HeadingTarget> heading,
                                         Context<Workspace>& cx, bool applied) {
  // Lowered before the drafts are recorded below; otherwise keep_document_state would ignore the
  // current document and the slot would stay empty.
  document_recovery_in_progress_ = false;
  // A result without an error counts only for the open it began with. If it carries identity 7 and
  // the panel is now at 8, another open has taken over and the recovery is reported as superseded.
  if (!error && (!identity || *identity != document_->read(cx.app()).open_identity()))
    error = std::string(kRecoverySuperseded);
  finish_source_document_open(error, cx);
  auto& conflicts = state_.document_recovery_conflicts;
  if (!error) {
    if (applied) {
      // The draft's entries stay dirty until its save is on disk.
      if (const auto* session = document_->read(cx.app()).current_session())
        recovery_saving_ = RecoverySaving{(*session)->generation(), recovery};
    }
    notice_ = std::string(applied ? kRecovered : kReopened);
    record_document_drafts(cx);
    if (heading) {
      std::optional<std::string> refused;
      document_->update(cx.app(), [&](Panel& p, PanelCx& pcx) {
        const auto* session = p.current_session();
        if (session)
          refused = p.navigate_to_heading((*session)->paths().requested, heading->text, heading->literal,
                                          p.open_identity(), pcx);
      });
      // Replaces the recovered or reopened line: the document is open either way, and the missing
      // heading is what the user still needs to hear about.
      if (refused) notice_ = std::move(*refused);
    }
  } else {
    // The reopen may have been given a record from the document slot, which is empty by now, so a
    // refused draft is put among the conflicts unless an equal one is there.
    if (recovery.dirty && !contains(conflicts, recovery)) conflicts.push_back(recovery);
    notice_ = fmt::format(fmt::runtime(kRecoveryRefused), *error);
    record_document_drafts(cx);
  }
  schedule_draft_save(cx);
  cx.notify();
}

// Does nothing unless the document is on screen, so a save command in another mode can't write a
// document the user doesn't see. An empty result therefore covers that case too.
std::optional<std::string> Workspace::save_document_now(Context<Workspace>& cx) {
  if (!document_shown()) return std::nullopt;
  return document_->update(cx.app(), [](Panel& p, PanelCx& pcx) { return p.save_now(pcx); });
}

// The outputs are changed only when a document is open in an editor; otherwise the caller's
// initial values stand. The size is the length of the text in bytes, not in characters.
void Workspace::document_receipt(glaze::App& app, std::uint64_t& anchor, std::uint64_t& head, std::uint64_t& bytes) const {
  if (!document_) return;
  const auto& p = document_->read(app);
  auto editor = p.editor();
  if (!editor || !p.has_document()) return;
  const auto& e = editor->read(app);
  anchor = e.selection().anchor;
  head = e.selection().head;
  bytes = e.text().size();
}

namespace {

// The document panel's part of a quit: its recovery check holds the gate, its note audio
// settles, every open document is saved once within one deadline, and a refused quit lets it
// open and close documents again. The quit runs these inside the workspace's own update: they
// change its records directly and update only the panel, and the save pass that follows writes
// the records.
class DocumentQuitJoin final : public quit::QuitJoin {
 public:
  // Keeps references to the workspace, the application and the workspace's own optional panel. It
  // sees the panel's present state at each step, but must not outlive the workspace.
  DocumentQuitJoin(Workspace& workspace, glaze::App& app, const std::optional<glaze::Entity<Panel>>& panel)
      : workspace_(workspace), app_(app), panel_(panel) {}
  std::string_view panel() const override { return "document"; }
  quit::QuitSteps answers() const override {
    using enum quit::QuitStep;
    return quit::quit_steps(
        {DocumentRecoveryCheck, SettleNoteAudio, NotesPastePending, Document, ResumePanels, LastNoteAudio, LastDocument});
  }
  bool document_recovery_check_running() override { return workspace_.document_recovery_in_progress(); }
  // A paste's receipt returns within the update that asked for it, so a quit finds one
  // settling only when it is asked from inside that update; nothing is left to cancel.
  bool notes_paste_pending() override { return workspace_.notes_paste_settling(); }
  void settle_note_audio() override {
    if (panel_) panel_->update(app_, [](Panel& p, PanelCx& pcx) { p.settle_note_audio(pcx); });
  }
  // Records the drafts first, so they are retained even if the close is refused or its save fails.
  // Each path calls done once: with nothing when there is no panel or the close succeeded,
  // otherwise with the reason.
  void prepare_document_close(quit::Done done) override {
    if (!panel_) return done(std::nullopt);
    record_quietly();
    auto started = panel_->update(app_, [](Panel& p, PanelCx& pcx) { return p.prepare_close(pcx); });
    if (auto* refused = std::get_if<std::string>(&started)) return done(std::move(*refused));
    // The detached task owns its callback and does not capture the join, so it can finish after
    // this method has returned. The callback runs inside an application update.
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
  bool document_pending_work() override { return panel_ && panel_->read(app_).unfinished_work(app_); }
  // The panel is refreshed before its drafts are read, so the records follow the refreshed state.
  void refresh_document_state() override {
    if (!panel_) return;
    panel_->update(app_, [](Panel& p, PanelCx& pcx) { (void)p.refresh(pcx); });
    record_quietly();
  }
  void resume_panels() override {
    if (panel_) panel_->update(app_, [](Panel& p, PanelCx& pcx) { p.clear_closing(pcx); });
  }
  // The main loop that would finish a background stop no longer runs: the player stops now.
  void last_settle_note_audio() override {
    if (panel_) panel_->update(app_, [](Panel& p, PanelCx& pcx) { p.stop_note_audio_now(pcx); });
  }
  // The application quits without the protocol (the window closed): the drafts go to their
  // sessions and every document is saved once within the shared deadline.
  void last_document_quit(quit::Done done) override {
    if (!panel_) return done(std::nullopt);
    std::vector<ui::document::CloseCapture> captures;
    panel_->update(app_, [&](Panel& p, PanelCx& pcx) {
      (void)p.publish_document_drafts(std::nullopt, pcx);
      // Each cached document is captured, not just the one shown. The snapshot, session and edit
      // revision are collected here because the background job has no access to the panel.
      for (const auto& entry : p.cached_documents())
        captures.push_back({entry.session->snapshot(), entry.session, entry.edit_revision});
    });
    // The writes run on the background executor, and done is called from there as well, unlike in
    // prepare_document_close, where it runs in an application update.
    app_.background_executor()
        .spawn([captures = std::move(captures), done = std::move(done)]() mutable {
          std::vector<quit::DocumentWriteOutcome> outcomes;
          for (auto& r : ui::document::save_documents_for_shutdown(std::move(captures))) {
            // A string outcome is a failure; anything else becomes an empty one. The revision
            // stays with each outcome so that document_quit_result can judge them together.
            auto* text = std::get_if<std::string>(&r.outcome);
            outcomes.push_back({text ? std::optional(std::move(*text)) : std::nullopt, r.edit_revision});
          }
          done(quit::document_quit_result(outcomes));
        })
        .detach();
  }

 private:
  // Updates the records without scheduling a save or asking for a redraw, since the quit runs
  // inside the workspace's update and its own save pass writes them.
  void record_quietly() {
    if (!panel_) return;
    auto states = panel_->update(app_, [](Panel& p, PanelCx& pcx) { return p.draft_states(pcx.app()); });
    for (const auto& s : states) (void)workspace_.keep_document_state(s);
  }
  Workspace& workspace_;
  glaze::App& app_;
  const std::optional<glaze::Entity<Panel>>& panel_;
};

}  // namespace

// The join refers back to this workspace and its panel slot, so the shared pointer must be
// released before the workspace goes away.
std::shared_ptr<quit::QuitJoin> Workspace::document_quit_join(Context<Workspace>& cx) {
  return std::make_shared<DocumentQuitJoin>(*this, cx.app(), document_);
}

}  // namespace halvo::workspace
