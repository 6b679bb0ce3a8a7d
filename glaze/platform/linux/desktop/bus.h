#pragma once
// A session-bus connection through sd-bus, owned by one object. It can be driven three ways: by a
// blocking wait with a deadline (`run_until`, for the services that run as background tasks), by
// a future that awaits the connection's readiness without holding a thread (`process_until`), or
// from an event loop through the seam `fd`, `poll_events`, `timeout` and `process`. sd-bus itself
// stays out of this header.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "foundation/result.h"
#include "glaze/app/future.h"

struct sd_bus;

namespace glaze::desktop {

using Clock = std::chrono::steady_clock;

inline constexpr const char* kPortalService = "org.freedesktop.portal.Desktop";
inline constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";

class Bus {
 public:
  // The bus named by DBUS_SESSION_BUS_ADDRESS (or the user's default bus).
  static halvo::Result<Bus> open_session();

  Bus(Bus&& other) noexcept;
  Bus& operator=(Bus&& other) noexcept;
  Bus(const Bus&) = delete;
  Bus& operator=(const Bus&) = delete;
  ~Bus();

  sd_bus* get() const { return bus_; }

  // Handles incoming messages until `done` holds; fails when the deadline passes first or the
  // connection breaks. `waiting_for` names what the error says was not seen.
  halvo::Status run_until(const std::function<bool()>& done, Clock::time_point deadline,
                          const std::string& waiting_for);
  // As `run_until`, but between messages the task awaiting it is parked until the connection
  // is ready, so neither a worker nor the main thread is held while the peer takes its time.
  // The connection must outlive the future.
  Future<halvo::Status> process_until(std::function<bool()> done, Clock::time_point deadline,
                                      std::string waiting_for);

  // Event-loop seam: the descriptor to watch, the poll(2) events to watch it for, the absolute
  // CLOCK_MONOTONIC deadline in microseconds (UINT64_MAX for none), and the handler to call when
  // the descriptor is ready or the deadline passed. `process` fails once the connection broke.
  int fd() const;
  short poll_events() const;
  std::uint64_t timeout_usec() const;
  halvo::Status process();

  // The connection's unique name (":1.42").
  halvo::Result<std::string> unique_name() const;

 private:
  explicit Bus(sd_bus* bus) : bus_(bus) {}
  sd_bus* bus_ = nullptr;
};

}  // namespace glaze::desktop
