/*
 * Counts how many claims the owner of each endpoint and session pair holds, and refuses another
 * owner while that count is above zero. A claim adds to the count when it adopts a session id and
 * gives it back in its destructor; the entry goes with the last one. Claims point weakly to the
 * shared table, so they may outlive it.
 */
#include "platform/vey/session_owners.h"

namespace halvo::platform::vey {

SessionClaim::SessionClaim(std::weak_ptr<SessionOwners> owners, std::string endpoint, std::string owner)
    : owners_(std::move(owners)), endpoint_(std::move(endpoint)), owner_(std::move(owner)) {}

SessionClaim::~SessionClaim() {
  if (!session_) return;
  if (auto owners = owners_.lock()) owners->release(SessionOwners::key_of(endpoint_, *session_));
}

bool SessionClaim::adopt(std::string_view session_id) {
  // A claim keeps its first session. Adopting the same id again succeeds without a second take,
  // which the single release in the destructor could not balance.
  if (session_) return *session_ == session_id;
  auto owners = owners_.lock();
  if (!owners) return true;
  if (!owners->take(SessionOwners::key_of(endpoint_, session_id), owner_)) return false;
  session_ = std::string(session_id);
  return true;
}

// The endpoint's length first, so no endpoint and session pair reads as another.
std::string SessionOwners::key_of(std::string_view endpoint, std::string_view session_id) {
  // Endpoint "ab" with session "c" gives "2:abc", while "a" with "bc" gives "1:abc".
  return std::to_string(endpoint.size()) + ":" + std::string(endpoint) + std::string(session_id);
}

bool SessionOwners::take(const std::string& key, const std::string& owner) {
  std::lock_guard lock(mutex_);
  auto [found, inserted] = sessions_.try_emplace(key, Owned{owner, 0});
  if (!inserted && found->second.owner != owner) return false;
  ++found->second.claims;
  return true;
}

void SessionOwners::release(const std::string& key) {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(key);
  if (found == sessions_.end()) return;
  if (--found->second.claims == 0) sessions_.erase(found);
}

ServiceResult<std::shared_ptr<SessionClaim>> SessionOwners::claim(std::string_view endpoint,
                                                                  std::string_view session_id,
                                                                  std::string_view owner) {
  auto made = std::make_shared<SessionClaim>(weak_from_this(), std::string(endpoint), std::string(owner));
  // On refusal session_ is still unset, so destroying the claim releases nothing.
  if (!session_id.empty() && !made->adopt(session_id))
    return service_fail(ServiceErrorKind::invalid, std::string(kSessionOwned));
  return made;
}

std::optional<std::string> SessionOwners::owner_of(std::string_view endpoint, std::string_view session_id) const {
  std::lock_guard lock(mutex_);
  auto found = sessions_.find(key_of(endpoint, session_id));
  if (found == sessions_.end()) return std::nullopt;
  return found->second.owner;
}

}  // namespace halvo::platform::vey
