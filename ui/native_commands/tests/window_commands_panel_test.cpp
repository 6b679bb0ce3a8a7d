// The Window Commands surface of the panel over a scripted window service: the capture of the
// focused application, the window selection and its refusals, the rows as drawn, and a started
// arrangement with its completion.
#include <gtest/gtest.h>

#include "testing/glaze/window_fixture.h"
#include "ui/native_commands/native_commands_panel.h"
#include "ui/native_commands/tests/scripted_window_service.h"

namespace halvo::native_commands {
namespace {
namespace window_commands_panel_test {

using glaze::App;
using glaze::Context;
using Cx = Context<NativeCommandsPanel>;

// Drives a real panel whose only outside parts are the scripted service and a stubbed `execute`.
// Tests send actions through `now` or `act`, then look at the panel's state, the service's records
// and the completions gathered in `completed_`.
class WindowCommandsTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  void SetUp() override {
    // The pid 4242 and "identity-1" recur in the focus, the capture and the snapshot, because a
    // transaction refuses a target that no longer matches. The tokens "captured" and "listed"
    // differ so that a test can tell which one the panel is using.
    service_->focus = FocusedApplication{4242};
    service_->capture_reply = CapturedTarget{"captured", "identity-1", "Editor", 4242};
    service_->list_reply = WindowList{"listed", {{"Notes", "editor", 0}, {"", "editor", 1}, {"Draft", "editor", 2}}};
    service_->snapshot_reply = {std::nullopt, "identity-1", 4242, {{0, 0, 1920, 1080}}, {{10, 10, 400, 300}}, {1.0, 1.0}};
    NativeCommandsOptions options;
    // Reports success without starting a program, so no system command can reach the machine
    // running the tests.
    options.execute = [](const SystemCommandRequest&) -> Status { return {}; };
    options.windows = service_;
    with([&](App& app) {
      panel_ = app.new_entity<NativeCommandsPanel>([&](Cx& cx) { return NativeCommandsPanel::create(std::move(options), cx); });
      recorder_ = app.new_entity<Recorder>([&](Context<Recorder>& cx) {
        Recorder r;
        // The subscription is stored in the `Recorder` entity, which `recorder_` holds for the
        // length of the test. The callback writes to the fixture through `this`.
        r.subscription = cx.subscribe<NativeCommandCompleted>(
            panel_, [this](Recorder&, auto, const NativeCommandCompleted& e, auto&) { completed_.push_back(e); });
        return r;
      });
    });
  }
  // The capture comes before the opening, so the focus is read before the panel shows its surface.
  // `open(false)` picks Window Commands and `open(true)` System Commands.
  void open_window_commands() {
    with([&](App& app) {
      panel_.update(app, [](NativeCommandsPanel& p, Cx& cx) {
        p.capture_target(cx);
        p.open(false, cx);
      });
    });
  }
  // Returns the refusal sentence, or nullopt when the action was accepted; acceptance says nothing
  // about how the work ended.
  std::optional<std::string> act(const std::string& action) {
    auto refused = with([&](App& app) {
      return panel_.update(app, [&](NativeCommandsPanel& p, Cx& cx) { return p.handle_named_action(action, cx); });
    });
    // Lets the started work finish before returning, which is why tests can check the status and
    // completions straight after the call.
    platform->dispatcher()->run_until_parked();
    return refused;
  }
  // Reads the generation at the moment of the call, giving for example "2:window:left-half", so
  // these actions are never stale. A test of staleness has to call `act` with an older number.
  std::optional<std::string> now(const std::string& verb) { return act(std::to_string(panel().generation()) + ":" + verb); }
  const NativeCommandsPanel& panel() {
    // The return type is spelled out because a lambda's deduced type would drop the reference and
    // copy the panel.
    return with([&](App& app) -> const NativeCommandsPanel& { return panel_.read(app); });
  }
  std::vector<CommandControl> controls() {
    return with([&](App& app) { return panel_.read(app).controls(app); });
  }

