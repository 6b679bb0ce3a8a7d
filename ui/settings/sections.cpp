#include "ui/settings/sections.h"

#include <array>

#include "platform/settings/web_destinations.h"

namespace halvo::ui::settings {

namespace {

namespace shared = ::halvo::settings;

// A section is the shared Settings destination of the same value, the Connectors tab its
// Connectors destination: their keys, groups and the tabs of each group are the destinations'.
static_assert(kSectionCount == shared::kSharedDestinations);
static_assert(static_cast<std::uint8_t>(Section::profile) == static_cast<std::uint8_t>(shared::Destination::profile));

shared::Destination destination_of(SectionChoice section) {
  return section ? static_cast<shared::Destination>(*section) : shared::Destination::connectors;
}

SectionChoice section_of(shared::Destination destination) {
  if (destination == shared::Destination::connectors) return std::nullopt;
  return static_cast<Section>(destination);
}

// The titles shown on the tabs and pages, in value order. Quicklinks and Sources share one
// title: they are the two halves of one "Sources & links" page group.
constexpr std::array<std::string_view, kSectionCount> kTitles{
    "Bar layout",        "System preferences", "Appearance",      "Icons & logo",   "Support",
    "Upgrade",           "Music",              "Account",         "Apps",           "File search",
    "Folder visibility", "Sources & links",    "Sources & links", "Web search",     "Saved commands",
    "Shortcuts",         "Search names",       "Window layout",   "Extension sources", "Plugins",
    "Policy",            "Loop Builder",       "Assistant",       "Terminal",       "Cloud Computer",
    "Account",
};

constexpr std::array<std::string_view, kGroupCount> kGroupKeys{"general", "commands", "search",
                                                               "tools",   "extensions", "account"};
constexpr std::array<std::string_view, kGroupCount> kGroupLabels{
    "General", "Command Center", "Search & Sources", "Workspace & Tools", "Extensions", "Account & Support"};

struct Routes {
  std::array<std::uint8_t, kSectionCount> groups{};
  std::array<std::vector<SectionChoice>, kGroupCount> tabs;
};

// The destinations' groups and tabs, found once: finding them compares route titles, and the
// panel asks for them on every frame.
const Routes& routes() {
  static const Routes found = [] {
    Routes r;
    for (std::uint8_t v = 0; v < kSectionCount; ++v) r.groups[v] = shared::destination_group(destination_of(static_cast<Section>(v)));
    for (std::uint8_t group = 0; group < kGroupCount; ++group)
      for (shared::Destination destination : shared::group_destinations(group)) r.tabs[group].push_back(section_of(destination));
    return r;
  }();
  return found;
}

}  // namespace

std::optional<Section> section_from_value(std::uint8_t value) {
  if (value >= kSectionCount) return std::nullopt;
  return static_cast<Section>(value);
}

std::string_view section_key(SectionChoice section) { return shared::destination_key(destination_of(section)); }

std::string_view section_title(SectionChoice section) {
  if (!section) return "Connectors";
  // A section is made only from a checked value; the bound keeps a stray cast from reading past the table.
  const auto index = static_cast<std::uint8_t>(*section);
  return index < kTitles.size() ? kTitles[index] : std::string_view{};
}

std::uint8_t section_group(SectionChoice section) {
  return section ? routes().groups[static_cast<std::uint8_t>(*section)] : shared::destination_group(destination_of(section));
}

std::optional<SectionChoice> section_for_key(std::string_view key) {
  // One named result, built in place: GCC 12 takes the copy of an empty choice for unset bytes.
  std::optional<SectionChoice> found;
  for (std::uint8_t v = 0; v < kSectionCount && !found; ++v)
    if (section_key(static_cast<Section>(v)) == key) found.emplace(static_cast<Section>(v));
  if (!found && key == section_key(std::nullopt)) found.emplace(std::nullopt);
  return found;
}

bool is_preference_section(SectionChoice section) {
  if (!section) return false;
  switch (*section) {
    case Section::app:
    case Section::appearance:
    case Section::files:
    case Section::sources:
    case Section::search:
    case Section::window_layout:
    case Section::your_terminal:
      return true;
    default:
      return false;
  }
}

const std::vector<SectionChoice>& group_tabs(std::uint8_t group) {
  return routes().tabs[group < kGroupCount ? group : 0];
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
