#pragma once
// The web tools' provider configuration with its check, the gateway-origin rule, and the
// shared Settings destinations (the fixed list of settings pages the Settings view and the
// workspace refer to) with their keys and groups.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "foundation/url/url.h"

namespace halvo::settings {

// 0 built-in HTML search, 1 Brave Search, 2 Exa, 3 the account gateway.
enum class WebProvider : std::uint8_t { builtin = 0, brave = 1, exa = 2, gateway = 3 };
// "private", "brave", "exa", "gateway": what results report as their provider.
std::string_view provider_key(WebProvider provider);

struct WebConfig {
  std::string gateway_origin;
  std::string credential_key;
  WebProvider provider = WebProvider::builtin;
  friend bool operator==(const WebConfig&, const WebConfig&) = default;
};

inline constexpr std::size_t kMaxCredentialKeyBytes = 100;

// Only the gateway provider is examined: its origin, then a credential key of 1 to 100 bytes.
Result<void> check_web_config(const WebConfig& config);
// A bare HTTPS origin (or HTTP on 127.0.0.1), path "/", no credentials, query, fragment or port 0.
Result<Url> gateway_origin(std::string_view text);

// The 26 shared destinations, values 0 to 25, and Connectors (255).
enum class Destination : std::uint8_t {
  workspace, app, appearance, app_icon, support, chat, music, halvo_cloud, applications, files, directories,
  quicklinks, sources, search, commands, names_shortcuts, search_names, window_layout, extensions, plugins, policy,
  loop_builder, personal_assistant, your_terminal, cloud_computer, profile,
  connectors = 255,
};
inline constexpr std::size_t kSharedDestinations = 26;
// The 27 routes of the Settings view, values 0 to 26 (Gateway is 8).
inline constexpr std::size_t kRoutes = 27;

std::string_view shared_destination_key(Destination destination);
// The Settings view's sections are these destinations: their keys, groups and the tabs of each
// group are found here. `destination_title` is kept for the routes' page titles, which no view
// shows: the Settings tabs carry titles of their own.
std::string_view destination_key(Destination destination);
std::string_view destination_title(Destination destination);
std::uint8_t destination_group(Destination destination);
std::uint8_t destination_group_of(Destination destination);
// The route of a shared destination, by key.
std::size_t destination_route(Destination destination);
std::string_view route_title(std::size_t route);
// The title with " & " and spaces turned into "-", in lower case.
std::string route_key(std::size_t route);
// Groups 0 to 5; an unknown group has no destinations.
std::vector<Destination> group_destinations(std::uint8_t group);

}  // namespace halvo::settings
