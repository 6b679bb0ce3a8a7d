#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/compositor_window/exchange.h"
#include "platform/compositor_window/focused_window.h"
#include "platform/compositor_window/own_window.h"
#include "platform/compositor_window/placement_service.h"
#include "platform/compositor_window/records.h"
#include "platform/compositor_window/worker.h"
#include "testing/stand_ins/stand_in_compositor.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::compositor_window {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::TempDir;
using halvo::testing::wait_for;
using halvo::testing::StandInCompositor;

// Holds the socket path for the child that ExchangeBoundsAndPeers starts. When it is set, this
// program acts as a compositor instead of running tests.
constexpr char kForeignVariable[] = "HALVO_COMPOSITOR_STAND_IN_ONCE";

// The initializer runs before the tests start, so a child with the variable set serves its one
// connection and leaves through _Exit without running any test. The constant itself is not read;
// it exists for this side effect.
[[maybe_unused]] const bool foreign_stand_in = [] {
  if (const char* path = std::getenv(kForeignVariable)) std::_Exit(halvo::testing::serve_once(path));
  return false;
}();

// The own window as the compositor lists it; `overrides` replaces members (a JSON object text).
std::string client_json(const std::string& overrides = "{}", long pid = ::getpid()) {
  // The base record meets the own-window rules as it stands: this process's id, the application's
  // class, mapped, native Wayland, on an ordinary workspace. It is tiled and in no fullscreen
  // state, so a test needs to name just the members it changes.
  auto client = *json::parse(fmt::format(
      R"({{"address":"0x55aa01","pid":{},"class":"com.halvo.glaze.dev","mapped":true,"floating":false,"xwayland":false,)"
      R"("hidden":false,"at":[10,40],"size":[1280,800],"monitor":0,"fullscreen":0,"fullscreenClient":0,)"
      R"("workspace":{{"id":1,"name":"1"}},"title":"Halvo"}})",
      pid));
  auto changes = *json::parse(overrides);
  // A member is replaced as a whole, not merged: overriding "workspace" with a name alone also
  // drops its id.
  for (const auto& member : changes.as_object()) client.set(member.key, member.value);
  return *json::write(client);
}
const std::string kMonitors =
    R"([{"id":0,"name":"DP-1","x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,30,0,0]}])";

// A compositor instance laid out as the session has it.
struct Session {
  // Declared before the compositor and therefore destroyed after it, so the directory outlives the
  // socket that is served from it.
  TempDir runtime;
  std::string path;
  std::unique_ptr<StandInCompositor> compositor;
  // Changes the environment of the whole process, which later tests inherit. A test that needs
  // WAYLAND_DISPLAY sets it itself, since nothing is set for it here.
  Session() {
    fs::create_directories(runtime / "hypr/test-instance");
    ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
    ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance", 1);
    path = *socket_path_from_environment();
    compositor = std::make_unique<StandInCompositor>(path);
    compositor->set_clients("[" + client_json() + "]");
    compositor->set_monitors(kMonitors);
  }
};

// A copy of this test program that another user can run, wherever the build tree lives.
std::string program_for_other_users(const TempDir& dir) {
  // Another user needs search permission on the directory to reach the copy inside it; writing
  // stays with the owner.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  std::string copy = dir / "test-program";
  // /proc/self/exe is a symbolic link to the running program. Resolving it first copies the real
  // file, whatever the current directory is.
  fs::copy_file(fs::read_symlink("/proc/self/exe"), copy);
  fs::permissions(copy, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec | fs::perms::others_read |
                            fs::perms::others_exec);
  return copy;
}

// Three outcomes of the runtime directory: an absolute one becomes the prefix of the socket path,
// a relative one is refused, and an unset one gets a message of its own.
TEST(CompositorWindow, SocketPathFromTheEnvironment) {
  ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "abc", 1);
  EXPECT_EQ(socket_path_from_environment(), "/run/user/7/hypr/abc/.socket.sock");
  ::setenv("XDG_RUNTIME_DIR", "run", 1);
  EXPECT_EQ(socket_path_from_environment().error().message, "Compositor runtime directory must be absolute.");
  ::unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(socket_path_from_environment().error().message, "Missing compositor runtime directory.");
}

