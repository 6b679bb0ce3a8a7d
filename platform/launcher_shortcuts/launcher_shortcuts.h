#pragma once
// The table of global shortcuts: the user's raw key bindings checked and mapped to actions, with
// the built-in ("factory") bindings the user has not replaced. Key codes are macOS virtual key
// codes and modifiers Carbon masks on every platform; the keyboard listener translates Linux key
// events into them before it looks a chord up.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/poisonable_mutex.h"

namespace halvo::launcher_shortcuts {

inline constexpr std::uint32_t kCommand = 0x100;  // Super on Linux
inline constexpr std::uint32_t kShift = 0x200;
inline constexpr std::uint32_t kOption = 0x800;  // Alt on Linux
inline constexpr std::uint32_t kControl = 0x1000;
inline constexpr std::uint32_t kModifierMask = kCommand | kShift | kOption | kControl;
inline constexpr std::uint32_t kMaxKeyCode = 127;
inline constexpr std::size_t kMaxIdentifiers = 1'024;
inline constexpr std::size_t kMaxIdentifierBytes = 255;
inline constexpr std::size_t kSystemCommandCount = 31;
inline constexpr std::size_t kModeOrderCount = 13;

struct ShortcutRecord {
  std::string name;
  std::uint32_t key_code = 0;
  std::uint32_t modifiers = 0;
  bool alternate = false;
};

enum class ShortcutTag : std::uint8_t {
  none = 0,
  toggle_palette = 2,
  plugin_builder = 3,
  multi_tool = 4,
  window_command = 5,
  system_command = 6,
  show_mode = 13,
  settings = 14,
  calculator = 17,
  colours = 18,
  quick_launch = 19,
  music_corner = 20,
  eye = 21,
  screen_vision = 22,
  application = 23,
  local_plugin = 24,
};

struct ShortcutAction {
  ShortcutTag tag = ShortcutTag::none;
  std::optional<std::uint32_t> payload;
  friend bool operator==(const ShortcutAction&, const ShortcutAction&) = default;
};

struct ResolvedShortcut {
  std::string name;
  ShortcutAction action;
  std::uint32_t modifiers = 0;
  std::uint16_t key_code = 0;
  bool alternate = false;
  friend bool operator==(const ResolvedShortcut&, const ResolvedShortcut&) = default;
};

// Panel mode numbers of the show-mode action.
enum class PanelMode : std::uint8_t {
  files = 0, terminal = 1, web = 2, chat = 3, music = 4, notes = 5, voice = 6,
  system = 7, symbols = 8, sources = 9, projects = 10, plugins = 11, paper = 12, settings = 13,
};

// "lock-screen" (0) to "toggle-bluetooth" (30); none for another name.
std::optional<std::uint32_t> system_command_id(std::string_view name);

// The process-wide list of application and local plugin identifiers; an identifier keeps the
// index at which it was first entered.
class IdentifierRegistry {
 public:
  struct Registration {
    bool accepted = false;
    std::uint32_t index = 0;
  };
  Registration enter(std::string_view identifier);
  // The identifier entered at `index`; none for an index never handed out.
  std::optional<std::string> identifier(std::uint32_t index);
  // As a holder that failed while holding the lock leaves it: every identifier is refused.
  void poison_for_test() { mutex_.lock().poison(); }

 private:
  PoisonableMutex mutex_;
  std::vector<std::string> identifiers_;
};
IdentifierRegistry& identifier_registry();

// Kept for a caller that enters an identifier outside a resolution; a resolution enters its own
// through the registry it is handed (the process-wide one in the program).
IdentifierRegistry::Registration register_identifier(std::string_view identifier);

// Never fails: a record that breaks a rule is left out, one whose name maps to nothing enters
// with the none action. An empty input yields the factory bindings alone.
std::vector<ResolvedShortcut> resolve_shortcuts(const std::vector<ShortcutRecord>& records);
std::vector<ResolvedShortcut> resolve_shortcuts(const std::vector<ShortcutRecord>& records,
                                                IdentifierRegistry& registry);

// The action a binding name maps to ("#factory" endings removed first).
ShortcutAction action_for_name(std::string_view name, IdentifierRegistry& registry);

// The factory bindings in their order.
std::vector<ResolvedShortcut> factory_bindings();

// One row of the factory window-command table: the command's name and its chord.
struct WindowCommandKey {
  std::string_view name;
  std::uint16_t key_code = 0;
  std::uint32_t modifiers = 0;
};
// "hotkey.windowCommand.{name}#factory" bindings of a table, in its order.
std::vector<ResolvedShortcut> window_command_bindings(std::span<const WindowCommandKey> table);

}  // namespace halvo::launcher_shortcuts
