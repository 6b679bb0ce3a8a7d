/*
 * Ties the Diagnose panel to the workspace and carries its reports into Chat. The start step
 * builds the panel and subscribes to it; until then, opening is refused. Opening and leaving flip
 * one flag, which together with the workspace's closing state decides the visibility pushed to the
 * panel. Panel events come back through on_event, which puts the report text in Chat's composer
 * and, for a send, remembers it as pending. That record lasts until Chat takes the text, a send
 * fails, or the account is replaced, and the outcome is then shown in the panel.
 */
#include "ui/workspace/joins/diagnose.h"

#include <cstdlib>

#include "domain/validators/unicode_text.h"
#include "glaze/elements/div.h"
#include "platform/settings_account/account_binding.h"
#include "platform/system_sampler/system_sampler.h"
#include "ui/diagnose/diagnose_panel.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace/mode_text.h"
#include "ui/chat/chat_panel.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace dg = halvo::diagnose;
using DiagnoseCx = glaze::Context<dg::DiagnosePanel>;

namespace {

// Also the fallback when routing to Chat fails without leaving a notice.
constexpr std::string_view kReviewCurrentEvidence = "Review the current Diagnose evidence before sharing it.";
constexpr std::string_view kChatHoldsDraft =
    "Chat already has an unsent draft. It was retained; finish it before sharing Diagnose.";

}  // namespace

// Built afresh from the workspace at start and at each account binding, so the owner label is the
// one current at that moment.
dg::DiagnoseContext DiagnoseJoin::context(const WorkspaceHost& ws) const {
  dg::DiagnoseContext context;
  context.owner = settings_account::account_owner_label(ws.propagated_account());
  context.workspace_root = ws.state_directory();
  context.sites = {{ws.state_directory(), dg::SiteKind::workspace}};
  return context;
}

void DiagnoseJoin::start(WorkspaceHost& ws, WorkspaceCx& cx) {
  dg::DiagnoseOptions options;
  options.state_root = ws.state_directory();
  options.context = context(ws);
  options.sources.sample = [] { return system_sampler::sample(); };
  options.sources.home = []() -> std::optional<std::string> {
    const char* home = std::getenv("HOME");
    // An empty HOME counts as unset, so the panel gets none rather than an empty path.
    if (!home || !*home) return std::nullopt;
    return std::string(home);
  };
  diagnose_ = cx.app().new_entity<dg::DiagnosePanel>(
      [&](DiagnoseCx& pcx) { return dg::DiagnosePanel::create(std::move(options), pcx); });
  diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_semantic_scene(ws.semantic_scene(), pcx); });
  // The join lives as long as the workspace that holds these subscriptions.
  ws.keep_subscription(cx.observe(*diagnose_, [this](Workspace&, const auto&, WorkspaceCx& wcx) {
    // Changes in a closed panel need no workspace redraw; opening notifies by itself.
    if (open_) wcx.notify();
  }));
  ws.keep_subscription(cx.subscribe<dg::DiagnoseEvent>(
      *diagnose_, [this](Workspace& w_entity, const auto&, const dg::DiagnoseEvent& event, WorkspaceCx& wcx) {
        WorkspaceHost& w = workspace_host(w_entity);
        on_event(w, event, wcx); }));
}

std::vector<std::uint8_t> DiagnoseJoin::destinations() const {
  return {static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::diagnose)};
}

std::optional<std::string> DiagnoseJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  if (ws.closing()) return std::string(kPreparingToClose);
  if (!diagnose_) return std::string("Diagnose is unavailable.");
  ws.show_tool_surface(destination, cx);
  // Must be set before show_visibility, which reads it; in the other order the panel would be told
  // it is hidden.
  open_ = true;
  show_visibility(ws, cx);
  ws.move_focus(diagnose_->read(cx.app()).focus_handle().id(), cx);
  cx.notify();
  return std::nullopt;
}

void DiagnoseJoin::show_visibility(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!diagnose_) return;
  // A closing workspace counts as hidden even while open_ is still true, so a present during
  // closing pushes false.
  const bool shown = open_ && !ws.closing();
  diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_visible(shown, pcx); });
}

void DiagnoseJoin::leave(WorkspaceHost& ws, WorkspaceCx& cx) {
  // A repeated leave stops here, so the panel hears of the change once.
  if (!open_) return;
  open_ = false;
  show_visibility(ws, cx);
}

std::optional<SurfaceDraw> DiagnoseJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  SurfaceDraw out{glaze::into_any_element(glaze::div()), false};
  diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) {
    p.set_display(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void DiagnoseJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view())
    view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                    workspace_view::BuiltinTool::Diagnose};
}

// Needs the panel made by start, since diagnose_ is dereferenced untested. The prefix is ignored
// because this join registers only one.
std::optional<std::string> DiagnoseJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { return p.handle_action(rest, pcx); });
}

void DiagnoseJoin::account_bound(WorkspaceHost& ws, const std::optional<settings_account::AccountBinding>&, WorkspaceCx& cx) {
  // The context is read from the workspace, not from the binding passed in, so the workspace must
  // already hold the new account when this runs.
  if (diagnose_)
    diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_context(context(ws), pcx); });
}

