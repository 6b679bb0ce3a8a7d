/*
 * Carries a device-authorization sign-in from the first request to a checked session. One POST
 * obtains the grant, which must pass validation before the prompt sink sees it; a loop then
 * sleeps, polls the token path and sorts each reply into keep waiting, slow down, fail or build a
 * session. Clocks, waiting and cancelling go through the resolved hooks, and a single stop
 * predicate joins the user's cancel with the approval deadline, so both can end a wait as well as
 * a poll in flight.
 */
#include "platform/settings_account_login/device_sign_in.h"

#include <cmath>
#include <thread>

#include "foundation/json/writer.h"
#include "foundation/url/url.h"
#include "platform/accounts/account_requests.h"
#include "platform/accounts/chat_credential.h"
#include "platform/records/device_code.h"
#include "platform/records/device_grant_record.h"
#include "platform/settings_account_login/sign_in_exchange.h"

namespace halvo::settings_account_login {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using Clock = std::chrono::steady_clock;

std::unexpected<ServiceError> sign_in_unexpected() { return std::unexpected(settings_account::unexpected_response()); }
std::unexpected<ServiceError> sign_in_session_error(std::string_view message) {
  return std::unexpected(ServiceError::credential(std::string(message)));
}
std::unexpected<ServiceError> sign_in_stopped() {
  return service_fail(ServiceErrorKind::stopped, "The sign-in was stopped.");
}

// The hooks with every empty member replaced by the real one.
SignInHooks resolved_hooks(const SignInHooks& given) {
  SignInHooks hooks = given;
  if (!hooks.now_unix) hooks.now_unix = [] { return now_unix_seconds(); };
  if (!hooks.monotonic) hooks.monotonic = [] { return Clock::now(); };
  if (!hooks.sleep)
    hooks.sleep = [](milliseconds duration, const std::function<bool()>& stop) {
      // The end is fixed once, so slices that oversleep do not add up. Each slice lasts at most
      // the cancel poll interval and the last is cut to the remainder; `stop` is asked before the
      // time, so a wait that is both over and stopped answers false.
      const auto end = Clock::now() + duration;
      for (;;) {
        if (stop && stop()) return false;
        auto now = Clock::now();
        if (now >= end) return true;
        std::this_thread::sleep_for(std::min<Clock::duration>(end - now, http::kCancelPollInterval));
      }
    };
  if (!hooks.cancelled) hooks.cancelled = [] { return false; };
  return hooks;
}

using GrantFields = records::DeviceGrant;

// Null stands for both an absent member and one of another type, so callers need one test. The
// pointer refers into `object` and must not outlive it.
const std::string* text_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  return member != nullptr && member->is_string() ? &member->as_string() : nullptr;
}
std::optional<std::uint64_t> unsigned_member(const json::Value& object, std::string_view key) {
  const json::Value* member = object.find(key);
  if (member == nullptr || member->type() != json::Value::Type::unsigned_integer) return std::nullopt;
  return member->as_unsigned();
}

// The answer's six members and nothing else; a repeated member is refused before decoding.
std::optional<GrantFields> decode_grant(const SignInReply& reply) {
  if (!reply.keys_unique) return std::nullopt;
  auto grant = records::decode_device_grant(reply.body);
  if (!grant) return std::nullopt;
  return std::move(*grant);
}

// Ports are compared with the default filled in, so an address that spells out its scheme's
// default port matches one that omits it.
bool same_origin(const Url& a, const Url& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port_or_default() == b.port_or_default();
}

bool grant_valid(const AccountService& service, const GrantFields& grant) {
  const std::string expected = service.origin() + std::string(kVerifyPath);
  auto uri = Url::parse(grant.verification_uri);
  auto complete = Url::parse(grant.verification_uri_complete);
  if (!uri || !complete) return false;
  if (!user_code_well_formed(grant.user_code)) return false;
  if (!account::device_code_well_formed(grant.device_code)) return false;
  // These bounds also protect the later arithmetic: an interval of 0 would poll without waiting,
  // and a huge one could overflow when turned into milliseconds.
  if (grant.expires_in < 1 || grant.expires_in > kMaxApprovalWindowSeconds) return false;
  if (grant.interval < 1 || grant.interval > kMaxPollIntervalSeconds) return false;
  // Compared as exact text, so even a trailing slash is refused. The complete address carries a
  // query and is therefore compared part by part below.
  if (grant.verification_uri != expected) return false;
  if (!same_origin(*complete, *uri) || complete->pathname() != uri->pathname()) return false;
  // The origin and path comparison ignores the fragment and any user name or password, so they are
  // ruled out separately.
  if (complete->fragment || !complete->username.empty() || !complete->password.empty()) return false;
  // Exactly one query pair, "user_code" naming this grant's code.
  const std::string query = complete->query.value_or("");
  if (query.find('&') != std::string::npos || query.find(';') != std::string::npos) return false;
  // For the code ABCD-EFGH the query must be exactly "user_code=ABCD-EFGH"; a missing query
  // becomes empty text and fails here.
  return query == "user_code=" + grant.user_code;
}

