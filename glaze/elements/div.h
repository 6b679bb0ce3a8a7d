#pragma once
// The container element: a styled box with children. Lays out its children as one node,
// prepaints them, and paints its background, borders and shadows around them. Interactivity
// (listeners, hover and focus styles, hitboxes, scrolling) is layered on by the div's own code.

#include <functional>
#include <new>
#include <optional>
#include <vector>

#include "glaze/elements/interactivity.h"
#include "glaze/elements/styled.h"
#include "glaze/image/image_cache.h"
#include "glaze/window/window.h"

namespace glaze {

template <typename E>
class Stateful;

class Div : public Styled<Div>, public InteractiveElement<Div> {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::optional<Hitbox>;

  Div() = default;
  Div(Div&&) noexcept = default;
  // `d = std::move(d).child(...)` assigns a div to itself: member-wise moving would empty its
  // children and listeners, so that assignment keeps the div as it is.
  Div& operator=(Div&& other) noexcept {
    if (this != &other) {
      this->~Div();
      new (this) Div(std::move(other));
    }
    return *this;
  }
  ~Div();

  StyleRefinement& base_style() { return interactivity_.base_style; }
  Interactivity& interactivity() { return interactivity_; }
  // A div with an id keeps element state between frames under its global id: it becomes a
  // `Stateful<Div>`, which alone offers the calls that need that state.
  [[nodiscard]] Stateful<Div> id(ElementId id) &&;
  template <typename T>
  Div&& child(T&& child) && {
    adopt(into_any_element(std::forward<T>(child)));
    return std::move(*this);
  }
  template <typename Range>
  Div&& children(Range&& range) && {
    for (auto& c : range) adopt(into_any_element(std::move(c)));
    return std::move(*this);
  }

  // Called after the children prepainted, with their laid-out bounds.
  // Kept for views; none of the program's uses it yet.
  Div&& on_children_prepainted(std::move_only_function<void(const std::vector<Bounds<float>>&, Window&, App&)> f) && {
    prepaint_listener_ = std::move(f);
    return std::move(*this);
  }

  // The cache this gives is the window's current image cache while the div and its content lay
  // out, prepaint and paint; image elements without a cache of their own load through it.
  Div&& image_cache(ImageCacheProvider provider) && {
    image_cache_ = std::move(provider);
    return std::move(*this);
  }

  Style resolved_style() const;
  std::optional<ElementId> id() const { return id_; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
                                 Window& window, App& app);
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate&,
             std::optional<Hitbox>& hitbox, Window& window, App& app);

 private:
  friend class Stateful<Div>;
  void set_id(ElementId id) {
    interactivity_.element_id = id;
    id_ = std::move(id);
  }

  Interactivity interactivity_;
  std::optional<ElementId> id_;
  std::vector<AnyElement> children_;
  std::vector<LayoutId> child_layout_ids_;
  // From request layout, for the children's extent.
  std::move_only_function<void(const std::vector<Bounds<float>>&, Window&, App&)> prepaint_listener_;
  ImageCacheProvider image_cache_;
  std::shared_ptr<ImageCache> provided_image_cache_;  // asked of the provider once per frame
  std::shared_ptr<ImageCache> provided_image_cache(Window& window, App& app);
  // Appends a child; the first takes a list kept from an earlier frame's div.
  void adopt(AnyElement child);
  std::pair<LayoutId, std::monostate> layout_content(const std::optional<GlobalElementId>& id, Window& window, App& app);
  std::optional<Hitbox> prepaint_content(const std::optional<GlobalElementId>& id, Bounds<float> bounds, Window& window,
                                         App& app);
  void paint_content(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::optional<Hitbox>& hitbox,
                     Window& window, App& app);
};

// A div together with its element id: the same element with `element_id` set. Building one is
// the only way to the features that need element state (clicks, drags, hover callbacks,
// tooltips, pressed styles, an own focus handle); it is drawn exactly as its div.
template <>
class Stateful<Div> : public Styled<Stateful<Div>>,
                      public InteractiveElement<Stateful<Div>>,
                      public StatefulInteractiveElement<Stateful<Div>> {
 public:
  using RequestLayoutState = Div::RequestLayoutState;
  using PrepaintState = Div::PrepaintState;

  explicit Stateful(Div element) : element_(std::move(element)) {}
  // Where a plain div is asked for (a helper that styles any div, a list of children) it is the
  // div itself, id and all; only further stateful calls need the `Stateful`.
  operator Div() && { return std::move(element_); }

  StyleRefinement& base_style() { return element_.base_style(); }
  Interactivity& interactivity() { return element_.interactivity(); }
  Stateful&& id(ElementId id) && {
    element_.set_id(std::move(id));
    return std::move(*this);
  }
  template <typename T>
  Stateful&& child(T&& child) && {
    (void)std::move(element_).child(std::forward<T>(child));
    return std::move(*this);
  }
  template <typename Range>
  Stateful&& children(Range&& range) && {
    (void)std::move(element_).children(std::forward<Range>(range));
    return std::move(*this);
  }
  Stateful&& on_children_prepainted(
      std::move_only_function<void(const std::vector<Bounds<float>>&, Window&, App&)> f) && {
    (void)std::move(element_).on_children_prepainted(std::move(f));
    return std::move(*this);
  }
  Stateful&& image_cache(ImageCacheProvider provider) && {
    (void)std::move(element_).image_cache(std::move(provider));
    return std::move(*this);
  }

  Style resolved_style() const { return element_.resolved_style(); }
  std::optional<ElementId> id() const { return element_.id(); }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>& id, Window& window,
                                                     App& app) {
    return element_.request_layout(id, window, app);
  }
  std::optional<Hitbox> prepaint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate& state,
                                 Window& window, App& app) {
    return element_.prepaint(id, bounds, state, window, app);
  }
  void paint(const std::optional<GlobalElementId>& id, Bounds<float> bounds, std::monostate& state,
             std::optional<Hitbox>& hitbox, Window& window, App& app) {
    element_.paint(id, bounds, state, hitbox, window, app);
  }

 private:
  Div element_;
};

inline Stateful<Div> Div::id(ElementId id) && {
  set_id(std::move(id));
  return Stateful<Div>(std::move(*this));
}

inline Div div() { return Div(); }

}  // namespace glaze
