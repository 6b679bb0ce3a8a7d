/*
 * Turns a window action into its display title by using the action's numeric value as an index
 * into one constant table, so an action added, removed or moved in the enum needs the same change
 * at the same place here.
 */
#include "ui/native_commands/window_commands.h"

#include <array>

namespace halvo::native_commands {

namespace {

// In the order of the actions themselves.
constexpr std::array<std::string_view, kWindowCommandCount> kTitles = {
    "Left Half",           "Right Half",          "Top Half",            "Bottom Half",
    "Top Left Quarter",    "Top Right Quarter",   "Bottom Left Quarter", "Bottom Right Quarter",
    "First Quarter Column",
    "Top Far Left Eighth", "Top Left Eighth",     "Top Right Eighth",    "Top Far Right Eighth",
    "Bottom Far Left Eighth", "Bottom Left Eighth", "Bottom Right Eighth", "Bottom Far Right Eighth",
    "First Third",         "Center Third",        "Last Third",
    "First Two Thirds",    "Last Two Thirds",     "Center Two Thirds",
    "Split 2",             "Split 4",             "Split 6",             "Split 8",
    "Grid",                "Triples",             "Side-cars",
    "Small Corner",        "Maximize",            "Almost Maximize",     "Reasonable Size",
    "Maximize Height",     "Maximize Width",
    "Center",              "Center Half",         "Small Center",        "Big Center",
    "Wide Center Inset",
    "Make Larger",         "Make Smaller",        "Restore Window",
    "Left Inset Panel",    "Right Inset Panel",   "Right Seven Eighths",
    "Move Left",           "Move Right",          "Move Up",             "Move Down",
    "Move to Next Display", "Move to Previous Display", "Toggle Fullscreen", "Switch to Previous Space",
    "Switch to Next Space",
};

}  // namespace

// The view points at a string literal in the constant table, so it stays valid for the whole run
// and the caller has nothing to free.
std::string_view window_command_title(WindowAction action) {
  const auto index = static_cast<std::size_t>(action);
  // Value 8 gives "First Quarter Column"; a value at or past the table's size gives an empty view
  // instead of a read beyond the array.
  return index < kTitles.size() ? kTitles[index] : std::string_view();
}

}  // namespace halvo::native_commands
