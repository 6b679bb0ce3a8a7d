#pragma once
// The workspace's answer to a finished native command (a window arrangement, a system command
// run in the background): its result text becomes the notice, and the panel comes back when
// the command asks for it. A result of a command that a newer one replaced is dropped.

#include <cstdint>
#include <string>

namespace halvo::workspace {

// What the native commands panel emits when a command it started has finished.
struct NativeCommandFinished {
  std::string message;
  // The panel's command identity when the command started.
  std::uint64_t command_identity = 0;
  // The panel mode to show again.
  std::uint8_t mode = 0;
  bool reopen = false;
};

// What the workspace needs of the native commands panel.
class NativeCommandsHandle {
 public:
  virtual ~NativeCommandsHandle() = default;
  // The identity of the command the panel runs or ran last.
  virtual std::uint64_t command_identity() const = 0;
  // Shows the native commands surface again in `mode`.
  virtual void show(std::uint8_t mode) = 0;
};

// What the handler needs of the workspace.
class NativeCommandHost {
 public:
  virtual ~NativeCommandHost() = default;
  virtual bool quitting() const = 0;
  // Replaces the notice and redraws.
  virtual void show_notice(std::string text) = 0;
};

// True when the event was applied (not dropped).
bool handle_native_command_finished(const NativeCommandFinished& event, NativeCommandsHandle& panel,
                                    NativeCommandHost& host);

}  // namespace halvo::workspace
