/*
 * Starts a daemon as a child process with its own socket, log files and environment, and talks to
 * it over a Unix socket in JSON lines. DaemonProcess learns of the child's end through waitpid()
 * in running(), which its waiting, signalling and destruction all go through. TolvClient keeps
 * received bytes in one buffer shared by its reading methods, and request() sets events aside for
 * next_event(). The free functions sample a process through /proc to compare what it holds with an
 * earlier baseline, or pick fields out of replies.
 */
#include "jux/test_support/tolv_fixture.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"

extern char** environ;

namespace jux::testing {
namespace {

// Reads to the end of the stream instead of asking for a size, since /proc files report a size of
// zero. A file that cannot be opened gives an empty string.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

// Throws std::runtime_error when the child cannot be spawned or, with wait_ready, does not accept
// a connection in time.
DaemonProcess::DaemonProcess(const halvo::testing::TempDir& dir, Options options) {
  socket_ = dir / "run/tolv.sock";
  bool has_socket = false;
  for (const auto& arg : options.args)
    if (arg == "--socket" || arg == "-s") has_socket = true;
  std::vector<std::string> args = options.args;
  if (!has_socket) {
    args.push_back("--socket");
    args.push_back(socket_);
  } else {
    // socket_ must follow the caller's choice, because tests connect through it. With {"-s",
    // "/tmp/a.sock"} it becomes "/tmp/a.sock"; a flag in last place has no value and is not read
    // past the end.
    for (std::size_t i = 0; i + 1 < options.args.size(); ++i)
      if (options.args[i] == "--socket" || options.args[i] == "-s") socket_ = options.args[i + 1];
  }
  // Shared by all instances in the test program, so a second daemon in the same directory gets its
  // own log files and does not truncate the first one's.
  static int counter = 0;
  ++counter;
  out_path_ = dir / ("daemon-" + std::to_string(counter) + ".out");
  err_path_ = dir / ("daemon-" + std::to_string(counter) + ".err");

  // Made first: the child's open would create them with no permission bits.
  for (const auto& path : {out_path_, err_path_}) halvo::UniqueFd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));

  halvo::ChildSpec launch;
  launch.program = options.program.find('/') == std::string::npos ? halvo::testing::built_program(options.program)
                                                                 : options.program;
  launch.search_path = false;
  launch.args = args;
  std::vector<std::string> env;
  // Inherited variables that the options name are left out here, so no name appears twice. An
  // option without a value thus unsets its variable: it is dropped here and not added back below.
  // TOLV_LOG and HOME are never inherited, which keeps the caller's own settings out of the tests.
  for (char** entry = environ; *entry; ++entry) {
    std::string text = *entry;
    std::string name = text.substr(0, text.find('='));
    if (!options.env.contains(name) && name != "TOLV_LOG" && name != "HOME") env.push_back(text);
  }
  if (!options.env.contains("TOLV_LOG")) env.push_back("TOLV_LOG=info");
  // The shells start in a home of their own: the user's start-up files (a version manager's
  // rehash under a lock, say) would set how long a test waits for its first prompt.
  if (!options.env.contains("HOME")) {
    std::string home = dir / "home";
    std::filesystem::create_directories(home);
    env.push_back("HOME=" + home);
  }
  for (const auto& [name, value] : options.env)
    if (value) env.push_back(name + "=" + *value);
  launch.environment = env;
  launch.stdin_spec = halvo::StdioNull{};
  launch.stdout_spec = halvo::StdioPath{out_path_, O_WRONLY | O_CREAT | O_TRUNC};
  launch.stderr_spec = halvo::StdioPath{err_path_, O_WRONLY | O_CREAT | O_TRUNC};
  auto child = halvo::spawn_child(launch);
  if (!child) throw std::runtime_error(child.error().describe());
  pid_ = child->pid;
  if (options.wait_ready) {
    // Also ends when the child has exited, so a failed start is reported at once and not after 20
    // seconds. The probing client is a temporary, so the daemon sees a connection that sends
    // nothing.
    bool ready = halvo::testing::wait_for([&] { return !running() || TolvClient::connect(socket_).has_value(); }, 20s);
    if (!ready || !running()) throw std::runtime_error("daemon did not start: " + standard_error());
  }
}

