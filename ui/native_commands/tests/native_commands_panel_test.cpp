// The System Commands panel with its runs and volume reading handed to the test: named actions
// and their generations, the confirmation and the volume entry, the rows as drawn, and the
// result of a run, including an uncertain one.
#include "ui/native_commands/native_commands_panel.h"

#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"

namespace halvo::native_commands {
namespace {
namespace native_commands_panel_test {

using glaze::App;
using glaze::Context;
using Cx = Context<NativeCommandsPanel>;

// Drives a real panel entity while the two hooks that would reach the desktop only record their
// calls. Tests set volume_ and failure_ before an action, send it with act() or now(), and then
// compare runs_, deadlines_ and completed_ with the panel's own state.
class NativeCommandsTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    NativeCommandsOptions options;
    options.execute = [this](const SystemCommandRequest& r) -> Status {
      // Recorded before the failure is returned, so runs_ counts failed runs too.
      runs_.push_back(r);
      if (failure_) return fail(*failure_);
      return {};
    };
    options.read_volume = [this](std::chrono::milliseconds deadline) {
      deadlines_.push_back(deadline);
      return volume_;
    };
    with([&](App& app) {
      panel_ = app.new_entity<NativeCommandsPanel>([&](Cx& cx) { return NativeCommandsPanel::create(std::move(options), cx); });
      // The recorder entity exists to own the subscription; the events themselves go into the
      // fixture's completed_.
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        r.subscription = cx.subscribe<NativeCommandCompleted>(
            panel_, [this](Recorder&, auto, const NativeCommandCompleted& e, auto&) { completed_.push_back(e); });
        return r;
      });
      panel_.update(app, [](NativeCommandsPanel& p, Cx& cx) { p.open(true, cx); });
    });
  }
  // Sends the action text unchanged and returns the refusal sentence, or nothing when it was
  // accepted. The dispatcher is drained before returning, so a command started by the action has
  // finished by the time the test looks at the panel.
  std::optional<std::string> act(const std::string& action) {
    auto refused = with([&](App& app) {
      return panel_.update(app, [&](NativeCommandsPanel& p, Cx& cx) { return p.handle_named_action(action, cx); });
    });
    platform->dispatcher()->run_until_parked();
    return refused;
  }
  // The verb at the current generation.
  std::optional<std::string> now(const std::string& verb) { return act(std::to_string(panel().generation()) + ":" + verb); }
  // The explicit return type matters: without it the lambda would deduce a value and copy the
  // panel.
  const NativeCommandsPanel& panel() {
    return with([&](App& app) -> const NativeCommandsPanel& { return panel_.read(app); });
  }
  // Built anew on each call, so the action strings carry the generation of that moment and the
  // current filter.
  std::vector<CommandControl> controls() {
    return with([&](App& app) { return panel_.read(app).controls(app); });
  }
  std::string text(const glaze::Entity<input::TextInput>& field) {
    return with([&](App& app) { return std::string(field.read(app).text()); });
  }
  void type(const glaze::Entity<input::TextInput>& field, std::string_view value) {
    with([&](App& app) {
      field.update(app, [&](input::TextInput& f, Context<input::TextInput>& fcx) { f.set_text(value, fcx); });
    });
  }

  glaze::Entity<NativeCommandsPanel> panel_;
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<NativeCommandCompleted> completed_;
  std::vector<SystemCommandRequest> runs_;
  std::vector<std::chrono::milliseconds> deadlines_;
  // Empty stands for a reading that failed.
  std::optional<double> volume_;
  // Stays in force for every run until a test resets it.
  std::optional<std::string> failure_;
};

// Every case is sent to the same untouched panel, so the expected sentences also depend on no
// refusal moving the generation away from 0. A missing prefix is an invalid action, while a wrong
// number and a prefix that is no number are both stale.
TEST_F(NativeCommandsTest, NamedActionsAndTheirRefusals) {
  const std::pair<std::string, std::optional<std::string_view>> cases[] = {
      {"cancel", kInvalidAction},
      {"7:cancel", kStale},
      {"x:cancel", kStale},
      {"0:dance", kUnknownAction},
      {"0:system:nothing", kUnknownSystem},
      {"0:system:quit-all-apps", "This Linux session has no safe application-wide quit protocol; Log Out is available."},
      {"0:window:left-half", "Window Commands is no longer open."},
      {"0:confirm", kNoConfirmation},
      {"0:volume", kEnterVolume},
  };
  for (const auto& [action, sentence] : cases) EXPECT_EQ(act(action), sentence) << action;
  EXPECT_EQ(panel().pending(), PendingInteraction::none);
  // Had a refused action advanced the generation, "0:cancel" below would be stale.
  EXPECT_EQ(panel().generation(), 0u);
  EXPECT_TRUE(runs_.empty());
  // At the current generation the same verb is accepted.
  EXPECT_EQ(act("0:cancel"), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kCancelled));
}

