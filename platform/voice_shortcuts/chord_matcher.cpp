/*
 * Turns key presses and releases into shortcut actions, keeping all state in the caller's
 * ChordMatcher. key_identity encodes a kernel code and handle_key_event routes it: modifiers go to
 * modifiers_changed, which recognises taps and combinations of right-hand modifiers, and presses
 * of other keys go to key_pressed, which looks up chords. The two meet in the clean flags: a tap
 * counts only if no ordinary key was down, pressed or released during it. Events must arrive in
 * order, because each is judged against the state left by earlier ones.
 */
#include "platform/voice_shortcuts/chord_matcher.h"

#include <utility>

namespace halvo::linux_voice {

namespace {

struct KeyRow {
  std::uint16_t kernel;
  std::uint16_t id;
};

// Kernel KEY codes paired with the Apple virtual key codes of the same keys, in table order.
constexpr KeyRow kKeyTable[] = {
    {30, 0},    {31, 1},    {32, 2},    {33, 3},    {35, 4},    {34, 5},    {44, 6},    {45, 7},    {46, 8},
    {47, 9},    {48, 11},   {16, 12},   {17, 13},   {18, 14},   {19, 15},   {21, 16},   {20, 17},   {2, 18},
    {3, 19},    {4, 20},    {5, 21},    {7, 22},    {6, 23},    {13, 24},   {10, 25},   {8, 26},    {12, 27},
    {9, 28},    {11, 29},   {27, 30},   {24, 31},   {22, 32},   {26, 33},   {23, 34},   {25, 35},   {28, 36},
    {38, 37},   {36, 38},   {40, 39},   {37, 40},   {39, 41},   {43, 42},   {51, 43},   {53, 44},   {49, 45},
    {50, 46},   {52, 47},   {15, 48},   {57, 49},   {41, 50},   {14, 51},   {1, 53},    {78, 69},   {74, 78},
    {105, 123}, {106, 124}, {108, 125}, {103, 126}, {59, 122},  {60, 120},  {61, 99},   {62, 118},  {63, 96},
    {64, 97},   {65, 98},   {66, 100},  {67, 101},  {68, 109},  {87, 103},  {88, 111},  {183, 105}, {184, 107},
    {185, 113}, {186, 106}, {187, 64},  {188, 79},  {189, 80},  {190, 90},  {102, 115}, {107, 119},
};
static_assert(sizeof kKeyTable / sizeof kKeyTable[0] == 80);

// Side-specific modifiers by kernel code, in index order.
constexpr std::uint16_t kModifierCodes[8] = {29, 97, 42, 54, 56, 100, 125, 126};
// The values are both indexes into kModifierCodes and bit positions in ChordMatcher::modifiers, so
// the two lists must keep the same order. Kernel code 100 is index 5, RightAlt, mask 0x20.
enum Modifier : std::uint8_t { LeftControl, RightControl, LeftShift, RightShift, LeftAlt, RightAlt, LeftSuper, RightSuper };

constexpr std::uint16_t kV = 9, kEqual = 24, kMinus = 27, kKeypadPlus = 69, kKeypadMinus = 78;

struct TapEntry {
  Modifier right;
  Modifier left;
  int group;  // 0 control, 1 shift, 2 alt, 3 super
  ShortcutAction value;
};
constexpr TapEntry kTaps[3] = {{RightAlt, LeftAlt, 2, 1}, {RightControl, LeftControl, 0, 7}, {RightSuper, LeftSuper, 3, 8}};

bool has(std::uint8_t mask, Modifier m) { return (mask >> m) & 1; }
bool group_held(std::uint8_t mask, int group) {
  switch (group) {
    case 0: return has(mask, LeftControl) || has(mask, RightControl);
    case 1: return has(mask, LeftShift) || has(mask, RightShift);
    case 2: return has(mask, LeftAlt) || has(mask, RightAlt);
    default: return has(mask, LeftSuper) || has(mask, RightSuper);
  }
}

std::optional<ShortcutAction> right_alt_table(std::uint16_t key) {
  struct Row {
    std::uint16_t key;
    ShortcutAction action;
  };
  // f t s h m n d e r p: workspace modes; 1 to 6: quick-launch slots; c calculator; q colours.
  static constexpr Row rows[] = {
      {3, make_action(13, 0)},  {17, make_action(13, 1)}, {1, make_action(13, 2)},  {4, make_action(13, 3)},
      {46, make_action(13, 4)}, {45, make_action(13, 5)}, {2, make_action(13, 7)},  {14, make_action(13, 8)},
      {15, make_action(13, 9)}, {35, make_action(13, 12)}, {18, make_action(19, 1)}, {19, make_action(19, 2)},
      {20, make_action(19, 3)}, {21, make_action(19, 4)}, {23, make_action(19, 5)}, {22, make_action(19, 6)},
      {8, make_action(17, 0)},  {12, make_action(18, 0)},
  };
  for (const auto& row : rows)
    if (row.key == key) return row.action;
  return std::nullopt;
}

// A matching binding with action 0 ends the search with nothing, so one of kind 1 also switches
// off the right_alt_table entry for its key.
std::optional<ShortcutAction> nonzero(ShortcutAction action) {
  return action == 0 ? std::nullopt : std::optional<ShortcutAction>(action);
}

std::optional<ShortcutAction> modifiers_changed(ChordMatcher& m, std::uint8_t before, std::chrono::steady_clock::time_point now) {
  std::optional<ShortcutAction> result;
  const std::uint8_t mods = m.modifiers;
  const bool all_three = has(mods, RightControl) && has(mods, RightAlt) && has(mods, RightSuper);
  if (all_three && !m.all_three_right_held) result = 10;
  m.all_three_right_held = all_three;
  const std::uint8_t others = mods & ~((1u << RightControl) | (1u << RightAlt));
  if (others != 0) m.pair_spoiled = true, m.pair_clean = false;
  (void)before;
  if (has(mods, RightControl) && has(mods, RightAlt)) {
    if (others == 0 && !m.pair_held && !m.pair_spoiled) m.pair_clean = m.held.empty();
    m.pair_held = true;
  } else {
    // The pair reports 11 when the first of its keys goes up. Setting pair_spoiled then stops a
    // second report if that key is pressed again while the other stays down; both must be up to
    // clear it.
    if (others == 0 && m.pair_held && m.pair_clean) {
      m.pair_spoiled = true;
      m.pair_clean = false;
      result = 11;
    }
    m.pair_held = false;
    if (!has(mods, RightControl) && !has(mods, RightAlt)) m.pair_spoiled = false, m.pair_clean = false;
  }
  for (int i = 0; i < 3; ++i) {
    const TapEntry& tap = kTaps[i];
    bool foreign = has(mods, tap.left);
    for (int g = 0; g < 4; ++g)
      if (g != tap.group && group_held(mods, g)) foreign = true;
    if (foreign) {
      // Armed but not clean means that releasing the foreign modifier first cannot turn the rest
      // into a tap: Left Shift with Right Alt, Shift up, then Right Alt up gives nothing.
      m.clean[i] = false;
      m.armed[i] = has(mods, tap.right);
    } else if (has(mods, tap.right)) {
      if (!m.armed[i]) {
        m.armed[i] = true;
        m.clean[i] = m.held.empty();
      }
    } else {
      if (m.armed[i] && m.clean[i]) {
        result = tap.value;
        if (tap.right == RightSuper) {
          // Gaps run from release to release. Taps at 0, 400 and 800 ms count 1, 2, 3 and give 8,
          // 8, 12; a gap of 500 ms or more starts again at 1.
          if (m.last_super_tap && now - *m.last_super_tap < std::chrono::milliseconds(500))
            ++m.tap_count;
          else
            m.tap_count = 1;
          m.last_super_tap = now;
          if (m.tap_count >= 3) {
            m.tap_count = 0;
            m.last_super_tap.reset();
            result = 12;
          }
        }
      }
      m.armed[i] = false;
      m.clean[i] = false;
    }
  }
  return result;
}

// The armed flags stay set, so a right modifier still held cannot become clean again until it has
// been released.
void clear_clean(ChordMatcher& m) {
  m.clean = {};
  m.pair_clean = false;
}

std::optional<ShortcutAction> key_pressed(ChordMatcher& m, std::uint16_t key, bool repeat,
                                          const std::vector<LauncherShortcut>& bindings) {
  const bool was_fired = m.fired.count(key) != 0;
  const std::size_t held_before = m.held.size();
  // The key may already be in `held`, as on an auto-repeat; any other held key rules out a chord.
  const bool only_self = held_before == 1 && m.held.count(key) == 1;
  m.held.insert(key);
  clear_clean(m);
  if (was_fired || repeat || !(held_before == 0 || only_self)) return std::nullopt;
  const std::uint8_t mods = m.modifiers;
  const bool shift = group_held(mods, 1);
  const bool layer = has(mods, RightAlt) && !has(mods, LeftAlt) && !group_held(mods, 0) && !group_held(mods, 3);
  // Right Alt alone, with Shift admitted only for kEqual, selects the fixed actions first, then
  // bindings of kind 1, then right_alt_table. Other shifted keys fall through to the kind 0
  // bindings below.
  if (layer && (!shift || key == kEqual)) {
    if (key == kV && !shift) return 9;
    if (key == kEqual || key == kKeypadPlus) return 16;
    if (!shift && (key == kMinus || key == kKeypadMinus)) return 15;
    if (!shift) {
      for (const auto& b : bindings)
        if (b.kind == 1 && b.key == key) return nonzero(b.action);
      return right_alt_table(key);
    }
    return std::nullopt;
  }
  // Left and right sides merge here, and the match is exact: a binding on Super alone does not
  // fire while Shift is held too.
  std::uint32_t mask = 0;
  if (group_held(mods, 3)) mask |= kSuperGroup;
  if (group_held(mods, 1)) mask |= kShiftGroup;
  if (group_held(mods, 2)) mask |= kAltGroup;
  if (group_held(mods, 0)) mask |= kControlGroup;
  for (const auto& b : bindings)
    if (b.kind == 0 && b.key == key && b.modifiers == mask) return nonzero(b.action);
  return std::nullopt;
}

}  // namespace

std::uint16_t key_id(std::uint16_t kernel_code) {
  for (const auto& row : kKeyTable)
    if (row.kernel == kernel_code) return row.id;
  // Unlisted codes move to 32768 and above, clear of the table's ids, which end at 126: code 200
  // gives 32968.
  return static_cast<std::uint16_t>(32768 + kernel_code);
}

// Modifiers carry 1 in the low byte and their index in the next; other keys carry their id in the
// top 16 bits and 0 in the low byte. Kernel code 100 gives 0x501, and 33 gives 0x30000.
KeyIdentity key_identity(std::uint16_t kernel_code) {
  for (std::uint8_t i = 0; i < 8; ++i)
    if (kModifierCodes[i] == kernel_code) return 1u | (static_cast<std::uint32_t>(i) << 8);
  return static_cast<std::uint32_t>(key_id(kernel_code)) << 16;
}

KeyOutcome handle_key_event(ChordMatcher& m, KeyIdentity key, bool pressed, bool repeat,
                            const std::vector<LauncherShortcut>& bindings, std::chrono::steady_clock::time_point now) {
  if ((key & 0xff) == 1) {
    const std::uint8_t bit = static_cast<std::uint8_t>(1u << ((key >> 8) & 0x7));
    const std::uint8_t before = m.modifiers;
    if (pressed)
      m.modifiers |= bit;
    else
      m.modifiers &= static_cast<std::uint8_t>(~bit);
    if (repeat || before == m.modifiers) return {};
    return {modifiers_changed(m, before, now), false};
  }
  const std::uint16_t id = static_cast<std::uint16_t>(key >> 16);
  if (!pressed) {
    m.held.erase(id);
    clear_clean(m);
    // The second field of the outcome tells the caller that this release belongs to a press that
    // fired an action.
    const bool was_fired = m.fired.erase(id) != 0;
    return {std::nullopt, was_fired};
  }
  auto action = key_pressed(m, id, repeat, bindings);
  if (action) m.fired.insert(id);
  return {action, false};
}

// Drops pending taps without forgetting which keys are down. If the pair is held it is marked
// spoiled, so its release reports nothing.
void cancel(ChordMatcher& m) {
  clear_clean(m);
  m.pair_spoiled = m.pair_held;
}

}  // namespace halvo::linux_voice
