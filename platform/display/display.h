#pragma once
// The Display service's side of one connection (its shared state, the request flow, the
// expiry sweep and the event broadcast) and the viewer's reader of the event stream.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "domain/display/display_records.h"
#include "domain/display/display_registry.h"
#include "platform/display/bounded_queue.h"
#include "platform/display/executable_identity.h"
#include "platform/display/music_tools.h"
#include "platform/display/unix.h"

namespace halvo::display {

inline constexpr std::size_t kSubscriberQueueItems = 128;
inline constexpr std::size_t kRuntimeEventQueueItems = 128;
inline constexpr std::size_t kMaxConnectionWorkers = 64;

using EventQueue = BoundedQueue<DisplayEvent>;

struct Subscriber {
  std::shared_ptr<EventQueue> queue;
  std::shared_ptr<std::atomic<bool>> alive;
};

// Clears the shared flag when dropped: the subscription's end is always seen.
class InFlightGuard {
 public:
  explicit InFlightGuard(std::shared_ptr<std::atomic<bool>> flag) : flag_(std::move(flag)) {}
  InFlightGuard(const InFlightGuard&) = delete;
  InFlightGuard& operator=(const InFlightGuard&) = delete;
  ~InFlightGuard() {
    if (flag_) flag_->store(false);
  }

 private:
  std::shared_ptr<std::atomic<bool>> flag_;
};

struct DisplayServiceState {
  DisplayRegistry registry;  // the current view and the generation counter
  std::vector<Subscriber> subscribers;
  std::optional<std::string> failure;
  std::optional<ExecutableIdentity> identity;
  std::string provider_session;
  std::shared_ptr<music_tools::MusicToolsCustody> music_tools;
  // Rung on a new current view, a failure and a worker's end: the accept loop sleeps on it.
  std::shared_ptr<WakeFd> changed = std::make_shared<WakeFd>();
};

// The state behind one mutex; a worker that ends abnormally while holding it breaks it.
struct SharedServiceState {
  std::mutex mutex;
  bool broken = false;
  DisplayServiceState state;
};

// Fractional seconds since the Unix epoch; before it: "second time provided was later than self".
IoResult<double> now_seconds();

Status expire_view(DisplayServiceState& state);
void broadcast_event(DisplayServiceState& state, const DisplayEvent& event);
// {"version":1,"requestId":…,"ok":true,"result":…}
std::string reply_envelope(std::string_view request_id, std::string_view result_json);
std::string refusal_envelope(std::string_view request_id, std::string_view code, std::string_view message);
IoResult<void> write_value(DisplayStream& stream, std::string_view json_text, const CancelFlag& stop);

Status serve_connection(DisplayStream& stream, SharedServiceState& shared, const CancelFlag& stop);
// The worker thread's body: owns the socket, decrements the counter when it ends.
void connection_thread_main(std::shared_ptr<std::atomic<std::size_t>> counter,
                            std::shared_ptr<SharedServiceState> shared, CancelFlag stop, UniqueFd socket);

// Viewer side: items of the runtime's event queue.
struct EventItem {
  std::uint64_t token = 0;
  std::optional<DisplayEvent> event;      // a checked event, or
  std::optional<DisplayFailure> failure;  // the failure that ended the stream
};
using EventItemQueue = BoundedQueue<EventItem>;

struct EventReader {
  DisplayStream stream;
  std::string pending;
  CancelFlag cancel;
  std::shared_ptr<EventItemQueue> queue;
  std::uint64_t token = 0;
};

void read_events(EventReader& reader);
// Body of "halvo-display-subscription".
void subscription_thread_main(EventReader reader);

}  // namespace halvo::display
