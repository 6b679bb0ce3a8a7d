/*
 * Runs "hyprctl" as a child process and turns its JSON answers into monitor work areas and a yes
 * or no about square corners. Both questions pass through run_hyprctl, which hands back standard
 * output only from a run that ended in time, succeeded and was not cut short. Reading the displays
 * passes a failure on to the caller, while the corner probe turns a failure into "not square".
 * Decoding the monitor list is kept apart from the child process, so it works on text from
 * elsewhere too.
 */
#include "domain/window_actions/compositor.h"

#include <cstdlib>

#include "foundation/child_process.h"
#include "foundation/json/value.h"

namespace halvo::window_actions {
namespace {

constexpr const char* kHyprctl = "hyprctl";
constexpr const char* kInstanceVariable = "HYPRLAND_INSTANCE_SIGNATURE";

Result<std::string> run_hyprctl(std::vector<std::string> args) {
  ChildSpec command;
  command.program = kHyprctl;
  command.args = std::move(args);
  RunLimits limits;
  limits.deadline = kHyprctlDeadline;
  limits.max_output_bytes = kMaxHyprctlOutputBytes;
  CompletedChild done = HALVO_TRY(run_child(std::move(command), {}, limits));
  // Checked first, so a run past the deadline is reported as such whatever its exit status says.
  if (done.timed_out) return fail("hyprctl did not answer in time.");
  if (!done.exit.success()) return fail("hyprctl failed.");
  if (done.output_truncated) return fail("hyprctl output exceeds its limit.");
  return std::move(done.standard_output);
}

// A missing member and one of another type give the same error, which names the key.
Result<double> number(const json::Value& object, std::string_view key) {
  const json::Value* value = object.find(key);
  if (!value || !value->is_number()) return fail("Monitor member " + std::string(key) + " is not a number.");
  return value->as_double();
}

}  // namespace

Result<std::vector<WindowRect>> displays_from_monitors_json(std::string_view text) {
  json::Value root = HALVO_TRY(json::parse(text));
  if (!root.is_array()) return fail("The monitor list is not an array.");
  std::vector<WindowRect> displays;
  for (const json::Value& monitor : root.as_array()) {
    if (!monitor.is_object()) return fail("A monitor is not an object.");
    const double x = HALVO_TRY(number(monitor, "x"));
    const double y = HALVO_TRY(number(monitor, "y"));
    double width = HALVO_TRY(number(monitor, "width"));
    double height = HALVO_TRY(number(monitor, "height"));
    const double scale = HALVO_TRY(number(monitor, "scale"));
    const double transform = HALVO_TRY(number(monitor, "transform"));
    const json::Value* reserved = monitor.find("reserved");
    if (!reserved || !reserved->is_array() || reserved->as_array().size() != 4)
      return fail("Monitor member reserved is not four numbers.");
    double insets[4];
    for (std::size_t i = 0; i < 4; ++i) {
      const json::Value& inset = reserved->as_array()[i];
      if (!inset.is_number()) return fail("Monitor member reserved is not four numbers.");
      insets[i] = inset.as_double();
    }
    // Written as a negated comparison so that NaN is refused as well; it must come before the
    // divisions.
    if (!(scale > 0)) return fail("Monitor scale is not positive.");
    // The mode size is in device pixels; window frames are in logical ones, turned with the output.
    width /= scale;
    height /= scale;
    // Odd transforms are quarter turns: a 1920x1080 mode with transform 1 covers 1080x1920.
    if (static_cast<long long>(transform) % 2 == 1) std::swap(width, height);
    // The insets are used as left, top, right, bottom, after scaling and turning. 3840x2160 at
    // scale 2 with insets 0, 40, 0, 0 gives a 1920x1040 area starting at y 40.
    displays.push_back({x + insets[0], y + insets[1], width - insets[0] - insets[2], height - insets[1] - insets[3]});
  }
  return displays;
}

Result<std::vector<WindowRect>> read_displays() {
  std::string output = HALVO_TRY(run_hyprctl({"monitors", "-j"}));
  return displays_from_monitors_json(output);
}

bool probe_square_corners() {
  if (!std::getenv(kInstanceVariable)) return false;
  Result<std::string> output = run_hyprctl({"getoption", "decoration:rounding", "-j"});
  if (!output) return false;
  Result<json::Value> answer = json::parse(*output);
  if (!answer || !answer->is_object()) return false;
  const json::Value* rounding = answer->find("int");
  // The type is tested before the value, so 0.0 or "0" does not count as zero.
  return rounding && rounding->type() == json::Value::Type::unsigned_integer && rounding->as_unsigned() == 0;
}

bool compositor_draws_square_corners() {
  // A local static is initialised once, even when threads race to it; a failed probe is therefore
  // kept as false too.
  static const bool answer = probe_square_corners();
  return answer;
}

ShapeFamily derived_shape_family() {
  return compositor_draws_square_corners() ? ShapeFamily::squared : ShapeFamily::rounded;
}

}  // namespace halvo::window_actions
