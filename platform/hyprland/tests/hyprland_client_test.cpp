// The Hyprland client against the stand-in instance socket.

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "platform/hyprland/client.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::hyprland {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInCompositor;
using halvo::testing::TempDir;

// Set only for the copy of this program that ForeignUserCompositorIsRefused starts; its value is
// the socket path to serve.
constexpr char kForeignVariable[] = "HALVO_HYPRLAND_STAND_IN_ONCE";

// Runs during static initialisation, ahead of the tests. A process that finds the variable set
// serves the socket and exits with the result of serve_once, so the copy never runs a test itself.
// _Exit also skips static destructors and exit handlers.
[[maybe_unused]] const bool foreign_stand_in = [] {
  if (const char* path = std::getenv(kForeignVariable)) std::_Exit(halvo::testing::serve_once(path));
  return false;
}();

struct Session {
  TempDir runtime;
  std::unique_ptr<StandInCompositor> compositor;
  explicit Session(const std::string& signature = "test-instance") {
    fs::create_directories(runtime / ("hypr/" + signature));
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", signature.c_str(), 1);
    compositor = std::make_unique<StandInCompositor>(*socket_path());
  }
};

// A sleeping child whose process the focused-window check can verify.
struct SleepingChild {
  pid_t pid = -1;
  SleepingChild() {
    ChildSpec launch;
    launch.program = "sleep";
    launch.args = {"60"};
    // value() throws when the spawn fails, and the destructor then does not run. The initial -1
    // therefore never reaches kill, where it would address every process the caller may signal.
    pid = spawn_child(launch).value().pid;
  }
  ~SleepingChild() {
    ::kill(pid, SIGKILL);
    (void)wait_child(pid, 5s);
  }
};

// Walks socket_path() through accepted and refused pairs of instance signature and runtime
// directory, comparing the path text or the message. Nothing here creates /run/user/7 or a socket.
TEST(HyprlandClient, EnvironmentRules) {
  struct Case {
    std::optional<std::string> signature, runtime;
    std::string expected;  // empty: accepted
  };
  // The longest signature accepted, also the usual Linux limit for one file name; the
  // 256-character row below is one past it.
  const std::string permitted(255, 'a');
  // A dot inside a name is fine, as "a-b.c_D9" shows, but "." and ".." alone or a slash would make
  // the path lead to a different directory. An unset runtime directory counts as having no
  // session, while an empty or relative one gets its own message.
  const Case cases[] = {
      {permitted, "/run/user/7", ""},
      {"a-b.c_D9", "/run/user/7", ""},
      {std::string(256, 'a'), "/run/user/7", kNeedsSession},
      {"..", "/run/user/7", kNeedsSession},
      {".", "/run/user/7", kNeedsSession},
      {"a/b", "/run/user/7", kNeedsSession},
      {"", "/run/user/7", kNeedsSession},
      {std::nullopt, "/run/user/7", kNeedsSession},
      {"abc", std::nullopt, kNeedsSession},
      {"abc", "", kRuntimeNotAbsolute},
      {"abc", "run/user", kRuntimeNotAbsolute},
  };
  for (const auto& c : cases) {
    // An absent value must be unset, or the one from the previous row would still be in force.
    if (c.signature) ::setenv("HYPRLAND_INSTANCE_SIGNATURE", c.signature->c_str(), 1);
    else ::unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
    if (c.runtime) ::setenv("XDG_RUNTIME_DIR", c.runtime->c_str(), 1);
    else ::unsetenv("XDG_RUNTIME_DIR");
    auto path = socket_path();
    if (c.expected.empty()) {
      ASSERT_TRUE(path) << c.signature.value_or("(none)");
      EXPECT_EQ(*path, "/run/user/7/hypr/" + *c.signature + "/.socket.sock");
    } else {
      ASSERT_FALSE(path) << c.signature.value_or("(none)");
      EXPECT_EQ(path.error().message, c.expected);
    }
  }
}

