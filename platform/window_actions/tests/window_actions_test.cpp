// Window targets and actions against the stand-in compositor, with windows owned by real
// child processes.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "platform/window_actions/actions.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/temp_dir.h"

namespace halvo::window_actions {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInCompositor;
using halvo::testing::TempDir;

// Gives the process-table checks a live process of the current user to read. The destructor kills
// and reaps it; the 120 second limit ends it even if the destructor does not run.
struct SleepingChild {
  pid_t pid = -1;
  SleepingChild() {
    ChildSpec launch;
    launch.program = "sleep";
    launch.args = {"120"};
    pid = spawn_child(launch).value().pid;
  }
  ~SleepingChild() {
    ::kill(pid, SIGKILL);
    (void)wait_child(pid, 5s);
  }
};

// Builds one window entry as JSON. `extra` is pasted directly after the focus number, so it must
// be empty or begin with a comma. The title derives from the address: 0xa1 is titled "Doc 0xa1".
std::string client(pid_t pid, const std::string& address, const std::string& stable, int focus,
                   const std::string& extra = "") {
  return fmt::format(
      R"({{"address":"{}","pid":{},"stableId":"{}","class":"editor","title":"Doc {}","at":[0,0],"size":[400,300],)"
      R"("mapped":true,"hidden":false,"focusHistoryID":{}{}}})",
      address, pid, stable, address, focus, extra);
}

// Members are destroyed in reverse order, so the child ends first, then the compositor goes, and
// the directory that holds its socket goes last. Keep `runtime` declared before `compositor`.
struct Session {
  TempDir runtime;
  std::unique_ptr<StandInCompositor> compositor;
  SleepingChild app;
  Session() {
    // The last path component has to equal the instance signature set below, since Hyprland's
    // socket lives in a directory of that name.
    fs::create_directories(runtime / "hypr/actions");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "actions", 1);
    // Must come after both environment variables are set, because the socket path is derived from
    // them.
    compositor = std::make_unique<StandInCompositor>(*hyprland::socket_path());
    // Only 0xa1 is fullscreen, so an apply has one more command to send for it than for 0xa2.
    // Neither entry says it is floating.
    compositor->set_clients("[" + client(app.pid, "0xa1", "11", 0, R"(,"fullscreen":1)") + "," +
                            client(app.pid, "0xa2", "22", 1) + "]");
    compositor->set_monitors(R"([{"x":0,"y":0,"width":3840,"height":2160,"scale":2,"transform":1,"reserved":[0,30,0,0]}])");
    // Both stores outlive a test within the process, so targets, poison or tiled windows left by
    // an earlier one would otherwise carry over.
    reset_target_store_for_test();
    reset_tiled_store_for_test();
  }
  json::Value request(const std::string& text) { return *json::parse(text); }
  // gtest's fatal assertions cannot be used in a function that returns a value, so a failed
  // capture is recorded with ADD_FAILURE and an empty target is returned. Doubled braces in the
  // request are fmt's escape for single ones.
  WindowTarget capture_both() {
    std::atomic<bool> cancel{false};
    auto outcome = run(request(fmt::format(R"({{"operation":"capture","pid":{},"selected":[0,1]}})", app.pid)), cancel);
    if (!outcome) {
      ADD_FAILURE() << outcome.error().message;
      return {};
    }
    return *outcome->target;
  }
  // The compositor's log also holds queries such as j/clients; this keeps the commands, in the
  // order they arrived, so that tests can compare whole sequences.
  std::vector<std::string> dispatches() {
    std::vector<std::string> out;
    for (const auto& r : compositor->requests())
      if (r.starts_with("eval ")) out.push_back(r);
    return out;
  }
};

// The full script expected around an expression. Tests compare entire strings, so any change to
// the wording or spacing of the real wrapper must be repeated here.
std::string wrapped(const std::string& expression) {
  return "eval local r=hl.dispatch(" + expression +
         "); if not r or r.ok ~= true then error('Halvo window request refused') end";
}

