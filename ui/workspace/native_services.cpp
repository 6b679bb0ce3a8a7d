// The native services follow the account of the Settings connection: its native binding is read
// on a background task, and a change of account rebinds the micro-VM receipts, Scheduled Tasks,
// Personal Apps and the Projects owner, each through its own join.

#include <filesystem>
#include <limits>

#include "ui/personal_apps/account_link.h"
#include "ui/workspace/joins/personal_apps.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/workspace/joins/settings.h"
#include "ui/settings/settings_panel.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace pj = halvo::projects;
using glaze::Context;

void Workspace::sync_native_services(Context<Workspace>& cx) {
  if (closing()) return;
  const auto& settings = join<SettingsJoin>().settings();
  auto target = settings ? settings->read(cx.app()).chat_account_target(cx.app()) : std::nullopt;
  if (!target) return apply_service_binding(std::nullopt, std::nullopt, cx);
  ui::personal_apps::AccountLink link{state_directory_, target->origin, target->credential_key};
  auto read = cx.app().background_executor().spawn([link] { return ui::personal_apps::native_binding(link); });
  auto apply = [read = std::move(read), link](glaze::WeakEntity<Workspace> weak,
                                              glaze::AsyncApp app) mutable -> glaze::Future<void> {
    auto bound = co_await std::move(read);
    (void)app.update([&](glaze::App& a) {
      (void)weak.update(a, [&](Workspace& ws, Context<Workspace>& wcx) {
        if (!bound) return ws.apply_service_binding(std::nullopt, std::nullopt, wcx);
        ws.apply_service_binding(pj::Binding{bound->origin, bound->account_id}, link, wcx);
      });
    });
  };
  service_sync_task_ = cx.spawn(std::move(apply));
}

void Workspace::apply_service_binding(std::optional<pj::Binding> candidate,
                                      std::optional<ui::personal_apps::AccountLink> link, Context<Workspace>& cx) {
  if (closing()) return;
  const bool changed = candidate != service_binding_;
  if (changed) {
    std::uint64_t& identity = join<SettingsJoin>().events().service_ownership;
    if (identity == std::numeric_limits<std::uint64_t>::max())
      return set_notice(std::string(kServiceOwnershipExhausted), cx);
    ++identity;
    service_binding_ = std::move(candidate);
    service_link_ = std::move(link);
    // Work the micro-VM service began for the previous account is cancelled.
    std::optional<settings_account::SessionBinding> session;
    if (service_binding_) session = settings_account::SessionBinding{service_binding_->origin, service_binding_->account_id};
    cubbo_registry_.bind((std::filesystem::path(state_directory_) / "Cubbo").string(), std::move(session));
    join<ScheduledTasksJoin>().services_rebound(*this, cx);
    join<PersonalAppsJoin>().services_rebound(*this, cx);
  }
  join<ProjectsJoin>().services_rebound(*this, changed, cx);
}

}  // namespace halvo::workspace
