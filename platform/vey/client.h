#pragma once
// The transport side of a Vey conversation: creates the remote session, delivers a turn under
// its idempotency key, follows the session's event stream from the snapshot's cursor, asks
// the service to cancel a running turn, and reports every change to the chat panel. Every
// request is sent once; nothing is resent on its own.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/http/http_transport.h"
#include "foundation/http/stop_signal.h"
#include "platform/chat/credentials.h"
#include "platform/chat/worker.h"
#include "platform/vey/records.h"

namespace halvo::platform::vey {

inline constexpr std::string_view kStopped =
    "The Vey reader stopped. Any dispatched session remains unresolved until a server boundary.";
inline constexpr std::string_view kUnreachable =
    "Cannot reach the Vey service. Preserve the receipt and reconnect the accepted session.";
inline constexpr std::string_view kRefused = "The Vey service refused the request.";
// The worker runs its transfers on its own thread; what it builds at its start is the HTTP
// client (libcurl and its transfer set), so that is what a failed start names.
inline constexpr std::string_view kTransportUnavailable = "The Vey transport could not be initialized.";
inline constexpr std::string_view kNoBoundary = "The Vey stream ended before a confirmed boundary. Reconnect its cursor.";
inline constexpr std::string_view kCancelUnconfirmed = "Vey cancellation was not confirmed. Reconnect the owned session.";
inline constexpr std::string_view kStreamVersionHeader = "x-vey-stream-version";

struct VeyConnection {
  std::string endpoint;
  chat::CredentialHeaders credential;  // the chat credential headers for the endpoint
  std::shared_ptr<std::atomic<std::uint64_t>> generation = std::make_shared<std::atomic<std::uint64_t>>(0);
  VeyLimits limits;
};

struct VeyWorkerControl {
  enum class Kind : std::uint8_t { none, cancel, stop } kind = Kind::none;
  std::uint64_t cursor = 0;  // for a cancel: the cursor after which it is confirmed
};

struct VeyNotice {
  std::uint64_t generation = 0;
  std::uint64_t update = 0;
  std::uint8_t kind = 0;  // 0 a change, 1 the outcome is stored
};

struct VeyOutcome {
  enum class Kind : std::uint8_t { parked, completed, stopped, failed } kind = Kind::failed;
  bool unconfirmed = false;  // for a stop
  std::optional<ServiceError> error;
  VeySnapshot snapshot;
};

// Shared by the worker and the chat panel.
struct VeyWorkerState {
  std::mutex snapshot_mutex;
  VeySnapshot published;
  std::atomic<std::uint64_t> updates{0};
  std::uint64_t generation = 0;
  std::atomic<bool> request_sent{false};
  std::atomic<bool> service_failure{false};
  std::mutex control_mutex;
  VeyWorkerControl control;
  chat::StopSignal notification;  // the panel calls notify() after every change of the control
  std::mutex outcome_mutex;
  std::optional<VeyOutcome> outcome;
  std::shared_ptr<chat::BoundedQueue<VeyNotice>> notices;

  // The panel's side: set the control and wake the worker.
  void set_control(VeyWorkerControl value) {
    {
      std::lock_guard lock(control_mutex);
      control = value;
    }
    notification.notify();
  }
};

struct VeyWork {
  std::shared_ptr<const VeyConnection> connection;
  VeySnapshot snapshot;
  bool dispatch = false;  // deliver the snapshot's receipt first
  std::shared_ptr<VeyWorkerState> state;
};

enum class ControlResult : std::uint8_t { go_on, stop };
enum class SessionOperation : std::uint8_t { none, stream, cancel };

ServiceResult<std::string> session_url(const VeyConnection& connection, const VeySnapshot& snapshot,
                                       SessionOperation operation);
ServiceResult<void> check_status(long status);
// The thread body of "halvo-vey-transport": runs the transport and stores the outcome.
void run_worker(VeyWork work);
// Dispatch (when asked), control check and stream; the snapshot and boundary, or the error.
// `snapshot` is updated in place so that it keeps what was applied whatever the outcome.
ServiceResult<Boundary> transport_worker(http::Runtime& runtime, VeyWork& work, VeySnapshot& snapshot);

}  // namespace halvo::platform::vey
