/*
 * Turns a typed query into colour swatches. A query is split at its first " on " into search text
 * and background; search text that parses as a colour yields that colour and its closest table
 * entries, while other text is matched against names and keywords. The background's luminance is
 * worked out once per search and passed to each swatch, so contrasts within one result are
 * comparable. Nothing is kept between calls.
 */
#include "domain/colors/colors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cassert>
#include <cmath>

#include "domain/validators/unicode_text.h"

namespace halvo::colors {

// Row order is visible: keyword results come out in it, and equally distant colours keep it. With
// fewer rows than kCuratedColorCount the array would still compile, ending in entries with an
// empty name and colour 0.
const std::array<CuratedColor, kCuratedColorCount> kCuratedColors{{
    {"Ink", "neutral text dark", 0x111827},
    {"Slate", "neutral text gray", 0x475569},
    {"Stone", "neutral gray warm", 0x78716C},
    {"Cloud", "neutral background light", 0xF8FAFC},
    {"Paper", "neutral background white warm", 0xFAFAF9},
    {"White", "neutral white", 0xFFFFFF},
    {"Black", "neutral black", 0x000000},
    {"Navy", "blue dark", 0x1E3A8A},
    {"Royal", "blue accent", 0x2563EB},
    {"Sky", "blue cyan accent", 0x0284C7},
    {"Ice", "blue background light", 0xE0F2FE},
    {"Teal", "green cyan accent", 0x0F766E},
    {"Mint", "green background light", 0xD1FAE5},
    {"Forest", "green dark", 0x166534},
    {"Emerald", "green accent", 0x059669},
    {"Lime", "green yellow accent", 0x84CC16},
    {"Amber", "yellow orange accent", 0xD97706},
    {"Sun", "yellow accent", 0xFACC15},
    {"Cream", "yellow background light", 0xFEF3C7},
    {"Coral", "red orange accent", 0xF97316},
    {"Brick", "red dark", 0xB91C1C},
    {"Rose", "red pink accent", 0xE11D48},
    {"Blush", "pink background light", 0xFFE4E6},
    {"Plum", "purple dark", 0x6B21A8},
    {"Violet", "purple accent", 0x7C3AED},
    {"Lavender", "purple background light", 0xEDE9FE},
    {"Indigo", "blue purple accent", 0x4F46E5},
    {"Fuchsia", "pink purple accent", 0xC026D3},
}};

namespace {

constexpr ColorValue kWhite = 0xFFFFFF;
// Must not exceed kCuratedColorCount, because search reads that many entries of its sorted order.
constexpr std::size_t kNearestCount = 8;
constexpr double kAaContrast = 4.5;
constexpr double kAaaContrast = 7.0;

// Red, green, blue. Each cast keeps the low eight bits, so 0x123456 gives 0x12, 0x34, 0x56 and
// bits above the low 24 are dropped.
std::array<std::uint8_t, 3> components_of(ColorValue c) {
  return {static_cast<std::uint8_t>(c >> 16), static_cast<std::uint8_t>(c >> 8), static_cast<std::uint8_t>(c)};
}

bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid only for characters that pass is_hex_digit: the last line takes whatever is left to be A
// to F.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower_ascii(a[i]) != lower_ascii(b[i])) return false;
  return true;
}

std::optional<unsigned> read_component(std::string_view part) {
  part = unicode_text::trim(part);
  // One plus sign is allowed, so "+2" reads as 2, while "+", "++2" and "-1" give no value.
  if (!part.empty() && part[0] == '+') part.remove_prefix(1);
  if (part.empty()) return std::nullopt;
  unsigned value = 0;
  for (char c : part) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
    // Tested after each digit, so value never passes 255 * 10 + 9 = 2559 and a long run of digits
    // cannot wrap round into range.
    if (value > 255) return std::nullopt;
  }
  return value;
}

// Leaving out the square root keeps the same order. From 0x111827 to black it is 17 * 17 + 24 * 24
// + 39 * 39 = 2386.
std::uint32_t squared_distance(ColorValue a, ColorValue b) {
  auto x = components_of(a);
  auto y = components_of(b);
  std::uint32_t sum = 0;
  for (int i = 0; i < 3; ++i) {
    int d = static_cast<int>(x[i]) - static_cast<int>(y[i]);
    sum += static_cast<std::uint32_t>(d * d);
  }
  return sum;
}

}  // namespace

// Copies the bytes, so a temporary string may be passed. Text over the limit trips the assert, or
// is cut to fit where asserts are compiled out.
ColorText::ColorText(std::string_view ascii) {
  assert(ascii.size() <= kColorTextBytes);
  length_ = static_cast<std::uint8_t>(std::min(ascii.size(), kColorTextBytes));
  std::copy_n(ascii.begin(), length_, bytes_.begin());
}

// The view points into this object and must not outlive it.
std::string_view ColorText::as_str() const {
  std::string_view text(bytes_.data(), length_);
  assert(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }) &&
         "color text is ASCII");
  return text;
}

