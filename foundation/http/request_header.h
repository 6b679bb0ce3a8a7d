#pragma once
// The request headers a credential makes (chat::credential_headers), as the HTTP layer sends them.

#include <string>
#include <vector>

#include "foundation/secret_bytes.h"

namespace halvo::chat {

// A request header. A sensitive value is kept out of logs and debug output, and wiped.
struct Header {
  std::string name;
  SecretBytes value;
  bool sensitive = false;
};
using Headers = std::vector<Header>;

}  // namespace halvo::chat
