/*
 * Turns stored shortcut records into a table of key chords and the actions they trigger, then
 * fills the gaps with built-in factory bindings. Records pass through resolve_shortcuts, which
 * drops invalid or ambiguous ones and has action_for_name translate each surviving name into a tag
 * with an optional numeric payload. Application and local plugin names don't fit in a number, so
 * an IdentifierRegistry stores the text and the payload carries its index. That index has meaning
 * only with the registry that issued it, so resolving and looking up must use the same one.
 */
#include "platform/launcher_shortcuts/launcher_shortcuts.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <map>
#include <utility>

#include "domain/window_actions/window_command.h"

namespace halvo::launcher_shortcuts {
namespace {

// A command's position is its id and becomes the action payload: "lock-screen" is 0, "set-volume"
// is 13. Inserting or reordering entries renumbers those after them.
constexpr std::array<std::string_view, kSystemCommandCount> kSystemCommands = {
    "lock-screen", "sleep", "sleep-displays", "restart", "shut-down", "log-out", "show-screen-saver",
    "play-pause", "next-track", "previous-track", "toggle-mute", "volume-up", "volume-down", "set-volume",
    "volume-0", "volume-25", "volume-50", "volume-75", "volume-100", "show-desktop",
    "toggle-system-appearance", "toggle-stage-manager", "open-trash", "empty-trash", "eject-all-disks",
    "toggle-hidden-files", "hide-all-apps-except-frontmost", "unhide-all-hidden-apps", "quit-all-apps",
    "dismiss-notifications", "toggle-bluetooth",
};

// Pairs the text used in shortcut names with the mode it selects.
struct ModeName {
  std::string_view name;
  PanelMode mode;
};
// The order "hotkey.workspace." names and "hotkey.viewer.mode:" numbers use.
constexpr std::array<ModeName, kModeOrderCount> kModeOrder = {{
    {"files", PanelMode::files}, {"web", PanelMode::web}, {"chat", PanelMode::chat},
    {"terminal", PanelMode::terminal}, {"music", PanelMode::music}, {"sources", PanelMode::sources},
    {"projects", PanelMode::projects}, {"notes", PanelMode::notes}, {"voice", PanelMode::voice},
    {"system", PanelMode::system}, {"symbols", PanelMode::symbols}, {"plugins", PanelMode::plugins},
    {"paper", PanelMode::paper},
}};

// F1 to F20, the keys allowed without modifiers.
constexpr std::array<std::uint32_t, 20> kFunctionKeys = {122, 120, 99, 118, 96, 97, 98, 100, 101, 109,
                                                         103, 111, 105, 107, 113, 106, 64, 79, 80, 90};

// Modifier sets are compared as whole values, so key 123 gives three separate factory chords:
// left-half with control and option, move-left with shift added, previous-display with command
// added.
constexpr std::uint32_t kControlOption = kControl | kOption;
constexpr std::uint32_t kControlOptionShift = kControl | kOption | kShift;
constexpr std::uint32_t kControlOptionCommand = kControl | kOption | kCommand;

constexpr std::array<WindowCommandKey, 29> kFactoryWindowCommands = {{
    {"left-half", 123, kControlOption}, {"right-half", 124, kControlOption}, {"top-half", 126, kControlOption},
    {"bottom-half", 125, kControlOption}, {"top-left-quarter", 32, kControlOption},
    {"top-right-quarter", 34, kControlOption}, {"bottom-left-quarter", 38, kControlOption},
    {"bottom-right-quarter", 40, kControlOption}, {"first-third", 2, kControlOption},
    {"center-third", 3, kControlOption}, {"last-third", 5, kControlOption}, {"first-two-thirds", 14, kControlOption},
    {"center-two-thirds", 15, kControlOption}, {"last-two-thirds", 17, kControlOption},
    {"maximize", 36, kControlOption}, {"restore", 51, kControlOption}, {"center", 8, kControlOption},
    {"center-half", 4, kControlOptionShift}, {"small-center", 1, kControlOptionShift},
    {"big-center", 11, kControlOptionShift}, {"wide-center-inset", 13, kControlOptionShift},
    {"previous-display", 123, kControlOptionCommand}, {"next-display", 124, kControlOptionCommand},
    {"make-larger", 24, kControlOption}, {"make-smaller", 27, kControlOption},
    {"move-left", 123, kControlOptionShift}, {"move-right", 124, kControlOptionShift},
    {"move-up", 126, kControlOptionShift}, {"move-down", 125, kControlOptionShift},
}};

// The number is the key code, combined with control and option in factory_bindings. Names must
// match kModeOrder, because a stored record that carries the same factory name is resolved through
// that table.
constexpr std::array<std::pair<ModeName, std::uint16_t>, kModeOrderCount> kFactoryModes = {{
    {{"files", PanelMode::files}, 18}, {{"terminal", PanelMode::terminal}, 19}, {{"chat", PanelMode::chat}, 20},
    {{"projects", PanelMode::projects}, 21}, {{"web", PanelMode::web}, 23}, {{"notes", PanelMode::notes}, 22},
    {{"music", PanelMode::music}, 28}, {{"symbols", PanelMode::symbols}, 29},
    {{"sources", PanelMode::sources}, 11}, {{"system", PanelMode::system}, 1},
    {{"plugins", PanelMode::plugins}, 31}, {{"paper", PanelMode::paper}, 35}, {{"voice", PanelMode::voice}, 9},
}};

// An absent payload differs from a payload of 0, which is a real value for music corners, system
// commands and registry indexes.
ShortcutAction tagged(ShortcutTag tag) { return ShortcutAction{tag, std::nullopt}; }
ShortcutAction tagged(ShortcutTag tag, std::uint32_t payload) { return ShortcutAction{tag, payload}; }
// The payload is the enum's own value, not the position in kModeOrder.
ShortcutAction show_mode(PanelMode mode) { return tagged(ShortcutTag::show_mode, static_cast<std::uint32_t>(mode)); }

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// True for empty text as well, since all_of over nothing holds.
bool blank(std::string_view text) { return std::all_of(text.begin(), text.end(), is_space); }

// Accepts 1 to kMaxIdentifierBytes bytes of ASCII letters, digits, dot, hyphen and underscore.
// Explicit ranges keep the result independent of the locale.
bool is_identifier(std::string_view text) {
  if (text.empty() || text.size() > kMaxIdentifierBytes) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '-' ||
           c == '_';
  });
}