// Asks with SIGINT first and kills only after 10 seconds. The wait after SIGKILL is still needed
// to reap the child.
DaemonProcess::~DaemonProcess() {
  if (running()) {
    interrupt();
    if (!wait_exit(10s)) {
      ::kill(pid_, SIGKILL);
      wait_exit(10s);
    }
  }
}

// Reaps the child when it has ended, after which the system may reuse the pid. exit_ records this,
// so the pid is neither waited for nor signalled again. An exit with code 3 stores 3; an end by
// signal stores -1.
bool DaemonProcess::running() {
  if (exit_) return false;
  int status = 0;
  pid_t done = ::waitpid(pid_, &status, WNOHANG);
  if (done == pid_) {
    exit_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return false;
  }
  return true;
}

std::optional<int> DaemonProcess::wait_exit(std::chrono::milliseconds deadline) {
  halvo::testing::wait_for([&] { return !running(); }, deadline);
  return exit_;
}

void DaemonProcess::interrupt() {
  if (running()) ::kill(pid_, SIGINT);
}

std::string DaemonProcess::standard_error() const { return read_file(err_path_); }
std::string DaemonProcess::standard_output() const { return read_file(out_path_); }

bool DaemonProcess::wait_for_log(const std::string& text, std::chrono::milliseconds deadline) const {
  return halvo::testing::wait_for([&] { return standard_error().find(text) != std::string::npos; }, deadline);
}

std::optional<TolvClient> TolvClient::connect(const std::string& socket_path) {
  halvo::UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // Leaves room for the terminating null, which the copy below includes. On Linux the field has
  // 108 bytes, so a path of 107 fits and one of 108 is refused.
  if (socket_path.size() >= sizeof address.sun_path) return std::nullopt;
  std::memcpy(address.sun_path, socket_path.c_str(), socket_path.size() + 1);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return std::nullopt;
  return TolvClient(std::move(fd));
}

// Loops because a stream socket may take only part of the bytes. MSG_NOSIGNAL turns a write to a
// closed peer into a false return, where SIGPIPE would end the test program.
bool TolvClient::send(const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::optional<std::string> TolvClient::read_line(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    // Looked at before the clock, so a line already received is returned even with no time left.
    // At a timeout, a partial line stays in buffer_ for the next call.
    auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd entry{fd_.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return std::nullopt;
    char chunk[65536];
    ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    if (got <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

bool TolvClient::closed_by_peer(std::chrono::milliseconds deadline) {
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd entry{fd_.get(), POLLIN, 0};
    int ready = ::poll(&entry, 1, static_cast<int>(left.count()));
    if (ready <= 0) continue;
    char chunk[4096];
    ssize_t got = ::recv(fd_.get(), chunk, sizeof chunk, 0);
    // Bytes left over from earlier reads mean the daemon did send something more, so the end of
    // the stream alone is not enough.
    if (got == 0) return buffer_.empty();
    // A reset counts as a close too: the peer may close with unread input.
    if (got < 0) return errno == ECONNRESET && buffer_.empty();
    // Kept so that a later read_line() still finds them.
    buffer_.append(chunk, static_cast<std::size_t>(got));
    return false;
  }
}

// Ids run t1, t2 and so on for each client. Both arguments are pasted in unescaped, so args_json
// must be valid JSON. The deadline applies to each line, so a run of events can make the whole
// call longer. Replies with another id are dropped; a missing or unreadable line throws.
halvo::json::Value TolvClient::request(const std::string& op, const std::string& args_json) {
  std::string id = "t" + std::to_string(next_id_++);
  send("{\"v\":1,\"id\":\"" + id + "\",\"op\":\"" + op + "\",\"args\":" + args_json + "}\n");
  for (;;) {
    auto line = read_line();
    if (!line) throw std::runtime_error("no reply to " + op);
    auto value = halvo::json::parse(*line);
    if (!value) throw std::runtime_error("unreadable line: " + *line);
    if (value->find("event")) {
      events_.push_back(std::move(*value));
      continue;
    }
    const auto* reply_id = value->find("id");
    if (reply_id && reply_id->is_string() && reply_id->as_string() == id) return std::move(*value);
  }
}

// Events set aside by request() come first, in order of arrival. After that, lines that are not
// events are discarded, so collect replies to raw sends with replies_in_order() before calling
// this. The deadline covers all the lines read, not each one.
std::optional<halvo::json::Value> TolvClient::next_event(std::chrono::milliseconds deadline) {
  if (!events_.empty()) {
    auto event = std::move(events_.front());
    events_.erase(events_.begin());
    return event;
  }
  auto until = std::chrono::steady_clock::now() + deadline;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    auto line = read_line(left);
    if (!line) return std::nullopt;
    auto value = halvo::json::parse(*line);
    if (value && value->find("event")) return std::move(*value);
  }
}

// The error_code overloads keep a vanished process from throwing: the loop stops and the count so
// far is returned.
std::size_t open_descriptors(pid_t pid) {
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error);
       !error && it != std::filesystem::directory_iterator(); it.increment(error))
    ++count;
  return count;
}

