// Chat's side of an account change made in Settings: the guard that keeps two account changes
// (and an account change and a Chat request) apart, and the reload that rebinds Chat to the
// account now stored under its connection's credential key.

#include "glaze/app/app.h"
#include "glaze/app/context.h"
#include "ui/chat/chat_panel.h"
#include "ui/chat/conversation_store.h"

namespace halvo::ui::chat {

std::expected<settings_account::AccountChangeGuard, std::string> ChatPanel::begin_account_change() {
  return settings_account::claim_account_change(account_change, is_idle());
}

glaze::Task<std::optional<std::string>> ChatPanel::reload_saved_account(glaze::Context<ChatPanel>& cx) {
  reconciling = true;
  cx.notify();
  auto job = cx.app().background_executor().spawn(
      [directory = state_directory, profile = provider]() -> std::expected<std::string, std::string> {
        if (!profile) return std::unexpected(profile.error());
        return resolve_account_connection(directory, *profile);
      });
  return cx.spawn([job = std::move(job)](glaze::WeakEntity<ChatPanel> weak,
                                         glaze::AsyncApp app) mutable -> glaze::Future<std::optional<std::string>> {
    auto resolved = co_await std::move(job);
    std::optional<std::string> failure;
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](ChatPanel& chat, glaze::Context<ChatPanel>& ccx) {
        chat.reconciling = false;
        if (resolved) {
          // The previous account's hosted state goes with its namespace.
          chat.apply_chat_connection(std::move(*resolved), std::nullopt);
        } else {
          failure = resolved.error();
        }
        ccx.notify();
      });
    });
    co_return failure;
  });
}

}  // namespace halvo::ui::chat
