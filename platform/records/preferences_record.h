#pragma once
// The record of Settings/preferences.json: strict, 30 keys in a fixed order; any other key makes
// the file corrupt. (Spoken replies keep their voice in their own HalvoVoice/preferences.json.)
//
//   auto prefs = HALVO_TRY(records::decode_preferences(text, window_actions::derived_shape_family));
//   std::string out = HALVO_TRY(records::encode_preferences(prefs));

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "domain/state/shell_geometry.h"
#include "foundation/json/record.h"
#include "platform/records/source_configuration_record.h"

namespace halvo {

constexpr auto json_table(std::type_identity<ShapeFamily>) {
  using enum ShapeFamily;
  return json::enumeration<ShapeFamily>("ShapeFamily", {{rounded, "rounded"}, {squared, "squared"}});
}

}  // namespace halvo

namespace halvo::records {

enum class Appearance { system, dark, light, olive, terracotta };
enum class Material { glass, matte };
enum class WebSearchProvider { private_search, brave, exa, gateway };

constexpr auto json_table(std::type_identity<Appearance>) {
  using enum Appearance;
  return json::enumeration<Appearance>(
      "Appearance", {{system, "system"}, {dark, "dark"}, {light, "light"}, {olive, "olive"}, {terracotta, "terracotta"}});
}
constexpr auto json_table(std::type_identity<Material>) {
  using enum Material;
  return json::enumeration<Material>("Material", {{glass, "glass"}, {matte, "matte"}});
}
constexpr auto json_table(std::type_identity<WebSearchProvider>) {
  using enum WebSearchProvider;
  return json::enumeration<WebSearchProvider>(
      "WebSearchProvider", {{private_search, "private"}, {brave, "brave"}, {exa, "exa"}, {gateway, "gateway"}});
}

struct Preferences {
  std::uint8_t version = 1;
  bool show_menu_bar = false;
  bool show_dock = false;
  Appearance appearance = Appearance::system;
  ShapeFamily shape_family = ShapeFamily::rounded;  // defaulted from the compositor probe
  Material material = Material::matte;
  bool reduce_motion = false;
  bool full_keyboard_access = false;
  std::vector<std::string> file_search_folders;
  std::vector<std::string> ignored_patterns;
  bool show_hidden_files = false;
  bool preview_enabled = false;
  std::vector<std::string> note_folders;
  std::vector<std::string> snippet_folders;
  std::vector<std::string> source_channels;
  WebSearchProvider web_search_provider = WebSearchProvider::private_search;
  bool terminal_input_locked = false;
  bool terminal_hidden_input = false;
  std::uint32_t terminal_scrollback = 0;
  float terminal_font_size = 0;
  bool window_spacing_override = false;
  float window_gap_multiplier = 0;
  float window_inset_multiplier = 0;
  float window_glide_duration = 0;
  std::string window_glide_curve;
  std::vector<std::string> disabled_applications;
  std::vector<std::string> visible_plugins;
  std::vector<std::int32_t> cycle_order;
  std::vector<std::int32_t> hidden;
  std::optional<SourceConfiguration> source_configuration;
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// The compositor's answer for the default shape; asked only when a file lacks "shapeFamily".
using ShapeFamilyDefault = ShapeFamily (*)();

Result<Preferences> decode_preferences(std::string_view text, ShapeFamilyDefault shape_default);
// "sourceConfiguration" is always written, as null when none.
Result<std::string> encode_preferences(const Preferences& preferences);

}  // namespace halvo::records
