#pragma once
// A private D-Bus session bus for one test, and services started on it. The constructor points
// DBUS_SESSION_BUS_ADDRESS of the test process at the new bus, so the code under test and every
// child started afterwards use it; the destructor stops everything it started.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "testing/temp_dir.h"

namespace halvo::testing {

class SessionBus {
 public:
  SessionBus();
  ~SessionBus();
  SessionBus(const SessionBus&) = delete;
  SessionBus& operator=(const SessionBus&) = delete;

  bool running() const { return daemon_ > 0 && !address_.empty(); }
  const std::string& address() const { return address_; }

  // Starts a program on the bus (with extra environment) and waits until `bus_name` has an
  // owner; false when it did not appear within the deadline. The program is stopped with the bus.
  bool start_service(const std::string& program, const std::vector<std::string>& args, const std::string& bus_name,
                     const std::map<std::string, std::string>& env = {}, const std::string& input = {},
                     std::chrono::milliseconds deadline = std::chrono::seconds(20));

  // Lets the bus start `command` (words without spaces) when something first asks for `bus_name`.
  bool add_activatable(const std::string& bus_name, const std::vector<std::string>& command);

  bool has_owner(const std::string& bus_name) const;
  // Stops the services started for `bus_name` and waits until the name has no owner.
  bool stop_service(const std::string& bus_name, std::chrono::milliseconds deadline = std::chrono::seconds(10));

 private:
  TempDir dir_;
  pid_t daemon_ = -1;
  std::string address_;
  std::vector<std::pair<pid_t, std::string>> services_;  // with the name each was started for
};

// The accessibility bus on `bus`: at-spi-bus-launcher with its switch in memory (away from the
// user's settings) and its socket in `runtime_directory` (made private here), then the switch
// turned on. Start the test's X server first: the launcher announces its bus on that display.
// False when the launcher did not come up or refused the switch.
bool start_accessibility_bus(SessionBus& bus, const std::string& runtime_directory);

// gnome-keyring's Secret Service on `bus`, with a fresh login keyring unlocked by a password
// given on its standard input. Its home is a private temporary directory.
class KeyringService {
 public:
  explicit KeyringService(SessionBus& bus);
  bool running() const { return running_; }
  const std::string& home() const { return home_.path(); }
  // Stops the daemon and starts a new one on the same keyring files.
  bool restart();

 private:
  bool start();
  SessionBus& bus_;
  TempDir home_;
  bool running_ = false;
};

}  // namespace halvo::testing
