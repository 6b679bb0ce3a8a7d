// The Sources list's Previous and Next, over entries compared field by field.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/sources/list_navigation.h"

namespace halvo::sources {
namespace {
namespace list_navigation_test {

// Defaulted equality compares both members, so two passages of one file are two entries. The
// table's {"a.md", 3} matches nothing in the list although its path does.
struct Entry {
  std::string path;
  int passage = 0;
  friend bool operator==(const Entry&, const Entry&) = default;
};

TEST(SourcesListNavigation, MovesOneEntryAndStopsAtTheEnds) {
  const std::vector<Entry> list = {{"a.md", 1}, {"a.md", 2}, {"b.md", 1}};
  struct Case {
    const char* name;
    std::optional<Entry> selected;
    ListStep step;
    // Zero-based index into the list after the step, not a distance moved.
    std::optional<std::size_t> to;
  };
  const Case cases[] = {
      {"previous on the first stays", Entry{"a.md", 1}, ListStep::Previous, 0},
      {"next on the last stays", Entry{"b.md", 1}, ListStep::Next, 2},
      {"next from the middle", Entry{"a.md", 2}, ListStep::Next, 2},
      {"previous from the middle", Entry{"a.md", 2}, ListStep::Previous, 0},
      {"no selection, next", std::nullopt, ListStep::Next, 0},
      {"no selection, previous", std::nullopt, ListStep::Previous, 2},
      // The same path with another passage is another entry: it is no longer in the list.
      {"a selection that left the list, next", Entry{"a.md", 3}, ListStep::Next, 0},
      {"a selection that left the list, previous", Entry{"a.md", 3}, ListStep::Previous, 2},
  };
  // From {"a.md", 2} at index 1, Next gives 2 and Previous 0. {"a.md", 3} equals no entry, so it
  // behaves like no selection: Next enters at 0, Previous at 2.
  for (const auto& c : cases) EXPECT_EQ(moved_selection(std::span<const Entry>(list), c.selected, c.step), c.to) << c.name;
  const std::vector<Entry> empty;
  // An empty list has no first or last index to fall back on, so the answer is nullopt with or
  // without a selection.
  EXPECT_EQ(moved_selection(std::span<const Entry>(empty), std::optional<Entry>(), ListStep::Next), std::nullopt);
  EXPECT_EQ(moved_selection(std::span<const Entry>(empty), std::optional<Entry>(Entry{"a.md", 1}), ListStep::Previous),
            std::nullopt);
}

}  // namespace list_navigation_test
}  // namespace
}  // namespace halvo::sources
