/*
 * Turns a command number into one blocking request to a desktop program or to Hyprland, and reads
 * the text that wpctl and bluetoothctl print back. A number is a position in the table below, and
 * the volume range and the switch rely on that same numbering. A request meets the availability
 * check first, then the volume branch, then the switch, and a failure comes back as the error of
 * the returned Status. The parsing and formatting helpers start no process, so they work on plain
 * text alone.
 */
#include "ui/native_commands/system_commands.h"

#include <array>
#include <charconv>
#include <cmath>
#include <string>
#include <vector>

#include "platform/hyprland/client.h"
#include "platform/settings/settings.h"
#include "platform/system_commands/system_action_limits.h"
#include "platform/system_commands/system_command.h"

namespace halvo::native_commands {
namespace {

// Row order is the numbering: "restart" is at index 3, and case 3 of the switch runs the reboot.
// Moving or inserting a row without adjusting kSetVolume, kToggleBluetooth, the range 13 to 18 and
// the switch would make a title run another command. std::array fills missing rows with empty ones
// without an error, so the count has to change together with the table.
constexpr std::array<SystemCommandRow, kSystemCommandCount> kRows = {{
    {"lock-screen", "Lock Screen", ""},
    {"sleep", "Sleep", ""},
    {"sleep-displays", "Sleep Displays", ""},
    {"restart", "Restart", "Restart this computer?"},
    {"shut-down", "Shut Down", "Shut down this computer?"},
    {"log-out", "Log Out", "Log out now?"},
    {"show-screen-saver", "Show Screen Saver", ""},
    {"play-pause", "Play / Pause", ""},
    {"next-track", "Next Track", ""},
    {"previous-track", "Previous Track", ""},
    {"toggle-mute", "Toggle Mute", ""},
    {"volume-up", "Turn Volume Up", ""},
    {"volume-down", "Turn Volume Down", ""},
    {"set-volume", "Set Volume\u2026", ""},
    {"volume-0", "Set Volume to 0%", ""},
    {"volume-25", "Set Volume to 25%", ""},
    {"volume-50", "Set Volume to 50%", ""},
    {"volume-75", "Set Volume to 75%", ""},
    {"volume-100", "Set Volume to 100%", ""},
    {"show-desktop", "Show Desktop", ""},
    {"toggle-system-appearance", "Toggle System Appearance", ""},
    {"toggle-stage-manager", "Toggle Stage Manager", ""},
    {"open-trash", "Open Trash", ""},
    {"empty-trash", "Empty Trash", "Empty Trash?"},
    {"eject-all-disks", "Eject All Disks", "Eject all disks?"},
    {"toggle-hidden-files", "Toggle Hidden Files", ""},
    {"hide-all-apps-except-frontmost", "Hide All Apps Except Frontmost", ""},
    {"unhide-all-hidden-apps", "Unhide All Hidden Apps", ""},
    {"quit-all-apps", "Quit All Applications", "Quit all applications?"},
    {"dismiss-notifications", "Dismiss Notifications", ""},
    {"toggle-bluetooth", "Toggle Bluetooth", ""},
}};

std::string_view trim(std::string_view text) {
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The callback returns true to stop early. A final newline yields no extra empty line, because the
// loop ends once the text is used up, while an empty line in the middle is passed on.
template <typename F>
void for_each_line(std::string_view text, F&& f) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    if (f(text.substr(0, end))) return;
    if (end == std::string_view::npos) return;
    text.remove_prefix(end + 1);
  }
}

Status run(const std::string& program, std::vector<std::string> arguments) {
  auto ran = system_command::run_program(program, arguments);
  // The program's output is dropped here and only its error is kept; callers that need the text
  // use run_program directly.
  if (!ran) return std::unexpected(std::move(ran).error());
  return {};
}

const std::string kSink = "@DEFAULT_AUDIO_SINK@";

}  // namespace

std::span<const SystemCommandRow> system_commands() { return kRows; }

std::optional<std::uint8_t> system_command_by_id(std::string_view id) {
  return settings::resolve_system_command(std::string(settings::kSystemCommandPrefix) + std::string(id));
}

std::optional<std::string_view> system_command_unavailable(std::uint8_t command) {
  return system_command::linux_system_action_limit(command);
}

std::optional<double> read_volume_percent(std::string_view output) {
  // "Volume: 0.42 [MUTED]" gives the token "0.42" and so 42; whatever follows the number is
  // ignored.
  constexpr std::string_view kPrefix = "Volume: ";
  if (!output.starts_with(kPrefix)) return std::nullopt;
  std::string_view rest = output.substr(kPrefix.size());
  const auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; };
  while (!rest.empty() && space(rest.front())) rest.remove_prefix(1);
  std::size_t end = 0;
  while (end < rest.size() && !space(rest[end])) ++end;
  const std::string_view token = rest.substr(0, end);
  double value = 0;
  auto [stop, error] = std::from_chars(token.data(), token.data() + token.size(), value);
  // The whole token must be a number, so "0.42x" gives none instead of 0.42.
  if (token.empty() || error != std::errc{} || stop != token.data() + token.size()) return std::nullopt;
  const double percent = value * 100;
  // from_chars also accepts "nan" and "inf", hence the finite check. A reading above full volume,
  // such as 1.20, is 120 percent and gives none; it is not clamped.
  if (!std::isfinite(percent) || percent < 0 || percent > 100) return std::nullopt;
  return percent;
}

