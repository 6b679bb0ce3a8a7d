#pragma once
// The account libraries owner that the workspace shares with the account libraries panel, and
// the release of the session the previous service owner opened when the workspace changes the
// ownership of its account-bound services. The release runs off the main thread: it takes the
// owner's lock and checks the session against the native account session.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/poisonable_mutex.h"
#include "platform/settings_account_libraries/session/library_session.h"
#include "ui/account_libraries/account_libraries_panel.h"

namespace halvo::workspace {

inline constexpr std::string_view kLibraryOwnershipUnavailable = "Account library ownership is unavailable.";

// A lock around the optional library session and the generation it was opened under.
struct AccountLibraryOwner {
  PoisonableMutex lock;
  // Guarded by `lock`.
  std::shared_ptr<LibrarySession> session;
  std::uint64_t generation = 0;
  // The claim and the account identity ("origin:account id") the session was opened under.
  std::shared_ptr<ui::account_libraries::LibraryOwnerClaim> claim;
  std::string account;
};

// Whether a session is still bound to the native account session that opened it: none when
// it is, else the refusal.
using LibrarySessionCheck = std::function<std::optional<std::string>(const LibrarySession&)>;
// The library's own check: the stored native session must still give the binding's digest.
std::optional<std::string> check_library_session_current(const LibrarySession& session);

struct AccountLibraryRelease {
  std::shared_ptr<AccountLibraryOwner> owner;
  // The generation the workspace expects the previous owner's session to have.
  std::uint64_t expected_generation = 0;
  // Keeps the workspace's service state alive until the release ends.
  std::shared_ptr<const void> service_state;
};

// Closes the owner's session when it is of the expected generation and still bound; a session
// of another generation is left open. None on success, else the failure sentence (the session
// then stays). Blocking.
std::optional<std::string> release_account_library(const AccountLibraryRelease& release,
                                                   const LibrarySessionCheck& check = check_library_session_current);

}  // namespace halvo::workspace