void DiagnoseJoin::tell(std::string_view status, WorkspaceCx& cx) {
  if (diagnose_)
    diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_handoff_status(std::string(status), pcx); });
}

void DiagnoseJoin::on_event(WorkspaceHost& ws, const dg::DiagnoseEvent& event, WorkspaceCx& cx) {
  using Kind = dg::DiagnoseEvent::Kind;
  // Back and exported finish here; draft and send share the hand-over below and part only once the
  // text is in the composer.
  switch (event.kind) {
    case Kind::back: return ws.leave_tool_surface(cx);
    case Kind::exported: return cx.app().platform().reveal_path(event.text);
    case Kind::draft:
    case Kind::send: break;
  }
  // The report handed over must still be the one the user reviewed on the visible surface.
  if (!over_view() || !diagnose_->read(cx.app()).reviewed_report()) return tell(kReviewCurrentEvidence, cx);
  const auto& chat = ws.chat_panel();
  if (!chat) return tell(absent_panel_text(WorkspaceMode::chat), cx);
  // Reads the composer anew at each call, because the text is compared both before and after
  // routing.
  const auto chat_draft = [&] { return std::string(ws.composer(WorkspaceMode::chat).read(cx.app()).text()); };
  const std::string held = chat_draft();
  // The same text already in the composer is let through, so a report first drafted can then be
  // sent. With "R" held, sharing "R" goes on, while any other held text is kept and sharing stops.
  if (!held.empty() && held != event.text) return tell(kChatHoldsDraft, cx);
  ws.route_text_to_editor(ws.composer_target(WorkspaceMode::chat, cx.app()), event.text, cx);
  // Routing shows Chat with the text in its composer, or leaves its refusal as the notice.
  if (ws.mode() != WorkspaceMode::chat || chat_draft() != event.text)
    return tell(ws.notice() ? *ws.notice() : std::string(kReviewCurrentEvidence), cx);
  if (event.kind == Kind::draft) {
    ws.clear_notice(cx);
    return report_status(false, cx);
  }
  // Chat's own send path applies its refusals and authorization; the composer keeps the text
  // until Chat takes it.
  ws.hand_over(WorkspaceMode::chat, event.text, cx);
  // A send that starts leaves Chat's status clear; a refused one leaves its sentence there.
  const auto& panel = chat->read(cx.app());
  if (panel.status) {
    // Drops the record of an earlier send too, so a later Chat callback reports nothing for it.
    pending_chat_hand_off.reset();
    return tell(*panel.status, cx);
  }
  const auto thread = panel.active_thread();
  // There is one slot, so a new send replaces the one before. Without an active thread the key is
  // empty, which chat_text_consumed accepts for any thread.
  pending_chat_hand_off = Submission{thread ? thread->key : std::string(), event.text};
}

void DiagnoseJoin::chat_send_settled(WorkspaceHost& ws, WorkspaceCx& cx) {
  const auto& chat = ws.chat_panel();
  if (!pending_chat_hand_off || !chat) return;
  // Chat's send cleared its status when it started; a sentence there before the owner took the
  // text is that send's failure.
  const auto& status = chat->read(cx.app()).status;
  // No status means no failure to report; the record stays for chat_text_consumed.
  if (!status) return;
  pending_chat_hand_off.reset();
  tell(*status, cx);
}

void DiagnoseJoin::chat_text_consumed(const std::string& thread_key, std::string_view text, WorkspaceCx& cx) {
  if (!pending_chat_hand_off) return;
  // The first message of a conversation makes its thread while it is sent.
  const auto& pending = *pending_chat_hand_off;
  // A pending key "t1" ignores text taken in "t2"; an empty pending key matches either.
  if (!pending.thread_key.empty() && pending.thread_key != thread_key) return;
  if (unicode_text::trim(pending.text) != unicode_text::trim(text)) return;
  // pending refers into this optional, so nothing may read it after the reset.
  pending_chat_hand_off.reset();
  report_status(true, cx);
}

// False means the report was only drafted in the composer, true that Chat took it.
void DiagnoseJoin::report_status(bool submitted, WorkspaceCx& cx) {
  if (diagnose_) diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_report_status(submitted, pcx); });
}

// None means either that the edit is allowed or that this surface does not own the field now. The
// checks run in order, so a hidden panel that is also working answers that it is not visible.
std::optional<std::string> diagnose_field_refusal(std::string_view id, bool open, bool made, bool visible, bool working) {
  if (id != "diagnose.question" || !open) return std::nullopt;
  if (!made) return std::string("Diagnose is no longer active.");
  if (!visible) return std::string("Diagnose is not visible.");
  if (working) return std::string("A Diagnose operation is still in progress.");
  return std::nullopt;
}

std::optional<std::string> DiagnoseJoin::field_refusal(const WorkspaceHost&, std::string_view id, const glaze::App& app) const {
  // Without a panel the visible and working arguments short-circuit to false, and an open surface
  // answers that Diagnose is no longer active.
  const auto* panel = diagnose_ ? &diagnose_->read(app) : nullptr;
  return diagnose_field_refusal(id, open_, panel != nullptr, panel && panel->visible(),
                                panel && (panel->busy() || panel->collecting()));
}

}  // namespace halvo::workspace
