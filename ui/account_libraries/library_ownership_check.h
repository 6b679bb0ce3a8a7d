#pragma once
// The check that follows an account change: the library session the replaced owner held must
// still be bound to the native account session that opened it. It runs on a worker thread
// under that owner's lock; the session is released once confirmed.
//
//   auto failure = check_retired_library(owner->lock, owner->session);   // worker thread

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/poisonable_mutex.h"
#include "platform/settings_account_libraries/session/library_session.h"

namespace halvo::ui::account_libraries {

inline constexpr std::string_view kOwnershipUnavailable = "Account library ownership is unavailable.";

// None when `session` (guarded by `lock`) is absent or still bound, else the sentence; a lock
// a holder failed under gives `kOwnershipUnavailable`. A confirmed session is released. Blocking.
std::optional<std::string> check_retired_library(PoisonableMutex& lock, std::shared_ptr<LibrarySession>& session);

}  // namespace halvo::ui::account_libraries
