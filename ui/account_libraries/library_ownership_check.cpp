/*
 * Confirms a retired session under its owner's lock and drops the reference only on success, so a
 * failed check leaves the session in place.
 */
#include "ui/account_libraries/library_ownership_check.h"

namespace halvo::ui::account_libraries {

std::optional<std::string> check_retired_library(PoisonableMutex& lock, std::shared_ptr<LibrarySession>& session) {
  auto guard = lock.lock();
  if (guard.poisoned()) return std::string(kOwnershipUnavailable);
  if (!session) return std::nullopt;
  if (auto bound = session->check_current(); !bound) return bound.error().message;
  session.reset();
  return std::nullopt;
}

}  // namespace halvo::ui::account_libraries
