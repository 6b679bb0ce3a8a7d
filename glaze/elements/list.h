#pragma once
// The list element over a view's `ListState`: renders the visible items plus the overdraw band,
// keeps measured heights in the state's item tree, and scrolls by the wheel. The view builds a
// new element each frame around the same shared state.

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "glaze/elements/styled.h"
#include "glaze/list_model/list_state.h"
#include "glaze/window/window.h"

namespace glaze {

enum class ListSizing : std::uint8_t { MeasureContent = 0, StyleOnly = 1 };

class List : public Styled<List> {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::optional<Hitbox>;
  using RenderItem = std::move_only_function<AnyElement(std::size_t index, Window&, App&)>;

  List(std::shared_ptr<ListState> state, RenderItem render_item);

  StyleRefinement& base_style() { return base_style_; }
  // Kept for views; none of the program's uses it yet.
  List&& with_sizing(ListSizing sizing) && {
    sizing_ = sizing;
    return std::move(*this);
  }

  std::optional<ElementId> id() const { return std::nullopt; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
                                 Window& window, App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
             std::optional<Hitbox>& hitbox, Window& window, App& app);

  // What this frame laid out (for tests).
  const ItemLayouts& layout() const { return layout_; }

 private:
  Style resolved_style() const;
  Edges<float> resolve_padding(const Style& style, Size<float> size, float rem) const;

  StyleRefinement base_style_;
  ListSizing sizing_ = ListSizing::MeasureContent;
  std::shared_ptr<ListState> state_;
  RenderItem render_item_;
  ItemLayouts layout_;
  std::vector<std::pair<AnyElement, Size<float>>> items_;
};

List list(std::shared_ptr<ListState> state, List::RenderItem render_item);

}  // namespace glaze
