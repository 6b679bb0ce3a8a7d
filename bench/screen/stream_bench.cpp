// End to end: `base64 /dev/urandom | head -c N` (N = 256 MiB unless JUX_BENCH_STREAM_BYTES says
// otherwise) through a tolv-daemon session to one attached client, against the same stream in a
// tmux pane with one attached control-mode client. Prints wall time and the CPU time of the
// terminal side (daemon or tmux server, plus its client), and the ratios. Run by hand:
//   ./bench/jux_stream_bench
// The daemon is <build>/bin/tolv-daemon, or the program named by TOLV_DAEMON.

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "foundation/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;

// Costs of one streaming run. The CPU values are differences between two readings around the
// stream, so start-up before the first reading is left out.
struct Figures {
  double wall_seconds = 0;
  double server_cpu_seconds = 0;
  double client_cpu_seconds = 0;
};

// utime + stime of a process, in seconds.
double process_cpu(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), {});
  // The second field is the program name in parentheses, which may itself hold spaces or ')'.
  // Splitting starts after the last ')', so the first field read is number 3, and utime and stime
  // are numbers 14 and 15.
  const std::size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  std::istringstream rest(text.substr(close + 2));
  std::string field;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && rest >> field; ++i) {
    if (i == 14) utime = std::stoull(field);
    if (i == 15) stime = std::stoull(field);
  }
  // Both values are in clock ticks: at 100 ticks per second, a sum of 250 gives 2.5 s.
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Counts the calling thread only. That suits run_daemon, which does its client reading on this
// thread.
double thread_cpu() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The text holds no quotes or backslashes, so run_daemon can paste it into a JSON string
// unescaped.
std::string stream_command(std::uint64_t bytes) {
  return "base64 /dev/urandom | head -c " + std::to_string(bytes);
}

std::filesystem::path temp_dir() {
  // mkdtemp writes the final name over the X's, so this must be a writable array and not a pointer
  // to a literal.
  char name[] = "/tmp/jux-stream-XXXXXX";
  return mkdtemp(name);
}

// Splits a descriptor's bytes into lines. start_ marks the first byte not yet returned and scan_
// the first not yet searched; start_ never passes scan_. The descriptor stays owned by the caller.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  // The next line without its line feed; none at the end.
  std::optional<std::string> next() {
    while (true) {
      const std::size_t nl = buffer_.find('\n', scan_);
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(start_, nl - start_);
        start_ = scan_ = nl + 1;
        // Returned lines are dropped only once they exceed 1 MiB, so the remaining bytes aren't
        // moved for each line.
        if (start_ > (1 << 20)) {
          buffer_.erase(0, start_);
          start_ = scan_ = 0;
        }
        return line;
      }
      // The search resumes here after the next read, so a line arriving in many chunks isn't
      // scanned again from its start.
      scan_ = buffer_.size();
      char chunk[1 << 16];
      const ssize_t n = ::read(fd_, chunk, sizeof chunk);
      // End of stream and a read error look the same to the caller, and an unfinished last line is
      // discarded.
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buffer_;
  std::size_t start_ = 0, scan_ = 0;
};

