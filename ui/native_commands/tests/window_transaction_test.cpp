// Window arrangements against a scripted window service (the receipt readings, the retained
// layouts, the refusals before anything is applied), then against the window actions service
// itself over the stand-in compositor, with a real child process owning the windows.
#include "ui/native_commands/window_transaction.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "platform/hyprland/client.h"
#include "platform/window_actions/actions.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/temp_dir.h"
#include "ui/native_commands/tests/scripted_window_service.h"

namespace halvo::native_commands {
namespace {
namespace window_transaction_test {

using namespace std::chrono_literals;
using test::ScriptedWindowService;

constexpr WindowRect kArea{0, 0, 1920, 1080};

// Holds a service, a state and a target that agree on identity and pid, so a run succeeds unless
// the test spoils one of them. `state` lives across runs and carries the retained layouts; a new
// instance starts with none.
struct Transactions {
  std::shared_ptr<ScriptedWindowService> service = std::make_shared<ScriptedWindowService>();
  std::shared_ptr<TransactionState> state = std::make_shared<TransactionState>();
  CapturedTarget target{"token-1", "identity-1", "Editor", 4242};
  std::optional<std::pair<double, double>> spacing;

  Transactions() {
    service->snapshot_reply.identity = target.identity;
    service->snapshot_reply.pid = target.pid;
    service->snapshot_reply.work_areas = {kArea};
    // The layout from before any change, and so the one a restore has to bring back.
    service->snapshot_reply.frames = {{100, 100, 400, 300}};
  }
  TransactionOutcome run(WindowAction action) {
    // Each run gets its own cancel flag, initially false, so one run cannot cancel the next.
    return run_window_transaction({service, state, target, std::make_shared<std::atomic<bool>>(false), action, spacing});
  }
  std::string status(WindowAction action) { return outcome_status(run(action)); }
};

TEST(WindowTransaction, TheReceiptIsReadForWhatItProves) {
  using A = WindowAction;
  struct Case {
    const char* what;
    A action;
    std::function<void(WindowReceipt&)> receipt;
    std::string_view status;
  };
  // An offset of 2 units still verifies and 3 does not. A space move is judged by `dispatched`:
  // the undispatched case fails although `observed` is still true from the scripted receipt. The
  // case with the service's text also has a foreign identity, which shows that the text is looked
  // at first.
  const Case cases[] = {
      {"observed 2 units off", A::left_half, [](WindowReceipt& r) { r.windows[0].observed->x += 2.0; }, kArrangementVerified},
      {"observed 3 units off", A::left_half, [](WindowReceipt& r) { r.windows[0].observed->x += 3.0; }, kUnobserved},
      {"no observed flag", A::left_half, [](WindowReceipt& r) { r.observed = false; }, kUnobserved},
      {"a window unobserved", A::left_half, [](WindowReceipt& r) { r.windows[0].observed_flag = false; }, kUnobserved},
      {"no window entries", A::left_half, [](WindowReceipt& r) { r.windows.clear(); }, kUnobserved},
      {"no process id", A::left_half, [](WindowReceipt& r) { r.pid.reset(); }, kReceiptForeign},
      {"another identity", A::maximize, [](WindowReceipt& r) { r.identity = "identity-2"; }, kReceiptForeign},
      {"the service's own text wins", A::left_half,
       [](WindowReceipt& r) {
         r.text = "The compositor is busy.";
         r.identity = "identity-2";
       },
       "The compositor is busy."},
      {"a dispatched space move", A::next_space, [](WindowReceipt& r) { r.dispatched = true; }, kWorkspaceRequestSent},
      {"an undispatched space move", A::next_space, [](WindowReceipt& r) { r.dispatched = false; }, kUnobserved},
      {"a seen fullscreen toggle", A::toggle_fullscreen, [](WindowReceipt& r) { r.observed = true; }, kArrangementVerified},
      {"an unseen fullscreen toggle", A::toggle_fullscreen, [](WindowReceipt& r) { r.observed = false; }, kUnobserved},
  };
  for (const Case& c : cases) {
    // New for each case, so that neither a retained layout nor a receipt hook carries over.
    Transactions t;
    t.service->shape_receipt = c.receipt;
    const TransactionOutcome outcome = t.run(c.action);
    EXPECT_EQ(outcome_status(outcome), c.status) << c.what;
    // `message` is filled only for a problem. For a verified arrangement or a sent space request
    // it stays empty, and `outcome_status` supplies the sentence.
    EXPECT_EQ(outcome.message.has_value(), c.status != kArrangementVerified && c.status != kWorkspaceRequestSent) << c.what;
  }
}

TEST(WindowTransaction, RestoreBringsBackTheFramesFromBeforeTheFirstChange) {
  Transactions t;
  const std::vector<WindowRect> original = t.service->snapshot_reply.frames;
  // Nothing has been changed yet, so there is no layout to go back to.
  EXPECT_EQ(t.status(WindowAction::restore), kNoRetainedLayout);
  EXPECT_EQ(t.status(WindowAction::left_half), kArrangementVerified);
  // Lets the next snapshot show the window where the first arrangement put it, as a real desktop
  // would. Without this the second run would see the original frame again, and the test could not
  // tell whether the right half had overwritten the retained layout.
  t.service->snapshot_reply.frames = t.service->applied.back();
  EXPECT_EQ(t.status(WindowAction::right_half), kArrangementVerified);
  ASSERT_EQ(t.service->applied.size(), 2u);
  EXPECT_NE(t.service->applied[0], t.service->applied[1]);
  // An unverified restore keeps what it would bring back.
  t.service->shape_receipt = [](WindowReceipt& r) { r.observed = false; };
  EXPECT_EQ(t.status(WindowAction::restore), kUnobserved);
  // Clears the hook so that the next restore is reported as observed.
  t.service->shape_receipt = {};
  EXPECT_EQ(t.status(WindowAction::restore), kArrangementVerified);
  // Two arrangements were made, yet one restore goes back past both, because only the frames from
  // before the first are retained.
  EXPECT_EQ(t.service->applied.back(), original);
  EXPECT_TRUE(t.service->restores.back());
  // The verified restore dropped its entry, so a second one finds nothing.
  EXPECT_EQ(t.status(WindowAction::restore), kNoRetainedLayout);
}

TEST(WindowTransaction, RefusalsComeBeforeAnythingIsApplied) {
  // One value of each pair is an accepted 1.0, so the other alone causes the refusal: 0.2 is too
  // small and 3.5 too large. NaN needs its own case because every ordered comparison with it is
  // false, so a plain "below minimum or above maximum" check would let it pass.
  for (const auto& spacing : {std::pair{0.2, 1.0}, std::pair{1.0, 3.5}, std::pair{std::nan(""), 1.0}}) {
    Transactions t;
    t.spacing = spacing;
    EXPECT_EQ(t.status(WindowAction::left_half), kSpacingRange);
    EXPECT_TRUE(t.service->applied.empty());
  }
  {
    Transactions t;
    t.service->snapshot_reply.pid = 1;
    EXPECT_EQ(t.status(WindowAction::left_half), kTargetChanged);
    // A snapshot without a pid counts as a changed target, just like one with another pid.
    t.service->snapshot_reply.pid.reset();
    EXPECT_EQ(t.status(WindowAction::next_space), kTargetChanged);
    // Puts the matching pid back, so that the service's text is the only reason left to refuse.
    t.service->snapshot_reply.pid = t.target.pid;
    t.service->snapshot_reply.text = "The window target is no longer available.";
    EXPECT_EQ(t.status(WindowAction::left_half), "The window target is no longer available.");
    EXPECT_TRUE(t.service->applied.empty());
    // The space move above was refused as well, and it would not show up in `applied`.
    EXPECT_EQ(t.service->specials, 0);
  }
  {
    // Cancelled before it began: not even a snapshot.
    Transactions t;
    auto cancel = std::make_shared<std::atomic<bool>>(true);
    const auto outcome = run_window_transaction({t.service, t.state, t.target, cancel, WindowAction::left_half, {}});
    EXPECT_EQ(outcome.message, std::string(kCancelledBeforeExecution));
    // The flag is looked at before the service is asked for anything.
    EXPECT_EQ(t.service->snapshots, 0);
  }
  {
    // A second transaction while one holds the lock fails at once.
    Transactions t;
    std::unique_lock<std::mutex> held(t.state->lock);
    EXPECT_EQ(t.status(WindowAction::left_half), kTransactionBusy);
    // The lock is tried ahead of the snapshot, so a busy transaction leaves the service untouched.
    EXPECT_EQ(t.service->snapshots, 0);
  }
}

TEST(WindowTransaction, TheRetainedLayoutsHoldTwoHundredTargets) {
  Transactions t;
  for (int i = 0; i < 200; ++i) {
    // Target and snapshot change together; if only one did, the run would end in `kTargetChanged`
    // before it retained anything.
    t.service->snapshot_reply.identity = t.target.identity = fmt::format("identity-{}", i);
    // Each new identity retains one layout, so after the loop identity-0 to identity-199 fill all
    // 200 places.
    ASSERT_EQ(t.status(WindowAction::maximize), kArrangementVerified) << i;
  }
  // Compared after the refusal: an arrangement whose old layout cannot be retained must not be
  // applied, since it could not be undone.
  const std::size_t applied = t.service->applied.size();
  t.service->snapshot_reply.identity = t.target.identity = "identity-200";
  EXPECT_EQ(t.status(WindowAction::maximize), kRetainedLimit);
  EXPECT_EQ(t.service->applied.size(), applied);
  // A target that already has its entry keeps working, and a verified restore makes room.
  t.service->snapshot_reply.identity = t.target.identity = "identity-7";
  EXPECT_EQ(t.status(WindowAction::left_half), kArrangementVerified);
  // Drops the entry of identity-7, which takes the count from 200 to 199, so identity-200 now fits
  // where it was refused before.
  EXPECT_EQ(t.status(WindowAction::restore), kArrangementVerified);
  t.service->snapshot_reply.identity = t.target.identity = "identity-200";
  EXPECT_EQ(t.status(WindowAction::maximize), kArrangementVerified);
}

// --- The window actions service over the stand-in compositor ---

namespace fs = std::filesystem;

struct Desktop {
  halvo::testing::TempDir runtime;
  std::unique_ptr<halvo::testing::StandInCompositor> compositor;
  pid_t app = -1;

