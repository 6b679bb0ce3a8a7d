/*
 * Turns an asset path such as "wordmark/dark.svg" into the bytes of an image. Most images are SVG
 * text put together on request from a constant outline and a colour; provider symbols are instead
 * copied from a table of ready bytes. The free load function picks a family by the path's prefix
 * and hands the rest to helpers that look up a name, a colour variant or both, and a lookup that
 * fails at any step comes back as an empty optional. The free list function builds paths for the
 * settings and mode glyphs only, and the InterfaceAssets methods forward to these two functions.
 * No state is changed here, so calls may come in any order.
 */
#include "ui/interface_assets/interface_assets.h"

#include <array>

#include <fmt/format.h>

#include "domain/state/workspace_mode.h"
#include "ui/interface_assets/provider_symbols.h"

namespace halvo::interface_assets {
namespace {

// Each prefix ends in a slash, so what is left after cutting it starts right at the name or
// variant. None of them begins with another, so the order of the tests in load does not affect the
// result.
constexpr std::string_view kProviderPrefix = "provider-symbol/";
constexpr std::string_view kExpandPrefix = "bar-control/expand/";
constexpr std::string_view kMicrophonePrefix = "bar-control/microphone/";
constexpr std::string_view kWordmarkPrefix = "wordmark/";
constexpr std::string_view kSettingsGlyphPrefix = "settings-glyph/";
constexpr std::string_view kModeGlyphPrefix = "mode-glyph/";

constexpr std::string_view kExpandOutline = "M9 4H4v5M4 4l6 6M15 20h5v-5M20 20l-6-6";
// Holds only the lines below and around the capsule; the capsule itself is a rounded rect that
// microphone_svg adds.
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

// Two colours and one outline for a mode. The views point at string literals and own nothing.
// Their text goes into SVG attributes unescaped, so a value must not contain a double quote.
struct ModeGlyph {
  std::string_view dark;
  std::string_view light;
  std::string_view outline;
};

// In mode order, files to settings. The outlines are the Lucide icon set's (ISC licence): they
// span the whole box, taller than the text they stand beside, so that the glyph is not taken for
// one of its letters (a glyph of a letter's height split the next word where it was read).
constexpr std::array<ModeGlyph, WorkspaceMode::kCount> kModeGlyphs = {{
    {"rgb(66%,74%,85%)", "rgb(24%,34%,46%)",
     "M20 20a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.9a2 2 0 0 1-1.69-.9L9.6 3.9A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13a2 2 0 0 0 2 2Z"},
    {"rgb(90.5882353%,74.1176471%,34.5098039%)", "rgb(65%,45%,12%)",
     "M12 19h8M4 17l6-6-6-6"},
    {"rgb(30%,57%,100%)", "rgb(12%,35%,72%)",
     "M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0M12 2a14.5 14.5 0 0 0 0 20 14.5 14.5 0 0 0 0-20M2 12h20"},
    {"rgb(98%,42%,65%)", "rgb(72%,20%,45%)",
     "M22 17a2 2 0 0 1-2 2H6.828a2 2 0 0 0-1.414.586l-2.202 2.202A.71.71 0 0 1 2 21.286V5a2 2 0 0 1 2-2h16a2 2 0 0 1 2 2z"},
    {"rgb(25%,83%,50%)", "rgb(10%,52%,30%)",
     "M21 16V3a1 1 0 0 0-1.28-.96l-10 2.917a1 1 0 0 0-.72.96V19M15 16a3 3 0 1 0 6 0a3 3 0 1 0 -6 0M3 19a3 3 0 1 0 6 0a3 3 0 1 0 -6 0"},
    {"rgb(65%,56%,88%)", "rgb(45%,35%,65%)",
     "M13.4 2H6a2 2 0 0 0-2 2v16a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-7.4M2 6h4M2 10h4M2 14h4M2 18h4M21.378 5.626a1 1 0 1 0-3.004-3.004l-5.01 5.012a2 2 0 0 0-.506.854l-.837 2.87a.5.5 0 0 0 .62.62l2.87-.837a2 2 0 0 0 .854-.506z"},
    {"rgb(65%,56%,88%)", "rgb(45%,35%,65%)",
     "M2 10v3M6 6v11M10 3v18M14 8v7M18 5v13M22 10v3"},
    {"rgb(40%,72%,77%)", "rgb(18%,48%,55%)",
     "M22 12h-2.48a2 2 0 0 0-1.93 1.46l-2.35 8.36a.25.25 0 0 1-.48 0L9.24 2.18a.25.25 0 0 0-.48 0l-2.35 8.36A2 2 0 0 1 4.49 12H2"},
    {"rgb(100%,89.4117647%,36.0784314%)", "rgb(52%,39%,3%)",
     "M15 10V9M16.472 15a6 6 0 0 1-8.943 0M9 10V9M2 12a10 10 0 1 0 20 0a10 10 0 1 0 -20 0"},
    {"rgb(70%,49%,96%)", "rgb(45%,29%,68%)",
     "M16 6l4 14M12 6v14M8 8v12M4 4v16"},
    {"rgb(28%,78%,87%)", "rgb(10%,46%,53%)",
     "M4 20h16a2 2 0 0 0 2-2V8a2 2 0 0 0-2-2h-7.93a2 2 0 0 1-1.66-.9l-.82-1.2A2 2 0 0 0 7.93 3H4a2 2 0 0 0-2 2v13c0 1.1.9 2 2 2M8 10v4M12 10v2M16 10v6"},
    {"rgb(31%,68%,98%)", "rgb(15%,42%,75%)",
     "M15.39 4.39a1 1 0 0 0 1.68-.474 2.5 2.5 0 1 1 3.014 3.015 1 1 0 0 0-.474 1.68l1.683 1.682a2.414 2.414 0 0 1 0 3.414L19.61 15.39a1 1 0 0 1-1.68-.474 2.5 2.5 0 1 0-3.014 3.015 1 1 0 0 1 .474 1.68l-1.683 1.682a2.414 2.414 0 0 1-3.414 0L8.61 19.61a1 1 0 0 0-1.68.474 2.5 2.5 0 1 1-3.014-3.015 1 1 0 0 0 .474-1.68l-1.683-1.682a2.414 2.414 0 0 1 0-3.414L4.39 8.61a1 1 0 0 1 1.68.474 2.5 2.5 0 1 0 3.014-3.015 1 1 0 0 1-.474-1.68l1.683-1.682a2.414 2.414 0 0 1 3.414 0z"},
    {"rgb(90%,90%,80%)", "rgb(46%,45%,31%)",
     "M6 22a2 2 0 0 1-2-2V4a2 2 0 0 1 2-2h8a2.4 2.4 0 0 1 1.704.706l3.588 3.588A2.4 2.4 0 0 1 20 8v12a2 2 0 0 1-2 2zM14 2v5a1 1 0 0 0 1 1h5M10 9H8M16 13H8M16 17H8"},
    {"rgb(72%,76%,82%)", "rgb(28%,30%,34%)",
     "M9.671 4.136a2.34 2.34 0 0 1 4.659 0 2.34 2.34 0 0 0 3.319 1.915 2.34 2.34 0 0 1 2.33 4.033 2.34 2.34 0 0 0 0 3.831 2.34 2.34 0 0 1-2.33 4.033 2.34 2.34 0 0 0-3.319 1.915 2.34 2.34 0 0 1-4.659 0 2.34 2.34 0 0 0-3.32-1.915 2.34 2.34 0 0 1-2.33-4.033 2.34 2.34 0 0 0 0-3.831A2.34 2.34 0 0 1 6.35 6.051a2.34 2.34 0 0 0 3.319-1.915M9 12a3 3 0 1 0 6 0a3 3 0 1 0 -6 0"},
}};

// The wordmark: the letters "HALVO" as blocks, their counters cut out under even-odd.
constexpr std::string_view kWordmarkOutline =
    "M20 60h45v90h70V60h45v220h-45v-80H65v80H20z"
    "M195 280L265 60h60l70 220h-50l-15-46h-70l-15 46zM272 190h46l-23-72z"
    "M410 60h45v175h95v45H410z"
    "M565 60h50l40 150 40-150h50l-70 220h-40z"
    "M900 170a70 110 0 1 1-140 0 70 110 0 1 1 140 0zM850 170a20 60 0 1 0-40 0 20 60 0 1 0 40 0z";

// Copies the characters without a terminating null, so the result has exactly text.size() bytes.
std::vector<std::uint8_t> bytes_of(const std::string& text) { return {text.begin(), text.end()}; }

std::string line_icon_svg(std::string_view colour, std::string_view outline) {
  // The placeholders are filled in order, outline first and colour second. Both are string views,
  // so swapping them would still compile and give a broken image.
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="{}" fill="none" stroke="{}" )"
      R"(stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>)",
      outline, colour);
}

