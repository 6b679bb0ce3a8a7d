#pragma once
// The curated colour table and the rules of the colours tool: reading colour text, luminance
// and contrast, one swatch per colour, and the search behind the colours panel.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace halvo::colors {

using ColorValue = std::uint32_t;  // 0xRRGGBB

inline constexpr std::size_t kColorTextBytes = 18;

// A short ASCII text held inline; both colour forms fit ("rgb(255, 255, 255)" is 18 bytes).
class ColorText {
 public:
  ColorText() = default;
  explicit ColorText(std::string_view ascii);
  std::string_view as_str() const;
  friend bool operator==(const ColorText& a, const ColorText& b) { return a.as_str() == b.as_str(); }

 private:
  std::array<char, kColorTextBytes> bytes_{};
  std::uint8_t length_ = 0;
};

struct CuratedColor {
  std::string_view name;
  std::string_view keywords;
  ColorValue color;
};

inline constexpr std::size_t kCuratedColorCount = 28;
extern const std::array<CuratedColor, kCuratedColorCount> kCuratedColors;

struct ColorSwatch {
  std::string name;
  std::string label_color;  // "#FFFFFF" or "#000000"
  double contrast = 0.0;
  ColorText hex;
  ColorText rgb_text;
  std::array<std::uint8_t, 3> components{};
  bool passes_aa = false;
  bool passes_aaa = false;
};

struct ColorResults {
  std::vector<ColorSwatch> swatches;
  std::optional<std::string> message;
  bool query_is_color = false;
  ColorText background;
};

inline constexpr std::string_view kBackgroundMessage = "Background must be a curated name, #HEX, or rgb(r, g, b).";
inline constexpr std::string_view kNoMatchMessage = "No matching colors. Search a name or enter #HEX or rgb(r, g, b).";

std::optional<ColorValue> parse_color(std::string_view text);
double relative_luminance(ColorValue color);
double contrast_ratio(double first_luminance, double second_luminance);
ColorText hex_text(ColorValue color);
ColorText rgb_text(ColorValue color);
ColorSwatch swatch(std::string_view name, ColorValue color, double background_luminance);
ColorResults search(std::string_view query);

}  // namespace halvo::colors
