#pragma once
// The workspace's half of one web renderer process: the shared handle views hold, its bounded
// command queue (written to the worker by the thread "halvo-web-write"), the state that the
// thread "halvo-web-read" keeps up to date from the worker's events, the signal that wakes the
// one view task waiting for changes, and the launch and command senders.
//
//   auto renderer = HALVO_TRY(linux_web::launch({.url = "https://example.org/", .policy = "browser"}));
//   linux_web::set_visible(renderer, true);
//   auto shown = linux_web::snapshot(renderer);   // shown.frame: the latest PNG bytes
//
// The last handle to go queues "quit" and hands the process to the thread "halvo-web-reap",
// which sends it SIGTERM and waits for it. A worker that ends by itself (its output closes) is
// reaped by the reader at once, while views may still hold the handle.

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "platform/linux_web/protocol.h"

namespace halvo::linux_web {

// The worker program, run by the system's Python 3 with "-c".
std::string_view worker_program();

// Holds at most one waker; notify takes it out and calls it.
class WebRendererSignal {
 public:
  void store(std::function<void()> waker);
  void notify();

 private:
  std::mutex mutex_;
  std::function<void()> waker_;
};

class WebRenderer {
 public:
  struct Core;

  // Offers one command to the queue without waiting. Fails with the private-app cookie
  // refusal, the writer's text, kCommandTooLarge or kQueueRefused and the queue's reason.
  Status send(const WebCommand& command) const;

  // The state, locked for as long as the guard lives.
  struct Locked {
    std::unique_lock<std::mutex> lock;
    WebRendererState& state;
    WebRendererState* operator->() const { return &state; }
  };
  Locked lock() const;
  WebRendererSignal& signal() const;
  bool private_app() const;
  // The worker's process id while this handle still holds the process; none once handed over.
  std::optional<pid_t> process_id() const;

  // Drops this handle; the last one stops the renderer.
  void release() { core_.reset(); }
  explicit operator bool() const { return core_ != nullptr; }
  friend bool operator==(const WebRenderer& a, const WebRenderer& b) { return a.core_ == b.core_; }

  explicit WebRenderer(std::shared_ptr<Core> core) : core_(std::move(core)) {}
  const std::shared_ptr<Core>& core() const { return core_; }

 private:
  std::shared_ptr<Core> core_;
};

struct LaunchRequest {
  std::string url;
  std::string policy = "browser";        // "browser", "paper", "project" or "hosted"
  std::optional<std::string> profile;    // none: a temporary profile deleted with the worker
  std::optional<WebRenderer> predecessor;  // ended before the new worker reads its first line
  std::optional<LaunchClaim> claim;      // exactly for "hosted"
};

// How the worker is started. The product uses the defaults; tests put a fake program in, or run
// the worker under another user id through a wrapper such as setpriv.
struct WorkerLaunch {
  std::vector<std::string> wrapper;  // program and arguments placed before the interpreter
  std::string interpreter = "/usr/bin/python3";
  std::optional<std::string> program_text;  // none: worker_program()
  std::vector<std::string> environment_overrides;  // "NAME=value", replacing the trimmed one's
  std::optional<std::string> working_directory;    // none: the private cache folder
};

// The environment the worker gets: HOME, PATH, TZ, the locale and the XDG directories of
// `environment` (entries "NAME=value"), nothing else.
std::vector<std::string> worker_environment(const std::vector<std::string>& environment);

Result<WebRenderer> launch(LaunchRequest request);
Result<WebRenderer> launch(LaunchRequest request, const WorkerLaunch& worker);

// A copy of the state, taken under its lock (the frame buffer is shared, not copied).
WebRendererState snapshot(const WebRenderer& renderer);

// Command senders: each advances its sequence under the state lock, sends, and records what
// the queue accepted. They return the refusal text.
Status navigate(const WebRenderer& renderer, std::string_view address);
Status send_navigation_command(const WebRenderer& renderer, WebCommand command);
Status set_visible(const WebRenderer& renderer, bool visible);
Status send_input(const WebRenderer& renderer, std::string_view method, json::Value params);
struct Range16 {
  std::uint64_t start = 0;
  std::uint64_t end = 0;
};
Status send_edit_command(const WebRenderer& renderer, std::optional<Range16> range, std::string_view text, bool marked,
                         std::optional<Range16> selected);
// The resize command under an already held lock (the surface holds it across its bookkeeping).
Status send_resize_locked(const WebRenderer& renderer, WebRendererState& state, std::uint32_t width,
                          std::uint32_t height, float scale);

std::optional<std::string> take_popup(const WebRenderer& renderer);
std::optional<std::string> take_error(const WebRenderer& renderer);
// SIGTERM to the worker while the handle still holds it.
void terminate_renderer(const WebRenderer& renderer);

}  // namespace halvo::linux_web
