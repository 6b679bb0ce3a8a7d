/*
 * Tests what holds background indexing back: power and thermal pressure, the wait for headroom,
 * the priority file shared with foreground work, and the recognition of SQLite lock messages. The
 * pressure test is a table whose rows are written out as a fake sysfs tree, sampled and compared
 * field by field. The headroom and priority tests run a second thread against a blocking call and
 * join it before the locals it captures by reference go away. Each test builds its own state, so
 * their order does not matter.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/catalogue/throttle.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue {
namespace {
namespace throttle_test {

using halvo::testing::TempDir;

// Parent directories come first because ofstream does not create them. The text gets a trailing
// newline, as sysfs attributes have, so the sampler must cope with it. The temporary stream closes
// at the end of its statement, so the file is complete before sampling.
void put(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text << "\n";
}

struct PressureCase {
  const char* name;
  std::map<std::string, std::string> files;  // relative to the fake /sys
  // -1 when no thermal zone gave a reading, 0 below every recognised trip point, 1 once passive is
  // reached, 2 once hot is reached. Of these only 2 forbids work in the rows below.
  std::int32_t level;
  bool battery;
  // Compared only when battery is true; otherwise the 0 is filler.
  int capacity;
  bool discharging;
  bool allowed;
};

TEST(IndexingPressure, SamplesPowerSupplyAndThermalZones) {
  // Trip points are inclusive: 95000 passes passive at 90000 but not hot at 100000, giving level
  // 1, while exactly 100000 gives level 2. In the last row 20000 exceeds the 1000 trip point, but
  // its type is not recognised, so the level stays 0.
  const PressureCase cases[] = {
      {"nothing readable", {}, -1, false, 0, false, true},
      {"two batteries, lowest counts, charging does not matter",
       {{"class/power_supply/BAT0/type", "Battery"}, {"class/power_supply/BAT0/capacity", "80"},
        {"class/power_supply/BAT1/type", "Battery"}, {"class/power_supply/BAT1/capacity", "15"},
        {"class/power_supply/BAT1/status", "Charging"}, {"class/power_supply/AC/type", "Mains"}},
       -1, true, 15, false, false},
      {"capacity out of range is ignored",
       {{"class/power_supply/BAT0/type", " Battery "}, {"class/power_supply/BAT0/capacity", "150"},
        {"class/power_supply/BAT0/status", "Discharging"}},
       -1, false, 0, true, true},
      {"passive reached, hot not yet",
       {{"class/thermal/thermal_zone0/temp", "95000"}, {"class/thermal/thermal_zone0/trip_point_0_temp", "90000"},
        {"class/thermal/thermal_zone0/trip_point_0_type", "passive"},
        {"class/thermal/thermal_zone0/trip_point_1_temp", "100000"},
        {"class/thermal/thermal_zone0/trip_point_1_type", "hot"}},
       1, false, 0, false, true},
      {"hot reached; a missing trip point does not end the scan",
       {{"class/thermal/thermal_zone0/temp", "100000"}, {"class/thermal/thermal_zone0/trip_point_0_temp", "90000"},
        {"class/thermal/thermal_zone0/trip_point_0_type", "active0"},
        {"class/thermal/thermal_zone0/trip_point_2_temp", "100000"},
        {"class/thermal/thermal_zone0/trip_point_2_type", "hot"},
        {"class/thermal/cooling_device0/temp", "999999"}},
       2, false, 0, false, false},
      {"zone below every trip point, unknown type skipped",
       {{"class/thermal/thermal_zone3/temp", "20000"}, {"class/thermal/thermal_zone3/trip_point_0_temp", "90000"},
        {"class/thermal/thermal_zone3/trip_point_0_type", "critical"},
        {"class/thermal/thermal_zone3/trip_point_1_temp", "1000"},
        {"class/thermal/thermal_zone3/trip_point_1_type", "other"}},
       0, false, 0, false, true},
  };
  for (const auto& c : cases) {
    TempDir sys;
    for (const auto& [path, text] : c.files) put(sys / path, text);
    // TempDir has already made the directory, so it is removed to cover a root that does not exist
    // at all, not merely an empty one.
    if (c.files.empty()) std::filesystem::remove_all(sys.path());
    auto p = throttle::indexing_pressure_under(sys.path());
    EXPECT_EQ(p.level, c.level) << c.name;
    EXPECT_EQ(p.battery, c.battery) << c.name;
    if (c.battery) { EXPECT_EQ(p.capacity, c.capacity) << c.name; }
    EXPECT_EQ(p.discharging, c.discharging) << c.name;
    EXPECT_EQ(p.allows_work(), c.allowed) << c.name;
    // Packing must survive a round trip for every row, including the one with level -1.
    EXPECT_EQ(throttle::IndexingPressure::unpack(p.packed()).packed(), p.packed()) << c.name;
  }
}

TEST(IndexingPressure, HeadroomWaitsUntilASampleAllowsWorkOrStops) {
  int samples = 0;
  // Samples 1 and 2 report level 2 and the third reports 0, so the wait must return after exactly
  // three. An empty Status from stop_test means carry on.
  throttle::HeadroomWait wait{
      .stop_test = [] { return Status{}; },
      .sample = [&] { return throttle::IndexingPressure{.level = ++samples < 3 ? 2 : 0}; },
      .pause = std::chrono::milliseconds(1)};
  ASSERT_TRUE(throttle::wait_for_headroom(wait));
  EXPECT_EQ(samples, 3);  // re-sampled once a second while paused

  std::atomic<bool> stop = false;
  // This sample never allows work, so only stop_test can end the wait.
  wait.sample = [] { return throttle::IndexingPressure{.battery = true, .capacity = 5}; };
  wait.stop_test = [&]() -> Status { return stop ? fail("Background indexing superseded") : Status{}; };
  std::thread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    stop = true;
  });
  auto stopped = throttle::wait_for_headroom(wait);
  // Joined before the assertion: a failing ASSERT returns at once, and destroying a joinable
  // std::thread terminates the process.
  stopper.join();
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message, "Background indexing superseded");
}

TEST(PriorityFile, CheckedCreatedAndSharedWithForeground) {
  TempDir dir;
  std::string db = dir / "object-catalogue.sqlite";
  std::ofstream(db) << "";
  auto opened = priority::open_priority_file(db);
  ASSERT_TRUE(opened) << opened.error().message;
  struct stat st {};
  ASSERT_EQ(::stat((dir / "object-catalogue.priority").c_str(), &st), 0);
  // The mask drops the file type bits, leaving the permissions: read and write for the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The background yield waits for every foreground holder.
  auto held = priority::hold_priority(db);
  ASSERT_TRUE(held);
  std::atomic<bool> yielded = false;
  std::thread background([&] {
    EXPECT_TRUE(priority::yield_to_foreground(db));
    yielded = true;
  });
  // Gives a yield that wrongly ignores the holder time to finish and set the flag. A slow thread
  // start cannot make the next check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_FALSE(yielded);
  *held = UniqueFd();
  // Replacing the held descriptor with an empty one gives up the priority, which must let the
  // blocked yield return.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return yielded.load(); }));
  background.join();

  // The second name raises the link count to 2, which alone must cause refusal, since owner and
  // mode are unchanged.
  std::filesystem::create_hard_link(dir / "object-catalogue.priority", dir / "second");
  auto linked = priority::open_priority_file(db);
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().message, "Invalid catalogue priority file ownership");
  std::filesystem::remove(dir / "second");
  std::filesystem::remove(dir / "object-catalogue.priority");
  // The link's target does not exist, so opening must fail rather than create a file through the
  // link.
  std::filesystem::create_symlink(dir / "elsewhere", dir / "object-catalogue.priority");
  EXPECT_FALSE(priority::open_priority_file(db));
  std::filesystem::remove(dir / "object-catalogue.priority");
  std::filesystem::create_directory(dir / "object-catalogue.priority");
  auto directory = priority::open_priority_file(db);
  ASSERT_FALSE(directory);
  EXPECT_EQ(directory.error().message, "Invalid catalogue priority file");
}

// Text after the lock message counts only when it follows a colon, as in "database table is
// locked: objects". A plain prefix match would wrongly accept "database is locked now".
TEST(LockContention, OnlySqliteLockMessages) {
  for (const char* yes : {"database is locked", "database table is locked", "database schema is locked",
                          "database table is locked: objects", "database schema is locked: main"})
    EXPECT_TRUE(service::is_lock_contention(yes)) << yes;
  for (const char* no : {"database disk image is malformed", "database is locked now", ""})
    EXPECT_FALSE(service::is_lock_contention(no)) << no;
}

}  // namespace throttle_test
}  // namespace
}  // namespace halvo::catalogue