  Desktop() {
    ChildSpec launch;
    launch.program = "sleep";
    launch.args = {"120"};
    app = spawn_child(launch).value().pid;
    // The directory name has to equal the instance signature set below, because the socket path is
    // built from the two environment variables.
    fs::create_directories(runtime / "hypr/wincmd");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "wincmd", 1);
    // Both variables must be set before this line, since `socket_path` reads them, and the
    // compositor has to exist before the service first asks it something.
    compositor = std::make_unique<halvo::testing::StandInCompositor>(*hyprland::socket_path());
    // Doubled braces are fmt's escape for single ones. The position and size here make up the
    // frame {100, 100, 400, 300} that the restore is checked against.
    compositor->set_clients(fmt::format(
        R"([{{"address":"0xb1","pid":{},"stableId":"51","class":"editor","title":"Notes","at":[100,100],)"
        R"("size":[400,300],"floating":true,"mapped":true,"hidden":false,"focusHistoryID":0}}])",
        app));
    compositor->set_monitors(R"([{"x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,0,0,0]}])");
    compositor->set_active_window(fmt::format(R"({{"address":"0xb1","pid":{}}})", app));
    compositor->set_apply_geometry(true);
    // These stores are not part of a `Desktop` and would outlast it, so targets and tiled layouts
    // from an earlier test are cleared here.
    window_actions::reset_target_store_for_test();
    window_actions::reset_tiled_store_for_test();
  }
  // Waiting after the kill reaps the child, so no zombie is left behind.
  ~Desktop() {
    ::kill(app, SIGKILL);
    (void)wait_child(app, 5s);
  }
};

