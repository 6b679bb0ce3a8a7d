#pragma once
// A headless application over the test platform with one window whose root view renders what
// the test gives it, and a small painted box element.

#include <functional>
#include <memory>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/window/window.h"
#include "testing/glaze/test_platform.h"

namespace glaze::test {

// A box with a style and children; paints its style around its children and inserts a hitbox
// when asked.
struct BoxElement {
  using RequestLayoutState = std::monostate;
  using PrepaintState = std::monostate;
  Style style;
  std::vector<AnyElement> children;
  std::optional<ElementId> element_id;
  std::optional<HitboxOcclusion> hitbox;
  std::function<void(Bounds<float>, Window&)> on_prepaint;
  std::function<void(Bounds<float>, Window&, App&)> on_paint;

  std::optional<ElementId> id() const { return element_id; }
  std::pair<LayoutId, std::monostate> request_layout(const std::optional<GlobalElementId>&, Window& window, App& app) {
    std::vector<LayoutId> ids;
    for (auto& c : children) ids.push_back(c.request_layout(window, app));
    return {window.request_layout(style, ids, app), {}};
  }
  std::monostate prepaint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&, Window& window,
                          App& app) {
    if (hitbox) window.insert_hitbox(bounds, *hitbox);
    if (on_prepaint) on_prepaint(bounds, window);
    for (auto& c : children) c.prepaint(window, app);
    return {};
  }
  void paint(const std::optional<GlobalElementId>&, Bounds<float> bounds, std::monostate&, std::monostate&,
             Window& window, App& app) {
    window.paint_style_around(style, bounds, [&] {
      for (auto& c : children) c.paint(window, app);
    });
    if (on_paint) on_paint(bounds, window, app);
  }
};

inline Style sized(float w, float h) {
  Style s;
  s.size = {Length::px(w), Length::px(h)};
  return s;
}

struct RootView {
  std::function<AnyElement(Window&, App&)> build;
  int renders = 0;
  AnyElement render(Window& window, Context<RootView>& cx) {
    ++renders;
    return build ? build(window, cx.app()) : into_any_element(EmptyElement{});
  }
};

class WindowTest {
 public:
  WindowTest() : platform(std::make_shared<glaze::testing::TestPlatform>()), cell(App::create(platform)) {}

  template <typename F>
  decltype(auto) with(F&& f) {
    auto borrow = cell->borrow_mut();
    return f(borrow.app());
  }

  // Opens the window; `scale` and `size` are the native window's before the first draw.
  void open(std::function<AnyElement(Window&, App&)> build, float scale = 1, Size<float> size = {800, 600}) {
    with([&](App& app) {
      WindowOptions options;
      options.bounds = Bounds<float>{{0, 0}, size};
      auto opened = Window::open<RootView>(app, options, [&](Window& window, App& app) {
        native = platform->windows().back();
        native->scale = scale;
        native->bounds.size = size;
        window.bounds_changed();
        root = app.new_entity<RootView>([&](Context<RootView>&) { return RootView{build}; });
        return root;
      });
      if (!opened) fatal(opened.error().message);
      handle = *opened;
    });
  }

  template <typename F>
  auto update_window(F&& f) {
    return with([&](App& app) { return *app.update_window(handle.window_id, f); });
  }

  std::shared_ptr<glaze::testing::TestPlatform> platform;
  std::shared_ptr<AppCell> cell;
  glaze::testing::TestWindow* native = nullptr;
  Entity<RootView> root;
  AnyWindowHandle handle;
};

}  // namespace glaze::test
