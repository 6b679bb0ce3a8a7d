#pragma once
// The plugins list in step with its filter field: on every event of the field the visible
// plugins are the matching ones in list order, and the selection stays on a visible plugin or
// moves to the first one (none when nothing matches). The match rule is the panel's.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace halvo::plugins {

inline constexpr std::uint8_t kNoPlugin = 0xFF;

// `Plugin` has a one-byte `id`; `matches(plugin, filter)` is the panel's match rule. The caller
// redraws the panel afterwards.
template <typename Plugin, typename Match>
void refresh_plugin_filter(std::span<const Plugin> plugins, std::string_view filter, Match&& matches,
                           std::vector<const Plugin*>& visible, std::uint8_t& selected) {
  visible.clear();
  bool selection_visible = false;
  for (const Plugin& plugin : plugins) {
    if (!matches(plugin, filter)) continue;
    visible.push_back(&plugin);
    selection_visible = selection_visible || plugin.id == selected;
  }
  if (!selection_visible) selected = visible.empty() ? kNoPlugin : visible.front()->id;
}

}  // namespace halvo::plugins