// The stroke settings sit on the group, so the rect and the path inherit the same colour and
// width. Here the colour fills the first placeholder, the reverse of line_icon_svg.
std::string microphone_svg(std::string_view colour) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><g fill="none" stroke="{}" stroke-width="1.7" )"
      R"(stroke-linecap="round"><rect x="9" y="3" width="6" height="11" rx="3"/><path d="{}"/></g></svg>)",
      colour, kMicrophoneOutline);
}

// The shapes are filled, not stroked. The letters span 20 to 900 across and 60 to 280 down, so a
// change to the outline has to stay within the 920 by 340 view box or be cut off.
std::string wordmark_svg(std::string_view colour) {
  return fmt::format(
      // A size of its own: a document with only a view box has no intrinsic size and draws nothing.
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="920" height="340" viewBox="0 0 920 340"><path d="{}" fill="{}" )"
      R"(fill-rule="evenodd"/></svg>)",
      kWordmarkOutline, colour);
}

// Gives the same markup as line_icon_svg for the same arguments, so a stroke change meant for both
// has to be made in both.
std::string settings_glyph_svg(std::string_view colour, std::string_view outline) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><path d="{}" fill="none" )"
      R"(stroke="{}" stroke-width="1.7" stroke-linecap="round" stroke-linejoin="round"/></svg>)",
      outline, colour);
}

