/*
 * Opens spoken replies as a built-in surface of the workspace and keeps the panel behind it across
 * visits. Opening runs in two halves: open_destination makes the immediate checks and shows the
 * surface, then a background read of the stored session feeds a task that binds the account, hands
 * over the pending reply and sets open_. The drawing, description and composing methods depend on
 * over_view, so they do nothing until that second half has succeeded. leave ends a visit by
 * clearing open_ and hiding the panel without destroying it, so a later opening reuses it with a
 * fresh binding.
 */
#include "ui/workspace/joins/halvo_voice.h"

#include <memory>

#include "glaze/elements/div.h"
#include "platform/accounts/managed_session.h"
#include "ui/input/text_input.h"
#include "ui/personal_apps/account_link.h"
#include "ui/plugins/native_inventory.h"
#include "ui/quit/quit_join.h"
#include "ui/spoken_replies/halvo_voice_panel.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/panel_host.h"
#include "ui/workspace_view/native_actions.h"
#include "ui/workspace_view/view_state.h"

namespace halvo::workspace {

namespace hv = halvo_voice;
using VoicePanelCx = glaze::Context<hv::HalvoVoicePanel>;

namespace {

// Shared by three refusals: no chat account target, a link with an empty origin or credential key,
// and a stored session that cannot serve as a native one.
constexpr std::string_view kVoiceSignInFirst = "Sign in with the current native account before opening spoken replies.";
constexpr std::string_view kVoiceUnavailable = "Halvo Voice is unavailable.";
constexpr auto kVoiceDestination = halvo::plugins::NativePluginTarget::voice;

// The native account session the replies follow, and the check that it is still the stored one.
struct VoiceAccount {
  spoken_replies::ReplyAccountBinding binding;
  spoken_replies::AccountCheck check;
};

// Runs on a background thread, so it works only from the link it is given and touches no interface
// state. The service's lock is taken before the session is loaded and held until return, so the
// id, identity and expiry in the binding come from one locked read.
Result<VoiceAccount> voice_account(const ui::personal_apps::AccountLink& link) {
  if (link.origin.empty() || link.credential_key.empty()) return fail(std::string(kVoiceSignInFirst));
  auto service = std::make_shared<AccountService>(HALVO_TRY(ui::personal_apps::link_service(link)));
  auto guard = service->lock();
  if (!guard) return fail(guard.error().message);
  auto session = service->load_session();
  // A failed load, a session of another transport and a session without an account id all end in
  // the same sign-in message. Past this test account_id can be dereferenced.
  if (!session || session->transport != std::string(kNativeBearerTransport) || !session->account_id)
    return fail(std::string(kVoiceSignInFirst));
  VoiceAccount account;
  account.binding = {*session->account_id, spoken_replies::session_identity(session->value), session->expiry_unix()};
  // The lambda holds a share of the service, which keeps it alive after this function returns and
  // for as long as a copy of the check exists.
  account.check = [service, check = spoken_replies::account_service_check(*service)](
                      const spoken_replies::ReplyAccountBinding& binding) { return check(binding); };
  return account;
}

}  // namespace

std::vector<std::uint8_t> HalvoVoiceJoin::destinations() const { return {static_cast<std::uint8_t>(kVoiceDestination)}; }

// A returned string is an immediate refusal; nullopt means only that the opening has begun.
// Failures found later, once the session is read, reach the user through set_notice instead.
std::optional<std::string> HalvoVoiceJoin::open_destination(WorkspaceHost& ws, std::uint8_t destination, WorkspaceCx& cx) {
  if (ws.closing()) return std::string(kPreparingToClose);
  const auto& settings = ws.settings_panel();
  if (!settings) return std::string("The native account owner is unavailable.");
  auto target = settings->read(cx.app()).chat_account_target(cx.app());
  if (!target) return std::string(kVoiceSignInFirst);
  ui::personal_apps::AccountLink link{ws.state_directory(), target->origin, target->credential_key};
  // The view's place is taken now; the stored session is read off the interface thread and the
  // panel opens in it once the session is known.
  ws.show_tool_surface(destination, cx);
  auto account = cx.app().background_executor().spawn([link] { return voice_account(link); });
  // The join lives as long as the workspace that runs this task.
  auto show = [this, account = std::move(account)](glaze::WeakEntity<Workspace> weak, glaze::AsyncApp app) mutable -> glaze::Future<void> {
    // Nothing the workspace owns is touched until this wait ends. The state may have changed by
    // then, which is why the surface and closing are tested again below.
    auto bound = co_await std::move(account);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws_entity, WorkspaceCx& wcx) {
        WorkspaceHost& ws = workspace_host(ws_entity);
        // Tested before the surface check, so a failed session read is reported even when another
        // view has taken the place.
        if (!bound) return ws.set_notice(bound.error().message, wcx);
        // The user went elsewhere meanwhile: nothing opens over another view.
        if (ws.tool_surface() != static_cast<std::uint8_t>(kVoiceDestination) || ws.closing()) return;
        spoken_replies::SpokenReplyOwner owner{ws.chat_namespace(wcx.app()), ws.state_directory()};
        // Only the first successful opening builds the panel and its two subscriptions. Later ones
        // skip this block, so Back and change notices are not handled twice.
        if (!voice_panel_) {
          hv::HalvoVoiceOptions options;
          options.context.owner = owner;
          options.context.private_directory = ws.state_directory() + "/HalvoVoice";
          auto panel = wcx.app().new_entity<hv::HalvoVoicePanel>(
              [&](VoicePanelCx& pcx) { return hv::HalvoVoicePanel::create(std::move(options), pcx); });
          // A field the accessibility tree refused keeps the panel closed.
          auto refused = panel.update(wcx.app(), [&](hv::HalvoVoicePanel& p, VoicePanelCx& pcx) {
            return p.set_semantic_scene(ws.semantic_scene(), pcx);
          });
          // Returns before voice_panel_ is assigned, so the refused panel is not kept and the next
          // opening builds a new one.
          if (refused) return ws.set_notice(std::move(*refused), wcx);
          voice_panel_ = std::move(panel);
          ws.keep_subscription(wcx.subscribe<hv::HalvoVoiceBack>(
              *voice_panel_, [](Workspace& w_entity, const auto&, const hv::HalvoVoiceBack&, WorkspaceCx& c) {
                WorkspaceHost& w = workspace_host(w_entity);
                w.leave_tool_surface(c); }));
          ws.keep_subscription(wcx.observe(*voice_panel_, [this](Workspace&, const auto&, WorkspaceCx& c) {
            // The panel can change while hidden, for example when reply_accepted hands it a reply;
            // the workspace is redrawn only if the panel is open.
            if (open_) c.notify();
          }));
        }
        // The workspace's pending reply, when it is this account's and workspace's, else none.
        std::optional<spoken_replies::SpokenReplyHandoff> pending;
        (void)spoken_replies::accept_reply_handoff(pending, owner, ws.pending_spoken_reply());
        const auto [dark, palette] = ws.appearance();
        auto handed = voice_panel_->update(wcx.app(), [&](hv::HalvoVoicePanel& p, VoicePanelCx& pcx) {
          // The owner and account come first, so the reply is checked against the new binding and
          // not the one from an earlier visit. A refused reply returns before the panel is made
          // visible.
          p.set_owner(owner, bound->binding, bound->check);
          auto accepted = voice::check_spoken_reply_handoff(p, std::move(pending), pcx);
          if (!accepted) return accepted;
          p.set_display_flags(dark, palette, pcx);
          p.set_visible_owner(true, pcx);
          return accepted;
        });
        if (!handed) return ws.set_notice(handed.error().message, wcx);
        // Set only after the reply check has passed; from here over_view is true and the panel is
        // drawn.
        open_ = true;
        ws.move_focus(voice_panel_->read(wcx.app()).focus_handle().id(), wcx);
        wcx.notify();
      });
    });
  };
  // The handle is kept so that leave can drop an opening that is still waiting for its session.
  open_task_ = cx.spawn(std::move(show));
  return std::nullopt;
}

