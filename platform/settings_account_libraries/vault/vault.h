#pragma once
// The password vault: the user's saved website credentials, all in one item of the desktop's
// Secret Service (default collection), its secret a compact JSON list of entries.
//
//   auto listing = HALVO_TRY(vault::list_credentials());                 // no passwords
//   auto saved = HALVO_TRY(vault::save_credential("Mail", "me", "pw", std::nullopt));
//   auto password = HALVO_TRY(vault::reveal_password(saved.front().id));  // after owner verification
//
// Every request is one transaction on a thread of its own with its own connection and session:
// load, check, change, compare again, write, read back. Nothing is cached between requests.
// Blocking: call from a worker thread.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "foundation/secret_bytes.h"
#include "foundation/service_error.h"

namespace halvo::vault {

inline constexpr std::size_t kMaxEntries = 256;
inline constexpr std::size_t kMaxTitleBytes = 512;
inline constexpr std::size_t kMaxUsernameBytes = 1'024;
inline constexpr std::size_t kMaxPasswordBytes = 4'096;
inline constexpr std::size_t kMaxVaultBytes = 2'097'152;
inline constexpr std::chrono::seconds kTransactionDeadline{120};
inline constexpr const char* kItemLabel = "Halvo Password Vault";
inline constexpr const char* kServiceAttribute = "com.halvo.bar.password-vault.v1";
inline constexpr const char* kContentType = "application/json";

inline constexpr std::string_view kStorageUnavailable =
    "Encrypted Secret Service storage is unavailable or access was refused.";
inline constexpr std::string_view kTimedOut = "Secret Service timed out. Load the vault before repeating a change.";
inline constexpr std::string_view kNoDefaultCollection =
    "No persistent default Secret Service collection is available. Configure your desktop keyring.";
inline constexpr std::string_view kTemporaryKeyring =
    "The default keyring is temporary. Choose a persistent default collection.";
inline constexpr std::string_view kLocked =
    "The password collection is locked. Unlock it in your desktop keyring and try again.";
inline constexpr std::string_view kUndecodable = "The vault could not be decoded. No changes were saved.";
inline constexpr std::string_view kNotFound = "Credential was not found.";
inline constexpr std::string_view kFull = "The local vault holds up to 256 credentials.";
inline constexpr std::string_view kCannotEncode = "Could not encode the vault.";
inline constexpr std::string_view kStorageLimit =
    "The local vault has reached its storage limit. No changes were saved.";
inline constexpr std::string_view kChangedElsewhere =
    "The vault changed in another application. Load it again before editing.";
inline constexpr std::string_view kUnconfirmed =
    "The vault change could not be confirmed. Load the vault before trying again.";
inline constexpr std::string_view kFieldsInvalid = "Enter a title and password within the allowed length.";
inline constexpr std::string_view kUnavailable = "The vault is unavailable.";

// One stored credential; its password is wiped when released.
struct Entry {
  std::string id;
  std::string title;
  std::string username;
  std::string password;

  Entry() = default;
  Entry(std::string id_, std::string title_, std::string username_, std::string password_)
      : id(std::move(id_)), title(std::move(title_)), username(std::move(username_)), password(std::move(password_)) {}
  Entry(Entry&&) noexcept = default;
  Entry& operator=(Entry&& other) noexcept {
    wipe(password);
    id = std::move(other.id), title = std::move(other.title), username = std::move(other.username);
    password = std::move(other.password);
    return *this;
  }
  Entry(const Entry&) = delete;
  Entry& operator=(const Entry&) = delete;
  ~Entry() { wipe(password); }
};

struct EntrySummary {
  std::string id;
  std::string title;
  std::string username;
  friend bool operator==(const EntrySummary&, const EntrySummary&) = default;
};

struct List {};
struct Save {
  std::string title;
  std::string username;
  SecretBytes password;
  std::optional<std::string> id;
};
struct Delete {
  std::string id;
};
struct Reveal {
  std::string id;
};
using VaultRequest = std::variant<List, Save, Delete, Reveal>;

struct Listing {
  std::vector<EntrySummary> entries;
};
struct Password {
  SecretBytes text;
};
struct Failure {
  std::string message;
};
using VaultAnswer = std::variant<Listing, Password, Failure>;

bool is_canonical_entry_id(std::string_view text);
bool entry_fields_valid(std::string_view title, std::string_view username, std::string_view password);
ServiceResult<void> check_credential_id(std::string_view id);
ServiceResult<std::vector<Entry>> decode_vault(std::string_view bytes);
// The compact vault text, in a buffer that is wiped when released.
ServiceResult<SecretBytes> encode_vault(const std::vector<Entry>& list);
std::map<std::string, std::string> item_attributes();

// The transaction itself, bounded by `deadline`.
VaultAnswer execute(const VaultRequest& request, std::chrono::steady_clock::time_point deadline);
// Runs one transaction on a new thread under the 120-second deadline and waits for it.
VaultAnswer run_request(VaultRequest request);
ServiceResult<std::vector<EntrySummary>> check_listing(VaultAnswer answer);

ServiceResult<std::vector<EntrySummary>> list_credentials();
ServiceResult<std::vector<EntrySummary>> save_credential(std::string_view title, std::string_view username,
                                                         std::string_view password, std::optional<std::string_view> id);
ServiceResult<std::vector<EntrySummary>> delete_credential(std::string_view id);
ServiceResult<SecretBytes> reveal_password(std::string_view id);

}  // namespace halvo::vault