TEST(WindowActions, CaptureThenApplyMovesBothWindowsVerifiedBeforeEveryDispatch) {
  Session session;
  session.compositor->set_apply_geometry(true);
  WindowTarget target = session.capture_both();
  EXPECT_EQ(target.windows, (std::vector<std::string>{"0xa1", "0xa2"}));
  EXPECT_EQ(target.title, "Doc 0xa1");
  EXPECT_TRUE(target.identity_text.starts_with(fmt::format("{}:{}:", session.app.pid, ::geteuid())));
  EXPECT_TRUE(target.identity_text.ends_with(":0xa1:11,0xa2:22"));

  std::atomic<bool> cancel{false};
  // The first frame is an object and the second an array of x, y, width and height, so both
  // accepted forms are covered. The halves 10.5 and -10.5 must go out as 11 and -11.
  auto applied = run(session.request(fmt::format(
                         R"({{"operation":"apply","token":"{}","frames":[{{"x":10.5,"y":-10.5,"width":800,"height":600}},[900,20,700,500]]}})",
                         target.token)),
                     cancel);
  ASSERT_TRUE(applied) << applied.error().message;
  // Each window is finished before the next begins: float, resize, move. Fullscreen is cleared
  // first for 0xa1 alone, which makes four commands for it and three for 0xa2.
  const std::vector<std::string> expected = {
      wrapped(R"(hl.dsp.window.fullscreen_state({internal=0,client=0,action="set",window="address:0xa1"}))"),
      wrapped(R"(hl.dsp.window.float({action="enable",window="address:0xa1"}))"),
      wrapped(R"(hl.dsp.window.resize({x=800,y=600,relative=false,window="address:0xa1"}))"),
      wrapped(R"(hl.dsp.window.move({x=11,y=-11,relative=false,window="address:0xa1"}))"),
      wrapped(R"(hl.dsp.window.float({action="enable",window="address:0xa2"}))"),
      wrapped(R"(hl.dsp.window.resize({x=700,y=500,relative=false,window="address:0xa2"}))"),
      wrapped(R"(hl.dsp.window.move({x=900,y=20,relative=false,window="address:0xa2"}))"),
  };
  EXPECT_EQ(session.dispatches(), expected);
  // Each dispatch was preceded by a fresh window list (the re-verification).
  auto log = session.compositor->requests();
  // Starts at 1 because every step looks at the entry before it.
  for (std::size_t i = 1; i < log.size(); ++i)
    if (log[i].starts_with("eval ")) { EXPECT_EQ(log[i - 1], "j/clients") << i; }
  ASSERT_EQ(applied->applied.size(), 2u);
  EXPECT_EQ(applied->applied[0].observed, (WindowRect{11, -11, 800, 600}));
  EXPECT_EQ(applied->applied[1].observed, (WindowRect{900, 20, 700, 500}));
}

TEST(WindowActions, ObservationGivesUpAfterTwelveChecks) {
  Session session;
  WindowTarget target = session.capture_both();
  std::atomic<bool> cancel{false};
  auto applied = run(session.request(fmt::format(
                         R"({{"operation":"apply","token":"{}","frames":[[10,10,800,600],[900,20,700,500]]}})", target.token)),
                     cancel);
  ASSERT_TRUE(applied) << applied.error().message;
  EXPECT_EQ(applied->applied[0].observed, (WindowRect{0, 0, 400, 300}));
  auto log = session.compositor->requests();
  // Searches from the end, so the range from rbegin to this iterator holds exactly the requests
  // that followed the last dispatch.
  auto last_dispatch = std::find_if(log.rbegin(), log.rend(), [](const std::string& r) { return r.starts_with("eval "); });
  // After the last dispatch: 12 observations, then the final resolution and check (two lists).
  EXPECT_EQ(std::count(log.rbegin(), last_dispatch, std::string("j/clients")), 12 + 2);
}

