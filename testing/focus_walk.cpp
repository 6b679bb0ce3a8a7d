/*
 * Runs the Python focus client as a child process and turns the JSON it prints into one entry per
 * step. A failed run or unusable output is reported to the running test, not thrown.
 */
#include "testing/focus_walk.h"

#include <gtest/gtest.h>

#include <chrono>

#include "foundation/json/value.h"
#include "testing/run_program.h"

namespace halvo::testing {

namespace {

// A missing or non-numeric value counts as 0; a fraction is cut off, so 12.7 becomes 12.
long number_of(const json::Value& control, std::string_view key) {
  const json::Value* value = control.find(key);
  return value && value->is_number() ? static_cast<long>(value->as_double()) : 0;
}

std::string text_of(const json::Value& control, std::string_view key) {
  const json::Value* value = control.find(key);
  return value && value->is_string() ? value->as_string() : std::string();
}

}  // namespace

std::vector<std::optional<FocusedControl>> walk_focus(const FocusWalk& walk) {
  std::vector<std::optional<FocusedControl>> steps;
  // The deadline grows with the number of presses: 10 presses allow 40 + 6 * 10 = 100 seconds.
  const auto run = run_program(
      "/usr/bin/python3",
      {.args = {HALVO_FOCUS_WALK_CLIENT, walk.application, std::to_string(walk.window), walk.key, std::to_string(walk.count)},
       .env = {{"DISPLAY", walk.display}, {"DBUS_SESSION_BUS_ADDRESS", walk.bus_address}},
       .deadline = std::chrono::seconds(40 + 6 * walk.count)});
  auto parsed = json::parse(run.out);
  const json::Value* found = parsed && parsed->is_object() ? parsed->find("steps") : nullptr;
  // ADD_FAILURE marks the test as failed but does not stop it, so callers go on with an empty
  // vector and must not index it unchecked.
  if (run.exit_code != 0 || !found || !found->is_array()) {
    ADD_FAILURE() << "the focus walk found no application: " << run.out << run.err;
    return steps;
  }
  for (const json::Value& step : found->as_array()) {
    // A step that is not an object still takes a place, so that index i stays the i-th step.
    if (!step.is_object()) {
      steps.emplace_back();
      continue;
    }
    steps.push_back(FocusedControl{text_of(step, "name"), text_of(step, "role"), number_of(step, "x"),
                                   number_of(step, "y"), number_of(step, "w"), number_of(step, "h")});
  }
  return steps;
}

std::string describe(const std::vector<std::optional<FocusedControl>>& steps) {
  std::string out;
  for (const auto& step : steps) {
    if (!out.empty()) out += " | ";
    out += step ? step->name + " (" + step->role + " at " + std::to_string(step->x) + "," + std::to_string(step->y) + ")"
                : std::string("-");
  }
  return out;
}

}  // namespace halvo::testing