// The colour is used twice, at 12% opacity for the disc behind the glyph and at full strength for
// its lines, hence the numbered placeholders. fmt does not allow these to be mixed with plain {}
// in one format string.
std::string mode_glyph_svg(std::string_view colour, std::string_view outline) {
  return fmt::format(
      R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24"><circle cx="12" cy="12" )"
      R"(r="8" fill="{0}" fill-opacity="0.12"/><path d="{1}" fill="none" stroke="{0}" stroke-width="1.8" )"
      R"(stroke-linecap="round" stroke-linejoin="round"/></svg>)",
      colour, outline);
}

// "dark.svg" or "light.svg" to the colour of that variant.
std::optional<std::string_view> dark_light(std::string_view variant, std::string_view dark, std::string_view light) {
  // The match is exact and includes the extension: "dark" or "dark.svg/" yields nothing.
  if (variant == "dark.svg") return dark;
  if (variant == "light.svg") return light;
  return std::nullopt;
}

// The index found here is used unchecked on kSettingsGlyphOutlines, so the names must keep the
// order of that table and must not outnumber its six entries.
std::optional<std::size_t> settings_group_index(std::string_view name) {
  for (std::size_t i = 0; i < std::size(kSettingsGlyphNames); ++i)
    if (kSettingsGlyphNames[i] == name) return i;
  return std::nullopt;
}

// Settings glyphs alone have a third variant, "selected.svg", which is white; other variants fall
// through to dark_light.
std::optional<std::string_view> settings_glyph_colour(std::string_view variant) {
  if (variant == "selected.svg") return "#ffffff";
  return dark_light(variant, "rgb(94%,95%,97%)", "rgb(22%,23%,26%)");
}

std::optional<std::string> settings_glyph(std::string_view rest) {
  // Splits at the first slash, so with "x/y/dark.svg" the variant is "y/dark.svg", which matches
  // no colour.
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
  // The table is indexed by id, so its rows must follow the mode ids. A row left out at the end
  // would still compile and leave empty colours and an empty outline.
  const ModeGlyph& glyph = kModeGlyphs[mode->id()];
  auto colour = dark_light(rest.substr(slash + 1), glyph.dark, glyph.light);
  if (!colour) return std::nullopt;
  return mode_glyph_svg(*colour, glyph.outline);
}

}  // namespace

std::optional<std::vector<std::uint8_t>> load(std::string_view path) {
  if (path.starts_with(kProviderPrefix)) {
    std::string_view rest = path.substr(kProviderPrefix.size());
    // Provider symbols have no colour variant: the whole rest of the path must equal a symbol's
    // name. The first match wins, and its bytes are copied for the caller to own.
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
  // An unknown prefix gives the same empty result as a known prefix with a bad name, so callers
  // cannot tell the two apart.
  return std::nullopt;
}

// The prefix is compared as plain text, not by folder: "mode-gl" matches every mode glyph, and an
// empty prefix matches every path offered.
std::vector<std::string> list(std::string_view prefix) {
  std::vector<std::string> names;
  auto offer = [&](std::string name) {
    if (std::string_view(name).starts_with(prefix)) names.push_back(std::move(name));
  };
  // These variants have to stay the ones settings_glyph_colour accepts, or a listed path would
  // fail to load.
  for (std::string_view group : kSettingsGlyphNames)
    for (std::string_view variant : {"selected.svg", "dark.svg", "light.svg"})
      offer(fmt::format("{}{}/{}", kSettingsGlyphPrefix, group, variant));
  // Modes have no "selected.svg", since mode_glyph takes its colour from dark_light alone.
  for (WorkspaceMode mode : WorkspaceMode::all())
    for (std::string_view variant : {"dark.svg", "light.svg"})
      offer(fmt::format("{}{}/{}", kModeGlyphPrefix, mode.key(), variant));
  return names;
}

std::optional<std::vector<std::uint8_t>> InterfaceAssets::load(const std::string& path) const {
  // The namespace qualifier is needed: a bare load would find this method first and call itself
  // without end.
  return interface_assets::load(path);
}

std::vector<std::string> InterfaceAssets::list(const std::string& prefix) const {
  return interface_assets::list(prefix);
}

}  // namespace halvo::interface_assets
