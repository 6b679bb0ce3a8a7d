// The system commands against stand-ins of the desktop programs on PATH that log their
// argument vector and print scripted output: the exact programs and arguments, the volume and
// Bluetooth readings, and the words that report a result.
#include "ui/native_commands/system_commands.h"

#include <stdlib.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::native_commands {
namespace {
namespace system_commands_test {

using halvo::testing::TempDir;

// Each program appends "name arg1 arg2 …" to the log, then prints what the test scripted for it.
class StandIns {
 public:
  StandIns() : old_path_(std::getenv("PATH") ? std::getenv("PATH") : "") {
    // All the programs share one `count` file, taken as 0 while it is missing. A run logs itself,
    // prints `out/<name>-<count>` if that file exists, then raises the count. The closing `echo`
    // decides the exit status, so a program with nothing scripted still exits with 0. The count is
    // read and rewritten without a lock, so runs must not overlap.
    for (const char* name : {"wpctl", "playerctl", "loginctl", "systemctl", "gio", "makoctl", "bluetoothctl"})
      dir_.write("bin/" + std::string(name),
                 "#!/bin/sh\nprintf '%s' \"$(basename \"$0\")\" >> " + log() +
                     "\nfor a in \"$@\"; do printf ' %s' \"$a\" >> " + log() + "; done\necho >> " + log() +
                     "\nf=" + dir_.path() + "/out/$(basename \"$0\")-$(cat " + dir_.path() +
                     "/count 2>/dev/null || echo 0)\n[ -f \"$f\" ] && cat \"$f\"\n"
                     "echo $(( $(cat " + dir_.path() + "/count 2>/dev/null || echo 0) + 1 )) > " + dir_.path() + "/count\n",
                 0755);
    ::setenv("PATH", (dir_.path() + "/bin:" + old_path_).c_str(), 1);
  }
  // Two instances must not overlap out of order, or the later restore would bring back a PATH that
  // names a deleted directory; the tests give each its own scope.
  ~StandIns() { ::setenv("PATH", old_path_.c_str(), 1); }
  // What the `call`-th program run (counted from 0 over all programs) prints.
  void script(const std::string& program, int call, const std::string& output) {
    // `script("bluetoothctl", 1, …)` writes `out/bluetoothctl-1`, which is printed only if the
    // second program run overall is bluetoothctl.
    dir_.write("out/" + program + "-" + std::to_string(call), output);
  }
  std::string log() const { return dir_.path() + "/log"; }
  // Gives an empty string as long as no program has run and the log does not exist.
  std::string logged() const {
    std::ifstream in(log());
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  TempDir dir_;
  std::string old_path_;
};

TEST(SystemCommandTable, ThirtyOneRowsWithTheirIdsAndReasons) {
  ASSERT_EQ(system_commands().size(), kSystemCommandCount);
  std::size_t unavailable = 0;
  for (std::size_t i = 0; i < kSystemCommandCount; ++i) {
    // Going from row to id and back to the same row also proves the ids distinct: a repeated id
    // could resolve to only one of its rows.
    EXPECT_EQ(system_command_by_id(system_commands()[i].id), i) << system_commands()[i].id;
    if (system_command_unavailable(static_cast<std::uint8_t>(i))) ++unavailable;
  }
  EXPECT_EQ(unavailable, 9u);
  // Row 0 is a real command, so an unknown id has to come back as nullopt and not as index 0.
  EXPECT_EQ(system_command_by_id("Restart"), std::nullopt);
  EXPECT_EQ(system_command_by_id(""), std::nullopt);
}

TEST(SystemCommandReadings, VolumeAndBluetoothReports) {
  // The fraction is read as a percentage, and a muted sink still has its level: "0.40 [MUTED]"
  // gives 40. A level of 1.50, a word in place of the number, a leading space and empty output all
  // give no reading.
  const std::pair<std::string_view, std::optional<double>> volumes[] = {
      {"Volume: 0.42\n", 42.0},        {"Volume: 0.40 [MUTED]\n", 40.0}, {"Volume: 1.50\n", std::nullopt},
      {"Volume: muted\n", std::nullopt}, {" Volume: 0.42", std::nullopt},  {"", std::nullopt},
  };
  for (const auto& [output, percent] : volumes) {
    auto read = read_volume_percent(output);
    // Fatal on a mismatch, so that `*percent` below is never read from an empty optional.
    ASSERT_EQ(read.has_value(), percent.has_value()) << output;
    if (read) { EXPECT_NEAR(*read, *percent, 1e-9) << output; }
  }
  // The argument has no padding zeros and no exponent; default stream formatting would turn the
  // last value into 1e-06.
  EXPECT_EQ(volume_argument(37.5), "37.5%");
  EXPECT_EQ(volume_argument(100), "100%");
  EXPECT_EQ(volume_argument(0.000001), "0.000001%");

  // The answer is the state to switch to, so "Powered: yes" gives "off". A value other than yes or
  // no and a report without a Powered line are told apart by their messages.
  const std::pair<std::string_view, std::string> reports[] = {
      {"Controller 00:11\n\tPowered: yes\n", "off"},
      {"Powered: no\n", "on"},
      {"\tPowered: maybe\n", std::string(kBluetoothInvalid)},
      {"Controller 00:11\n\tDiscoverable: no\n", std::string(kBluetoothUnreadable)},
  };
  for (const auto& [report, expected] : reports) {
    auto state = bluetooth_next_state(report);
    EXPECT_EQ(state ? *state : state.error().message, expected) << report;
  }
  // Blanks around the line are accepted, but the state must be the one asked for: a success for
  // "on" does not confirm "off".
  EXPECT_TRUE(bluetooth_acknowledged("Attempting\n  Changing power off succeeded  \n", "off"));
  EXPECT_FALSE(bluetooth_acknowledged("Changing power on succeeded\n", "off"));
}

TEST(SystemCommandRuns, ProgramsAndArgumentsNeverThroughAShell) {
  StandIns programs;
  struct Case {
    SystemCommandRequest request;
    std::string logged;
    std::optional<std::string> error;
  };
  // Each request is a row number and an optional volume percentage. An empty `logged` means the
  // request must be refused before a program starts, as with row 13 when its volume is absent or
  // is 100.5.
  const Case cases[] = {
      {{0, std::nullopt}, "loginctl lock-session", std::nullopt},
      {{3, std::nullopt}, "systemctl --no-ask-password reboot", std::nullopt},
      {{10, std::nullopt}, "wpctl set-mute @DEFAULT_AUDIO_SINK@ toggle", std::nullopt},
      {{13, 37.5}, "wpctl set-volume --limit 1.0 @DEFAULT_AUDIO_SINK@ 37.5%", std::nullopt},
      {{13, std::nullopt}, "", std::string(kVolumeMissing)},
      {{13, 100.5}, "", std::string(kVolumeRange)},
      {{17, std::nullopt}, "wpctl set-volume --limit 1.0 @DEFAULT_AUDIO_SINK@ 75%", std::nullopt},
      {{23, std::nullopt}, "gio trash --empty", std::nullopt},
      {{28, std::nullopt}, "", "This Linux session has no safe application-wide quit protocol; Log Out is available."},
      {{29, std::nullopt}, "makoctl dismiss --all", std::nullopt},
  };
  // The log grows over all the cases, so comparing the whole of it after each one also shows that
  // a refused request added no line.
  std::string expected_log;
  for (const Case& c : cases) {
    Status ran = execute_system_request(c.request);
    if (c.error) {
      ASSERT_FALSE(ran) << int(c.request.command);
      EXPECT_EQ(ran.error().message, *c.error);
    } else {
      EXPECT_TRUE(ran) << int(c.request.command) << ": " << ran.error().message;
    }
    if (!c.logged.empty()) expected_log += c.logged + "\n";
    EXPECT_EQ(programs.logged(), expected_log);
  }
}

TEST(SystemCommandRuns, BluetoothSucceedsOnlyWhenThePowerChangeIsAcknowledged) {
  {
    StandIns programs;
    // Call 0 is the `show` that reads the state and call 1 the `power` that changes it. The second
    // block needs a new `StandIns` so that its count starts from 0 again.
    programs.script("bluetoothctl", 0, "Controller 00:11 hci0\n    Powered: yes\n");
    programs.script("bluetoothctl", 1, "Changing power off succeeded\n");
    EXPECT_TRUE(execute_system_request({kToggleBluetooth, std::nullopt}));
    EXPECT_EQ(programs.logged(), "bluetoothctl --timeout 5 show\nbluetoothctl --timeout 5 power off\n");
  }
  {
    StandIns programs;
    programs.script("bluetoothctl", 0, "Powered: no\n");
    programs.script("bluetoothctl", 1, "Failed to set power on: org.bluez.Error.Busy\n");
    Status ran = execute_system_request({kToggleBluetooth, std::nullopt});
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message, kBluetoothUnacknowledged);
  }
}

TEST(SystemCommandRuns, TheVolumeReadingAnswersWithinItsDeadline) {
  StandIns programs;
  programs.script("wpctl", 0, "Volume: 0.42\n");
  auto read = current_volume(std::chrono::milliseconds(2'000));
  ASSERT_TRUE(read);
  EXPECT_NEAR(*read, 42.0, 1e-9);
  // The exact log shows that one reading costs a single program run.
  EXPECT_EQ(programs.logged(), "wpctl get-volume @DEFAULT_AUDIO_SINK@\n");
}

}  // namespace system_commands_test
}  // namespace
}  // namespace halvo::native_commands