std::string volume_argument(double percent) {
  char buffer[64];
  auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, percent, std::chars_format::fixed);
  // Fixed notation without a precision writes as many digits as the value needs, so a tiny one
  // such as 1e-80 overflows the 64 characters. Within 0 to 100 only values next to zero can do
  // that, so "0%" is a close answer.
  if (error != std::errc{}) return "0%";
  return std::string(buffer, end) + "%";
}

Result<std::string> bluetooth_next_state(std::string_view report) {
  std::optional<std::string_view> powered;
  for_each_line(report, [&](std::string_view line) {
    const std::string_view trimmed = trim(line);
    // The line is trimmed first because the report indents its properties. The prefix is 9
    // characters long, the count cut off below, and the first matching line decides.
    if (!trimmed.starts_with("Powered: ")) return false;
    powered = trimmed.substr(9);
    return true;
  });
  if (!powered) return fail(std::string(kBluetoothUnreadable));
  if (*powered == "yes") return std::string("off");
  if (*powered == "no") return std::string("on");
  return fail(std::string(kBluetoothInvalid));
}

bool bluetooth_acknowledged(std::string_view output, std::string_view state) {
  const std::string expected = "Changing power " + std::string(state) + " succeeded";
  bool found = false;
  // The assignment is also the stop signal: the walk ends at the first match, so a later line
  // cannot set found back to false.
  for_each_line(output, [&](std::string_view line) { return found = trim(line) == expected; });
  return found;
}

Status execute_system_request(const SystemCommandRequest& request) {
  if (auto reason = system_command_unavailable(request.command)) return fail(std::string(*reason));
  const std::uint8_t c = request.command;
  // Number 13 takes its volume from the request, while 14 to 18 index the presets: 16 gives
  // kPresets[2], which is 50. The condition picks kSetVolume out first, so c - 14 is never
  // negative.
  if (c >= 13 && c <= 18) {
    static constexpr double kPresets[] = {0, 25, 50, 75, 100};
    std::optional<double> volume = c == kSetVolume ? request.volume : std::optional<double>(kPresets[c - 14]);
    if (!volume) return fail(std::string(kVolumeMissing));
    // NaN passes both comparisons, so it needs the finite check to be refused.
    if (!std::isfinite(*volume) || *volume < 0 || *volume > 100) return fail(std::string(kVolumeRange));
    return run("wpctl", {"set-volume", "--limit", "1.0", kSink, volume_argument(*volume)});
  }
  switch (c) {
    case 0: return run("loginctl", {"lock-session"});
    case 1: return run("systemctl", {"--no-ask-password", "suspend"});
    case 2: return hyprland::dispatch(hyprland::DispatchExpression::displays_off());
    case 3: return run("systemctl", {"--no-ask-password", "reboot"});
    case 4: return run("systemctl", {"--no-ask-password", "poweroff"});
    case 5: return hyprland::dispatch(hyprland::DispatchExpression::exit_session());
    case 7: return run("playerctl", {"play-pause"});
    case 8: return run("playerctl", {"next"});
    case 9: return run("playerctl", {"previous"});
    case 10: return run("wpctl", {"set-mute", kSink, "toggle"});
    // A relative step needs no earlier reading, and the limit of 1.0 stops it at 100%.
    case 11: return run("wpctl", {"set-volume", "--limit", "1.0", kSink, "5%+"});
    case 12: return run("wpctl", {"set-volume", "--limit", "1.0", kSink, "5%-"});
    case 22: return run("gio", {"open", "trash:///"});
    case 23: return run("gio", {"trash", "--empty"});
    case 29: return run("makoctl", {"dismiss", "--all"});
    // The current state is read first because the power request names the wanted state. A
    // successful run is not enough: the output must also contain the line acknowledging that same
    // state.
    case kToggleBluetooth: {
      auto shown = system_command::run_program("bluetoothctl", {"--timeout", "5", "show"});
      if (!shown) return std::unexpected(std::move(shown).error());
      const std::string state = HALVO_TRY(bluetooth_next_state(*shown));
      auto changed = system_command::run_program("bluetoothctl", {"--timeout", "5", "power", state});
      if (!changed) return std::unexpected(std::move(changed).error());
      if (!bluetooth_acknowledged(*changed, state)) return fail(std::string(kBluetoothUnacknowledged));
      return {};
    }
    default: return fail("Unknown system command.");
  }
}

std::optional<double> current_volume(std::chrono::milliseconds deadline) {
  auto read = system_command::run_system_command("wpctl", "wpctl", {"get-volume", kSink}, deadline);
  // A failed run and an unreadable report look the same to the caller: no value.
  if (!read) return std::nullopt;
  return read_volume_percent(*read);
}

}  // namespace halvo::native_commands
