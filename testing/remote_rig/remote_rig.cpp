#include "testing/remote_rig/remote_rig.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "foundation/child_process.h"
#include "foundation/unique_fd.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::testing {

namespace {

const std::string kRig = kRigDir;
const std::string kState = kRig + "/state";
const std::string kBin = kRig + "/bin";

std::string system_text(const std::string& what) { return what + ": " + std::strerror(errno); }

Status write_file(const std::string& path, const std::string& bytes, unsigned mode) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  out.close();
  if (!out || ::chmod(path.c_str(), mode) != 0) return fail("could not write " + path);
  return {};
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

Status make_directory(const std::string& path, unsigned mode, uid_t uid = 0, gid_t gid = 0) {
  if (::mkdir(path.c_str(), mode) != 0 && errno != EEXIST) return fail(system_text("mkdir " + path));
  if (::chmod(path.c_str(), mode) != 0 || ::chown(path.c_str(), uid, gid) != 0) return fail(system_text("chmod " + path));
  return {};
}

Status bind_over(const std::string& source, const std::string& target) {
  if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0)
    return fail(system_text("bind mount over " + target));
  return {};
}

Status run(const std::string& program, const std::vector<std::string>& args) {
  ProgramOptions options;
  options.args = args;
  options.deadline = std::chrono::seconds(30);
  ProgramRun done = run_program(program, options);
  if (done.exit_code != 0) return fail(program + " failed: " + done.err + done.out);
  return {};
}

Status enter_namespaces() {
  if (::geteuid() != 0) return fail("the remote desktop rig needs root (network and mount namespaces, sshd)");
  if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0)
    return fail(system_text("no network and mount namespaces for the remote desktop rig"));
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return fail(system_text("private mounts"));
  UniqueFd control(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  ifreq request{};
  std::strcpy(request.ifr_name, "lo");
  if (!control || ::ioctl(control.get(), SIOCGIFFLAGS, &request) != 0) return fail(system_text("loopback flags"));
  request.ifr_flags |= IFF_UP | IFF_RUNNING;
  if (::ioctl(control.get(), SIOCSIFFLAGS, &request) != 0) return fail(system_text("loopback up"));
  if (::mount("tmpfs", "/tmp", "tmpfs", 0, "mode=1777") != 0) return fail(system_text("tmpfs /tmp"));
  if (::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) return fail(system_text("tmpfs /run"));
  return {};
}

// The user's passwd line gets a home and a login shell here; its shadow entry an unlocked,
// password-less "*" (key logins only).
Status give_remote_user_a_login(const std::string& user, const std::string& home, const std::string& shell) {
  std::istringstream passwd(read_file("/etc/passwd"));
  std::string out;
  for (std::string line; std::getline(passwd, line);) {
    if (line.starts_with(user + ":")) {
      std::vector<std::string> fields;
      std::stringstream split(line);
      for (std::string field; std::getline(split, field, ':');) fields.push_back(field);
      fields.resize(7);
      fields[5] = home;
      fields[6] = shell;
      line.clear();
      for (std::size_t i = 0; i < fields.size(); ++i) line += (i ? ":" : "") + fields[i];
    }
    out += line + "\n";
  }
  HALVO_TRY_STATUS(write_file(kRig + "/passwd", out, 0644));
  std::istringstream shadow(read_file("/etc/shadow"));
  out.clear();
  for (std::string line; std::getline(shadow, line);) {
    if (line.starts_with(user + ":")) {
      std::size_t second = line.find(':', user.size() + 1);
      line = user + ":*" + (second == std::string::npos ? std::string(":") : line.substr(second));
    }
    out += line + "\n";
  }
  HALVO_TRY_STATUS(write_file(kRig + "/shadow", out, 0640));
  HALVO_TRY_STATUS(bind_over(kRig + "/passwd", "/etc/passwd"));
  return bind_over(kRig + "/shadow", "/etc/shadow");
}

bool sshd_listening() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(22);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return fd && ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
}

constexpr char kMuteServer[] = R"py(import socket, sys
listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
listener.bind(sys.argv[1])
listener.listen(1)
peer, _ = listener.accept()
def take(n):
    data = b""
    while len(data) < n:
        more = peer.recv(n - len(data))
        if not more:
            sys.exit(0)
        data += more
peer.sendall(b"RFB 003.008\n"); take(12)
peer.sendall(b"\x01\x01"); take(1)
peer.sendall(b"\x00\x00\x00\x00"); take(1)
peer.sendall(bytes([0, 64, 0, 48]) + bytes(16) + b"\x00\x00\x00\x00")
while peer.recv(65536):
    pass
)py";

}  // namespace

