#pragma once
// Indexing pace: background catalogue work waits while the machine is hot or its battery is
// nearly empty, and before each write batch it lets foreground catalogue operations finish.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::catalogue {

namespace throttle {

struct IndexingPressure {
  std::int32_t level = -1;  // -1 unknown; 0 none; 1 passive/active; 2 hot; 3 critical
  bool battery = false;
  std::uint8_t capacity = 0;  // lowest battery capacity in per cent, when `battery`
  bool discharging = false;

  // Level in bits 0..31, battery in bit 32, capacity in bits 40..47, discharging in 48..55.
  std::uint64_t packed() const;
  static IndexingPressure unpack(std::uint64_t value);
  // Level at most 1, and no battery or one at 20% or more (charging or not).
  bool allows_work() const;
};

inline constexpr std::size_t kMaxPowerSupplyEntries = 64;
inline constexpr std::size_t kMaxThermalEntries = 256;
inline constexpr int kMaxTripPoints = 64;
inline constexpr std::uint8_t kLowBatteryPercent = 20;

// Reads /sys/class/power_supply and /sys/class/thermal; never fails.
IndexingPressure indexing_pressure();
// The same under another root holding "class/power_supply" and "class/thermal" (tests).
IndexingPressure indexing_pressure_under(const std::string& sys_root);

struct HeadroomWait {
  // Says whether to stop; its error is what the wait returns then.
  std::function<Status()> stop_test;
  std::function<IndexingPressure()> sample = [] { return indexing_pressure(); };
  std::chrono::milliseconds pause{100};
};
// Returns once a sample allows work, or the stop test's error. Samples again after 5 s while
// work was allowed, after 1 s while it was not.
Status wait_for_headroom(const HeadroomWait& wait);

}  // namespace throttle

namespace priority {

// The priority file beside the database: its extension replaced by "priority".
std::string priority_path_for(const std::string& database_path);
Result<UniqueFd> open_priority_file(const std::string& database_path);
// Holds the file shared until the returned descriptor closes (foreground operations).
Result<UniqueFd> hold_priority(const std::string& database_path);
// Waits until no foreground holder is left, then lets go at once (background batches).
Status yield_to_foreground(const std::string& database_path);

}  // namespace priority

namespace service {
// SQLite's lock-contention messages, told apart from real failures.
bool is_lock_contention(std::string_view error);
// Whether a report (one message, or several joined, each perhaps after a path) holds one: the
// work it stands for is worth doing again once the other connection lets go.
bool mentions_lock_contention(std::string_view report);
}  // namespace service

}  // namespace halvo::catalogue
