// Window Commands over the window actions service: each call is one JSON request, and its
// outcome is read back into the snapshot and receipt the transaction checks.

#include <unistd.h>

#include "foundation/json/value.h"
#include "platform/hyprland/client.h"
#include "platform/window_actions/actions.h"
#include "ui/native_commands/window_service.h"

namespace halvo::native_commands {

namespace {

namespace wa = halvo::window_actions;

// Holds the two fields that requests share; select, special and apply add their own fields before
// sending, while list and snapshot send it as it is.
json::Value request_for(std::string_view operation, const std::string& token) {
  json::Value request = json::Value::object({});
  request.set("operation", json::Value(std::string(operation)));
  request.set("token", json::Value(token));
  return request;
}

// Turns the chosen window ids into the JSON array that select sends under "selected".
json::Value::Array ids_of(const std::vector<std::uint64_t>& ids) {
  json::Value::Array out;
  for (std::uint64_t id : ids) out.emplace_back(id);
  return out;
}

CapturedTarget captured_from(const wa::WindowTarget& target) {
  std::string name = wa::is_blank(target.title) ? std::string("Selected application") : target.title;
  return CapturedTarget{target.token, target.identity_text, std::move(name), static_cast<std::uint32_t>(target.pid)};
}

// An outcome without a target leaves the receipt's identity and pid at their defaults instead of
// failing the call.
void name_target(WindowReceipt& receipt, const wa::WindowActionOutcome& outcome) {
  if (!outcome.target) return;
  receipt.identity = outcome.target->identity_text;
  receipt.pid = static_cast<std::uint32_t>(outcome.target->pid);
}

// Holds no state of its own: what ties one call to the next is the token the caller passes back
// in.
class DesktopWindowService final : public WindowService {
 public:
  // The three answers mean different things to capture_target: a message drops the panel's target,
  // a pid starts a new capture, and the empty state leaves the earlier target standing.
  FocusQuery focused_window() override {
    auto focused = hyprland::focused_window();
    if (auto* failed = std::get_if<hyprland::FocusFailed>(&focused)) return failed->message;
    if (auto* found = std::get_if<hyprland::FoundWindow>(&focused))
      return FocusedApplication{static_cast<std::uint32_t>(found->pid)};
    return std::monostate{};
  }

  Result<CapturedTarget> capture(std::uint32_t pid, const std::vector<std::uint64_t>& selected) override {
    std::vector<std::size_t> indexes(selected.begin(), selected.end());
    wa::NativeTarget target = HALVO_TRY(wa::capture_native_target(static_cast<pid_t>(pid), indexes));
    return CapturedTarget{target.token, target.identity_text, target.title, static_cast<std::uint32_t>(target.pid)};
  }

  // Returns the token that came back with the outcome, not the one passed in. Each window's index
  // becomes its id, which is what select later sends back.
  Result<WindowList> list(const std::string& token) override {
    // This call takes no cancel flag from its caller, so it hands the request a local one that
    // stays false.
    std::atomic<bool> cancel{false};
    wa::WindowActionOutcome outcome = HALVO_TRY(wa::request(request_for("list", token), cancel));
    if (!outcome.target) return fail("The native target token is missing.");
    WindowList out{outcome.target->token, {}};
    for (const auto& window : outcome.windows)
      out.windows.push_back({window.title, window.class_name, static_cast<std::uint64_t>(window.index)});
    return out;
  }

  Result<CapturedTarget> select(const std::string& token, const std::vector<std::uint64_t>& selected) override {
    json::Value request = request_for("select", token);
    request.set("selected", json::Value(ids_of(selected)));
    std::atomic<bool> cancel{false};
    wa::WindowActionOutcome outcome = HALVO_TRY(wa::request(request, cancel));
    if (!outcome.target) return fail("The native target token is missing.");
    return captured_from(*outcome.target);
  }

  // A missing target is not an error here: identity and pid keep their defaults, while work areas
  // and frames are still handed over.
  Result<WindowSnapshot> snapshot(const std::string& token, const std::atomic<bool>& cancel) override {
    wa::WindowActionOutcome outcome = HALVO_TRY(wa::request(request_for("snapshot", token), cancel));
    WindowSnapshot out;
    if (outcome.target) {
      out.identity = outcome.target->identity_text;
      out.pid = static_cast<std::uint32_t>(outcome.target->pid);
    }
    out.work_areas = std::move(outcome.work_areas);
    out.frames = std::move(outcome.frames);
    return out;
  }

  Result<WindowReceipt> special(const std::string& token, std::string_view action,
                                const std::atomic<bool>& cancel) override {
    json::Value request = request_for("special", token);
    request.set("action", json::Value(std::string(action)));
    wa::WindowActionOutcome outcome = HALVO_TRY(wa::request(request, cancel));
    WindowReceipt receipt;
    name_target(receipt, outcome);
    // A space move is only ever handed over; a fullscreen toggle is seen or not.
    const bool space = action != "toggle-fullscreen";
    // With completed false, a fullscreen toggle reads as dispatched but not observed, and any
    // other action as neither. With completed true, the toggle is both, and another action is
    // dispatched only.
    receipt.dispatched = space ? outcome.completed : true;
    receipt.observed = space ? false : outcome.completed;
    return receipt;
  }

  // Sends the planned frames in the order given and reads back one receipt entry for each applied
  // window.
  Result<WindowReceipt> apply(const std::string& token, const std::vector<WindowRect>& frames, bool restore,
                              const std::atomic<bool>& cancel) override {
    json::Value request = request_for("apply", token);
    json::Value::Array planned;
    for (const auto& frame : frames) {
      json::Value entry = json::Value::object({});
      entry.set("x", json::Value(frame.x));
      entry.set("y", json::Value(frame.y));
      entry.set("width", json::Value(frame.width));
      entry.set("height", json::Value(frame.height));
      planned.push_back(std::move(entry));
    }
    request.set("frames", json::Value(std::move(planned)));
    request.set("restore", json::Value(restore));
    wa::WindowActionOutcome outcome = HALVO_TRY(wa::request(request, cancel));
    WindowReceipt receipt;
    name_target(receipt, outcome);
    receipt.dispatched = !outcome.applied.empty();
    // Starts false for an empty list, so that a request which applied nothing is not reported as
    // observed. With two windows applied and one lacking an observed frame, dispatched is true and
    // observed is false.
    bool all_seen = !outcome.applied.empty();
    for (const auto& applied : outcome.applied) {
      receipt.windows.push_back({applied.planned, applied.observed, applied.accepted && applied.observed.has_value()});
      if (!applied.accepted || !applied.observed) all_seen = false;
    }
    receipt.observed = all_seen;
    return receipt;
  }
};

}  // namespace

std::shared_ptr<WindowService> desktop_window_service() { return std::make_shared<DesktopWindowService>(); }

}  // namespace halvo::native_commands
