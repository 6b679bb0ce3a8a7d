/*
 * Decides whether an idempotency key is well formed and whether a stored history may be used with
 * a given invitation and endpoint.
 */
#include "platform/projects/vey_checks.h"

#include "foundation/url/url.h"

namespace halvo::vey {

bool is_valid_idempotency_key(std::string_view text) {
  if (text.size() < kMinIdempotencyKeyBytes || text.size() > kMaxIdempotencyKeyBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-'))
      return false;
  return true;
}

Result<std::string> endpoint_origin(std::string_view endpoint) {
  auto url = Url::parse(endpoint);
  if (!url || !url->host || url->host->empty()) return fail(std::string(kForeignHistory));
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

// Both comparisons come before both assignments, so a refusal changes nothing. An unset field
// matches any value and is then filled in.
Status check_history_binding(std::string_view invitation, std::string_view endpoint, HistoryBinding& history) {
  std::string origin = HALVO_TRY(endpoint_origin(endpoint));
  if (history.invitation && *history.invitation != invitation) return fail(std::string(kForeignHistory));
  if (history.endpoint_origin && *history.endpoint_origin != origin) return fail(std::string(kForeignHistory));
  history.invitation = std::string(invitation);
  history.endpoint_origin = std::move(origin);
  return {};
}

}  // namespace halvo::vey
