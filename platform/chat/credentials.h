#pragma once
// What a chat or Vey request needs of the account session and the credential store. The
// account subsystem supplies the implementation; the chat clients only call it.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/http/http_transport.h"
#include "foundation/service_error.h"

namespace halvo::platform::chat {

using http::HeaderField;

// The request headers of one request to `url` (the provider origin and either the session
// cookie or "Authorization: Bearer ..."), or a kind-1 error that the clients return unchanged.
using CredentialHeaders = std::function<ServiceResult<std::vector<HeaderField>>(std::string_view url)>;

// A stored credential: an account session or a provider key. Only the account subsystem can
// look inside; the clients ask it for headers.
struct ChatCredential {
  CredentialHeaders headers;
};

}  // namespace halvo::platform::chat