bool send_line(int fd, const std::string& line) {
  const std::string text = line + "\n";
  return ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// A text search for the first match, not a JSON parse: it needs no space after the colon and a
// value without escaped quotes. For {"id":"create"} and key id, the value runs from offset 7 to
// the quote at 13. A missing key gives an empty string.
std::string json_string_member(const std::string& line, const std::string& key) {
  const std::string needle = "\"" + key + "\":\"";
  const std::size_t at = line.find(needle);
  if (at == std::string::npos) return {};
  const std::size_t end = line.find('"', at + needle.size());
  return line.substr(at + needle.size(), end - at - needle.size());
}

std::optional<Figures> run_daemon(std::uint64_t bytes, std::string& error) {
  const char* configured = std::getenv("TOLV_DAEMON");
  const std::filesystem::path daemon = configured ? std::filesystem::path(configured)
                                                  : std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "tolv-daemon";
  const std::filesystem::path dir = temp_dir();
  const std::string socket_path = (dir / "tolv.sock").string();
  halvo::ChildSpec launch;
  launch.program = daemon.string();
  launch.search_path = false;
  launch.args = {"--socket", socket_path};
  launch.stdout_spec = halvo::StdioNull{};
  auto child = halvo::spawn_child(launch);
  if (!child) {
    error = child.error().message;
    return std::nullopt;
  }
  int fd = -1;
  // The daemon needs time to open its socket, so connecting is tried up to 1000 times, 10 ms
  // apart, or about 10 s. Each try uses a new socket.
  for (int i = 0; i < 1000 && fd < 0; ++i) {
    fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", socket_path.c_str());
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      ::close(fd);
      fd = -1;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::optional<Figures> result;
  auto finish = [&] {
    if (fd >= 0) ::close(fd);
    ::kill(child->pid, SIGTERM);
    (void)halvo::wait_child(child->pid, std::chrono::milliseconds(10000));
    std::filesystem::remove_all(dir);
  };
  if (fd < 0) {
    error = "the daemon did not open its socket";
    finish();
    return std::nullopt;
  }
  LineReader reader(fd);
  const double server_before = process_cpu(child->pid);
  const double client_before = thread_cpu();
  const auto start = Clock::now();
  send_line(fd, R"({"id":"create","op":"session.create","args":{"name":"bench","rows":32,"cols":120,"command":["sh","-c",")" +
                    stream_command(bytes) + R"("]}})");
  std::string session;
  while (auto line = reader.next()) {
    if (line->find("\"id\":\"create\"") == std::string::npos) continue;
    if (line->find("\"ok\":true") == std::string::npos) {
      error = "session.create failed: " + *line;
      finish();
      return std::nullopt;
    }
    // The reply can carry two "id" members, the request's and the session's. If the first found is
    // "create", the search restarts at "data": {"id":"create","ok":true,"data":{"id":"s1"}} gives
    // s1.
    session = json_string_member(*line, "id") == "create" ? json_string_member(line->substr(line->find("\"data\"")), "id")
                                                           : json_string_member(*line, "id");
    break;
  }
  send_line(fd, R"({"id":"attach","op":"session.attach","args":{"session":")" + session + R"(","replay":true}})");
  bool exited = false;
  while (auto line = reader.next()) {
    // Only the start of the line is compared, so output lines cost little to reject and the same
    // text inside a payload doesn't match.
    if (line->starts_with("{\"event\":\"session.exit\"")) {
      exited = true;
      break;
    }
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  if (!exited) {
    error = "the connection ended before session.exit";
  } else {
    // The daemon's CPU time must be read before finish(), because its /proc entry goes away once
    // it has been reaped.
    result = Figures{wall, process_cpu(child->pid) - server_before, thread_cpu() - client_before};
  }
  finish();
  return result;
}

