#pragma once
// The personal apps catalogue: the account's small web apps, fetched from the account service
// and checked whole before anything is shown, and the service paths an app page opens.
//
//   auto [flag, watch] = personal_apps::make_cancel_flag();
//   auto runtime = HALVO_TRY(settings_account::account_worker_runtime());
//   auto catalog = runtime.block_on([&] { return personal_apps::fetch_catalog(service, session, watch); });
//   // from any thread, to stop it: flag.set(true);

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/accounts/account_service.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::personal_apps {

inline constexpr std::size_t kMaxApps = 512;
inline constexpr std::size_t kMaxCatalogBytes = 2'097'152;
inline constexpr std::size_t kMaxNameCharacters = 120;
inline constexpr std::size_t kMaxDescriptionCharacters = 2'000;
inline constexpr std::size_t kMaxVersionCharacters = 256;
inline constexpr std::size_t kMaxUpdatedAtCharacters = 64;
// An invitation code is 32 to 128 bytes, both included.
inline constexpr std::size_t kMinInvitationBytes = 32;
inline constexpr std::size_t kMaxInvitationBytes = 128;
inline constexpr std::string_view kCatalogPath = "/halvo/v1/apps";
inline constexpr std::string_view kAppPathPrefix = "/apps/";
inline constexpr std::string_view kClaimPath = "/halvo/v1/apps/claim";
inline constexpr std::string_view kCannotClaim =
    "The saved account session cannot claim a private app page. Sign in again.";

struct PersonalApp {
  std::string id;
  std::string name;
  std::string description;
  std::string active_version;
  std::string updated_at;
  std::string open_path;
  bool can_edit = false;
  friend bool operator==(const PersonalApp&, const PersonalApp&) = default;
};

struct Catalog {
  std::vector<PersonalApp> apps;
};

// The saved copy of one account's catalogue: which account it belongs to, and its apps.
struct Inventory {
  std::string origin;
  std::string ns;  // "namespace"
  std::vector<PersonalApp> apps;
};
inline constexpr std::uint64_t kInventoryLimit = 2'097'152;
// The JSON object with exactly "origin", "namespace" and "apps" (a missing or repeated member
// fails).
Result<std::string> encode_inventory(const Inventory& inventory);
Result<Inventory> decode_inventory(std::string_view text);
// The saved copy's entry name: the lower-case hex SHA-256 of origin, a line feed and namespace,
// then ".json" (69 characters, one plain file name).
std::string inventory_entry_name(std::string_view origin, std::string_view ns);
// The private store of the saved copies, limited to 2 MiB per entry; fails with the opening's
// text alone.
Result<private_storage::PrivateStore> open_catalogue_store(const std::string& directory);

struct NewApp {};
struct App {
  std::string id;
};
struct Invitation {
  std::string token;
};
using AppPage = std::variant<NewApp, App, Invitation>;

// A watched boolean: the caller keeps the flag and raises it (or drops it) to stop a refresh;
// the fetch holds the watch.
class CancelState;
class CancelFlag {
 public:
  explicit CancelFlag(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  CancelFlag(CancelFlag&&) noexcept = default;
  CancelFlag& operator=(CancelFlag&&) noexcept;
  ~CancelFlag();
  void set(bool value) const;

 private:
  void close();
  std::shared_ptr<CancelState> state_;
};

class CancelWatch {
 public:
  explicit CancelWatch(std::shared_ptr<CancelState> state) : state_(std::move(state)) {}
  // The value now and the count of changes so far.
  std::pair<bool, std::uint64_t> read() const;
  // True after any change since `seen`, or once the flag is gone.
  bool changed_since(std::uint64_t seen) const;

 private:
  std::shared_ptr<CancelState> state_;
};

std::pair<CancelFlag, CancelWatch> make_cancel_flag(bool initial = false);

// Decodes the reply's catalogue, checks it and the session once more; cancelled refreshes end
// with refresh_cancelled(). Blocking: run it on the account worker runtime.
ServiceResult<Catalog> fetch_catalog(const AccountService& service, const ManagedSession& session,
                                     const CancelWatch& cancel);
// Decodes a reply body as the catalogue record: an object with "apps" (other members skipped,
// a repeated "apps" refused) or the one-element array form, nothing but white space after it.
// Any failure is the one sentence "The personal-app catalog could not be read.".
ServiceResult<Catalog> decode_catalog(std::string_view body);
// True when the whole list meets every limit. An empty list is valid.
bool validate_catalog(const std::vector<PersonalApp>& apps);
// The lowercase hyphenated form of a 36-byte UUID text, when it equals the text ignoring case.
std::optional<std::string> canonical_app_id(std::string_view text);
// The service-relative path of a page; the error text names the refused identifier or token.
Result<std::string> app_page_path(const AppPage& page);
ServiceError refresh_cancelled();

// A short-lived claim of one private app page, as the account service issues it.
struct PrivatePageClaim {
  std::string page_url;  // the page on the account's origin
  std::string token;     // the page's session secret (a secret: never logged or shown)
  std::string binding;   // the account binding the claim was issued for
  double expires = 0;    // seconds since the Unix epoch
};
// Asks the account service for a claim of the page at `path` (as app_page_path forms it), with
// the native bearer session only; any other session fails with kCannotClaim. The reply is the
// JSON object {"ok":true,"url":…,"token":…,"binding":…,"expiresAt":…}; anything else is the
// account requests' unexpected reply. Blocking: run it on the account worker runtime.
ServiceResult<PrivatePageClaim> claim_private_page(const AccountService& service, const ManagedSession& session,
                                                   std::string_view path, const CancelWatch& cancel);

}  // namespace halvo::personal_apps
