#pragma once
// The state a list view keeps across frames: its items with their cached sizes, the logical
// scroll position (an item and an offset into it, so edits above the viewport do not move what
// is shown), and the wheel and layout rules that move it. The list element wraps this state.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "glaze/keymap/focus.h"
#include "glaze/list_model/list_item_tree.h"
#include "glaze/platform/geometry.h"
#include "glaze/platform/input.h"
#include "glaze/window/geometry.h"

namespace glaze {

class App;
class Window;

// Wheel lines are scrolled at this fixed height, whatever the text's line height.
inline constexpr float kListWheelLineHeightPx = 20.0f;

struct ListOffset {
  std::size_t item_ix = 0;
  float offset_in_item = 0.0f;
  friend bool operator==(const ListOffset&, const ListOffset&) = default;
};

// The debug form of a position: "ListOffset { item_ix: 3, offset_in_item: 1.5 }"; kept for the
// tests' failure messages.
std::string debug_string(const ListOffset& offset);

enum class ListAlignment : std::uint8_t { Top = 0, Bottom = 1 };

struct ListScrollEvent {
  std::size_t visible_start = 0;
  std::size_t visible_end = 0;  // exclusive
  std::size_t count = 0;
  bool is_scrolled = false;
};

// Sizes one item for a layout pass: `keep` says whether the pass keeps its element for this frame.
class ListItemMeasurer {
 public:
  virtual ~ListItemMeasurer() = default;
  virtual Size<float> measure(std::size_t index, bool keep) = 0;
  // Whether the handle's element is or holds the window's focus.
  virtual bool encloses_focus(const FocusHandle& handle) = 0;
};

struct ListLayoutItem {
  std::size_t index = 0;
  Size<float> size;
};

struct ItemLayouts {
  float max_item_width = 0.0f;
  ListOffset scroll_top;
  std::vector<ListLayoutItem> items;  // top to bottom; an off-screen focused item last
};

// Several wheel events before the next frame add up: same kind and same sign per axis add,
// otherwise the new value restarts that axis; another kind replaces the whole delta.
ScrollDelta accumulate_scroll_delta(const ScrollDelta& accumulated, const ScrollDelta& event);
Point<float> pixel_delta(const ScrollDelta& delta, float line_height);

class ListState {
 public:
  using ScrollHandler = std::function<void(const ListScrollEvent&, Window&, App&)>;

  ListState(ListAlignment alignment, float overdraw);

  void reset(std::size_t count);
  void splice(std::size_t start, std::size_t end, std::size_t count);
  void splice_focusable(std::size_t start, std::size_t end, std::vector<std::optional<FocusHandle>> handles);
  void scroll_to(ListOffset offset);
  ListOffset logical_scroll_top() const;
  const std::optional<ListOffset>& stored_scroll_top() const { return logical_scroll_top_; }
  std::size_t item_count() const { return items_.size(); }
  // Pixel offset of a position from the top of the first item.
  float pixel_position(ListOffset offset) const;
  // The position holding a pixel offset; a position at an item's end belongs to the next item.
  ListOffset offset_at(float pixels) const;

  // Kept for views that follow a list's scrolling; none of the program's does yet.
  void set_scroll_handler(ScrollHandler handler) { scroll_handler_ = std::move(handler); }
  const ScrollHandler& scroll_handler() const { return scroll_handler_; }

  // A wheel event on the list drawn with `frame_top` at `viewport_height`, given the delta
  // accumulated since that frame. Returns the event for the scroll handler, or none when the
  // list is waiting for its first layout after a reset.
  std::optional<ListScrollEvent> scroll_by_wheel(ListOffset frame_top, float viewport_height,
                                                 const ScrollDelta& accumulated);

  // A layout pass over the items: visible items are kept, the overdraw band is measured, and
  // the scroll position is corrected when the items do not fill the viewport.
  ItemLayouts layout_items(std::optional<float> available_width, float available_height, const Edges<float>& padding,
                           ListItemMeasurer& measurer);

  // Prepaint: a new width forgets every cached size.
  void begin_prepaint(const Bounds<float>& bounds, const Edges<float>& padding);
  void finish_prepaint(const Bounds<float>& bounds, const Edges<float>& padding);

  bool is_reset() const { return reset_; }  // kept for the tests
  ListAlignment alignment() const { return alignment_; }
  float overdraw() const { return overdraw_; }
  const ListItemTree& items() const { return items_; }
  const std::optional<Bounds<float>>& last_layout_bounds() const { return last_layout_bounds_; }
  const std::optional<Edges<float>>& last_padding() const { return last_padding_; }
  std::optional<float> scrollbar_drag_start_height;

 private:
  void forget_sizes();

  std::optional<ListOffset> logical_scroll_top_;
  ListItemTree items_;
  ScrollHandler scroll_handler_;
  std::optional<Bounds<float>> last_layout_bounds_;
  std::optional<Edges<float>> last_padding_;
  float overdraw_ = 0.0f;
  ListAlignment alignment_ = ListAlignment::Top;
  bool reset_ = false;
};

}  // namespace glaze
