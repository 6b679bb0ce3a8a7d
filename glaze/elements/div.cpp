#include "glaze/elements/div.h"

namespace glaze {

Style Div::resolved_style() const {
  Style style;
  style.refine(base_style_);
  return style;
}

std::pair<LayoutId, std::monostate> Div::request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
  Style style = resolved_style();
  std::vector<LayoutId> ids;
  ids.reserve(children_.size());
  window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
    for (AnyElement& child : children_) ids.push_back(child.request_layout(window, app));
  });
  return {window.request_layout(style, ids, app), {}};
}

std::monostate Div::prepaint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&,
                             Window& window, App& app) {
  Style style = resolved_style();
  // Content outside a clipping box is not visible, so neither painted nor hit.
  std::optional<ContentMask> mask;
  if (style.overflow.x != Overflow::Visible || style.overflow.y != Overflow::Visible) mask = ContentMask{bounds};
  window.with_text_style(style.text.is_empty() ? std::nullopt : std::optional(style.text), [&] {
    window.with_content_mask(mask, [&] {
      for (AnyElement& child : children_) child.prepaint(window, app);
    });
  });
  return {};
}

void Div::paint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&, std::monostate&,
                Window& window, App& app) {
  Style style = resolved_style();
  if (style.visibility == Visibility::Hidden) return;
  std::optional<ContentMask> mask;
  if (style.overflow.x != Overflow::Visible || style.overflow.y != Overflow::Visible) mask = ContentMask{bounds};
  window.with_element_opacity(style.opacity, [&] {
    window.paint_style_around(style, bounds, [&] {
      window.with_content_mask(mask, [&] {
        for (AnyElement& child : children_) child.paint(window, app);
      });
    });
  });
}

}  // namespace glaze
