/*
 * Translates between window commands and their text names through a single table indexed by the
 * command's number. Naming is a direct lookup, while parsing strips the optional decorations and
 * then searches the same table, so a name and its command can't drift apart between the two
 * directions.
 */
#include "domain/window_actions/window_command.h"

namespace halvo::window_actions {
namespace {

// The order must follow the enum: entry 22 is "center-two-thirds" because that enumerator is 22.
// Too many names fail to compile, but too few would leave empty entries at the end, which an empty
// text would then match.
constexpr std::array<std::string_view, kWindowCommandCount> kNames = {
    "left-half",          "right-half",           "top-half",           "bottom-half",
    "top-left-quarter",   "top-right-quarter",    "bottom-left-quarter", "bottom-right-quarter",
    "quarter-width-column",
    "top-far-left-eighth", "top-left-eighth",     "top-right-eighth",   "top-far-right-eighth",
    "bottom-far-left-eighth", "bottom-left-eighth", "bottom-right-eighth", "bottom-far-right-eighth",
    "first-third",        "center-third",         "last-third",
    "first-two-thirds",   "last-two-thirds",      "center-two-thirds",
    "split-2",            "split-4",              "split-6",            "split-8",
    "grid",               "triples",              "sidecars",
    "corner",             "maximize",             "almost-maximize",    "reasonable-size",
    "maximize-height",    "maximize-width",
    "center",             "center-half",          "small-center",       "big-center",
    "wide-center-inset",
    "make-larger",        "make-smaller",         "restore",
    "left-inset-panel",   "right-inset-panel",    "right-seven-eighths",
    "move-left",          "move-right",           "move-up",            "move-down",
    "next-display",       "previous-display",     "toggle-fullscreen",  "previous-space",
    "next-space",
};

// The cast relies on the enumerators running from 0 without gaps.
constexpr std::array<WindowCommand, kWindowCommandCount> make_all() {
  std::array<WindowCommand, kWindowCommandCount> all{};
  for (std::size_t i = 0; i < kWindowCommandCount; ++i) all[i] = static_cast<WindowCommand>(i);
  return all;
}
constexpr std::array<WindowCommand, kWindowCommandCount> kAll = make_all();

constexpr std::string_view kHotkeyPrefix = "hotkey.windowCommand.";
constexpr std::string_view kCommandPrefix = "window-command:";
constexpr std::string_view kFactorySuffix = "#factory";
constexpr std::string_view kCenterAlias = "center-return";

}  // namespace

// The command must be one of the listed enumerators, as its number is used as an index unchecked.
std::string_view command_name(WindowCommand command) { return kNames[static_cast<std::size_t>(command)]; }

const std::array<WindowCommand, kWindowCommandCount>& all_commands() { return kAll; }

std::optional<WindowCommand> parse_window_command(std::string_view text) {
  if (text.starts_with(kHotkeyPrefix))
    text.remove_prefix(kHotkeyPrefix.size());
  else if (text.starts_with(kCommandPrefix))
    text.remove_prefix(kCommandPrefix.size());
  // Tested whichever prefix was found, or none: "window-command:center-return#factory" becomes
  // "center-return#factory", then "center-return".
  if (text.ends_with(kFactorySuffix)) text.remove_suffix(kFactorySuffix.size());
  // The alias is not in the table, so it reads as center but is not given back by command_name.
  if (text == kCenterAlias) return WindowCommand::center;
  for (std::size_t i = 0; i < kWindowCommandCount; ++i)
    if (kNames[i] == text) return static_cast<WindowCommand>(i);
  return std::nullopt;
}

}  // namespace halvo::window_actions
