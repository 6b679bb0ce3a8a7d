/*
 * Launches a headless sway in a fresh runtime directory, waits until it answers on its IPC socket,
 * and runs client programs against it. `start` fills in the directory, then the pid, then the two
 * socket paths, which the other methods rely on. Programs that run to completion go through
 * run_program with a deadline, while sway itself and long-running clients are spawned children
 * that a destructor ends. A partly started compositor is already owned by a unique_ptr, so an
 * early return from `start` cleans up whatever was set so far.
 */
#include "testing/sway/sway.h"

#include <fcntl.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

namespace halvo::testing {

namespace {

// Returns the first entry that has the prefix, lacks the unwanted suffix and is itself a socket
// (lstat does not follow links), or an empty string when nothing matches or the directory can't be
// opened. With "wayland-" and ".lock", "wayland-1" matches and "wayland-1.lock" is passed over. An
// empty suffix needs its own test because every name ends with the empty string.
std::string find_socket(const std::string& dir, const std::string& prefix, const std::string& unwanted_suffix) {
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(dir, error)) {
    std::string name = entry.path().filename().string();
    struct stat info {};
    if (name.starts_with(prefix) && (unwanted_suffix.empty() || !name.ends_with(unwanted_suffix)) && ::lstat(entry.path().c_str(), &info) == 0 &&
        S_ISSOCK(info.st_mode))
      return entry.path().string();
  }
  return {};
}

}  // namespace

Result<std::unique_ptr<SwayCompositor>> SwayCompositor::start(const std::vector<std::string>& config_lines) {
  std::unique_ptr<SwayCompositor> sway(new SwayCompositor());
  // mkdtemp replaces the X's in place, so this has to be a writable array rather than a pointer to
  // a literal.
  char pattern[] = "/tmp/halvo-sway-XXXXXX";
  if (!::mkdtemp(pattern)) return fail("mkdtemp for the sway runtime directory failed");
  // Set before anything is created inside, so the destructor removes the directory on each later
  // failure.
  sway->runtime_dir_ = pattern;
  std::string config_path = sway->runtime_dir_ + "/config";
  {
    // The inner scope closes the stream, so the file is flushed before sway starts and reads it.
    std::ofstream config(config_path);
    config << "output HEADLESS-1 resolution 1280x720\n"
           << "default_border none\n"
           << "default_floating_border none\n"
           << "xwayland disable\n";
    for (const auto& line : config_lines) config << line << "\n";
  }
  std::vector<std::string> environment = {"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + sway->runtime_dir_,
                                          "HOME=" + sway->runtime_dir_, "WLR_BACKENDS=headless",
                                          "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman"};
  ChildSpec launch;
  launch.environment = environment;
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  // Kept in a file so that a failed start can quote what sway printed.
  launch.stderr_spec = StdioPath{sway->runtime_dir_ + "/sway.log", O_WRONLY | O_CREAT | O_TRUNC};
  launch.search_path = false;
  launch.new_process_group = true;
  // mkdtemp makes the directory with mode 0700 and owned by root, so the unprivileged user could
  // not enter it or create sockets there without the chown.
  if (::geteuid() == 0) {
    passwd* user = ::getpwnam(kSwayUser);
    if (!user) return fail(std::string("the test user ") + kSwayUser + " is missing (scripts/setup creates it)");
    if (::chown(sway->runtime_dir_.c_str(), user->pw_uid, user->pw_gid) != 0 ||
        ::chown(config_path.c_str(), user->pw_uid, user->pw_gid) != 0)
      return fail("chown of the sway runtime directory failed");
    // setpriv execs sway in place, so the child's id is sway's.
    launch.program = "/usr/bin/setpriv";
    launch.args = {"--reuid=" + std::to_string(user->pw_uid), "--regid=" + std::to_string(user->pw_gid),
                   "--clear-groups", "/usr/bin/sway", "-c", config_path};
  } else {
    launch.program = "/usr/bin/sway";
    launch.args = {"-c", config_path};
  }
  auto child = spawn_child(launch);
  if (!child) return std::unexpected(child.error());
  // From here on the destructor also ends the process, including when one of the waits below
  // fails.
  sway->pid_ = child->pid;
  // Both lookups are repeated on each try, and the wait succeeds only when the Wayland and the IPC
  // socket exist in the same pass.
  bool up = wait_for([&] {
    sway->socket_ = find_socket(sway->runtime_dir_, "wayland-", ".lock");
    sway->ipc_socket_ = find_socket(sway->runtime_dir_, "sway-ipc", "");
    return !sway->socket_.empty() && !sway->ipc_socket_.empty();
  }, std::chrono::seconds(20));
  if (!up) {
    std::ifstream log(sway->runtime_dir_ + "/sway.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return fail("headless sway did not open its sockets within 20 s: " + text);
  }
  // The compositor answers once its outputs exist.
  if (!wait_for([&] { return sway->message({"-t", "get_outputs"}).has_value(); }, std::chrono::seconds(10)))
    return fail("headless sway does not answer its IPC");
  return sway;
}

// Ends sway with SIGTERM, then with SIGKILL if the 5 s wait fails or sees no exit. The pid check
// matters when `start` failed before the spawn: pid_ is still -1, and kill with -1 signals every
// process the caller may signal. The directory goes last, after the process that writes to it.
SwayCompositor::~SwayCompositor() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    if (auto exited = wait_child(pid_, std::chrono::milliseconds(5000)); !exited || !*exited) {
      ::kill(pid_, SIGKILL);
      (void)wait_child(pid_, std::chrono::milliseconds(5000));
    }
  }
  std::error_code error;
  if (!runtime_dir_.empty()) std::filesystem::remove_all(runtime_dir_, error);
}

