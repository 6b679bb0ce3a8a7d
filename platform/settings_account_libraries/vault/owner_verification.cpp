/*
 * Has polkit ask the user to authenticate again before an owner-only step. verify_owner checks the
 * reason, reads this process's start time and user id, runs owner_policy_preflight and then starts
 * the checker program, whose exit status is the answer. The preflight has to come first: it passes
 * only when polkit would have to ask, because an authorization already held would let the checker
 * succeed without a dialog. Pid, start time and uid identify the process in both steps and must be
 * the same values. Failures on the way, from an unreadable reply to a failed spawn, end in a
 * refusal.
 */
#include "platform/settings_account_libraries/vault/owner_verification.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/utf8.h"
#include "platform/settings_account_libraries/bus_call.h"
#include "platform/settings_account_libraries/text_rules.h"

namespace halvo::vault {

namespace {

constexpr const char* kPolkitName = "org.freedesktop.PolicyKit1";
constexpr const char* kPolkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* kPolkitInterface = "org.freedesktop.PolicyKit1.Authority";
// Compared for equality, so the policy levels that keep an authorization or ask for an
// administrator do not match.
constexpr std::uint32_t kAuthSelf = 1;
constexpr const char* kRetainsKey = "polkit.retains_authorization_after_challenge";

ServiceError owner_error(std::string_view message) {
  return ServiceError::make(ServiceErrorKind::refused, std::string(message));
}

// Reads EnumerateActions' a(ssssssuuua{ss}) and answers whether the action is there with
// auth_self for any, inactive and active.
bool action_requires_auth_self(sd_bus_message* m) {
  if (sd_bus_message_enter_container(m, 'a', "(ssssssuuua{ss})") < 0) return false;
  bool found = false;
  for (;;) {
    int r = sd_bus_message_enter_container(m, 'r', "ssssssuuua{ss}");
    if (r < 0) return false;
    if (r == 0) break;
    const char* id = nullptr;
    const char* skip = nullptr;
    std::uint32_t any = 0, inactive = 0, active = 0;
    // The reads must follow the signature's order. The five strings after the id are not needed
    // and share one pointer.
    if (sd_bus_message_read(m, "ssssssuuu", &id, &skip, &skip, &skip, &skip, &skip, &any, &inactive, &active) < 0)
      return false;
    if (sd_bus_message_skip(m, "a{ss}") < 0 || sd_bus_message_exit_container(m) < 0) return false;
    // The loop goes on after a match, so a malformed entry later in the list still makes the
    // answer false.
    if (id && std::string_view(id) == kOwnerAction && any == kAuthSelf && inactive == kAuthSelf &&
        active == kAuthSelf)
      found = true;
  }
  return found;
}

}  // namespace

std::optional<std::uint64_t> stat_start_time(std::string_view stat_line) {
  // The process name stands in parentheses and may itself hold spaces and parentheses, so only the
  // last ')' marks its end. In "4242 (a) b) c) 3 4" the items start at 3.
  const auto close = stat_line.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  std::string_view rest = stat_line.substr(close + 1);
  std::size_t index = 0;
  std::size_t at = 0;
  auto is_space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (at < rest.size()) {
    while (at < rest.size() && is_space(rest[at])) ++at;
    if (at >= rest.size()) break;
    std::size_t end = at;
    while (end < rest.size() && !is_space(rest[end])) ++end;
    // The first item after the name is field 3 of the line, so index 19 is field 22, the start
    // time.
    if (index == 19) {
      std::string_view item = rest.substr(at, end - at);
      std::uint64_t value = 0;
      for (char c : item) {
        if (c < '0' || c > '9') return std::nullopt;
        const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
        // Tests before multiplying, so a number too large for 64 bits yields no value instead of
        // wrapping round.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
      }
      return value;
    }
    ++index;
    at = end;
  }
  return std::nullopt;
}

ServiceResult<void> owner_policy_preflight(std::uint32_t pid, std::uint64_t start_time, std::uint32_t uid,
                                           std::chrono::steady_clock::time_point deadline) {
  account_libraries::DeadlineBus bus;
  bus.set_deadline(deadline);
  if (!bus.open_system()) return fail(owner_error(kOwnerPolicyMessage));
  account_libraries::BusMessage actions;
  if (!bus.call(kPolkitName, kPolkitPath, kPolkitInterface, "EnumerateActions",
                [](sd_bus_message* m) { return sd_bus_message_append(m, "s", ""); }, actions))
    return fail(owner_error(kOwnerPolicyMessage));
  if (!action_requires_auth_self(actions.message)) return fail(owner_error(kOwnerPolicyMessage));
  // The uid is sent as a signed 32-bit integer; a larger one would turn negative in the cast
  // below.
  if (uid > 2'147'483'647u) return fail(owner_error(kOwnerPolicyMessage));
  const auto signed_uid = static_cast<std::int32_t>(uid);
  account_libraries::BusMessage result;
  const std::string action(kOwnerAction);
  if (!bus.call(kPolkitName, kPolkitPath, kPolkitInterface, "CheckAuthorization",
                [&](sd_bus_message* m) {
                  // The arguments must be appended in the order of the method's signature,
                  // beginning with the subject. The start time goes with the pid because a pid can
                  // be reused. After the first negative r the remaining steps are skipped and that
                  // error is returned.
                  int r = sd_bus_message_open_container(m, 'r', "sa{sv}");
                  if (r >= 0) r = sd_bus_message_append(m, "s", "unix-process");
                  if (r >= 0)
                    r = sd_bus_message_append(m, "a{sv}", 3, "pid", "u", pid, "start-time", "t", start_time, "uid",
                                              "i", signed_uid);
                  if (r >= 0) r = sd_bus_message_close_container(m);
                  if (r >= 0) r = sd_bus_message_append(m, "s", action.c_str());
                  if (r >= 0) r = sd_bus_message_append(m, "a{ss}", 0);
                  // Flags of 0 leave out user interaction, so this call only reports whether a
                  // challenge would be needed and opens no dialog.
                  if (r >= 0) r = sd_bus_message_append(m, "u", 0u);
                  if (r >= 0) r = sd_bus_message_append(m, "s", "");
                  return r;
                },
                result))
    return fail(owner_error(kOwnerPolicyMessage));
  sd_bus_message* m = result.message;
  int authorized = 0;
  int challenge = 0;
  if (sd_bus_message_enter_container(m, 'r', "bba{ss}") < 0 ||
      sd_bus_message_read(m, "bb", &authorized, &challenge) < 0 || sd_bus_message_enter_container(m, 'a', "{ss}") < 0)
    return fail(owner_error(kOwnerPolicyMessage));
  bool retains = false;
  for (;;) {
    const char* key = nullptr;
    const char* value = nullptr;
    int r = sd_bus_message_read(m, "{ss}", &key, &value);
    if (r < 0) return fail(owner_error(kOwnerPolicyMessage));
    if (r == 0) break;
    // The key's presence is enough; its value is not looked at.
    if (key && std::strcmp(key, kRetainsKey) == 0) retains = true;
  }
  // Just one outcome passes: not authorized yet, a challenge is needed, and its result will not be
  // kept. Otherwise this or a later request could be granted without a new dialog.
  if (authorized || !challenge || retains) return fail(owner_error(kOwnerNotFresh));
  return {};
}

ServiceResult<void> verify_owner(std::string_view reason) {
  if (account_libraries::trim_unicode_space(reason).empty()) return fail(owner_error(kOwnerCouldNotStart));

  std::string stat;
  {
    std::ifstream file("/proc/self/stat", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    if (!file.good() && !file.eof()) return fail(owner_error(kOwnerPolicyMessage));
    stat = text.str();
  }
  // An empty or non-UTF-8 stat line is refused before parsing, so a process name with invalid
  // bytes ends here too.
  if (stat.empty() || !is_valid_utf8(stat)) return fail(owner_error(kOwnerPolicyMessage));
  const auto start_time = stat_start_time(stat);
  if (!start_time) return fail(owner_error(kOwnerPolicyMessage));

  const pid_t pid = ::getpid();
  const uid_t uid = ::getuid();
  // Differing real and effective ids are refused, as is root, which polkit authorizes without
  // asking.
  if (uid != ::geteuid() || uid == 0) return fail(owner_error(kOwnerUnprivileged));

  // The preflight runs on a thread of its own, joined before the checker starts, so it never
  // nests inside a runtime the caller may be driving.
  ServiceResult<void> preflight = fail(owner_error(kOwnerPolicyMessage));
  // std::thread throws when no thread can be started; that becomes a refusal as well.
  try {
    std::thread worker([&] {
      preflight = owner_policy_preflight(static_cast<std::uint32_t>(pid), *start_time, static_cast<std::uint32_t>(uid),
                                std::chrono::steady_clock::now() + kPreflightDeadline);
    });
    worker.join();
  } catch (...) {
    return fail(owner_error(kOwnerPolicyMessage));
  }
  HALVO_TRY(preflight);

  // No "--detail": polkitd refuses details from callers that are neither root nor the action's
  // owner, so the wording the dialog shows is the policy's own message.
  ChildSpec checker;
  checker.program = std::string(kPkcheckProgram);
  // The program is not looked up in PATH, so the caller's environment cannot change which one
  // runs.
  checker.search_path = false;
  // The process argument has the form pid,start-time,uid. Unlike the preflight, this call allows
  // interaction, so the dialog appears now.
  checker.args = {"--action-id", std::string(kOwnerAction), "--process",
                  fmt::format("{},{},{}", pid, *start_time, uid), "--allow-user-interaction"};
  checker.stdin_spec = StdioNull{};
  checker.stdout_spec = StdioNull{};
  checker.stderr_spec = StdioNull{};
  checker.close_other_descriptors = true;
  auto child = spawn_child(checker);
  if (!child) return fail(owner_error(kOwnerPolicyMessage));
  for (;;) {
    // An empty result means the child is still running after 24 hours, and the wait begins again.
    // The function therefore blocks its caller until the checker exits, without a time limit of
    // its own.
    auto exit = wait_child(child->pid, std::chrono::hours(24));
    if (!exit) return fail(owner_error(kOwnerRefused));
    if (!*exit) continue;  // the person is still deciding
    // Only a successful exit counts as verified; a failed wait and any other exit give the same
    // refusal.
    if ((*exit)->success()) return {};
    return fail(owner_error(kOwnerRefused));
  }
}

}  // namespace halvo::vault
