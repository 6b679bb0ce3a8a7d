#pragma once
// One private sd-bus connection per transaction, every call bounded by the transaction's
// deadline. Calls are sent asynchronously and the connection is driven by hand, so the deadline
// also covers connecting and authenticating (a bus that accepts and never answers).

#include <systemd/sd-bus.h>

#include <chrono>
#include <functional>
#include <string>

namespace halvo::account_libraries {

using Clock = std::chrono::steady_clock;

struct BusMessage {
  sd_bus_message* message = nullptr;
  BusMessage() = default;
  BusMessage(const BusMessage&) = delete;
  BusMessage& operator=(const BusMessage&) = delete;
  BusMessage(BusMessage&& other) noexcept : message(other.message) { other.message = nullptr; }
  BusMessage& operator=(BusMessage&& other) noexcept;
  ~BusMessage() { sd_bus_message_unref(message); }
};

enum class BusFailure { failed, timed_out };

class DeadlineBus {
 public:
  // The session bus or the system bus, as DBUS_SESSION_BUS_ADDRESS and DBUS_SYSTEM_BUS_ADDRESS
  // name them. False when no connection could be started.
  bool open_session();
  bool open_system();
  DeadlineBus() = default;
  DeadlineBus(const DeadlineBus&) = delete;
  DeadlineBus& operator=(const DeadlineBus&) = delete;
  // Closed without a flush: every call already waited for its reply, and a bus that never
  // answered would block a flush past the deadline.
  ~DeadlineBus() { sd_bus_close_unref(bus_); }

  void set_deadline(Clock::time_point deadline) { deadline_ = deadline; }
  Clock::time_point deadline() const { return deadline_; }
  bool expired() const { return Clock::now() >= deadline_; }
  sd_bus* get() const { return bus_; }

  // Builds a method call, lets `arguments` append to it, sends it and waits for the reply.
  // The reply is marked sensitive (sd-bus wipes it when freed). The error name of a D-Bus error
  // reply lands in `error_name` when given.
  bool call(const char* destination, const char* path, const char* interface, const char* member,
            const std::function<int(sd_bus_message*)>& arguments, BusMessage& reply,
            std::string* error_name = nullptr);
  // Handles incoming messages until `done` holds; false when the deadline passed or the
  // connection broke first.
  bool run_until(const std::function<bool()>& done);

 private:
  bool start(int (*open)(sd_bus**));
  sd_bus* bus_ = nullptr;
  Clock::time_point deadline_ = Clock::now() + std::chrono::seconds(25);
};

}  // namespace halvo::account_libraries
