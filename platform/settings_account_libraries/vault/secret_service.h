#pragma once
// A Secret Service client for one vault transaction: its own session-bus connection and one
// "dh-ietf1024-sha256-aes128-cbc-pkcs7" session, never a plain one. Every call is bounded by
// the transaction's deadline. Secrets and key material are wiped when released.

#include <map>

#include "foundation/secret_transport/secret_transport.h"
#include <optional>
#include <string>
#include <vector>

#include "foundation/secret_bytes.h"
#include "platform/settings_account_libraries/bus_call.h"

namespace halvo::vault {

struct StoredSecret {
  SecretBytes value;
  std::string content_type;
};

class SecretServiceSession {
 public:
  SecretServiceSession() = default;
  SecretServiceSession(const SecretServiceSession&) = delete;
  SecretServiceSession& operator=(const SecretServiceSession&) = delete;
  ~SecretServiceSession();

  void set_deadline(account_libraries::Clock::time_point deadline) { bus_.set_deadline(deadline); }
  bool expired() const { return bus_.expired(); }

  // Connects and agrees on the session key. False on any failure.
  bool open();
  // The object path an alias names ("/" for none); none when the call failed.
  std::optional<std::string> read_alias(const char* alias);
  // The Locked property of a collection or an item.
  std::optional<bool> locked(const std::string& path, bool item);
  std::optional<std::vector<std::string>> search_items(const std::string& collection,
                                                       const std::map<std::string, std::string>& attributes);
  std::optional<StoredSecret> get_secret(const std::string& item);
  bool set_secret(const std::string& item, std::string_view value, const char* content_type);
  // The created item's path; none when the call or its prompt failed or was dismissed.
  std::optional<std::string> create_item(const std::string& collection, const char* label,
                                         const std::map<std::string, std::string>& attributes, std::string_view value,
                                         const char* content_type);

 private:
  int append_secret(sd_bus_message* m, std::string_view value, const char* content_type);
  bool run_prompt(const std::string& prompt, std::string& created);

  account_libraries::DeadlineBus bus_;
  std::string session_;
  secret_transport::SessionKey key_;
};

}  // namespace halvo::vault
