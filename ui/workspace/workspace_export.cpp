// The workspace state receipt gathered from the workspace, its window geometry, its panels and
// its accessibility mailbox, and written by the receipt writer of the workspace view.

#include <unistd.h>

#include <cstdlib>

#include "foundation/json/writer.h"
#include "runtime/roles/build_provenance.h"
#include "ui/semantic_scene/window_readiness.h"
#include "ui/window_geometry/reconcile.h"
#include "ui/workspace/font_evidence.h"
#include "ui/workspace/joins/catalogue.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/document.h"
#include "ui/workspace/joins/files.h"
#include "ui/workspace/joins/music.h"
#include "ui/workspace/joins/symbols.h"
#include "ui/workspace/joins/browser.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace_view/state_receipt.h"

namespace halvo::workspace {

namespace {

workspace_view::ReceiptRect receipt_rect(const geometry::Rect& r) { return {r.x, r.y, r.width, r.height}; }

}  // namespace

void Workspace::export_state(glaze::Window& window, glaze::Context<Workspace>& cx, bool always) {
  if (std::getenv(std::string(workspace_view::kStateReceiptVariable).c_str()) == nullptr) return;
  workspace_view::ReceiptInputs in;
  in.source_digest = std::string(runtime::source_digest());
  in.pid = ::getpid();
  in.view = view_state(window, cx);
  if (const auto* fonts = cx.app().try_global<FontEvidenceGlobal>())
    if (auto encoded = font_evidence_json(fonts->evidence)) in.fonts_json = std::move(*encoded);
  in.global_hotkey = std::string(hotkey_state_name(shortcuts_->effective_state()));
  in.compact_material_accessibility_opaque = accessibility_opaque_;
  // The bars of the saved order first, then the other modes in their own order.
  const auto& chat = join<ChatJoin>();
  in.bar_cycle = bar_cycle(preferences_, chat.chat().has_value());
  in.settings_json = settings_receipt_member(preferences_);
  const auto& chats = state_.conversations;
  const Draft* chat_draft = chat.route().empty() ? &chats.entry_draft : nullptr;
  if (auto kept = chats.conversations.find(chat.route()); !chat_draft && kept != chats.conversations.end())
    chat_draft = &kept->second.draft;
  if (chat_draft) in.draft_lengths[WorkspaceMode::chat] = chat_draft->text.size();
  in.chat_json = chat.member(cx.app());
  in.files_json = join<FilesJoin>().member(cx.app());
  in.catalogue_json = join<CatalogueJoin>().member(cx.app());
  in.symbols_json = join<SymbolsJoin>().member(cx.app());
  join<BrowserJoin>().receipt(in, cx.app());
  join<DocumentJoin>().receipt(cx.app(), in.notes_anchor, in.notes_head, in.notes_editor_bytes);
  in.music_json = join<MusicJoin>().member(cx.app());
  if (geometry_) {
    const auto& f = geometry_->fields();
    in.geometry_error = f.geometry_error;
    in.geometry_observation_error = f.geometry_observation_error;
    if (f.requested) in.requested_window = receipt_rect(*f.requested);
    in.observed_window = receipt_rect(f.observed_bounds);
    in.native_placement_observed = f.native_placement_observed;
    if (f.usable_work_area) in.usable_work_area = receipt_rect(*f.usable_work_area);
  }
  in.transition_pending = size_transition_pending();
  if (accessibility_active_) {
    workspace_view::ReceiptAccessibility a;
    a.attached = true;
    a.quitting = closing();
    a.mailbox = mailbox_->counters();
    a.actions_admitted = a.mailbox.delivered;
    a.semantic_action_pending = step_.state().kind == workspace_view::PublicationState::Kind::ActionRouted;
    a.initial_tree_requested = mailbox_->initial_tree_requested();
    a.published_generation = mailbox_->published_generation();
    switch (auto contour = semantic::window_contour_readiness(window); contour.kind) {
      case semantic::ReadinessState::Kind::Pending: a.contour_preparation = "Pending"; break;
      case semantic::ReadinessState::Kind::Failed: a.contour_preparation = "Failed: " + contour.failure; break;
      case semantic::ReadinessState::Kind::Ready: break;
    }
    if (const auto& latest = semantic_scene_->latest()) {
      a.capture_generation = latest->generation;
      if (const auto* failed = std::get_if<semantic::SceneError>(&latest->outcome)) {
        a.capture_error = failed->text();
        a.status = "scene_error";
      }
    } else {
      a.status = "awaiting_frame";
    }
    if (publication_.notice()) {
      a.error = publication_.notice();
      a.status = "publication_error";
    } else if (a.status == "ready" && !mailbox_->published()) {
      a.status = "pending";
    }
    in.accessibility = std::move(a);
  }
  // An unchanged document is not written again unless asked for.
  auto document = workspace_view::build_state_receipt(in);
  if (!always && document && last_receipt_ == *document) return;
  if (document) last_receipt_ = *document;
  (void)workspace_view::export_state(in, [](std::string_view name) -> std::optional<std::string> {
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace halvo::workspace
