#pragma once
// The Linux font back end: a font database of the installed faces (through fontconfig) and of
// faces the program adds, CSS-style face matching, shaping with HarfBuzz over bidirectional
// levels from FriBiDi with per-character font fallback, and glyph rasterising with FreeType.
// One read-write lock guards all of it.

#include <filesystem>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "glaze/text_system/platform_text_system.h"

namespace glaze {

// Where the set-up installs the default faces (IBM Plex Sans and IBM Plex Mono).
inline constexpr const char* kDefaultFontsDirectory = "/usr/local/share/halvo/fonts";
inline constexpr const char* kDefaultLocale = "en-US";

inline constexpr const char* kCouldNotLoadFont = "Could not load font";
inline constexpr const char* kIncorrectFeatureFlagFormat = "Incorrect feature flag format";
inline constexpr const char* kNoMatchingFont = "requested font family contains no font matching the other parameters";
inline constexpr const char* kGlyphBoundsEmpty = "glyph bounds are empty";

// The sans and mono families that the framework's aliases name.
inline constexpr const char* kSansFamily = "IBM Plex Sans";
// Lilex is not packaged here; IBM Plex Mono stands in for it.
inline constexpr const char* kMonoFamily = "IBM Plex Mono";

class LinuxTextSystem final : public PlatformTextSystem {
 public:
  struct Options {
    bool system_fonts = true;  // fill the database from fontconfig
    std::vector<std::filesystem::path> font_directories;  // every font file in them is added
    std::string locale;  // empty: from the environment
  };

  // The back end as the platform creates it: the installed fonts, the default faces and the
  // user's locale.
  static std::shared_ptr<LinuxTextSystem> create();
  explicit LinuxTextSystem(Options options);
  ~LinuxTextSystem() override;

  LinuxTextSystem(const LinuxTextSystem&) = delete;
  LinuxTextSystem& operator=(const LinuxTextSystem&) = delete;

  halvo::Status add_fonts(std::vector<FontData> fonts) override;
  std::vector<std::string> all_font_names() const override;
  halvo::Result<FontId> font_id(const Font& font) override;
  FontMetrics font_metrics(FontId font) const override;
  halvo::Result<Bounds<float>> typographic_bounds(FontId font, GlyphId glyph) const override;
  halvo::Result<Size<float>> advance(FontId font, GlyphId glyph) const override;
  std::optional<GlyphId> glyph_for_char(FontId font, char32_t character) const override;
  halvo::Result<Bounds<int>> glyph_raster_bounds(const RenderGlyphParams& params) override;
  halvo::Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& params,
                                                 const Bounds<int>& raster_bounds) override;
  LineLayout layout_line(std::string_view text, float font_size, const std::vector<FontRun>& runs) override;

  // The locale's language tag, as the shaper is given it.
  std::string locale() const;
  // The PostScript name of a loaded font's face (for tests and diagnostics).
  std::string postscript_name(FontId font) const;

  struct State;

 private:
  mutable std::shared_mutex lock_;
  std::unique_ptr<State> state_;
};

// The locale from LANGUAGE, LC_ALL, LC_MESSAGES and LANG, as a language tag ("en_US.UTF-8" gives
// "en-US"); "en-US" when none is set or the value is "C" or "POSIX".
std::string locale_from_environment();

}  // namespace glaze
