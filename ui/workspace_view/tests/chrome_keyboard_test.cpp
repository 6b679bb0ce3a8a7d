// Chrome controls from the keyboard: with Keyboard navigation on, Tab reaches each control in
// drawing order and Enter or Space runs its verb once; with it off they are no tab stops.

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "glaze/app/context.h"
#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"
#include "ui/workspace_view/chrome.h"

namespace halvo::workspace_view {
namespace {
namespace chrome_keyboard_test {

TEST(ChromeKeyboard, KeyboardNavigationMakesEveryChromeControlATabStopPressedOnceByEnterOrSpace) {
  glaze::test::WindowTest t;
  std::vector<std::string> ran;
  std::map<std::string, glaze::FocusHandle> kept;
  ViewHooks hooks;
  hooks.run_verb = [&](const std::string& verb, glaze::App&) { ran.push_back(verb); };
  // As the workspace's listener: Enter or Space runs the verb and takes the key.
  hooks.action_key = [&](const std::string& verb) {
    return [&, verb](const glaze::KeyDownEvent& event, glaze::DispatchPhase phase, glaze::Window&, glaze::App& app) {
      if (phase != glaze::DispatchPhase::Bubble || (event.keystroke.key != "enter" && event.keystroke.key != "space")) return;
      ran.push_back(verb);
      app.stop_propagation();
    };
  };
  // Handles made without the tab-stop flag: the control sets it as Keyboard navigation says.
  t.with([&](glaze::App& app) {
    for (const char* id : {"a.sidebar", "a.size"}) kept.emplace(id, glaze::FocusHandle::create(glaze::app_focus_map(app)));
  });
  hooks.control_focus = [&](const std::string& id) { return kept.at(id); };
  ViewState state;
  t.open([&](glaze::Window&, glaze::App&) {
    return glaze::into_any_element(glaze::div()
                                       .flex_row()
                                       .child(chrome_button(state, hooks, {"a.sidebar", "Show sidebar", "sidebar"}, "plus", true))
                                       .child(text_control(state, hooks, {"a.size", "Work size", "size"},
                                                           glaze::div().w(glaze::Length::px(20)).h(glaze::Length::px(20)))));
  });
  const auto press = [&](std::string key) {
    t.native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, std::move(key), std::nullopt}, false, 255});
    t.native->simulate_frame_request();
    return t.update_window([](glaze::Window& w, glaze::App&) { return w.focus_id(); });
  };
  const auto redraw = [&] {
    t.with([](glaze::App& app) { app.refresh_windows(); });
    t.native->simulate_frame_request();
  };

  // Off: the controls are drawn with handles but Tab passes them by.
  redraw();
  EXPECT_EQ(press("tab"), std::nullopt);

  state.full_keyboard_access = true;
  redraw();
  struct Step {
    const char* key;
    const char* focused;
    std::vector<std::string> ran;
  };
  for (const Step& step : {Step{"tab", "a.sidebar", {}}, Step{"space", "a.sidebar", {"sidebar"}},
                           Step{"tab", "a.size", {"sidebar"}}, Step{"enter", "a.size", {"sidebar", "size"}},
                           Step{"tab", "a.sidebar", {"sidebar", "size"}}}) {
    SCOPED_TRACE(std::string(step.key) + " to " + step.focused);
    EXPECT_EQ(press(step.key), kept.at(step.focused).id());
    EXPECT_EQ(ran, step.ran);
  }
}

}  // namespace chrome_keyboard_test
}  // namespace
}  // namespace halvo::workspace_view
