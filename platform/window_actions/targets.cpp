/*
 * Records an application's chosen windows under a random token and proves, whenever that token is
 * resolved, that the process and those windows are still the ones recorded. retain_target builds
 * the record from a live window list bracketed by two process checks, then stores it;
 * resolve_target turns a token back into a verified copy. The two guarded dispatch functions put
 * that resolution and a window lookup in front of one compositor command. The token map is the
 * shared state, and its mutex is released before the compositor is asked for windows.
 */
#include "platform/window_actions/targets.h"

#include <algorithm>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "platform/hyprland/dispatch_expression.h"

namespace halvo::window_actions {
namespace {

// The key order matters beyond lookup: eviction takes the first entry, and stored_tokens returns
// its result already sorted.
struct TargetStore {
  PoisonableMutex mutex;
  std::map<std::string, WindowTarget> targets;  // ordered by token
};

TargetStore& store() {
  static TargetStore instance;
  return instance;
}

constexpr char kStoreUnavailable[] = "The window target store is unavailable.";
constexpr char kIdentityChanged[] = "The original window identity changed.";

// Start ticks tell a reused pid from the original process; device and inode identify the
// executable file itself rather than its path.
bool same_process(const ProcessIdentity& a, const ProcessIdentity& b) {
  return a.uid == b.uid && a.start_ticks == b.start_ticks && a.exe_device == b.exe_device && a.exe_inode == b.exe_inode;
}

}  // namespace

// The result points into `list`, so it is valid only while that vector lives unchanged. An address
// now listed under another pid counts as not found.
const Client* find_window(const std::vector<Client>& list, pid_t pid, const std::string& address) {
  for (const auto& client : list)
    if (client.pid == pid && client.address == address) return &client;
  return nullptr;
}

// ASCII only, whatever the locale: the space and codes 9 to 13. A UTF-8 non-breaking space
// therefore counts as text.
bool is_blank(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); });
}

std::string display_name(const Client& window) {
  if (window.title && !is_blank(*window.title)) return *window.title;
  return window.class_name.value_or("");
}

// Nothing is stored until every check has passed, so a failure leaves the store as it was. A
// refinement does not edit `existing`; it becomes a separate entry with its own token.
Result<WindowTarget> retain_target(pid_t pid, const std::string& title, const std::vector<std::string>& chosen,
                                   const WindowTarget* existing, const std::vector<Client>& observed) {
  if (chosen.empty() || chosen.size() > kMaxChosenWindows ||
      !std::all_of(chosen.begin(), chosen.end(), [](const std::string& a) { return hyprland::is_window_address(a); }))
    return fail("The application has no window to arrange.");
  ProcessIdentity identity = HALVO_TRY(process_table::verify_owned_process(pid));
  if (existing && !same_process(existing->identity, identity)) return fail("The original process identity changed.");
  // Fetched anew instead of reusing `observed`, because comparing the two shows whether a window
  // was replaced after the choice was made.
  std::vector<Client> current = HALVO_TRY(hyprland::window_list());
  WindowTarget target;
  target.pid = pid;
  target.identity = identity;
  target.title = title;
  target.windows = chosen;
  for (const auto& address : chosen) {
    const Client* now = find_window(current, pid, address);
    if (!now) return fail("The original window target changed.");
    const std::string stable = now->stable_id.value_or("");
    // Applies only to windows that `observed` holds, so an empty list skips it. If 0xa1 was seen
    // with id 11 and is now listed with id 33, the address has been reused by another window.
    if (const Client* seen = find_window(observed, pid, address); seen && seen->stable_id.value_or("") != stable)
      return fail("The captured window was replaced before retention.");
    if (!hyprland::is_stable_id(stable)) return fail("The original window identity changed or cannot be verified.");
    if (existing) {
      auto recorded = existing->stable_ids.find(address);
      if (recorded != existing->stable_ids.end() && recorded->second != stable)
        return fail("The original window identity changed or cannot be verified.");
    }
    target.stable_ids[address] = stable;
  }
  // Had the process ended and its pid been reused while the list was fetched, the start ticks
  // would differ here.
  ProcessIdentity again = HALVO_TRY(process_table::verify_owned_process(pid));
  if (!same_process(again, identity)) return fail("The original process changed during capture.");
  // With pid 4242, uid 1000, start 5000, device 8 and inode 99, windows 0xa1 and 0xa2 give
  // "4242:1000:5000:8:99:0xa1:11,0xa2:22". Windows keep the order of the choice.
  target.identity_text = fmt::format("{}:{}:{}:{}:{}:", pid, identity.uid, identity.start_ticks, identity.exe_device,
                                     identity.exe_inode);
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    if (i > 0) target.identity_text += ',';
    target.identity_text += chosen[i] + ":" + target.stable_ids[chosen[i]];
  }
  target.token = HALVO_TRY(Uuid::random_v4()).to_string();

  // Room is made before the insert, so the map stays within kMaxTargets. The entry evicted has the
  // smallest token, which for random tokens says nothing about its age.
  auto& shared = store();
  auto guard = shared.mutex.lock();
  if (guard.poisoned()) return fail(kStoreUnavailable);
  while (shared.targets.size() >= kMaxTargets) shared.targets.erase(shared.targets.begin());
  shared.targets[target.token] = target;
  return target;
}

