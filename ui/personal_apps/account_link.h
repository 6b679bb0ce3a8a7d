#pragma once
// Personal Apps over the account service: the native account a surface is bound to, read from
// the stored session of the gateway the Settings connection names, and the catalogue and claim
// calls made with that session. Each call opens the service afresh and checks that the stored
// session still belongs to the bound account; all of them block, so they run on worker threads.
//
//   AccountLink link{state_directory, {gateway_origin, credential_key}};
//   auto binding = native_binding(link);         // worker thread; none: signed out
//   auto options = account_options(cache_directory, link);

#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/accounts/account_service.h"
#include "ui/personal_apps/personal_apps_panel.h"
#include "ui/personal_apps/service_link.h"

namespace halvo::ui::personal_apps {

inline constexpr std::string_view kSignInFirst = "Sign in with the current native account before opening Personal Apps.";
inline constexpr std::string_view kSessionChangedRefresh = "The personal-app account session changed. Open the library again.";
inline constexpr std::string_view kSessionChangedOpen = "The personal-app account session changed. Sign in again.";

Result<AccountService> link_service(const AccountLink& link);
// The native account of the stored session: its native bearer session with a verified account
// identity. Fails with kSignInFirst when there is none (or another kind of session is stored).
Result<Binding> native_binding(const AccountLink& link);
// Whether personal apps may be loaded for this account: an https origin of a public host,
// written exactly as its canonical origin, and a known account. The refusal's sentence, or none.
std::optional<std::string> check_account_origin(std::string_view origin, std::string_view account_id);
// The panel's catalogue and claim calls over the account service of `link`.
PersonalAppsOptions account_options(std::string cache_directory, AccountLink link);

}  // namespace halvo::ui::personal_apps
