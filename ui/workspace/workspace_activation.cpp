// The window's activation and the account state the panels depend on.

#include <unistd.h>

#include <cmath>
#include <limits>

#include "platform/compositor_window/focused_window.h"
#include "ui/workspace/workspace.h"

namespace halvo::workspace {

namespace {
using glaze::Context;
using glaze::Window;

bool usable(const Workspace::ExternalFocusTarget& target) {
  return target.present && std::isfinite(target.seen_at) && target.pid > 0 && target.pid != ::getpid();
}
}  // namespace

Workspace::ExternalFocusTarget Workspace::external_focus_target() const {
  std::lock_guard lock(*external_focus_lock_);
  return *external_focus_;
}

void Workspace::window_activation_changed(Window& window, Context<Workspace>& cx) {
  const bool active = window.is_active();
  if (active) {
    propagate_account_state(cx);
  } else {
    // The application the user moved to: kept while it names another process of the desktop.
    ExternalFocusTarget answer;
    auto query = focused_window_query_ ? focused_window_query_ : FocusedWindowQuery(compositor_window::focused_window);
    if (auto focused = query(); focused && *focused && **focused <= std::uint32_t(std::numeric_limits<std::int32_t>::max())) {
      answer.present = true;
      answer.pid = static_cast<std::int32_t>(**focused);
      answer.seen_at = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    }
    std::lock_guard lock(*external_focus_lock_);
    if (usable(answer)) *external_focus_ = answer;
    else if (!usable(*external_focus_)) *external_focus_ = ExternalFocusTarget{};
  }
  if (accessibility_active_ && accessibility_key_)
    if (auto pushed = accessibility::AccessibilityRegistry::current().push_window_focus(*accessibility_key_, active); !pushed)
      notice_ = pushed.error().text();
  window.refresh();
  cx.notify();
}

void Workspace::propagate_account_state(Context<Workspace>& cx) {
  if (account_binding_failed_) return;
  std::optional<ui::chat::ProviderProfile> record;
  if (chat_) {
    const auto& provider = chat_->read(cx.app()).provider;
    if (provider) record = *provider;
  }
  // No native session is bound in this build: the binding is absent on every run, so only
  // the first run and a changed chat account record count as an account change.
  const bool changed = !account_propagated_ || chat_account_record_ != record;
  if (!changed) return;
  if (account_generation_ == std::numeric_limits<std::uint64_t>::max()) {
    set_notice("Account generation exhausted.", cx);
    return;
  }
  ++account_generation_;
  account_propagated_ = true;
  chat_account_record_ = record;
  // The receivers (plugins, account libraries, favourites, diagnose, browser) are not part of
  // this build.
}

}  // namespace halvo::workspace
