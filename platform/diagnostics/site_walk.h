#pragma once
// The bounded metadata walk of the Diagnose collection: how much a known folder holds, read
// without following a symbolic link anywhere, within one budget of entries and one deadline
// shared by every folder of a collection.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/records/diagnostics_records.h"

namespace halvo::diagnostics {

inline constexpr std::uint64_t kWalkEntryBudget = 10'000;
inline constexpr std::size_t kWalkOpenDirectories = 32;
inline constexpr std::chrono::milliseconds kWalkDeadline{500};
inline constexpr std::size_t kMaxDisplayPathCharacters = 4'096;

// What all the sites of one collection share.
struct WalkBudget {
  std::uint64_t entries_left = kWalkEntryBudget;
  std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::now() + kWalkDeadline;
  const std::atomic<bool>* cancelled = nullptr;
};

// "~/" and the rest for a path under `home`; control characters removed, at most 4,096
// characters, invalid UTF-8 replaced.
std::string display_path(std::string_view path, const std::optional<std::string>& home);

// One site: its own metadata, then a depth-first walk that opens each folder from its
// parent's descriptor with O_NOFOLLOW, so a folder swapped for a link is never entered.
records::diagnostics::SiteObservation observe_site(records::diagnostics::SiteKind kind, std::string_view path,
                                                   const std::optional<std::string>& home, WalkBudget& budget);

// "Linux (Debian GNU/Linux 12) (x86_64)" from the release file given ("/etc/os-release" by default).
std::string operating_system_text(std::string_view release_file = "/etc/os-release");

}  // namespace halvo::diagnostics
