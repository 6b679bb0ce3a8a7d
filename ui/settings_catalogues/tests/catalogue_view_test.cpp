// The catalogue page's controls in a headless window: each takes its focus handle from the
// panel's focus map and passes its action to the manager on Enter, Return or Space.

#include "ui/settings_catalogues/catalogue_view.h"

#include <gtest/gtest.h>

#include "glaze/app/context.h"
#include "testing/glaze/window_fixture.h"

namespace halvo::settings_catalogues {
namespace {
namespace catalogue_view_test {

using glaze::App;
using glaze::Window;

class CatalogueViewTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  std::map<std::string, glaze::FocusHandle> focus_map;
  std::vector<std::string> actions;
  CatalogueManagerState state;

  void show() {
    open([this](Window&, App& app) {
      CatalogueViewContext context;
      context.focus_map = &focus_map;
      context.new_focus_handle = [&app] { return glaze::FocusHandle::create(glaze::app_focus_map(app)); };
      context.on_action = [this](const std::string& action, Window&, App&) { actions.push_back(action); };
      return catalogue_page_element(build_catalogue_page(state, CatalogueSection::extensions, false), context);
    });
    native->simulate_frame_request();
  }
  void press(const std::string& action, const std::string& key) {
    update_window([&](Window& w, App&) { w.focus(focus_map.at(action).id()); });
    native->simulate_input(glaze::KeyDownEvent{glaze::Keystroke{{}, key, std::nullopt}, false, 255});
  }
};

TEST_F(CatalogueViewTest, FocusedControlsPassTheirActionOnActivationKeys) {
  state.registries = {{"5f0c9a52-1111-4222-8333-944445555666", "Team", "halvo", "registry", "listings", "main", true}};
  show();
  const std::string toggle = "toggle:5f0c9a52-1111-4222-8333-944445555666";
  ASSERT_TRUE(focus_map.contains("new"));
  ASSERT_TRUE(focus_map.contains(toggle));
  press(toggle, "enter");
  press(toggle, "space");
  press("reload", "return");
  press(toggle, "left");
  EXPECT_EQ(actions, (std::vector<std::string>{toggle, toggle, "reload"}));

  // The map only grows, and a control keeps its handle across renders.
  auto first = focus_map.at(toggle).id();
  native->simulate_frame_request();
  EXPECT_EQ(focus_map.at(toggle).id(), first);
}

}  // namespace catalogue_view_test
}  // namespace
}  // namespace halvo::settings_catalogues
