/*
 * Attaches a session to a worker by numbering it, publishing its snapshot and starting a detached
 * transport thread. The worker's lock is held from the check to the replacement, so two callers
 * cannot both find the place free. A session counts as running until its outcome is stored. Where
 * both locks are needed, the worker's is taken before the outcome mutex.
 */
#include "platform/vey/worker.h"

#include <limits>
#include <system_error>
#include <thread>

namespace halvo::platform::vey {
namespace {

bool finished(VeyWorkerState& session) {
  std::lock_guard lock(session.outcome_mutex);
  return session.outcome.has_value();
}

// Hands out the old value plus one, so 0 gives 1. A failed exchange reloads `current`, and the
// loop tests the maximum again before it retries.
ServiceResult<std::uint64_t> next_sequence(std::atomic<std::uint64_t>& counter) {
  std::uint64_t current = counter.load();
  do {
    if (current == std::numeric_limits<std::uint64_t>::max())
      return service_fail(ServiceErrorKind::invalid, "Vey session sequence exhausted");
  } while (!counter.compare_exchange_weak(current, current + 1));
  return current + 1;
}

}  // namespace

ServiceResult<std::shared_ptr<VeyWorkerState>> attach_worker(VeyWorker& worker, SessionRequest request) {
  auto guard = worker.lock.lock();
  if (guard.poisoned() || !request.connection)
    return service_fail(ServiceErrorKind::invalid, std::string(kWorkerUnavailable));
  if (worker.attached && !finished(*worker.attached))
    return service_fail(ServiceErrorKind::invalid, std::string(kSessionOwned));
  auto sequence = next_sequence(*worker.sequence);
  if (!sequence) return std::unexpected(sequence.error());

  auto session = std::make_shared<VeyWorkerState>();
  session->generation = *sequence;
  // The transport stops once its connection has moved on to a later session: this one is its latest.
  request.connection->generation->store(*sequence);
  session->notices = std::make_shared<chat::BoundedQueue<VeyNotice>>(worker.notice_capacity);
  {
    std::lock_guard published(session->snapshot_mutex);
    // Copies the snapshot before the thread takes the original by move, so readers find a state
    // from the start.
    session->published = request.snapshot;
  }
  try {
    // The thread is detached and shares ownership of the session, which keeps the state alive even
    // after the worker has replaced it.
    std::thread(run_worker, VeyWork{request.connection, std::move(request.snapshot), request.dispatch, session}).detach();
  } catch (const std::system_error&) {
    // The previous attachment stays in place.
    return service_fail(ServiceErrorKind::invalid, std::string(kTransportNotStarted));
  }
  worker.attached = session;
  worker.connection = std::move(request.connection);
  return session;
}

bool worker_running(VeyWorker& worker) {
  auto guard = worker.lock.lock();
  return worker.attached && !finished(*worker.attached);
}

}  // namespace halvo::platform::vey