std::optional<Figures> run_tmux(std::uint64_t bytes, std::string& error) {
  const std::filesystem::path dir = temp_dir();
  const std::string socket_path = (dir / "tmux.sock").string();
  // Runs one tmux command as its own process and returns its output, or the byte 0x01 on failure,
  // which keeps failure distinct from empty output.
  auto tmux = [&](std::vector<std::string> args) {
    halvo::ChildSpec launch;
    launch.program = "tmux";
    launch.args = {"-S", socket_path};
    launch.args.insert(launch.args.end(), args.begin(), args.end());
    auto done = halvo::run_child(launch, {}, halvo::RunLimits{std::chrono::milliseconds(600000)});
    return done && done->exit.success() ? done->standard_output : std::string("\x01");
  };
  // The user's configuration is bypassed, and the sleeping first window keeps the server alive
  // until kill-server.
  if (tmux({"-f", "/dev/null", "new-session", "-d", "-x", "120", "-y", "32", "sleep 3600"}) == "\x01") {
    error = "tmux could not start";
    return std::nullopt;
  }
  // The server runs apart from the command that started it, so its pid has to be asked for.
  const std::string pid_text = tmux({"display-message", "-p", "#{pid}"});
  const pid_t server = static_cast<pid_t>(std::atol(pid_text.c_str()));
  halvo::ChildSpec client_spec;
  client_spec.program = "tmux";
  client_spec.args = {"-S", socket_path, "-C", "attach"};
  client_spec.stdin_spec = halvo::StdioPipe{};
  client_spec.stdout_spec = halvo::StdioPipe{};
  client_spec.stderr_spec = halvo::StdioNull{};
  auto client = halvo::spawn_child(client_spec);
  if (!client) {
    error = client.error().message;
    return std::nullopt;
  }
  // The attached client's output is drained as a terminal client would read it.
  std::atomic<std::uint64_t> received{0};
  // Must run before the stream starts: an unread pipe would fill and block the client.
  std::thread drain([&] {
    char chunk[1 << 16];
    while (true) {
      const ssize_t n = ::read(client->stdout_fd.get(), chunk, sizeof chunk);
      if (n <= 0) break;
      received += static_cast<std::uint64_t>(n);
    }
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  const double server_before = process_cpu(server);
  const double client_before = process_cpu(client->pid);
  const auto start = Clock::now();
  // new-window returns without waiting for its command. The command signals the channel when the
  // pipeline ends, and tmux remembers a signal that arrives before the waiter.
  tmux({"new-window", stream_command(bytes) + "; tmux -S " + socket_path + " wait-for -S streamed"});
  tmux({"wait-for", "streamed"});
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  Figures figures{wall, process_cpu(server) - server_before, process_cpu(client->pid) - client_before};
  std::printf("tmux control client received %llu bytes\n", static_cast<unsigned long long>(received.load()));
  // Ending the server makes the client exit and close its output, which ends the drain loop.
  // Joining before this would hang.
  tmux({"kill-server"});
  client->stdin_fd.reset();
  drain.join();
  (void)halvo::wait_child(client->pid, std::chrono::milliseconds(10000));
  std::filesystem::remove_all(dir);
  return figures;
}

void print(const char* name, const Figures& f) {
  std::printf("%-12s wall %8.2f s   terminal CPU %8.2f s   client CPU %8.2f s\n", name, f.wall_seconds,
              f.server_cpu_seconds, f.client_cpu_seconds);
}

}  // namespace

int main() {
  const char* configured = std::getenv("JUX_BENCH_STREAM_BYTES");
  const std::uint64_t bytes = configured ? std::strtoull(configured, nullptr, 10) : 256ull << 20;
  std::printf("Streaming %llu bytes of base64 text to one attached client\n", static_cast<unsigned long long>(bytes));
  std::string error;
  const auto ours = run_daemon(bytes, error);
  if (ours) print("tolv-daemon", *ours); else std::printf("tolv-daemon  failed: %s\n", error.c_str());
  const auto peer = run_tmux(bytes, error);
  if (peer) print("tmux", *peer); else std::printf("tmux         failed: %s\n", error.c_str());
  // Ratios need both runs. Above 1 favours the daemon: 6 s for tmux against 2 s prints 3.00x.
  if (ours && peer) {
    std::printf("\nSpeed-up (tmux / tolv-daemon): wall %.2fx, terminal CPU %.2fx, with clients %.2fx\n",
                peer->wall_seconds / ours->wall_seconds, peer->server_cpu_seconds / ours->server_cpu_seconds,
                (peer->server_cpu_seconds + peer->client_cpu_seconds) /
                    (ours->server_cpu_seconds + ours->client_cpu_seconds));
  }
  return ours && peer ? 0 : 1;
}