// Checks the size limit at its edge, then the two later stages: the text check made by request()
// and the parsing made by window_list().
TEST(HyprlandClient, ReplyLimitsAndText) {
  Session session;
  // Blanks are no JSON value, yet request() returns them, because it hands back the raw reply
  // without parsing it.
  session.compositor->set_clients(std::string(kMaxReplyBytes, ' '));
  auto exact = request("j/clients");
  ASSERT_TRUE(exact) << exact.error().message;
  EXPECT_EQ(exact->size(), kMaxReplyBytes);
  session.compositor->set_clients(std::string(kMaxReplyBytes + 1, ' '));
  EXPECT_EQ(request("j/clients").error().message, kReplyOverLimit);
  // The byte 0xff never occurs in UTF-8. request() already refuses it, and window_list() passes
  // that same error on instead of reporting unreadable windows.
  session.compositor->set_clients("[\"\xff\"]");
  EXPECT_EQ(request("j/clients").error().message, kUnreadableText);
  EXPECT_EQ(window_list().error().message, kUnreadableText);
  // This is valid text but broken JSON, so the failure now comes from the parser.
  session.compositor->set_clients("[{]");
  EXPECT_EQ(window_list().error().message, kUnreadableWindows);
}

// The instance directory exists but no socket is in it, so connecting fails. Only the start of the
// message is compared, since the rest describes the cause.
TEST(HyprlandClient, NoCompositorListening) {
  TempDir runtime;
  fs::create_directories(runtime / "hypr/none");
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "none", 1);
  auto reply = request("j/clients");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("Hyprland did not answer: ")) << reply.error().message;
}

// A connected compositor that stays silent gets a different message from one that cannot be
// reached: it may already have acted on the request, so repeating it blindly could apply it twice.
// The 3 s delay must stay longer than the client's own wait.
TEST(HyprlandClient, SlowCompositorIsUncertain) {
  Session session;
  session.compositor->set_delay(3s);
  auto reply = request("j/clients");
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error().message.starts_with("The compositor result is uncertain: ")) << reply.error().message;
  EXPECT_TRUE(reply.error().message.ends_with(". Inspect the session before retrying."));
}

TEST(HyprlandClient, DispatchNeedsTheAcknowledgement) {
  Session session;
  auto address = *WindowAddress::parse("0x5a");
  auto expression = DispatchExpression::make_floating(address);
  struct Case {
    std::string reply;
    std::string expected;  // empty: success
  };
  // Surrounding blanks and line ends are ignored, but the rest must be exactly "ok", so "ok." is a
  // refusal. Only the first line of a refusal is quoted, without its carriage return, and an empty
  // reply leaves nothing after the colon.
  const Case cases[] = {
      {"ok", ""},
      {"ok\n", ""},
      {"  ok  ", ""},
      {"ok.", "Hyprland did not acknowledge the window request; inspect the session before retrying: ok."},
      {"refused here\r\nsecond line",
       "Hyprland did not acknowledge the window request; inspect the session before retrying: refused here"},
      {"", "Hyprland did not acknowledge the window request; inspect the session before retrying: "},
  };
  for (const auto& c : cases) {
    session.compositor->set_dispatch_reply(c.reply);
    auto result = dispatch(expression);
    if (c.expected.empty()) {
      EXPECT_TRUE(result) << c.reply;
    } else {
      EXPECT_EQ(result.error().message, c.expected);
    }
  }
  // Each case sent the same expression, so the last entry stands for them all. It shows the
  // wrapper that dispatch() adds: the evaluated code raises an error unless the result has ok set
  // to true, which keeps a refused dispatch from being answered as a success.
  auto log = session.compositor->requests();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(),
            "eval local r=hl.dispatch(hl.dsp.window.float({action=\"enable\",window=\"address:0x5a\"})); if not r or "
            "r.ok ~= true then error('Halvo window request refused') end");
}

TEST(HyprlandClient, WindowListKeepsVisibleWindowsInFocusOrder) {
  Session session;
  // 0x4 is hidden and 0x5 unmapped, so both drop out despite their focusHistoryID of 0. The rest
  // sort upwards: 0x6 with 0, then 0x2 and 0x3, which tie at 1 and keep their order in the reply,
  // then 0x1 with 2. Leaving out "hidden" and "mapped" counts as visible.
  session.compositor->set_clients(R"([
    {"address":"0x1","pid":10,"at":[0,0],"size":[1,1],"focusHistoryID":2},
    {"address":"0x2","pid":10,"at":[0,0],"size":[1,1],"focusHistoryID":1},
    {"address":"0x3","pid":10,"at":[0,0],"size":[1,1],"focusHistoryID":1},
    {"address":"0x4","pid":10,"at":[0,0],"size":[1,1],"focusHistoryID":0,"hidden":true},
    {"address":"0x5","pid":10,"at":[0,0],"size":[1,1],"focusHistoryID":0,"mapped":false},
    {"address":"0x6","pid":10,"at":[0,0],"size":[1,1],"focusHistoryID":0}])");
  auto list = window_list();
  ASSERT_TRUE(list) << list.error().message;
  std::vector<std::string> order;
  for (const auto& client : *list) order.push_back(client.address);
  EXPECT_EQ(order, (std::vector<std::string>{"0x6", "0x2", "0x3", "0x1"}));
}