// Tries hex, then rgb(...), then the curated names, so "add" is the hex colour 0xAADDDD before any
// name is considered.
std::optional<ColorValue> parse_color(std::string_view text) {
  std::string_view trimmed = unicode_text::trim(text);
  std::string_view hex = trimmed;
  if (!hex.empty() && hex[0] == '#') hex.remove_prefix(1);
  if ((hex.size() == 3 || hex.size() == 6) && std::all_of(hex.begin(), hex.end(), is_hex_digit)) {
    ColorValue value = 0;
    for (char c : hex) {
      int digit = hex_value(c);
      // In the short form a digit is doubled: a is 10, and 10 * 17 = 170 = 0xAA, so "abc" grows
      // through 0xAA and 0xAABB to 0xAABBCC.
      value = hex.size() == 3 ? (value << 8) | static_cast<ColorValue>(digit * 17) : (value << 4) | static_cast<ColorValue>(digit);
    }
    return value;
  }
  // Five characters are the least that hold both "rgb(" and ")", which keeps the length of inner
  // from going below zero.
  if (trimmed.size() >= 5 && trimmed.substr(0, 4) == "rgb(" && trimmed.back() == ')') {
    std::string_view inner = trimmed.substr(4, trimmed.size() - 5);
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    for (;;) {
      auto comma = inner.find(',', start);
      parts.push_back(inner.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
    if (parts.size() < 3) return std::nullopt;
    std::array<unsigned, 3> values{};
    for (int i = 0; i < 3; ++i) {
      auto value = read_component(parts[i]);
      if (!value) return std::nullopt;
      values[i] = *value;
    }
    // Four or more parts fall through to the name lookup, where no curated name matches them.
    if (parts.size() == 3) return (values[0] << 16) | (values[1] << 8) | values[2];
  }
  for (const auto& row : kCuratedColors)
    if (iequals(trimmed, row.name)) return row.color;
  return std::nullopt;
}

double relative_luminance(ColorValue color) {
  // Undoes the sRGB transfer curve, which is a straight line near black and a power above it. The
  // weights below add up to 1, so black gives 0 and white 1.
  auto linear = [](std::uint8_t c) {
    double s = c / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  auto parts = components_of(color);
  return 0.2126 * linear(parts[0]) + 0.7152 * linear(parts[1]) + 0.0722 * linear(parts[2]);
}

// The luminances may come in either order. The 0.05 terms keep black from dividing by zero and
// bound the ratio: 1.05 / 0.05 = 21 for white against black.
double contrast_ratio(double a, double b) {
  double lighter = std::max(a, b);
  double darker = std::min(a, b);
  return (lighter + 0.05) / (darker + 0.05);
}

ColorText hex_text(ColorValue color) { return ColorText(fmt::format("#{:06X}", color & 0xFFFFFF)); }

ColorText rgb_text(ColorValue color) {
  auto parts = components_of(color);
  return ColorText(fmt::format("rgb({}, {}, {})", parts[0], parts[1], parts[2]));
}

ColorSwatch swatch(std::string_view name, ColorValue color, double background_luminance) {
  double luminance = relative_luminance(color);
  ColorSwatch result;
  result.name = std::string(name);
  result.contrast = contrast_ratio(luminance, background_luminance);
  // Picks whichever of white and black contrasts more with the swatch itself, whatever the
  // background; a tie gives black.
  result.label_color = contrast_ratio(luminance, 0.0) < contrast_ratio(luminance, 1.0) ? "#FFFFFF" : "#000000";
  result.hex = hex_text(color);
  result.rgb_text = rgb_text(color);
  result.components = components_of(color);
  result.passes_aa = result.contrast >= kAaContrast;
  result.passes_aaa = result.contrast >= kAaaContrast;
  return result;
}

ColorResults search(std::string_view query) {
  std::string_view search_text = query;
  std::optional<std::string_view> background_text;
  if (auto on = query.find(" on "); on != std::string_view::npos) {
    search_text = query.substr(0, on);
    // An empty remainder still counts as a background, so "Ink on " gets the background message.
    background_text = query.substr(on + 4);
  }
  std::optional<ColorValue> background_color;
  if (background_text) background_color = parse_color(*background_text);
  ColorValue background = background_color.value_or(kWhite);
  double background_luminance = relative_luminance(background);

  ColorResults results;
  results.background = hex_text(background);
  auto color = parse_color(search_text);
  results.query_is_color = color.has_value();
  if (color) {
    results.swatches.push_back(swatch("Selected", *color, background_luminance));
    std::array<std::size_t, kCuratedColorCount> order{};
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    // Sorts indices because the table is constant; the stable sort lets table order settle ties.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return squared_distance(kCuratedColors[a].color, *color) < squared_distance(kCuratedColors[b].color, *color);
    });
    for (std::size_t i = 0; i < kNearestCount; ++i) {
      const auto& row = kCuratedColors[order[i]];
      results.swatches.push_back(swatch(row.name, row.color, background_luminance));
    }
  } else {
    std::string needle(unicode_text::trim(search_text));
    for (char& c : needle) c = lower_ascii(c);
    for (const auto& row : kCuratedColors) {
      std::string haystack = fmt::format("{} {}", row.name, row.keywords);
      for (char& c : haystack) c = lower_ascii(c);
      // The name and keywords are searched as one string, so "ink neutral" matches too. An empty
      // needle lists the whole table.
      if (needle.empty() || haystack.find(needle) != std::string::npos)
        results.swatches.push_back(swatch(row.name, row.color, background_luminance));
    }
  }
  // A bad background is reported ahead of an empty result, and the swatches found against white
  // are kept.
  if (background_text && !background_color)
    results.message = std::string(kBackgroundMessage);
  else if (results.swatches.empty())
    results.message = std::string(kNoMatchMessage);
  return results;
}

}  // namespace halvo::colors
