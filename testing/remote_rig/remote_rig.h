#pragma once
// The remote machine of the remote desktop tests, on loopback inside this process's own network
// and mount namespaces: Debian's sshd on 127.0.0.1 with temporary host and user keys, the
// client configuration (host alias "omarchy", identity, known hosts) over /etc/ssh/ssh_config,
// the unprivileged user halvo-sway given a shell there, a tmpfs /run with /run/user/<uid>,
// headless sway as that user, WayVNC 0.5 behind a wrapper that drops the three options it
// lacks, and stand-ins for `systemd-run --user` and `systemctl --user` that log their arguments
// and run or stop the unit's command. Needs root; without namespaces the tests skip.

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "testing/sway/sway.h"

namespace halvo::testing {

inline constexpr char kRigDir[] = "/tmp/rig";
inline constexpr char kRigHostAlias[] = "omarchy";

class RemoteRig {
 public:
  // The one rig of the process, made on first use. The error says why there is none (a test
  // skips with it): not root, no namespaces, a missing program.
  static Result<RemoteRig*> get();
  ~RemoteRig();

  SwayCompositor& sway() { return *sway_; }
  uid_t remote_uid() const { return remote_uid_; }
  gid_t remote_gid() const { return remote_gid_; }
  // What the stand-ins logged, one line per call: "systemd-run <args>", "systemctl <args>".
  std::string units_log() const;
  // The process id of a unit's command, or -1.
  pid_t unit_pid(const std::string& unit) const;
  // Switches the remote behaviours the tests need:
  //   "slow-shell": the remote login shell waits 30 s (touches "shell-entered" first);
  //   "slow-wayvnc": WayVNC starts 30 s late (touches "wayvnc-entered" first);
  //   "mute-server": in place of WayVNC a server that completes the handshake and sends nothing.
  void set_flag(const std::string& name, bool on) const;
  bool exists(const std::string& name) const;
  // Runs a shell command as the remote user, for what another user made first.
  Status run_as_remote_user(const std::vector<std::string>& argv) const;

 private:
  RemoteRig() = default;
  static Result<std::unique_ptr<RemoteRig>> make();
  std::unique_ptr<SwayCompositor> sway_;
  uid_t remote_uid_ = 0;
  gid_t remote_gid_ = 0;
  int sshd_pid_ = -1;
};

}  // namespace halvo::testing
