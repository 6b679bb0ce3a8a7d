/*
 * Sends one sign-in POST and turns the outcome into a reply or an error. The transport's outcome
 * is judged first, then the final address and redirect status, then the JSON, so a caller holding
 * a reply still has to judge its status. A second pass over the raw text records whether the
 * top-level keys are distinct.
 */
#include "platform/settings_account_login/sign_in_exchange.h"

#include <set>
#include <string>

#include "foundation/http/http_transport.h"
#include "foundation/json/reader.h"
#include "platform/accounts/account_requests.h"
#include "platform/settings_account_login/device_sign_in.h"

namespace halvo::settings_account_login {

bool object_keys_unique(std::string_view text) {
  json::Reader reader(text);
  reader.set_redact_strings(true);
  if (reader.peek() != '{' || !reader.begin_object()) return false;
  std::set<std::string> seen;
  for (;;) {
    std::string_view key;
    bool done = false;
    if (!reader.next_key(key, done)) return false;
    if (done) break;
    // In {"a":1,"a":2} the second "a" fails to insert and ends the scan. Nested objects are
    // skipped whole, so repeats inside them are not noticed.
    if (!seen.emplace(key).second) return false;
    if (!reader.colon() || !reader.skip_value()) return false;
  }
  return reader.finish();
}

ServiceResult<SignInReply> post_sign_in_json(const AccountService& service, std::string_view path,
                                             std::string_view body, const std::function<bool()>& stop) {
  http::Request request;
  request.method = "POST";
  request.url = service.origin() + std::string(path);
  request.headers.push_back({"Content-Type", "application/json"});
  request.headers.push_back({"Accept", "application/json"});
  request.body = std::string(body);

  http::BodyCollector collector(kMaxSignInReplyBytes, /*refuse_announced_excess=*/true);
  auto sent = service.client().send(request, collector, stop);
  switch (sent.outcome) {
    case http::Outcome::complete: break;
    case http::Outcome::stopped:
      return service_fail(ServiceErrorKind::stopped, "The sign-in request was stopped.");
    case http::Outcome::refused_locally:
    case http::Outcome::failed:
    case http::Outcome::ended_by_sink:
      // The collector's flag separates a reply that was too large from a connection that failed,
      // since both end without a complete outcome.
      if (collector.over_limit) return std::unexpected(settings_account::unexpected_response());
      return std::unexpected(settings_account::sign_in_unreachable());
  }
  // Redirects are never followed; one offered counts as a reply from elsewhere.
  const std::uint16_t status = collector.response.status;
  if (collector.response.final_url != request.url || (status >= 300 && status < 400))
    return std::unexpected(settings_account::unexpected_response());
  auto parsed = json::parse(collector.body);
  if (!parsed) return std::unexpected(settings_account::unexpected_response());
  // Scans the raw text, where repeats are still visible. A repeat is only flagged here, which
  // leaves the decision to the caller.
  bool unique = parsed->is_object() && object_keys_unique(collector.body);
  return SignInReply{status, std::move(*parsed), unique};
}

}  // namespace halvo::settings_account_login
