#pragma once
// The application's text system: font identities with a fallback stack, metric and raster-bound
// caches, pooled line wrappers (character widths and truncation) over the platform text system.
// Shared by reference count; safe to use from any thread (each cache has its own lock).

#include <array>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "foundation/result.h"
#include "glaze/text_system/platform_text_system.h"
#include "glaze/window/shared_string.h"

namespace glaze {

class TextSystem;

class LineWrapper {
 public:
  LineWrapper(std::shared_ptr<PlatformTextSystem> platform, FontId font_id, float font_size);

  FontId font_id() const { return font_id_; }
  float font_size() const { return font_size_; }
  float width_for_char(char32_t c);
  // The text cut so that it and `suffix` fit in `truncation_width`, with `runs` adjusted so that
  // the suffix takes the style of the run the cut falls in; unchanged when it fits already.
  SharedString truncate_line(SharedString text, float truncation_width, std::string_view suffix,
                             std::vector<TextRun>& runs);

 private:
  std::shared_ptr<PlatformTextSystem> platform_;
  FontId font_id_;
  float font_size_;
  std::array<std::optional<float>, 128> ascii_widths_{};
  std::unordered_map<char32_t, float> other_widths_;
};

// A pooled wrapper; dropping the handle returns it to the pool.
class LineWrapperHandle {
 public:
  LineWrapperHandle(std::unique_ptr<LineWrapper> wrapper, std::shared_ptr<TextSystem> text_system);
  ~LineWrapperHandle();
  LineWrapperHandle(LineWrapperHandle&&) noexcept = default;
  LineWrapperHandle& operator=(LineWrapperHandle&&) = delete;
  LineWrapper& operator*();
  LineWrapper* operator->() { return &**this; }

 private:
  std::unique_ptr<LineWrapper> wrapper_;
  std::shared_ptr<TextSystem> text_system_;
};

class TextSystem : public std::enable_shared_from_this<TextSystem> {
 public:
  static std::shared_ptr<TextSystem> create(std::shared_ptr<PlatformTextSystem> platform);
  explicit TextSystem(std::shared_ptr<PlatformTextSystem> platform);

  const std::shared_ptr<PlatformTextSystem>& platform() const { return platform_; }

  halvo::Result<FontId> font_id(const Font& font);
  // The font's identity or the first fallback's; a stack that resolves nothing stops the process.
  FontId resolve_font(const Font& font);
  FontMetrics font_metrics(FontId font);
  Bounds<float> bounding_box(FontId font, float font_size);
  float ascent(FontId font, float font_size);
  float descent(FontId font, float font_size);
  halvo::Result<Bounds<int>> raster_bounds(const RenderGlyphParams& params);
  halvo::Result<RasterizedGlyph> rasterize_glyph(const RenderGlyphParams& params);
  LineWrapperHandle line_wrapper(FontId font, float font_size);

  // Kept for the tests, which check the stack the application's text system was given.
  const std::vector<Font>& fallback_stack() const { return fallbacks_; }

  // Pools used by the shaping calls.
  std::vector<FontRun> take_font_runs();
  void return_font_runs(std::vector<FontRun> runs);

 private:
  friend class LineWrapperHandle;
  void return_wrapper(std::unique_ptr<LineWrapper> wrapper);

  struct RasterKeyHash {
    std::size_t operator()(const RenderGlyphParams& p) const noexcept;
  };
  struct WrapperKey {
    FontId font;
    float size;
    friend bool operator==(const WrapperKey&, const WrapperKey&) = default;
  };
  struct WrapperKeyHash {
    std::size_t operator()(const WrapperKey& k) const noexcept;
  };

  std::shared_ptr<PlatformTextSystem> platform_;
  // Tells this text system's entries in the per-thread table of recent raster bounds from those
  // of another (or of one gone, whose address may be reused).
  std::uint64_t serial_;
  std::vector<Font> fallbacks_;

  std::shared_mutex ids_lock_;
  struct FontHash {
    std::size_t operator()(const Font& font) const noexcept;
  };
  std::unordered_map<Font, std::variant<FontId, std::string>, FontHash> ids_;
  std::shared_mutex metrics_lock_;
  std::unordered_map<FontId, FontMetrics> metrics_;
  std::shared_mutex raster_lock_;
  std::unordered_map<RenderGlyphParams, Bounds<int>, RasterKeyHash> raster_bounds_;
  std::mutex wrappers_lock_;
  std::unordered_map<WrapperKey, std::vector<std::unique_ptr<LineWrapper>>, WrapperKeyHash> wrappers_;
  std::mutex font_runs_lock_;
  std::vector<std::vector<FontRun>> font_run_pool_;
};

}  // namespace glaze
