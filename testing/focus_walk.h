#pragma once
// The keyboard focus of a running program's window as an assistive-technology client reads it:
// a key pressed again and again with xdotool and, after each press, the accessible that holds the
// focus (testing/focus_walk.py, over pyatspi).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace halvo::testing {

struct FocusedControl {
  std::string name;
  std::string role;
  long x = 0, y = 0, w = 0, h = 0;
  friend bool operator==(const FocusedControl&, const FocusedControl&) = default;
};

struct FocusWalk {
  std::string display;      // the X server
  std::string bus_address;  // the session bus that announces the accessibility bus
  std::string application = "halvo-glaze";
  std::uint32_t window = 0;
  std::string key = "Tab";  // an xdotool key name
  int count = 1;
};

// After each press, the control that took the focus, or none when the focus stayed. Empty when
// the client could not find the application (the failure is added to the test).
std::vector<std::optional<FocusedControl>> walk_focus(const FocusWalk& walk);

// The names of the steps, "-" for a step that left the focus where it was: a failure message.
std::string describe(const std::vector<std::optional<FocusedControl>>& steps);

}  // namespace halvo::testing
