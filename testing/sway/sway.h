#pragma once
// A private headless sway for tests: its own runtime directory, one 1280 x 720 output, no input
// devices and no window borders. sway refuses to run as root, so a root test process starts it
// as the unprivileged user "halvo-sway" that scripts/setup creates. Stopped on destruction.

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"

namespace halvo::testing {

inline constexpr const char* kSwayUser = "halvo-sway";

// A client program left running against a compositor (wl-copy serving its selection); ended
// on destruction.
class RunningClient {
 public:
  explicit RunningClient(pid_t pid) : pid_(pid) {}
  ~RunningClient();
  RunningClient(const RunningClient&) = delete;
  RunningClient& operator=(const RunningClient&) = delete;

 private:
  pid_t pid_;
};

class SwayCompositor {
 public:
  // Extra lines are appended to the configuration.
  static Result<std::unique_ptr<SwayCompositor>> start(const std::vector<std::string>& config_lines = {});
  ~SwayCompositor();
  SwayCompositor(const SwayCompositor&) = delete;
  SwayCompositor& operator=(const SwayCompositor&) = delete;

  // The compositor's socket as an absolute path (a valid WAYLAND_DISPLAY).
  const std::string& socket() const { return socket_; }
  const std::string& runtime_dir() const { return runtime_dir_; }
  // Runs swaymsg with the arguments against this compositor; its standard output.
  Result<std::string> message(const std::vector<std::string>& args) const;
  // Runs a Wayland client program (wtype, grim) against this compositor.
  Result<std::string> run_client(const std::string& program, const std::vector<std::string>& args) const;
  // Starts a client program that keeps running, its standard input read from `input_path`.
  Result<std::unique_ptr<RunningClient>> start_client(const std::string& program, const std::vector<std::string>& args,
                                                      const std::optional<std::string>& input_path = {}) const;

 private:
  SwayCompositor() = default;
  std::string runtime_dir_;
  std::string socket_;
  std::string ipc_socket_;
  int pid_ = -1;
};

// A virtual pointer on the compositor's seat (wlroots' virtual-pointer protocol), through a
// connection of its own. Each operation sends its requests and waits for the compositor's answer.
class VirtualPointer {
 public:
  static Result<std::unique_ptr<VirtualPointer>> connect(const std::string& socket);
  ~VirtualPointer();
  VirtualPointer(const VirtualPointer&) = delete;
  VirtualPointer& operator=(const VirtualPointer&) = delete;

  Status move_to(std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height);
  // A press and a release of the Linux button code (0x110 the left button).
  Status click(std::uint32_t button);
  // A press or a release alone (a drag holds the button down).
  Status button(std::uint32_t button, bool pressed);
  // Wheel notches on the vertical axis.
  Status scroll(std::int32_t notches);

  struct Connection;  // its own display connection (virtual_pointer.cpp)

 private:
  VirtualPointer() = default;
  Status sync();
  std::unique_ptr<Connection> connection_;
};

// Another client with a window of its own (app id "halvo-source-client"). A press of the pointer
// in it either starts a drag offering "text/uri-list" and serves the list, or makes it the
// clipboard's owner with text and PNG types whose requests it never answers nor closes (a
// stalled program). Its events are handled when `dispatch` runs; a test calls it while it pumps
// its own client.
class SourceClient {
 public:
  enum class OnPress : std::uint8_t { DragFileList, StalledSelection };
  static Result<std::unique_ptr<SourceClient>> connect(const std::string& socket, OnPress action,
                                                       std::string uri_list = {});
  ~SourceClient();
  SourceClient(const SourceClient&) = delete;
  SourceClient& operator=(const SourceClient&) = delete;

  // Handles what the compositor sent, without waiting; fails when the connection broke.
  Status dispatch();
  bool shown() const;
  bool hovered() const;
  bool dragging() const;
  int lists_served() const;
  bool dropped() const;  // the compositor reported the drop to the source
  bool owns_selection() const;
  int stalled_requests() const;

  struct Connection;  // source_client.cpp

 private:
  SourceClient() = default;
  std::unique_ptr<Connection> connection_;
};

// An input method on the compositor's seat (input-method v2), through a connection of its own:
// the compositor activates it when a client's text input is enabled on the focused surface.
class InputMethod {
 public:
  static Result<std::unique_ptr<InputMethod>> connect(const std::string& socket);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  // Reads the compositor's events; whether the input method is active.
  Result<bool> poll();
  Status preedit(const std::string& text);
  Status commit(const std::string& text);

  struct Connection;  // input_method.cpp

 private:
  InputMethod() = default;
  std::unique_ptr<Connection> connection_;
};

}  // namespace halvo::testing
