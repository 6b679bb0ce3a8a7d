#pragma once
// A leaf element that paints with a routine of the view's: prepaint produces a value from the
// bounds, paint hands the bounds and that value to the paint routine.
//
//   glaze::canvas<Outline>([](Bounds<float> b, Window&, App&) { return outline_of(b); },
//                          [](Bounds<float> b, Outline& o, Window& w, App&) { paint(o, w); })
//       .id(ElementId::name("music.album.progress"));

#include <functional>
#include <optional>
#include <utility>

#include "glaze/app/app.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"

namespace glaze {

template <typename T>
class Canvas {
 public:
  using RequestLayoutState = std::monostate;
  using PrepaintState = T;
  using Prepaint = std::function<T(Bounds<float>, Window&, App&)>;
  using Paint = std::function<void(Bounds<float>, T&, Window&, App&)>;

  Canvas(Prepaint prepaint, Paint paint) : prepaint_(std::move(prepaint)), paint_(std::move(paint)) {
    style_.size = {Length::full(), Length::full()};
  }
  Canvas&& id(ElementId id) && {
    id_ = std::move(id);
    return std::move(*this);
  }
  Canvas&& style(Style style) && {
    style_ = std::move(style);
    return std::move(*this);
  }

  std::optional<ElementId> id() const { return id_; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
    return {window.request_layout(style_, {}, app), {}};
  }
  T prepaint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&, Window& window, App& app) {
    return prepaint_(bounds, window, app);
  }
  void paint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&, T& state, Window& window,
             App& app) {
    paint_(bounds, state, window, app);
  }

 private:
  Prepaint prepaint_;
  Paint paint_;
  Style style_;
  std::optional<ElementId> id_;
};

template <typename T>
Canvas<T> canvas(typename Canvas<T>::Prepaint prepaint, typename Canvas<T>::Paint paint) {
  return Canvas<T>(std::move(prepaint), std::move(paint));
}

}  // namespace glaze