Result<RemoteRig*> RemoteRig::get() {
  static std::mutex mutex;
  static std::unique_ptr<RemoteRig> rig;
  static std::optional<Error> failure;
  std::lock_guard lock(mutex);
  if (failure) return fail(*failure);
  if (!rig) {
    auto made = make();
    if (!made) {
      failure = made.error();
      return fail(*failure);
    }
    rig = std::move(*made);
  }
  return rig.get();
}

Result<std::unique_ptr<RemoteRig>> RemoteRig::make() {
  for (const char* program : {"/usr/sbin/sshd", "/usr/bin/ssh", "/usr/bin/ssh-keygen", "/usr/bin/wayvnc",
                              "/usr/bin/grim", "/usr/bin/sway", "/usr/bin/setpriv", "/usr/bin/python3",
                              "/usr/bin/systemd-run", "/usr/bin/systemctl", "/usr/bin/weston-terminal"})
    if (::access(program, X_OK) != 0) return fail(std::string(program) + " is missing (scripts/setup installs it)");
  passwd* user = ::getpwnam(kSwayUser);
  if (!user) return fail(std::string("the test user ") + kSwayUser + " is missing (scripts/setup creates it)");
  std::unique_ptr<RemoteRig> rig(new RemoteRig());
  rig->remote_uid_ = user->pw_uid;
  rig->remote_gid_ = user->pw_gid;
  HALVO_TRY_STATUS(enter_namespaces());

  const uid_t uid = rig->remote_uid_;
  const gid_t gid = rig->remote_gid_;
  HALVO_TRY_STATUS(make_directory(kRig, 0755));
  HALVO_TRY_STATUS(make_directory(kBin, 0755));
  HALVO_TRY_STATUS(make_directory(kState, 0777));
  HALVO_TRY_STATUS(make_directory(kRig + "/home", 0700, uid, gid));
  HALVO_TRY_STATUS(make_directory("/run/sshd", 0755));
  HALVO_TRY_STATUS(make_directory("/run/user", 0755));
  const std::string runtime = "/run/user/" + std::to_string(uid);
  HALVO_TRY_STATUS(make_directory(runtime, 0700, uid, gid));

  // Keys, trust and the client configuration.
  HALVO_TRY_STATUS(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", kRig + "/host_key"}));
  HALVO_TRY_STATUS(run("/usr/bin/ssh-keygen", {"-q", "-t", "ed25519", "-N", "", "-f", kRig + "/id_client"}));
  HALVO_TRY_STATUS(write_file(kRig + "/authorized_keys", read_file(kRig + "/id_client.pub"), 0644));
  HALVO_TRY_STATUS(write_file(kRig + "/known_hosts", "127.0.0.1 " + read_file(kRig + "/host_key.pub"), 0644));
  HALVO_TRY_STATUS(write_file(kRig + "/ssh_config",
                              std::string("Host ") + kRigHostAlias +
                                  "\n  HostName 127.0.0.1\n  Port 22\n  User " + kSwayUser +
                                  "\n  IdentityFile " + kRig + "/id_client\n  IdentitiesOnly yes\n"
                                  "  UserKnownHostsFile " + kRig + "/known_hosts\n  GlobalKnownHostsFile /dev/null\n",
                              0644));
  HALVO_TRY_STATUS(bind_over(kRig + "/ssh_config", "/etc/ssh/ssh_config"));

  // The remote user's login shell can be told to dawdle.
  HALVO_TRY_STATUS(write_file(kBin + "/remote-shell",
                              "#!/bin/sh\nif [ -f " + kState + "/slow-shell ]; then : > " + kState +
                                  "/shell-entered; sleep 30; fi\nexec /bin/sh \"$@\"\n",
                              0755));
  HALVO_TRY_STATUS(give_remote_user_a_login(kSwayUser, kRig + "/home", kBin + "/remote-shell"));

  // The desktop: a gradient background, so frames carry more than one colour.
  HALVO_TRY_STATUS(run("/usr/bin/convert", {"-size", "1280x720", "gradient:#ff2000-#0020ff", kRig + "/bg.png"}));
  ::chmod((kRig + "/bg.png").c_str(), 0644);
  auto sway = SwayCompositor::start({"output HEADLESS-1 bg " + kRig + "/bg.png stretch"});
  if (!sway) return std::unexpected(sway.error());
  rig->sway_ = std::move(*sway);

  // WayVNC 0.5 lacks --socket, --exit-on-disconnect and --disable-resizing.
  std::error_code copied;
  std::filesystem::copy_file("/usr/bin/wayvnc", kBin + "/wayvnc.real", copied);
  if (copied) return fail("could not copy wayvnc: " + copied.message());
  ::chmod((kBin + "/wayvnc.real").c_str(), 0755);
  HALVO_TRY_STATUS(write_file(kBin + "/mute_server.py", kMuteServer, 0644));
  HALVO_TRY_STATUS(write_file(
      kBin + "/wayvnc",
      "#!/bin/sh\nstate=" + kState + "\n"
      "if [ -f $state/slow-wayvnc ]; then : > $state/wayvnc-entered; sleep 30; fi\n"
      "for a do shift; case \"$a\" in --socket=*|--exit-on-disconnect|--disable-resizing) ;; *) set -- \"$@\" \"$a\" ;; esac; done\n"
      "echo \"wayvnc $*\" >> $state/units.log\n"
      "if [ -f $state/mute-server ]; then for last do :; done; exec /usr/bin/python3 " + kBin + "/mute_server.py \"$last\"; fi\n"
      "exec " + kBin + "/wayvnc.real \"$@\"\n",
      0755));
  // systemd-run --user: logs its arguments and runs the unit's command detached, in the desktop.
  HALVO_TRY_STATUS(write_file(
      kBin + "/systemd-run",
      "#!/bin/sh\nstate=" + kState + "\necho \"systemd-run $*\" >> $state/units.log\n"
      "unit=\nwhile [ $# -gt 0 ]; do case \"$1\" in --unit=*) unit=${1#--unit=}; shift ;; --*) shift ;; *) break ;; esac; done\n"
      "export WAYLAND_DISPLAY=" + rig->sway_->socket() + " XDG_RUNTIME_DIR=" + runtime + "\n"
      "umask 0077\nsetsid \"$@\" </dev/null >>$state/$unit.out 2>&1 &\necho $! > $state/$unit.pid\n",
      0755));
  HALVO_TRY_STATUS(write_file(
      kBin + "/systemctl",
      "#!/bin/sh\nstate=" + kState + "\necho \"systemctl $*\" >> $state/units.log\n"
      "if [ \"$1\" = --user ] && [ \"$2\" = stop ] && [ -f $state/$3.pid ]; then kill $(cat $state/$3.pid); fi\n",
      0755));
  for (const char* program : {"systemd-run", "systemctl", "wayvnc"})
    HALVO_TRY_STATUS(bind_over(kBin + "/" + program, std::string("/usr/bin/") + program));

  HALVO_TRY_STATUS(write_file(kRig + "/sshd_config",
                              "Port 22\nListenAddress 127.0.0.1\nHostKey " + kRig + "/host_key\nPidFile " + kRig +
                                  "/sshd.pid\nAuthorizedKeysFile " + kRig +
                                  "/authorized_keys\nStrictModes no\nUsePAM no\nUseDNS no\n"
                                  "PasswordAuthentication no\nKbdInteractiveAuthentication no\nPermitRootLogin no\n"
                                  "AllowUsers " + kSwayUser + "\nAllowStreamLocalForwarding yes\nLogLevel VERBOSE\n",
                              0644));
  ChildSpec sshd;
  sshd.program = "/usr/sbin/sshd";
  sshd.search_path = false;
  sshd.args = {"-D", "-e", "-f", kRig + "/sshd_config"};
  sshd.stdin_spec = StdioNull{};
  sshd.stdout_spec = StdioNull{};
  sshd.stderr_spec = StdioPath{kRig + "/sshd.log", O_WRONLY | O_CREAT | O_TRUNC};
  auto started = spawn_child(sshd);
  if (!started) return std::unexpected(started.error());
  rig->sshd_pid_ = started->pid;
  if (!wait_for(sshd_listening, std::chrono::seconds(10)))
    return fail("sshd did not listen on 127.0.0.1:22: " + read_file(kRig + "/sshd.log"));
  return rig;
}

RemoteRig::~RemoteRig() {
  if (sshd_pid_ > 0) {
    ::kill(sshd_pid_, SIGTERM);
    (void)wait_child(sshd_pid_, std::chrono::seconds(5));
  }
}

std::string RemoteRig::units_log() const { return read_file(kState + "/units.log"); }

pid_t RemoteRig::unit_pid(const std::string& unit) const {
  std::string text = read_file(kState + "/" + unit + ".pid");
  return text.empty() ? -1 : static_cast<pid_t>(std::stol(text));
}

void RemoteRig::set_flag(const std::string& name, bool on) const {
  const std::string path = kState + "/" + name;
  if (on)
    (void)write_file(path, "", 0644);
  else
    ::unlink(path.c_str());
}

bool RemoteRig::exists(const std::string& name) const { return ::access((kState + "/" + name).c_str(), F_OK) == 0; }

Status RemoteRig::run_as_remote_user(const std::vector<std::string>& argv) const {
  std::vector<std::string> args = {"--reuid=" + std::to_string(remote_uid_), "--regid=" + std::to_string(remote_gid_),
                                   "--clear-groups"};
  args.insert(args.end(), argv.begin(), argv.end());
  return run("/usr/bin/setpriv", args);
}

}  // namespace halvo::testing
