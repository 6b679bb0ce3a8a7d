// Text routed from one composer into another destination (a slash command), and the retained
// drafts the composers write through. Routed text is staged, never submitted: it waits in the
// destination's draft and composer until the user submits it there, and every refusal keeps
// the text where it was and the destination's draft as it was.

#include <fmt/format.h>

#include "domain/state/domain_state.h"
#include "domain/state/intent.h"
#include "domain/validators/unicode_text.h"
#include "ui/capture/capture_date.h"
#include "ui/chat_dictation/composer_binding.h"
#include "ui/input/text_input.h"
#include "ui/music/music_panel.h"
#include "ui/music/presentable_message.h"
#include "ui/browser/browser_panel.h"
#include "ui/retained_state/retained_state.h"
#include "ui/workspace/held_drafts.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/composer_dictation.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/note_editor/editor.h"

namespace halvo::workspace {

using glaze::Context;

namespace {

bool blank(std::string_view text) { return unicode_text::trim(text).empty(); }

}  // namespace

DomainState Workspace::destination_view(glaze::App& app) const {
  DomainState view;
  view.mode = mode_.id();
  for (const auto& join : joins_) join->fill_destination_view(*this, view, app);
  return view;
}

std::optional<ComposerDestination> Workspace::composer_destination(WorkspaceMode mode, glaze::App& app) {
  const DomainState view = destination_view(app);
  // The shown mode's composer edits the view's current destination; another mode's, its own.
  auto destination = mode == mode_ ? state::current_destination(view) : state::destination_for_mode(view, mode);
  if (!destination) return std::nullopt;
  // Each namespace keeps its own Chat entry draft: the entry destination names the current one.
  if (destination->kind == DraftDestination::Kind::conversation_entry)
    destination = DraftDestination::conversation_entry_namespace(join<ChatJoin>().connection_namespace(app));
  for (auto& join : joins_)
    if (auto answer = join->composer_destination(*this, *destination, app)) return answer;
  return std::nullopt;
}

Draft* Workspace::retained_draft(const DraftDestination& destination) {
  using Kind = DraftDestination::Kind;
  switch (destination.kind) {
    // A pane's draft is the one its own input line and the composer serving it share.
    case Kind::terminal_entry:
    case Kind::terminal_pending_pane:
    case Kind::terminal_pane: return terminal_draft(state_.terminal, destination);
    // The entry field's draft, or the tab's address, through the domain's lookup.
    case Kind::browser_entry:
    case Kind::browser_tab: return web_or_chat_draft(state_.browser, state_.conversations, destination);
    // A part's one draft, or a mode's auxiliary draft (created when missing).
    case Kind::search:
    case Kind::capture:
    case Kind::music_query:
    case Kind::auxiliary: return fixed_or_auxiliary_draft(state_, destination);
    // Chat keeps its drafts per conversation (its join answers for them).
    case Kind::conversation_entry:
    case Kind::conversation_entry_namespace:
    case Kind::conversation: return nullptr;
  }
  return nullptr;
}

Draft* Workspace::composer_draft(WorkspaceMode mode) {
  // The mode's destination with nothing selected: the one draft its composer writes through
  // (Chat's are per conversation: none here). The Terminal composer writes the draft of the pane
  // it is bound to, the Web composer that of the tab it is bound to.
  if (mode == WorkspaceMode::chat) return nullptr;
  if (mode == WorkspaceMode::web) {
    const std::string& tab = mode_route(mode).scope;
    return retained_draft(tab.empty() ? DraftDestination::browser_entry() : DraftDestination::browser_tab(tab));
  }
  if (mode == WorkspaceMode::terminal)
    if (const auto* terminal = find_join<TerminalJoin>(); terminal && terminal->bound_destination())
      return retained_draft(*terminal->bound_destination());
  auto destination = state::destination_for_mode(DomainState{}, mode);
  return destination ? retained_draft(*destination) : nullptr;
}

void Workspace::ensure_draft_label(bool voice) {
  retained::CaptureState& capture = voice ? state_.voice_capture : state_.capture;
  if (capture.draft.text.empty()) return;
  if (!capture.captured_at)
    capture.captured_at = capture::format_capture_date(capture::capture_time_for_stamp(audio::capture_time_now()));
  capture.saved_path.reset();
}

void Workspace::place_in_panel(WorkspaceMode mode, const std::string& text, Context<Workspace>& cx) {
  switch (mode) {
    case WorkspaceMode::files:
      // The folders view's filter is the search the words are for while it is shown; otherwise
      // the Search composer's text is the catalogue's query.
      if (join<FilesJoin>().place_filter(*this, text, cx)) return;
      return join<CatalogueJoin>().route_query(text, cx);
    case WorkspaceMode::music:
      if (const auto& music = join<MusicJoin>().music()) {
        auto refused = music->update(cx.app(), [&](ui::music::MusicPanel& panel, Context<ui::music::MusicPanel>& mcx) {
          return panel.set_query_text(text, mcx);
        });
        if (refused) set_notice(music::presentable_message(*refused, false), cx);
      }
      return;
    case WorkspaceMode::symbols:
      // The Symbols composer is the panel's query field, which hears only what is typed into it.
      return join<SymbolsJoin>().place_query(text, cx);
    case WorkspaceMode::notes:
    case WorkspaceMode::voice: {
      // Routed and dictated text reaches the mode's editor through its replace-text operation.
      const auto kind = mode == WorkspaceMode::notes ? capture::DraftKind::notes : capture::DraftKind::voice;
      ensure_draft_label(kind == capture::DraftKind::voice);
      return show_in_capture_editor(kind, text, cx);
    }
    default: return;
  }
}

ComposerTarget Workspace::composer_target(WorkspaceMode mode, glaze::App& app) const {
  ComposerTarget target{mode, {}};
  if (const auto& chat = join<ChatJoin>(); mode == WorkspaceMode::chat && chat.chat()) {
    // The account is part of it: the same conversation key under another account is another chat.
    target.scope = chat.connection_namespace(app) + '\n' + chat.scope(app);
  } else if (mode == WorkspaceMode::terminal) {
    target.scope = join<TerminalJoin>().route_scope(app);
  } else if (const auto& browser = join<BrowserJoin>().browser(); mode == WorkspaceMode::web && browser) {
    target.scope = browser->read(app).state().selected_tab.value_or(std::string());
  }
  return target;
}

std::optional<std::string> Workspace::stage_routed_text(const ComposerTarget& target, const std::string& text,
                                                        Context<Workspace>& cx) {
  const WorkspaceMode mode = target.mode;
  auto destination = composer_destination(mode, cx.app());
  if (!destination) return std::string(kNoTextComposer);
  if (!destination->draft) return std::string(kDestinationDraftUnavailable);
  auto field = destination->field ? *destination->field : mode_composers[mode.id()];
  std::string held(field.read(cx.app()).text());
  bool composing = field.read(cx.app()).is_composing();
  // A note or a transcript is written in its editor: its text and composition are the view's.
  if (const auto kind = capture_drafts::kind_of(mode)) {
    const auto& editor = capture_editor(*kind).read(cx.app());
    held = std::string(editor.text());
    composing = composing || editor.core().marked_range().has_value();
  }
  std::string kept = destination->draft->text;
  // The folder the Search bar names while folders are browsed is the view's text, not a draft
  // of the user's that routed text would replace unseen.
  if (mode == WorkspaceMode::files) {
    const auto& files = join<FilesJoin>();
    if (files.names_folder_shown(*this, held)) held.clear();
    if (files.names_folder_shown(*this, kept)) kept.clear();
  }
  // Text kept for the destination that no field shows now (typed there before, restored, or
  // placed by dictation) is never replaced unseen. An editor's own text is its unsaved work,
  // which its own sentence names below.
  if (!destination->editor && !kept.empty() && kept != text && kept != held)
    return fmt::format("{} already has a draft. Review or clear it first; both drafts retained.", mode_title(mode));

  // At most one gate: a connection or a capture that must settle first, then an editor whose
  // text is not saved.
  std::optional<std::string> gate;
  for (const auto& join : joins_)
    if (auto waiting = join->route_gate(*this, mode, cx.app())) gate = std::move(waiting);
  if (destination->editor && !held.empty() && held != text) gate = std::string(kEditorUnsaved);
  // Another account, session or tab than the one the text was meant for takes nothing.
  if (composer_target(mode, cx.app()) != target) return std::string(kRouteTargetChanged);
  if (gate) return *gate + " Both drafts retained.";
  // Text already waiting in another view is never overwritten.
  if (composing || (!blank(held) && held != text && mode != mode_)) return std::string(kDestinationEditing);

  const ui::chat_dictation::ComposerBinding binding = ComposerDictation::target(*this, mode, cx.app());
  // A destination that kept the text aside has said why; nothing is shown as staged.
  if (!ComposerDictation::route(*this, binding, text, text.size(), text.size(), cx))
    return notice_.value_or(std::string(state::kDestinationGoneMessage));
  field.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
    if (input.text() != text) input.set_text(text, field_cx);
  });
  if (auto& shown = mode_composers[mode.id()]; !(shown == field))
    shown.update(cx.app(), [&](input::TextInput& input, Context<input::TextInput>& field_cx) {
      if (input.text() != text) input.set_text(text, field_cx);
    });
  const bool results = mode == WorkspaceMode::web || mode == WorkspaceMode::music;
  set_mode(mode, results ? kResultsPresentation : kWorkspacePresentation, cx);
  // The staged text is reviewed in the mode's panel: a footer band shown there is put away, as
  // the "footer" command does (the Web and Music results have none).
  if (!results && mode_ == mode && presentation_ >= kWorkspacePresentation && mode != WorkspaceMode::settings &&
      state::mode_layout(state_.layouts, mode).footer == 0)
    (void)route_shell_action("footer", cx);
  // The folders view draws no Search composer: the text waits in its filter instead.
  if (mode == WorkspaceMode::files) (void)join<FilesJoin>().stage_filter(*this, text, cx);
  schedule_draft_save(cx);
  return std::nullopt;
}

void Workspace::route_text_to_editor(const ComposerTarget& target, std::string text, Context<Workspace>& cx) {
  if (auto refused = stage_routed_text(target, text, cx)) return set_notice(std::move(*refused), cx);
  set_notice(fmt::format("Text staged in {}. Review it and submit again to continue.", mode_title(target.mode)), cx);
}

std::optional<std::string> Workspace::composer_selection(WorkspaceMode mode) const {
  // The Web field shown is its tab's: the tab it was bound to is the selection it submits for.
  if (mode != WorkspaceMode::web) return std::nullopt;
  std::string tab = mode_route(mode).scope;
  if (tab.empty()) return std::nullopt;
  return tab;
}

}  // namespace halvo::workspace
