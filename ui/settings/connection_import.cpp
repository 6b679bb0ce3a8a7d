// Connections taken from a file: the file prompt, the strict read off the interface thread and
// the review of an exported account session or a Chat invitation, each kept pending until the
// user confirms it; and the confirmation of a pending invitation, which Chat then binds.

#include "foundation/utf8.h"
#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/chat/chat_panel.h"
#include "ui/settings/settings_panel.h"

namespace halvo::ui::settings {

namespace {
using Cx = glaze::Context<SettingsPanel>;
namespace sa = ::halvo::settings_account;

bool chat_idle(const SettingsPanel& p, const glaze::App& app) {
  return p.chat_panel && p.chat_panel->read(app).is_idle();
}

// The path prompt's answer as the import reads it.
sa::PickedPaths picked_paths(const halvo::Result<std::optional<std::vector<std::filesystem::path>>>& answer) {
  if (!answer) return sa::PromptFailed{};
  if (!*answer) return sa::PromptCancelled{};
  std::vector<std::string> paths;
  for (const auto& path : **answer) paths.push_back(path.native());
  return paths;
}
}  // namespace

void SettingsPanel::import_connection(sa::ImportKind kind, Cx& cx) {
  // Import messages replace the status only: a notice about the current connection stays true.
  if (is_busy() || !chat_idle(*this, cx.app())) {
    status = std::string(sa::kChatBusyForImport);
    return cx.notify();
  }
  // The gateway an exported session must belong to: Chat's, or the default one.
  std::string gateway = chat_account_target(cx.app()).transform([](auto t) { return t.origin; }).value_or("");
  if (gateway.empty()) gateway = chat::provider_origin_text(chat::kDefaultGatewayBaseUrl).value_or("");
  glaze::PathPromptOptions options;
  options.files = true;
  options.directories = false;
  options.multiple = false;
  options.prompt = std::string(kind == sa::ImportKind::account_session ? sa::kSessionPromptTitle : sa::kInvitationPromptTitle);
  auto answer = cx.app().platform().prompt_for_paths(std::move(options));
  preferences_task.store(cx.spawn([answer = std::move(answer), kind, gateway = std::move(gateway)](
                                      glaze::WeakEntity<SettingsPanel> weak,
                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    // Each awaited task is a named value: no temporary lives across a suspension.
    auto chosen = co_await std::move(answer);
    // The read opens without blocking and checks the descriptor, so a FIFO never stalls it.
    auto read = app.background_executor().spawn(
        [kind, picked = picked_paths(chosen), gateway] { return sa::import_connection(kind, picked, gateway); });
    auto outcome = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.preferences_task.finish();
        if (auto* refused = std::get_if<sa::ImportRefused>(&outcome)) {
          // A failure leaves any earlier pending connection as it was.
          p.status = std::move(refused->status);
        } else if (auto* session = std::get_if<sa::ImportedSession>(&outcome)) {
          p.pending_session = std::move(*session);
        } else if (auto* invitation = std::get_if<sa::PendingInvitation>(&outcome)) {
          p.pending_invitation = std::move(*invitation);
        }
        pcx.notify();
      });
    });
  }));
  cx.notify();
}

void SettingsPanel::discard_pending_connections(Cx& cx) {
  pending_session.reset();
  pending_invitation.reset();
  cx.notify();
}

void SettingsPanel::confirm_chat_connection(Cx& cx) {
  if (is_busy() || !chat_idle(*this, cx.app())) return set_status(std::string(sa::kChatBusyForImport), cx);
  if (!pending_invitation) return;
  sa::PendingInvitation taken = std::move(*pending_invitation);
  pending_invitation.reset();

  auto started = chat_panel->update(cx.app(), [&](chat::ChatPanel& c, glaze::Context<chat::ChatPanel>&) {
    return c.bind_invitation(std::move(taken.document));
  });
  if (!started) return set_status(std::move(started.error()), cx);

  operation_in_flight = true;
  status.reset();
  cx.emit(SettingsPanelEvent{panel_event::ConnectChat{}});
  auto job = cx.app().background_executor().spawn(std::move(started->save));
  preferences_task.store(cx.spawn([job = std::move(job), guard = std::move(started->change)](
                                      glaze::WeakEntity<SettingsPanel> weak,
                                      glaze::AsyncApp app) mutable -> glaze::Future<void> {
    sa::AccountChangeGuard held = std::move(guard);
    auto outcome = co_await std::move(job);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](SettingsPanel& p, Cx& pcx) {
        p.operation_in_flight = false;
        p.preferences_task.finish();
        if (outcome.invitation) {
          // The cached account belonged to the connection Chat leaves now.
          p.account_cache.clear();
          p.sync_display_name(pcx);
          p.notice = sa::connection_active_notice(outcome.invitation->name);
        } else {
          p.status = outcome.invitation.error();
        }
        if (p.chat_panel)
          p.chat_panel->update(a, [&](chat::ChatPanel& c, glaze::Context<chat::ChatPanel>& ccx) {
            c.finish_invitation_save(std::move(outcome), std::move(held));
            ccx.notify();
          });
        pcx.notify();
      });
    });
    held = sa::AccountChangeGuard(nullptr);
  }));
  cx.notify();
}

}  // namespace halvo::ui::settings
