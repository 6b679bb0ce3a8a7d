#pragma once
// The account libraries session: the handle through which every library request (saved
// links, the password vault, mobile pairing, managed device keys) runs for one verified
// account, bound to the native account session that opened it. A result reaches the caller
// only after that binding has been confirmed again.
//
//   auto token = NativeSessionToken::create();
//   auto session = HALVO_TRY(LibrarySession::open(service, "acct-1", token, data_directory));
//   auto lease = NativeSessionToken::issue_lease(token);
//   auto links = HALVO_TRY(session->dispatch(lease, account_libraries::LoadLinks{}));
//
// Blocking; runs on the panel's worker threads.

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "foundation/poisonable_mutex.h"
#include "platform/private_storage/private_storage.h"
#include "platform/settings_account_libraries/mobile/pairing.h"
#include "platform/settings_account_libraries/session/device_keys.h"
#include "platform/settings_account_libraries/session/native_session.h"
#include "platform/settings_account_libraries/session/saved_links.h"
#include "platform/settings_account_libraries/vault/vault.h"

namespace halvo {

inline constexpr std::uint64_t kLibraryStoreLimit = 2'097'152;

namespace account_libraries {

// The requests, in the order of their tags (0 to 15).
struct LoadLinks {};
struct PreviewLegacyLinks {
  std::uint8_t source = 0;
};
struct ImportLegacyLinks {
  std::uint8_t source = 0;
  std::vector<Bookmark> reviewed;
};
struct SaveLink {
  std::string title;
  std::string url;
  std::optional<std::string> previous_url;
};
struct RemoveLink {
  std::string url;
};
struct ListCredentials {};
struct SaveCredential {
  std::string title;
  std::string username;
  SecretBytes password;
  std::optional<std::string> id;
};
struct DeleteCredential {
  std::string id;
};
struct RevealPassword {
  std::string id;
};
struct StartPairing {  // also reviews the managed device keys
  std::string host;
};
struct PairingStatus {};
struct CancelPairing {};
struct ListDeviceKeys {};  // reviews the managed device keys again
struct ApprovePairing {};
struct EndEnrollment {};
struct RevokeDeviceKey {
  std::string device_id;
};

using LibraryRequest =
    std::variant<LoadLinks, PreviewLegacyLinks, ImportLegacyLinks, SaveLink, RemoveLink, ListCredentials,
                 SaveCredential, DeleteCredential, RevealPassword, StartPairing, PairingStatus, CancelPairing,
                 ListDeviceKeys, ApprovePairing, EndEnrollment, RevokeDeviceKey>;

// A pairing or device-key result comes with a copy of the device inventory.
struct PairingResult {
  std::optional<mobile::PairingSnapshot> pairing;
  std::vector<mobile::ManagedDeviceKey> inventory;
};
using LibraryResult = std::variant<std::vector<Bookmark>, std::vector<vault::EntrySummary>, SecretBytes, PairingResult>;

}  // namespace account_libraries

class LibrarySession {
 public:
  // `private_data_directory` is the application's private data directory; the libraries live in
  // its "Browser" folder. Writes nothing.
  static ServiceResult<std::shared_ptr<LibrarySession>> open(const AccountService& service,
                                                             std::string_view account_id,
                                                             std::shared_ptr<NativeSessionToken> token,
                                                             std::string_view private_data_directory);

  ServiceResult<account_libraries::LibraryResult> dispatch(const LibraryLease& lease,
                                                           account_libraries::LibraryRequest request);
  // Advances the token's generation and ends the pairing of the generation before it.
  ServiceResult<mobile::PairingSnapshot> cancel_enrollment();

  const account_libraries::BindingCheck& binding() const { return pairing_->binding(); }
  // Still bound to the native account session that opened it (same generation, not past its
  // deadline); otherwise the refusal that asks to open the library again.
  ServiceResult<void> check_current() const { return binding().confirm_binding(); }
  const std::string& account_id() const { return account_id_; }
  const private_storage::PrivateStore& store() const { return store_; }
  const std::string& unscoped_directory() const { return unscoped_directory_; }

  LibrarySession(std::string account_id, private_storage::PrivateStore store, std::string unscoped_directory,
                 account_libraries::BindingCheck binding)
      : account_id_(std::move(account_id)),
        store_(std::move(store)),
        unscoped_directory_(std::move(unscoped_directory)),
        pairing_(std::make_unique<mobile::PairingOwner>(std::move(binding), account_id_)) {}

 private:
  ServiceResult<account_libraries::LibraryResult> run(const LibraryLease& lease,
                                                      account_libraries::LibraryRequest& request, bool& wrote_links);

  std::string account_id_;
  private_storage::PrivateStore store_;
  std::string unscoped_directory_;
  std::unique_ptr<mobile::PairingOwner> pairing_;
  account_libraries::DeviceInventory inventory_;
  PoisonableMutex operation_;
};

}  // namespace halvo
