#pragma once
// The sign-in's JSON exchange with the account service: a POST of a JSON object to the origin
// joined with a fixed path, the reply read whole (at most 32,768 bytes), from the requested URL,
// and parsed as JSON before its status is looked at.

#include <cstdint>
#include <functional>
#include <string_view>

#include "foundation/json/value.h"
#include "platform/accounts/account_service.h"

namespace halvo::settings_account_login {

struct SignInReply {
  std::uint16_t status = 0;
  json::Value body;
  bool keys_unique = false;  // an object whose top-level keys are all distinct
};

// Errors: unreachable ("The sign-in service could not be reached."), unexpected response
// (oversized, redirected or not JSON), or kind `stopped` once `stop` answered true.
ServiceResult<SignInReply> post_sign_in_json(const AccountService& service, std::string_view path,
                                             std::string_view body, const std::function<bool()>& stop);

// True when the text is one JSON object whose top-level keys are all distinct.
bool object_keys_unique(std::string_view text);

}  // namespace halvo::settings_account_login
