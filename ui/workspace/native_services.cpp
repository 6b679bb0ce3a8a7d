// The native services follow the account of the Settings connection: its native binding is read
// on a background task, and a change of account rebinds the micro-VM receipts, Scheduled Tasks,
// Personal Apps and the Projects owner, each through its own join.

#include <filesystem>
#include <limits>

#include "ui/personal_apps/account_link.h"
#include "ui/workspace/joins/cubbo.h"
#include "ui/workspace/joins/personal_apps.h"
#include "ui/workspace/joins/projects.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/workspace/joins/settings.h"
#include "ui/workspace/native_services.h"
#include "ui/workspace/joins/account_libraries.h"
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
  const bool changed = candidate != service_account_->binding;
  if (changed) {
    std::uint64_t& identity = join<SettingsJoin>().events().service_ownership;
    if (identity == std::numeric_limits<std::uint64_t>::max()) {
      // The services cannot move to the new account; they stop acting for the old one and
      // keep its binding.
      join<ScheduledTasksJoin>().revoke(*this, cx);
      join<ProjectsJoin>().supersede();
      return set_notice(std::string(kServiceOwnershipExhausted), cx);
    }
    ++identity;
    // The library session the previous owner opened goes with its ownership.
    join<AccountLibrariesJoin>().release(*this, identity - 1, cx);
    service_account_->binding = std::move(candidate);
    service_account_->link = std::move(link);
    join<CubboJoin>().services_rebound(*this);
    join<ScheduledTasksJoin>().services_rebound(*this, cx);
    join<PersonalAppsJoin>().services_rebound(*this, cx);
    // A library in view binds to the new generation.
    join<AccountLibrariesJoin>().rebind(*this, cx);
  }
  join<ScheduledTasksJoin>().open_for_binding(*this, changed, cx);
  join<ProjectsJoin>().services_rebound(*this, changed, cx);
}

void Workspace::refresh_service_ownership(Context<Workspace>& cx) {
  if (closing()) return;
  join<ProjectsJoin>().services_rebound(*this, false, cx);
  join<ScheduledTasksJoin>().reestablish(*this, cx);
  join<PersonalAppsJoin>().check_origin(*this, cx);
}

const std::optional<ui::personal_apps::AccountLink>& Workspace::service_link() const { return service_account_->link; }
const std::optional<pj::Binding>& Workspace::service_binding() const { return service_account_->binding; }



}  // namespace halvo::workspace
