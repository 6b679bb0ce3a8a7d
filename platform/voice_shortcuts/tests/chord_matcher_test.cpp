/*
 * Replays tables of made-up key events through a fresh ChordMatcher and compares the fired
 * actions, in order, with the expected list. Each row builds its events with the small helpers
 * below; the replay function turns kernel codes into key identities, feeds them in with a
 * synthetic clock and collects the actions. One test checks the code translation by itself, one
 * covers modifier taps without bindings, and one adds configured bindings. No state passes from
 * row to row, because each replay makes its own matcher.
 */
#include "platform/voice_shortcuts/chord_matcher.h"

#include <gtest/gtest.h>

namespace halvo::linux_voice {
namespace {
namespace chord_matcher_test {

// Kernel codes as the events carry them. Bindings hold translated ids instead, so a binding for X
// needs key_id(kX), not kX.
constexpr std::uint16_t kRightSuper = 126, kLeftSuper = 125, kRightAlt = 100, kLeftAlt = 56, kRightCtrl = 97,
                        kLeftCtrl = 29, kLeftShift = 42, kA = 30, kV = 47, kX = 45, kF = 33, kEqual = 13, kS = 31;

struct Event {
  // Ignored, like the other key fields, when cancel is set.
  std::uint16_t code;
  bool pressed;
  bool repeat = false;
  int at_ms = 0;
  bool cancel = false;
};
Event down(std::uint16_t c, int at = 0) { return {c, true, false, at}; }
Event up(std::uint16_t c, int at = 0) { return {c, false, false, at}; }
Event again(std::uint16_t c) { return {c, true, true, 0}; }
// Stands for input other than a key, such as a mouse click; the replay calls cancel() for it and
// its code 0 never reaches the matcher.
Event activity() { return {0, false, false, 0, true}; }

std::vector<ShortcutAction> run(const std::vector<Event>& events, const std::vector<LauncherShortcut>& bindings = {}) {
  ChordMatcher matcher;
  std::vector<ShortcutAction> fired;
  // Read once, so the gaps between events come from at_ms alone and not from how fast the test
  // runs.
  const auto start = std::chrono::steady_clock::now();
  for (const auto& e : events) {
    if (e.cancel) {
      cancel(matcher);
      continue;
    }
    auto outcome = handle_key_event(matcher, key_identity(e.code), e.pressed, e.repeat, bindings,
                                    start + std::chrono::milliseconds(e.at_ms));
    if (outcome.action) fired.push_back(*outcome.action);
  }
  return fired;
}

using Actions = std::vector<ShortcutAction>;

// Code 250 comes back as 32768 + 250 = 33018, while A has the valid id 0, so an id of 0 does not
// mean "no key".
TEST(ChordMatcher, TranslatesKernelCodesThroughItsKeyTable) {
  EXPECT_EQ(key_id(30), 0);
  EXPECT_EQ(key_id(28), 36);
  EXPECT_EQ(key_id(59), 122);
  EXPECT_EQ(key_id(183), 105);
  EXPECT_EQ(key_id(102), 115);
  EXPECT_EQ(key_id(250), 32768 + 250);
  EXPECT_EQ(key_identity(126), 1u | (7u << 8));
  EXPECT_EQ(key_identity(30), 0u);
}

TEST(ChordMatcher, RecognisesModifierTaps) {
  struct Case {
    const char* name;
    std::vector<Event> events;
    Actions expected;
  };
  // The tap count depends on timing: presses at 0, 300 and 600 ms make the third tap 12, but a
  // third press at 900 ms, 600 ms after the second, is a plain 8 again. The pair yields only 11,
  // without 7 or 1 for its members, and all three right modifiers yield 10 on the last press,
  // before any release.
  const Case cases[] = {
      {"right super tap", {down(kRightSuper), up(kRightSuper)}, {8}},
      {"key in between", {down(kRightSuper), down(kA), up(kA), up(kRightSuper)}, {}},
      {"mouse in between", {down(kRightSuper), activity(), up(kRightSuper)}, {}},
      {"left super too", {down(kLeftSuper), down(kRightSuper), up(kRightSuper), up(kLeftSuper)}, {}},
      {"shift too", {down(kLeftShift), down(kRightSuper), up(kRightSuper), up(kLeftShift)}, {}},
      {"key already held", {down(kA), down(kRightSuper), up(kRightSuper)}, {}},
      {"three taps",
       {down(kRightSuper, 0), up(kRightSuper, 50), down(kRightSuper, 300), up(kRightSuper, 350), down(kRightSuper, 600),
        up(kRightSuper, 650)},
       {8, 8, 12}},
      {"pause restarts",
       {down(kRightSuper, 0), up(kRightSuper, 0), down(kRightSuper, 300), up(kRightSuper, 300), down(kRightSuper, 900),
        up(kRightSuper, 900)},
       {8, 8, 8}},
      {"right alt tap", {down(kRightAlt), up(kRightAlt)}, {1}},
      {"right control tap", {down(kRightCtrl), up(kRightCtrl)}, {7}},
      {"pair tap", {down(kRightCtrl), down(kRightAlt), up(kRightAlt), up(kRightCtrl)}, {11}},
      {"all three right", {down(kRightCtrl), down(kRightAlt), down(kRightSuper)}, {10}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.events), c.expected) << c.name;
}

TEST(ChordMatcher, MatchesTheRightAltLayerAndConfiguredChords) {
  // The last two share one chord on purpose: their order in the list decides which one counts.
  const std::vector<LauncherShortcut> bindings = {
      {"hotkey.app.x", make_action(23, 4), kAltGroup, key_id(kX), 0},
      {"hotkey.layer.v", 99, 0, key_id(kV), 1},
      {"hotkey.cs", make_action(5, 1), kControlGroup | kShiftGroup, key_id(kA), 0},
      {"blocked", 0, kSuperGroup, key_id(kS), 0},
      {"later", 77, kSuperGroup, key_id(kS), 0},
  };
  struct Case {
    const char* name;
    std::vector<Event> events;
    Actions expected;
  };
  // Right Alt+V gives the fixed 9 although a binding asks for 99, and Right Alt+X gives nothing
  // because the Alt+X binding answers to Left Alt. Modifiers must match exactly, so an extra Alt
  // spoils Control+Shift+A. The binding with action 0 uses up Super+S, and 77 is not reached.
  const Case cases[] = {
      {"right alt v is fixed", {down(kRightAlt), down(kV)}, {9}},
      {"right alt equal with shift", {down(kRightAlt), down(kLeftShift), down(kEqual)}, {16}},
      {"right alt f", {down(kRightAlt), down(kF)}, {make_action(13, 0)}},
      {"alt x with left alt", {down(kLeftAlt), down(kX)}, {make_action(23, 4)}},
      {"x in the layer", {down(kRightAlt), down(kX)}, {}},
      {"ctrl shift chord", {down(kLeftCtrl), down(kLeftShift), down(kA)}, {make_action(5, 1)}},
      {"ctrl shift alt held", {down(kLeftCtrl), down(kLeftShift), down(kLeftAlt), down(kA)}, {}},
      {"no repeat", {down(kLeftAlt), down(kX), again(kX), again(kX)}, {make_action(23, 4)}},
      {"fires once until released", {down(kLeftAlt), down(kX), up(kX), down(kX)}, {make_action(23, 4), make_action(23, 4)}},
      {"two keys held", {down(kA), down(kS), down(kLeftAlt), down(kX)}, {}},
      {"zero action blocks later", {down(kLeftSuper), down(kS)}, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.events, bindings), c.expected) << c.name;
  // A key outside the table can still be bound by its derived id, here with no modifiers at all.
  const std::vector<LauncherShortcut> unknown = {{"far", 5, 0, static_cast<std::uint16_t>(32768 + 250), 0}};
  EXPECT_EQ(run({down(250)}, unknown), Actions{5});
}

}  // namespace chord_matcher_test
}  // namespace
}  // namespace halvo::linux_voice