// voice_panel_ is dereferenced directly, so a panel must exist when this is called.
std::optional<std::string> HalvoVoiceJoin::route(WorkspaceHost&, std::string_view, std::string_view rest, WorkspaceCx& cx) {
  return voice_panel_->update(cx.app(), [&](hv::HalvoVoicePanel& p, VoicePanelCx& pcx) { return p.handle_action(rest, pcx); });
}

void HalvoVoiceJoin::leave(WorkspaceHost&, WorkspaceCx& cx) {
  // Comes before the open_ test because an opening still in progress has open_ false and would
  // otherwise be left running.
  open_task_.reset();
  if (!open_) return;
  open_ = false;
  if (voice_panel_) voice_panel_->update(cx.app(), [](hv::HalvoVoicePanel& p, VoicePanelCx& pcx) { p.set_visible_owner(false, pcx); });
}

std::optional<SurfaceDraw> HalvoVoiceJoin::draw(WorkspaceHost& ws, glaze::Window& window, WorkspaceCx& cx) {
  if (!over_view()) return std::nullopt;
  const auto [dark, palette] = ws.appearance();
  // The empty div is a placeholder that render replaces below.
  SurfaceDraw out{glaze::into_any_element(glaze::div()), false};
  voice_panel_->update(cx.app(), [&](hv::HalvoVoicePanel& p, VoicePanelCx& pcx) {
    p.set_display_flags(dark, palette, pcx);
    out.panel = p.render(window, pcx);
  });
  return out;
}

