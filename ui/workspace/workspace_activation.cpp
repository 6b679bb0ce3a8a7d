// The window's activation and the account state the panels depend on.

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>

#include <cmath>
#include <limits>

#include "platform/scheduled_tasks/scheduler.h"
#include "ui/catalogue/catalogue_panel.h"
#include "ui/workspace/account_propagation.h"
#include "ui/workspace/compositor_desktop.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_accessibility.h"
#include "ui/workspace/joins/account_libraries.h"
#include "ui/workspace/joins/chat.h"
#include "ui/workspace/joins/scheduled_tasks.h"
#include "ui/workspace/joins/settings.h"
#include "ui/settings/settings_panel.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;

bool usable(const Workspace::ExternalFocusTarget& target) {
  return target.present && std::isfinite(target.start) && target.pid > 0 && target.pid != ::getpid();
}
}  // namespace

Workspace::ExternalFocusTarget Workspace::external_focus_target() const {
  std::lock_guard lock(*external_focus_lock_);
  return *external_focus_;
}

void Workspace::window_activation_changed(Window& window, Context<Workspace>& cx) {
  const bool active = window.is_active();
  if (active) {
    if (const auto& catalogue = catalogue_panel())
      catalogue->update(cx.app(), [](catalogue::CataloguePanel& p, Context<catalogue::CataloguePanel>& pcx) {
        p.window_activated(pcx);
      });
    accounts_->propagate_account_state(*this, cx);
    join<AccountLibrariesJoin>().window_active(cx);
    // Scheduled tasks due while the window was away run without waiting for the runner's timer.
    if (const auto& scheduler = join<ScheduledTasksJoin>().scheduler()) scheduler->shared().wake();
  } else {
    // The application the user moved to: kept while it names another process of the desktop.
    ExternalFocusTarget answer;
    std::optional<linux_voice::RememberedTarget> seen;
    if (focused_window_query_) {
      seen = focused_window_query_();
    } else {
      CompositorDesktop desktop;
      seen = linux_voice::remember_focused_external(desktop);
    }
    if (seen && seen->pid <= std::uint32_t(std::numeric_limits<std::int32_t>::max()))
      answer = {true, seen->start, static_cast<std::int32_t>(seen->pid)};
    {
      std::lock_guard lock(*external_focus_lock_);
      if (usable(answer)) *external_focus_ = answer;
      else if (!usable(*external_focus_)) *external_focus_ = ExternalFocusTarget{};
    }
    join<AccountLibrariesJoin>().account_libraries_window_inactive(cx);
  }
  if (auto refused = accessibility_->push_focus_state(active)) notice_ = std::move(*refused);
  window.refresh();
  cx.notify();
}

std::expected<AccountPropagation::BindingIdentity, std::string> AccountPropagation::new_binding_identity() {
  BindingIdentity identity{};
  std::size_t filled = 0;
  while (filled < identity.size()) {
    const ssize_t got = ::getrandom(identity.data() + filled, identity.size() - filled, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return std::unexpected(std::string("The native account binding could not be established."));
    filled += static_cast<std::size_t>(got);
  }
  return identity;
}

void AccountPropagation::apply_binding(Workspace& ws, std::expected<BindingIdentity, std::string> bound,
                                       Context<Workspace>& cx) {
  if (bound) {
    account_binding_identity = *bound;
    account_binding_failed = false;
  } else {
    account_binding_identity.reset();
    account_binding_failed = true;
    ws.set_notice(std::move(bound).error(), cx);
  }
  propagate_account_state(ws, cx);
}

std::optional<settings_account::AccountBinding> AccountPropagation::account_binding(const Workspace& ws, const glaze::App& app) const {
  const auto& settings = ws.join<SettingsJoin>().settings();
  if (account_binding_failed || !account_binding_identity || !settings) return std::nullopt;
  const auto& panel = settings->read(app);
  return settings_account::account_binding(panel.account_cache, panel.is_busy());
}

void AccountPropagation::propagate_account_state(Workspace& ws, Context<Workspace>& cx) {
  if (account_binding_failed) return;
  const bool record_same = ws.join<ChatJoin>().account_record_unchanged(cx.app());
  // A busy Settings may be replacing its session: nothing is decided until it is done.
  const auto& settings = ws.join<SettingsJoin>().settings();
  if (settings && settings->read(cx.app()).is_busy() && record_same) return;
  const auto now = account_binding(ws, cx.app());
  const bool session_same = propagated_account == now;
  if (!session_same || !record_same) {
    if (account_generation == std::numeric_limits<std::uint64_t>::max()) {
      ws.set_notice("Account generation exhausted.", cx);
      return;
    }
    ++account_generation;
    // What each panel held for the last account goes (the browser's saved links, the account
    // library session among it).
    for (const auto& join : ws.panel_joins()) join->account_replaced(ws, cx);
  }
  // Nothing changed: the services keep the account they are bound to.
  if (session_same && record_same) return ws.refresh_service_ownership(cx);
  propagated_account = now;
  // Chat's join keeps its record as it is handed out, for the next comparison.
  for (const auto& join : ws.panel_joins()) join->account_bound(ws, now, cx);
  // The account-bound services (projects, scheduled tasks, personal apps) follow.
  ws.sync_native_services(cx);
  cx.notify();
}

}  // namespace halvo::workspace
