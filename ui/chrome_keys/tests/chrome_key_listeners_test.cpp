// The chrome and System panel listeners, called as the window would call them.

#include <gtest/gtest.h>

#include "foundation/result.h"
#include "testing/glaze/window_fixture.h"
#include "ui/chrome_keys/chrome_key_listeners.h"

namespace halvo {
namespace {

using glaze::App;
using glaze::Context;
using glaze::Window;

// Exercises the chrome and System panel listeners against small fakes that record what reaches
// them. Each test creates a fake as an app entity, builds a listener from its weak handle and
// calls it directly inside a window update, so no real input is dispatched. The fakes meet the
// listeners' concepts by having the required members, with no base class. Tests set a fake's
// fields to choose its next answer, then read its counters and the key's propagation flag to see
// how far the listener got.
struct FakeWorkspace {
  struct Prompt {
    std::uint64_t generation = 0;
    bool launch_awaiting_acknowledgement = false;
  };
  std::optional<std::string> notice;
  // Counted apart from the text, so setting the same notice twice would still show.
  int notices = 0;
  std::optional<Prompt> pending_quicklink_prompt;
  std::vector<std::string> routed;
  std::optional<std::string> answer;
  int abandoned = 0;
  // The concept demands exactly this return type; one merely convertible to it would not compile.
  std::optional<std::string> route_shell_action(std::string_view action, Context<FakeWorkspace>&) {
    routed.emplace_back(action);
    return answer;
  }
  void set_notice(std::string text, Context<FakeWorkspace>& cx) {
    notice = std::move(text);
    ++notices;
    cx.notify();
  }
  // With no prompt the result is nullopt, which compares unequal to every generation, so a Cancel
  // click stops there.
  std::optional<std::uint64_t> pending_quicklink_generation(const App&) const {
    if (!pending_quicklink_prompt) return std::nullopt;
    return pending_quicklink_prompt->generation;
  }
  bool quicklink_launch_awaiting(const App&) const {
    return pending_quicklink_prompt && pending_quicklink_prompt->launch_awaiting_acknowledgement;
  }
  void abandon_quicklink_prompt(Window&, Context<FakeWorkspace>&) {
    pending_quicklink_prompt.reset();
    ++abandoned;
  }
};

struct FakeSystemPanel {
  std::optional<std::string> message_text;
  std::optional<std::string> refusal;
  int backs = 0;
  // The step is counted before the refusal is looked at, so a refused "back" still raises the
  // count.
  Status handle_action(std::string_view action, Window*, Context<FakeSystemPanel>&) {
    if (action == "back") ++backs;
    if (refusal) return fail(*refusal);
    return {};
  }
  void set_message_text(std::string text) { message_text = std::move(text); }
};

glaze::KeyDownEvent key(std::string name, glaze::Modifiers mods = {}) { return {{mods, std::move(name), std::nullopt}}; }

class ChromeKeysTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  ChromeKeysTest() { open([](Window&, App&) { return glaze::into_any_element(glaze::EmptyElement{}); }); }
  // Runs a key listener in `phase`; returns whether the key still propagates.
  bool run(const KeyDownListener& listener, const glaze::KeyDownEvent& event,
           glaze::DispatchPhase phase = glaze::DispatchPhase::Bubble) {
    return update_window([&](Window& w, App& app) {
      // The flag belongs to the app and outlasts one call: without this reset, a key stopped in an
      // earlier run would make the next one look stopped too.
      app.set_propagate_event(true);
      listener(event, phase, w, app);
      return app.propagate_event();
    });
  }
};

TEST_F(ChromeKeysTest, EnterOrSpaceRoutesTheElementsActionText) {
  auto ws = with([](App& app) { return app.new_entity<FakeWorkspace>([](Context<FakeWorkspace>&) { return FakeWorkspace{}; }); });
  const auto listener = workspace::on_action_key_down<FakeWorkspace>("launcher-tray", ws.downgrade());
  // The phase is tested before the key, so even Enter passes through untouched during capture.
  EXPECT_TRUE(run(listener, key("enter"), glaze::DispatchPhase::Capture));
  for (const char* other : {"tab", "a", "escape"}) EXPECT_TRUE(run(listener, key(other)));
  EXPECT_TRUE(with([&](App& app) { return ws.read(app).routed.empty(); }));

  with([&](App& app) { ws.update(app, [](FakeWorkspace& w, auto&) { w.answer = "Launcher opened"; }); });
  // Control and Shift make no difference, since the listener compares only the key's name.
  EXPECT_FALSE(run(listener, key("space", {.control = true, .shift = true})));
  with([&](App& app) { ws.update(app, [](FakeWorkspace& w, auto&) { w.answer.reset(); }); });
  // The workspace is drawn again after the action, also when it answers nothing.
  int drawn = 0;
  // Registered after the answered press, so it counts the second press alone. That press has no
  // answer and skips set_notice, which leaves the listener's own notify as the one source of a
  // redraw.
  auto observed = with([&](App& app) { return app.new_observer(ws.entity_id(), [&](App&) { return ++drawn, true; }); });
  EXPECT_FALSE(run(listener, key("enter")));
  with([&](App& app) {
    EXPECT_EQ(ws.read(app).routed, (std::vector<std::string>{"launcher-tray", "launcher-tray"}));
    EXPECT_EQ(ws.read(app).notice, "Launcher opened");  // an answer of none keeps the old text
    EXPECT_EQ(ws.read(app).notices, 1);
  });
  EXPECT_EQ(drawn, 1);
}

TEST_F(ChromeKeysTest, AListenerOfAReleasedEntityLetsTheKeyGoOn) {
  glaze::WeakEntity<FakeWorkspace> weak;
  glaze::WeakEntity<FakeSystemPanel> weak_panel;
  with([&](App& app) {
    // The strong handle is a temporary that ends with this statement, so the later upgrade fails
    // and the listener returns before it stops propagation.
    weak = app.new_entity<FakeWorkspace>([](Context<FakeWorkspace>&) { return FakeWorkspace{}; }).downgrade();
    weak_panel = app.new_entity<FakeSystemPanel>([](Context<FakeSystemPanel>&) { return FakeSystemPanel{}; }).downgrade();
  });
  EXPECT_TRUE(run(workspace::on_action_key_down<FakeWorkspace>("x", weak), key("enter")));
  EXPECT_TRUE(run(system::on_overview_key_down<FakeSystemPanel>(weak_panel), key("escape")));
}

TEST_F(ChromeKeysTest, CancelAbandonsOnlyTheCurrentSettledPrompt) {
  auto ws = with([](App& app) { return app.new_entity<FakeWorkspace>([](Context<FakeWorkspace>&) { return FakeWorkspace{}; }); });
  const auto click = [&](std::uint64_t generation) {
    update_window([&](Window& w, App& app) {
      // The generation is captured when the listener is built, as it would be when a prompt is
      // rendered; click(1) is thus a Cancel drawn for prompt 1.
      workspace::on_quicklink_cancel_click<FakeWorkspace>(ws.downgrade(), generation)(glaze::ClickEvent{}, w, app);
    });
  };
  const auto set_prompt = [&](std::optional<FakeWorkspace::Prompt> prompt) {
    with([&](App& app) { ws.update(app, [&](FakeWorkspace& w, auto&) { w.pending_quicklink_prompt = prompt; }); });
  };
  click(1);  // no prompt
  set_prompt(FakeWorkspace::Prompt{2, false});
  click(1);  // a newer prompt
  set_prompt(FakeWorkspace::Prompt{2, true});
  // The generations match here, 2 and 2, so only the awaiting launch holds the click back.
  click(2);  // its launch awaits acknowledgement
  EXPECT_TRUE(with([&](App& app) { return ws.read(app).abandoned == 0; }));
  set_prompt(FakeWorkspace::Prompt{2, false});
  click(2);
  with([&](App& app) {
    EXPECT_EQ(ws.read(app).abandoned, 1);
    EXPECT_FALSE(ws.read(app).pending_quicklink_prompt.has_value());
  });
}

TEST_F(ChromeKeysTest, EscapeStepsTheSystemOverviewBack) {
  auto panel = with([](App& app) { return app.new_entity<FakeSystemPanel>([](Context<FakeSystemPanel>&) { return FakeSystemPanel{}; }); });
  const auto listener = system::on_overview_key_down<FakeSystemPanel>(panel.downgrade());
  EXPECT_TRUE(run(listener, key("escape"), glaze::DispatchPhase::Capture));
  EXPECT_TRUE(run(listener, key("enter")));
  with([&](App& app) { panel.update(app, [](FakeSystemPanel& p, auto&) { p.refusal = "The System surface is not visible."; }); });
  // The refusal is discarded, yet the key is still consumed: propagation stops whatever
  // handle_action returns.
  EXPECT_FALSE(run(listener, key("escape", {.shift = true})));
  with([&](App& app) { panel.update(app, [](FakeSystemPanel& p, auto&) { p.refusal.reset(); }); });
  EXPECT_FALSE(run(listener, key("escape")));
  with([&](App& app) {
    // The refused and the accepted Escape give 2; the capture-phase Escape and the Enter never
    // reached the panel.
    EXPECT_EQ(panel.read(app).backs, 2);
    EXPECT_FALSE(panel.read(app).message_text) << "a refusal of Escape is not shown";
  });
}

}  // namespace
}  // namespace halvo