TEST(HyprlandClient, MonitorDefaultsAndRefusals) {
  Session session;
  // The first monitor is an object without the optional values, which fall back to scale 1,
  // transform 0 and no reserved edges. The second is an array read by position: its fifth value is
  // the scale and its last the four reserved edges.
  session.compositor->set_monitors(R"([{"x":0,"y":0,"width":1920,"height":1080},[1920,0,1280,1024,1.5,1,[0,30,0,0]]])");
  auto list = monitors();
  ASSERT_TRUE(list) << list.error().message;
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].scale, 1.0);
  EXPECT_EQ((*list)[0].transform, 0);
  EXPECT_EQ((*list)[0].reserved, (std::array<double, 4>{}));
  EXPECT_EQ((*list)[1].scale, 1.5);
  EXPECT_EQ((*list)[1].reserved[1], 30);
  // The width is missing and has no default, so the whole list is refused instead of one monitor
  // being skipped.
  session.compositor->set_monitors(R"([{"x":0,"y":0,"height":1080}])");
  EXPECT_EQ(monitors().error().message, kUnreadableMonitors);
}

TEST(HyprlandClient, FocusedWindow) {
  Session session;
  SleepingChild child;
  struct Case {
    std::string reply;
    // Compared with the index of the variant that focused_window() returns, so reordering its
    // alternatives changes what these numbers mean.
    int outcome;  // 0 none, 1 found, 2 failed
  };
  // A window of the calling process itself counts as none, and so does a pid that is absent, not
  // positive or not a number. 4294967297 is 2^32 + 1: cut down to 32 bits it would become 1, the
  // pid of init, so it must be rejected by range. Only a reply that is not JSON is a failure.
  const Case cases[] = {
      {fmt::format(R"({{"pid":{}}})", ::getpid()), 0},
      {R"({"pid":0})", 0},
      {R"({"pid":-4})", 0},
      {R"({"pid":"12"})", 0},
      {R"({"pid":4294967297})", 0},
      {R"({})", 0},
      {fmt::format(R"({{"address":"0x1","pid":{}}})", child.pid), 1},
      {"not json", 2},
  };
  for (const auto& c : cases) {
    session.compositor->set_active_window(c.reply);
    auto focused = focused_window();
    ASSERT_EQ(static_cast<int>(focused.index()), c.outcome) << c.reply;
    if (c.outcome == 1) {
      const auto& found = std::get<FoundWindow>(focused);
      EXPECT_EQ(found.pid, child.pid);
      EXPECT_EQ(found.identity.uid, ::geteuid());
      EXPECT_EQ(found.start_ticks, static_cast<double>(found.identity.start_ticks));
      // Reads the start time afresh from the process table. Together with the pid it identifies
      // the process, since a pid alone can be used again after its owner ends.
      EXPECT_EQ(process_table::check_process_identity(child.pid), found.identity.start_ticks);
    }
    if (c.outcome == 2) {
      EXPECT_EQ(std::get<FocusFailed>(focused).message, kUnreadableFocused);
    }
  }
  // A window of a process that is gone fails with the verification's message.
  ::kill(child.pid, SIGKILL);
  (void)wait_child(child.pid, 5s);
  // The wait above matters: until it is reaped, a killed child remains in the process table as a
  // zombie. The pid is well formed, so the result is a failure and not "none" as for pid 0.
  session.compositor->set_active_window(fmt::format(R"({{"pid":{}}})", child.pid));
  auto gone = focused_window();
  ASSERT_TRUE(std::holds_alternative<FocusFailed>(gone));
  EXPECT_EQ(std::get<FocusFailed>(gone).message, process_table::kStartUnreadable);
}

