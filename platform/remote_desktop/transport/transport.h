#pragma once
// The remote desktop's SSH transport: starts WayVNC on the remote machine as a transient
// systemd user unit listening on a Unix socket in its runtime directory, forwards that socket
// to a private local directory through an SSH tunnel, waits until the remote side speaks RFB,
// and afterwards takes everything down again. SSH always runs in batch mode with strict host
// keys, so trust and keys come from the user's own SSH configuration and no password is asked.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::remote_desktop::transport {

// The SSH host alias of the remote machine; the user's SSH configuration maps it to a host.
inline constexpr char kDefaultDestination[] = "omarchy";
inline constexpr char kSshProgram[] = "/usr/bin/ssh";

inline constexpr std::size_t kSessionIdBytes = 12;
inline constexpr std::size_t kMaxSocketPathBytes = 100;
inline constexpr std::size_t kMaxRuntimeOutputBytes = 256;
inline constexpr int kDiscoverySeconds = 12;
inline constexpr int kStartupSeconds = 12;
inline constexpr auto kReadyTimeout = std::chrono::seconds(10);
inline constexpr int kCancelForwardSeconds = 2;
inline constexpr int kStopUnitSeconds = 4;
inline constexpr auto kProcessPoll = std::chrono::milliseconds(20);
inline constexpr auto kReadyPoll = std::chrono::milliseconds(100);
inline constexpr auto kConnectedReadTimeout = std::chrono::seconds(8);
inline constexpr auto kConnectedWriteTimeout = std::chrono::seconds(3);

inline constexpr char kCancelled[] = "Connection cancelled";
inline constexpr char kTimedOut[] = "SSH operation timed out";
inline constexpr char kBadDestination[] = "Use an SSH config alias or user@hostname";
inline constexpr char kBadSessionId[] = "Invalid session identifier";
inline constexpr char kUnsafeDirectory[] = "Session directory must be owned by the current user and private (mode 0700)";
inline constexpr char kPathTooLong[] = "Session directory path is too long for Unix sockets";
inline constexpr char kDiscoveryFailed[] = "SSH runtime discovery failed; check SSH host trust and connectivity";
inline constexpr char kMissingStdout[] = "Missing SSH stdout";
inline constexpr char kNotRuntimeDirectory[] = "Expected a systemd user runtime directory";
inline constexpr char kMissingStdin[] = "Missing SSH stdin";
inline constexpr char kStartupWriteFailed[] = "SSH startup write failed";
inline constexpr char kStartFailed[] = "WayVNC start failed; see session log";
inline constexpr char kTunnelExited[] = "SSH tunnel exited; see session log";
inline constexpr char kInvalidBanner[] = "Remote display sent an invalid RFB banner";
inline constexpr char kNotReady[] = "Remote display did not become ready; see session log";

// Where the transport runs; the defaults are the product's. Tests put a stand-in program in
// place of ssh and a directory of their own.
struct TransportSettings {
  std::string ssh_program = kSshProgram;
  std::string destination = kDefaultDestination;
  // Empty: "$XDG_RUNTIME_DIR/halvo-devices-<uid>" when that variable names an absolute
  // directory, else "/tmp/halvo-devices-<uid>".
  std::string session_directory;
};

// The base command: batch mode, strict host keys, short time-outs, the destination.
ChildSpec ssh_command(const std::string& destination, const std::string& program = kSshProgram);

// The exit status, or "Connection cancelled" / "SSH operation timed out" after killing and
// reaping the process.
Result<ChildExit> wait_for_exit(pid_t pid, int seconds, const std::atomic<bool>& cancel);

Result<ChildExit> run_with_deadline(const ChildSpec& command, int seconds);

// What was started remotely; owned by the session thread until teardown.
struct TunnelSession {
  std::string ssh_program = kSshProgram;
  std::string destination;
  std::string unit_name;
  std::string remote_socket;
  std::string local_socket;
  std::optional<Child> tunnel;  // absent until the tunnel is spawned

  // Kills the tunnel, cancels the forward, removes the local socket and stops the unit; every
  // step's error is ignored.
  void teardown();
};

struct OpenedTunnel {
  TunnelSession session;
  UniqueFd stream;  // 8-second read and 3-second write timeouts
  std::string session_id;
  std::string session_directory;
};

// Where the failure happened matters to the message the session shows.
struct TunnelFailure {
  std::string message;
  // Set from the cancellation check on: the message is shown with this log path.
  std::optional<std::string> log_path;
};

// The session directory path for the current real user under these settings.
std::string session_directory_path(const TransportSettings& settings);

// Creates the session directory with mode 0700 (accepting an existing entry), then opens it
// without following links and checks owner and mode through the descriptor.
Result<UniqueFd> open_session_directory(const std::string& path);

// The set-up; on failure after the start-up command was spawned the teardown has already run.
std::expected<OpenedTunnel, TunnelFailure> open_tunnel(const std::atomic<bool>& cancel,
                                                       const TransportSettings& settings = {});

}  // namespace halvo::remote_desktop::transport
