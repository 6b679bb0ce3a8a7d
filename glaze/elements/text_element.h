#pragma once
// Text inside element trees: a plain text (drawn in the window's text style) and `StyledText`
// (its own runs, or highlighted ranges turned into runs over the window's text style). Both
// measure through the layout engine, wrap at the width they are given, truncate when the style
// asks and paint through the window's text system.

#include <optional>
#include <variant>
#include <vector>

#include "glaze/text_system/highlights.h"
#include "glaze/text_system/text_layout.h"
#include "glaze/text_system/window_text_system.h"
#include "glaze/window/window.h"

namespace glaze {

// The window's text system (shaping calls and line-layout cache), installed in the window on
// first use over the application's text system; its cache moves on one generation per frame.
WindowTextSystem& window_text_system(Window& window, App& app);

// Paints lines of text into a window: glyphs and emoji as atlas sprites, decorations and
// backgrounds as the window's primitives.
class WindowTextPaintTarget final : public TextPaintTarget {
 public:
  WindowTextPaintTarget(Window& window, WindowTextSystem& text_system) : window_(window), text_system_(text_system) {}
  TextSystem& text_system() override { return text_system_.text_system(); }
  float scale_factor() const override { return window_.scale_factor(); }
  Bounds<float> content_mask() const override { return window_.content_mask().bounds; }
  void paint_layer(const Bounds<float>& bounds, const std::function<void()>& paint) override {
    window_.paint_layer(bounds, paint);
  }
  halvo::Status paint_glyph(Point<float> origin, FontId font, GlyphId glyph, float font_size, Hsla color) override;
  halvo::Status paint_emoji(Point<float> origin, FontId font, GlyphId glyph, float font_size) override;
  void paint_underline(Point<float> origin, float width, const UnderlineStyle& style) override {
    window_.paint_underline(origin, width, style);
  }
  void paint_strikethrough(Point<float> origin, float width, const StrikethroughStyle& style) override {
    window_.paint_strikethrough(origin, width, style);
  }
  void paint_quad(const Bounds<float>& bounds, Hsla color) override;

 private:
  Window& window_;
  WindowTextSystem& text_system_;
};

class StyledText {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;

  explicit StyledText(SharedString text) : text_(std::move(text)) {}
  // Runs must cover the text exactly, ending on character boundaries.
  StyledText&& with_runs(std::vector<TextRun> runs) && {
    runs_ = std::move(runs);
    return std::move(*this);
  }
  // Ascending, disjoint ranges on character boundaries.
  StyledText&& with_highlights(std::vector<HighlightRange> highlights) && {
    highlights_ = std::move(highlights);
    return std::move(*this);
  }

  const SharedString& text() const { return text_; }
  const TextLayout& layout() const { return layout_; }

  std::optional<ElementId> id() const { return std::nullopt; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::monostate prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&, Window& window,
                          App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&, std::monostate&,
             Window& window, App& app);

 private:
  SharedString text_;
  std::optional<std::vector<TextRun>> runs_;
  std::optional<std::vector<HighlightRange>> highlights_;
  TextLayout layout_;
};

// A plain text element in the window's current text style.
inline StyledText text(SharedString value) { return StyledText(std::move(value)); }
// A string used as an element is a plain text element.
inline AnyElement into_any_element(SharedString value) { return into_any_element(StyledText(std::move(value))); }

}  // namespace glaze
