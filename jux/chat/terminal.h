#pragma once
// The harness's terminal: a persistent interactive shell session of the Tolv multiplexer,
// in a running daemon (reached over its private socket), which tracks each submitted command
// itself, or in the process's own Hub, where a marker typed after the command reports its status.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "jux/chat/protocol.h"

namespace jux::terminal_server {
class Hub;
}

namespace jux::chat {

inline constexpr std::chrono::seconds kConnectTimeout{5};
inline constexpr std::chrono::seconds kRequestTimeout{5};
inline constexpr std::chrono::seconds kCommandTimeout{120};
inline constexpr std::chrono::seconds kStopGrace{5};
inline constexpr std::chrono::milliseconds kPollInterval{25};
inline constexpr std::size_t kCaptureLimitBytes = 65'536;
inline constexpr std::chrono::seconds kShellReadyWait{10};
inline constexpr std::uint16_t kTerminalRows = 32;
inline constexpr std::uint16_t kTerminalCols = 120;
// What every request after a dropped connection fails with.
inline constexpr std::string_view kDropped =
    "TOLV connection was closed after a failed request; the request will not be retried";
inline constexpr std::string_view kPrivateSocketRefused =
    "TOLV requires a private user-owned socket and authenticated local peer";

// One daemon connection: a request at a time, each with an id of its own, so a late reply (of a
// request whose reply timed out) is skipped as another request's. Only a request line written in
// part, or a stream that ended or lost its line framing, drops the connection: the daemon would
// read the next line as the rest of the broken one.
class TolvLink {
 public:
  static halvo::Result<std::unique_ptr<TolvLink>> runner_connect(const std::string& socket_path);
  halvo::Result<halvo::json::Value> runner_request(const std::string& op, const halvo::json::Value& args);
  bool broken() const { return broken_; }

 private:
  // `written` tells how much of the line went out, also on failure.
  halvo::Status write_line(const std::string& line, std::size_t& written);
  // `lost`: the stream ended or its framing is lost, and nothing more can be read from it.
  halvo::Result<std::string> read_line(bool& lost);
  halvo::UniqueFd fd_;
  std::string buffer_;
  std::uint64_t next_id_ = 1;
  bool broken_ = false;  // a request line went out in part, or the stream is gone
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The reply's data, or the failure's text.
  virtual halvo::Result<halvo::json::Value> runner_request(const std::string& op, const halvo::json::Value& args) = 0;
};

struct TerminalRunner {
  std::string session;  // the Tolv session's name
  std::string session_id;
  std::string lease;
  std::unique_ptr<Transport> transport;
  // The process's own Hub: commands are typed, and their end is read from the output.
  bool embedded = false;
  std::chrono::seconds command_timeout = kCommandTimeout;
  std::size_t capture_limit = kCaptureLimitBytes;
};

// Finds or creates the shell session and selects the harness as its input writer.
halvo::Result<std::unique_ptr<TerminalRunner>> setup_terminal(const ChatConfig& config, terminal_server::Hub* hub);
// Ends the harness's shell session; the chat is over.
void close_terminal(TerminalRunner& runner);

struct RunResult {
  std::string stdout_text;
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  bool truncated = false;
};
struct RunError {
  bool interrupted = false;
  std::string text;
};

// `idle` is called between polls with the time to wait; the session handles frames there.
std::expected<RunResult, RunError> run_terminal_turn(TerminalRunner& runner, const std::string& command,
                                                     const std::atomic<bool>& interrupt,
                                                     const std::function<void(std::chrono::milliseconds)>& idle);

}  // namespace jux::chat