TEST(DesktopWindowService, ACapturedWindowIsArrangedAndRestoredThroughTheCompositor) {
  Desktop desktop;
  auto service = desktop_window_service();
  const FocusQuery focused = service->focused_window();
  // Fatal, because `std::get` on the next line would throw if the query held an error or nothing.
  ASSERT_TRUE(std::holds_alternative<FocusedApplication>(focused));
  EXPECT_EQ(std::get<FocusedApplication>(focused).pid, static_cast<std::uint32_t>(desktop.app));
  auto target = service->capture(static_cast<std::uint32_t>(desktop.app), {});
  ASSERT_TRUE(target) << target.error().message;
  // The target is named after the window's title, not after its class "editor".
  EXPECT_EQ(target->name, "Notes");
  auto listed = service->list(target->token);
  ASSERT_TRUE(listed) << listed.error().message;
  ASSERT_EQ(listed->windows.size(), 1u);
  EXPECT_EQ(listed->windows[0], (TargetWindow{"Notes", "editor", 0}));

  // One state for all the runs below: the left half retains the first layout, maximize leaves it
  // alone, and the restore uses it up.
  auto state = std::make_shared<TransactionState>();
  const auto run = [&](WindowAction action) {
    return run_window_transaction({service, state, *target, std::make_shared<std::atomic<bool>>(false), action, {}});
  };
  EXPECT_EQ(outcome_status(run(WindowAction::left_half)), kArrangementVerified);
  EXPECT_NE(desktop.compositor->clients().find(R"("at":[)"), std::string::npos);
  EXPECT_EQ(outcome_status(run(WindowAction::maximize)), kArrangementVerified);
  EXPECT_EQ(outcome_status(run(WindowAction::restore)), kArrangementVerified);
  // Asks the service afresh instead of relying on the receipt, so the restored frame is confirmed
  // by what the compositor reports now.
  auto snapshot = service->snapshot(target->token, std::atomic<bool>{false});
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  EXPECT_EQ(snapshot->frames, (std::vector<WindowRect>{{100, 100, 400, 300}}));
  EXPECT_EQ(outcome_status(run(WindowAction::restore)), kNoRetainedLayout);
  // A space move is handed over but never claimed.
  EXPECT_EQ(outcome_status(run(WindowAction::next_space)), kWorkspaceRequestSent);
}

}  // namespace window_transaction_test
}  // namespace
}  // namespace halvo::native_commands
