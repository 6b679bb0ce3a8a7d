#pragma once
// A native bearer session of `account` at `origin`, valid for the next hour, as a finished
// sign-in stores it; `fill` makes sessions of one test tell apart.

#include <string>

#include "platform/accounts/managed_session.h"

namespace halvo::testing {

inline ManagedSession native_session(const std::string& origin, char fill, std::string account = "acct-1") {
  ManagedSession session;
  session.version = 1;
  session.origin = origin;
  session.cookie_name = "halvo_session";
  session.value = std::string(kSessionValueLength, fill);
  session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
  session.account_id = std::move(account);
  session.transport = std::string(kNativeBearerTransport);
  return session;
}

}  // namespace halvo::testing