  // Shared with the panel, so a field changed in the middle of a test takes effect at the panel's
  // next call.
  std::shared_ptr<test::ScriptedWindowService> service_ = std::make_shared<test::ScriptedWindowService>();
  glaze::Entity<NativeCommandsPanel> panel_;
  struct Recorder {
    glaze::Subscription subscription;
  };
  glaze::Entity<Recorder> recorder_;
  std::vector<NativeCommandCompleted> completed_;
};

TEST_F(WindowCommandsTest, TheCaptureRecordsTheFocusedApplicationOrSaysWhyNot) {
  open_window_commands();
  ASSERT_TRUE(panel().target().has_value());
  EXPECT_EQ(panel().target()->name, "Editor");
  EXPECT_EQ(panel().target_windows()->size(), 3u);
  EXPECT_TRUE(panel().selection().empty());
  // The capture advanced the generation by one; the switch to Window Commands by one more.
  EXPECT_EQ(panel().generation(), 2u);

  // This application's own window has the focus: what was captured stands.
  service_->focus = std::monostate{};
  open_window_commands();
  EXPECT_EQ(panel().target()->token, "captured");
  EXPECT_EQ(panel().generation(), 2u);

  service_->focus = FocusedApplication{4242};
  // The focus names pid 4242 but the capture answers with 5151, so the focus changed between the
  // two steps. The earlier target is dropped, not kept, and later actions are refused with the
  // same sentence.
  service_->capture_reply = CapturedTarget{"other", "identity-2", "Other", 5151};
  open_window_commands();
  EXPECT_FALSE(panel().target().has_value());
  EXPECT_FALSE(panel().target_windows().has_value());
  EXPECT_EQ(panel().capture_error(), std::string(kFocusMoved));
  EXPECT_EQ(now("window:left-half"), std::string(kFocusMoved));

  // A string in the focus query is an error message, and it is shown word for word.
  service_->focus = std::string("Hyprland returned an unreadable focused window.");
  open_window_commands();
  EXPECT_EQ(panel().capture_error(), "Hyprland returned an unreadable focused window.");
  // Every window row is drawn but none can act without a target.
  const auto rows = controls();
  // With no target there are no selection rows either, so the count is that of the window commands
  // alone.
  ASSERT_EQ(rows.size(), kWindowCommandCount);
  for (const auto& row : rows) EXPECT_TRUE(row.disabled) << row.element_id;
}

TEST_F(WindowCommandsTest, SelectingWindowsNarrowsTheListedTarget) {
  open_window_commands();
  const std::uint64_t at = panel().generation();
  // The first is not a number; the second is one, but the list only has windows 0 to 2. Neither
  // may advance the generation, so rows already drawn stay usable.
  const std::pair<std::string, std::string_view> refusals[] = {
      {"select:x", kInvalidSelection},
      {"select:7", kWindowGone},
  };
  for (const auto& [verb, sentence] : refusals) EXPECT_EQ(now(verb), std::string(sentence)) << verb;
  EXPECT_EQ(panel().generation(), at);

  EXPECT_EQ(now("select:2"), std::nullopt);
  EXPECT_EQ(panel().generation(), at + 1);
  EXPECT_EQ(panel().selection(), (std::set<std::uint64_t>{2}));
  ASSERT_EQ(service_->selections.size(), 1u);
  EXPECT_EQ(service_->selections[0], (std::vector<std::uint64_t>{2}));
  // The narrowing starts from the list's token, not from "captured"; the "/1" is the scripted
  // service's count of selections.
  EXPECT_EQ(panel().target()->token, "listed/1");
  EXPECT_EQ(now("select:0"), std::nullopt);
  // Window 2 was chosen first, yet the indices go out in ascending order because the selection is
  // a set.
  EXPECT_EQ(service_->selections.back(), (std::vector<std::uint64_t>{0, 2}));
  // Choosing a selected window again takes it off, which leaves 2 alone. Taking off the last one
  // is refused and the selection stays as it was.
  EXPECT_EQ(now("select:0"), std::nullopt);
  EXPECT_EQ(now("select:2"), std::string(kKeepOne));
  EXPECT_EQ(panel().selection(), (std::set<std::uint64_t>{2}));
  // Window 1 exists and could be selected, so the old generation is the only cause of this
  // refusal.
  EXPECT_EQ(act(std::to_string(at) + ":select:1"), std::string(kStale));

  // The rows: each window with its check glyph (a nameless one by its place), then the actions.
  const auto rows = controls();
  // Three window rows come first, so command n is drawn at row 3 + n.
  ASSERT_EQ(rows.size(), 3 + kWindowCommandCount);
  const std::string g = std::to_string(panel().generation());
  EXPECT_EQ(rows[0], (CommandControl{"native-commands.select.0", "\u2610 Notes", g + ":select:0", false}));
  EXPECT_EQ(rows[1], (CommandControl{"native-commands.select.1", "\u2610 Window 2", g + ":select:1", false}));
  EXPECT_EQ(rows[2], (CommandControl{"native-commands.select.2", "\u2611 Draft", g + ":select:2", false}));
  EXPECT_EQ(rows[3], (CommandControl{"native-commands.left-half", "Left Half", g + ":window:left-half", false}));
  EXPECT_EQ(rows.back(), (CommandControl{"native-commands.next-space", "Switch to Next Space", g + ":window:next-space", false}));
  EXPECT_EQ(rows[3 + 29].label, "Side-cars");
  EXPECT_EQ(rows[3 + 43].label, "Restore Window");
}

TEST_F(WindowCommandsTest, ASelectionOfMoreThanThirtyTwoWindowsIsRefused) {
  WindowList many{"listed", {}};
  // Forty windows, so that number 32 exists and the refusal comes from the limit and not from a
  // missing window.
  for (std::uint64_t i = 0; i < 40; ++i) many.windows.push_back({"W", "editor", i});
  service_->list_reply = many;
  open_window_commands();
  for (int i = 0; i < 32; ++i) ASSERT_EQ(now("select:" + std::to_string(i)), std::nullopt) << i;
  EXPECT_EQ(now("select:32"), std::string(kSelectionBounds));
  EXPECT_EQ(panel().selection().size(), 32u);
}

TEST_F(WindowCommandsTest, AnArrangementRunsOnceAndReportsItsCompletion) {
  open_window_commands();
  // The unknown name is refused before the service is called: after the valid action that follows,
  // `applied` holds one entry.
  EXPECT_EQ(now("window:sideways"), std::string(kUnknownWindow));
  EXPECT_EQ(now("window:left-half"), std::nullopt);
  EXPECT_FALSE(panel().running());
  EXPECT_EQ(panel().status(), std::string(kArrangementVerified));
  ASSERT_EQ(service_->applied.size(), 1u);
  // The snapshot had the window at x = 10, so 0 shows a computed frame and not the old one.
  EXPECT_EQ(service_->applied[0].front().x, 0);
  ASSERT_EQ(completed_.size(), 1u);
  EXPECT_FALSE(completed_[0].system);
  EXPECT_FALSE(completed_[0].failed);

  // Three units off is more than a receipt may differ. The action is still accepted, and the
  // failure arrives through the status and the completion event.
  service_->shape_receipt = [](WindowReceipt& r) { r.windows[0].observed->x += 3; };
  EXPECT_EQ(now("window:maximize"), std::nullopt);
  EXPECT_EQ(panel().status(), std::string(kUnobserved));
  ASSERT_EQ(completed_.size(), 2u);
  EXPECT_TRUE(completed_[1].failed);

  // System Commands takes the surface: its window actions are refused there.
  with([&](App& app) { panel_.update(app, [](NativeCommandsPanel& p, Cx& cx) { p.open(true, cx); }); });
  EXPECT_EQ(now("window:left-half"), std::string(kWindowClosed));
  EXPECT_EQ(now("select:0"), std::string(kSelectionUnavailable));
}

}  // namespace window_commands_panel_test
}  // namespace
}  // namespace halvo::native_commands
