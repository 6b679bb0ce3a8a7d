#pragma once
// The main application's one owner of its connection to the Display service. One thread,
// "halvo-display-runtime", proves (and if needed launches) the sibling helper, attaches with
// "list" and "subscribe", keeps a projection of the current view from the event stream and
// dispatches queued requests one at a time. Callers submit for tickets, drain receipts and
// read an immutable snapshot.
//
//   auto runtime = DisplayRuntime::create(config);
//   HALVO_TRY(runtime->start());
//   auto ticket = runtime->submit(ShowView{...});     // "runtime-1"
//   runtime->drain_receipts();  runtime->snapshot();
//   runtime->cancel();  runtime->wait_stopped(now + 3s);

#include <chrono>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/display/display_records.h"
#include "domain/display/display_request.h"
#include "domain/display_runtime/retirement.h"
#include "foundation/json/value.h"
#include "platform/display/bounded_queue.h"
#include "platform/display/executable_identity.h"
#include "platform/display/unix.h"

namespace halvo::display_runtime {

using display::DisplayFailure;
using display::DisplayResult;
using display::ExecutableIdentity;

inline constexpr std::size_t kRequestQueueItems = 16;
inline constexpr std::size_t kMaxOutstandingTickets = 32;
inline constexpr std::size_t kMaxSnapshotMessages = 32;
inline constexpr std::size_t kMaxRuntimes = 8;
inline constexpr int kReattachBudget = 5;

struct DisplayRuntimeConfig {
  std::string source_digest;
  std::string source_revision;
  std::filesystem::path state_directory;
  std::optional<std::string> expected_helper_digest;
  std::optional<std::filesystem::path> socket_path;
};

// "Display runtime requires complete candidate source and private state identity", or the
// endpoint check's text.
DisplayResult<void> check_config(const DisplayRuntimeConfig& config);

// Stored as the runtime's phase byte: 0 before it started, 1 to 3 while it accepts requests.
enum class RuntimeState : std::uint8_t { idle, starting, connected, reconnecting, failed, stopping, stopped };

struct ViewProjection {
  std::optional<display::DisplaySession> current;
  std::optional<display::DisplaySession> last_page;
  std::optional<std::string> failure;
  std::uint64_t highest_generation = 0;
};

struct DisplaySnapshot {
  std::optional<std::uint64_t> helper_start_time;
  std::deque<std::string> messages;
  ViewProjection projection;
  std::optional<ExecutableIdentity> identity;
  std::uint64_t revision = 0;
  bool owned = false;
  RuntimeState state = RuntimeState::idle;
};

struct DisplayReceipt {
  std::uint64_t ticket = 0;
  DisplayResult<json::Value> outcome;
};

struct QueuedRequest {
  display::DisplayRequest request;
  std::uint64_t ticket = 0;
};

class DisplayRuntime : public std::enable_shared_from_this<DisplayRuntime> {
 public:
  static std::shared_ptr<DisplayRuntime> create(DisplayRuntimeConfig config);
  ~DisplayRuntime();

  DisplayResult<void> start();
  // The ticket text ("runtime-" and the number), also the request's id on the wire.
  DisplayResult<std::string> submit(display::DisplayRequestKind request);
  // The runtime takes requests: not cancelled, and starting, connected or reconnecting. The
  // workspace's display pump reads this as the runtime's running state.
  bool accepting();
  std::vector<DisplayReceipt> drain_receipts();
  std::shared_ptr<const DisplaySnapshot> snapshot();
  // Runs after every change of the snapshot and every completed receipt, on the thread that
  // made it and under the runtime's lock: it may only wake its waiter. Replaces an earlier hook.
  void set_change_hook(std::function<void()> hook);
  void cancel();
  DisplayResult<void> wait_stopped(std::chrono::steady_clock::time_point deadline);

  // Shared with the runtime thread.
  struct Shared;

 private:
  explicit DisplayRuntime(DisplayRuntimeConfig config);
  DisplayRuntimeConfig config_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<display::BoundedQueue<QueuedRequest>> queue_;
  // The stop request, the recorded outcome, the phase and the control thread's slot, which
  // the final retirement waits on.
  std::shared_ptr<RuntimeControl> control_ = std::make_shared<RuntimeControl>();
  // Set once a start has handed the runtime to its control thread: one runtime runs once.
  bool started_ = false;
};

// The projection rules, for the runtime and its tests.
void apply_event(ViewProjection& projection, const display::DisplayEvent& event, double now);
DisplayResult<void> seed_projection(ViewProjection& projection, const std::vector<display::DisplaySession>& views,
                                    double now);
std::size_t subscription_custody_size();

}  // namespace halvo::display_runtime
