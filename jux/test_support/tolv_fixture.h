#pragma once
// Test support for the terminal daemon: the real tolv-daemon in a private directory, and a
// line client with deadlines.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/unique_fd.h"
#include "testing/temp_dir.h"

namespace jux::testing {

using namespace std::chrono_literals;

class DaemonProcess {
 public:
  struct Options {
    std::vector<std::string> args;  // after the program; "--socket <dir>/tolv.sock" is added unless given
    std::map<std::string, std::optional<std::string>> env;
    std::string program = "tolv-daemon";
    bool wait_ready = true;
  };

  DaemonProcess(const halvo::testing::TempDir& dir, Options options);
  explicit DaemonProcess(const halvo::testing::TempDir& dir) : DaemonProcess(dir, Options{}) {}
  ~DaemonProcess();

  const std::string& socket_path() const { return socket_; }
  pid_t pid() const { return pid_; }
  bool running();
  // Waits for the process to end; its exit code, or none at the deadline (-1 for a signal).
  std::optional<int> wait_exit(std::chrono::milliseconds deadline = 20s);
  void interrupt();  // SIGINT
  std::string standard_error() const;
  std::string standard_output() const;
  // Waits until standard error holds `text`.
  bool wait_for_log(const std::string& text, std::chrono::milliseconds deadline = 20s) const;

 private:
  std::string socket_;
  std::string out_path_;
  std::string err_path_;
  pid_t pid_ = -1;
  std::optional<int> exit_;
};

class TolvClient {
 public:
  static std::optional<TolvClient> connect(const std::string& socket_path);
  explicit TolvClient(halvo::UniqueFd fd) : fd_(std::move(fd)) {}

  bool send(const std::string& bytes);
  // The next line without its line feed; none at end of stream or at the deadline.
  std::optional<std::string> read_line(std::chrono::milliseconds deadline = 20s);
  // True when the daemon closed the stream (without sending anything more) within the deadline.
  bool closed_by_peer(std::chrono::milliseconds deadline = 20s);
  // Sends {"v":1,"id":<id>,"op":<op>,"args":<args>} and reads lines until the reply with
  // that id arrives; event lines read meanwhile are kept for next_event().
  halvo::json::Value request(const std::string& op, const std::string& args_json = "{}");
  std::optional<halvo::json::Value> next_event(std::chrono::milliseconds deadline = 20s);
  // The replies to requests sent raw with `send`, by id, in the order they came; event lines
  // are skipped. Fewer than `count` when the stream ended or a line was late.
  std::vector<std::pair<std::string, halvo::json::Value>> replies_in_order(std::size_t count);
  int fd() const { return fd_.get(); }

 private:
  halvo::UniqueFd fd_;
  std::string buffer_;
  std::vector<halvo::json::Value> events_;
  std::uint64_t next_id_ = 1;
};

// What a process holds, read from /proc: open descriptors and threads (0 when unreadable).
std::size_t open_descriptors(pid_t pid);
std::size_t thread_count(pid_t pid);
// Waits until the daemon holds no more descriptors and threads than it did at `baseline`.
struct Holdings {
  std::size_t descriptors = 0;
  std::size_t threads = 0;
};
Holdings holdings_of(pid_t pid);
bool returns_to(pid_t pid, const Holdings& baseline, std::chrono::milliseconds deadline = 20s);
// A fresh client gets "ping" answered.
bool answers_ping(const std::string& socket_path);

// A reply's error message, or "" when it succeeded.
std::string error_message(const halvo::json::Value& reply);
std::string error_code(const halvo::json::Value& reply);
const halvo::json::Value& data_of(const halvo::json::Value& reply);

}  // namespace jux::testing
