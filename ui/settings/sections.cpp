#include "ui/settings/sections.h"

#include <array>

namespace halvo::ui::settings {

namespace {

struct SectionRow {
  std::string_view key;
  std::string_view title;
  std::uint8_t group;
};

// In value order; the key comes from the page title as the page list derives it. Every title
// names its own page, so no two tabs read alike.
constexpr std::array<SectionRow, kSectionCount> kSectionRows{{
    {"workspace", "Bar layout", 1},
    {"app", "System preferences", 0},
    {"appearance", "Appearance", 0},
    {"app-icon", "Icons & logo", 0},
    {"support", "Support", 5},
    {"chat", "Chat provider", 5},
    {"music", "Music", 3},
    {"halvo-cloud", "Halvo Cloud", 5},
    {"applications", "Apps", 3},
    {"files", "File search", 2},
    {"directories", "Folder visibility", 2},
    {"quicklinks", "Quicklinks", 2},
    {"sources", "Search sources", 2},
    {"search", "Web search", 2},
    {"commands", "Saved commands", 1},
    {"names-shortcuts", "Shortcuts", 1},
    {"search-names", "Search names", 1},
    {"window-layout", "Window layout", 0},
    {"extensions", "Extension sources", 4},
    {"plugins", "Plugins", 4},
    {"policy", "Policy", 5},
    {"loop-builder", "Loop Builder", 5},
    {"personal-assistant", "Assistant", 3},
    {"your-terminal", "Terminal", 3},
    {"cloud-computer", "Cloud Computer", 5},
    {"profile", "Account", 5},
}};

constexpr std::array<std::string_view, kGroupCount> kGroupKeys{"general", "commands", "search",
                                                               "tools",   "extensions", "account"};
constexpr std::array<std::string_view, kGroupCount> kGroupLabels{
    "General", "Command Center", "Search & Sources", "Workspace & Tools", "Extensions", "Account & Support"};

using S = Section;

const std::array<std::vector<SectionChoice>, kGroupCount>& all_group_tabs() {
  static const std::array<std::vector<SectionChoice>, kGroupCount> tabs{{
      {S::app, S::appearance, S::window_layout, S::app_icon},
      {S::workspace, S::names_shortcuts, S::search_names, S::commands},
      {S::files, S::directories, S::search, S::sources, S::quicklinks},
      {S::applications, S::personal_assistant, S::your_terminal, S::music},
      {S::plugins, S::extensions, std::nullopt},
      {S::profile, S::support, S::chat, S::halvo_cloud, S::policy, S::loop_builder, S::cloud_computer},
  }};
  return tabs;
}

}  // namespace

std::optional<Section> section_from_value(std::uint8_t value) {
  if (value >= kSectionCount) return std::nullopt;
  return static_cast<Section>(value);
}

std::string_view section_key(SectionChoice section) {
  return section ? kSectionRows[static_cast<std::uint8_t>(*section)].key : std::string_view("connectors");
}

std::string_view section_title(SectionChoice section) {
  return section ? kSectionRows[static_cast<std::uint8_t>(*section)].title : std::string_view("Connectors");
}

std::uint8_t section_group(SectionChoice section) {
  return section ? kSectionRows[static_cast<std::uint8_t>(*section)].group : std::uint8_t{4};
}

std::optional<SectionChoice> section_for_key(std::string_view key) {
  for (std::uint8_t v = 0; v < kSectionCount; ++v)
    if (kSectionRows[v].key == key) return SectionChoice(static_cast<Section>(v));
  if (key == "connectors") return SectionChoice(std::nullopt);
  return std::nullopt;
}

bool is_preference_section(SectionChoice section) {
  if (!section) return false;
  switch (*section) {
    case S::app:
    case S::appearance:
    case S::files:
    case S::sources:
    case S::search:
    case S::window_layout:
    case S::your_terminal:
      return true;
    default:
      return false;
  }
}

const std::vector<SectionChoice>& group_tabs(std::uint8_t group) {
  return all_group_tabs()[group < kGroupCount ? group : 0];
}

std::optional<std::size_t> tab_position(std::uint8_t group, SectionChoice section) {
  const auto& tabs = group_tabs(group);
  for (std::size_t i = 0; i < tabs.size(); ++i)
    if (tabs[i] == section) return i;
  return std::nullopt;
}

std::string_view group_key(std::uint8_t group) { return kGroupKeys[group < kGroupCount ? group : 0]; }
std::string_view group_label(std::uint8_t group) { return kGroupLabels[group < kGroupCount ? group : 0]; }

}  // namespace halvo::ui::settings
