/*
 * Joins a layout cache of the window's own to a text system held by shared pointer, which other
 * owners can use too. Shaping and the frame calls go to the cache, while font resolution and glyph
 * requests go to the text system.
 */
#pragma once
// A window's shaping calls: styled text in, shaped and wrapped lines out, through the window's
// line-layout cache and the application's text system.

#include <memory>
#include <optional>
#include <vector>

#include "foundation/result.h"
#include "glaze/text_system/line_layout_cache.h"
#include "glaze/text_system/shaped_line.h"
#include "glaze/text_system/text_system.h"
#include "glaze/window/window_text.h"

namespace glaze {

class WindowTextSystem final : public WindowTextSystemBase {
 public:
  explicit WindowTextSystem(std::shared_ptr<TextSystem> text_system);

  // The reference stays valid while this object lives, since it holds a share of the text system.
  TextSystem& text_system() { return *text_system_; }
  LineLayoutCache& line_layout_cache() { return cache_; }

  ShapedLine shape_line(SharedString text, float font_size, const std::vector<TextRun>& runs);
  halvo::Result<std::vector<WrappedLine>> shape_text(SharedString text, float font_size, const std::vector<TextRun>& runs,
                                                     std::optional<float> wrap_width,
                                                     std::optional<std::size_t> line_clamp);

  // Takes font runs already resolved to ids, so no fallback lookup happens here and no decorations
  // are attached.
  std::shared_ptr<const LineLayout> layout_line(const SharedString& text, float font_size,
                                                const std::vector<FontRun>& runs) {
    return cache_.layout_line(text, font_size, runs);
  }
  std::shared_ptr<const WrappedLineLayout> layout_wrapped_line(const SharedString& text, float font_size,
                                                               const std::vector<FontRun>& runs,
                                                               std::optional<float> wrap_width, std::size_t max_lines) {
    return cache_.layout_wrapped_line(text, font_size, runs, wrap_width, max_lines);
  }
  LineLayoutIndex layout_index() const override { return cache_.layout_index(); }
  void truncate_layout_index(LineLayoutIndex index) override { cache_.truncate_layout_index(index); }
  void finish_frame() override { cache_.finish_frame(); }
  halvo::Result<Bounds<std::int32_t>> glyph_raster_bounds(const RenderGlyphParams& params) override;
  halvo::Result<AtlasUpload> rasterize_glyph(const RenderGlyphParams& params) override;

 private:
  // Must stay declared before cache_: members are initialised in declaration order, and the
  // constructor builds the cache from this pointer's platform.
  std::shared_ptr<TextSystem> text_system_;
  LineLayoutCache cache_;
};

// Adds a run to a list of decoration runs, growing the last one when it looks the same.
void push_decoration_run(std::vector<DecorationRun>& runs, const TextRun& run, std::size_t len);

}  // namespace glaze
