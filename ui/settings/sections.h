#pragma once
// The Settings panel's pages: the 26 sections (and the Connectors tab, the absent section) with
// their shown titles, the six rail groups and the tabs of each group in order, and the
// preference sections whose pages edit the preferences draft and offer "save". A section is the
// shared Settings destination of its value: its key, its group and the tabs of a group are the
// destinations'.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace halvo::ui::settings {

enum class Section : std::uint8_t {
  workspace = 0,
  app = 1,
  appearance = 2,
  app_icon = 3,
  support = 4,
  chat = 5,
  music = 6,
  halvo_cloud = 7,
  applications = 8,
  files = 9,
  directories = 10,
  quicklinks = 11,
  sources = 12,
  search = 13,
  commands = 14,
  names_shortcuts = 15,
  search_names = 16,
  window_layout = 17,
  extensions = 18,
  plugins = 19,
  policy = 20,
  loop_builder = 21,
  personal_assistant = 22,
  your_terminal = 23,
  cloud_computer = 24,
  profile = 25,
};
inline constexpr std::uint8_t kSectionCount = 26;
inline constexpr std::uint8_t kGroupCount = 6;

// The section field: none is the Connectors tab.
using SectionChoice = std::optional<Section>;

std::optional<Section> section_from_value(std::uint8_t value);
// "workspace", "app", ... and "connectors" for the absent section.
std::string_view section_key(SectionChoice section);
// The title shown on its tab and page ("Bar layout", "Upgrade", "Connectors", ...).
std::string_view section_title(SectionChoice section);
// The rail group (0 to 5) the section's page belongs to.
std::uint8_t section_group(SectionChoice section);
// The section whose key is `key`; none when no section carries it ("gateway" among them).
std::optional<SectionChoice> section_for_key(std::string_view key);
// app, appearance, files, sources, search, window-layout and your-terminal.
bool is_preference_section(SectionChoice section);

// The tabs of a group in order: its listed pages, then its other sections, then (group 4) the
// Connectors tab.
const std::vector<SectionChoice>& group_tabs(std::uint8_t group);
// The position of `section` among the tabs of `group`; none when it is not there.
std::optional<std::size_t> tab_position(std::uint8_t group, SectionChoice section);

// The rail's group keys ("general" ...) and labels ("General" ...).
std::string_view group_key(std::uint8_t group);
std::string_view group_label(std::uint8_t group);

}  // namespace halvo::ui::settings