// Puts `-s` with this compositor's IPC socket ahead of the caller's arguments, so the target
// doesn't depend on the test's environment. The error text joins both output streams.
Result<std::string> SwayCompositor::message(const std::vector<std::string>& args) const {
  ProgramOptions options;
  options.args = {"-s", ipc_socket_};
  options.args.insert(options.args.end(), args.begin(), args.end());
  options.deadline = std::chrono::seconds(10);
  ProgramRun run = run_program("/usr/bin/swaymsg", options);
  if (run.exit_code != 0) return fail("swaymsg failed: " + run.err + run.out);
  return run.out;
}

// Blocks until the program ends or the 20 s deadline passes. WAYLAND_DISPLAY is an absolute path
// here, which libwayland uses as it stands instead of joining it to XDG_RUNTIME_DIR.
Result<std::string> SwayCompositor::run_client(const std::string& program, const std::vector<std::string>& args) const {
  ProgramOptions options;
  options.args = args;
  options.env["WAYLAND_DISPLAY"] = socket_;
  options.env["XDG_RUNTIME_DIR"] = runtime_dir_;
  options.deadline = std::chrono::seconds(20);
  ProgramRun run = run_program(program, options);
  if (run.exit_code != 0) return fail(program + " failed: " + run.err);
  return run.out;
}

// Returns as soon as the child is spawned, not when it has connected, so a caller that needs the
// client's effect has to wait for it. Its output is discarded.
Result<std::unique_ptr<RunningClient>> SwayCompositor::start_client(const std::string& program,
                                                                     const std::vector<std::string>& args,
                                                                     const std::optional<std::string>& input_path) const {
  ChildSpec launch;
  launch.program = program;
  launch.args = args;
  launch.search_path = false;
  launch.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "WAYLAND_DISPLAY=" + socket_,
                                                "XDG_RUNTIME_DIR=" + runtime_dir_, "HOME=" + runtime_dir_};
  if (input_path)
    launch.stdin_spec = StdioPath{*input_path, O_RDONLY};
  else
    launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  launch.new_process_group = true;
  auto child = spawn_child(launch);
  if (!child) return std::unexpected(child.error());
  return std::make_unique<RunningClient>(child->pid);
}

// Signals and reaps the client in the same two stages as the compositor. Zero and negative pids
// are left alone because kill would take them as process groups.
RunningClient::~RunningClient() {
  if (pid_ <= 0) return;
  ::kill(pid_, SIGTERM);
  if (auto exited = wait_child(pid_, std::chrono::milliseconds(5000)); !exited || !*exited) {
    ::kill(pid_, SIGKILL);
    (void)wait_child(pid_, std::chrono::milliseconds(5000));
  }
}

}  // namespace halvo::testing
