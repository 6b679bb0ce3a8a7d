/*
 * Decides whether the cached account may still be acted on, and drops stale parts while deciding.
 * Because account_access goes through check_account_cache, even a plain lookup can empty cache
 * fields. Nothing here locks, so calls sharing a cache must not overlap.
 */
#include "platform/settings_account/account_currency.h"

#include <cmath>

#include "foundation/url/url.h"
#include "platform/accounts/chat_credential.h"

namespace halvo::settings_account {
namespace {

bool session_still_valid(const AccountCache& cache, std::optional<double> now_unix) {
  const auto& session = cache.session;
  if (!session || session->account_id.empty() || !now_unix) return false;
  // The expiry instant itself counts as expired: with expiry 1000, a clock of 999.5 passes and
  // 1000 does not.
  if (!std::isfinite(session->expiry) || !(session->expiry > *now_unix)) return false;
  // Dereferencing target relies on check_account_cache having already rejected a cache without
  // one.
  auto url = Url::parse(cache.target->origin);
  if (!url) return false;
  auto origin = chat::provider_origin(*url);
  if (!origin || *origin != session->gateway_origin) return false;
  return !cache.details || cache.details->account_id == session->account_id;
}

}  // namespace

AccountCheck check_account_cache(AccountCache& cache, const AccountTarget& chat_target,
                                 std::optional<double> now_unix) {
  if (!cache.target || *cache.target != chat_target || !cache.account) {
    // Taken before the clear, so checking an already empty cache reports no change and repeated
    // checks do not notify again.
    bool had_any = cache.target || cache.account || cache.session || cache.details;
    cache.clear();
    return {false, had_any};
  }
  if (session_still_valid(cache, now_unix)) return {true, false};
  // The connection still stands; only what depended on the session goes.
  bool had_session = cache.session || cache.details;
  cache.session.reset();
  cache.details.reset();
  return {false, had_session};
}

std::optional<AccountRecord> account_access(AccountCache& cache, const AccountTarget& chat_target,
                                            std::optional<double> now_unix, bool settings_busy) {
  if (!check_account_cache(cache, chat_target, now_unix).current || settings_busy) return std::nullopt;
  return cache.account;
}

}  // namespace halvo::settings_account
