/*
 * Checks the web provider configuration and the tables that tie settings destinations to keys,
 * titles, routes and groups. The expected group strings fix the order of the pages as well as
 * their membership, so moving a table entry fails here.
 */
#include "platform/settings/web_destinations.h"

#include <gtest/gtest.h>

namespace halvo::settings {
namespace {
namespace web_destinations_test {

TEST(WebConfigCheck, GatewayOriginRule) {
  const std::string https = "Use an HTTPS gateway origin without a path or inline credentials.";
  struct Case {
    std::string origin, error;
  } cases[] = {
      {"https://gateway.example", ""},
      {"https://gateway.example/", ""},
      {"http://127.0.0.1:8080", ""},
      {"https://gateway.example/api", https},
      {"https://user@gateway.example", https},
      {"https://u:p@gateway.example", https},
      {"https://gateway.example/?q", https},
      {"https://gateway.example/#f", https},
      {"http://gateway.example", https},
      {"http://localhost:8080", https},
      {"http://127.0.0.1:0", https},
      {"no url at all", "Configure a valid gateway origin in Account settings."},
  };
  for (const auto& c : cases) {
    // The key is valid in every row, so the origin alone decides.
    auto checked = check_web_config({c.origin, "key", WebProvider::gateway});
    EXPECT_EQ(checked ? std::string() : checked.error().message, c.error) << c.origin;
  }
  const std::string key = "Choose the account credential key in Settings.";
  // The key length is tested at its edges: 0 and 101 bytes are refused, 100 is accepted.
  EXPECT_EQ(check_web_config({"https://g.example", "", WebProvider::gateway}).error().message, key);
  EXPECT_EQ(check_web_config({"https://g.example", std::string(101, 'k'), WebProvider::gateway}).error().message, key);
  EXPECT_TRUE(check_web_config({"https://g.example", std::string(100, 'k'), WebProvider::gateway}));
  // Other providers pass even with a malformed origin or an overlong key, since neither is looked
  // at.
  EXPECT_TRUE(check_web_config({"anything", "", WebProvider::brave}));
  EXPECT_TRUE(check_web_config({"", std::string(500, 'k'), WebProvider::exa}));
}

TEST(SettingsDestinations, KeysTitlesAndGroups) {
  // Each key is followed by a space, which is why the expected strings end in one.
  auto keys = [](std::uint8_t group) {
    std::string out;
    for (auto d : group_destinations(group)) out += std::string(destination_key(d)) + " ";
    return out;
  };
  EXPECT_EQ(keys(0), "app appearance window-layout app-icon ");
  EXPECT_EQ(keys(1), "workspace names-shortcuts search-names commands ");
  EXPECT_EQ(keys(2), "files directories search sources quicklinks ");
  EXPECT_EQ(keys(3), "applications personal-assistant your-terminal music ");
  EXPECT_EQ(keys(4), "plugins extensions connectors ");
  EXPECT_EQ(keys(5), "profile support chat halvo-cloud policy loop-builder cloud-computer ");
  EXPECT_EQ(route_key(16), "names-shortcuts");
  EXPECT_EQ(destination_title(Destination::names_shortcuts), "Names & Shortcuts");
  EXPECT_EQ(destination_title(Destination::connectors), "Connectors");
  EXPECT_EQ(destination_group(Destination::connectors), 4);
  // Goes from destination to route to key and back to the destination's own key, which catches a
  // title and a key that have drifted apart.
  for (std::size_t i = 0; i < kSharedDestinations; ++i)
    EXPECT_EQ(route_key(destination_route(static_cast<Destination>(i))), shared_destination_key(static_cast<Destination>(i)));
}

}  // namespace web_destinations_test
}  // namespace
}  // namespace halvo::settings
