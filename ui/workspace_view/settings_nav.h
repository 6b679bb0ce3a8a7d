#pragma once
// The controls that reach the Settings panel and move between its pages: the settings glyph of a
// group and the panel's strip of page tabs.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/window/color.h"

namespace halvo::workspace_view {

enum class SettingsGroup : std::uint8_t { General = 0, Commands = 1, Search = 2, Tools = 3, Extensions = 4, Account = 5 };
inline constexpr std::uint8_t kConnectorsPage = 255;

std::string_view settings_group_name(SettingsGroup group);
// "settings-glyph/{group}/{selected|dark|light}.svg", served by the application's assets.
std::string settings_glyph_path(SettingsGroup group, bool dark, bool selected);
glaze::Img settings_glyph(SettingsGroup group, bool dark, bool selected, float size);

struct SettingsPage {
  std::uint8_t index = 0;
  std::string key;
  std::string title;
};
// What the Settings panel hands the tab strip.
struct SettingsTabContext {
  std::uint8_t selected = 0;
  std::size_t cursor = 0;  // the tab the panel's left and right keys are on
  glaze::Hsla selected_background;
  glaze::Hsla text;
  glaze::Hsla tint;
};
// One tab "settings.tab.{key}" of the page at `position` of the strip; the panel attaches its
// click. The accessible identity is "page:{key}".
glaze::Div settings_tab(const SettingsPage& page, std::size_t position, const SettingsTabContext& context);
// The same tab in the Preferences sheet's strip: "preferences.tab.{key}", 12 pixels of padding.
glaze::Div preferences_tab(const SettingsPage& page, std::size_t position, const SettingsTabContext& context);
std::string settings_tab_identity(const SettingsPage& page);

}  // namespace halvo::workspace_view
