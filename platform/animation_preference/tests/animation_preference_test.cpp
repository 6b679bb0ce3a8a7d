// The settings backend is chosen once per process, so each scenario runs in a child copy of
// this test program with its own environment: the real dconf backend on a private session
// bus, the in-memory backend, or schema directories made for the case.

#include "platform/animation_preference/animation_preference.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::animation_preference {
namespace {

namespace fs = std::filesystem;
using testing::ProgramOptions;
using testing::run_program;
using testing::TempDir;
using testing::wait_for;

constexpr char kScenarioVariable[] = "HALVO_ANIMATION_SCENARIO";

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

const char* current_scenario() { return std::getenv(kScenarioVariable); }

// Runs `test` of this program again in a child with `env`; under a private session bus when
// `with_bus` is set. The parent passes when the child's test passed.
void run_in_child(const std::string& test, std::map<std::string, std::optional<std::string>> env, bool with_bus) {
  ProgramOptions options;
  env[kScenarioVariable] = test;
  options.env = std::move(env);
  options.deadline = std::chrono::seconds(60);
  std::string filter = "--gtest_filter=AnimationPreference." + test;
  std::string program = self_path();
  if (with_bus) {
    options.args = {"--", program, filter};
    program = "dbus-run-session";
  } else {
    options.args = {filter};
  }
  auto run = run_program(program, options);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("[  PASSED  ] 1 test"), std::string::npos) << run.out << run.err;
}

// True in the child that should run `test`; false in the parent after it ran the child, and
// in a child that runs another scenario.
bool in_child(const std::string& test, std::map<std::string, std::optional<std::string>> env, bool with_bus) {
  const char* scenario = current_scenario();
  if (scenario) return test == scenario;
  run_in_child(test, std::move(env), with_bus);
  return false;
}

struct Wakes {
  std::mutex mutex;
  int count = 0;
  std::function<void()> waker() {
    return [this] {
      std::lock_guard lock(mutex);
      ++count;
    };
  }
  int value() {
    std::lock_guard lock(mutex);
    return count;
  }
};

void gsettings_set(const std::string& value) {
  auto run = run_program("gsettings", {.args = {"set", kSchemaId, kKey, value}});
  ASSERT_EQ(run.exit_code, 0) << run.err;
}

// Compiles one schema file into a directory laid out as a data directory.
std::string schema_data_dir(const TempDir& dir, const std::string& id, const std::string& key_xml) {
  std::string schemas = dir / "data/glib-2.0/schemas";
  fs::create_directories(schemas);
  dir.write("data/glib-2.0/schemas/test.gschema.xml",
            "<schemalist><schema id='" + id + "' path='/org/gnome/desktop/interface/'>" + key_xml +
                "</schema></schemalist>");
  auto run = run_program("glib-compile-schemas", {.args = {schemas}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  return dir / "data";
}

class Homes {
 public:
  std::map<std::string, std::optional<std::string>> env(std::string backend) {
    fs::create_directories(dir_ / "config");
    fs::create_directories(dir_ / "runtime");
    fs::permissions(dir_ / "runtime", fs::perms::owner_all);
    return {{"GSETTINGS_BACKEND", backend},
            {"HOME", dir_.path()},
            {"XDG_CONFIG_HOME", dir_ / "config"},
            {"XDG_RUNTIME_DIR", dir_ / "runtime"},
            {"GSETTINGS_SCHEMA_DIR", std::nullopt}};
  }
  const TempDir& dir() const { return dir_; }

 private:
  TempDir dir_;
};

TEST(AnimationPreference, FollowsTheRealDesktopSettingsStore) {
  Homes homes;
  if (!in_child("FollowsTheRealDesktopSettingsStore", homes.env("dconf"), true)) return;

  gsettings_set("false");
  Wakes wakes;
  Watcher watcher(wakes.waker());
  ASSERT_TRUE(wait_for([&] { return wakes.value() >= 1; }, std::chrono::seconds(20)));
  auto first = watcher.take();
  EXPECT_EQ(first.state, State{false});
  EXPECT_TRUE(first.changed);
  EXPECT_FALSE(watcher.take().changed);

  gsettings_set("true");
  ASSERT_TRUE(wait_for([&] { return wakes.value() >= 2; }, std::chrono::seconds(20)));
  EXPECT_EQ(watcher.take().state, State{true});
  // A repeated value changes nothing; the later switch proves it was delivered first.
  gsettings_set("true");
  gsettings_set("false");
  ASSERT_TRUE(wait_for([&] { return wakes.value() >= 3; }, std::chrono::seconds(20)));
  EXPECT_EQ(watcher.take().state, State{false});
  EXPECT_EQ(wakes.value(), 3);

  // No change is pending: stopping must still end the worker at once.
  EXPECT_TRUE(watcher.stop(std::chrono::seconds(5)));
}

TEST(AnimationPreference, MemoryBackendIsNotALiveStore) {
  Homes homes;
  if (!in_child("MemoryBackendIsNotALiveStore", homes.env("memory"), false)) return;
  Wakes wakes;
  Watcher watcher(wakes.waker());
  ASSERT_TRUE(wait_for([&] { return wakes.value() >= 1; }));
  EXPECT_EQ(watcher.take().state, State{Failure{"A live desktop animation settings backend is unavailable."}});
  EXPECT_TRUE(watcher.stop(std::chrono::seconds(5)));
}

TEST(AnimationPreference, MissingSchemaIsReportedAndTheWorkerEnds) {
  Homes homes;
  auto env = homes.env("memory");
  env["XDG_DATA_DIRS"] = schema_data_dir(homes.dir(), "org.example.other",
                                         "<key name='enable-animations' type='b'><default>true</default></key>");
  if (!in_child("MissingSchemaIsReportedAndTheWorkerEnds", env, false)) return;
  SharedCell cell;
  watch_animation_preference(cell);  // returns: no loop keeps running
  EXPECT_EQ(cell.take().state, State{Failure{"The global desktop animation preference schema is unavailable."}});
}

TEST(AnimationPreference, KeyOfAnotherTypeIsRefused) {
  Homes homes;
  auto env = homes.env("memory");
  env["XDG_DATA_DIRS"] = schema_data_dir(homes.dir(), kSchemaId,
                                         "<key name='enable-animations' type='s'><default>'yes'</default></key>");
  if (!in_child("KeyOfAnotherTypeIsRefused", env, false)) return;
  SharedCell cell;
  watch_animation_preference(cell);
  EXPECT_EQ(cell.take().state, State{Failure{"The global desktop animation preference is not a boolean."}});
}

TEST(AnimationPreference, MissingKeyIsRefused) {
  Homes homes;
  auto env = homes.env("memory");
  env["XDG_DATA_DIRS"] =
      schema_data_dir(homes.dir(), kSchemaId, "<key name='other' type='b'><default>true</default></key>");
  if (!in_child("MissingKeyIsRefused", env, false)) return;
  SharedCell cell;
  watch_animation_preference(cell);
  EXPECT_EQ(cell.take().state, State{Failure{"The global desktop animation preference key is unavailable."}});
}

TEST(AnimationPreference, StopBeforeStartTouchesNothing) {
  if (current_scenario()) GTEST_SKIP();
  SharedCell cell;
  cell.stop.store(true);
  watch_animation_preference(cell);
  auto snapshot = cell.take();
  EXPECT_EQ(snapshot.state, State{Unknown{}});
  EXPECT_FALSE(snapshot.changed);
}

}  // namespace
}  // namespace halvo::animation_preference
