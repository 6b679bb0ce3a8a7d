/*
 * Checks the gateway settings of the web tools and maps settings destinations to keys, titles,
 * routes and groups. Destinations and routes are numbered separately, and the link between them is
 * text: a route's title is turned into a key, and that key is looked up in the destination list.
 * Groups are found by title, so the three tables must agree in spelling. Connectors is in none of
 * them and is handled before the lookups.
 */
#include "platform/settings/web_destinations.h"

#include <algorithm>
#include <array>
#include <cstdlib>

#include "foundation/utf8.h"
#include "platform/accounts/account_service.h"

namespace halvo::settings {
namespace {

// Indexed by the value of Destination, so the order must follow the enum.
constexpr std::array<std::string_view, kSharedDestinations> kKeys = {
    "workspace", "app", "appearance", "app-icon", "support", "chat", "music", "halvo-cloud", "applications",
    "files", "directories", "quicklinks", "sources", "search", "commands", "names-shortcuts", "search-names",
    "window-layout", "extensions", "plugins", "policy", "loop-builder", "personal-assistant", "your-terminal",
    "cloud-computer", "profile"};

// Indexed by route. Gateway at 8 has no entry in kKeys, so later routes are one ahead of their
// destination: names-shortcuts is destination 15 and route 16. Each other title must turn into its
// key through route_key.
constexpr std::array<std::string_view, kRoutes> kTitles = {
    "Workspace", "App", "Appearance", "App Icon", "Support", "Chat", "Music", "Halvo Cloud", "Gateway",
    "Applications", "Files", "Directories", "Quicklinks", "Sources", "Search", "Commands", "Names & Shortcuts",
    "Search Names", "Window Layout", "Extensions", "Plugins", "Policy", "Loop Builder", "Personal Assistant",
    "Your Terminal", "Cloud Computer", "Profile"};

// One row per group, in display order, padded with empty titles to a width of four. Titles must
// match kTitles exactly.
constexpr std::array<std::array<std::string_view, 4>, 6> kGroups = {{
    {"App", "Appearance", "Window Layout", ""},
    {"Workspace", "Names & Shortcuts", "Search Names", "Commands"},
    {"Files", "Directories", "Search", "Sources"},
    {"Applications", "Personal Assistant", "Your Terminal", "Music"},
    {"Plugins", "Extensions", "", ""},
    {"Profile", "Gateway", "Support", ""},
}};

// An unknown title gives kRoutes, one past the last route, for which route_title returns an empty
// view.
std::size_t route_by_title(std::string_view title) {
  return static_cast<std::size_t>(std::find(kTitles.begin(), kTitles.end(), title) - kTitles.begin());
}

// Builds each route's key from its title and compares. A key without a route ends the process, so
// callers must pass one from kKeys.
std::size_t route_by_key(std::string_view key) {
  for (std::size_t route = 0; route < kRoutes; ++route)
    if (route_key(route) == key) return route;
  std::abort();  // the two lists are fixed together
}

std::optional<Destination> destination_by_key(std::string_view key) {
  for (std::size_t i = 0; i < kKeys.size(); ++i)
    if (kKeys[i] == key) return static_cast<Destination>(i);
  return std::nullopt;
}

}  // namespace

std::string_view provider_key(WebProvider provider) {
  switch (provider) {
    case WebProvider::builtin: return "private";
    case WebProvider::brave: return "brave";
    case WebProvider::exa: return "exa";
    case WebProvider::gateway: return "gateway";
  }
  // Reached only for a value outside the enumerators, such as a cast number.
  return "private";
}

Result<Url> gateway_origin(std::string_view text) {
  // Text that does not parse and a URL that breaks the origin rule get different messages.
  auto url = Url::parse(text);
  if (!url) return fail("Configure a valid gateway origin in Account settings.");
  if (!settings_account::bare_gateway_origin(*url))
    return fail("Use an HTTPS gateway origin without a path or inline credentials.");
  return *url;
}

Result<void> check_web_config(const WebConfig& config) {
  if (config.provider != WebProvider::gateway) return {};
  // The origin comes first, so if the key is wrong too, the message is about the origin.
  HALVO_TRY(gateway_origin(config.gateway_origin));
  if (config.credential_key.empty() || config.credential_key.size() > kMaxCredentialKeyBytes)
    return fail("Choose the account credential key in Settings.");
  return {};
}

std::string_view shared_destination_key(Destination destination) {
  // Connectors has the value 255, past the end of the table, and so gets an empty key.
  auto index = static_cast<std::size_t>(destination);
  return index < kKeys.size() ? kKeys[index] : std::string_view();
}

std::string_view destination_key(Destination destination) {
  if (destination == Destination::connectors) return "connectors";
  return shared_destination_key(destination);
}

std::string_view route_title(std::size_t route) { return route < kRoutes ? kTitles[route] : std::string_view(); }

std::string route_key(std::size_t route) {
  std::string title(route_title(route));
  std::string key;
  for (std::size_t i = 0; i < title.size(); ++i) {
    // In "Names & Shortcuts" the match is at index 5: one "-" is added and i moves on to the "S"
    // at 8, giving "names-shortcuts". Handling the characters singly would give
    // "names-&-shortcuts". Near the end of the title, compare simply sees fewer characters.
    if (title.compare(i, 3, " & ") == 0) {
      key.push_back('-');
      i += 2;
    } else {
      key.push_back(title[i] == ' ' ? '-' : title[i]);
    }
  }
  return ascii_lowercase(key);
}

// Not for Connectors: its shared key is empty, no route has that key, and route_by_key aborts.
std::size_t destination_route(Destination destination) { return route_by_key(shared_destination_key(destination)); }

std::string_view destination_title(Destination destination) {
  if (destination == Destination::connectors) return "Connectors";
  return route_title(destination_route(destination));
}

std::uint8_t destination_group_of(Destination destination) {
  std::string_view title = route_title(destination_route(destination));
  // Pages without a place in kGroups borrow the title of a page that has one. Chat, for example,
  // becomes Profile and lands in group 5.
  if (title == "App Icon") title = "Appearance";
  else if (title == "Quicklinks") title = "Sources";
  else if (title == "Chat" || title == "Halvo Cloud" || title == "Policy" || title == "Loop Builder" ||
           title == "Cloud Computer")
    title = "Profile";
  for (std::uint8_t group = 0; group < kGroups.size(); ++group)
    if (std::find(kGroups[group].begin(), kGroups[group].end(), title) != kGroups[group].end()) return group;
  return 5;
}

std::uint8_t destination_group(Destination destination) {
  // Must come before the table lookup, which would abort for Connectors.
  if (destination == Destination::connectors) return 4;
  return destination_group_of(destination);
}

std::vector<Destination> group_destinations(std::uint8_t group) {
  std::vector<Destination> list;
  // Guards the index into kGroups below.
  if (group >= kGroups.size()) return list;
  for (std::string_view title : kGroups[group]) {
    if (title.empty()) continue;
    // Gateway is listed in group 5 but has no destination, so it drops out here.
    if (auto destination = destination_by_key(route_key(route_by_title(title)))) list.push_back(*destination);
  }
  // The second pass adds the group's remaining destinations in enum order. Group 2 has files,
  // directories, search and sources from the table, then gains quicklinks. The search in the list
  // keeps the first four from appearing twice.
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    auto destination = static_cast<Destination>(i);
    if (destination_group_of(destination) == group && std::find(list.begin(), list.end(), destination) == list.end())
      list.push_back(destination);
  }
  if (group == 4) list.push_back(Destination::connectors);
  return list;
}

}  // namespace halvo::settings
