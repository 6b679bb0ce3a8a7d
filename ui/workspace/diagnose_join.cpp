// Diagnose inside the workspace: the panel is built with the workspace for the signed-out owner
// and the workspace's state folder, the Plugins mode's entry opens it as a built-in surface until
// the mode changes, "diagnose:" commands reach it while it is shown, and its events leave the
// view, reveal an export, or hand the reviewed report to Chat's composer (and its send). What
// the panel does lives in ui/diagnose.

#include <cstdlib>

#include "domain/validators/unicode_text.h"
#include "platform/system_sampler/system_sampler.h"
#include "ui/plugins/native_inventory.h"
#include "ui/workspace/mode_text.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace dg = halvo::diagnose;
using glaze::Context;
using DiagnoseCx = Context<dg::DiagnosePanel>;

namespace {

constexpr std::string_view kReviewCurrentEvidence = "Review the current Diagnose evidence before sharing it.";
constexpr std::string_view kChatHoldsDraft =
    "Chat already has an unsent draft. It was retained; finish it before sharing Diagnose.";
constexpr std::string_view kDrafted = "Report drafted in Chat; not sent.";
constexpr std::string_view kSubmitted = "Report submitted by the Chat owner.";

}  // namespace

dg::DiagnoseContext Workspace::diagnose_context() const {
  dg::DiagnoseContext context;
  context.owner = settings_account::account_owner_label(propagated_account());
  context.workspace_root = state_directory_;
  context.sites = {{state_directory_, dg::SiteKind::workspace}};
  return context;
}

void Workspace::start_diagnose(Context<Workspace>& cx) {
  dg::DiagnoseOptions options;
  options.state_root = state_directory_;
  options.context = diagnose_context();
  options.sources.sample = [] { return system_sampler::sample(); };
  options.sources.home = []() -> std::optional<std::string> {
    const char* home = std::getenv("HOME");
    if (!home || !*home) return std::nullopt;
    return std::string(home);
  };
  diagnose_ = cx.app().new_entity<dg::DiagnosePanel>(
      [&](DiagnoseCx& pcx) { return dg::DiagnosePanel::create(std::move(options), pcx); });
  diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_semantic_scene(semantic_scene_, pcx); });
  subscriptions_.push_back(cx.observe(*diagnose_, [](Workspace& ws, const auto&, Context<Workspace>& wcx) {
    if (ws.diagnose_open_) wcx.notify();
  }));
  subscriptions_.push_back(cx.subscribe<dg::DiagnoseEvent>(
      *diagnose_, [](Workspace& ws, const auto&, const dg::DiagnoseEvent& event, Context<Workspace>& wcx) {
        ws.on_diagnose_event(event, wcx);
      }));
}

std::optional<std::string> Workspace::open_diagnose(Context<Workspace>& cx) {
  if (closing()) return std::string(kPreparingToClose);
  if (!diagnose_) return std::string("Diagnose is unavailable.");
  show_tool_surface(static_cast<std::uint8_t>(halvo::plugins::NativePluginTarget::diagnose), cx);
  diagnose_open_ = true;
  present_diagnose(cx);
  move_focus(diagnose_->read(cx.app()).focus_handle().id(), cx);
  cx.notify();
  return std::nullopt;
}

void Workspace::present_diagnose(Context<Workspace>& cx) {
  if (!diagnose_) return;
  const bool shown = diagnose_open_ && !closing();
  diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_visible(shown, pcx); });
}

void Workspace::close_diagnose(Context<Workspace>& cx) {
  if (!diagnose_open_) return;
  diagnose_open_ = false;
  present_diagnose(cx);
}

glaze::AnyElement Workspace::render_diagnose(glaze::Window& window, Context<Workspace>& cx) {
  const auto [dark, palette] = appearance_;
  glaze::AnyElement out = glaze::into_any_element(glaze::div());
  diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) {
    p.set_display(dark, palette, pcx);
    out = p.render(window, pcx);
  });
  return out;
}

std::optional<std::string> Workspace::route_diagnose(std::string_view rest, Context<Workspace>& cx) {
  if (!diagnose_open_) return std::string("Diagnose is no longer active.");
  if (!diagnose_) return std::string("Diagnose is unavailable.");
  return diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { return p.handle_action(rest, pcx); });
}

void Workspace::on_diagnose_event(const dg::DiagnoseEvent& event, Context<Workspace>& cx) {
  using Kind = dg::DiagnoseEvent::Kind;
  const auto tell_panel = [&](std::string_view status) {
    if (!diagnose_) return;
    diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_status(std::string(status), pcx); });
  };
  switch (event.kind) {
    case Kind::back: return leave_tool_surface(cx);
    case Kind::exported: return cx.app().platform().reveal_path(event.text);
    case Kind::draft:
    case Kind::send: break;
  }
  // The report handed over must still be the one the user reviewed on the visible surface.
  if (!diagnose_shown() || !diagnose_->read(cx.app()).reviewed_report()) return tell_panel(kReviewCurrentEvidence);
  if (!chat_) return tell_panel(absent_panel_text(WorkspaceMode::chat));
  const std::string held(composers_[WorkspaceMode::chat].read(cx.app()).text());
  if (!held.empty() && held != event.text) return tell_panel(kChatHoldsDraft);
  route_text_to_editor(route_target(WorkspaceMode::chat, cx.app()), event.text, cx);
  // Routing shows Chat with the text in its composer, or leaves its refusal as the notice.
  if (mode_ != WorkspaceMode::chat || composers_[WorkspaceMode::chat].read(cx.app()).text() != event.text)
    return tell_panel(notice_ ? *notice_ : std::string(kReviewCurrentEvidence));
  if (event.kind == Kind::draft) {
    clear_notice(cx);
    return tell_panel(kDrafted);
  }
  // Chat's own send path applies its refusals and authorization; the composer keeps the text
  // until Chat takes it.
  hand_over(WorkspaceMode::chat, event.text, cx);
  // A send that starts leaves Chat's status clear; a refused one leaves its sentence there.
  const auto& chat = chat_->read(cx.app());
  if (chat.status) {
    diagnose_submission_.reset();
    return tell_panel(*chat.status);
  }
  const auto thread = chat.active_thread();
  diagnose_submission_ = DiagnoseSubmission{thread ? thread->key : std::string(), event.text};
}

void Workspace::diagnose_submission_failed(Context<Workspace>& cx) {
  if (!diagnose_submission_ || !chat_) return;
  // Chat's send cleared its status when it started; a sentence there before the owner took the
  // text is that send's failure.
  const auto& status = chat_->read(cx.app()).status;
  if (!status) return;
  diagnose_submission_.reset();
  if (diagnose_)
    diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_status(*status, pcx); });
}

void Workspace::diagnose_submission_consumed(const std::string& thread_key, std::string_view text, Context<Workspace>& cx) {
  if (!diagnose_submission_) return;
  // The first message of a conversation makes its thread while it is sent.
  const auto& pending = *diagnose_submission_;
  if (!pending.thread_key.empty() && pending.thread_key != thread_key) return;
  if (unicode_text::trim(pending.text) != unicode_text::trim(text)) return;
  diagnose_submission_.reset();
  if (diagnose_)
    diagnose_->update(cx.app(), [&](dg::DiagnosePanel& p, DiagnoseCx& pcx) { p.set_status(std::string(kSubmitted), pcx); });
}

}  // namespace halvo::workspace
