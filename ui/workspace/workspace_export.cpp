// The workspace state receipt gathered from the workspace, its window geometry, its panels and
// its accessibility mailbox, and written by the receipt writer of the workspace view.

#include <unistd.h>

#include <cstdlib>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "platform/records/preferences_record.h"
#include "runtime/roles/build_provenance.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/retained_state/retained_state.h"
#include "ui/semantic_scene/window_readiness.h"
#include "ui/window_geometry/reconcile.h"
#include "ui/workspace/font_evidence.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_window_geometry.h"
#include "ui/workspace/workspace_hotkeys.h"
#include "ui/workspace/workspace_accessibility.h"
#include "ui/workspace_view/state_receipt.h"

namespace halvo::workspace {

namespace {

workspace_view::ReceiptRect receipt_rect(const geometry::Rect& r) { return {r.x, r.y, r.width, r.height}; }
workspace_view::ReceiptSize receipt_size(geometry::Size s) { return {s.width, s.height}; }

// The minimum frame support the native window answered: applied and tracked by the window, or
// only hinted to the window manager; none while unknown.
std::optional<std::string> support_name(std::uint8_t support) {
  // The support is stored as a plain number, so it is cast back to the enum here. Unsupported, and
  // a number that matches no enumerator, both leave the switch and give no name, which callers
  // must handle as an empty optional.
  switch (static_cast<glaze::MinimumFrameSupport>(support)) {
    case glaze::MinimumFrameSupport::Applied: return "NativeTracking";
    case glaze::MinimumFrameSupport::Advisory: return "WindowManagerHint";
    case glaze::MinimumFrameSupport::Unsupported: break;
  }
  return std::nullopt;
}

// The window's last change of the native input owner: "Stable" while no input-context reset is
// under way or unsettled, else the reset's state with its owners.
std::string input_owner_change(const glaze::InputContextReset& reset) {
  // An owner is written as its index and version joined by "v": index 3 at version 2 reads "3v2",
  // so a reused index with a new version still shows as a different owner.
  const auto owner = [](const glaze::InputOwnerIdentity& o) { return fmt::format("{}v{}", o.index, o.version); };
  // The visitor runs for whichever alternative the reset holds. The last branch takes any
  // alternative not named above it and reads `error` and `owner`, so a new state without those
  // members stops the build here until it gets its own branch.
  return std::visit(
      [&](const auto& state) -> std::string {
        using State = std::decay_t<decltype(state)>;
        // The choice has to be `if constexpr`: each state has different members, and a plain `if`
        // would compile every branch for every state.
        if constexpr (std::is_same_v<State, glaze::InputContextReset::Idle>) return "Stable";
        else if constexpr (std::is_same_v<State, glaze::InputContextReset::Refused>)
          return fmt::format("Refused {{ reason: {}, previous_owner: {}, new_owner: {} }}", state.reason,
                             owner(state.previous_owner), state.new_owner ? owner(*state.new_owner) : "None");
        else if constexpr (std::is_same_v<State, glaze::InputContextReset::Pending>)
          return fmt::format("Pending {{ owner: {} }}", owner(state.owner));
        else if constexpr (std::is_same_v<State, glaze::InputContextReset::Acknowledged>)
          return fmt::format("Acknowledged {{ owner: {} }}", owner(state.owner));
        else return fmt::format("Failed {{ error: {}, owner: {} }}", state.error, owner(state.owner));
      },
      reset.state);
}

// The text spells out the whole identity, so two receipts show which part of the layout changed.
// An auxiliary of 2 is written "Some(2)" and a missing one "None"; any workspace size other than
// Wide is written "Thin".
std::string identity_text(const window_geometry::NativeControlIdentity& id) {
  const auto presentation = static_cast<workspace_view::ShellPresentation>(id.presentation);
  return fmt::format(
      "NativeControlIdentity {{ location: SurfaceLocation {{ presentation: {}, mode: {} }}, workspace_size: {}, "
      "document_visible: {}, file_preview_expanded: {}, page_request: {}, auxiliary: {} }}",
      workspace_view::presentation_name(presentation), id.mode.key(),
      id.workspace_size == window_geometry::WorkspaceSize::Wide ? "Wide" : "Thin", id.document_visible,
      id.file_preview_expanded, id.page_request, id.auxiliary ? fmt::format("Some({})", *id.auxiliary) : "None");
}

// The window's geometry as the controller keeps it, and what the platform window reports.
void fill_window_geometry(const window_geometry::GeometryController& geometry, const DomainState* requests,
                          glaze::Window& window, workspace_view::ReceiptInputs& in) {
  namespace wg = window_geometry;
  // Optional fields are copied only when they are set, so an absent one leaves the receipt input
  // at its default and is not reported as a zero rectangle.
  const auto& f = geometry.fields();
  in.geometry_error = f.geometry_error;
  in.geometry_observation_error = f.geometry_observation_error;
  if (f.requested) in.requested_window = receipt_rect(*f.requested);
  in.observed_window = receipt_rect(f.observed_bounds);
  in.native_placement_observed = f.native_placement_observed;
  if (f.usable_work_area) in.usable_work_area = receipt_rect(*f.usable_work_area);
  if (f.native_geometry)
    in.native_geometry = fmt::format("NativeGeometrySession {{ identity: {}, resizing: {} }}",
                                     identity_text(f.native_geometry->identity), f.native_geometry->resizing);
  if (f.controlled_native_frame)
    in.controlled_native_frame = workspace_view::ReceiptControlledFrame{identity_text(f.controlled_native_frame->identity),
                                                                        receipt_rect(f.controlled_native_frame->frame)};
  if (f.minimum_frame_requested) in.minimum_frame_requested = receipt_size(*f.minimum_frame_requested);
  in.minimum_frame_request_support = support_name(f.minimum_frame_request_support);
  in.minimum_frame_error = f.minimum_frame_error;
  const auto& platform = window.platform_window();
  // One field carries either answer: the resizability the platform reported, or the message saying
  // why it could not be read.
  if (auto resizable = platform.native_resizability()) in.resizability = *resizable;
  else in.resizability = resizable.error().message;
  // The query has three outcomes. A failure puts its message in the field, a success without a
  // size leaves the field as it was, and a success with a size records it together with the
  // support name, or "Unknown" where there is none.
  if (auto observed = platform.observed_minimum_frame(); !observed) {
    in.minimum_frame_observed = observed.error().message;
  } else if (*observed) {
    in.minimum_frame_observed = std::optional(workspace_view::ReceiptObservedMinimum{
        {(*observed)->width, (*observed)->height}, support_name(f.minimum_frame_request_support).value_or("Unknown")});
  }
  // The sizes the geometry rule gives now for the current mode and presentation.
  const auto view = geometry.sizing();
  const auto presentation = geometry.presentation();
  // The canonical size is what the rule targets for this mode and presentation; the fitted size is
  // that same size after clamping to the work area, so a difference between them shows that the
  // display limited the window.
  const auto canonical = wg::target_size(view, geometry.mode(), presentation);
  in.canonical_surface = receipt_size(canonical);
  in.fitted_surface = receipt_size(wg::clamp_to_work_area(view, presentation, canonical));
  if (requests && requests->active_transition)
    in.transition_target = workspace_view::ReceiptSize{requests->active_transition->width, requests->active_transition->height};
  // A live native geometry session is enough by itself. A controlled frame counts only outside the
  // compact presentations, without an auxiliary, and while its identity equals the layout key
  // computed now, so a frame placed for one mode stops counting after a switch to another.
  in.native_explicit_geometry =
      f.native_geometry.has_value() ||
      (f.controlled_native_frame && !view.auxiliary && !wg::is_compact(presentation) &&
       f.controlled_native_frame->identity == wg::layout_key(view, geometry.mode(), presentation));
}

}  // namespace

// Gathers the inputs, builds the document from them and compares it with the last one before
// writing. `always` skips only that comparison; the environment variable is still required.
void Workspace::export_state(glaze::Window& window, glaze::Context<Workspace>& cx, bool always) {
  // Only the variable's presence is tested, before any gathering, so a run without it does none of
  // the work below.
  if (std::getenv(std::string(workspace_view::kStateReceiptVariable).c_str()) == nullptr) return;
  workspace_view::ReceiptInputs in;
  in.source_digest = std::string(runtime::source_digest());
  in.pid = ::getpid();
  in.view = view_state(window, cx);
  if (const auto* fonts = cx.app().try_global<FontEvidenceGlobal>())
    if (auto encoded = font_evidence_json(fonts->evidence)) in.fonts_json = std::move(*encoded);
  in.global_hotkey = std::string(hotkey_state_name(hotkeys_->state()));
  in.compact_material_accessibility_opaque = accessibility_opaque_;
  in.input_owner_change = input_owner_change(window.input_context_reset());
  // The display the launcher window is on, while the platform still lists it.
  if (const auto display = window.current_display(cx.app())) in.launcher_display = display->id();
  // What the preferences ask for; a workspace whose preferences have not loaded keeps their default.
  if ((*preferences_) && (*preferences_)->material == records::Material::glass) in.compact_material_requested = "glass";
  // The bars of the saved order first, then the other modes in their own order.
  for (WorkspaceMode mode : bar_cycle_modes()) in.bar_cycle.emplace_back(mode.key());
  const auto& chats = state_.conversations;
  const std::string chat_route = mode_route(WorkspaceMode::chat).scope;
  // An empty chat route means no conversation is addressed, and the entry draft is used. With a
  // route, the draft comes from that conversation's record; if there is no such record, chat gets
  // no length at all, which differs from a length of 0 for an empty draft.
  const Draft* chat_draft = chat_route.empty() ? &chats.entry_draft : nullptr;
  if (auto kept = chats.conversations.find(chat_route); !chat_draft && kept != chats.conversations.end())
    chat_draft = &kept->second.draft;
  if (chat_draft) in.draft_lengths[WorkspaceMode::chat] = chat_draft->text.size();
  // Every other mode's text destination keeps its draft with the workspace.
  for (WorkspaceMode mode : WorkspaceMode::all())
    if (mode != WorkspaceMode::chat)
      if (const Draft* kept = composer_draft(mode)) in.draft_lengths[mode.id()] = kept->text.size();
  // Each panel's members, from its join.
  for (const auto& join : joins_) join->state_receipt(*this, in, cx.app());
  // Without a controller the geometry inputs keep their defaults, but the pending transition below
  // is still recorded.
  if (const auto* geometry = window_geometry_->controller())
    fill_window_geometry(*geometry, window_geometry_->state(), window, in);
  in.transition_pending = window_geometry_->size_transition_pending();
  // Both conditions are needed: a scene has been captured, and the window contour is ready. A
  // capture counts here whatever its outcome; a scene error is reported with the accessibility
  // part.
  in.input_frame_ready = semantic_scene_->latest().has_value() &&
                         semantic::window_contour_readiness(window).kind == semantic::ReadinessState::Kind::Ready;
  if (accessibility_->active()) {
    const auto& mailbox = accessibility_->mailbox();
    const auto& publication = accessibility_->publication();
    workspace_view::ReceiptAccessibility a;
    a.attached = true;
    a.quitting = closing();
    a.mailbox = mailbox.mailbox_counters();
    // Taken from the counters copied just above, so it must follow that assignment.
    a.actions_admitted = a.mailbox.delivered;
    a.semantic_action_pending = accessibility_->step().state().kind == workspace_view::PublicationState::Kind::ActionRouted;
    a.initial_tree_requested = mailbox.initial_tree_requested();
    a.published_generation = mailbox.published_generation();
    // A ready contour writes nothing, so the preparation text appears only while the contour is
    // pending or has failed.
    switch (auto contour = semantic::window_contour_readiness(window); contour.kind) {
      case semantic::ReadinessState::Kind::Pending: a.contour_preparation = "Pending"; break;
      case semantic::ReadinessState::Kind::Failed: a.contour_preparation = "Failed: " + contour.failure; break;
      case semantic::ReadinessState::Kind::Ready: break;
    }
    // The status is settled in order from here on, later checks overriding earlier ones. With a
    // failed capture and a publication notice, it goes to "scene_error" and then
    // "publication_error", while the capture error text stays in its own field.
    if (const auto& latest = semantic_scene_->latest()) {
      a.capture_generation = latest->generation;
      if (const auto* failed = std::get_if<semantic::SceneError>(&latest->outcome)) {
        a.capture_error = failed->text();
        a.status = "scene_error";
      }
    } else {
      a.status = "awaiting_frame";
    }
    // "pending" replaces only an untouched "ready", so a tree not yet published never hides a
    // scene error or a missing frame.
    if (publication.notice()) {
      a.error = publication.notice();
      a.status = "publication_error";
    } else if (a.status == "ready" && !mailbox.published()) {
      a.status = "pending";
    }
    in.accessibility = std::move(a);
  }
  // An unchanged document is not written again unless asked for.
  auto document = workspace_view::build_state_receipt(in);
  // A document that could not be built never counts as unchanged: it passes this test, leaves the
  // remembered one alone and goes on to the export call.
  if (!always && document && last_receipt_ == *document) return;
  if (document) last_receipt_ = *document;
  (void)workspace_view::export_state(in, [](std::string_view name) -> std::optional<std::string> {
    // `getenv` needs a terminated string, which a `string_view` does not promise, hence the copy.
    // An unset variable gives no value, while one set to nothing gives an empty string.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  });
}

}  // namespace halvo::workspace
