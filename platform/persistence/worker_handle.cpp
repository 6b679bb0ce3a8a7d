#include "platform/persistence/worker_handle.h"

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "foundation/thread_name.h"

namespace halvo::persistence {
namespace {

thread_local bool no_blocking_release = false;

// The releases handed off and not yet ended.
struct HandedOff {
  std::mutex mutex;
  std::condition_variable ended;
  std::uint64_t running = 0;
};
HandedOff& handed_off() {
  static HandedOff* state = new HandedOff;  // outlives every thread that may still report to it
  return *state;
}

}  // namespace

namespace detail {

bool release_must_not_block() { return no_blocking_release; }

void hand_off_release(std::function<void()> release, std::string_view thread_name) {
  auto& state = handed_off();
  {
    std::lock_guard lock(state.mutex);
    ++state.running;
  }
  auto shared = std::make_shared<std::function<void()>>(std::move(release));
  auto body = [shared] {
    (*shared)();
    auto& state = handed_off();
    std::lock_guard lock(state.mutex);
    --state.running;
    state.ended.notify_all();
  };
  try {
    std::thread([body, thread_name] {
      set_current_thread_name(thread_name);
      body();
    }).detach();
  } catch (const std::system_error&) {
    // No thread to hand it to: releasing here still drains the worker within its deadline, and
    // the calling thread keeps its own name.
    body();
  }
}

}  // namespace detail

void forbid_blocking_release() { no_blocking_release = true; }

bool await_handed_off_releases(std::chrono::steady_clock::time_point deadline) {
  auto& state = handed_off();
  std::unique_lock lock(state.mutex);
  return state.ended.wait_until(lock, deadline, [&] { return state.running == 0; });
}

}  // namespace halvo::persistence
