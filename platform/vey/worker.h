#pragma once
// The Vey worker that owns a remote session: the session attached to it, if any, and the
// counter its sessions are numbered from. Attaching starts the session's transport thread;
// while an attached session has not stored its outcome another attach is refused, because two
// transports following one session would apply its events twice. A session that has stored its
// outcome is replaced at once, even while its thread is still winding down.
//
//   auto worker = std::make_shared<VeyWorker>(sequence, kNoticeCapacity);
//   auto session = attach_worker(*worker, {connection, snapshot, /*dispatch=*/true});
//   if (!session) return session.error().message;  // "An Vey worker already owns this session. ..."

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "foundation/poisonable_mutex.h"
#include "foundation/service_error.h"
#include "platform/vey/client.h"

namespace halvo::platform::vey {

inline constexpr std::string_view kWorkerUnavailable = "The Vey worker is unavailable.";
inline constexpr std::string_view kSessionOwned = "An Vey worker already owns this session. Stop or detach it first.";
inline constexpr std::string_view kTransportNotStarted = "The Vey transport worker could not be started.";

struct VeyWorker {
  // `sequence` may be shared by several workers, so that no two sessions share a number.
  VeyWorker(std::shared_ptr<std::atomic<std::uint64_t>> sequence, std::size_t notice_capacity)
      : sequence(std::move(sequence)), notice_capacity(notice_capacity) {}

  PoisonableMutex lock;
  // Guarded by `lock`: the attached session and the connection (endpoint and credential) it runs with.
  std::shared_ptr<VeyWorkerState> attached;
  std::shared_ptr<const VeyConnection> connection;
  const std::shared_ptr<std::atomic<std::uint64_t>> sequence;
  // Of each session's notice channel; 0 is a rendezvous channel, which holds nothing, so a
  // notice sent while nobody waits is not kept (the panel reads the published state instead).
  const std::size_t notice_capacity;
};

struct SessionRequest {
  std::shared_ptr<const VeyConnection> connection;
  VeySnapshot snapshot;
  bool dispatch = false;  // deliver the snapshot's receipt first
};

// The attached session, numbered with the next sequence number, its transport thread started.
ServiceResult<std::shared_ptr<VeyWorkerState>> attach_worker(VeyWorker& worker, SessionRequest request);

// Whether a session attached to the worker has not stored its outcome yet.
bool worker_running(VeyWorker& worker);

}  // namespace halvo::platform::vey
