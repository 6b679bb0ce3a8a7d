/*
 * Copies the cached session into a binding, unless settings are busy or signed out, and builds the
 * owner label from that copy.
 */
#include "platform/settings_account/account_binding.h"

#include "platform/settings_account/account_currency.h"

namespace halvo::settings_account {

std::optional<AccountBinding> account_binding(const AccountCache& cache, bool settings_busy) {
  if (settings_busy || !cache.session) return std::nullopt;
  return AccountBinding{*cache.session};
}

std::string account_owner_label(const std::optional<AccountBinding>& binding) {
  // No binding also covers busy settings, so the label reads signed out then too.
  if (!binding) return std::string(kSignedOut);
  return binding->session.gateway_origin + ":" + binding->session.account_id;
}

}  // namespace halvo::settings_account
