// "Ask about this view" and its way back: the current view's source goes to Chat as the source
// of a new conversation, and "back-to-source" returns to that view only while it still shows the
// same source.

#include <tuple>
#include <utility>

#include "ui/chat/chat_records.h"
#include "ui/input/text_input.h"
#include "ui/retained_state/retained_state.h"
#include "ui/system/evidence.h"
#include "ui/workspace/capture_drafts.h"
#include "ui/note_editor/editor.h"
#include "ui/workspace/composer_routing.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/system.h"
#include "ui/workspace/view_source.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {
namespace {

inline constexpr std::string_view kBackNeedsContextualChat = "Back to source is available from contextual Chat.";
inline constexpr std::string_view kNoSourceReturn = "This conversation has no live source return target.";
inline constexpr std::string_view kChatChanged =
    "The Chat account or conversation changed. Return to the source from its existing view.";
inline constexpr std::string_view kSourceChanged =
    "The source changed or closed. Its current draft and sessions were left untouched.";
inline constexpr std::string_view kChatUnavailableSentence = "Chat is unavailable.";
constexpr std::string_view kComposerHoldsDraft =
    "Chat already has an unsent draft. It was retained; finish it before drafting System evidence.";

}  // namespace

ViewContents Workspace::view_contents(glaze::App& app) const {
  ViewContents contents;
  for (const auto& join : joins_) join->view_contents(*this, contents, app);
  // Each text view's editor edits its capture draft, whose recovery owner is the source it
  // stands for.
  for (auto [kind, view] : {std::pair{capture::DraftKind::notes, &contents.notes},
                            std::pair{capture::DraftKind::voice, &contents.voice}}) {
    TextViewShown shown;
    shown.identity = capture_drafts::draft_of(state_, kind).recording_owner;
    shown.text = std::string(capture_editor(kind).read(app).text());
    *view = std::move(shown);
  }
  return contents;
}

ViewContents Workspace::recorded_view_contents(glaze::App& app) {
  // The panels say what they show as seen from the recorded view (the Files document is one
  // only in Files' own work presentation), not from the Chat view the way back starts from. A
  // document opened or closed since gives another source, which the key comparison refuses.
  const auto now = std::pair(mode_, presentation_);
  std::tie(mode_, presentation_) = std::pair(source_return_->mode, source_return_->presentation);
  auto contents = view_contents(app);
  std::tie(mode_, presentation_) = now;
  return contents;
}

std::optional<std::string> Workspace::open_system_evidence(const system::EvidenceSource& source, const std::string& evidence,
                                                           glaze::Context<Workspace>& cx) {
  if (!chat_panel()) return std::string(kChatUnavailableSentence);
  // Where a successful ask comes back to: the System view as it is now.
  SourceReturn back{source.identifier, WorkspaceMode::system, presentation_, {}, std::nullopt,
                    join<DocumentJoin>().search_document()};
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) { back.focus = window.focus_id(); });
  // The question goes into the composer of the new draft; a draft the user is still writing
  // there is kept, and then nothing is attached either.
  const std::string held(mode_composers[WorkspaceMode::chat].read(cx.app()).text());
  if (!held.empty() && held != source.question) return std::string(kComposerHoldsDraft);
  if (auto refused = attach_chat_source({source.title, source.identifier, evidence, false, source.description}, cx))
    return refused;
  // The new conversation has a composer of its own; the question goes into that one.
  refresh_chat_composer(cx);
  route_text_to_editor(composer_target(WorkspaceMode::chat, cx.app()), source.question, cx);
  // The evidence is attached to the new draft either way; a refused question keeps System
  // shown with the reason in its status line.
  if (mode_ != WorkspaceMode::chat || mode_composers[WorkspaceMode::chat].read(cx.app()).text() != source.question)
    return notice_ ? *notice_ : std::string(kComposerHoldsDraft);
  // Like any other ask, this one replaces an earlier way back.
  back.chat = composer_target(WorkspaceMode::chat, cx.app()).scope;
  source_return_ = std::move(back);
  return std::nullopt;
}

std::optional<std::string> Workspace::ask_about_view(glaze::Context<Workspace>& cx) {
  // A view with a source of its own (the reviewed System evidence) gives that one.
  for (const auto& join : joins_)
    if (auto own = join->ask_about_view(*this, cx)) return *own;
  auto collected = view_source(mode_, presentation_, view_contents(cx.app()));
  if (auto* refused = std::get_if<std::string>(&collected)) return *refused;
  const auto& source = std::get<ViewChatSource>(collected);
  if (auto refused = attach_chat_source({source.title, source.source_identifier, source.content, false, source.scope_note}, cx))
    return refused;
  SourceReturn back{source.key, mode_, presentation_, {}, std::nullopt, join<DocumentJoin>().search_document()};
  if (window_id_)
    (void)cx.app().update_window(*window_id_, [&](glaze::Window& window, glaze::App&) { back.focus = window.focus_id(); });
  set_mode(WorkspaceMode::chat, kWorkspacePresentation, cx);
  back.chat = composer_target(WorkspaceMode::chat, cx.app()).scope;
  source_return_ = std::move(back);
  return std::nullopt;
}

std::optional<std::string> Workspace::back_to_source(glaze::Context<Workspace>& cx) {
  if (mode_ != WorkspaceMode::chat || presentation_ < kWorkspacePresentation)
    return std::string(kBackNeedsContextualChat);
  if (!source_return_) return std::string(kNoSourceReturn);
  // Only from the conversation the source went to, under the same account.
  if (composer_target(WorkspaceMode::chat, cx.app()).scope != source_return_->chat) return std::string(kChatChanged);
  // The view is collected again as it was recorded; only the same source may be returned to.
  // System's source is its reviewed evidence, which the System view itself holds.
  if (source_return_->mode == WorkspaceMode::system) {
    if (join<SystemJoin>().evidence_key(cx.app()) != source_return_->key) return std::string(kSourceChanged);
  } else {
    auto collected = view_source(source_return_->mode, source_return_->presentation, recorded_view_contents(cx.app()));
    if (auto* refused = std::get_if<std::string>(&collected)) return *refused;
    if (std::get<ViewChatSource>(collected).key != source_return_->key) return std::string(kSourceChanged);
  }
  const SourceReturn target = std::move(*source_return_);
  source_return_.reset();
  join<DocumentJoin>().set_visible(target.search_document, cx);
  set_mode(target.mode, target.presentation, cx);
  if (target.focus) move_focus(*target.focus, cx);
  return std::nullopt;
}

}  // namespace halvo::workspace
