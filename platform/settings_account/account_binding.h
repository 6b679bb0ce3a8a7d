#pragma once
// The native account binding the workspace hands to the panels that act for the signed-in
// account: a copy of the account session Settings holds. Two bindings are the same account
// state when their sessions are equal.
//
//   auto binding = settings_account::account_binding(panel.account_cache, panel.is_busy());
//   diagnose_context.owner = settings_account::account_owner_label(binding);

#include <optional>
#include <string>
#include <string_view>

#include "platform/accounts/managed_session.h"

namespace halvo::settings_account {

struct AccountCache;

inline constexpr std::string_view kSignedOut = "signed-out";

struct AccountBinding {
  SessionBinding session;
  friend bool operator==(const AccountBinding&, const AccountBinding&) = default;
};

// A copy of the session Settings holds; none while Settings is busy (a save, reload or account
// operation may be replacing it) or holds none.
std::optional<AccountBinding> account_binding(const AccountCache& cache, bool settings_busy);

// The signed-in account's gateway origin and account id joined by a colon, or "signed-out".
std::string account_owner_label(const std::optional<AccountBinding>& binding);

}  // namespace halvo::settings_account