void HalvoVoiceJoin::describe(workspace_view::ViewState& view, const glaze::App&) const {
  if (over_view())
    view.surface = workspace_view::AuxiliarySurface{workspace_view::AuxiliarySurface::Kind::Builtin,
                                                    workspace_view::BuiltinTool::HalvoVoice};
}

// Does not look at open_, so a hidden panel takes the reply too. With no panel yet there is
// nothing to do, since open_destination reads the pending reply itself.
void HalvoVoiceJoin::reply_accepted(WorkspaceHost& ws, WorkspaceCx& cx) {
  if (!voice_panel_) return;
  auto handed = voice_panel_->update(cx.app(), [&](hv::HalvoVoicePanel& p, VoicePanelCx& pcx) {
    return voice::check_spoken_reply_handoff(p, ws.pending_spoken_reply(), pcx);
  });
  if (!handed) ws.set_notice(handed.error().message, cx);
}

std::optional<std::string> HalvoVoiceJoin::field_action(const std::string& id, const accessibility::ActionRequest& request,
                                                        glaze::Window& window, WorkspaceCx& cx) {
  if (!voice_panel_) return std::string(kVoiceUnavailable);
  const auto& panel = voice_panel_->read(cx.app());
  // Tested before the id, so an unknown id also gets this answer while the fields are locked.
  if (!panel.fields_editable()) return std::string("The spoken reply field is not currently editable.");
  std::optional<glaze::Entity<input::TextInput>> field;
  if (id == "halvo-voice.voice-id") field = panel.voice_field();
  else if (id == "halvo-voice.api-key") field = panel.key_field();
  else return std::string("This spoken reply field is no longer visible.");
  std::optional<std::string> refused;
  field->update(cx.app(), [&](input::TextInput& f, glaze::Context<input::TextInput>& fcx) {
    refused = workspace_view::perform_accessibility_action(f, request, &window, fcx);
  });
  return refused;
}

namespace {

// A reply still being spoken holds the quit until it is played or stopped.
class SpokenRepliesQuitJoin final : public quit::QuitJoin {
 public:
  SpokenRepliesQuitJoin(glaze::App& app, const std::optional<glaze::Entity<hv::HalvoVoicePanel>>& panel) : app_(app), panel_(panel) {}
  std::string_view panel() const override { return "spoken replies"; }
  quit::QuitSteps answers() const override { return quit::quit_steps({quit::QuitStep::SpokenReplyPending}); }
  bool spoken_reply_pending() override {
    // Looked up at each call, so a panel made after this object is still seen; with no panel the
    // answer is false.
    auto live = panel_;
    return live && live->read(app_).reply_active();
  }

 private:
  glaze::App& app_;
  // Refers to the join's own member, not a copy, so this object must not outlive the
  // HalvoVoiceJoin that made it.
  const std::optional<glaze::Entity<hv::HalvoVoicePanel>>& panel_;
};

}  // namespace

std::shared_ptr<quit::QuitJoin> HalvoVoiceJoin::quit_join(WorkspaceCx& cx) {
  return std::make_shared<SpokenRepliesQuitJoin>(cx.app(), voice_panel_);
}

void HalvoVoiceJoin::accessibility_targets(WorkspaceHost&, workspace_view::RoutingContext& context, glaze::Window& window,
                                           WorkspaceCx& cx) {
  // Captures the window and context by reference, so the callback may be used only while both are
  // alive.
  context.voice_field = [this, &window, &cx](const std::string& id, const accessibility::ActionRequest& r) {
    return field_action(id, r, window, cx);
  };
}

// True while either field holds unfinished input-method text; a hidden panel counts as not
// composing.
bool HalvoVoiceJoin::composing(const WorkspaceHost&, const glaze::App& app) const {
  if (!over_view()) return false;
  const auto& panel = voice_panel_->read(app);
  return panel.voice_field().read(app).is_composing() || panel.key_field().read(app).is_composing();
}

}  // namespace halvo::workspace
