// The Notes and Voice editors: a note or a transcript is written in the expanded view of its
// mode, in a note editor of its own. Both editors and the two modes' composers (the compact bar)
// edit the same retained capture drafts: each edit goes into the draft through the mode-draft
// route, and text the workspace places in a draft (dictated, recovered, routed, emptied by a
// Save) is shown in the editor and the composer alike, so neither shows an older text than the
// draft a Save takes.

#include <cstdio>

#include <fmt/format.h>

#include "ui/capture/capture_save.h"
#include "ui/input/text_input.h"
#include "ui/note_editor/editor.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/capture.h"
#include "ui/workspace/mode_drafts.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_hotkeys.h"

namespace halvo::workspace {

using glaze::Context;
using capture::DraftKind;

namespace {

struct EditorIdentity {
  std::string_view key;
  std::string_view label;
  std::string_view refusal;
};

constexpr EditorIdentity kNotesEditor{"halvo.notes.editor", "Note text", "Notes editor accessibility binding failed: {}\n"};
constexpr EditorIdentity kVoiceEditor{"halvo.voice.editor", "Voice transcript",
                                      "Voice editor accessibility binding failed: {}\n"};

}  // namespace

void Workspace::make_capture_editors(Context<Workspace>& cx) {
  const auto make = [&](DraftKind kind, const EditorIdentity& identity) {
    const Draft& draft = capture_drafts::draft_of(state_, kind).draft;
    const auto [dark, palette] = appearance_;
    auto editor = cx.app().new_entity<editor::Editor>([&](Context<editor::Editor>& ecx) {
      auto made = editor::Editor::create(draft.text, ecx);
      made.set_appearance(dark, palette, ecx);
      // Writing goes on where it stopped when the draft was last kept.
      made.set_selection(draft.selection.anchor, draft.selection.head, ecx);
      return made;
    });
    // A refused identity leaves the editor working, only without its accessibility node.
    auto bound = editor.update(cx.app(), [&](editor::Editor& e, Context<editor::Editor>& ecx) {
      return e.set_semantic_identity(std::string(identity.key), std::string(identity.label), semantic_scene_, ecx);
    });
    if (!bound) fmt::print(stderr, fmt::runtime(identity.refusal), bound.error().text());
    editor_copies_[static_cast<std::size_t>(kind)] = {editor.read(cx.app()).core().revision(),
                                                      editor.read(cx.app()).selection().anchor,
                                                      editor.read(cx.app()).selection().head};
    return editor;
  };
  notes_editor = make(DraftKind::notes, kNotesEditor);
  subscriptions_.push_back(cx.subscribe<editor::EditorChanged>(
      *notes_editor, [](Workspace& ws, const glaze::Entity<editor::Editor>&, const editor::EditorChanged& event,
                        Context<Workspace>& wcx) { ws.on_notes_editor_changed(event, wcx); }));
  voice_editor = make(DraftKind::voice, kVoiceEditor);
  subscriptions_.push_back(cx.subscribe<editor::EditorChanged>(
      *voice_editor, [](Workspace& ws, const glaze::Entity<editor::Editor>&, const editor::EditorChanged& event,
                        Context<Workspace>& wcx) { ws.on_voice_editor_changed(event, wcx); }));
}

const glaze::Entity<editor::Editor>& Workspace::capture_editor(DraftKind kind) const {
  // Both are made with the workspace, before anything can ask for them.
  const auto& editor = kind == DraftKind::notes ? notes_editor : voice_editor;
  if (!editor) std::abort();
  return *editor;
}

void Workspace::on_notes_editor_changed(const editor::EditorChanged& event, Context<Workspace>& cx) {
  capture_editor_changed(DraftKind::notes, event, cx);
}

void Workspace::on_voice_editor_changed(const editor::EditorChanged& event, Context<Workspace>& cx) {
  capture_editor_changed(DraftKind::voice, event, cx);
}

void Workspace::capture_editor_changed(DraftKind kind, const editor::EditorChanged& event, Context<Workspace>& cx) {
  const WorkspaceMode mode = capture_drafts::mode_of(kind);
  Draft& draft = capture_drafts::draft_of(state_, kind).draft;
  if (event.text && *event.text != draft.text) {
    route_mode_draft(draft, mode, *event.text);
    ensure_draft_label(kind == DraftKind::voice);
    // The bar's composer edits the same draft: it shows what was written here.
    mode_composers[mode.id()].update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) {
      if (input.text() != draft.text && !input.is_composing()) input.set_text(draft.text, fcx);
    });
  }
  const auto& editor = capture_editor(kind).read(cx.app());
  // The global shortcuts hold back while an input method composes in the editor, as in a composer.
  hotkeys_->link.set_suppressed(closing() || WorkspaceHotkeys::composition_in_progress(*this, cx.app()));
  editor_copies_[static_cast<std::size_t>(kind)] = {editor.core().revision(), event.selection_anchor,
                                                    event.selection_head};
  // Written while dictating: the recording's recovery keeps the draft as it is now.
  join<CaptureJoin>().retain_dictation(*this, cx);
  schedule_draft_save(cx);
}

void Workspace::show_in_capture_editor(DraftKind kind, std::string_view text, Context<Workspace>& cx) {
  // An editor not made yet starts from the draft itself.
  if (!(kind == DraftKind::notes ? notes_editor : voice_editor)) return;
  auto& editor = capture_editor(kind);
  if (editor.read(cx.app()).text() == text) return;
  // The caret goes where the draft has it (after routed or dictated words), so writing goes on
  // from there rather than from the start the replacement leaves it at.
  const Draft& draft = capture_drafts::draft_of(state_, kind).draft;
  const bool drafted = draft.text == text;
  editor.update(cx.app(), [&](editor::Editor& e, Context<editor::Editor>& ecx) {
    e.replace_text(text, ecx);
    e.set_selection(drafted ? draft.selection.anchor : text.size(), drafted ? draft.selection.head : text.size(), ecx);
  });
}

void Workspace::show_capture_text(DraftKind kind, std::string_view text, Context<Workspace>& cx) {
  show_in_capture_editor(kind, text, cx);
  mode_composers[capture_drafts::mode_of(kind).id()].update(
      cx.app(), [&](input::TextInput& input, Context<input::TextInput>& fcx) {
        if (input.text() != text) input.set_text(text, fcx);
      });
}

std::optional<glaze::FocusId> Workspace::capture_editor_keys(const glaze::App& app) const {
  const auto kind = capture_drafts::kind_of(mode_);
  if (!kind || presentation_ < kWorkspacePresentation || (!notes_editor && !voice_editor)) return std::nullopt;
  return capture_editor(*kind).read(app).focus_handle().id();
}

}  // namespace halvo::workspace