TEST(CompositorWindow, RecordsDecodeLeniently) {
  auto clients = decode_clients("[" + client_json() + "]");
  ASSERT_TRUE(clients) << clients.error().message;
  EXPECT_EQ((*clients)[0].workspace->name, "1");
  EXPECT_EQ((*clients)[0].at, (std::array<double, 2>{10, 40}));
  // An empty object is valid JSON, so it is the check for a top-level array that refuses it, and
  // the message has to name the expected list.
  auto not_list = decode_clients("{}");
  ASSERT_FALSE(not_list);
  EXPECT_TRUE(not_list.error().message.starts_with("invalid type: map, expected a compositor client list"));
  // The first two numbers fit the pair; the third has to make the record fail rather than be
  // dropped, even though unknown members are ignored.
  auto long_at = decode_clients(R"([{"at":[1,2,3]}])");
  ASSERT_FALSE(long_at);
  auto short_reserved = decode_monitors(
      R"([{"id":0,"x":0,"y":0,"width":1,"height":1,"scale":1,"transform":0,"reserved":[0,0,0]}])");
  ASSERT_FALSE(short_reserved);
  EXPECT_TRUE(short_reserved.error().message.starts_with("invalid length 3, expected an array of length 4"))
      << short_reserved.error().message;
  // The id is present, so the first required member that is absent in the order of the table is x,
  // and the message names it.
  auto missing = decode_monitors(R"([{"id":0}])");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().message.starts_with("missing field `x`"));
}

// Runs own_window_from over lists that differ from an accepted one in a named detail, so that each
// refusal is tied to its message.
TEST(CompositorWindow, OwnWindowRules) {
  struct Case {
    std::string clients;
    std::string error;  // empty: accepted
  };
  // Two equal records are still ambiguous. Records with another class or process id are not
  // candidates, so the search ends with none. An address needs at least one digit and must fit 64
  // bits: the long one has 17 hexadecimal digits, which makes 68 bits. A hidden window is refused
  // on an ordinary workspace but accepted on the application's hidden one, since that is the state
  // retained hiding leaves behind. The monitor must not be negative, and a fullscreen state of 4
  // lies just past the range 0 to 3.
  const std::vector<Case> cases = {
      {"[" + client_json() + "," + client_json() + "]", "The own compositor window is ambiguous."},
      {"[" + client_json(R"({"class":"other.app"})") + "]", "No admitted own-process compositor window."},
      {"[" + client_json("{}", ::getpid() + 1) + "]", "No admitted own-process compositor window."},
      {"[" + client_json(R"({"address":"0x"})") + "]", "The compositor returned an invalid own-window address."},
      {"[" + client_json(R"({"address":"0x12345678901234567"})") + "]",
       "The compositor returned an invalid own-window address."},
      {"[" + client_json(R"({"address":"0xABCDEF123456"})") + "]", ""},
      {"[" + client_json(R"({"workspace":{"name":""}})") + "]", "Missing own-window workspace."},
      {"[" + client_json(R"({"xwayland":true})") + "]", "The own Hyprland window must be mapped and native Wayland."},
      {"[" + client_json(R"({"hidden":true})") + "]", "The own Hyprland window must be mapped and native Wayland."},
      {"[" + client_json(R"({"hidden":true,"workspace":{"name":"special:halvo-hidden"}})") + "]", ""},
      {"[" + client_json(R"({"at":null})") + "]", "Missing own-window origin."},
      {"[" + client_json(R"({"size":[0,800]})") + "]", "Invalid own-window frame."},
      {"[" + client_json(R"({"monitor":-1})") + "]", "Missing own-window monitor."},
      {"[" + client_json(R"({"fullscreen":4})") + "]", "Missing or invalid own-window fullscreen state."},
      {"[" + client_json(R"({"fullscreenClient":null})") + "]",
       "Missing or invalid own-window client fullscreen state."},
  };
  for (const auto& c : cases) {
    auto clients = decode_clients(c.clients);
    // Every list here must decode, including the ones with a null member, so that a refusal below
    // comes from the window rules and not from the JSON layer.
    ASSERT_TRUE(clients) << c.clients;
    auto window = own_window_from(*clients, ::getpid());
    if (c.error.empty())
      EXPECT_TRUE(window) << c.clients << ": " << window.error().message;
    else
      EXPECT_EQ(window ? "<accepted>" : window.error().message, c.error) << c.clients;
  }
  // The table shows just that upper-case digits are accepted; this checks that they give the right
  // number and that "at" and "size" become one frame.
  auto window = own_window_from(*decode_clients("[" + client_json(R"({"address":"0xABCDEF123456"})") + "]"), ::getpid());
  EXPECT_EQ(window->address, 0xabcdef123456u);
  EXPECT_EQ(window->frame, (Frame{10, 40, 1280, 800}));
}

