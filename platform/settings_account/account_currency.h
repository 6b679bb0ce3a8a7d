#pragma once
// Whether the account Settings cached for Chat's connection is still current, for the panels
// that act for the signed-in account (favourites, scheduled tasks, the library owners). The
// Settings panel keeps the cache and calls this inside its update.
//
//   auto check = settings_account::check_account_cache(panel.account_cache, chat_target, now_unix_seconds());
//   if (check.changed) { panel.sync_display_name(); cx.notify(); }
//   if (!check.current) return refuse("Current native account access is required to change Favorites.");

#include <optional>

#include "platform/settings_account/account_operation.h"

namespace halvo::settings_account {

// The chat-connection cache of the Settings panel.
struct AccountCache {
  std::optional<AccountTarget> target;
  std::optional<AccountRecord> account;
  std::optional<SessionBinding> session;
  std::optional<CurrentSession> details;
  void clear() { *this = {}; }
};

struct AccountCheck {
  bool current = false;
  // A stale part was discarded: the display-name field is refreshed and the panel notified.
  bool changed = false;
};

// `now_unix` is the wall clock in Unix seconds, none when it cannot be read. Discards what is
// stale: the whole cache when Chat's target moved, only the session and details otherwise.
AccountCheck check_account_cache(AccountCache& cache, const AccountTarget& chat_target,
                                 std::optional<double> now_unix);

// A copy of the cached account record when it is current and Settings is not busy.
std::optional<AccountRecord> account_access(AccountCache& cache, const AccountTarget& chat_target,
                                            std::optional<double> now_unix, bool settings_busy);

}  // namespace halvo::settings_account
