// The visible plugins and the selection after each filter change.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ui/plugins/filter_refresh.h"

namespace halvo::plugins {
namespace {
namespace filter_refresh_test {

struct Plugin {
  std::uint8_t id;
  std::string name;
};

bool contains(const Plugin& p, std::string_view filter) { return p.name.find(filter) != std::string::npos; }

TEST(PluginsFilterRefresh, TheSelectionStaysVisibleOrMovesToTheFirstMatch) {
  const std::vector<Plugin> list = {{0, "clock"}, {1, "calendar"}, {2, "weather"}, {3, "calculator"}};
  std::vector<const Plugin*> visible;
  std::uint8_t selected = 2;
  auto refresh = [&](std::string_view filter) {
    refresh_plugin_filter(std::span<const Plugin>(list), filter, contains, visible, selected);
    std::vector<std::uint8_t> ids;
    for (const auto* p : visible) ids.push_back(p->id);
    return ids;
  };
  struct Step {
    const char* filter;
    std::vector<std::uint8_t> visible;
    std::uint8_t selected;
  };
  const Step steps[] = {
      {"", {0, 1, 2, 3}, 2},      // nothing hidden: the selection stays
      {"ca", {1, 3}, 1},          // the selected one hidden: the first match
      {"calc", {3}, 3},
      {"", {0, 1, 2, 3}, 3},      // clearing the filter keeps the current selection
      {"zzz", {}, kNoPlugin},     // nothing matches: no selection
      {"c", {0, 1, 3}, 0},
  };
  for (const auto& step : steps) {
    EXPECT_EQ(refresh(step.filter), step.visible) << step.filter;
    EXPECT_EQ(selected, step.selected) << step.filter;
  }
}

}  // namespace filter_refresh_test
}  // namespace
}  // namespace halvo::plugins
