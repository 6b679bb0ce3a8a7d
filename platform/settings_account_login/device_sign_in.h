#pragma once
// Signing in to the maker's account service by device authorization: ask for a one-time user
// code, hand the sign-in prompt to Settings (which opens the page in the browser), then poll
// until the user approved it. The result is a fresh "native_bearer" session without an account
// id; the account operation completes and stores it (platform/settings_account).
//
//   SignInHooks hooks;                          // system clock and real sleeps
//   hooks.cancelled = [&] { return cancel->load(); };
//   auto session = run_device_sign_in(service, [&](SignInPrompt p) { channel.send(std::move(p)); }, hooks);
//
// Blocking, on the account worker's thread; nothing is stored here.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/accounts/account_service.h"
#include "platform/accounts/managed_session.h"

namespace halvo::settings_account_login {

// Identifies the desktop application to the account service ("client_id").
inline constexpr std::string_view kDesktopClientId = "halvo-desktop";
inline constexpr std::string_view kDeviceCodePath = "/auth/device/code";
inline constexpr std::string_view kDeviceTokenPath = "/auth/device/token";
inline constexpr std::string_view kVerifyPath = "/auth/device/verify";
inline constexpr std::string_view kDeviceGrantType = "urn:ietf:params:oauth:grant-type:device_code";
inline constexpr std::string_view kUserCodeAlphabet = "ABCDEFGHJKLMNPQRSTUVWXYZ23456789";
inline constexpr std::size_t kMaxSignInReplyBytes = 32'768;
inline constexpr std::uint64_t kMaxApprovalWindowSeconds = 600;
inline constexpr std::uint64_t kMaxPollIntervalSeconds = 60;
inline constexpr std::uint64_t kSlowDownStepSeconds = 5;
inline constexpr std::uint64_t kMaxTokenLifetimeSeconds = 604'800;
// The token's "expiresAt" may lie a minute past its lifetime, for the service's clock.
inline constexpr double kMaxTokenExpiryAheadSeconds = 604'860;

inline constexpr std::string_view kSignInDeclined = "Account sign-in was declined.";
inline constexpr std::string_view kSignInExpired = "Account sign-in expired. Start again.";
inline constexpr std::string_view kSignInInvalid = "Account sign-in is invalid or already used. Start again.";

// What Settings shows while the user approves the sign-in in the browser.
struct SignInPrompt {
  std::string verification_uri;
  std::string verification_uri_complete;
  std::string user_code;
  std::uint64_t approval_seconds = 0;  // the grant's "expires_in", shown as it is
  friend bool operator==(const SignInPrompt&, const SignInPrompt&) = default;
};

// The flow's clocks and its waiting, replaceable so a test runs a 600 s approval window in
// milliseconds. Every member left empty means the real one.
struct SignInHooks {
  // Wall clock, Unix seconds with fraction (checks the token's expiry).
  std::function<double()> now_unix;
  // The clock of the approval deadline.
  std::function<std::chrono::steady_clock::time_point()> monotonic;
  // Waits `duration`; returns early (false) once `stop` answers true. The real one looks at
  // `stop` every 20 ms.
  std::function<bool(std::chrono::milliseconds duration, const std::function<bool()>& stop)> sleep;
  // Set from outside to abandon the flow: any wait or request in flight ends at once and the
  // flow fails with a `stopped` error.
  std::function<bool()> cancelled;
};

// The whole flow. Errors are the sentences of the sign-in (declined, expired, refused with the
// status and path, unreachable, unexpected response); a cancel gives kind `stopped`.
ServiceResult<ManagedSession> run_device_sign_in(const AccountService& service,
                                                 const std::function<void(SignInPrompt)>& prompt_sink,
                                                 const SignInHooks& hooks = {});

// "__Host-halvo_session" for an https origin, "halvo_session" otherwise.
std::string_view expected_cookie_name(std::string_view origin);
bool user_code_well_formed(std::string_view code);

}  // namespace halvo::settings_account_login
