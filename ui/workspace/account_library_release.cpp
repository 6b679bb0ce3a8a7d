#include "ui/workspace/account_library_release.h"

namespace halvo::workspace {

std::optional<std::string> check_library_session_current(const LibrarySession& session) {
  auto bound = session.check_current();
  if (!bound) return bound.error().message;
  return std::nullopt;
}

std::optional<std::string> release_account_library(const AccountLibraryRelease& release,
                                                   const LibrarySessionCheck& check) {
  if (!release.owner) return std::string(kLibraryOwnershipUnavailable);
  auto guard = release.owner->lock.lock();
  // A holder failed while changing the owner: its session may be half-replaced.
  if (guard.poisoned()) return std::string(kLibraryOwnershipUnavailable);
  auto& owner = *release.owner;
  if (!owner.session || owner.generation != release.expected_generation) return std::nullopt;
  if (auto refused = check(*owner.session)) return refused;
  owner.session.reset();
  return std::nullopt;
}

}  // namespace halvo::workspace
