#pragma once
// A styled text with an id that reports clicks on its clickable byte ranges and the byte index
// under the pointer, shows the pointing hand over clickable ranges, and shows a tooltip for the
// byte index the pointer rests on.

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "glaze/elements/interactivity.h"
#include "glaze/elements/text_element.h"

namespace glaze {

struct TextRange {
  std::size_t start = 0;
  std::size_t end = 0;
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// The byte indices under the mouse-down and the mouse-up of a click.
struct InteractiveTextClickEvent {
  std::size_t mouse_down_index = 0;
  std::size_t mouse_up_index = 0;
};

namespace elements::text {
// Kept between frames under the element's id.
struct InteractiveTextState {
  std::shared_ptr<std::optional<std::size_t>> mouse_down_index = std::make_shared<std::optional<std::size_t>>();
  std::shared_ptr<std::optional<std::size_t>> hovered_index = std::make_shared<std::optional<std::size_t>>();
  TooltipCell active_tooltip = std::make_shared<std::optional<TooltipState>>();
};
}  // namespace elements::text

class InteractiveText {
 public:
  using RequestLayoutState = std::monostate;
  struct PrepaintState {
    std::optional<Hitbox> hitbox;
    std::optional<TooltipId> tooltip_id;  // this frame's, while the tooltip is shown
  };
  using ClickListener =
      std::move_only_function<void(const std::vector<TextRange>&, InteractiveTextClickEvent, Window&, App&)>;
  using HoverListener = std::move_only_function<void(std::optional<std::size_t>, const MouseMoveEvent&, Window&, App&)>;
  // The tooltip for a byte index, if that index has one.
  using TooltipBuilder = std::move_only_function<std::optional<AnyView>(std::size_t, Window&, App&)>;

  InteractiveText(ElementId id, StyledText text) : id_(std::move(id)), text_(std::move(text)) {}
  InteractiveText&& on_click(std::vector<TextRange> ranges, ClickListener listener) && {
    clickable_ranges_ = std::move(ranges);
    click_listener_ = std::move(listener);
    return std::move(*this);
  }
  InteractiveText&& on_hover(HoverListener listener) && {
    hover_listener_ = std::move(listener);
    return std::move(*this);
  }

  InteractiveText&& tooltip(TooltipBuilder builder) && {
    tooltip_builder_ = std::move(builder);
    hoverable_tooltip_ = false;
    return std::move(*this);
  }
  InteractiveText&& hoverable_tooltip(TooltipBuilder builder) && {
    tooltip_builder_ = std::move(builder);
    hoverable_tooltip_ = true;
    return std::move(*this);
  }

  std::optional<ElementId> id() const { return id_; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  PrepaintState prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate& state,
                         Window& window, App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate& state,
             PrepaintState& hitbox, Window& window, App& app);

 private:
  ElementId id_;
  StyledText text_;
  std::vector<TextRange> clickable_ranges_;
  ClickListener click_listener_;
  HoverListener hover_listener_;
  TooltipBuilder tooltip_builder_;
  bool hoverable_tooltip_ = false;
};

}  // namespace glaze
