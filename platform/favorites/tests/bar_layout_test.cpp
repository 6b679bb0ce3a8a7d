// The favourites bars layout rules.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/favorites/bar_layout.h"
#include "platform/settings/settings.h"

namespace halvo::favorites {
namespace {

// Bar numbers skip 5 and 6 and differ from view numbers: Terminal is bar 3 but view 1, Notes bar 7
// but view 5.
constexpr std::uint32_t kFiles = 0, kWeb = 1, kChat = 2, kTerminal = 3, kMusic = 4, kNotes = 7;
// View numbers are positions in the canonical order.
constexpr std::uint8_t kFilesView = 0, kTerminalView = 1, kNotesView = 5;

TEST(BarLayout, Normalisation) {
  struct Case {
    std::vector<std::int64_t> order, hidden;
    BarLayout expected;
  };
  // In turn: a repeated and an unknown number are dropped; empty lists give the defaults; with all
  // six hidden, the first bar of the order, 2, comes back shown; and 4294967296, whose low 32 bits
  // are zero, must not hide bar 0.
  const Case cases[] = {
      {{7, 7, 9}, {9, 7, 7}, {{kNotes, kFiles, kTerminal, kWeb, kChat, kMusic}, {kNotes}}},
      {{}, {}, {{kFiles, kTerminal, kWeb, kChat, kMusic, kNotes}, {}}},
      {{2, -1, 4}, {0, 1, 2, 3, 4, 7}, {{kChat, kMusic, kFiles, kTerminal, kWeb, kNotes}, {kMusic, kFiles, kTerminal, kWeb, kNotes}}},
      {{}, {5, 6, 4294967296}, {{kFiles, kTerminal, kWeb, kChat, kMusic, kNotes}, {}}},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_layout(c.order, c.hidden), c.expected);
  EXPECT_EQ(default_layout(), (BarLayout{{kFiles, kTerminal, kWeb, kChat, kMusic, kNotes}, {}}));
  EXPECT_EQ(bar_for_view(1), kTerminal);
  EXPECT_EQ(bar_for_view(6), std::nullopt);
}

TEST(BarLayout, Edits) {
  BarLayout one_visible = normalize_layout({}, {0, 1, 2, 3, 4});  // only Notes shown
  ASSERT_EQ(visible_bar_count(one_visible), 1u);
  EXPECT_EQ(apply_bar_edit(one_visible, SetVisibility{kNotesView, false}).error().message,
            "At least one bar must remain visible. Show another bar first.");
  // Equality with a plain layout also requires success, so the last-bar refusal must not fire
  // here.
  EXPECT_EQ(apply_bar_edit(one_visible, SetVisibility{kFilesView, false}), one_visible);  // already hidden
  EXPECT_EQ(apply_bar_edit(one_visible, SetVisibility{6, true}).error().message, "This view is not a native rotating bar.");
  auto shown = apply_bar_edit(one_visible, SetVisibility{kFilesView, true});
  ASSERT_TRUE(shown);
  EXPECT_EQ(visible_bar_count(*shown), 2u);

  // Normalising turns the hidden list into {0, 3}, the sequence of the order.
  BarLayout layout = normalize_layout({}, {3, 0});
  auto moved = apply_bar_edit(layout, Move{kFilesView, 5});
  ASSERT_TRUE(moved);
  // Bar 0 now stands last, so the hidden list flips from {0, 3} to {3, 0} with it.
  EXPECT_EQ(*moved, (BarLayout{{kTerminal, kWeb, kChat, kMusic, kNotes, kFiles}, {kTerminal, kFiles}}));
  // Six bars have positions 0 to 5, so 6 is the first one refused.
  EXPECT_EQ(apply_bar_edit(layout, Move{kTerminalView, 6}).error().message, "The destination is outside the current bar order.");
  EXPECT_EQ(apply_bar_edit(layout, Move{9, 0}).error().message, "This view is not a native rotating bar.");
  // Built by hand, because a normalised layout holds every bar and would never reach this refusal.
  EXPECT_EQ(apply_bar_edit(BarLayout{{kFiles}, {}}, Move{kNotesView, 0}).error().message, "This bar is no longer in the layout.");
  auto hidden_one = apply_bar_edit(layout, SetVisibility{kNotesView, false});
  ASSERT_TRUE(hidden_one);
  EXPECT_EQ(hidden_one->hidden, (std::vector<std::uint32_t>{kFiles, kTerminal, kNotes}));
  EXPECT_EQ(apply_bar_edit(*moved, Reset{}), default_layout());
}

TEST(BarLayout, RetainedEdits) {
  records::Preferences base = settings::default_preferences();
  // A partial order, to see the edit fill in the other four bars.
  base.cycle_order = {7, 0};
  base.terminal_font_size = 13;
  records::Preferences current = base;
  auto applied = apply_retained_bar_edit(current, RetainedBarEdit{base, SetVisibility{kFilesView, false}});
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->cycle_order, (std::vector<std::int32_t>{7, 0, 3, 1, 2, 4}));
  EXPECT_EQ(applied->hidden, (std::vector<std::int32_t>{0}));
  EXPECT_EQ(applied->terminal_font_size, 13);

  const std::string changed =
      "Preferences changed since this bar edit. Review the current layout before applying your retained edit.";
  current.terminal_font_size = 14;  // an unrelated member
  // Reset ignores the layout it is given, yet the comparison of whole records still refuses it.
  EXPECT_EQ(apply_retained_bar_edit(current, RetainedBarEdit{base, Reset{}}).error().message, changed);
  records::Preferences with_nan = base;
  // NaN is unequal to itself, so this record does not match even its own copy.
  with_nan.window_gap_multiplier = std::nanf("");
  EXPECT_EQ(apply_retained_bar_edit(with_nan, RetainedBarEdit{with_nan, Reset{}}).error().message, changed);
  // With a matching base, the refusal comes from the layout edit itself.
  EXPECT_EQ(apply_retained_bar_edit(base, RetainedBarEdit{base, Move{kFilesView, 6}}).error().message,
            "The destination is outside the current bar order.");

  // The base matches, but its source lists fail the stored-record check: nothing is returned to save.
  records::Preferences invalid = base;
  invalid.note_folders = {"/notes", "/notes"};
  EXPECT_EQ(apply_retained_bar_edit(invalid, RetainedBarEdit{invalid, Reset{}}).error().message,
            "Settings lists contain duplicate values.");
  // A relative path this time. The reset never touches folders, so the refusal shows that the
  // whole record is checked.
  invalid.note_folders = {"notes"};
  EXPECT_EQ(apply_retained_bar_edit(invalid, RetainedBarEdit{invalid, Reset{}}).error().message,
            "Choose absolute folder paths with the native folder picker.");
}

}  // namespace
}  // namespace halvo::favorites
