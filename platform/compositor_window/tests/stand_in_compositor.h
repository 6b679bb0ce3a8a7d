#pragma once
// A stand-in for the compositor's instance socket: answers "j/clients" and "j/monitors" from
// fixture JSON and dispatch scripts with a configurable reply, and can be slow or oversized.

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unique_fd.h"

namespace halvo::compositor_window::testing {

class StandInCompositor {
 public:
  // Binds `socket_path` (its directory must exist).
  explicit StandInCompositor(std::string socket_path);
  ~StandInCompositor();

  void set_clients(std::string json);
  void set_monitors(std::string json);
  void set_dispatch_reply(std::string reply);
  void set_delay(std::chrono::milliseconds delay);
  // Called with each dispatch script before it is answered (under the stand-in's lock).
  void on_dispatch(std::function<void(const std::string& script, StandInCompositor& self)> hook);
  std::vector<std::string> requests();
  std::string clients();

 private:
  void serve();
  void answer(int fd);

  std::string path_;
  UniqueFd listener_;
  UniqueFd stop_read_, stop_write_;
  std::mutex mutex_;
  std::string clients_ = "[]", monitors_ = "[]", dispatch_reply_ = "ok";
  std::chrono::milliseconds delay_{0};
  std::function<void(const std::string&, StandInCompositor&)> hook_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Serves one connection on `socket_path` and returns; used by a process of another user.
int serve_once(const std::string& socket_path);

}  // namespace halvo::compositor_window::testing
