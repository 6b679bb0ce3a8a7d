#pragma once
// Saved links: the account's titled web links, one JSON file "bookmarks.json" in the account's
// private library directory. Every change is written, read back and compared before it is
// reported as saved, and is refused or reported as possibly committed when the native account
// session changed meanwhile.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/records/saved_link_records.h"
#include "platform/private_storage/private_storage.h"
#include "platform/settings_account_libraries/session/native_session.h"

namespace halvo::account_libraries {

inline constexpr std::size_t kMaxLinks = 4'096;
inline constexpr std::size_t kMaxLinkTitleBytes = 8'192;
inline constexpr std::size_t kMaxLinkUrlBytes = 16'384;
inline constexpr std::string_view kLinksFile = "bookmarks.json";
inline constexpr std::string_view kUnsafeLinks = "Saved links could not be read safely. Their data has been preserved.";
inline constexpr std::string_view kWriteBusy = "The bookmark owner was retired or another save is in progress.";
inline constexpr std::string_view kChangedWhileSaving =
    "The account changed while saving. The bookmark change may already have committed; sign in to the original "
    "account and reload.";

// One saved link of bookmarks.json, the strict two-member record.
using Bookmark = records::Bookmark;

bool is_saveable_link(std::string_view url);
bool validate_links(const std::vector<Bookmark>& links);
ServiceResult<std::string> encode_links(const std::vector<Bookmark>& links);
std::optional<std::vector<Bookmark>> decode_links(std::string_view bytes);

// What the saved-links operations need of the session.
struct LinksContext {
  const private_storage::PrivateStore& store;
  const std::string& unscoped_directory;
  const BindingCheck& binding;
  const LibraryLease& lease;
};

ServiceResult<std::vector<Bookmark>> load_links(const private_storage::PrivateStore& store);
ServiceResult<std::vector<Bookmark>> read_legacy_links(const std::string& unscoped_directory, std::uint8_t source);
ServiceResult<std::vector<Bookmark>> save_links(const LinksContext& context, const std::vector<Bookmark>& links);
ServiceResult<std::vector<Bookmark>> save_link(const LinksContext& context, std::string_view title,
                                               std::string_view url, const std::optional<std::string>& previous_url);
ServiceResult<std::vector<Bookmark>> remove_link(const LinksContext& context, std::string_view url);
ServiceResult<std::vector<Bookmark>> import_legacy_links(const LinksContext& context, std::uint8_t source,
                                                         const std::vector<Bookmark>& reviewed);

}  // namespace halvo::account_libraries
