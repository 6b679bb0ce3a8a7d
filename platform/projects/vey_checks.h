#pragma once
// The guards before any Vey traffic of a chat conversation: the persisted idempotency key's
// form and the binding of a stored history to one invitation and endpoint.

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/poisonable_mutex.h"
#include "foundation/result.h"
#include "platform/vey/client.h"

namespace halvo::vey {

inline constexpr std::size_t kMinIdempotencyKeyBytes = 16;
inline constexpr std::size_t kMaxIdempotencyKeyBytes = 128;
inline constexpr std::string_view kForeignHistory = "This Vey history belongs to another invitation or endpoint.";

bool is_valid_idempotency_key(std::string_view text);

struct HistoryBinding {
  std::optional<std::string> invitation;
  std::optional<std::string> endpoint_origin;
  friend bool operator==(const HistoryBinding&, const HistoryBinding&) = default;
};

// "scheme://host[:port]" of the endpoint URL.
Result<std::string> endpoint_origin(std::string_view endpoint);

// Binds the history on first use; refuses one bound to another invitation or endpoint and
// leaves it unchanged then. Preparing the reconnection request is the Vey client's.
Status check_history_binding(std::string_view invitation, std::string_view endpoint, HistoryBinding& history);

inline constexpr std::string_view kWorkerUnavailable = "The Vey worker is unavailable.";
inline constexpr std::string_view kSessionOwned = "An Vey worker already owns this session. Stop or detach it first.";
inline constexpr std::string_view kTransportNotStarted = "The Vey transport worker could not be started.";

// The chat panel's Vey worker: at most one attached session at a time, each run by its own
// detached transport thread.
struct VeyWorker {
  PoisonableMutex mutex;
  std::shared_ptr<platform::vey::VeyWorkerState> attached;  // under `mutex`
  std::shared_ptr<std::atomic<std::uint64_t>> sequence = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::size_t channel_capacity = 64;  // of each session's notice channel
  std::shared_ptr<const platform::vey::VeyConnection> connection;  // the endpoint and its credential
};

struct SessionRequest {
  platform::vey::VeySnapshot snapshot;
  bool dispatch = false;  // deliver the snapshot's receipt first
};

struct AttachedSession {
  std::uint64_t sequence = 0;
  std::shared_ptr<platform::vey::VeyWorkerState> state;  // its outcome, notices and control
};

// Refuses while the attached session still runs (a finished one is replaced); a refusal or a
// failed start leaves the previous attachment in place.
// Kept for the chat panel's Vey sessions, which do not reach it yet: they start their transport
// thread themselves (ui/chat/vey_session.cpp).
Result<AttachedSession> attach_worker(VeyWorker& worker, SessionRequest request);

}  // namespace halvo::vey
