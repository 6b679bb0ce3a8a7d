#include "platform/projects/vey_checks.h"

#include <system_error>
#include <thread>

#include "foundation/url/url.h"

namespace halvo::vey {

bool is_valid_idempotency_key(std::string_view text) {
  if (text.size() < kMinIdempotencyKeyBytes || text.size() > kMaxIdempotencyKeyBytes) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '-'))
      return false;
  return true;
}

Result<std::string> endpoint_origin(std::string_view endpoint) {
  auto url = Url::parse(endpoint);
  if (!url || !url->host || url->host->empty()) return fail(std::string(kForeignHistory));
  std::string origin = url->scheme + "://" + *url->host;
  if (url->port) origin += ":" + std::to_string(*url->port);
  return origin;
}

Status check_history_binding(std::string_view invitation, std::string_view endpoint, HistoryBinding& history) {
  std::string origin = HALVO_TRY(endpoint_origin(endpoint));
  if (history.invitation && *history.invitation != invitation) return fail(std::string(kForeignHistory));
  if (history.endpoint_origin && *history.endpoint_origin != origin) return fail(std::string(kForeignHistory));
  history.invitation = std::string(invitation);
  history.endpoint_origin = std::move(origin);
  return {};
}

Result<AttachedSession> attach_worker(VeyWorker& worker, SessionRequest request) {
  auto guard = worker.mutex.lock();
  if (guard.poisoned() || !worker.connection) return fail(std::string(kWorkerUnavailable));
  if (worker.attached) {
    std::lock_guard session(worker.attached->outcome_mutex);
    if (!worker.attached->outcome) return fail(std::string(kSessionOwned));
  }
  std::uint64_t sequence = worker.sequence->fetch_add(1) + 1;
  auto state = std::make_shared<platform::vey::VeyWorkerState>();
  state->generation = worker.connection->generation->load();  // the connection generation it runs under
  // The notice channel never blocks its sender; with no capacity every notice is refused and
  // the panel reads the published snapshot instead.
  state->notices = std::make_shared<platform::chat::BoundedQueue<platform::vey::VeyNotice>>(worker.channel_capacity);
  platform::vey::VeyWork work{worker.connection, std::move(request.snapshot), request.dispatch, state};
  try {
    std::thread(platform::vey::run_worker, std::move(work)).detach();
  } catch (const std::system_error&) {
    return fail(std::string(kTransportNotStarted));
  }
  worker.attached = state;
  return AttachedSession{sequence, state};
}

}  // namespace halvo::vey