// The geometry a monitor reports is in its own pixels and unrotated; these cases follow it to the
// logical frame and to the usable area.
TEST(CompositorWindow, MonitorGeometry) {
  auto rotated = decode_monitors(
      R"([{"id":3,"x":0,"y":0,"width":3840,"height":2160,"scale":2,"transform":1,"reserved":[0,0,0,0]}])");
  auto geometry = own_monitor_from(*rotated, 3);
  ASSERT_TRUE(geometry) << geometry.error().message;
  // Scale 2 turns 3840 by 2160 into 1920 by 1080, and transform 1, a quarter turn, swaps the sides
  // to 1080 by 1920.
  EXPECT_EQ(geometry->logical, (Frame{0, 0, 1080, 1920}));

  auto plain = own_monitor_from(*decode_monitors(kMonitors), 0);
  ASSERT_TRUE(plain);
  // The 30 reserved at the top moves the origin down and shortens the area: y = 0 + 30 and height
  // = 1080 - 30 = 1050.
  EXPECT_EQ(plain->usable, (Frame{0, 30, 1920, 1050}));

  EXPECT_EQ(own_monitor_from(*decode_monitors(kMonitors), 1).error().message, "The own-window monitor is unavailable.");
  // Joins two copies of the list by cutting the closing bracket off the first and the opening
  // bracket off the second, which gives two monitors with id 0.
  auto twice = decode_monitors(kMonitors.substr(0, kMonitors.size() - 1) + "," + kMonitors.substr(1));
  EXPECT_EQ(own_monitor_from(*twice, 0).error().message, "Ambiguous own-window monitor.");
  // The geometry is otherwise valid, so the refusal is due to the disabled flag.
  auto disabled = decode_monitors(
      R"([{"id":0,"x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,0,0,0],"disabled":true}])");
  EXPECT_EQ(own_monitor_from(*disabled, 0).error().message, "Invalid own-window monitor geometry.");
  // Reserving 1080 of 1080 leaves a usable height of 0. The monitor itself is valid, hence the
  // separate message about the work area.
  auto eaten = decode_monitors(
      R"([{"id":0,"x":0,"y":0,"width":1920,"height":1080,"scale":1,"transform":0,"reserved":[0,1080,0,0]}])");
  EXPECT_EQ(own_monitor_from(*eaten, 0).error().message, "Invalid own-window usable work area.");

  EXPECT_FALSE(valid_rectangle({0, 0, 0, 10}));
  // Each number is within the limit, but the right edge is 999,999 + 2 = 1,000,001. The next line
  // sits exactly on the limit and passes, as the bound is inclusive.
  EXPECT_FALSE(valid_rectangle({999'999, 0, 2, 10}));
  EXPECT_TRUE(valid_rectangle({-1'000'000, 0, 1'000'000, 10}));
}

// Compares whole script texts, because the order of the calls matters as much as their content: a
// window leaves the state it is in before it enters the next one.
TEST(CompositorWindow, Scripts) {
  EXPECT_EQ(hide_script(0xABC),
            "eval local r=hl.dispatch(hl.dsp.window.move({workspace='special:halvo-hidden',follow=false,"
            "window='address:0xabc'})); if not r or r.ok ~= true then error('Halvo retained hide refused') end");
  // The values after the frame are monitor, fullscreen, fullscreen_client, floating and
  // on_hidden_workspace. The window is thus maximised in both the compositor's and the client's
  // state.
  OwnWindow maximized{0x1f, {0, 0, 10, 10}, 0, 1, 1, false, false};
  EXPECT_EQ(placement_script(maximized, TargetMode::maximized, {}), std::nullopt);
  OwnWindow tiled{0x1f, {0, 0, 10, 10}, 0, 0, 0, false, false};
  EXPECT_EQ(placement_script(tiled, TargetMode::tiled, {}), std::nullopt);
  // The fullscreen state goes first, then the window floats, and then it is moved and resized.
  // Coordinates are rounded to whole numbers: 100.4 becomes 100 and 600.6 becomes 601.
  EXPECT_EQ(placement_script(maximized, TargetMode::floating, {100.4, -20, 800, 600.6}),
            "eval local function apply(d) local r=hl.dispatch(d) if not r or r.ok ~= true then error('Halvo geometry "
            "refused') end end;"
            "apply(hl.dsp.window.fullscreen_state({window='address:0x1f',internal=0,client=0,action='set',layout_aware=false}));"
            "apply(hl.dsp.window.float({window='address:0x1f',action='set'}));"
            "apply(hl.dsp.window.move({window='address:0x1f',x=100,y=-20,relative=false}));"
            "apply(hl.dsp.window.resize({window='address:0x1f',x=800,y=601,relative=false}));");
  OwnWindow floating{0x1f, {0, 0, 10, 10}, 0, 0, 0, true, false};
  // The frame is empty here because the target state decides the size; the script contains no move
  // or resize. Floating is unset before the window is maximised.
  EXPECT_EQ(placement_script(floating, TargetMode::maximized, {}),
            "eval local function apply(d) local r=hl.dispatch(d) if not r or r.ok ~= true then error('Halvo geometry "
            "refused') end end;"
            "apply(hl.dsp.window.float({window='address:0x1f',action='unset'}));"
            "apply(hl.dsp.window.fullscreen_state({window='address:0x1f',internal=1,client=1,action='set',layout_aware=false}));");
  // Fullscreen: a fullscreen window needs nothing; a maximised one leaves that state first.
  OwnWindow fullscreen{0x1f, {0, 0, 10, 10}, 0, 2, 2, false, false};
  EXPECT_EQ(placement_script(fullscreen, TargetMode::fullscreen, {}), std::nullopt);
  // Goes from state 1 to 2 by way of 0, so this direction needs two fullscreen calls, while a
  // floating window below needs its floating unset and one call.
  EXPECT_EQ(placement_script(maximized, TargetMode::fullscreen, {}),
            "eval local function apply(d) local r=hl.dispatch(d) if not r or r.ok ~= true then error('Halvo geometry "
            "refused') end end;"
            "apply(hl.dsp.window.fullscreen_state({window='address:0x1f',internal=0,client=0,action='set',layout_aware=false}));"
            "apply(hl.dsp.window.fullscreen_state({window='address:0x1f',internal=2,client=2,action='set',layout_aware=false}));");
  EXPECT_EQ(placement_script(floating, TargetMode::fullscreen, {}),
            "eval local function apply(d) local r=hl.dispatch(d) if not r or r.ok ~= true then error('Halvo geometry "
            "refused') end end;"
            "apply(hl.dsp.window.float({window='address:0x1f',action='unset'}));"
            "apply(hl.dsp.window.fullscreen_state({window='address:0x1f',internal=2,client=2,action='set',layout_aware=false}));");
  // The reverse direction is checked for having a script at all, not for its text.
  EXPECT_NE(placement_script(fullscreen, TargetMode::maximized, {}), std::nullopt);
}

// Checks the three limits on an exchange: the size of the reply, the time it may take, and the
// user who owns the other end. A plain successful read comes first, so the later refusals are not
// caused by the setup.
TEST(CompositorWindow, ExchangeBoundsAndPeers) {
  Session session;
  auto read = read_own_window(session.path);
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(session.compositor->requests(), (std::vector<std::string>{"j/clients"}));

  // One byte past the limit, and all spaces: the size message shows that the reply was refused for
  // its length before its content mattered.
  session.compositor->set_monitors(std::string(kMonitorsReplyLimitBytes + 1, ' '));
  EXPECT_EQ(read_own_monitor(session.path, 0).error().message, "Compositor response exceeded its size limit.");

  // Two seconds is far beyond the 250 milliseconds allowed. The delay is taken back afterwards so
  // that it does not affect the rest of the test.
  session.compositor->set_delay(2s);
  auto slow = read_own_window(session.path);
  ASSERT_FALSE(slow);
  EXPECT_EQ(slow.error().message, "The compositor did not answer within 250 milliseconds.");
  session.compositor->set_delay(0ms);

  // A compositor socket served by another user is not trusted.
  TempDir open;
  // The child runs as a different user and has to create its socket in this directory, so the
  // directory is opened to everybody.
  fs::permissions(open.path(), fs::perms::all);
  std::string foreign_path = open / "foreign.sock";
  ChildSpec launch;
  // setpriv switches to user and group 65534 and drops the supplementary groups before it runs the
  // program. Changing the user takes privileges, so the test depends on being run with them.
  launch.program = "setpriv";
  // Lives until the end of the test, past wait_child, so the copied program is not removed while
  // the child still runs.
  TempDir program_dir;
  launch.args = {"--reuid=65534", "--regid=65534", "--clear-groups", "--", program_for_other_users(program_dir)};
  launch.environment = std::vector<std::string>{std::string(kForeignVariable) + "=" + foreign_path};
  auto child = spawn_child(launch);
  ASSERT_TRUE(child);
  // The socket file appears once the child has got as far as serving; connecting earlier would
  // fail for a different reason than the one under test.
  ASSERT_TRUE(wait_for([&] { return fs::exists(foreign_path); }));
  auto foreign = exchange(foreign_path, "j/clients", kClientsReplyLimitBytes);
  EXPECT_FALSE(foreign);
  // A result that holds a value has no error to read, so the message is compared just in the
  // refused case, and the expectation above reports the other.
  if (!foreign) {
    EXPECT_EQ(foreign.error().message, "The compositor is not a verified own-user peer.");
  }
  // The stand-in still waits for its one connection when the check refused before writing.
  (void)exchange(foreign_path, "j/clients", kClientsReplyLimitBytes);
  auto exit = wait_child(child->pid, 20s);
  ASSERT_TRUE(exit && *exit);
}

// Plays a compositor that obeys the hide script: from then on it lists the window as hidden on the
// hidden workspace. Other scripts, such as geometry ones, leave the list as it is.
void hide_on_dispatch(const std::string& script, StandInCompositor& self) {
  if (script.find("special:halvo-hidden") == std::string::npos) return;
  self.set_clients("[" + client_json(R"({"hidden":true,"workspace":{"name":"special:halvo-hidden"}})") + "]");
}

// Drives the worker directly, without the service. The first argument of wait_hiding_result is the
// number of completions already seen, so it grows by one with each request: 0, 1, 2.
TEST(CompositorWindow, RetainedHiding) {
  Session session;
  session.compositor->on_dispatch(hide_on_dispatch);
  Worker worker(session.path);
  worker.request_hiding(0x55aa01);
  auto result = worker.wait_hiding_result(0, 10s);
  ASSERT_TRUE(result);
  EXPECT_TRUE(*result) << result->error().message;
  auto requests = session.compositor->requests();
  // A hide takes three exchanges, with the script in the middle: the window is read, moved, and
  // read again to confirm that it really is hidden.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1], hide_script(0x55aa01));

  // Already hidden: verified without another dispatch.
  worker.request_hiding(std::nullopt);
  auto again = worker.wait_hiding_result(1, 10s);
  ASSERT_TRUE(again && *again);
  // Three requests before and five now: the repeated hide added two exchanges, where one with a
  // dispatch took three.
  EXPECT_EQ(session.compositor->requests().size(), 5u);

  // The address changed under the request.
  worker.request_hiding(0x1234);
  auto changed = worker.wait_hiding_result(2, 10s);
  ASSERT_TRUE(changed && !*changed);
  EXPECT_EQ(changed->error().message, "The authenticated own-window address changed before retained hiding.");
}

// Two different failures: a hide that was acknowledged without effect, and one that was not
// acknowledged. Their messages differ, so a caller can tell them apart.
TEST(CompositorWindow, HidingThatDidNotHoldOrWasRefused) {
  Session session;
  Worker worker(session.path);
  worker.request_hiding(std::nullopt);  // the stand-in acknowledges but leaves the window where it is
  auto kept = worker.wait_hiding_result(0, 10s);
  ASSERT_TRUE(kept && !*kept);
  EXPECT_EQ(kept->error().message,
            "The compositor did not retain the authenticated own window on the hidden workspace.");

  // The second reply consists of bytes that are not valid UTF-8. It must be treated like any other
  // reply that is no acknowledgement, and must not stop the worker, which serves both rounds.
  for (std::string reply : {std::string("error"), std::string("\xff\xfe")}) {
    session.compositor->set_dispatch_reply(reply);
    std::uint64_t done = worker.slot().completions;
    worker.request_hiding(std::nullopt);
    auto refused = worker.wait_hiding_result(done, 10s);
    ASSERT_TRUE(refused && !*refused);
    EXPECT_EQ(refused->error().message, "The compositor did not acknowledge retained window hiding.");
  }
}

// What the placement service does under the slot's lock: the window state it believes in, and
// the newest placement request in place of any earlier one.
void believe(Worker& worker, const WindowStateIdentity& identity) {
  std::lock_guard lock(worker.slot().mutex);
  worker.slot().current_identity = identity;
}
// The wake flag is set under the same lock as the request. A notification sent while the worker is
// not waiting is lost, but the flag stays for it to see.
void post(Worker& worker, const PlacementRequest& request) {
  std::lock_guard lock(worker.slot().mutex);
  worker.slot().placement_request = request;
  worker.slot().wake = true;
  worker.slot().wake_worker.notify_all();
}

TEST(CompositorWindow, PlacementAppliesOnlyCurrentRequests) {
  Session session;
  // The acknowledgement ends in a line break here, and the placement must still be taken as
  // accepted.
  session.compositor->set_dispatch_reply("ok\n");
  Worker worker(session.path);
  WindowStateIdentity identity{0x55aa01, 0};

  // Stale: the service believes in another window state; nothing is exchanged.
  believe(worker, {1, 1});
  post(worker, {TargetMode::floating, {100, 100, 800, 600}, identity});
  // An emptied request shows that the worker has taken it up. The identity differs from the one
  // the slot believes in, so it is dropped without a single exchange.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(worker.slot().mutex);
    return !worker.slot().placement_request.has_value();
  }));
  EXPECT_TRUE(session.compositor->requests().empty());
  believe(worker, identity);
  post(worker, {TargetMode::floating, {100, 100, 800, 600}, identity});
  ASSERT_TRUE(wait_for([&] { return session.compositor->requests().size() >= 5; }));
  auto requests = session.compositor->requests();
  // The wait stops at five or more; this then makes sure that there were no extra ones. The window
  // and its monitor are read, the script follows, and two further exchanges come after it.
  ASSERT_EQ(requests.size(), 5u);
  EXPECT_EQ(requests[0], "j/clients");
  EXPECT_EQ(requests[1], "j/monitors");
  EXPECT_TRUE(requests[2].starts_with("eval local function apply(d)"));
  EXPECT_NE(requests[2].find("apply(hl.dsp.window.float({window='address:0x55aa01',action='set'}));"), std::string::npos);
  // A recorded fifth request does not mean that its answer has already been stored in the slot, so
  // the readback gets a wait of its own.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(worker.slot().mutex);
    return worker.slot().readback && worker.slot().readback->has_value();
  }));

  session.compositor->set_dispatch_reply("error");
  post(worker, {TargetMode::floating, {0, 30, 640, 480}, identity});
  // The slot still holds the successful readback of the earlier placement, so the test waits until
  // that one is replaced by an error.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(worker.slot().mutex);
    return worker.slot().readback && !worker.slot().readback->has_value();
  }));
  // Declared after the worker, so the mutex is released before the worker is destroyed at the end
  // of the test.
  std::lock_guard lock(worker.slot().mutex);
  EXPECT_EQ(worker.slot().readback->error().message, "The compositor did not acknowledge own-window geometry controls.");
}

