#pragma once
// The session-harness client: chat turns of the computer provider are answered by a local
// harness process (`tolv-daemon chat`, or a custom command) that reads one JSON frame per line
// on its standard input and writes one JSON event per line on its standard output. One
// harness serves every turn of a prepared connection; its events become the same text deltas
// and completion that a streamed chat reply produces.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/http/stop_signal.h"
#include "foundation/json/record.h"
#include "foundation/service_error.h"
#include "foundation/unique_fd.h"
#include "platform/chat/connection.h"
#include "platform/chat/worker.h"

namespace halvo::platform::chat {

inline constexpr std::chrono::milliseconds kBuiltInStopWait{15'000};
inline constexpr std::chrono::milliseconds kCustomStopWait{1'000};
inline constexpr std::size_t kHarnessReadBuffer = 8 * 1024;
// The longest line the reader delivers, as for every line stream of the terminal.
inline constexpr std::size_t kMaxHarnessLineBytes = 8 * 1024 * 1024;
inline constexpr std::string_view kHarnessDevice = "Halvo GLAZE";
inline constexpr std::string_view kHarnessSessionName = "halvo-computer";

// One line of the harness's output; an oversized line is cut at the limit and only reported.
struct HarnessLine {
  std::string text;
  bool oversized = false;
};

// The unbounded channel from the reader thread to the turns.
class LineChannel {
 public:
  // False once the receiving end is gone.
  bool send(HarnessLine line);
  void close_sender();
  void close_receiver();
  bool receiver_open() const;
  enum class Wait { line, timeout, closed, stopped };
  Wait receive(HarnessLine& out, std::chrono::steady_clock::time_point deadline, const StopSignal* stop);
  void wake();

 private:
  mutable std::mutex mutex_;
  std::condition_variable condition_;
  std::deque<HarnessLine> lines_;
  bool sender_closed_ = false;
  bool receiver_closed_ = false;
};

struct HarnessSession {
  std::shared_ptr<LineChannel> line_receiver;
  std::uint64_t owner_turn = 0;
  pid_t child = -1;
  bool reaped = false;
  UniqueFd stdin_fd;
  // Counted once the harness answered "ready": a hello whose set-up failed is sent again.
  bool hello_sent = false;
  bool hello_written = false;  // written on this session and not yet answered
  bool built_in = false;
};

// Where the built-in harness runs: the `tolv-daemon` executable and the daemon's socket.
struct BackendLocation {
  std::string executable;
  std::string socket;
};
// The terminal client's discovery of the daemon (starting it when it is missing); its error
// text is shown unchanged.
using DiscoverBackend = std::function<Result<BackendLocation>()>;

// The harness of one connection, shared by its turns; turns hold it one at a time.
struct HarnessSlot {
  std::mutex mutex;
  std::condition_variable condition;
  bool busy = false;
  std::unique_ptr<HarnessSession> session;
  ~HarnessSlot();
};

struct ComputerFrame {
  std::uint32_t v = 1;
  std::string op;
  std::optional<std::string> id;
  std::optional<std::string> text;
  std::optional<std::string> device;
};

// One event line, read as one flat record whatever its kind.
struct ComputerEvent {
  std::string event;
  std::string conversation;
  std::string session;
  std::string model;
  std::string text;
  std::string command;
  std::string stdout_text;
  std::string reason;
  std::string message;
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  bool truncated = false;
};
constexpr auto json_table(std::type_identity<ComputerEvent>) {
  using namespace json;
  using E = ComputerEvent;
  return record<E>("ComputerEvent", lenient, defaulted("event", &E::event), defaulted("conversation", &E::conversation),
                   defaulted("session", &E::session), defaulted("model", &E::model), defaulted("text", &E::text),
                   defaulted("command", &E::command), defaulted("stdout", &E::stdout_text),
                   defaulted("reason", &E::reason), defaulted("message", &E::message),
                   defaulted("exit_code", &E::exit_code), defaulted("duration_ms", &E::duration_ms),
                   defaulted("truncated", &E::truncated));
}

struct ComputerTurn {
  ChatConnection connection;
  std::uint64_t number = 0;
  std::string message;
  ChatEmitter emitter;
  std::shared_ptr<DeliveryMark> delivered;
  std::shared_ptr<StopSignal> stop;
  DiscoverBackend discover_backend;
};

// What the turn thread delivers: a completion, a failure, or a stop that keeps the partial reply.
struct ComputerOutcome {
  enum class Kind { completed, failed, stopped } kind = Kind::failed;
  ChatReply reply;
  std::optional<ServiceError> error;
};

ServiceResult<ChatReply> run_computer_turn(ComputerTurn& turn);
ServiceResult<ChatReply> computer_turn_or_stop(ComputerTurn& turn);
// The body of the thread "halvo-computer-<n>".
ComputerOutcome computer_turn_thread(ComputerTurn turn);

ServiceResult<std::unique_ptr<HarnessSession>> start_session_harness(const ChatTransport& transport,
                                                                     const DiscoverBackend& discover);
ServiceResult<void> write_computer_frame(int input, const ComputerFrame& frame);
void read_harness_lines(UniqueFd output, std::shared_ptr<LineChannel> sender);
void stop_session_harness(HarnessSession& session);

// The texts a computer turn adds to its reply.
std::string terminal_block(const ComputerEvent& event);
std::string refusal_note(const ComputerEvent& event);

}  // namespace halvo::platform::chat
