/*
 * Decides when background catalogue work may go ahead, from sysfs readings and a file lock, and
 * recognises SQLite contention by its wording. Sysfs attributes are folded into one
 * IndexingPressure, and wait_for_headroom takes such samples until one allows work or the stop
 * test fails. Foreground operations keep a shared flock on a file beside the database, while a
 * background batch takes the exclusive lock and drops it at once, so it queues behind them without
 * shutting later ones out.
 */
#include "platform/catalogue/throttle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "foundation/private_file.h"
#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/database.h"

namespace halvo::catalogue {
namespace {

// Files under /sys are small; a larger one is not what it claims to be.
constexpr std::size_t kMaxSysFileBytes = 4096;

// An unreadable file gives nullopt, while a blank one gives an empty string, which read_integer
// has to reject separately. Anything past the first 4096 bytes is left unread.
std::optional<std::string> read_trimmed(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text(kMaxSysFileBytes, '\0');
  ssize_t n;
  do n = ::read(fd, text.data(), text.size());
  while (n < 0 && errno == EINTR);
  ::close(fd);
  if (n < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  auto first = text.find_first_not_of(" \t\r\n\f\v");
  if (first == std::string::npos) return std::string();
  auto last = text.find_last_not_of(" \t\r\n\f\v");
  return text.substr(first, last - first + 1);
}

std::optional<std::int64_t> read_integer(const std::string& path) {
  auto text = read_trimmed(path);
  if (!text || text->empty()) return std::nullopt;
  std::int64_t value = 0;
  // from_chars stops at the first character it cannot use, so `end` must reach the end of the
  // text: "45000" is accepted, "45 C" is not.
  auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
  if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

// Up to `limit` entry names of a directory, none when it cannot be listed.
std::optional<std::vector<std::string>> list(const std::string& path, std::size_t limit) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return std::nullopt;
  std::vector<std::string> names;
  while (names.size() < limit) {
    dirent* entry = ::readdir(dir);
    if (!entry) break;
    std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    names.push_back(std::move(name));
  }
  ::closedir(dir);
  return names;
}

int trip_severity(const std::string& type) {
  if (type == "critical") return 3;
  if (type == "hot") return 2;
  // The prefix also takes numbered types such as "active0". An unlisted type gives -1, and the
  // caller passes over that trip point.
  if (type == "passive" || type.starts_with("active")) return 1;
  return -1;
}

}  // namespace

namespace throttle {

std::uint64_t IndexingPressure::packed() const {
  // The level goes through uint32_t because sign extension of -1 would set all the upper bits and
  // swamp the other fields. Level 1 with a battery discharging at 50% packs as 1 | 1<<32 | 50<<40
  // | 1<<48.
  return static_cast<std::uint32_t>(level) | (std::uint64_t{battery} << 32) | (std::uint64_t{capacity} << 40) |
         (std::uint64_t{discharging} << 48);
}

IndexingPressure IndexingPressure::unpack(std::uint64_t value) {
  return {static_cast<std::int32_t>(static_cast<std::uint32_t>(value)), ((value >> 32) & 1) != 0,
          static_cast<std::uint8_t>(value >> 40), ((value >> 48) & 0xFF) != 0};
}

// An unknown level of -1 passes too, so a machine that shows neither thermal zones nor batteries
// is not held back.
bool IndexingPressure::allows_work() const { return level <= 1 && (!battery || capacity >= kLowBatteryPercent); }

IndexingPressure indexing_pressure_under(const std::string& sys_root) {
  IndexingPressure pressure;
  std::string supplies = sys_root + "/class/power_supply";
  if (auto entries = list(supplies, kMaxPowerSupplyEntries)) {
    for (const auto& name : *entries) {
      std::string base = supplies + "/" + name + "/";
      if (read_trimmed(base + "type") != "Battery") continue;
      // Set before the capacity is looked at, so a battery whose capacity is unusable still marks
      // the machine as discharging.
      if (read_trimmed(base + "status") == "Discharging") pressure.discharging = true;
      auto capacity = read_integer(base + "capacity");
      if (!capacity || *capacity < 0 || *capacity > 100) continue;
      auto value = static_cast<std::uint8_t>(*capacity);
      // The first usable battery sets the value outright, because the initial 0 would win any
      // minimum. With 80% and then 15% the result is 15.
      pressure.capacity = pressure.battery ? std::min(pressure.capacity, value) : value;
      pressure.battery = true;
    }
  }
  std::string thermal = sys_root + "/class/thermal";
  auto zones = list(thermal, kMaxThermalEntries);
  if (!zones) return pressure;
  for (const auto& name : *zones) {
    if (!name.starts_with("thermal_zone")) continue;
    std::string base = thermal + "/" + name + "/";
    auto temperature = read_integer(base + "temp");
    if (!temperature) continue;
    for (int i = 0; i < kMaxTripPoints; ++i) {
      auto trip = read_integer(fmt::format("{}trip_point_{}_temp", base, i));
      if (!trip) continue;
      auto type = read_trimmed(fmt::format("{}trip_point_{}_type", base, i));
      int severity = type ? trip_severity(*type) : -1;
      if (severity < 0) continue;
      // A trip point that has not been reached still lifts the level from -1 to 0, which tells a
      // cool machine from an unknown one. At 72000, with a passive trip at 70000 and a hot one at
      // 90000, the level is 1 and work is still allowed.
      pressure.level = std::max(pressure.level, *temperature >= *trip ? severity : 0);
    }
  }
  return pressure;
}

IndexingPressure indexing_pressure() { return indexing_pressure_under("/sys"); }

Status wait_for_headroom(const HeadroomWait& wait) {
  std::optional<IndexingPressure> last;
  std::chrono::steady_clock::time_point taken;
  for (;;) {
    // Asked on every turn, so a stop is noticed after about one pause even when no new sample is
    // due.
    HALVO_TRY_STATUS(wait.stop_test());
    auto interval = last && last->allows_work() ? std::chrono::seconds(5) : std::chrono::seconds(1);
    auto now = std::chrono::steady_clock::now();
    if (!last || now - taken >= interval) {
      last = wait.sample();
      taken = now;
    }
    if (last->allows_work()) return {};
    std::this_thread::sleep_for(wait.pause);
  }
}

}  // namespace throttle

namespace priority {

std::string priority_path_for(const std::string& database_path) { return with_extension(database_path, "priority"); }

Result<UniqueFd> open_priority_file(const std::string& database_path) {
  std::string path = priority_path_for(database_path);
  // Read access is enough for flock, so O_CREAT is used just when the file is absent. O_NOFOLLOW
  // turns a symlink in the last path component into an error.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd && errno == ENOENT) fd = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error(errno));
  // The checks look at the opened descriptor, not the path, so they describe the very file that
  // will be locked. The database must already exist, as its owner is compared with the file's.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Invalid catalogue priority file");
  if (st.st_nlink != 1) return fail("Invalid catalogue priority file ownership");
  struct stat database {};
  if (::stat(database_path.c_str(), &database) != 0) return fail(os_error(errno));
  if (database.st_uid != st.st_uid) return fail("Invalid catalogue priority file ownership");
  return fd;
}

namespace {
Status lock(int fd, int operation) {
  while (::flock(fd, operation) != 0) {
    if (errno != EINTR) return fail(os_error(errno));
  }
  return {};
}
}  // namespace

Result<UniqueFd> hold_priority(const std::string& database_path) {
  UniqueFd fd = HALVO_TRY(open_priority_file(database_path));
  // The lock belongs to the open file, so it travels with the returned descriptor.
  HALVO_TRY_STATUS(lock(fd.get(), LOCK_SH));
  return fd;
}

Status yield_to_foreground(const std::string& database_path) {
  UniqueFd fd = HALVO_TRY(open_priority_file(database_path));
  // Granted once no other open of the file holds a lock. It is dropped before the batch runs, so
  // later foreground operations do not wait for that batch.
  HALVO_TRY_STATUS(lock(fd.get(), LOCK_EX));
  return lock(fd.get(), LOCK_UN);
}

}  // namespace priority

namespace service {
bool is_lock_contention(std::string_view error) {
  // Takes a whole message or one followed by a name, such as "database table is locked: files".
  // Text with a path in front matches in mentions_lock_contention instead.
  return error == "database is locked" || error == "database table is locked" || error == "database schema is locked" ||
         error.starts_with("database table is locked:") || error.starts_with("database schema is locked:");
}

bool mentions_lock_contention(std::string_view report) {
  for (std::string_view text : {"database is locked", "database table is locked", "database schema is locked"})
    if (report.find(text) != std::string_view::npos) return true;
  return false;
}
}  // namespace service

}  // namespace halvo::catalogue
