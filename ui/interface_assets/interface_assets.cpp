#include "ui/interface_assets/interface_assets.h"

#include <array>

#include <fmt/format.h>

#include "domain/state/workspace_mode.h"
#include "ui/interface_assets/provider_symbols.h"

namespace halvo::interface_assets {
namespace {

constexpr std::string_view kProviderPrefix = "provider-symbol/";
constexpr std::string_view kExpandPrefix = "bar-control/expand/";
constexpr std::string_view kMicrophonePrefix = "bar-control/microphone/";
constexpr std::string_view kWordmarkPrefix = "wordmark/";
constexpr std::string_view kSettingsGlyphPrefix = "settings-glyph/";
constexpr std::string_view kModeGlyphPrefix = "mode-glyph/";

constexpr std::string_view kExpandOutline = "M9 4H4v5M4 4l6 6M15 20h5v-5M20 20l-6-6";
constexpr std::string_view kMicrophoneOutline = "M6 11v1a6 6 0 0 0 12 0v-1M12 18v3M9 21h6";

// One outline per settings group, in group order, in a 24 by 24 box.
constexpr std::array<std::string_view, 6> kSettingsGlyphOutlines = {
    // general: a slider panel
    "M4 7h10M18 7h2M4 17h2M10 17h10M16 5v4M8 15v4",
    // commands: a prompt and a cursor line
    "M4 6l6 6-6 6M12 18h8",
    // search: a lens
    "M10.5 17a6.5 6.5 0 1 0 0-13 6.5 6.5 0 0 0 0 13zM15.5 15.5L20 20",
    // tools: a wrench
    "M14.5 5.5a4 4 0 0 0-5 5L4 16l4 4 5.5-5.5a4 4 0 0 0 5-5l-2.5 2.5-3-1-1-3z",
    // extensions: a puzzle piece
    "M5 8h3a2 2 0 1 1 4 0h3v3a2 2 0 1 1 0 4v4H5v-4a2 2 0 1 0 0-4z",
    // account: a person
    "M12 12a4 4 0 1 0 0-8 4 4 0 0 0 0 8zM4.5 20a7.5 7.5 0 0 1 15 0",
};

struct ModeGlyph {
  std::string_view dark;
  std::string_view light;
  std::string_view outline;
};

// In mode order, files to settings.
constexpr std::array<ModeGlyph, WorkspaceMode::kCount> kModeGlyphs = {{
    {"rgb(66%,74%,85%)", "rgb(24%,34%,46%)", "M4 7.5h6l2 2h8v8.5H4z"},
    {"rgb(90.5882353%,74.1176471%,34.5098039%)", "rgb(65%,45%,12%)", "M6 8l4 4-4 4M12 16h6"},
    {"rgb(30%,57%,100%)", "rgb(12%,35%,72%)", "M12 4a8 8 0 1 0 0 16 8 8 0 0 0 0-16zM4 12h16M12 4c3 3 3 13 0 16M12 4c-3 3-3 13 0 16"},
    {"rgb(98%,42%,65%)", "rgb(72%,20%,45%)", "M5 6h14v9H10l-4 3v-3H5z"},
    {"rgb(25%,83%,50%)", "rgb(10%,52%,30%)", "M9 17V6l9-2v11M9 17a2 2 0 1 1-4 0 2 2 0 0 1 4 0zM18 15a2 2 0 1 1-4 0 2 2 0 0 1 4 0z"},
    {"rgb(65%,56%,88%)", "rgb(45%,35%,65%)", "M7 4h7l4 4v12H7zM14 4v4h4M10 13h5M10 16h5"},
    {"rgb(65%,56%,88%)", "rgb(45%,35%,65%)", "M12 4a3 3 0 0 0-3 3v5a3 3 0 0 0 6 0V7a3 3 0 0 0-3-3zM7 12a5 5 0 0 0 10 0M12 17v3"},
    {"rgb(40%,72%,77%)", "rgb(18%,48%,55%)", "M5 6h14v10H5zM9 20h6M12 16v4"},
    {"rgb(100%,89.4117647%,36.0784314%)", "rgb(52%,39%,3%)", "M8 6h8M12 6v12M8 18h8M6 12h12"},
    {"rgb(70%,49%,96%)", "rgb(45%,29%,68%)", "M6 6h12v4H6zM6 14h12v4H6zM9 8h.01M9 16h.01"},
    {"rgb(28%,78%,87%)", "rgb(10%,46%,53%)", "M5 6h5v5H5zM14 6h5v5h-5zM9.5 13h5v5h-5zM7.5 11v2h2M16.5 11v2h-2"},
    {"rgb(31%,68%,98%)", "rgb(15%,42%,75%)", "M9 4v4M15 4v4M7 8h10v3a5 5 0 0 1-10 0zM12 16v4"},
    {"rgb(90%,90%,80%)", "rgb(46%,45%,31%)", "M6 4h12v16H6zM9 8h6M9 11h6M9 14h4"},
    {"rgb(72%,76%,82%)", "rgb(28%,30%,34%)", "M12 9a3 3 0 1 0 0 6 3 3 0 0 0 0-6zM12 3v3M12 18v3M3 12h3M18 12h3M5.6 5.6l2.1 2.1M16.3 16.3l2.1 2.1M5.6 18.4l2.1-2.1M16.3 7.7l2.1-2.1"},
}};

// The wordmark: the letters "HALVO" as blocks, their counters cut out under even-odd.
constexpr std::string_view kWordmarkOutline =
    "M20 60h45v90h70V60h45v220h-45v-80H65v80H20z"
    "M195 280L265 60h60l70 220h-50l-15-46h-70l-15 46zM272 190h46l-23-72z"
    "M410 60h45v175h95v45H410z"
    "M565 60h50l40 150 40-150h50l-70 220h-40z"
    "M900 170a70 110 0 1 1-140 0 70 110 0 1 1 140 0zM850 170a20 60 0 1 0-40 0 20 60 0 1 0 40 0z";

std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string line_icon_svg(std::string_view colour, std::string_view outline) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="{}" fill="none" stroke="{}" )"
      R"(stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>)",
      outline, colour);
}

