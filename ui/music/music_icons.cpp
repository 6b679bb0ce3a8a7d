// The music icons missing from the workspace's set: SVG texts of the Lucide icon set (ISC
// licence, copyright Lucide Icons and Contributors), one per name, each with its licence notice.

#include "ui/music/music_icons.h"

#include <array>
#include <map>
#include <mutex>
#include <string>
#include <utility>

#include "ui/workspace_view/icon_data.h"

namespace halvo::ui::music {
namespace {

// Turns an icon name into a coloured, cached SVG image and wraps it in a square element for the
// views. A request runs from icon through icon_image, which looks in a process-wide cache under a
// lock, to icon_svg, which finds the SVG text and writes the ink colour into it. has_icon is the
// gate on that path: a name outside kNames is drawn as the fallback, even if one of the icon sets
// holds it. Control glyphs are turned into icon names separately, by icon_for_glyph.
struct NamedSvg {
  std::string_view name, svg;
};

// A new entry needs three edits: the text here, the array size, and the name in kNames, without
// which has_icon rejects it and the fallback is drawn. Each text must keep currentColor as its
// stroke, since that word is what icon_svg replaces.
constexpr std::array<NamedSvg, 8> kMusicIcons = {{
    {"list-music", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="M16 5H3" /> <path d="M11 12H3" /> <path d="M11 19H3" /> <path d="M21 16V5" /> <circle cx="18" cy="16" r="3" /> </svg>)svg"},
    {"skip-back", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="M17.971 4.285A2 2 0 0 1 21 6v12a2 2 0 0 1-3.029 1.715l-9.997-5.998a2 2 0 0 1-.003-3.432z" /> <path d="M3 20V4" /> </svg>)svg"},
    {"skip-forward", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="M21 4v16" /> <path d="M6.029 4.285A2 2 0 0 0 3 6v12a2 2 0 0 0 3.029 1.715l9.997-5.998a2 2 0 0 0 .003-3.432z" /> </svg>)svg"},
    {"volume-1", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z" /> <path d="M16 9a5 5 0 0 1 0 6" /> </svg>)svg"},
    {"volume-2", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="M11 4.702a.705.705 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.705.705 0 0 0 11 19.298z" /> <path d="M16 9a5 5 0 0 1 0 6" /> <path d="M19.364 18.364a9 9 0 0 0 0-12.728" /> </svg>)svg"},
    {"volume-x", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="M11 4.702a.7.7 0 0 0-1.203-.498L6.413 7.587A1.4 1.4 0 0 1 5.416 8H3a1 1 0 0 0-1 1v6a1 1 0 0 0 1 1h2.416a1.4 1.4 0 0 1 .997.413l3.383 3.384A.7.7 0 0 0 11 19.298z" /> <path d="m16.5 14.5 5-5" /> <path d="m16.5 9.5 5 5" /> </svg>)svg"},
    {"shuffle", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="m18 14 4 4-4 4" /> <path d="m18 2 4 4-4 4" /> <path d="M2 18h1.973a4 4 0 0 0 3.3-1.7l5.454-8.6a4 4 0 0 1 3.3-1.7H22" /> <path d="M2 6h1.972a4 4 0 0 1 3.6 2.2" /> <path d="M22 18h-6.041a4 4 0 0 1-3.3-1.8l-.359-.45" /> </svg>)svg"},
    {"repeat", R"svg(<!-- @license lucide-static v1.87.0 - ISC -->
<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" stroke-linecap="round" stroke-linejoin="round"> <path d="m17 2 4 4-4 4" /> <path d="M3 11v-1a4 4 0 0 1 4-4h14" /> <path d="m7 22-4-4 4-4" /> <path d="M21 13v1a4 4 0 0 1-4 4H3" /> </svg>)svg"},}};

// The names the music views ask for; the rest come from the workspace's set.
constexpr std::array<std::string_view, 18> kNames = {
    "library", "list-music", "search", "skip-back",     "play",     "pause",    "skip-forward",   "volume-1", "volume-2",
    "volume-x", "x",         "arrow-left", "external-link", "shuffle", "repeat", "settings", "arrow-up-right", "ellipsis"};

// Never fails: a name found in neither set yields the fallback text. The result views static data,
// so callers may keep it.
std::string_view lookup(std::string_view name) {
  // Searched first, so an entry here wins over one of the same name in the workspace's set.
  for (const auto& icon : kMusicIcons)
    if (icon.name == name) return icon.svg;
  // "ellipsis" skips the workspace's set and goes straight to kFallback, so it always looks the
  // same as an unknown name.
  if (name != "ellipsis")
    for (const auto& icon : icons::data::kIcons)
      if (icon.name == name) return icon.svg;
  return icons::data::kFallback;
}

// The key is the icon name plus the dark flag, so each icon can have two images. Hold lock for
// every access to images.
struct Cache {
  std::mutex lock;
  std::map<std::pair<std::string, bool>, std::shared_ptr<const glaze::Image>> images;
};

Cache& cache() {
  // The static is initialised once even if two threads arrive together. It is never deleted, so no
  // destructor at exit can take the map from a thread still using it.
  static Cache* instance = new Cache();  // lives for the process, reached from any thread
  return *instance;
}

}  // namespace

bool has_icon(std::string_view name) {
  for (auto known : kNames)
    if (known == name) return true;
  return false;
}

// Accepts either a drawn glyph or an icon name, so "▶" gives "play" and "play" gives itself.
// Anything else gives nullopt, leaving the choice to the caller. The returned view points at the
// static tables, not at the argument, so it outlives the caller's string.
std::optional<std::string_view> icon_for_glyph(std::string_view glyph) {
  struct Pair {
    std::string_view glyph, icon;
  };
  // Several glyphs may share an icon, as "≡" and "↶" do. The match is on the whole string, so "◀|"
  // must be passed complete.
  static constexpr Pair kGlyphs[] = {{"▥", "library"},  {"≡", "list-music"},    {"↶", "list-music"}, {"⌕", "search"},
                                     {"◀|", "skip-back"}, {"|▶", "skip-forward"}, {"Ⅱ", "pause"},      {"◐", "settings"},
                                     {"▶", "play"},       {"▷", "play"},          {"⤨", "shuffle"},   {"↻", "repeat"},
                                     {"×", "x"},          {"←", "arrow-left"},    {"⋯", "ellipsis"}};
  for (const auto& pair : kGlyphs)
    if (pair.glyph == glyph) return pair.icon;
  for (auto known : kNames)
    if (known == glyph) return known;
  return std::nullopt;
}

std::string icon_svg(std::string_view name, bool dark) {
  constexpr std::string_view kCurrent = "currentColor";
  // dark selects dark ink, not a dark theme: true suits a light ground, false a dark one.
  const std::string_view colour = dark ? "#202126" : "#f0f0f2";
  const std::string_view svg = has_icon(name) ? lookup(name) : icons::data::kFallback;
  std::string out;
  // One allocation is enough: each 12-character currentColor becomes a 7-character colour, so the
  // result can only shrink.
  out.reserve(svg.size());
  std::size_t at = 0;
  // Copies the text before each match, then the colour, and resumes just past the match. With
  // stroke="currentColor" and dark set, the output reads stroke="#202126". Without a match the
  // loop body never runs and the append below copies the whole text.
  for (std::size_t found; (found = svg.find(kCurrent, at)) != std::string_view::npos; at = found + kCurrent.size()) {
    out.append(svg.substr(at, found - at));
    out.append(colour);
  }
  out.append(svg.substr(at));
  return out;
}

std::shared_ptr<const glaze::Image> icon_image(std::string_view name, bool dark) {
  auto& c = cache();
  // Held through the build as well as the lookup, so two threads asking for the same new icon make
  // it once. The mutex is not recursive: nothing called from here may call icon_image again.
  std::lock_guard guard(c.lock);
  // Unknown names are folded into "ellipsis" before the lookup, so they share one entry per colour
  // and arbitrary input cannot grow the cache beyond the 18 known names in two colours, 36
  // entries.
  auto key = std::make_pair(std::string(has_icon(name) ? name : "ellipsis"), dark);
  if (auto found = c.images.find(key); found != c.images.end()) return found->second;
  std::string text = icon_svg(key.first, dark);
  // The identity follows the bytes, so equal texts share one decoded image.
  const std::uint64_t id = std::hash<std::string_view>{}(text) | 1;
  auto made = std::make_shared<const glaze::Image>(
      glaze::Image{glaze::ImageFormat::Svg, std::vector<std::uint8_t>(text.begin(), text.end()), id});
  // The key is moved only now, because icon_svg above still reads key.first.
  c.images.emplace(std::move(key), made);
  return made;
}

// A control that cannot act yet (no player) is still read as what it is: its icon keeps 3:1
// against the panel's dark ground, where 0.35 showed 2.9:1.
constexpr float kMutedIconOpacity = 0.5f;

// Muting changes only the element's opacity, so muted and active icons share the same cached
// image. With shrinking off, a crowded row cannot squeeze the icon below size pixels.
glaze::Img icon(std::string_view name, float size, bool dark, bool muted) {
  return glaze::img(icon_image(name, dark))
      .w(glaze::Length::px(size))
      .h(glaze::Length::px(size))
      .flex_shrink(0)
      .opacity(muted ? kMutedIconOpacity : 1.0f);
}

}  // namespace halvo::ui::music
