/*
 * Carries out window operations on Hyprland that arrive as JSON requests and answers each with a
 * WindowActionOutcome or a failure text. A capture turns the focused window or a process's windows
 * into a retained target; the other operations resolve their target from the request again before
 * they do anything. Listing and selecting retain a new target derived from the resolved one, and a
 * snapshot reads the frames and work areas needed for planning. Applying frames and the special
 * actions change windows through guarded dispatches, then look at the result where it can be
 * observed. The one state kept here is the set of windows that were tiled before a frame was
 * applied, which a later restore consults.
 */
#include "platform/window_actions/actions.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <set>
#include <thread>

#include "foundation/json/record.h"
#include "platform/records/window_action_records.h"

namespace halvo::window_actions {
namespace {

using hyprland::DispatchExpression;

// Remembers which windows apply() found tiled, so that a restore tiles those and leaves alone
// windows that were floating from the start.
struct TiledStore {
  PoisonableMutex mutex;
  std::set<std::pair<std::int64_t, std::uint64_t>> windows;  // (pid, stable id)
};

// A function-local static gives the whole process one store, built on first use even when threads
// race for it.
TiledStore& tiled_store() {
  static TiledStore instance;
  return instance;
}

// Entries of another type are skipped without an error: [0, "x", 2] yields 0 and 2. A missing or
// non-array field yields an empty list, which capture() reads as "no choice made".
std::vector<std::size_t> selected_indexes(const json::Value& request) {
  std::vector<std::size_t> indexes;
  const json::Value* selected = request.find("selected");
  if (!selected || !selected->is_array()) return indexes;
  for (const auto& entry : selected->as_array())
    if (entry.type() == json::Value::Type::unsigned_integer) indexes.push_back(static_cast<std::size_t>(entry.as_unsigned()));
  return indexes;
}

// A request that is not an object gives the empty string, which matches no operation in run(), so
// the handlers can call find() on their request without checking its type.
std::string operation_of(const json::Value& request) {
  const json::Value* operation = request.is_object() ? request.find("operation") : nullptr;
  return operation && operation->is_string() ? operation->as_string() : std::string();
}

WindowRect frame_of(const Client& client) { return WindowRect{client.at[0], client.at[1], client.size[0], client.size[1]}; }

// Keeps the order of the compositor's list. The indexes that capture() accepts count positions in
// this filtered list, not in the full one.
std::vector<Client> windows_of(const std::vector<Client>& list, pid_t pid) {
  std::vector<Client> app;
  for (const auto& client : list)
    if (client.pid == pid) app.push_back(client);
  return app;
}

Result<WindowActionOutcome> capture(const json::Value& request) {
  auto indexes = selected_indexes(request);
  std::vector<Client> current = HALVO_TRY(hyprland::window_list());
  WindowActionOutcome outcome;
  const json::Value* pid_value = request.find("pid");
  // Without a numeric pid the target is the focused window, and any selected indexes are ignored.
  if (!pid_value || !pid_value->is_number()) {
    std::string reply = HALVO_TRY(hyprland::request("j/activewindow"));
    auto focused = json::decode<Client>(reply);
    if (!focused) return fail("No window is focused.");
    // A focused window of this very process is refused, since the action is meant for another
    // application.
    if (focused->pid == ::getpid()) return fail("Focus the target application, then open Window Commands.");
    // The list and the active window come from two separate requests, so focus or windows may
    // change in between. The focused window must therefore also be in the list with the same
    // stable id. A missing mapped field counts as mapped, a missing hidden field as not hidden.
    const Client* listed = find_window(current, static_cast<pid_t>(focused->pid), focused->address);
    if (!focused->mapped.value_or(true) || focused->hidden.value_or(false) || !listed ||
        listed->stable_id != focused->stable_id)
      return fail("The original focused window changed during capture.");
    outcome.target = HALVO_TRY(retain_target(static_cast<pid_t>(focused->pid), display_name(*focused),
                                             {focused->address}, nullptr, current));
    return outcome;
  }
  // The low 32 bits, read as a signed number.
  std::uint64_t raw = pid_value->type() == json::Value::Type::unsigned_integer
                          ? pid_value->as_unsigned()
                          : static_cast<std::uint64_t>(pid_value->type() == json::Value::Type::negative_integer
                                                           ? pid_value->as_negative()
                                                           : 0);
  // For example 4294967338, which is 2^32 + 42, becomes pid 42. A number that is not an integer
  // arrives here as 0.
  const pid_t pid = static_cast<pid_t>(static_cast<std::int32_t>(static_cast<std::uint32_t>(raw)));
  std::vector<Client> app = windows_of(current, pid);
  if (app.empty()) return fail("The application has no window to arrange.");
  std::vector<std::string> chosen;
  // With no choice made, only the application's first window is taken, not all of them.
  if (indexes.empty()) {
    chosen.push_back(app.front().address);
  } else {
    for (std::size_t index : indexes) {
      // One stale index fails the whole capture; a partial selection is not returned.
      if (index >= app.size()) return fail("A selected window is no longer available.");
      chosen.push_back(app[index].address);
    }
  }
  outcome.target = HALVO_TRY(retain_target(pid, display_name(app.front()), chosen, nullptr, app));
  return outcome;
}

// The new target holds the application's windows in the same order as the reported indexes. That
// is what lets select() use such an index directly as a position in target.windows.
Result<WindowActionOutcome> list(const json::Value& request) {
  WindowTarget target = HALVO_TRY(resolve_target(request));
  std::vector<Client> current = HALVO_TRY(hyprland::window_list());
  std::vector<Client> app = windows_of(current, target.pid);
  WindowActionOutcome outcome;
  std::vector<std::string> addresses;
  for (std::size_t i = 0; i < app.size(); ++i) {
    outcome.windows.push_back({i, app[i].address, app[i].class_name.value_or(""), app[i].title.value_or("")});
    addresses.push_back(app[i].address);
  }
  // Passing the resolved target along ties the new one to it; capture() has no earlier target and
  // passes null.
  outcome.target = HALVO_TRY(retain_target(target.pid, target.title, addresses, &target, app));
  return outcome;
}

Result<WindowActionOutcome> select(const json::Value& request) {
  WindowTarget target = HALVO_TRY(resolve_target(request));
  std::vector<std::string> chosen;
  for (std::size_t index : selected_indexes(request)) {
    // Checked against the windows retained in the target, not against the application's current
    // windows, so an index keeps its meaning while windows open and close.
    if (index >= target.windows.size()) return fail("A selected window is no longer available.");
    chosen.push_back(target.windows[index]);
  }
  // The observed list of the resolution: the windows as the resolution verified them.
  std::vector<Client> observed = HALVO_TRY(hyprland::window_list());
  WindowActionOutcome outcome;
  outcome.target = HALVO_TRY(retain_target(target.pid, target.title, chosen, &target, observed));
  return outcome;
}

// Changes nothing on screen. Frames come out in the order of target.windows, the same order in
// which apply() pairs its planned frames with windows.
Result<WindowActionOutcome> snapshot(const json::Value& request) {
  WindowTarget target = HALVO_TRY(resolve_target(request));
  std::vector<Client> current = HALVO_TRY(hyprland::window_list());
  // Has to come before the frames are read, because the result of find_window is dereferenced
  // there without a test.
  HALVO_TRY_STATUS(check_target_windows(target, current));
  WindowActionOutcome outcome;
  outcome.target = target;
  for (const auto& address : target.windows) outcome.frames.push_back(frame_of(*find_window(current, target.pid, address)));
  for (const auto& monitor : HALVO_TRY(hyprland::monitors())) {
    WindowRect area = monitor_work_area(monitor);
    // A monitor without a usable area is left out, so positions in work_areas need not match
    // positions in the monitor list.
    if (is_valid(area)) outcome.work_areas.push_back(area);
  }
  return outcome;
}

// Works window by window and stops at the first failure. Windows handled before that keep their
// new state, and the caller receives only the failure, not the partial outcome.
Result<WindowActionOutcome> apply(const json::Value& request, const std::atomic<bool>& cancel) {
  WindowTarget target = HALVO_TRY(resolve_target(request));
  const json::Value* frames_value = request.find("frames");
  if (!frames_value) return fail("The planned frames are invalid.");
  auto decoded = json::decode_value<std::vector<records::window_actions::WindowRect>>(*frames_value);
  if (!decoded) return fail("The planned frames are invalid.");
  std::vector<WindowRect> frames;
  for (const auto& frame : *decoded) frames.push_back({frame.x, frame.y, frame.width, frame.height});
  // Frames and windows are paired by position, so the counts must agree: three frames for two
  // windows fail here, before any window has been touched.
  if (frames.size() != target.windows.size() ||
      !std::all_of(frames.begin(), frames.end(), [](const WindowRect& r) { return within_bounds(r); }))
    return fail("The original window selection changed.");
  const json::Value* restore_value = request.find("restore");
  const bool restore = restore_value && restore_value->is_bool() && restore_value->as_bool();
  std::vector<Client> current = HALVO_TRY(hyprland::window_list());

  WindowActionOutcome outcome;
  for (std::size_t i = 0; i < target.windows.size(); ++i) {
    const std::string& address = target.windows[i];
    const WindowRect& frame = frames[i];
    if (cancel.load()) return fail("Window action cancelled.");
    const Client* found = find_window(current, target.pid, address);
    if (!found) return fail("The original window target changed.");
    const Client client = *found;
    // Only success matters here, the value is dropped: the target must still resolve before each
    // window is changed, as earlier dispatches take time.
    HALVO_TRY(resolve_target(request));
    auto& tiled = tiled_store();
    // Held until the end of this window's turn, dispatches included, so another apply() cannot
    // change the store between the lookup and the insert. It is released between windows.
    auto guard = tiled.mutex.lock();
    if (guard.poisoned()) return fail("The window layout store is unavailable.");
    auto checked = hyprland::WindowAddress::parse(address);
    if (!checked || !within_bounds(frame)) return fail("The window address or planned geometry exceeds its bounds.");
    const std::string stable = client.stable_id.value_or("");
    char* end = nullptr;
    // strtoull reports overflow only through errno and does not clear it on success, so a leftover
    // value would look like a failure.
    errno = 0;
    unsigned long long parsed = stable.empty() ? 0 : std::strtoull(stable.c_str(), &end, 16);
    // The empty test must stay first: for an empty id end is still null, and the last condition
    // would dereference it. A valid id is hexadecimal to its last character, so "1f" gives 31.
    if (stable.empty() || !hyprland::is_stable_id(stable) || errno != 0 || *end != '\0')
      return fail("The stable window identity cannot be verified.");
    const std::pair<std::int64_t, std::uint64_t> key{target.pid, parsed};
    // Fullscreen is left first, so the tiling, size and position steps below act on an ordinary
    // window.
    if (hyprland::is_fullscreen(client))
      HALVO_TRY_STATUS(dispatch_guarded_by_identity(cancel, request, client, DispatchExpression::leave_fullscreen(*checked)));
    AppliedWindow applied{address, stable, frame, std::nullopt, false};
    // Only remembered windows go back to tiling, and they skip the resize and move. In the same
    // restore request, a window that is not in the store falls through and gets its planned frame
    // like any other.
    if (restore && tiled.windows.contains(key)) {
      HALVO_TRY_STATUS(dispatch_guarded_by_identity(cancel, request, client, DispatchExpression::make_tiled(*checked)));
      applied.accepted = true;
      outcome.applied.push_back(applied);
      continue;
    }
    // A window that already floats is not recorded, so a later restore gives it a frame instead of
    // tiling it.
    if (!client.floating.value_or(false)) {
      // A full store refuses only new windows; one that is already remembered can be rearranged
      // again.
      if (tiled.windows.size() > kMaxTiledWindows - 1 && !tiled.windows.contains(key))
        return fail("The retained tiled-layout limit was reached; restore an earlier selection first.");
      // Recorded before the floating dispatch, so if that or a later step fails, the window is
      // still known to have been tiled.
      tiled.windows.insert(key);
    }
    // Floating comes before size and position, which are set on the floating window.
    HALVO_TRY_STATUS(dispatch_guarded_by_identity(cancel, request, client, DispatchExpression::make_floating(*checked)));
    HALVO_TRY_STATUS(dispatch_guarded_by_identity(
        cancel, request, client,
        DispatchExpression::resize(*checked, round_coordinate(frame.width), round_coordinate(frame.height))));
    HALVO_TRY_STATUS(dispatch_guarded_by_identity(
        cancel, request, client, DispatchExpression::move(*checked, round_coordinate(frame.x), round_coordinate(frame.y))));
    applied.accepted = true;
    outcome.applied.push_back(applied);
  }

  // Polls until every window shows its planned frame, up to kObservationChecks reads with a pause
  // between them. Running out of reads or being cancelled here is not a failure: the last observed
  // frames are returned for the caller to compare.
  for (int check = 1;; ++check) {
    std::vector<Client> now = HALVO_TRY(hyprland::window_list());
    bool all_match = true;
    for (auto& applied : outcome.applied) {
      if (!applied.accepted) continue;
      const Client* window = find_window(now, target.pid, applied.address);
      // A window that has gone has no observed frame and counts as a mismatch.
      applied.observed = window ? std::optional<WindowRect>(frame_of(*window)) : std::nullopt;
      if (!applied.observed || !frames_match(*applied.observed, applied.planned)) all_match = false;
    }
    if (all_match || check >= kObservationChecks || cancel.load()) break;
    std::this_thread::sleep_for(kObservationPause);
  }
  WindowTarget again = HALVO_TRY(resolve_target(request));
  HALVO_TRY_STATUS(check_target_windows(again, HALVO_TRY(hyprland::window_list())));
  // The receipt names the target it acted on, as verified after the change.
  outcome.target = std::move(again);
  return outcome;
}

// Acts on the first window of the target only, even when several are retained.
Result<WindowActionOutcome> special(const json::Value& request, const std::atomic<bool>& cancel) {
  WindowTarget target = HALVO_TRY(resolve_target(request));
  if (target.windows.empty()) return fail("The window target is empty.");
  const std::string first = target.windows.front();
  auto address = hyprland::WindowAddress::parse(first);
  if (!address) return fail("The window address or planned geometry exceeds its bounds.");
  const json::Value* action_value = request.find("action");
  const std::string action = action_value && action_value->is_string() ? action_value->as_string() : std::string();
  WindowActionOutcome outcome;
  outcome.target = target;
  if (action == "toggle-fullscreen") {
    // The dispatch is a toggle, so success is judged by a difference from this earlier value
    // rather than by one fixed state.
    json::Value before = HALVO_TRY(target_window_fullscreen(target, first));
    HALVO_TRY_STATUS(
        dispatch_guarded_by_address(cancel, request, first, target.pid, DispatchExpression::toggle_fullscreen(*address)));
    // The bound is inclusive because the first read follows the dispatch without a pause: if
    // kObservationChecks were 3, there would be up to four reads and three pauses. Without a
    // change the outcome is returned without being marked completed.
    for (int attempt = 0; attempt <= kObservationChecks; ++attempt) {
      WindowTarget resolved = HALVO_TRY(resolve_target(request));
      json::Value now = HALVO_TRY(target_window_fullscreen(resolved, first));
      if (!(now == before)) {
        outcome.completed = true;
        break;
      }
      if (attempt == kObservationChecks || cancel.load()) break;
      std::this_thread::sleep_for(kObservationPause);
    }
    return outcome;
  }
  if (action == "previous-space" || action == "next-space") {
    // The workspace step below names no window, so the target has to be focused first.
    HALVO_TRY_STATUS(
        dispatch_guarded_by_address(cancel, request, first, target.pid, DispatchExpression::focus_window(*address)));
    HALVO_TRY_STATUS(dispatch_guarded_by_address(
        cancel, request, first, target.pid,
        DispatchExpression::neighbouring_workspace(action == "previous-space" ? hyprland::WorkspaceStep::previous
                                                                              : hyprland::WorkspaceStep::next)));
    outcome.completed = true;
    // Nothing is read back after the workspace step, and the outcome tells the caller so.
    outcome.unverifiable = true;
    return outcome;
  }
  return fail("This window action is unknown.");
}

}  // namespace

// NaN fails every comparison here, so it is rejected along with oversized values. Position may be
// negative down to the limit, as on a monitor left of the origin.
bool within_bounds(const WindowRect& rect) {
  return is_valid(rect) && std::fabs(rect.x) <= kMaxFrameMagnitude && std::fabs(rect.y) <= kMaxFrameMagnitude &&
         rect.width <= kMaxFrameMagnitude && rect.height <= kMaxFrameMagnitude;
}

// Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The literal is 2^63, one more than
// the largest int64, and casting a double outside the range is undefined, so such values are
// clamped first. The lower test is strict because -2^63 itself fits.
std::int64_t round_coordinate(double value) {
  if (std::isnan(value)) return 0;
  double rounded = std::round(value);
  if (rounded >= 9.2233720368547758e18) return std::numeric_limits<std::int64_t>::max();
  if (rounded < -9.2233720368547758e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(rounded);
}

// A 3840 by 2160 monitor at the origin with scale 2 and transform 1 measures 1920 by 1080, swapped
// to 1080 by 1920; reserved {0, 30, 0, 0} then gives x 0, y 30, width 1080, height 1890. A scale
// of zero or less counts as 1.
WindowRect monitor_work_area(const Monitor& monitor) {
  const double scale = monitor.scale > 0 ? monitor.scale : 1.0;
  double w = monitor.width / scale, h = monitor.height / scale;
  // Odd transforms are the quarter turns, which exchange width and height.
  if (monitor.transform % 2 == 1) std::swap(w, h);
  const auto& r = monitor.reserved;
  return WindowRect{monitor.x + r[0], monitor.y + r[1], w - r[0] - r[2], h - r[1] - r[3]};
}

// Only apply and special take the cancel flag; the other operations do not change windows and run
// to their end.
Result<WindowActionOutcome> run(const json::Value& request, const std::atomic<bool>& cancel) {
  const std::string operation = operation_of(request);
  if (operation == "capture") return capture(request);
  if (operation == "list") return list(request);
  if (operation == "select") return select(request);
  if (operation == "snapshot") return snapshot(request);
  if (operation == "apply") return apply(request, cancel);
  if (operation == "special") return special(request, cancel);
  return fail("This window operation is unknown.");
}

// Builds the same JSON request an outside caller would send, so both ways in share the checks of
// capture(). An empty index list picks the first window.
Result<NativeTarget> capture_native_target(pid_t pid, const std::vector<std::size_t>& indexes) {
  json::Value request = *json::parse("{}");
  request.set("operation", json::Value(std::string("capture")));
  request.set("pid", json::Value(static_cast<std::int64_t>(pid)));
  json::Value::Array selected;
  // The unsigned type matters: selected_indexes() drops entries of any other type.
  for (std::size_t index : indexes) selected.emplace_back(static_cast<std::uint64_t>(index));
  request.set("selected", json::Value(std::move(selected)));
  std::atomic<bool> cancel{false};
  WindowActionOutcome outcome = HALVO_TRY(run(request, cancel));
  // Token, identity and pid must all be present before a NativeTarget is handed out; only a blank
  // title is replaced by a general one.
  if (!outcome.target || outcome.target->pid == 0) return fail("The native target process is missing.");
  if (outcome.target->token.empty()) return fail("The native target token is missing.");
  if (outcome.target->identity_text.empty()) return fail("The native target identity is missing.");
  std::string title = outcome.target->title;
  if (is_blank(title)) title = "Selected application";
  return NativeTarget{outcome.target->token, outcome.target->identity_text, title, outcome.target->pid};
}

void reset_tiled_store_for_test() {
  auto& tiled = tiled_store();
  auto guard = tiled.mutex.lock();
  // Clears the poisoned mark as well as the contents, since apply() refuses to work while it is
  // set.
  guard.clear_poison();
  tiled.windows.clear();
}

}  // namespace halvo::window_actions