// The whole text must be decimal digits. "12x" fails because parsing stops before the end, "-1"
// and "+1" fail because from_chars takes no sign here, and a number too big for 32 bits reports an
// error. Leading zeros pass, so "03" is 3.
std::optional<std::uint32_t> parse_unsigned(std::string_view text, std::uint32_t max) {
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > max) return std::nullopt;
  return value;
}

std::optional<PanelMode> mode_named(std::string_view name) {
  for (const auto& entry : kModeOrder)
    if (entry.name == name) return entry.mode;
  return std::nullopt;
}

// A refused identifier turns the action into none, so no index is handed out that the registry
// can't resolve.
ShortcutAction registered(ShortcutTag tag, std::string_view identifier, IdentifierRegistry& registry) {
  auto registration = registry.enter(identifier);
  if (!registration.accepted) return tagged(ShortcutTag::none);
  return tagged(tag, registration.index);
}

using Chord = std::pair<std::uint32_t, std::uint32_t>;  // key code, modifiers

}  // namespace

std::optional<std::uint32_t> system_command_id(std::string_view name) {
  for (std::uint32_t id = 0; id < kSystemCommands.size(); ++id)
    if (kSystemCommands[id] == name) return id;
  return std::nullopt;
}

// Returns the existing index for a known identifier, otherwise appends it. Appending leaves
// earlier indexes unchanged, which matters because actions already built hold them.
IdentifierRegistry::Registration IdentifierRegistry::enter(std::string_view identifier) {
  if (!is_identifier(identifier)) return {};
  // The search and the append share one lock; otherwise two threads could both miss the same
  // identifier and store it twice.
  auto guard = mutex_.lock();
  if (guard.poisoned()) return {};
  auto found = std::find(identifiers_.begin(), identifiers_.end(), identifier);
  if (found != identifiers_.end()) return {true, static_cast<std::uint32_t>(found - identifiers_.begin())};
  // Checked after the search, so a full registry still accepts identifiers it already holds.
  if (identifiers_.size() >= kMaxIdentifiers) return {};
  identifiers_.emplace_back(identifier);
  return {true, static_cast<std::uint32_t>(identifiers_.size() - 1)};
}

// Gives back a copy, so the caller's text stays valid when a later enter reallocates the vector.
// An index past the end yields nullopt.
std::optional<std::string> IdentifierRegistry::identifier(std::uint32_t index) {
  auto guard = mutex_.lock();
  if (guard.poisoned() || index >= identifiers_.size()) return std::nullopt;
  return identifiers_[index];
}

IdentifierRegistry& identifier_registry() {
  // Built on first use; the language makes that initialisation safe when several threads arrive
  // together.
  static IdentifierRegistry registry;
  return registry;
}

