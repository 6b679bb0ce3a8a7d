/*
 * Tests set the reply fields, pass the object on as a `WindowService`, and read the recorded calls
 * and counters afterwards. `apply` and `special` both answer through `receipt`, which copies
 * identity and pid from `snapshot_reply`, so a receipt agrees with the snapshot until
 * `shape_receipt` alters it. Calls that record something hold the mutex, but tests touch the
 * fields without it, so change them only while no call is running.
 */
#pragma once
// A window service that answers from its fields: a scripted focus, capture, list and snapshot,
// and receipts that report every requested frame observed where it was asked for, unless the
// test reshapes them. It records what was applied.

#include <functional>
#include <mutex>

#include "ui/native_commands/window_service.h"

namespace halvo::native_commands::test {

struct ScriptedWindowService final : WindowService {
  std::mutex mutex;
  FocusQuery focus = std::monostate{};
  Result<CapturedTarget> capture_reply = fail("Nothing to capture.");
  Result<WindowList> list_reply = fail("Nothing to list.");
  WindowSnapshot snapshot_reply;
  std::function<void(WindowReceipt&)> shape_receipt;
  std::vector<std::vector<WindowRect>> applied;
  std::vector<bool> restores;
  std::vector<std::vector<std::uint64_t>> selections;
  int snapshots = 0;
  int specials = 0;

  FocusQuery focused_window() override { return focus; }
  Result<CapturedTarget> capture(std::uint32_t, const std::vector<std::uint64_t>&) override { return capture_reply; }
  Result<WindowList> list(const std::string&) override { return list_reply; }
  Result<CapturedTarget> select(const std::string& token, const std::vector<std::uint64_t>& selected) override {
    std::lock_guard<std::mutex> held(mutex);
    // Recorded before the reply is checked, so a refused selection still counts toward the number
    // in later tokens.
    selections.push_back(selected);
    if (!capture_reply) return capture_reply;
    CapturedTarget narrowed = *capture_reply;
    narrowed.token = token + "/" + std::to_string(selections.size());
    return narrowed;
  }
  Result<WindowSnapshot> snapshot(const std::string&, const std::atomic<bool>&) override {
    std::lock_guard<std::mutex> held(mutex);
    ++snapshots;
    return snapshot_reply;
  }
  WindowReceipt receipt(const std::vector<WindowRect>& frames) {
    WindowReceipt r;
    r.identity = snapshot_reply.identity;
    r.pid = snapshot_reply.pid;
    r.observed = true;
    r.dispatched = true;
    for (const auto& frame : frames) r.windows.push_back({frame, frame, true});
    // Runs last so that the hook can override everything above. `apply` and `special` call it with
    // the mutex held, so a hook must not call back into a method that locks.
    if (shape_receipt) shape_receipt(r);
    return r;
  }
  Result<WindowReceipt> special(const std::string&, std::string_view, const std::atomic<bool>&) override {
    std::lock_guard<std::mutex> held(mutex);
    ++specials;
    // No frames means `windows` is empty: a hook that indexes `windows[0]` fits `apply` only.
    WindowReceipt r = receipt({});
    return r;
  }
  Result<WindowReceipt> apply(const std::string&, const std::vector<WindowRect>& frames, bool restore,
                              const std::atomic<bool>&) override {
    std::lock_guard<std::mutex> held(mutex);
    applied.push_back(frames);
    restores.push_back(restore);
    return receipt(frames);
  }
};

}  // namespace halvo::native_commands::test