// The steps share one target, one cancel flag and one log, so their order matters: the refusals
// come first, while the log must still be free of dispatches.
TEST(WindowActions, ApplyRefusalsAndCancellation) {
  Session session;
  WindowTarget target = session.capture_both();
  std::atomic<bool> cancel{false};
  auto apply = [&](const std::string& frames) {
    return run(session.request(fmt::format(R"({{"operation":"apply","token":"{}","frames":{}}})", target.token, frames)),
               cancel);
  };
  // In turn: one frame for two windows, a width half a unit over the limit, a width of zero, and
  // an object where an array is needed.
  EXPECT_EQ(apply("[[0,0,10,10]]").error().message, "The original window selection changed.");
  EXPECT_EQ(apply("[[0,0,1000000.5,10],[0,0,10,10]]").error().message, "The original window selection changed.");
  EXPECT_EQ(apply("[[0,0,0,10],[0,0,10,10]]").error().message, "The original window selection changed.");
  EXPECT_EQ(apply("{}").error().message, "The planned frames are invalid.");
  // The valid second frames were not applied either: a single bad frame stops the request before
  // any window is touched.
  EXPECT_TRUE(session.dispatches().empty());

  // Cancelled after the first window's move: the second window gets no dispatch.
  session.compositor->on_dispatch([&](const std::string& script, StandInCompositor&) {
    // Runs while apply is still in progress, so the flag rises between the first window's last
    // command and the second window's first.
    if (script.find("window.move(") != std::string::npos) cancel = true;
  });
  // A width of exactly 1,000,000 is accepted, so the request gets as far as its dispatches and
  // fails through cancellation instead.
  EXPECT_EQ(apply("[[0,0,1000000,10],[0,0,10,10]]").error().message, "Window action cancelled.");
  for (const auto& d : session.dispatches()) EXPECT_EQ(d.find("0xa2"), std::string::npos) << d;

  // "ok." is no acknowledgement.
  cancel = false;
  // Without removing the hook, the next move command would raise the cancel flag again.
  session.compositor->on_dispatch({});
  session.compositor->set_dispatch_reply("ok.");
  EXPECT_EQ(apply("[[0,0,10,10],[0,0,10,10]]").error().message,
            "Hyprland did not acknowledge the window request; inspect the session before retrying: ok.");
}

// 0xa1 is tiled and 0xa2 floats. The first apply floats both and remembers which was tiled; the
// restore then sends 0xa1 a single float disable and no frame, while 0xa2 is put back by its
// frame.
TEST(WindowActions, RestoreRetilesWindowsThatWereTiled) {
  Session session;
  session.compositor->set_clients("[" + client(session.app.pid, "0xa1", "11", 0) + "," +
                                  client(session.app.pid, "0xa2", "22", 1, R"(,"floating":true)") + "]");
  WindowTarget target = session.capture_both();
  std::atomic<bool> cancel{false};
  const std::string frames = R"([[0,0,10,10],[5,5,20,20]])";
  ASSERT_TRUE(run(session.request(fmt::format(R"({{"operation":"apply","token":"{}","frames":{}}})", target.token, frames)), cancel));
  // Marks where the restore's commands begin in the log, so that those of the first apply are left
  // out of the comparison.
  auto before = session.dispatches().size();
  auto restored = run(session.request(fmt::format(R"({{"operation":"apply","token":"{}","frames":{},"restore":true}})",
                                                  target.token, frames)),
                      cancel);
  ASSERT_TRUE(restored) << restored.error().message;
  auto after = session.dispatches();
  const std::vector<std::string> expected = {
      wrapped(R"(hl.dsp.window.float({action="disable",window="address:0xa1"}))"),
      wrapped(R"(hl.dsp.window.float({action="enable",window="address:0xa2"}))"),
      wrapped(R"(hl.dsp.window.resize({x=20,y=20,relative=false,window="address:0xa2"}))"),
      wrapped(R"(hl.dsp.window.move({x=5,y=5,relative=false,window="address:0xa2"}))"),
  };
  EXPECT_EQ(std::vector<std::string>(after.begin() + static_cast<std::ptrdiff_t>(before), after.end()), expected);
}

