#pragma once
// A stand-in for the Hyprland instance socket. It reads each request to its end (the end of
// stream, or a complete request of a form it knows), logs it, answers "j/clients",
// "j/monitors" and "j/activewindow" from fixture JSON and everything else with a configurable
// dispatch reply. With geometry applied, the float, resize, move and fullscreen dispatches of
// an "eval" change the client fixture as the compositor would. It can be slow, answer
// oversized or unreadable text (set the fixtures so), and serve once as another user.

#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unique_fd.h"

namespace halvo::testing {

class StandInCompositor {
 public:
  // Binds `socket_path` (its directory must exist).
  explicit StandInCompositor(std::string socket_path);
  ~StandInCompositor();

  void set_clients(std::string json);
  void set_monitors(std::string json);
  void set_active_window(std::string json);
  void set_dispatch_reply(std::string reply);
  void set_delay(std::chrono::milliseconds delay);
  // Float, resize, move and leave-fullscreen dispatches change the client fixture.
  void set_apply_geometry(bool apply);
  // Called with each dispatch script before it is answered (without the stand-in's lock).
  void on_dispatch(std::function<void(const std::string& script, StandInCompositor& self)> hook);
  std::vector<std::string> requests();
  std::string clients();

 private:
  void serve();
  void answer(int fd);
  void apply(const std::string& script);

  std::string path_;
  UniqueFd listener_;
  UniqueFd stop_read_, stop_write_;
  std::mutex mutex_;
  std::string clients_ = "[]", monitors_ = "[]", active_ = "{}", dispatch_reply_ = "ok";
  std::chrono::milliseconds delay_{0};
  bool apply_geometry_ = false;
  std::function<void(const std::string&, StandInCompositor&)> hook_;
  std::vector<std::string> requests_;
  std::thread thread_;
};

// Serves one connection on `socket_path` and returns; used by a process of another user.
int serve_once(const std::string& socket_path);

}  // namespace halvo::testing
