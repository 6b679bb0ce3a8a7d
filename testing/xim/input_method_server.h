#pragma once
// An X input method server of our own, standing in for one since the machine has none. It
// serves XIM over the X transport on its own connection under the name given (clients find it
// with XMODIFIERS "@im=<name>"): the key "k" shows the pre-edit "か", "a" ends it and commits
// "あ", and every other key is handed back. It records the input-context requests it receives
// with the caret spot they leave in force.

#include <xcb/xcb.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "foundation/unique_fd.h"

struct _xcb_im_t;

namespace halvo::testing {

inline constexpr std::uint8_t kInputMethodPreeditKeyCode = 45;  // "k" on the US layout
inline constexpr std::uint8_t kInputMethodCommitKeyCode = 38;   // "a"

class InputMethodServerStandIn {
 public:
  explicit InputMethodServerStandIn(const std::string& name = "halvo_test");
  ~InputMethodServerStandIn();
  InputMethodServerStandIn(const InputMethodServerStandIn&) = delete;
  InputMethodServerStandIn& operator=(const InputMethodServerStandIn&) = delete;

  bool opened() const { return opened_; }
  xcb_connection_t* connection() const { return c_; }
  // For a caller that drains the connection itself.
  void handle(xcb_generic_event_t* event);
  // Serves the connection on a thread of its own from now until destruction.
  void serve_in_background();

  enum class Request : std::uint8_t { CreateContext, SetValues };
  struct Received {
    Request request;
    std::optional<xcb_point_t> spot;
  };
  std::vector<Received> received() const;
  int forwarded() const { return forwarded_.load(); }

 private:
  friend struct InputMethodServerCallbacks;
  void serve();
  void record(Request request, void* context);  // an xcb_im_input_context_t

  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  xcb_window_t window_ = 0;
  _xcb_im_t* im_ = nullptr;
  bool opened_ = false;
  std::atomic<int> forwarded_{0};
  mutable std::mutex mutex_;
  std::vector<Received> received_;
  halvo::UniqueFd stop_;
  std::thread thread_;
};

}  // namespace halvo::testing
