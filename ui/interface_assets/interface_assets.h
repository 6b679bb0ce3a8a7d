#pragma once
// The interface's small icons, served to Glaze by path: the Settings rail glyphs, the workspace
// mode glyphs, the bar controls, the music provider symbols and the wordmark. The SVGs are
// formatted on request from a template, an outline and the colour the path's last part picks.
//
//   app.set_asset_source(std::make_shared<interface_assets::InterfaceAssets>());
//   interface_assets::load("settings-glyph/general/selected.svg");   // white stroke
//   interface_assets::list("mode-glyph/");                           // 28 names
//
// Glyph paths name the glyph, then its variant: "settings-glyph/<group>/<variant>.svg" and
// "mode-glyph/<mode>/<variant>.svg".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "glaze/app/assets.h"

namespace halvo::interface_assets {

// The settings group glyph names, by group number.
inline constexpr std::string_view kSettingsGlyphNames[] = {"general", "commands", "search",
                                                           "tools",   "extensions", "account"};

std::optional<std::vector<std::uint8_t>> load(std::string_view path);
// The generated glyph names starting with `prefix`: every settings glyph in its three variants
// in group order, then every mode glyph in its two variants in mode order.
std::vector<std::string> list(std::string_view prefix);

class InterfaceAssets final : public glaze::AssetSource {
 public:
  std::optional<std::vector<std::uint8_t>> load(const std::string& path) const override;
  std::vector<std::string> list(const std::string& prefix) const override;
};

}  // namespace halvo::interface_assets

namespace halvo {
// The application's asset source under the name the framework's callers use.
namespace app_assets = interface_assets;
}  // namespace halvo