std::string token_request_body(std::string_view device_code) {
  json::Writer writer(256);
  writer.begin_object();
  writer.key("grant_type");
  writer.string(kDeviceGrantType);
  writer.key("device_code");
  writer.string(device_code);
  writer.key("client_id");
  writer.string(kDesktopClientId);
  writer.end_object();
  return std::move(writer).finish().value_or(std::string());
}

std::string client_request_body() {
  json::Writer writer(64);
  writer.begin_object();
  writer.key("client_id");
  writer.string(kDesktopClientId);
  writer.end_object();
  return std::move(writer).finish().value_or(std::string());
}

// Expects the body of a 200 reply and `now` in Unix seconds. No member gets a default: the session
// is filled only after every check has passed, and the origin and cookie name must be those that
// follow from the service's own origin.
ServiceResult<ManagedSession> session_from_token(const AccountService& service, const json::Value& body,
                                                 double now) {
  auto* access = text_member(body, "access_token");
  const json::Value* expires_at = body.find("expiresAt");
  if (access == nullptr || expires_at == nullptr || !expires_at->is_number()) return sign_in_unexpected();
  const json::Value* ok = body.find("ok");
  if (ok == nullptr || !ok->is_bool() || !ok->as_bool()) return sign_in_unexpected();
  auto* token_type = text_member(body, "token_type");
  if (token_type == nullptr || *token_type != "Bearer") return sign_in_unexpected();
  auto* value = text_member(body, "value");
  if (value == nullptr || *value != *access) return sign_in_unexpected();
  // The token has to satisfy the same form check as a device code.
  if (!account::device_code_well_formed(*access)) return sign_in_unexpected();
  auto* origin = text_member(body, "origin");
  if (origin == nullptr || *origin != service.origin()) return sign_in_unexpected();
  auto* cookie = text_member(body, "cookieName");
  if (cookie == nullptr || *cookie != expected_cookie_name(service.origin())) return sign_in_unexpected();
  auto lifetime = unsigned_member(body, "expires_in");
  if (!lifetime || *lifetime < 1 || *lifetime > kMaxTokenLifetimeSeconds) return sign_in_unexpected();
  double expiry = expires_at->as_double();
  // With `now` at 1,000 an expiry is accepted above 1,000 and up to 605,860. The finite test comes
  // first because NaN and infinity have no usable place in that range.
  if (!std::isfinite(expiry) || !(expiry > now) || expiry > now + kMaxTokenExpiryAheadSeconds)
    return sign_in_unexpected();

  ManagedSession session;
  session.version = 1;
  session.origin = service.origin();
  session.cookie_name = std::string(expected_cookie_name(service.origin()));
  session.value = *access;
  // The reply counts in Unix seconds; the session stores the time relative to the reference epoch.
  session.expires_at = expiry - kReferenceEpochOffset;
  session.transport = std::string(kNativeBearerTransport);
  HALVO_TRY_STATUS(ManagedSession::check_gateway(service, session, false));
  return session;
}

// Tests for overflow before adding, then applies the cap: 20 becomes 25, while 58 would become 63
// and is held at 60.
std::uint64_t slowed_down(std::uint64_t interval) {
  std::uint64_t raised = interval > UINT64_MAX - kSlowDownStepSeconds ? UINT64_MAX : interval + kSlowDownStepSeconds;
  return std::min(raised, kMaxPollIntervalSeconds);
}

}  // namespace

std::string_view expected_cookie_name(std::string_view origin) {
  return origin.starts_with("https:") ? kSecureCookieName : kPlainCookieName;
}