// Uses the shared registry, so the index equals the one the single-argument resolve_shortcuts puts
// in an action for the same identifier.
IdentifierRegistry::Registration register_identifier(std::string_view identifier) {
  return identifier_registry().enter(identifier);
}

// Maps a name to its action, with none for anything unrecognised. Each prefix branch returns on
// its own, so an unknown name under a known prefix doesn't reach the exact comparisons at the end.
// Application and local plugin names may add an entry to the registry as a side effect.
ShortcutAction action_for_name(std::string_view full_name, IdentifierRegistry& registry) {
  std::string_view name = full_name;
  // Stored and factory spellings share one action: "hotkey.workspace.web#factory" is handled as
  // "hotkey.workspace.web".
  if (name.ends_with("#factory")) name.remove_suffix(std::string_view("#factory").size());
  auto after = [&](std::string_view prefix, std::string_view& rest) {
    if (!name.starts_with(prefix)) return false;
    rest = name.substr(prefix.size());
    return true;
  };
  std::string_view rest;
  if (after("hotkey.windowCommand.", rest)) {
    auto command = window_actions::parse_window_command(name);
    if (!command) return tagged(ShortcutTag::none);
    return tagged(ShortcutTag::window_command, static_cast<std::uint32_t>(*command));
  }
  if (after("hotkey.systemCommand.", rest)) {
    auto id = system_command_id(rest);
    return id ? tagged(ShortcutTag::system_command, *id) : tagged(ShortcutTag::none);
  }
  if (after("hotkey.workspace.", rest)) {
    if (rest == "calculator") return tagged(ShortcutTag::calculator);
    if (rest == "colors") return tagged(ShortcutTag::colours);
    auto mode = mode_named(rest);
    return mode ? show_mode(*mode) : tagged(ShortcutTag::none);
  }
  if (after("hotkey.viewer.", rest)) {
    if (rest == "settings") return tagged(ShortcutTag::settings);
    if (rest == "calculator") return tagged(ShortcutTag::calculator);
    if (rest == "colors") return tagged(ShortcutTag::colours);
    if (rest.starts_with("mode:")) {
      // The number is a position in kModeOrder, counted from 0: "mode:2" selects chat. The upper
      // bound keeps the array access in range.
      auto n = parse_unsigned(rest.substr(5), kModeOrderCount - 1);
      return n ? show_mode(kModeOrder[*n].mode) : tagged(ShortcutTag::none);
    }
    return tagged(ShortcutTag::none);
  }
  if (after("hotkey.quickLaunch.", rest)) {
    std::string_view digits = rest;
    // One leading plus is allowed, so "+3" and "3" both mean slot 3, while "++3" fails in
    // parse_unsigned.
    if (digits.starts_with('+')) digits.remove_prefix(1);
    auto slot = parse_unsigned(digits, 255);
    if (!slot || *slot < 1 || *slot > 6) return tagged(ShortcutTag::none);
    return tagged(ShortcutTag::quick_launch, *slot);
  }
  if (after("hotkey.app.", rest)) return registered(ShortcutTag::application, rest, registry);
  if (after("hotkey.plugin.local.", rest)) return registered(ShortcutTag::local_plugin, rest, registry);
  if (name == "hotkey.togglePalette") return tagged(ShortcutTag::toggle_palette);
  if (name == "hotkey.plugin.plugin-builder") return tagged(ShortcutTag::plugin_builder);
  if (name == "hotkey.plugin.multi-tool") return tagged(ShortcutTag::multi_tool);
  if (name == "hotkey.toggleEmoji") return show_mode(PanelMode::symbols);
  if (name == "hotkey.searchFiles") return show_mode(PanelMode::files);
  if (name == "hotkey.searchNotes" || name == "hotkey.showNotes") return show_mode(PanelMode::notes);
  if (name == "hotkey.music.top-left") return tagged(ShortcutTag::music_corner, 0);
  if (name == "hotkey.music.top-right") return tagged(ShortcutTag::music_corner, 1);
  if (name == "hotkey.halvoEye") return tagged(ShortcutTag::eye);
  if (name == "hotkey.screenVision") return tagged(ShortcutTag::screen_vision);
  return tagged(ShortcutTag::none);
}

// Keeps the table's order and rebuilds the full name, so the row "left-half" becomes
// "hotkey.windowCommand.left-half#factory".
std::vector<ResolvedShortcut> window_command_bindings(std::span<const WindowCommandKey> table) {
  std::vector<ResolvedShortcut> bindings;
  for (const auto& row : table) {
    // An entry that names no window command gives no binding; the ones after it still do.
    auto command = window_actions::parse_window_command(row.name);
    if (!command) continue;
    bindings.push_back({"hotkey.windowCommand." + std::string(row.name) + "#factory",
                        tagged(ShortcutTag::window_command, static_cast<std::uint32_t>(*command)), row.modifiers,
                        row.key_code, false});
  }
  return bindings;
}

