/*
 * Drives a real panel through texts of the form "revision:name" and reads the answer: nullopt for
 * an accepted action, a sentence for a refused one. Provision and refresh only start an effect; it
 * finishes when the dispatcher is run, so a test must call settle() before it looks at the result.
 * The panel is owned by the app, which is why each helper goes through with() and update() or
 * read().
 */
#include "ui/cubbo/microvm/microvm_panel.h"

#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"
#include "testing/temp_dir.h"

namespace halvo::ui::cubbo::microvm {
namespace {
namespace microvm_panel_test {

using glaze::App;
using glaze::Context;

struct MicroVmPanelTest : ::testing::Test, glaze::test::WindowTest {
  testing::TempDir home;
  glaze::Entity<MicroVmPanel> panel;
  int closed = 0;
  std::optional<glaze::Subscription> subscription;

  void SetUp() override {
    panel = with([&](App& app) { return *MicroVmPanel::create(app, home.path(), true, 2); });
  }
  // The revision is read in the same update that sends the action, so the prefix is current and a
  // refusal must have another cause.
  std::optional<std::string> act(std::string_view name) {
    return with([&](App& app) {
      return panel.update(app, [&](MicroVmPanel& p, Context<MicroVmPanel>& cx) {
        return p.handle_named_action(fmt::format("{}:{}", p.revision(), name), cx);
      });
    });
  }
  // Sends the text untouched, for prefixes that are malformed or stale.
  std::optional<std::string> act_raw(std::string text) {
    return with([&](App& app) {
      return panel.update(app, [&](MicroVmPanel& p, Context<MicroVmPanel>& cx) { return p.handle_named_action(text, cx); });
    });
  }
  const MicroVmPanel& read() {
    return with([&](App& app) -> const MicroVmPanel& { return panel.read(app); });
  }
  void type(std::string text) {
    with([&](App& app) {
      panel.read(app).box_name().update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) { f.set_text(text, cx); });
    });
  }
  // Until this runs, a started effect stays pending and busy() stays true; several checks below
  // rely on that gap.
  void settle() { platform->dispatcher()->run_until_parked(); }
};

TEST_F(MicroVmPanelTest, CreationNeedsAHomeAndPassesTheDisplayPairOn) {
  with([&](App& app) {
    auto refused = MicroVmPanel::create(app, "", false, 0);
    // ASSERT_FALSE leaves only the lambda, which is enough to keep error() from being read on a
    // created panel.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "The native home directory is unavailable.");
  });
  EXPECT_EQ(read().display_flags(), std::make_pair(true, std::uint8_t{2}));
  EXPECT_EQ(read().cpus(), 2);
  EXPECT_EQ(read().memory(), "1GiB");
  EXPECT_EQ(read().context()->home, home.path());
}

TEST_F(MicroVmPanelTest, ActionTextsAndTheirRefusals) {
  EXPECT_EQ(act_raw("refresh"), "Invalid MicroVM action.");
  // A well-formed but wrong number and a prefix that is no number get the same answer; a missing
  // colon gets its own.
  EXPECT_EQ(act_raw("7:refresh"), "The MicroVM view changed. Choose its current action.");
  EXPECT_EQ(act_raw("x:refresh"), "The MicroVM view changed. Choose its current action.");
  EXPECT_FALSE(read().error());  // the first checks are only returned

  // The count starts at 2 and wraps from 8 to 1, so eight presses come back to the start.
  for (std::uint8_t expected : {3, 4, 5, 6, 7, 8, 1, 2}) {
    EXPECT_EQ(act("cpus"), std::nullopt);
    EXPECT_EQ(read().cpus(), expected);
  }
  for (std::string_view expected : {"2GiB", "4GiB", "512MiB", "1GiB"}) {
    EXPECT_EQ(act("memory"), std::nullopt);
    EXPECT_EQ(read().memory(), expected);
  }
  std::uint64_t before = read().revision();
  // Eight cpu steps and four memory steps raise the revision by one each, from 0 to 12; the
  // refused texts above added nothing.
  EXPECT_EQ(before, 12u);
  EXPECT_EQ(act("ask-destroy:lab"), "This box is no longer listed.");
  // Unlike the prefix refusals, this one is also kept in error() for the panel to show.
  EXPECT_EQ(read().error(), "This box is no longer listed.");
  EXPECT_EQ(act("destroy"), "Choose a box and confirm its destruction first.");
  EXPECT_EQ(act("resize"), "This MicroVM action is unavailable.");
  EXPECT_EQ(read().revision(), before);
}

TEST_F(MicroVmPanelTest, EffectsRunOneAtATimeAndReportTheirLines) {
  struct Case {
    std::string name;
    std::string error;
  };
  // An uppercase letter, 61 characters and an empty name each break the naming rule; "lab" passes
  // it and so gets as far as the provider check.
  const Case cases[] = {
      {"Lab", std::string(kNamingRule)},
      {std::string(61, 'a'), std::string(kNamingRule)},
      {"", std::string(kNamingRule)},
      {"lab", std::string(kProviderNotReady)},
  };
  for (const auto& c : cases) {
    type(c.name);
    // Even a bad name is accepted as an action; the refusal arrives through error() once the
    // effect has run.
    EXPECT_EQ(act("provision"), std::nullopt);
    EXPECT_TRUE(read().busy());
    settle();
    EXPECT_FALSE(read().busy());
    EXPECT_EQ(read().error(), c.error) << c.name;
  }

  EXPECT_EQ(act("refresh"), std::nullopt);
  // The first refresh has not been settled yet, so it still blocks other provider work and form
  // changes.
  EXPECT_EQ(act("refresh"), "Wait for the provider operation.");
  EXPECT_EQ(act("cpus"), "Wait for the provider operation.");
  auto signal = read().cancel_signal();
  EXPECT_EQ(act("stop"), std::nullopt);
  EXPECT_TRUE(signal->is_cancelled());
  EXPECT_EQ(read().notice(), kStoppingNotice);
  EXPECT_TRUE(read().busy());  // stop does not end the effect
  EXPECT_EQ(act("back"), std::nullopt);
  EXPECT_FALSE(read().active());
  // act() sends the current revision, so it is the inactive panel that causes this refusal, not
  // the number.
  EXPECT_EQ(act("refresh"), "The MicroVM view changed. Choose its current action.");
  settle();  // the effect ends after "back": its lines still change
  EXPECT_FALSE(read().busy());
  ASSERT_TRUE(read().boxes());
  EXPECT_TRUE(read().boxes()->empty());
  EXPECT_EQ(read().notice(), "Refreshed actual provider state.");

  // A second effect of the process is refused at once while the lock is held elsewhere.
  with([&](App& app) { panel.update(app, [&](MicroVmPanel& p, Context<MicroVmPanel>& cx) { p.activate(nullptr, cx); }); });
  // The panel was activated again because "back" had left it refusing actions. The lock result
  // stays in a variable so that the lock is still taken when settle() runs the effect.
  auto held = read().context()->effect_lock->try_lock();
  type("lab");
  EXPECT_EQ(act("provision"), std::nullopt);
  settle();
  EXPECT_EQ(read().error(), halvo::cubbo::kEffectInProgress);
}

TEST_F(MicroVmPanelTest, ACompositionInProgressRefusesEveryAction) {
  // The marked text below needs a window, so an empty one is opened first.
  open([](glaze::Window&, App&) { return glaze::into_any_element(glaze::EmptyElement{}); });
  update_window([&](glaze::Window& window, App& app) {
    panel.read(app).box_name().update(app, [&](input::TextInput& f, Context<input::TextInput>& cx) {
      f.replace_and_mark_range(std::nullopt, "か", std::nullopt, window, cx);
    });
  });
  // The refusal is only returned: the count stays at 2 and error() stays empty.
  EXPECT_EQ(act("cpus"), "Finish text composition first.");
  EXPECT_EQ(read().cpus(), 2);
  EXPECT_FALSE(read().error());
}

TEST_F(MicroVmPanelTest, DroppingThePanelCancelsItsSignal) {
  // The signal is fetched before the shutdown call, so the check concerns the one the panel held
  // while idle.
  auto signal = read().cancel_signal();
  with([&](App& app) {
    auto shutdown = panel.update(app, [&](MicroVmPanel& p, Context<MicroVmPanel>&) { return p.prepare_shutdown(); });
    EXPECT_FALSE(shutdown);
  });
  EXPECT_TRUE(signal->is_cancelled());
}

}  // namespace microvm_panel_test
}  // namespace
}  // namespace halvo::ui::cubbo::microvm
