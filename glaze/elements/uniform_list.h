#pragma once
// A list of rows of one height that renders only the visible rows: one row is measured to learn
// the height, the content height follows from the row count, and every prepaint renders, lays
// out and places just the rows inside the viewport. Scroll requests wait for the next prepaint.

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "glaze/elements/interactivity.h"
#include "glaze/elements/styled.h"

namespace glaze {

enum class RowScrollStrategy : std::uint8_t { Top = 0, Center = 1, Bottom = 2 };

struct PendingRowScroll {
  std::size_t item_index = 0;
  std::size_t offset = 0;  // rows kept visible above the target
  RowScrollStrategy strategy = RowScrollStrategy::Top;
  bool strict = false;
};

struct ListSizes {
  Size<float> padded;
  Size<float> content;
};

class UniformListScrollHandle {
 public:
  struct State {
    std::optional<PendingRowScroll> pending_scroll;
    ScrollHandle offset_handle;
    std::optional<ListSizes> last_sizes;
    bool bottom_up = false;
  };
  UniformListScrollHandle() : state_(std::make_shared<State>()) {}
  void scroll_to_item(std::size_t index, RowScrollStrategy strategy) {
    state_->pending_scroll = PendingRowScroll{index, 0, strategy, false};
  }
  // Kept for views; none of the program's uses it yet.
  void scroll_to_item_strict(std::size_t index, RowScrollStrategy strategy) {
    state_->pending_scroll = PendingRowScroll{index, 0, strategy, true};
  }
  State& state() const { return *state_; }
  Point<float> offset() const { return state_->offset_handle.offset(); }

 private:
  std::shared_ptr<State> state_;
};

struct RowRange {
  std::size_t start = 0;
  std::size_t end = 0;
};

// What a decoration is drawn for: the visible slots of this frame, top to bottom (in a bottom-up
// list slot i shows row item_count - 1 - i), the area over them and the scroll the rows used.
struct UniformListDecorationInput {
  RowRange visible_range;
  Bounds<float> bounds;  // the padded area, shifted like the rows horizontally and by the scroll
  Point<float> scroll_offset;
  float row_height = 0;
  std::size_t item_count = 0;
};

// Builds, every frame, one element drawn with the rows (indent guides, markers); it is laid out
// in the decoration bounds' size and placed at their origin.
using UniformListDecoration = std::move_only_function<AnyElement(const UniformListDecorationInput&, Window&, App&)>;

// A uniform list is made with its element id, so it always has element state.
class UniformList : public Styled<UniformList>,
                    public InteractiveElement<UniformList>,
                    public StatefulInteractiveElement<UniformList> {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::optional<Hitbox>;
  using RenderItems = std::move_only_function<std::vector<AnyElement>(RowRange, Window&, App&)>;

  UniformList(ElementId id, std::size_t item_count, RenderItems render_items);

  StyleRefinement& base_style() { return interactivity_.base_style; }
  Interactivity& interactivity() { return interactivity_; }
  UniformList&& track_scroll(const UniformListScrollHandle& handle) &&;
  // The three builders below are kept for views; none of the program's uses them yet.
  UniformList&& measured_item(std::size_t index) && {
    measured_item_ = index;
    return std::move(*this);
  }
  UniformList&& with_sizing_from_style() && {
    size_from_style_ = true;
    return std::move(*this);
  }
  UniformList&& with_horizontal_scroll() && {
    horizontal_scroll_ = true;
    return std::move(*this);
  }
  // Decorations are asked in the order they were added, after the rows.
  // Kept for views; none of the program's uses it yet.
  UniformList&& with_decoration(UniformListDecoration decoration) && {
    decorations_.push_back(std::move(decoration));
    return std::move(*this);
  }

  Size<float> measure_item(Window& window, App& app);

  std::optional<ElementId> id() const { return interactivity_.element_id; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
                                 Window& window, App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
             std::optional<Hitbox>& hitbox, Window& window, App& app);

  // The rows prepainted this frame, with their row indices (for tests and decorations).
  const std::vector<std::size_t>& visible_rows() const { return visible_rows_; }

 private:
  Interactivity interactivity_;
  std::size_t item_count_ = 0;
  std::size_t measured_item_ = 0;
  // The row size measured in this frame's request layout, taken again by its prepaint: the
  // element lives for one frame, so one row is rendered to measure a frame, not two.
  std::optional<Size<float>> frame_row_size_;
  RenderItems render_items_;
  std::optional<UniformListScrollHandle> scroll_handle_;
  bool size_from_style_ = false;
  bool horizontal_scroll_ = false;
  std::vector<UniformListDecoration> decorations_;
  std::vector<AnyElement> rows_;
  std::vector<std::size_t> visible_rows_;
  std::vector<AnyElement> decoration_elements_;
};

UniformList uniform_list(ElementId id, std::size_t item_count, UniformList::RenderItems render_items);

}  // namespace glaze