TEST_F(NativeCommandsTest, ADestructiveCommandRunsOnlyAfterItsConfirmation) {
  EXPECT_EQ(now("system:restart"), std::nullopt);
  EXPECT_EQ(panel().pending(), PendingInteraction::confirmation);
  // Choosing the command moved the generation from 0 to 1, so the buttons drawn for the
  // confirmation carry "1:" and anything drawn earlier is refused.
  EXPECT_EQ(panel().generation(), 1u);
  EXPECT_TRUE(runs_.empty());
  EXPECT_EQ(controls(), (std::vector<CommandControl>{{"native-commands.confirm", "Confirm", "1:confirm", false},
                                                      {"native-commands.cancel", "Cancel", "1:cancel", false}}));
  EXPECT_EQ(act("0:confirm"), std::string(kStale));  // drawn before the choice
  // The refusal leaves the confirmation open, which is why the next line can still confirm the
  // restart.
  EXPECT_EQ(now("system:sleep"), std::string(kFinishFirst));
  EXPECT_EQ(now("confirm"), std::nullopt);
  ASSERT_EQ(runs_.size(), 1u);
  // 3 is the position of "restart" in the command table.
  EXPECT_EQ(runs_[0].command, 3);
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().status(), std::string(kSubmitted));
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_FALSE(completed_[0].failed);
  EXPECT_TRUE(completed_[0].system);

  EXPECT_EQ(now("system:shut-down"), std::nullopt);
  EXPECT_EQ(now("cancel"), std::nullopt);
  EXPECT_EQ(panel().pending(), PendingInteraction::none);
  EXPECT_EQ(panel().status(), std::string(kCancelled));
  // Still the one run from the restart: the cancelled shutdown never reached the execute hook.
  EXPECT_EQ(runs_.size(), 1u);
}