// A worker that was given no work must not contact the compositor on its own, and its wait must
// end when it is told to stop.
TEST(CompositorWindow, IdleWorkerStopsPromptly) {
  Session session;
  Worker worker(session.path);
  EXPECT_TRUE(worker.stop(5s));
  EXPECT_TRUE(session.compositor->requests().empty());
}

}  // namespace
}  // namespace halvo::compositor_window

namespace halvo::compositor_window {
namespace {

// Each step repairs the fault of the step before and brings in the next one, so each message
// belongs to a single cause. The failing starts return before a worker is created.
TEST(PlacementService, SessionChecks) {
  Session session;
  ::unsetenv("WAYLAND_DISPLAY");
  EXPECT_EQ(PlacementService::start(false).error().message, "Own-window placement requires native Wayland.");
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "..", 1);
  // Two dots are neither unset nor empty, but inside the socket path they would name the parent
  // directory, so the signature check has to refuse them.
  EXPECT_EQ(PlacementService::start(false).error().message, "Own-window placement requires a Hyprland session.");
  ::setenv("HYPRLAND_INSTANCE_SIGNATURE", "test-instance", 1);
  ::setenv("XDG_RUNTIME_DIR", "relative", 1);
  EXPECT_EQ(PlacementService::start(false).error().message, "Compositor runtime directory must be absolute.");
}

TEST(PlacementService, PlacementWaitsForTheFirstReadback) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  // Every answer takes 150 ms, so the first readback cannot have arrived yet.
  session.compositor->set_delay(150ms);
  auto service = PlacementService::start(false).value();
  // The start has already asked for a readback, yet none has been stored. The refused request must
  // not count, which is why the generation is 1 and not 2 at the end.
  EXPECT_EQ(service->request_placement(TargetMode::floating, {10, 40, 1280, 800}).error().message,
            "Verified own-window compositor readback is pending.");
  // Ends with any first readback, a failed one included; the accepted placement below shows that
  // it succeeded.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    return service->worker().slot().readback.has_value();
  }));
  EXPECT_TRUE(service->request_placement(TargetMode::floating, {10, 40, 1280, 800}));
  EXPECT_EQ(service->placement_generation(), 1u);
}

