#pragma once
// The framework's input handler for a text view. A text-editing element registers one for its
// view while it paints (`Window::register_input_handler`), and every operation reaches the view
// inside an update of its entity. The handler holds the view strongly: while the window's frame
// or the platform window keeps the handler, the view stays alive; releasing the handler releases
// it. Ranges pass through unchanged: converting UTF-16 code units to the view's own offsets, and
// every check on them, is the view's.

#include <concepts>
#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "glaze/app/context.h"
#include "glaze/window/window.h"

namespace glaze {

// What a text view type answers, each with the window and its own context; `bounds_of_range`
// also gets the bounds of the element that registered the handler.
template <typename V>
concept EntityInputHandler = requires(V& view, Window& window, Context<V>& cx, bool flag, Utf16Range range,
                                      std::optional<Utf16Range> maybe_range, std::optional<Utf16Range>& adjusted,
                                      const std::string& text, Bounds<float> element_bounds, Point<float> point) {
  { view.selected_range(flag, window, cx) } -> std::same_as<std::optional<InputSelection>>;
  { view.marked_range(window, cx) } -> std::same_as<std::optional<Utf16Range>>;
  { view.text_in_range(range, adjusted, window, cx) } -> std::same_as<std::optional<std::string>>;
  view.replace_range(maybe_range, text, window, cx);
  view.replace_and_mark_range(maybe_range, text, maybe_range, window, cx);
  view.unmark(window, cx);
  { view.bounds_of_range(range, element_bounds, window, cx) } -> std::same_as<std::optional<Bounds<float>>>;
  { view.index_at_point(point, window, cx) } -> std::same_as<std::optional<std::size_t>>;
};

template <EntityInputHandler V>
class ViewInputHandler final : public InputHandler {
 public:
  ViewInputHandler(Entity<V> view, Bounds<float> element_bounds, InputPurpose purpose = InputPurpose::Normal)
      : view_(std::move(view)), element_bounds_(element_bounds), purpose_(purpose) {}

  // Read from the handle: nothing is leased.
  InputOwnerIdentity owner_identity() const override {
    const EntityId id = view_.entity_id();
    return {id.version, id.index};
  }
  std::optional<InputSelection> selected_range(bool flag, Window& window, App& app) override {
    return view_.update(app, [&](V& view, Context<V>& cx) { return view.selected_range(flag, window, cx); });
  }
  std::optional<Utf16Range> marked_range(Window& window, App& app) override {
    return view_.update(app, [&](V& view, Context<V>& cx) { return view.marked_range(window, cx); });
  }
  std::optional<std::string> text_in_range(Utf16Range range, std::optional<Utf16Range>& adjusted, Window& window,
                                            App& app) override {
    return view_.update(app, [&](V& view, Context<V>& cx) { return view.text_in_range(range, adjusted, window, cx); });
  }
  void replace_range(std::optional<Utf16Range> range, const std::string& text, Window& window, App& app) override {
    view_.update(app, [&](V& view, Context<V>& cx) { view.replace_range(range, text, window, cx); });
  }
  void replace_and_mark_range(std::optional<Utf16Range> range, const std::string& text,
                              std::optional<Utf16Range> new_selection, Window& window, App& app) override {
    view_.update(app,
                 [&](V& view, Context<V>& cx) { view.replace_and_mark_range(range, text, new_selection, window, cx); });
  }
  void unmark(Window& window, App& app) override {
    view_.update(app, [&](V& view, Context<V>& cx) { view.unmark(window, cx); });
  }
  std::optional<Bounds<float>> bounds_of_range(Utf16Range range, Window& window, App& app) override {
    return view_.update(app,
                        [&](V& view, Context<V>& cx) { return view.bounds_of_range(range, element_bounds_, window, cx); });
  }
  std::optional<std::size_t> index_at_point(Point<float> point, Window& window, App& app) override {
    return view_.update(app, [&](V& view, Context<V>& cx) { return view.index_at_point(point, window, cx); });
  }
  bool accepts_text() const override { return true; }
  InputPurpose content_purpose() const override { return purpose_; }

  const Entity<V>& view() const { return view_; }
  Bounds<float> element_bounds() const { return element_bounds_; }

 private:
  Entity<V> view_;
  Bounds<float> element_bounds_;
  InputPurpose purpose_;
};

}  // namespace glaze
