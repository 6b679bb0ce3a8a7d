#pragma once
// Owner verification: the person at the computer authenticates as the desktop user through
// polkit before an action that discloses a secret or grants access to the computer.
//
//   HALVO_TRY(vault::verify_owner("Reveal a password in Halvo"));   // blocks until answered
//
// A non-interactive preflight on the system bus first checks that the action demands fresh
// authentication by the user and that polkit would challenge this process now; then
// /usr/bin/pkcheck runs with user interaction and its exit status is the verdict.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/service_error.h"

namespace halvo::vault {

inline constexpr std::string_view kOwnerAction = "com.halvo.desktop.verify-owner";
inline constexpr std::chrono::seconds kPreflightDeadline{10};
inline constexpr std::string_view kPkcheckProgram = "/usr/bin/pkcheck";

inline constexpr std::string_view kOwnerCouldNotStart = "Owner verification could not start.";
inline constexpr std::string_view kOwnerPolicyMessage =
    "Owner verification requires the Halvo auth-self polkit policy and a desktop authentication agent.";
inline constexpr std::string_view kOwnerUnprivileged = "Owner verification requires an unprivileged desktop user.";
inline constexpr std::string_view kOwnerNotFresh =
    "The owner-verification policy did not require fresh authentication.";
inline constexpr std::string_view kOwnerRefused = "Owner verification was cancelled or refused.";

// Field 22 of a /proc/<pid>/stat line (the start time in clock ticks since boot), counted after
// the last ")" so that a process name with ")" and spaces cannot shift it.
std::optional<std::uint64_t> stat_start_time(std::string_view stat_line);

ServiceResult<void> verify_owner(std::string_view reason);

// The preflight alone, on the calling thread, bounded by `deadline` (ten seconds from its start).
ServiceResult<void> owner_policy_preflight(std::uint32_t pid, std::uint64_t start_time, std::uint32_t uid,
                                           std::chrono::steady_clock::time_point deadline);

}  // namespace halvo::vault