std::size_t thread_count(pid_t pid) {
  std::istringstream status(read_file("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Threads:")) return std::stoul(line.substr(8));
  return 0;
}

Holdings holdings_of(pid_t pid) { return {open_descriptors(pid), thread_count(pid)}; }

bool returns_to(pid_t pid, const Holdings& baseline, std::chrono::milliseconds deadline) {
  return halvo::testing::wait_for(
      [&] {
        auto now = holdings_of(pid);
        // Falling below the baseline passes too, and both counts must hold in the same sample.
        return now.descriptors <= baseline.descriptors && now.threads <= baseline.threads;
      },
      deadline, 20ms);
}

bool answers_ping(const std::string& socket_path) {
  auto client = TolvClient::connect(socket_path);
  if (!client) return false;
  // request() throws when the stream ends or a line cannot be parsed; here that simply means no
  // answer.
  try {
    auto reply = client->request("ping");
    const auto* data = reply.find("data");
    const auto* pong = data ? data->find("pong") : nullptr;
    return pong && pong->is_bool() && pong->as_bool();
  } catch (const std::exception&) {
    return false;
  }
}

// Events read here are lost to next_event(). A reply without a string id is kept under an empty
// one, so it still counts.
std::vector<std::pair<std::string, halvo::json::Value>> TolvClient::replies_in_order(std::size_t count) {
  std::vector<std::pair<std::string, halvo::json::Value>> replies;
  while (replies.size() < count) {
    auto line = read_line();
    if (!line) break;
    auto value = halvo::json::parse(*line);
    if (!value || value->find("event")) continue;
    const halvo::json::Value* id = value->find("id");
    // id points into *value; its text is copied to a new string before the pair's constructor
    // moves the value.
    replies.emplace_back(id && id->is_string() ? id->as_string() : std::string(), std::move(*value));
  }
  return replies;
}

std::string error_message(const halvo::json::Value& reply) {
  const auto* error = reply.find("error");
  if (!error) return "";
  const auto* message = error->find("message");
  return message && message->is_string() ? message->as_string() : "";
}

std::string error_code(const halvo::json::Value& reply) {
  const auto* error = reply.find("error");
  if (!error) return "";
  const auto* code = error->find("code");
  return code && code->is_string() ? code->as_string() : "";
}

// The result points into the reply, which must outlive it: do not keep the reference when passing
// a temporary. A reply without data gives a shared null value.
const halvo::json::Value& data_of(const halvo::json::Value& reply) {
  static const halvo::json::Value kNull;
  const auto* data = reply.find("data");
  return data ? *data : kNull;
}

}  // namespace jux::testing