// Order matters to resolve_shortcuts, where the earlier of two clashing factory bindings wins.
// Names without the "#factory" suffix, such as "hotkey.screenVision", are displaced by a stored
// record of that plain name; suffixed ones need the suffix in the record too, or a record on the
// same chord.
std::vector<ResolvedShortcut> factory_bindings() {
  std::vector<ResolvedShortcut> bindings = window_command_bindings(kFactoryWindowCommands);
  for (const auto& [mode, key] : kFactoryModes)
    bindings.push_back({"hotkey.workspace." + std::string(mode.name) + "#factory", show_mode(mode.mode),
                        kControlOption, key, false});
  bindings.push_back({"hotkey.workspace.calculator#factory", tagged(ShortcutTag::calculator), kControlOption, 0, false});
  bindings.push_back({"hotkey.workspace.colors#factory", tagged(ShortcutTag::colours), kControlOption, 6, false});
  bindings.push_back({"hotkey.music.top-left", tagged(ShortcutTag::music_corner, 0), kControlOption, 26, false});
  bindings.push_back({"hotkey.music.top-right", tagged(ShortcutTag::music_corner, 1), kControlOption, 25, false});
  bindings.push_back({"hotkey.screenVision", tagged(ShortcutTag::screen_vision), kCommand | kShift, 14, false});
  bindings.push_back({"hotkey.halvoEye", tagged(ShortcutTag::eye), kOption, 18, false});
  return bindings;
}

std::vector<ResolvedShortcut> resolve_shortcuts(const std::vector<ShortcutRecord>& records,
                                                IdentifierRegistry& registry) {
  // Both counts cover all records, including those rejected below, and must be complete before the
  // second loop judges uniqueness. The keys view the records' own strings, which stay put during
  // the call.
  std::map<std::string_view, std::size_t> names;
  std::map<Chord, std::size_t> chords;
  for (const auto& record : records) {
    ++names[record.name];
    ++chords[{record.key_code, record.modifiers}];
  }
  std::vector<ResolvedShortcut> table;
  for (const auto& record : records) {
    if (blank(record.name)) continue;
    // Bounds the key code before it is narrowed to 16 bits for the table.
    if (record.key_code > kMaxKeyCode) continue;
    if ((record.modifiers & ~kModifierMask) != 0) continue;
    // An alternate record is accepted only with option as its sole modifier.
    if (record.alternate && record.modifiers != kOption) continue;
    // A bare key must be a function key: 122 (F1) passes without modifiers, key 0 doesn't.
    if (record.modifiers == 0 &&
        std::find(kFunctionKeys.begin(), kFunctionKeys.end(), record.key_code) == kFunctionKeys.end())
      continue;
    // Duplicates cancel each other, with no first or last winner: two records on one chord are
    // both dropped, even if one of them is invalid anyway.
    if (names[record.name] != 1 || chords[{record.key_code, record.modifiers}] != 1) continue;
    // Identifiers are registered only at this point, so rejected records take up no registry
    // space. A name that resolves to none still gets a row.
    table.push_back({record.name, action_for_name(record.name, registry), record.modifiers,
                     static_cast<std::uint16_t>(record.key_code), record.alternate});
  }
  std::vector<std::string> taken_names;
  std::vector<Chord> taken_chords;
  for (auto& binding : factory_bindings()) {
    Chord chord{binding.key_code, binding.modifiers};
    // Any stored record blocks a factory binding with its name or chord, even a record dropped
    // above. Two records on control, option and key 123 cancel out, and left-half isn't added
    // either, so that chord ends up unbound.
    if (names.contains(binding.name) || chords.contains(chord)) continue;
    // Keeps factory bindings unique among themselves. The current tables have no clash, so this
    // takes effect only if an edit introduces one.
    if (std::find(taken_names.begin(), taken_names.end(), binding.name) != taken_names.end() ||
        std::find(taken_chords.begin(), taken_chords.end(), chord) != taken_chords.end())
      continue;
    // The name is copied before the binding is moved into the table, as the move may leave it
    // empty.
    taken_names.push_back(binding.name);
    taken_chords.push_back(chord);
    table.push_back(std::move(binding));
  }
  return table;
}

std::vector<ResolvedShortcut> resolve_shortcuts(const std::vector<ShortcutRecord>& records) {
  return resolve_shortcuts(records, identifier_registry());
}

}  // namespace halvo::launcher_shortcuts