// Runs from a valid target through each way it can stop matching. Later steps replace the window
// list and finally poison the store, so a new check that needs the original windows belongs near
// the top.
TEST(WindowTargets, IdentityChecks) {
  Session session;
  WindowTarget target = session.capture_both();
  const auto request = session.request(fmt::format(R"({{"token":"{}"}})", target.token));
  ASSERT_TRUE(resolve_target(request));
  EXPECT_EQ(resolve_target(session.request("{}")).error().message, "The window target is missing.");
  EXPECT_EQ(resolve_target(session.request(R"({"token":"nope"})")).error().message,
            "The window target is no longer available.");
  // Closed and reopened at the same address: a new stable id.
  session.compositor->set_clients("[" + client(session.app.pid, "0xa1", "33", 0) + "," +
                                  client(session.app.pid, "0xa2", "22", 1) + "]");
  // The pid and address still match; only the id changed from 11 to 33, so the stable id alone
  // causes the refusal.
  EXPECT_EQ(resolve_target(request).error().message, "The original window identity changed.");
  std::atomic<bool> cancel{false};
  EXPECT_EQ(run(session.request(R"({"operation":"dance"})"), cancel).error().message, "This window operation is unknown.");
  // The application has two windows, with indexes 0 and 1, so index 5 selects nothing.
  EXPECT_EQ(run(session.request(fmt::format(R"({{"operation":"capture","pid":{},"selected":[5]}})", session.app.pid)), cancel)
                .error()
                .message,
            "A selected window is no longer available.");
  // No listed window belongs to pid 1, so there is nothing to capture.
  EXPECT_EQ(run(session.request(R"({"operation":"capture","pid":1})"), cancel).error().message,
            "The application has no window to arrange.");
  // One more than kMaxChosenWindows. The count is tested before the process or the compositor is
  // consulted, and it gives the same message as an empty choice.
  std::vector<std::string> too_many(33, "0xa1");
  EXPECT_EQ(retain_target(session.app.pid, "x", too_many, nullptr, {}).error().message,
            "The application has no window to arrange.");
  EXPECT_EQ(retain_target(session.app.pid, "x", {}, nullptr, {}).error().message, "The application has no window to arrange.");

  // A target of a process that ended.
  SleepingChild other;
  session.compositor->set_clients("[" + client(other.pid, "0xb1", "44", 0) + "]");
  auto gone = retain_target(other.pid, "x", {"0xb1"}, nullptr, {});
  ASSERT_TRUE(gone) << gone.error().message;
  ::kill(other.pid, SIGKILL);
  (void)wait_child(other.pid, 5s);
  // The window is still listed, so the refusal comes from the process table. Reaping the child
  // matters: an ended process that has not been waited for keeps its entry, start time included.
  EXPECT_EQ(resolve_target(session.request(fmt::format(R"({{"token":"{}"}})", gone->token))).error().message,
            "The original window process changed or cannot be verified.");

  // Comes last because every later use of the store in this test would fail; the next Session
  // clears the mark.
  poison_target_store_for_test();
  EXPECT_EQ(resolve_target(request).error().message, "The window target store is unavailable.");
}

// One target more than kMaxTargets is retained, which forces exactly one eviction.
TEST(WindowTargets, StoreEvictsTheSmallestToken) {
  Session session;
  std::vector<std::string> tokens;
  for (int i = 0; i < 257; ++i) {
    // Retaining the same window again does not reuse the earlier entry: each call draws a new
    // token, so repeats are enough to fill the store.
    auto retained = retain_target(session.app.pid, "x", {"0xa2"}, nullptr, {});
    ASSERT_TRUE(retained) << retained.error().message;
    tokens.push_back(retained->token);
  }
  EXPECT_EQ(stored_tokens().size(), 256u);
  // The smallest among the first 256 was evicted to make room for the last.
  std::string smallest = *std::min_element(tokens.begin(), tokens.end() - 1);
  // The tokens come back sorted, as binary_search requires.
  auto stored = stored_tokens();
  EXPECT_FALSE(std::binary_search(stored.begin(), stored.end(), smallest));
  EXPECT_EQ(resolve_target(session.request(fmt::format(R"({{"token":"{}"}})", smallest))).error().message,
            "The window target is no longer available.");
  // Eviction happens before the insert, so the newest target survives even if its token is the
  // smallest of all.
  EXPECT_TRUE(std::binary_search(stored.begin(), stored.end(), tokens.back()));
}

