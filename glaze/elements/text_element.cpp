#include "glaze/elements/text_element.h"

#include <fmt/format.h>

#include <cmath>

#include "glaze/text_system/linux_text_system.h"

namespace glaze {

WindowTextSystem& window_text_system(Window& window, App& app) {
  if (!app.text_system()) {
    std::shared_ptr<PlatformTextSystem> platform = app.platform_text_system();
    if (!platform) platform = LinuxTextSystem::create();
    app.set_text_system(TextSystem::create(std::move(platform)));
  }
  // The window owns its text system and moves its cache on one generation per drawn frame.
  if (!window.text_system()) window.set_text_system(std::make_unique<WindowTextSystem>(app.text_system()));
  return static_cast<WindowTextSystem&>(*window.text_system());
}

halvo::Status WindowTextPaintTarget::paint_glyph(Point<float> origin, FontId font, GlyphId glyph, float font_size,
                                                 Hsla color) {
  return window_.paint_glyph(origin, static_cast<std::uint32_t>(font.value), glyph, font_size, color);
}

halvo::Status WindowTextPaintTarget::paint_emoji(Point<float> origin, FontId font, GlyphId glyph, float font_size) {
  return window_.paint_emoji(origin, static_cast<std::uint32_t>(font.value), glyph, font_size);
}

void WindowTextPaintTarget::paint_quad(const Bounds<float>& bounds, Hsla color) {
  Hsla border = color;
  border.a = 0;
  window_.paint_quad(Window::PaintQuad{bounds, {}, solid_background(color), {}, border, BorderStyle::Solid});
}

std::pair<LayoutId, std::monostate> StyledText::request_layout(const std::optional<GlobalElementId>&, Window& window,
                                                               App&) {
  TextStyle style = window.text_style();
  std::optional<std::vector<TextRun>> runs;
  if (runs_) {
    runs = std::exchange(runs_, std::nullopt);
  } else if (highlights_) {
    runs = compute_runs(text_.size(), style, *highlights_);
    highlights_.reset();
  }
  auto input = std::make_shared<TextMeasureInput>(text_measure_input(text_, std::move(runs), style, window.rem_size()));
  TextLayout layout = layout_;
  LayoutId id = window.request_measured_layout(
      Style{}, [layout, input](Size<std::optional<float>> known, Size<AvailableSpace> available, Window& w, App& a) {
        std::optional<float> available_width;
        if (available.width.is_definite()) available_width = available.width.value;
        return layout.measure(*input, window_text_system(w, a), known.width, available_width);
      });
  return {id, {}};
}

std::monostate StyledText::prepaint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                                    Window&, App&) {
  layout_.prepaint(bounds, text_.view());
  return {};
}

void StyledText::paint(const std::optional<GlobalElementId>&, Bounds<float>, std::monostate&, std::monostate&,
                       Window& window, App& app) {
  WindowTextPaintTarget target(window, window_text_system(window, app));
  layout_.paint(text_.view(), window.text_style().text_align, target, [&](const halvo::Error& error) {
    log_error_at(fmt::format("failed to paint text \"{}\": {}", text_.view(), error.message));
  });
}

}  // namespace glaze