TEST(PlacementService, ReadbackFreshnessOnTheInjectedClock) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  Clock::time_point now = Clock::now();
  // The clock captures the variable by reference, so assigning to it moves the service's time
  // without any sleeping.
  auto service = PlacementService::start(false, [&] { return now; }).value();
  Clock::time_point taken, polled;
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    auto& slot = service->worker().slot();
    // Also waits until no request is pending, so that the times noted here belong to the finished
    // first readback.
    if (!slot.readback || !slot.readback->has_value() || slot.placement_request) return false;
    taken = (*slot.readback)->at;
    polled = *slot.last_poll;
    return true;
  }));
  auto polls = session.compositor->requests().size();
  // The rule is strictly less than 100 milliseconds: an age of 99 passes and an age of 100 does
  // not.
  now = taken + 99ms;
  EXPECT_TRUE(service->verified_placement());
  now = taken + 100ms;
  EXPECT_FALSE(service->verified_placement());
  // Measured from the last poll now, not from the readback. At 100 milliseconds the poll is stale
  // as well, which makes verified_placement ask for a new readback although it returns none.
  now = polled + 100ms;
  EXPECT_FALSE(service->verified_placement());
  // The stale poll asked the worker for a new readback.
  EXPECT_TRUE(wait_for([&] { return session.compositor->requests().size() > polls; }));
}