TEST(WindowActions, SnapshotAndSpecial) {
  Session session;
  WindowTarget target = session.capture_both();
  std::atomic<bool> cancel{false};
  auto snapshot = run(session.request(fmt::format(R"({{"operation":"snapshot","token":"{}"}})", target.token)), cancel);
  ASSERT_TRUE(snapshot) << snapshot.error().message;
  ASSERT_EQ(snapshot->work_areas.size(), 1u);
  // Scale 2 turns 3840 by 2160 into 1920 by 1080, and transform 1 swaps the sides to 1080 by 1920.
  // The 30 reserved at the top moves y to 30 and leaves a height of 1890.
  EXPECT_EQ(snapshot->work_areas[0], (WindowRect{0, 30, 1080, 1890}));
  EXPECT_EQ(snapshot->frames.size(), 2u);

  auto toggle = run(session.request(fmt::format(R"({{"operation":"special","token":"{}","action":"toggle-fullscreen"}})",
                                                target.token)),
                    cancel);
  ASSERT_TRUE(toggle) << toggle.error().message;
  EXPECT_FALSE(toggle->completed);  // the stand-in never changes it
  auto space = run(session.request(fmt::format(R"({{"operation":"special","token":"{}","action":"next-space"}})",
                                               target.token)),
                   cancel);
  ASSERT_TRUE(space) << space.error().message;
  // Unlike the fullscreen toggle, whose effect is looked for, the workspace move counts as
  // completed once sent and is marked as not verifiable.
  EXPECT_TRUE(space->completed && space->unverifiable);
  auto d = session.dispatches();
  // The window is focused first because "e+1" is relative to the current workspace.
  EXPECT_EQ(d[d.size() - 2], wrapped(R"(hl.dsp.focus({window="address:0xa1"}))"));
  EXPECT_EQ(d.back(), wrapped(R"(hl.dsp.focus({workspace="e+1"}))"));
  EXPECT_EQ(run(session.request(fmt::format(R"({{"operation":"special","token":"{}","action":"spin"}})", target.token)), cancel)
                .error()
                .message,
            "This window action is unknown.");

  // Index 1 selects only 0xa2, yet the title remains that of 0xa1, so it does not follow the
  // selection. The identity text lists just the chosen window.
  auto native = capture_native_target(session.app.pid, {1});
  ASSERT_TRUE(native) << native.error().message;
  EXPECT_EQ(native->title, "Doc 0xa1");
  EXPECT_TRUE(native->identity_text.ends_with(":0xa2:22"));
}

// Edge values of the pure helpers; no compositor or child process is needed.
TEST(WindowActions, Figures) {
  EXPECT_EQ(round_coordinate(10.5), 11);
  EXPECT_EQ(round_coordinate(-10.5), -11);
  EXPECT_EQ(round_coordinate(std::nan("")), 0);
  EXPECT_EQ(round_coordinate(1e300), INT64_MAX);
  EXPECT_EQ(round_coordinate(-1e300), INT64_MIN);
  // A scale of 0 must be treated as no scaling, not divided by: the size stays 1920 by 1080 and
  // the offset of 100 is kept.
  Monitor unscaled{100, 0, 1920, 1080, 0, 0, {}};
  EXPECT_EQ(monitor_work_area(unscaled), (WindowRect{100, 0, 1920, 1080}));
  // The limit itself is allowed; half a unit more in width, or one unit beyond it on the negative
  // side of x, is not.
  EXPECT_TRUE(within_bounds({0, 0, 1'000'000, 10}));
  EXPECT_FALSE(within_bounds({0, 0, 1'000'000.5, 10}));
  EXPECT_FALSE(within_bounds({-1'000'001, 0, 10, 10}));
}

}  // namespace
}  // namespace halvo::window_actions
