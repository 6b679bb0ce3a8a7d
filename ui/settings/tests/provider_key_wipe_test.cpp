// The Search page's provider key leaves no copy behind: typed into the masked field through the
// window's input handler, saved to the private credential store, and searched for in every block
// the program frees while the save runs and the field lets go of it.

#include "platform/accounts/credential_store.h"
#include "testing/freed_memory_watch.h"
#include "ui/settings/tests/settings_fixture.h"

namespace halvo::ui::settings {
namespace {
namespace provider_key_wipe_test {

// Long enough to live on the heap, not inside a string object.
constexpr std::string_view kKey = "brave-wipe-8d1f0c6b2e9a4753b1c8e0f7a2d63945";

TEST_F(SettingsPanelTest, ASavedProviderKeyIsWipedFromTheFieldAndTheSaveJob) {
  open_panel();
  on_panel([](SettingsPanel& p, Cx& cx) {
    p.select_section(Section::search, cx);
    p.choose_web_search_provider(records::WebSearchProvider::brave, cx);
  });
  ASSERT_TRUE(pump_until([] { return true; }));
  fixture.update_window([&](glaze::Window& w, glaze::App& app) {
    panel->update(app, [&](SettingsPanel& p, Cx& cx) { w.focus(p.input(kSearchKeyInput).read(cx.app()).focus_handle().id()); });
  });
  ASSERT_TRUE(pump_until([] { return true; }));
  ASSERT_TRUE(pump_until([] { return true; }));
  for (char c : kKey) {
    fixture.native->input_handler()->replace_range(std::nullopt, std::string(1, c));
    fixture.native->simulate_frame_request();
  }
  ASSERT_EQ(on_panel([](SettingsPanel& p, Cx& cx) { return p.input_text(kSearchKeyInput, cx.app()) == kKey; }), true);
  {
    halvo::testing::FreedMemoryWatch watch(kKey);
    on_panel([](SettingsPanel& p, Cx& cx) { p.store_provider_key(false, cx); });
    ASSERT_TRUE(idle());
    ASSERT_TRUE(pump_until([] { return true; }));
    on_panel([](SettingsPanel& p, Cx& cx) {
      EXPECT_EQ(p.notice, std::string("Brave key saved privately."));
      EXPECT_EQ(p.input_text(kSearchKeyInput, cx.app()), "");
    });
    EXPECT_EQ(watch.hits(), 0u);
  }
  auto store = PrivateCredentialStore::open(state + "/secrets");
  ASSERT_TRUE(store.has_value());
  auto stored = (*store)->get("web-search-brave");
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->view(), kKey);
}

}  // namespace provider_key_wipe_test
}  // namespace
}  // namespace halvo::ui::settings
