#pragma once
// Which global shortcut a stream of key presses and releases fired: configured chords, the
// Right Alt layer, and the taps of the right-hand modifiers.

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace halvo::linux_voice {

// Low byte the kind, the upper seven bytes the argument; 0 no action.
using ShortcutAction = std::uint64_t;
using KeyIdentity = std::uint32_t;

inline constexpr ShortcutAction kDictationAction = 25;
inline constexpr ShortcutAction kHalvoEyeAction = 21;
inline constexpr ShortcutAction kRightSuperTap = 8;

inline constexpr std::uint32_t kSuperGroup = 256;
inline constexpr std::uint32_t kShiftGroup = 512;
inline constexpr std::uint32_t kAltGroup = 2048;
inline constexpr std::uint32_t kControlGroup = 4096;

struct LauncherShortcut {
  std::string name;
  ShortcutAction action = 0;
  std::uint32_t modifiers = 0;
  std::uint16_t key = 0;
  std::uint8_t kind = 0;  // 0 a chord, 1 a Right Alt layer key
  friend bool operator==(const LauncherShortcut&, const LauncherShortcut&) = default;
};

constexpr ShortcutAction make_action(std::uint8_t kind, std::uint64_t argument) { return (argument << 8) | kind; }

// The key id of a kernel code: the table's (Apple virtual key code), else 32768 + code.
std::uint16_t key_id(std::uint16_t kernel_code);
KeyIdentity key_identity(std::uint16_t kernel_code);

struct ChordMatcher {
  std::optional<std::chrono::steady_clock::time_point> last_super_tap;
  std::uint8_t tap_count = 0;
  std::set<std::uint16_t> held;
  std::set<std::uint16_t> fired;
  std::array<bool, 3> armed{};
  std::array<bool, 3> clean{};
  bool all_three_right_held = false;
  bool pair_held = false;
  bool pair_spoiled = false;
  bool pair_clean = false;
  std::uint8_t modifiers = 0;
};

struct KeyOutcome {
  std::optional<ShortcutAction> action;
  bool released_fired = false;
};

KeyOutcome handle_key_event(ChordMatcher& matcher, KeyIdentity key, bool pressed, bool repeat,
                            const std::vector<LauncherShortcut>& bindings,
                            std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now());
void cancel(ChordMatcher& matcher);

}  // namespace halvo::linux_voice
