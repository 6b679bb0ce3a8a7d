#pragma once
// Which conversation's transport worker owns each remote Vey session. Two workers following
// one session would apply its events twice and could each deliver a turn, so a session that
// another conversation's worker still runs is refused. A claim ends when its worker ends (the
// worker ends on a stop, a close of the conversation and at quit).
//
//   auto claim = owners->claim(endpoint, "s1", conversation_key);
//   if (!claim) return claim.error().message;   // "An Vey worker already owns this session. ..."
//   VeyWork work{connection, snapshot, dispatch, state, *claim};

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/service_error.h"

namespace halvo::platform::vey {

inline constexpr std::string_view kSessionOwned = "An Vey worker already owns this session. Stop or detach it first.";

class SessionOwners;

// One worker's hold on a session; released when the last copy is dropped.
class SessionClaim {
 public:
  SessionClaim(std::weak_ptr<SessionOwners> owners, std::string endpoint, std::string owner);
  ~SessionClaim();
  SessionClaim(const SessionClaim&) = delete;
  SessionClaim& operator=(const SessionClaim&) = delete;

  // A session created by this worker becomes its own; false when another already owns it.
  bool adopt(std::string_view session_id);
  const std::optional<std::string>& session() const { return session_; }

 private:
  friend class SessionOwners;
  std::weak_ptr<SessionOwners> owners_;
  std::string endpoint_;
  std::string owner_;
  std::optional<std::string> session_;
};

class SessionOwners : public std::enable_shared_from_this<SessionOwners> {
 public:
  static std::shared_ptr<SessionOwners> create() { return std::shared_ptr<SessionOwners>(new SessionOwners()); }

  // A claim for `owner` (a conversation key); `session_id` empty: a session still to be created.
  // The same conversation may hold several claims (a reconnect while its last worker winds down).
  ServiceResult<std::shared_ptr<SessionClaim>> claim(std::string_view endpoint, std::string_view session_id,
                                                     std::string_view owner);
  // The owning conversation of a session, if a worker runs for it.
  std::optional<std::string> owner_of(std::string_view endpoint, std::string_view session_id) const;

 private:
  friend class SessionClaim;
  SessionOwners() = default;
  struct Owned {
    std::string owner;
    std::size_t claims = 0;
  };
  static std::string key_of(std::string_view endpoint, std::string_view session_id);
  bool take(const std::string& key, const std::string& owner);
  void release(const std::string& key);

  mutable std::mutex mutex_;
  std::map<std::string, Owned> sessions_;
};

}  // namespace halvo::platform::vey
