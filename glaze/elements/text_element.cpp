#include "glaze/elements/text_element.h"

#include <fmt/format.h>

#include <cmath>
#include <unordered_map>

#include "glaze/text_system/linux_text_system.h"

namespace glaze {

namespace {

// Kept as an application global until the window holds its own text system.
struct WindowTextSystems {
  struct Entry {
    std::unique_ptr<WindowTextSystem> text_system;
    bool frame_end_scheduled = false;
  };
  std::unordered_map<const Window*, Entry> by_window;
};

}  // namespace

WindowTextSystem& window_text_system(Window& window, App& app) {
  if (!app.text_system()) {
    std::shared_ptr<PlatformTextSystem> platform = app.platform_text_system();
    if (!platform) platform = LinuxTextSystem::create();
    app.set_text_system(TextSystem::create(std::move(platform)));
  }
  auto& entry = app.default_global<WindowTextSystems>().by_window[&window];
  if (!entry.text_system) entry.text_system = std::make_unique<WindowTextSystem>(app.text_system());
  if (!entry.frame_end_scheduled) {
    // Layouts used in this frame move to the previous generation when the next frame begins.
    entry.frame_end_scheduled = true;
    window.on_next_frame([](Window& w, App& a) {
      auto& e = a.default_global<WindowTextSystems>().by_window[&w];
      if (e.text_system) e.text_system->finish_frame();
      e.frame_end_scheduled = false;
    });
  }
  return *entry.text_system;
}

halvo::Result<std::optional<std::pair<Bounds<std::int32_t>, AtlasTile>>> WindowTextPaintTarget::tile_for(
    const RenderGlyphParams& params) {
  TextSystem& system = text_system_.text_system();
  Bounds<int> raster = HALVO_TRY(system.raster_bounds(params));
  if (raster.size.width == 0 || raster.size.height == 0) return std::nullopt;
  const auto& atlas = window_.sprite_atlas();
  if (!atlas) return halvo::fail("the window has no sprite atlas");
  auto tile = HALVO_TRY(atlas->get_or_insert_with(params, [&]() -> halvo::Result<std::optional<AtlasUpload>> {
    auto glyph = HALVO_TRY(system.rasterize_glyph(params));
    return AtlasUpload{{glyph.size.width, glyph.size.height}, std::move(glyph.bytes)};
  }));
  if (!tile) fatal("the sprite atlas gave no tile after a successful build");
  return std::pair{Bounds<std::int32_t>{{raster.origin.x, raster.origin.y}, {raster.size.width, raster.size.height}}, *tile};
}

halvo::Status WindowTextPaintTarget::paint_glyph(Point<float> origin, FontId font, GlyphId glyph, float font_size,
                                                 Hsla color) {
  float s = window_.scale_factor();
  RenderGlyphParams params{static_cast<std::uint32_t>(font.value), glyph, font_size,
                           glyph_subpixel_variant({origin.x * s, origin.y * s}), s, false};
  auto tile = HALVO_TRY(tile_for(params));
  if (tile) window_.paint_monochrome_sprite(origin, tile->first, tile->second, color);
  return {};
}

halvo::Status WindowTextPaintTarget::paint_emoji(Point<float> origin, FontId font, GlyphId glyph, float font_size) {
  float s = window_.scale_factor();
  RenderGlyphParams params{static_cast<std::uint32_t>(font.value), glyph, font_size, {0, 0}, s, true};
  auto tile = HALVO_TRY(tile_for(params));
  if (!tile) return {};
  scene::PolychromeSprite sprite;
  sprite.opacity = window_.element_opacity();
  sprite.bounds = {{std::floor(origin.x * s) + static_cast<float>(tile->first.origin.x),
                    std::floor(origin.y * s) + static_cast<float>(tile->first.origin.y)},
                   {static_cast<float>(tile->second.bounds.size.width), static_cast<float>(tile->second.bounds.size.height)}};
  sprite.content_mask = ContentMask{scale(window_.content_mask().bounds, s)};
  sprite.tile = tile->second;
  window_.next_frame().scene.insert_primitive(std::move(sprite), window_.contour_context());
  return {};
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
