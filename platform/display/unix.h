#pragma once
// The socket layer both ends of the display wire share: the socket path, a connect within a
// deadline, the same-user peer check, the connected stream, frames read and written within
// deadlines while a cancellation flag is watched, and the client's check of one reply.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "platform/display/wake.h"

namespace halvo::display {

inline constexpr std::size_t kMaxSocketPathBytes = 107;
inline constexpr auto kSocketTimeout = std::chrono::milliseconds(100);
inline constexpr auto kExchangeDeadline = std::chrono::seconds(5);
inline constexpr std::size_t kFrameReadChunk = 4096;

inline constexpr std::string_view kCancelled = "Display operation cancelled";
inline constexpr std::string_view kInvalidSocketPath = "Invalid Display socket path";

// A once-only flag shared by every wait that must end when its owner stops. A wait that sleeps in
// poll() watches `wake_fd()`, readable once the flag is raised, instead of waking to look at it.
class CancelSignal : public std::atomic<bool> {
 public:
  CancelSignal() : std::atomic<bool>(false) {}
  void store(bool value, std::memory_order order = std::memory_order_seq_cst) {
    std::atomic<bool>::store(value, order);
    if (value) wake_.ring();
  }
  bool operator=(bool) = delete;
  // -1 when no descriptor could be made: the waiter then keeps a short poll.
  int wake_fd() {
    return wake_.fd([this] { return load(); });
  }

 private:
  WakeFd wake_;
};
using CancelFlag = std::shared_ptr<CancelSignal>;
inline CancelFlag make_cancel_flag() { return std::make_shared<CancelSignal>(); }

enum class IoKind {
  other,
  not_found,
  connection_refused,
  permission_denied,
  timed_out,
  interrupted,
  invalid_input,
  invalid_data,
  unexpected_eof,
  write_zero,
  connection_reset,
  not_connected,
  would_block,
};

// A system or protocol error with the kind callers decide on.
struct IoError {
  std::string message;
  IoKind kind = IoKind::other;
  int code = 0;  // the errno for system errors, else 0
};
template <class T>
using IoResult = std::expected<T, IoError>;

// "<description> (os error N)".
std::string os_error_text(int code);
IoError os_error(int code);
inline std::unexpected<IoError> io_fail(std::string message, IoKind kind) {
  return std::unexpected(IoError{std::move(message), kind, 0});
}

// The failure of a client operation: its sentence and whether the request may have reached
// the service and changed it.
struct DisplayFailure {
  std::string message;
  bool mutation_may_have_applied = false;

  static DisplayFailure from_io(const IoError& error, bool may_have_applied) {
    return {error.message, may_have_applied};
  }
  static DisplayFailure from_text(std::string text, bool may_have_applied = false) {
    return {std::move(text), may_have_applied};
  }
  friend bool operator==(const DisplayFailure&, const DisplayFailure&) = default;
};
template <class T>
using DisplayResult = std::expected<T, DisplayFailure>;

// A connected Unix stream socket, closed when dropped.
class DisplayStream {
 public:
  DisplayStream() = default;
  explicit DisplayStream(UniqueFd fd) : fd_(std::move(fd)) {}
  int fd() const { return fd_.get(); }

  // Up to `size` bytes; 0 is the end of the stream.
  IoResult<std::size_t> read(char* buffer, std::size_t size);
  // send with MSG_NOSIGNAL: a closed peer is an error, never a signal.
  IoResult<std::size_t> write(const char* bytes, std::size_t size);
  IoResult<void> set_io_timeouts();
  // True when data waits or the peer closed.
  IoResult<bool> has_pending_input();
  IoResult<pid_t> peer_pid();

 private:
  UniqueFd fd_;
};

// The explicit path, else HALVO_DISPLAY_SOCKET, else the per-user default: under
// XDG_RUNTIME_DIR where it is set, else under /tmp.
std::filesystem::path socket_path(const std::optional<std::filesystem::path>& explicit_path);
std::filesystem::path default_socket_path();

IoResult<void> check_cancelled(const CancelFlag& cancel);
// Sleeps until a descriptor of `watched` is readable or hung up, or `until` passes (none: no
// limit). An entry of -1 is a flag without a descriptor: the wait is then capped at the socket
// timeout, so that the flag is still looked at.
void wait_readable(std::initializer_list<int> watched,
                   std::optional<std::chrono::steady_clock::time_point> until);
IoResult<void> check_socket_path(const std::string& path);
// Connects within 5 seconds; a full listener backlog is retried, never taken for a peer.
IoResult<UniqueFd> connect(const std::filesystem::path& path, const CancelFlag& cancel);
IoResult<DisplayStream> connect_stream(const std::filesystem::path& path, const CancelFlag& cancel);
IoResult<void> check_peer_credentials(int fd);

// One frame's bytes without the line feed; bytes after it stay in `pending`.
IoResult<std::string> read_frame(DisplayStream& stream, std::string& pending,
                                 std::optional<std::chrono::steady_clock::time_point> deadline,
                                 const CancelFlag& cancel);
// `frame` is the JSON text with its line feed; written within 5 seconds.
IoResult<void> write_frame(DisplayStream& stream, std::string_view frame, const CancelFlag& cancel);

// The reply's result object, or the refusal's message, or why the reply is not acceptable.
DisplayResult<json::Value> decode_reply(std::string_view frame, std::string_view request_id);

// The raw text of a top-level member of a JSON object text that has already parsed, so a
// reply can be passed on with its members in the order they were written; none if absent.
std::optional<std::string_view> raw_member(std::string_view object_text, std::string_view key);

// Control characters as the wire means them: U+0000-U+001F and U+007F-U+009F.
bool has_control_character(std::string_view text, bool allow_line_feed = false);

}  // namespace halvo::display