TEST_F(NativeCommandsTest, TheVolumeEntryOpensWithTheReadingAndSendsTheTypedValue) {
  volume_ = 42.0;
  EXPECT_EQ(now("system:set-volume"), std::nullopt);
  ASSERT_EQ(deadlines_.size(), 1u);
  // The reading is given a deadline of at most two seconds, since the entry waits for it.
  EXPECT_LE(deadlines_[0], std::chrono::milliseconds(2'000));
  EXPECT_EQ(panel().pending(), PendingInteraction::volume_entry);
  // The reading is shown with one decimal, so 42 becomes "42.0".
  EXPECT_EQ(text(panel().volume_field()), "42.0");
  // "confirm" is not the entry's answer: it closes the entry.
  EXPECT_EQ(now("confirm"), std::string(kNoConfirmation));
  EXPECT_EQ(panel().pending(), PendingInteraction::none);

  volume_.reset();
  // With no reading the entry still opens, only empty, so a value can be typed anyway.
  EXPECT_EQ(now("system:set-volume"), std::nullopt);
  EXPECT_EQ(text(panel().volume_field()), "");
  // Covers a value above the range, one below it, a NaN that parses as a number, a word and an
  // empty field. Each is refused with the entry left open for another try.
  for (const char* bad : {"150", "-1", "nan", "loud", ""}) {
    type(panel().volume_field(), bad);
    EXPECT_EQ(now("volume"), std::string(kEnterVolume)) << bad;
    EXPECT_EQ(panel().pending(), PendingInteraction::volume_entry);
  }
  // Spaces around the number are accepted.
  type(panel().volume_field(), " 37.5 ");
  EXPECT_EQ(now("volume"), std::nullopt);
  // A count of one also proves that none of the refused values above was run.
  ASSERT_EQ(runs_.size(), 1u);
  EXPECT_EQ(runs_[0].command, kSetVolume);
  EXPECT_EQ(runs_[0].volume, 37.5);
}

TEST_F(NativeCommandsTest, AFailedOrUncertainRunIsTheStatusAndTheSurfaceIsUsableAgain) {
  failure_ = "The wpctl result is uncertain: the command did not finish within 10 s.";
  // The action itself is accepted; the failure arrives later, through the status and the
  // completion event.
  EXPECT_EQ(now("system:toggle-mute"), std::nullopt);
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().status(), failure_);
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_TRUE(completed_[0].failed);
  failure_.reset();
  EXPECT_EQ(now("system:next-track"), std::nullopt);
  // The failed run counts as well, so the second one shows that the panel took a new command after
  // the failure.
  EXPECT_EQ(runs_.size(), 2u);
}

TEST_F(NativeCommandsTest, TheRowsAsDrawnAndTheFilter) {
  auto rows = controls();
  ASSERT_EQ(rows.size(), kSystemCommandCount);
  std::size_t disabled = 0;
  // Each true adds one, which makes this the number of disabled rows.
  for (const auto& row : rows) disabled += row.disabled;
  EXPECT_EQ(disabled, 9u);
  EXPECT_EQ(rows[0], (CommandControl{"native-commands.lock-screen", "Lock Screen", "0:system:lock-screen", false}));
  // A disabled row keeps its action string and shows the reason after its title.
  EXPECT_EQ(rows[21], (CommandControl{"native-commands.toggle-stage-manager",
                                      "Toggle Stage Manager \u00b7 Stage Manager is a macOS feature.",
                                      "0:system:toggle-stage-manager", true}));
  // Upper case shows that the filter ignores case. The matches keep the table's order, and
  // "toggle-mute" is left out because neither its id nor its title has the word.
  type(panel().filter_field(), "VOLUME");
  rows = controls();
  std::vector<std::string> ids;
  for (const auto& row : rows) ids.push_back(row.element_id);
  EXPECT_EQ(ids, (std::vector<std::string>{"native-commands.volume-up", "native-commands.volume-down",
                                           "native-commands.set-volume", "native-commands.volume-0",
                                           "native-commands.volume-25", "native-commands.volume-50",
                                           "native-commands.volume-75", "native-commands.volume-100"}));
}

TEST_F(NativeCommandsTest, TheQuitStepStopsWhatIsOpenAndAwaitsTheRunningCommand) {
  // A confirmation left open closes; nothing runs for it.
  EXPECT_EQ(now("system:restart"), std::nullopt);
  auto none = with([&](App& app) { return panel_.update(app, [](NativeCommandsPanel& p, Cx& cx) { return p.prepare_shutdown(cx); }); });
  // With no command running there is nothing to await, so the result is empty.
  EXPECT_FALSE(none);
  EXPECT_EQ(panel().pending(), PendingInteraction::none);
  EXPECT_FALSE(panel().pending_request());
  // Restart took the generation to 1 and closing its confirmation took it to 2.
  EXPECT_EQ(panel().generation(), 2u);

  // A command that has started is handed over, still running, and awaited to its end.
  with([&](App& app) {
    panel_.update(app, [&](NativeCommandsPanel& p, Cx& cx) {
      // Sent directly instead of through now(), which would drain the dispatcher and finish the
      // command before the quit step could meet it running.
      EXPECT_EQ(p.handle_named_action(std::to_string(p.generation()) + ":system:toggle-mute", cx), std::nullopt);
    });
  });
  ASSERT_TRUE(panel().running());
  // Kept as a number because panel() refers to the live panel, whose generation the quit step
  // changes.
  const std::uint64_t running_at = panel().generation();
  auto taken = with([&](App& app) { return panel_.update(app, [](NativeCommandsPanel& p, Cx& cx) { return p.prepare_shutdown(cx); }); });
  ASSERT_TRUE(taken);
  EXPECT_FALSE(panel().status());
  // The new generation sets the panel apart from the run it handed over.
  EXPECT_EQ(panel().generation(), running_at + 1);
  bool awaited = false;
  with([&](App& app) {
    // The coroutine writes to the local awaited by reference, so the dispatcher has to be drained
    // before the test ends.
    app.foreground_executor()
        .spawn([task = std::move(*taken), &awaited]() mutable -> glaze::Future<void> {
          co_await std::move(task);
          awaited = true;
        })
        .detach();
  });
  platform->dispatcher()->run_until_parked();
  EXPECT_TRUE(awaited);
  EXPECT_EQ(runs_.size(), 1u) << "the command already under way is not cut off";
  EXPECT_FALSE(panel().running());
  EXPECT_FALSE(panel().status()) << "its late result is dropped";
  // No completion event is sent either, although the command did run.
  EXPECT_TRUE(completed_.empty());
}

}  // namespace native_commands_panel_test
}  // namespace
}  // namespace halvo::native_commands
