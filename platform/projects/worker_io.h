#pragma once
// What a native worker run shares with its bridge thread, and the line I/O with the worker
// process: one compact JSON text per line each way, each line at most 2 MiB.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::projects::worker_io {

inline constexpr std::size_t kMaxPendingEvents = 32;
inline constexpr std::size_t kMaxLineBytes = 2'097'152;
inline constexpr std::size_t kReadBufferBytes = 8192;
inline constexpr std::size_t kOutputChannelLines = 8;
inline constexpr std::string_view kOutputThreadName = "halvo-yolm-output";

struct RunContext {
  std::mutex events_mutex;
  std::condition_variable events_changed;
  std::deque<json::Value> events;  // at most kMaxPendingEvents
  std::atomic<bool> cancel{false};
  std::atomic<bool> dispatched{false};
  std::atomic<bool> policy_saved{false};
  std::atomic<bool> done{false};
  std::atomic<std::uint64_t> last_status{0};
  std::atomic<std::uint64_t> model_requests{0};
  std::mutex pids_mutex;
  std::vector<pid_t> worker_pids;
};

// Queues one event with the dispatched flag of this moment; waits while 32 are pending.
// "cancelled" (the event dropped) once the cancel flag is raised.
Status emit_event(RunContext& context, json::Value event);
// The bridge's side: the oldest pending event, waiting at most `deadline`.
std::optional<json::Value> take_event(RunContext& context, std::chrono::milliseconds deadline);

// One compact JSON text and a line feed: "request_too_large", "invalid_request" or
// "runtime_unavailable".
Status send_line(int fd, const json::Value& value);
// The same for a text already written compact (no line feed in it).
Status send_text(int fd, std::string_view text);

// Reads the worker's standard output on its own thread and hands each line, parsed, to the run
// through a channel of 8 lines; ends with one code: "response_too_large",
// "invalid_runtime_response", "runtime_ended" or "runtime_unavailable".
class OutputReader {
 public:
  explicit OutputReader(UniqueFd output);
  ~OutputReader();
  OutputReader(const OutputReader&) = delete;
  OutputReader& operator=(const OutputReader&) = delete;

  // The next line or the final code; none when the deadline passed first.
  std::optional<Result<json::Value>> next(std::chrono::milliseconds deadline);
  // The text of the line next() returned last, for members read again in their own order.
  const std::string& last_text() const { return last_text_; }

 private:
  struct Shared {
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::pair<Result<json::Value>, std::string>> lines;
    bool ended = false;  // the final code is queued
    bool closed = false; // the consumer is gone
  };
  static void read_lines(int fd, std::shared_ptr<Shared> shared);
  static bool push(Shared& shared, Result<json::Value> item, std::string text = {});

  UniqueFd output_;
  std::shared_ptr<Shared> shared_;
  std::thread thread_;
  std::string last_text_;
};

}  // namespace halvo::projects::worker_io
