#pragma once
// Where Personal Apps finds its account: the state directory holding the credential store, the
// gateway origin and the stored session's key. A plain record, so the workspace can hold one
// without the panel's headers.

#include <string>

namespace halvo::ui::personal_apps {

struct AccountLink {
  std::string state_directory;  // holds the credential store ("secrets")
  std::string origin;           // the gateway origin
  std::string credential_key;   // the stored session's key
};

}  // namespace halvo::ui::personal_apps
