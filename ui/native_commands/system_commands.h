#pragma once
// The 31 system commands of the System Commands surface: ids, titles, confirmation prompts and
// the Linux reasons some cannot run; the programs and arguments each one runs (never through a
// shell), the reading of the volume and Bluetooth reports, and one blocking run of a command.
// A command that ran is only ever reported as submitted: its effect is not verified.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::native_commands {

inline constexpr std::size_t kSystemCommandCount = 31;
inline constexpr std::uint8_t kSetVolume = 13;
inline constexpr std::uint8_t kToggleBluetooth = 30;

inline constexpr std::string_view kSubmitted = "Request submitted to the operating system; its effect is not verified.";
inline constexpr std::string_view kVolumeMissing = "The volume decision is missing.";
inline constexpr std::string_view kVolumeRange = "Volume must be between 0 and 100.";
inline constexpr std::string_view kBluetoothUnreadable = "The selected Bluetooth adapter power state cannot be read.";
inline constexpr std::string_view kBluetoothInvalid = "The Bluetooth power state is invalid.";
inline constexpr std::string_view kBluetoothUnacknowledged =
    "The Bluetooth provider did not acknowledge the power request. Inspect the adapter before retrying.";

struct SystemCommandRow {
  std::string_view id;
  std::string_view title;
  std::string_view prompt;  // empty: runs without a confirmation
};

std::span<const SystemCommandRow> system_commands();
// Exactly the ids of the table.
std::optional<std::uint8_t> system_command_by_id(std::string_view id);
std::optional<std::string_view> system_command_unavailable(std::uint8_t command);

struct SystemCommandRequest {
  std::uint8_t command = 0;
  std::optional<double> volume;  // percent, for "set-volume"
};

// `wpctl get-volume` output as a percent from 0 to 100, none when it cannot be read.
std::optional<double> read_volume_percent(std::string_view output);
// The percent in its shortest plain decimal form followed by "%": 37.5 -> "37.5%", 50 -> "50%".
std::string volume_argument(double percent);
// "on" or "off": the new state from a `bluetoothctl show` report.
Result<std::string> bluetooth_next_state(std::string_view report);
bool bluetooth_acknowledged(std::string_view output, std::string_view state);

// Runs one command to its end through the desktop's programs or the compositor (blocking).
Status execute_system_request(const SystemCommandRequest& request);
// The current output volume through `wpctl`, bounded by `deadline` (blocking).
std::optional<double> current_volume(std::chrono::milliseconds deadline);

}  // namespace halvo::native_commands