Result<WindowTarget> resolve_target(const json::Value& request) {
  const json::Value* token = request.is_object() ? request.find("token") : nullptr;
  if (!token || !token->is_string()) return fail("The window target is missing.");
  // Copied out inside the scope below, so the remaining checks run on a private copy with the lock
  // released.
  WindowTarget target;
  {
    auto& shared = store();
    auto guard = shared.mutex.lock();
    if (guard.poisoned()) return fail(kStoreUnavailable);
    auto found = shared.targets.find(token->as_string());
    if (found == shared.targets.end()) return fail("The window target is no longer available.");
    // A recorded start of 0 or an unreadable current one counts as a failed check, not as a match.
    auto start = process_table::process_start_ticks(found->second.pid);
    if (found->second.identity.start_ticks == 0 || !start || *start != found->second.identity.start_ticks)
      return fail("The original window process changed or cannot be verified.");
    target = found->second;
  }
  ProcessIdentity identity = HALVO_TRY(process_table::verify_owned_process(target.pid));
  if (!same_process(identity, target.identity)) return fail("The original process user or executable changed.");
  std::vector<Client> list = HALVO_TRY(hyprland::window_list());
  HALVO_TRY_STATUS(check_target_windows(target, list));
  return target;
}

// Stops at the first window that fails. Listed windows that the target did not choose are ignored.
Status check_target_windows(const WindowTarget& target, const std::vector<Client>& list) {
  for (const auto& address : target.windows) {
    const Client* now = find_window(list, target.pid, address);
    auto recorded = target.stable_ids.find(address);
    if (!now || recorded == target.stable_ids.end() || now->stable_id.value_or("") != recorded->second)
      return fail(kIdentityChanged);
  }
  return {};
}

// One list serves both the check and the read, so the value comes from the same answer that was
// verified. The lookup after the check still fails when `address` is not among the target's
// windows.
Result<json::Value> target_window_fullscreen(const WindowTarget& target, const std::string& address) {
  std::vector<Client> list = HALVO_TRY(hyprland::window_list());
  HALVO_TRY_STATUS(check_target_windows(target, list));
  const Client* window = find_window(list, target.pid, address);
  if (!window) return fail("The original window target changed.");
  return window->fullscreen.value_or(json::Value());
}

// resolve_target runs after the address lookup, so the last window list fetched before the
// dispatch is the one the whole target was verified against.
Status dispatch_guarded_by_address(const std::atomic<bool>& cancel, const json::Value& request,
                                   const std::string& address, pid_t pid, const hyprland::DispatchExpression& expression) {
  if (cancel.load()) return fail("Window action cancelled.");
  std::vector<Client> list = HALVO_TRY(hyprland::window_list());
  if (!find_window(list, pid, address)) return fail("The original window target changed.");
  HALVO_TRY(resolve_target(request));
  // The checks above wait on the compositor; a cancellation raised meanwhile is caught here,
  // before anything is sent.
  if (cancel.load()) return fail("Window action cancelled.");
  return hyprland::dispatch(expression);
}

// Resolves the target first, then fetches one more list in which this window must still carry the
// stable id the caller saw. That ties the dispatch to the caller's own observation as well as to
// the stored record.
Status dispatch_guarded_by_identity(const std::atomic<bool>& cancel, const json::Value& request, const Client& window,
                                    const hyprland::DispatchExpression& expression) {
  if (cancel.load()) return fail("Window action cancelled.");
  HALVO_TRY(resolve_target(request));
  std::vector<Client> list = HALVO_TRY(hyprland::window_list());
  const Client* now = find_window(list, static_cast<pid_t>(window.pid), window.address);
  if (!now || now->stable_id != window.stable_id) return fail("The original window identity changed before dispatch.");
  if (cancel.load()) return fail("Window action cancelled.");
  return hyprland::dispatch(expression);
}

std::vector<std::string> stored_tokens() {
  auto& shared = store();
  auto guard = shared.mutex.lock();
  std::vector<std::string> tokens;
  for (const auto& [token, target] : shared.targets) tokens.push_back(token);
  return tokens;
}

// The guard is a temporary, so the mutex is free again after this statement and only the poison
// mark stays.
void poison_target_store_for_test() { store().mutex.lock().poison(); }

// Clearing the entries alone would not do: while the poison mark stands, retain_target and
// resolve_target refuse every request that reaches the store.
void reset_target_store_for_test() {
  auto& shared = store();
  auto guard = shared.mutex.lock();
  guard.clear_poison();
  shared.targets.clear();
}

}  // namespace halvo::window_actions