bool user_code_well_formed(std::string_view code) {
  // The length is tested first so that reading index 4 is valid. The alphabet lacks I, O, 0 and 1,
  // so a code with one of them is refused.
  if (code.size() != 9 || code[4] != '-') return false;
  for (std::size_t i = 0; i < code.size(); ++i)
    if (i != 4 && kUserCodeAlphabet.find(code[i]) == std::string_view::npos) return false;
  return true;
}

ServiceResult<ManagedSession> run_device_sign_in(const AccountService& service,
                                                 const std::function<void(SignInPrompt)>& prompt_sink,
                                                 const SignInHooks& given) {
  const SignInHooks hooks = resolved_hooks(given);

  // Only the user's cancel can stop this request, because the approval window is not known until
  // the grant arrives.
  auto code_reply = post_sign_in_json(service, kDeviceCodePath, client_request_body(), hooks.cancelled);
  if (!code_reply) {
    if (code_reply.error().kind == ServiceErrorKind::stopped) return sign_in_stopped();
    return std::unexpected(std::move(code_reply.error()));
  }
  if (code_reply->status != 200) return std::unexpected(settings_account::sign_in_refused(code_reply->status, kDeviceCodePath));
  auto grant = decode_grant(*code_reply);
  if (!grant || !grant_valid(service, *grant)) return sign_in_unexpected();

  // The sink runs on this thread, once, and must return before polling can begin. An empty sink is
  // allowed.
  if (prompt_sink)
    prompt_sink(SignInPrompt{grant->verification_uri, grant->verification_uri_complete, grant->user_code,
                             grant->expires_in});

  // Counted on the monotonic clock, so a change of the wall clock neither shortens nor extends the
  // window.
  const auto deadline = hooks.monotonic() + seconds(grant->expires_in);
  auto past_deadline = [&] { return hooks.monotonic() >= deadline; };
  auto stop = [&] { return hooks.cancelled() || past_deadline(); };
  // A stop is the user's cancel, or else the approval window ending.
  auto stopped = [&]() -> std::unexpected<ServiceError> {
    // The cancel is asked first, so one that coincides with the deadline is still reported as
    // stopped, not as expired.
    if (hooks.cancelled()) return sign_in_stopped();
    return sign_in_session_error(kSignInExpired);
  };

  const std::string body = token_request_body(grant->device_code);
  std::uint64_t interval = grant->interval;
  for (;;) {
    // Waiting comes before every poll. If the interval is longer than the time left, say 60 s in a
    // 5 s window, `stop` ends the sleep at the deadline and no poll is sent. The second `stop()`
    // catches a stop that arises just as the sleep completes.
    if (!hooks.sleep(milliseconds(interval * 1000), stop) || stop()) return stopped();
    auto reply = post_sign_in_json(service, kDeviceTokenPath, body, stop);
    if (!reply) {
      if (reply.error().kind == ServiceErrorKind::stopped) return stopped();
      // An unreachable service may come back within the window, so it is treated like a busy one;
      // other request errors end the flow.
      if (reply.error().kind == ServiceErrorKind::unreachable) {
        interval = slowed_down(interval);
        continue;
      }
      return std::unexpected(std::move(reply.error()));
    }
    const std::uint16_t status = reply->status;
    // Only replies that parsed as JSON get this far. A 503 with an HTML body has already become an
    // error in `post_sign_in_json` and ended the flow.
    if (status == 429 || status >= 500) {
      interval = slowed_down(interval);
      continue;
    }
    // The wall clock is read only now, so the expiry is judged at the time the token arrived.
    if (status == 200) return session_from_token(service, reply->body, hooks.now_unix());
    if (status != 400) return std::unexpected(settings_account::sign_in_refused(status, kDeviceTokenPath));
    auto* error = text_member(reply->body, "error");
    if (error == nullptr) return sign_in_unexpected();
    // Keeps the current interval, including any earlier raise; it never drops back to the grant's
    // value.
    if (*error == "authorization_pending") continue;
    if (*error == "slow_down") {
      interval = slowed_down(interval);
      continue;
    }
    if (*error == "access_denied") return sign_in_session_error(kSignInDeclined);
    if (*error == "expired_token") return sign_in_session_error(kSignInExpired);
    if (*error == "invalid_grant") return sign_in_session_error(kSignInInvalid);
    return sign_in_unexpected();
  }
}

}  // namespace halvo::settings_account_login