// A verified placement is marked held when the compositor holds the window's frame: tiled, or
// shown maximised or fullscreen; a floating window in no fullscreen state is the workspace's to
// place, whatever state it asked for itself.
TEST(PlacementService, AReadbackIsMarkedHeldWhileTheCompositorHoldsTheFrame) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  auto service = PlacementService::start(false).value();
  struct Case {
    bool floating;
    int fullscreen, fullscreen_client;
    bool held;
  };
  // The columns are floating, the compositor's state, the client's state and the expected mark.
  // {true, 0, 2, false} is the telling row: the client asked for fullscreen, but the compositor
  // does not show it so, and the frame is not held. {true, 3, 0, true} shows that state 3 counts
  // like 1 and 2.
  const Case cases[] = {
      {true, 0, 0, false}, {false, 0, 0, true}, {true, 1, 0, true}, {true, 2, 2, true},
      {false, 1, 1, true}, {true, 0, 2, false}, {true, 3, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(fmt::format("floating {} fullscreen {} client {}", c.floating, c.fullscreen, c.fullscreen_client));
    session.compositor->set_clients("[" +
                                    client_json(fmt::format(R"({{"floating":{},"fullscreen":{},"fullscreenClient":{}}})",
                                                            c.floating, c.fullscreen, c.fullscreen_client)) +
                                    "]");
    std::optional<Readback> seen;
    // The calls drive the test forward, since each one that finds the poll stale asks for another
    // readback. A readback from the row before may still be fresh, so the loop waits for the
    // values of this row.
    ASSERT_TRUE(wait_for([&] {
      seen = service->verified_placement();
      return seen && seen->window.floating == c.floating && seen->window.fullscreen == c.fullscreen &&
             seen->window.fullscreen_client == c.fullscreen_client;
    }));
    EXPECT_EQ(seen->held, c.held);
  }
}