std::string microphone_svg(std::string_view colour) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="{}" stroke-width="1.7" )"
      R"(stroke-linecap="round"><rect x="9" y="3" width="6" height="11" rx="3"/><path d="{}"/></g></svg>)",
      colour, kMicrophoneOutline);
}

std::string wordmark_svg(std::string_view colour) {
  return fmt::format(
      // A size of its own: a document with only a view box has no intrinsic size and draws nothing.
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="920" height="340" viewBox="0 0 920 340"><path d="{}" fill="{}" )"
      R"(fill-rule="evenodd"/></svg>)",
      kWordmarkOutline, colour);
}

std::string settings_glyph_svg(std::string_view colour, std::string_view outline) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="{}" fill="none" )"
      R"(stroke="{}" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>)",
      outline, colour);
}

std::string mode_glyph_svg(std::string_view colour, std::string_view outline) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><circle cx="12" cy="12" )"
      R"(r="8" fill="{0}" fill-opacity="0.12"/><path d="{1}" fill="none" stroke="{0}" stroke-width="1.8" )"
      R"(stroke-linecap="round" stroke-linejoin="round"/></svg>)",
      colour, outline);
}

// "dark.svg" or "light.svg" to the colour of that variant.
std::optional<std::string_view> dark_light(std::string_view variant, std::string_view dark, std::string_view light) {
  if (variant == "dark.svg") return dark;
  if (variant == "light.svg") return light;
  return std::nullopt;
}

std::optional<std::size_t> settings_group_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSettingsGlyphNames); ++i)
    if (kSettingsGlyphNames[i] == name) return i;
  return std::nullopt;
}

std::optional<std::string_view> settings_glyph_colour(std::string_view variant) {
  if (variant == "selected.svg") return "#ffffff";
  return dark_light(variant, "rgb(94%,95%,97%)", "rgb(22%,23%,26%)");
}

std::optional<std::string> settings_glyph(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto group = settings_group_index(rest.substr(0, slash));
  auto colour = settings_glyph_colour(rest.substr(slash + 1));
  if (!group || !colour) return std::nullopt;
  return settings_glyph_svg(*colour, kSettingsGlyphOutlines[*group]);
}

std::optional<std::string> mode_glyph(std::string_view rest) {
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto mode = WorkspaceMode::from_key(rest.substr(0, slash));
  if (!mode) return std::nullopt;
  const ModeGlyph& glyph = kModeGlyphs[mode->id()];
  auto colour = dark_light(rest.substr(slash + 1), glyph.dark, glyph.light);
  if (!colour) return std::nullopt;
  return mode_glyph_svg(*colour, glyph.outline);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> load(std::string_view path) {
  if (path.starts_with(kProviderPrefix)) {
    std::string_view rest = path.substr(kProviderPrefix.size());
    for (const auto& symbol : provider_symbols())
      if (symbol.name == rest) return std::vector<std::uint8_t>(symbol.bytes.begin(), symbol.bytes.end());
    return std::nullopt;
  }
  if (path.starts_with(kExpandPrefix)) {
    auto colour = dark_light(path.substr(kExpandPrefix.size()), "#ffffff", "#141416");
    if (!colour) return std::nullopt;
    return bytes_of(line_icon_svg(*colour, kExpandOutline));
  }
  if (path.starts_with(kMicrophonePrefix)) {
    auto colour = dark_light(path.substr(kMicrophonePrefix.size()), "#ffffff", "#141416");
    if (!colour) return std::nullopt;
    return bytes_of(microphone_svg(*colour));
  }
  if (path.starts_with(kWordmarkPrefix)) {
    auto colour = dark_light(path.substr(kWordmarkPrefix.size()), "#ffffff", "#131313");
    if (!colour) return std::nullopt;
    return bytes_of(wordmark_svg(*colour));
  }
  if (path.starts_with(kSettingsGlyphPrefix)) {
    auto svg = settings_glyph(path.substr(kSettingsGlyphPrefix.size()));
    if (!svg) return std::nullopt;
    return bytes_of(*svg);
  }
  if (path.starts_with(kModeGlyphPrefix)) {
    auto svg = mode_glyph(path.substr(kModeGlyphPrefix.size()));
    if (!svg) return std::nullopt;
    return bytes_of(*svg);
  }
  return std::nullopt;
}

std::vector<std::string> list(std::string_view prefix) {
  std::vector<std::string> names;
  auto offer = [&](std::string name) {
    if (std::string_view(name).starts_with(prefix)) names.push_back(std::move(name));
  };
  for (std::string_view group : kSettingsGlyphNames)
    for (std::string_view variant : {"selected.svg", "dark.svg", "light.svg"})
      offer(fmt::format("{}{}/{}", kSettingsGlyphPrefix, group, variant));
  for (WorkspaceMode mode : WorkspaceMode::all())
    for (std::string_view variant : {"dark.svg", "light.svg"})
      offer(fmt::format("{}{}/{}", kModeGlyphPrefix, mode.key(), variant));
  return names;
}

std::optional<std::vector<std::uint8_t>> InterfaceAssets::load(const std::string& path) const {
  return interface_assets::load(path);
}

std::vector<std::string> InterfaceAssets::list(const std::string& prefix) const {
  return interface_assets::list(prefix);
}

}  // namespace halvo::interface_assets
