/*
 * Starts a private dbus-daemon, reads its address from its output and publishes it in this
 * process's environment, which is how services and dbus-send calls made later find the bus.
 * Services are kept as pairs of pid and bus name, and a start or stop counts as done only when the
 * bus itself reports the name as owned or free. The keyring and accessibility helpers build on
 * that and then make one more call to their service. Check running() after construction, since a
 * failed start only leaves the address empty.
 */
#include "testing/session_bus.h"

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::testing {

namespace {

constexpr auto kStartDeadline = std::chrono::seconds(20);

// Asks with SIGTERM first, so the process can shut down in order, and uses SIGKILL only when no
// exit is seen within 5 seconds.
void stop(pid_t pid) {
  // kill() treats 0 and negative values as process groups, and -1 as every process it may signal,
  // so the -1 of a daemon that never started must not get through.
  if (pid <= 0) return;
  ::kill(pid, SIGTERM);
  if (auto waited = halvo::wait_child(pid, std::chrono::seconds(5)); waited && *waited) return;
  ::kill(pid, SIGKILL);
  (void)halvo::wait_child(pid, std::chrono::seconds(5));
}

}  // namespace

SessionBus::SessionBus() {
  std::filesystem::create_directories(dir_ / "services");
  std::string config = dir_.write("session.conf", R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir_.path() + R"(</listen>
  <auth>EXTERNAL</auth>
  <servicedir>)" + dir_.path() + R"(/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)");
  halvo::ChildSpec command;
  command.program = "dbus-daemon";
  // --nofork keeps the daemon our direct child, so the spawned pid is the one to signal and wait
  // for. --print-address=1 writes the address to standard output, the pipe read below.
  command.args = {"--nofork", "--nosyslog", "--print-address=1", "--config-file=" + config};
  command.stdout_spec = halvo::StdioPipe{};
  command.stderr_spec = halvo::StdioNull{};
  auto child = halvo::spawn_child(command);
  if (!child) return;
  daemon_ = child->pid;
  std::string line;
  auto until = std::chrono::steady_clock::now() + kStartDeadline;
  // The address may arrive in pieces, so reads are joined until a newline. Each poll waits at most
  // 100 ms, which keeps the deadline checked while the daemon is silent.
  while (line.find('\n') == std::string::npos && std::chrono::steady_clock::now() < until) {
    pollfd fd{child->stdout_fd.get(), POLLIN, 0};
    if (::poll(&fd, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(child->stdout_fd.get(), buffer, sizeof buffer);
    if (n <= 0) break;
    line.append(buffer, static_cast<std::size_t>(n));
  }
  auto end = line.find('\n');
  // daemon_ is already set here, so a daemon that gave no address is still stopped by the
  // destructor while running() stays false.
  if (end == std::string::npos) return;
  address_ = line.substr(0, end);
  ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
}

SessionBus::~SessionBus() {
  // Services stop before the daemon, the newest first, so each can still reach the bus and the
  // services it was started after while it shuts down.
  for (auto it = services_.rbegin(); it != services_.rend(); ++it) stop(it->first);
  stop(daemon_);
  ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
}

bool SessionBus::add_activatable(const std::string& bus_name, const std::vector<std::string>& command) {
  std::string exec;
  for (const auto& word : command) {
    if (!exec.empty()) exec += ' ';
    exec += word;
  }
  std::ofstream file(dir_ / ("services/" + bus_name + ".service"));
  file << "[D-BUS Service]\nName=" << bus_name << "\nExec=" << exec << "\n";
  // The text may still sit in the stream's buffer, so the flush is what shows whether it could be
  // written.
  return static_cast<bool>(file.flush());
}

bool SessionBus::has_owner(const std::string& bus_name) const {
  ProgramOptions options;
  options.args = {"--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                  "org.freedesktop.DBus.NameHasOwner", "string:" + bus_name};
  auto run = run_program("dbus-send", options);
  // The call also succeeds for a name without an owner, with "boolean false" in the reply, so the
  // exit code alone is not enough.
  return run.exit_code == 0 && run.out.find("boolean true") != std::string::npos;
}

bool SessionBus::start_service(const std::string& program, const std::vector<std::string>& args,
                               const std::string& bus_name, const std::map<std::string, std::string>& env,
                               const std::string& input, std::chrono::milliseconds deadline) {
  if (!running()) return false;
  halvo::ChildSpec command;
  command.program = program;
  command.args = args;
  std::vector<std::string> environment;
  for (char** it = environ; it && *it; ++it) {
    std::string entry(*it);
    auto name = entry.substr(0, entry.find('='));
    if (!env.contains(name)) environment.push_back(entry);
  }
  for (const auto& [name, value] : env) environment.push_back(name + "=" + value);
  command.environment = environment;
  if (input.empty()) {
    command.stdin_spec = halvo::StdioNull{};
  } else {
    command.stdin_spec = halvo::StdioPipe{};
  }
  auto child = halvo::spawn_child(command);
  if (!child) return false;
  // Recorded before the wait, so a service that never takes its name is still stopped later.
  services_.emplace_back(child->pid, bus_name);
  if (!input.empty()) {
    (void)::write(child->stdin_fd.get(), input.data(), input.size());
    // Closing our end gives the service an end of file, without which a program that reads its
    // whole input would keep waiting.
    child->stdin_fd.reset();
  }
  return wait_for([&] { return has_owner(bus_name); }, deadline, std::chrono::milliseconds(20));
}

bool SessionBus::stop_service(const std::string& bus_name, std::chrono::milliseconds deadline) {
  for (auto it = services_.begin(); it != services_.end();) {
    if (it->second != bus_name) {
      ++it;
      continue;
    }
    stop(it->first);
    it = services_.erase(it);
  }
  // The bus frees a name when it notices the closed connection, which can be a little after the
  // process ends. If a process not started here owns the name, this waits out the deadline and
  // returns false.
  return wait_for([&] { return !has_owner(bus_name); }, deadline, std::chrono::milliseconds(20));
}

KeyringService::KeyringService(SessionBus& bus) : bus_(bus) { running_ = start(); }

bool KeyringService::restart() {
  if (!bus_.stop_service("org.freedesktop.secrets")) return false;
  running_ = start();
  return running_;
}

// Runs again on restart() with the same home_. Keyring files from the earlier run then satisfy the
// file check at once, and the final call is what shows that the new daemon answers.
bool KeyringService::start() {
  std::string runtime = home_ / "run";
  std::string data = home_ / "data";
  home_.write("run/.keep", "");
  home_.write("data/.keep", "");
  ::chmod(runtime.c_str(), 0700);
  bool running = bus_.start_service("gnome-keyring-daemon", {"--foreground", "--unlock", "--components=secrets"},
                                    "org.freedesktop.secrets",
                                    {{"HOME", home_.path()}, {"XDG_RUNTIME_DIR", runtime}, {"XDG_DATA_HOME", data},
                                     {"XDG_CONFIG_HOME", home_ / "config"}},
                                    "test-keyring-password");
  // The daemon writes its new login keyring and key store just after it takes its name, and
  // may later reload what its file monitor saw. A test item written before that reload can be loaded
  // twice and the daemon aborts, so wait for both files and then for one answered call, which
  // the daemon serves only after the monitor events queued before it.
  if (!running) return false;
  const std::string keyrings = data + "/keyrings";
  auto exists = [](const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0;
  };
  running = wait_for([&] { return exists(keyrings + "/login.keyring") && exists(keyrings + "/user.keystore"); },
                     kStartDeadline, std::chrono::milliseconds(20));
  if (!running) return false;
  ProgramOptions call;
  call.args = {"--session", "--print-reply", "--dest=org.freedesktop.secrets", "/org/freedesktop/secrets",
               "org.freedesktop.DBus.Properties.Get", "string:org.freedesktop.Secret.Service", "string:Collections"};
  return run_program("dbus-send", call).exit_code == 0;
}

// An existing directory is accepted: the result of mkdir is ignored, and chmod sets mode 0700
// whatever the umask or the earlier mode was.
bool start_accessibility_bus(SessionBus& bus, const std::string& runtime_directory) {
  ::mkdir(runtime_directory.c_str(), 0700);
  ::chmod(runtime_directory.c_str(), 0700);
  if (!bus.start_service("/usr/libexec/at-spi-bus-launcher", {"--launch-immediately"}, "org.a11y.Bus",
                         {{"GSETTINGS_BACKEND", "memory"}, {"XDG_RUNTIME_DIR", runtime_directory}}))
    return false;
  ProgramOptions set;
  set.args = {"--session", "--print-reply", "--dest=org.a11y.Bus", "/org/a11y/bus",
              "org.freedesktop.DBus.Properties.Set", "string:org.a11y.Status", "string:IsEnabled",
              "variant:boolean:true"};
  return run_program("dbus-send", set).exit_code == 0;
}

}  // namespace halvo::testing