TEST(PlacementService, SecondMinimizeWhileTheFirstIsUnanswered) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  session.compositor->on_dispatch(hide_on_dispatch);
  auto service = PlacementService::start(false).value();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    return service->worker().slot().readback.has_value();
  }));
  // Slowed down after the first readback, so that the start stays quick while the hide is still
  // unanswered during the next checks.
  session.compositor->set_delay(150ms);
  auto first = service->request_retained_hiding();
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(service->request_retained_hiding().error().message, "Retained window hiding is already pending.");
  // Placement is suspended from the moment the hide is requested, not just once the window is
  // known to be hidden.
  EXPECT_EQ(service->request_placement(TargetMode::floating, {0, 0, 10, 10}).error().message,
            "The retained window is hiding or hidden; placement is suspended.");
  auto answered = service->await_hiding_readback(*first);
  EXPECT_TRUE(answered) << answered.error().message;
  // The hide succeeded, so the refusal here comes from the hidden state and not from the age of
  // the readback.
  EXPECT_FALSE(service->verified_placement());  // hidden
  EXPECT_TRUE(service->request_retained_hiding());  // answered, so a new one is accepted
}

// Once the window is back off the hidden workspace (the user or the compositor brought it back),
// the next readback notices it and placement resumes; while it stays hidden, placement waits.
TEST(PlacementService, PlacementResumesOnceTheHiddenWindowIsBack) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  session.compositor->on_dispatch(hide_on_dispatch);
  auto service = PlacementService::start(false).value();
  ASSERT_TRUE(wait_for([&] { return service->verified_placement().has_value(); }));
  auto hidden = service->request_retained_hiding();
  ASSERT_TRUE(hidden) << hidden.error().message;
  ASSERT_TRUE(service->await_hiding_readback(*hidden));

  // Counted after the hide was answered, so the loop below can tell new exchanges from those of
  // the hide.
  const auto polls = session.compositor->requests().size();
  EXPECT_FALSE(service->verified_placement());
  // Each stale poll seen by verified_placement leads to another readback. Waiting for more than
  // two further requests makes sure the hidden window was looked at again before its state is
  // checked.
  ASSERT_TRUE(wait_for([&] {
    (void)service->verified_placement();
    return session.compositor->requests().size() > polls + 2;
  }));
  EXPECT_TRUE(service->hiding());  // read back, still on the hidden workspace
  EXPECT_EQ(service->request_placement(TargetMode::floating, {0, 0, 10, 10}).error().message,
            "The retained window is hiding or hidden; placement is suspended.");

  // Lists the window on its ordinary workspace again, as if somebody had brought it back. Nothing
  // tells the service; it has to find out through a readback.
  session.compositor->set_clients("[" + client_json() + "]");
  ASSERT_TRUE(wait_for([&] { return service->verified_placement().has_value(); }));
  EXPECT_FALSE(service->hiding());
  EXPECT_TRUE(service->request_placement(TargetMode::floating, {0, 0, 10, 10}));
}

