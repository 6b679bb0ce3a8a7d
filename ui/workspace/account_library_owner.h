#pragma once
// The owner side of the account libraries: one panel request at a time, run under the owner's
// lock through a library session that is opened lazily and replaced whenever the account, the
// service ownership generation or the owner's claim changes; the check made when the panel is
// left; and the saved links load for the interface's link lists. All of it blocks and runs on
// worker threads.
//
//   auto reply = run_library_request(owner, claim, *slot, opening);    // worker thread

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "ui/account_libraries/account_libraries_panel.h"
#include "ui/personal_apps/account_link.h"
#include "ui/workspace/account_library_release.h"

namespace halvo::workspace {

inline constexpr std::string_view kLibraryOwnerRetired = "The account library owner was retired.";
inline constexpr std::string_view kSavedLinksOwnerRetired = "The saved links owner was retired.";
inline constexpr std::string_view kLibraryRequestUnavailable = "The library request is unavailable.";
inline constexpr std::string_view kLibraryRequestTaken = "The library request has already been dispatched.";
inline constexpr std::string_view kSavedLinksUnexpected = "The saved links owner returned an unexpected result.";
inline constexpr std::string_view kUnsafeBookmark = "The saved bookmark URL is unsafe.";

// What opening a library session for the current account needs.
struct LibraryOpening {
  ui::personal_apps::AccountLink link;
  std::string account_id;
  std::string account;          // "origin:account id"
  std::uint64_t generation = 0; // the service ownership generation
  std::string data_directory;   // the libraries live in its "Browser" folder
};
using LibrarySessionOpener = std::function<ServiceResult<std::shared_ptr<LibrarySession>>(const LibraryOpening&)>;
ServiceResult<std::shared_ptr<LibrarySession>> open_library_session(const LibraryOpening& opening);

using ClaimHandle = std::shared_ptr<ui::account_libraries::LibraryOwnerClaim>;

ui::account_libraries::LibraryOutcome run_library_request(AccountLibraryOwner& owner, const ClaimHandle& claim,
                                                          ui::account_libraries::LibraryRequestSlot& slot,
                                                          const LibraryOpening& opening,
                                                          const LibrarySessionOpener& open = open_library_session);

// On leaving the panel and at the quit: a session of the leaving account and generation is
// confirmed, its pending enrollment ended and the session released; a refusal is handed back and
// the session kept.
std::optional<std::string> check_library_session(AccountLibraryOwner& owner, std::string_view account,
                                                 std::uint64_t generation,
                                                 const LibrarySessionCheck& check = check_library_session_current);

// The saved links of the bound account.
std::expected<std::vector<account_libraries::Bookmark>, std::string> load_saved_links(
    AccountLibraryOwner& owner, const ClaimHandle& claim, const LibraryOpening& opening,
    const LibrarySessionOpener& open = open_library_session);

}  // namespace halvo::workspace
