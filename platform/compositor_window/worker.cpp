/*
 * Carries out hiding and placement on a background thread, keeping compositor exchanges outside
 * the slot's mutex. run_worker takes at most one request per round from SharedSlot, releases the
 * lock and passes it to hide, place or look_for_return. Outcomes go back into the slot, and the
 * results condition variable wakes those waiting. Worker and its thread share ownership of the
 * slot, so the thread may outlive the handle.
 */
#include "platform/compositor_window/worker.h"

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/compositor_window/exchange.h"

namespace halvo::compositor_window {
namespace {

// Once surrounding whitespace is trimmed, the reply must be exactly "ok": "ok\n" passes, while
// "OK", "ok ok" and an empty reply do not.
bool acknowledged(const std::string& reply) {
  if (!is_valid_utf8(reply)) return false;
  std::string_view text(reply);
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  return text == "ok";
}

// A window already on the hidden workspace gets no dispatch. Success rests on a second readback
// rather than on the reply: it must show the same address, now on the hidden workspace.
Status hide(const std::string& path, const HidingRequest& request) {
  auto window = HALVO_TRY(read_own_window(path));
  if (request.expected_address && *request.expected_address != window.address)
    return fail("The authenticated own-window address changed before retained hiding.");
  if (!window.on_hidden_workspace) {
    auto reply = exchange(path, hide_script(window.address), kDispatchReplyLimitBytes);
    if (!reply) return fail("Retained hiding result is uncertain: " + reply.error().message);
    if (!acknowledged(*reply)) return fail("The compositor did not acknowledge retained window hiding.");
  }
  auto after = read_own_window(path);
  if (!after) return fail("Retained hiding could not be verified: " + after.error().message);
  if (!after->on_hidden_workspace || after->address != window.address)
    return fail("The compositor did not retain the authenticated own window on the hidden workspace.");
  return {};
}

Result<Readback> read_back(const std::string& path) {
  auto window = HALVO_TRY(read_own_window(path));
  auto monitor = HALVO_TRY(read_own_monitor(path, window.monitor));
  return Readback{window, monitor, Clock::now(), geometry_held(window)};
}

// Needs slot.mutex held. While hiding is set no request is current, whatever its identity.
bool is_current(const SharedSlot& slot, const PlacementRequest& request) {
  return !slot.hiding && request.identity == slot.current_identity;
}

// Failures are posted too and also move last_poll, which therefore marks attempts, not successes.
void post_readback(SharedSlot& slot, Result<Readback> readback) {
  {
    std::lock_guard lock(slot.mutex);
    slot.readback = std::move(readback);
    slot.last_poll = Clock::now();
  }
  slot.results.notify_all();
}

// Posts a readback before anything else, so a request that goes no further still refreshes the
// slot. A dispatched placement posts twice: the state before it, then either the failure or the
// state after it.
void place(const std::string& path, SharedSlot& slot, const PlacementRequest& request) {
  auto readback = read_back(path);
  bool read = readback.has_value();
  std::optional<Readback> seen;
  // Copied because post_readback takes the result away, while the checks and the script below
  // still need the window.
  if (read) seen = *readback;
  post_readback(slot, std::move(readback));
  if (!read) return;

  std::optional<std::string> script;
  {
    std::lock_guard lock(slot.mutex);
    // A newer request, hiding, or a window that is no longer the one the request was made for.
    if (!is_current(slot, request) || slot.placement_request || identity_of(seen->window) != request.identity ||
        seen->window.on_hidden_workspace || slot.suppress_geometry)
      return;
  }
  script = placement_script(seen->window, request.mode, request.frame);
  if (!script) return;

  // The lock is not held during the exchange, so a newer request, a hide or a stop can arrive
  // after the check above. This test takes the mutex itself and must not be called with it held.
  auto still_current = [&] {
    std::lock_guard lock(slot.mutex);
    return is_current(slot, request) && !slot.placement_request && !slot.stop.load();
  };
  auto reply = exchange(path, *script, kDispatchReplyLimitBytes, still_current);
  if (!reply) {
    post_readback(slot, fail("Own-window placement result is uncertain: " + reply.error().message));
    return;
  }
  if (!acknowledged(*reply)) {
    post_readback(slot, fail("The compositor did not acknowledge own-window geometry controls."));
    return;
  }
  post_readback(slot, read_back(path));
}

// The window is shown again once it is off the hidden workspace: placement resumes. A hiding
// request made meanwhile keeps the window hiding.
void look_for_return(const std::string& path, SharedSlot& slot) {
  auto readback = read_back(path);
  const bool returned = readback.has_value() && !readback->window.on_hidden_workspace;
  {
    std::lock_guard lock(slot.mutex);
    if (returned && !slot.hide_pending && !slot.hiding_request) slot.hiding = false;
  }
  post_readback(slot, std::move(readback));
}

}  // namespace

// The monitor is part of the identity, so moving the window to another monitor makes requests
// computed for the old one stale.
WindowStateIdentity identity_of(const OwnWindow& window) {
  return WindowStateIdentity{window.address, static_cast<std::uint64_t>(window.monitor)};
}

// Hiding goes before placement. With both pending, the first round takes the hide and sets wake
// again; the next round meets the placement and drops it if hiding is still set.
void run_worker(const std::string& socket_path, SharedSlot& slot) {
  while (!slot.stop.load()) {
    std::optional<HidingRequest> hiding;
    std::optional<PlacementRequest> placement;
    bool look_while_hidden = false;
    {
      std::unique_lock lock(slot.mutex);
      // The wake flag stays in the slot, so a request posted while the worker is busy is not lost:
      // the next wait returns at once.
      slot.wake_worker.wait(lock, [&] { return slot.wake || slot.stop.load(); });
      if (slot.stop.load()) break;
      slot.wake = false;
      if (slot.hiding_request) {
        hiding = std::move(slot.hiding_request);
        // Moving from an optional leaves it engaged; without the reset the same request would
        // count as pending again.
        slot.hiding_request.reset();
      } else if (slot.placement_request) {
        if (is_current(slot, *slot.placement_request)) {
          placement = std::move(slot.placement_request);
          slot.placement_started = Clock::now();
          slot.placing = !slot.suppress_geometry;
        } else if (slot.hiding && !slot.hide_pending && slot.suppress_geometry) {
          // A refresh while hidden still reads the window back: that is how the window's return
          // from the hidden workspace (by the user or the compositor) is noticed.
          look_while_hidden = true;
        }
        slot.placement_request.reset();  // a stale request is dropped without any exchange
      }
      // More may be pending: look again before sleeping.
      if (slot.hiding_request || slot.placement_request) slot.wake = true;
    }
    if (hiding) {
      Status result = hide(socket_path, *hiding);
      {
        std::lock_guard lock(slot.mutex);
        // Result and counter change under one lock, so a waiter that sees the new count also sees
        // its result.
        slot.hiding_result = std::move(result);
        slot.hide_pending = false;
        ++slot.completions;
      }
      slot.results.notify_all();
    } else if (placement) {
      place(socket_path, slot, *placement);
    } else if (look_while_hidden) {
      look_for_return(socket_path, slot);
    }
    {
      std::lock_guard lock(slot.mutex);
      slot.placing = false;
      if (slot.hiding_request || slot.placement_request) slot.wake = true;
    }
  }
}

// If the thread cannot be started, thread_ stays unjoinable and stop returns true at once.
Worker::Worker(std::string socket_path)
    : slot_(std::make_shared<SharedSlot>()), finished_(std::make_shared<Finished>()) {
  auto slot = slot_;
  auto finished = finished_;
  try {
    thread_ = std::thread([slot, finished, path = std::move(socket_path)] {
      set_current_thread_name(kThreadName);
      run_worker(path, *slot);
      // std::thread has no timed join, so the thread reports its end through this flag, which stop
      // can await with a deadline.
      std::lock_guard lock(finished->mutex);
      finished->value = true;
      finished->done.notify_all();
    });
  } catch (const std::system_error&) {
    std::lock_guard lock(finished_->mutex);
    finished_->value = true;
  }
}

Worker::~Worker() { stop(); }

// The caller must hold the slot's mutex: wake is a plain bool that the worker tests under it.
void Worker::wake() {
  slot_->wake = true;
  slot_->wake_worker.notify_all();
}

// Replaces a hiding request not yet taken up. Setting hiding here makes is_current false at once,
// even for a placement already under way.
void Worker::request_hiding(std::optional<std::uint64_t> expected_address) {
  std::lock_guard lock(slot_->mutex);
  slot_->hiding_request = HidingRequest{expected_address};
  slot_->hiding = true;
  wake();
}

// With 4 passed as `after`, the wait ends once completions reaches 5. An empty return means the
// deadline passed, not that hiding failed.
std::optional<Status> Worker::wait_hiding_result(std::uint64_t after, std::chrono::milliseconds deadline) {
  std::unique_lock lock(slot_->mutex);
  if (!slot_->results.wait_for(lock, deadline, [&] { return slot_->completions > after; })) return std::nullopt;
  return slot_->hiding_result;
}

bool Worker::stop(std::chrono::milliseconds deadline) {
  if (!thread_.joinable()) return true;
  {
    // Set under the mutex so that the change cannot fall between the worker's predicate test and
    // its sleep, where the notification would be missed.
    std::lock_guard lock(slot_->mutex);
    slot_->stop.store(true);
  }
  slot_->wake_worker.notify_all();
  bool ended;
  {
    std::unique_lock lock(finished_->mutex);
    ended = finished_->done.wait_for(lock, deadline, [&] { return finished_->value; });
  }
  if (ended)
    thread_.join();
  else
    thread_.detach();  // it holds its own share of the slot
  return ended;
}

}  // namespace halvo::compositor_window