// The main thread's look at a hiding answer never waits: nothing while the compositor is slow
// or the worker holds its state, the answer once it came, and the owner's stop when it ended
// without one.
TEST(PlacementService, AHidingAnswerIsLookedAtWithoutWaiting) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  session.compositor->on_dispatch(hide_on_dispatch);
  auto service = PlacementService::start(false).value();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    return service->worker().slot().readback.has_value();
  }));
  session.compositor->set_delay(150ms);
  auto first = service->request_retained_hiding();
  ASSERT_TRUE(first) << first.error().message;
  // Each answer takes 150 milliseconds, so the hide that was just requested cannot have been
  // answered yet.
  EXPECT_EQ(service->poll_hiding_readback(*first), std::nullopt);
  {
    std::lock_guard held(service->worker().slot().mutex);
    EXPECT_EQ(service->poll_hiding_readback(*first), std::nullopt);
  }
  std::optional<Status> answer;
  ASSERT_TRUE(wait_for([&] { return (answer = service->poll_hiding_readback(*first)).has_value(); }));
  ASSERT_TRUE(*answer) << answer->error().message;

  auto second = service->request_retained_hiding();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_TRUE(service->worker().stop());
  ASSERT_TRUE(wait_for([&] { return (answer = service->poll_hiding_readback(*second)).has_value(); }));
  // The stop races with the hide: the worker may still answer before it ends. Both outcomes are
  // allowed, but a failure has to be the one that reports the stopped owner.
  if (!*answer) {
    EXPECT_EQ(answer->error().message, kHidingOwnerStopped);
  }
}

// A placement the worker has taken up is not given up for a refresh asked for while it reads
// the window back: on a slow compositor the last poll goes stale during that readback, and
// whoever looks at the placement meanwhile must not cancel the state change it is about to make.
TEST(PlacementService, ARefreshAskedForDuringAPlacementDoesNotCancelIt) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  // Floating at first, so that maximising is a real change and needs a script; for a window
  // already in the target state there would be none to look for.
  session.compositor->set_clients("[" + client_json(R"({"floating":true})") + "]");
  session.compositor->set_dispatch_reply("ok\n");
  auto service = PlacementService::start(false).value();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    auto& slot = service->worker().slot();
    // The refresh from the start has to be over, so that the request that is emptied further down
    // is the placement and not that refresh.
    return slot.readback && slot.readback->has_value() && !slot.placement_request;
  }));
  // Every answer now takes longer than a readback stays fresh.
  session.compositor->set_delay(150ms);
  ASSERT_TRUE(service->request_placement(TargetMode::maximized, {}));
  // Once the worker has taken the request out of the slot, the slot looks free. From here it is
  // the placing flag that keeps refresh_locked from posting a refresh over the placement under
  // way.
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    return !service->worker().slot().placement_request.has_value();
  }));
  // Looks for the call that sets the compositor's state to 1, maximised, in any recorded request.
  // Finding it proves that the placement went through in spite of the repeated looks.
  const auto dispatched = [&] {
    for (const std::string& request : session.compositor->requests())
      if (request.find("window.fullscreen_state({window='address:0x55aa01',internal=1") != std::string::npos)
        return true;
    return false;
  };
  // Looked at every few milliseconds, as the window's frames do.
  EXPECT_TRUE(wait_for([&] {
    (void)service->verified_placement();
    return dispatched();
  }, 5s));
}

// The worker holds the shared state only for short updates; a placement or a hiding request that
// finds it held waits for it and goes through, rather than being refused as busy.
TEST(PlacementService, WaitsForTheWorkersLockInsteadOfRefusing) {
  Session session;
  ::setenv("WAYLAND_DISPLAY", "wayland-1", 1);
  auto service = PlacementService::start(false).value();
  ASSERT_TRUE(wait_for([&] {
    std::lock_guard lock(service->worker().slot().mutex);
    return service->worker().slot().readback.has_value();
  }));
  // The placement goes first because a hide suspends placement; in the other order it would be
  // refused for that reason and say nothing about the lock.
  for (int request = 0; request < 2; ++request) {
    // Tells the main thread that the lock is really held. Without it the request could take the
    // lock first, and the test would pass without any waiting.
    std::promise<void> held;
    std::thread worker([&] {
      std::lock_guard lock(service->worker().slot().mutex);
      held.set_value();
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    });
    held.get_future().wait();
    if (request == 0) EXPECT_TRUE(service->request_placement(TargetMode::floating, {0, 0, 10, 10}));
    else EXPECT_TRUE(service->request_retained_hiding().has_value());
    worker.join();
  }
  // The one placement was counted once, so waiting for the lock did not turn into repeated
  // attempts.
  EXPECT_EQ(service->placement_generation(), 1u);
}

// The focused window is found through the environment that Session has set up, as no path is
// passed.
TEST(FocusedWindow, OwnOrUnreadable) {
  Session session;
  session.compositor->set_active_window(fmt::format(R"({{"pid":{}}})", ::getpid()));
  auto own = focused_window();
  ASSERT_TRUE(own) << own.error().message;
  // The application's own window is a success without a value, which differs from the unreadable
  // answer below, where the call itself fails.
  EXPECT_FALSE(*own);
  session.compositor->set_active_window("not json");
  EXPECT_EQ(focused_window().error().message, "Hyprland returned an unreadable focused window.");
  EXPECT_EQ(check_process_identity(0).error().message, "Choose an external application owned by your user.");
}

}  // namespace
}  // namespace halvo::compositor_window