// Copies the running test program to a place where another user can execute it, as the build
// directory may be closed to that user. The copy lies inside dir, which must therefore outlive the
// process started from it.
std::string program_for_other_users(const TempDir& dir) {
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  std::string copy = dir / "test-program";
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec |
                            fs::perms::group_read | fs::perms::group_exec);
  return copy;
}

TEST(HyprlandClient, ForeignUserCompositorIsRefused) {
  // Only root can start a process under a different user ID.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a stand-in as another user";
  TempDir runtime;
  // User 65534 has to create the socket here. New directories are subject to the umask, so each
  // level is opened explicitly.
  fs::permissions(runtime.path(), fs::perms::all);
  fs::create_directories(runtime / "hypr/foreign");
  fs::permissions(runtime / "hypr", fs::perms::all);
  fs::permissions(runtime / "hypr/foreign", fs::perms::all);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "foreign", 1);
  std::string path = *socket_path();
  TempDir program_dir;
  ChildSpec launch;
  launch.program = "setpriv";
  launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program_for_other_users(program_dir)};
  // This variable makes the static initialiser at the top serve the path in the copy instead of
  // running tests.
  launch.environment = std::vector<std::string>{std::string(kForeignVariable) + "=" + path};
  auto child = spawn_child(launch);
  ASSERT_TRUE(child);
  // The socket file appears when the child binds it; a request sent earlier would fail as
  // unanswered and not reach the owner check.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return fs::exists(path); }));
  // Root may connect whatever the mode of the socket, so the refusal has to come from comparing
  // the peer's user ID.
  EXPECT_EQ(request("j/clients").error().message, kNotOwnUserPeer);
  auto exit = wait_child(child->pid, 20s);
  ASSERT_TRUE(exit && *exit);
}

TEST(DispatchExpressions, TemplatesAndCheckedAddresses) {
  // Mixed case is chosen on purpose: the digits must reach the expression unchanged, without being
  // lowered.
  auto a = *WindowAddress::parse("0xAbC123");
  EXPECT_EQ(DispatchExpression::focus_window(a).text(), R"(hl.dsp.focus({window="address:0xAbC123"}))");
  EXPECT_EQ(DispatchExpression::neighbouring_workspace(WorkspaceStep::previous).text(), R"(hl.dsp.focus({workspace="e-1"}))");
  EXPECT_EQ(DispatchExpression::neighbouring_workspace(WorkspaceStep::next).text(), R"(hl.dsp.focus({workspace="e+1"}))");
  EXPECT_EQ(DispatchExpression::toggle_fullscreen(a).text(), R"(hl.dsp.window.fullscreen({window="address:0xAbC123"}))");
  EXPECT_EQ(DispatchExpression::leave_fullscreen(a).text(),
            R"(hl.dsp.window.fullscreen_state({internal=0,client=0,action="set",window="address:0xAbC123"}))");
  EXPECT_EQ(DispatchExpression::make_floating(a).text(),
            R"(hl.dsp.window.float({action="enable",window="address:0xAbC123"}))");
  EXPECT_EQ(DispatchExpression::make_tiled(a).text(),
            R"(hl.dsp.window.float({action="disable",window="address:0xAbC123"}))");
  EXPECT_EQ(DispatchExpression::resize(a, 800, 600).text(),
            R"(hl.dsp.window.resize({x=800,y=600,relative=false,window="address:0xAbC123"}))");
  // A negative coordinate keeps its sign, as a position may lie left of or above the origin.
  EXPECT_EQ(DispatchExpression::move(a, -20, 30).text(),
            R"(hl.dsp.window.move({x=-20,y=30,relative=false,window="address:0xAbC123"}))");

  // The bad values cover a missing prefix, missing digits, a capital X, 17 digits, a letter beyond
  // f and a trailing blank. The one with a quote and brackets would end the string in the template
  // and let further text follow as code.
  for (std::string_view bad : {"", "0x", "5a", "0X5a", "0x12345678901234567", "0x5g", "0x5a\"})", "0x5a "})
    EXPECT_FALSE(WindowAddress::parse(bad)) << bad;
  EXPECT_TRUE(WindowAddress::parse("0x1234567890abcdef"));
  EXPECT_TRUE(is_stable_id("DeadBeef"));
  EXPECT_FALSE(is_stable_id(""));
  // A stable ID has no prefix, so the "x" counts as a wrong digit.
  EXPECT_FALSE(is_stable_id("0x1"));
}

}  // namespace
}  // namespace halvo::hyprland
