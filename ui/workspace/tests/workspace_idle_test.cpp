// The main program at rest: `halvo-glaze` on a private Xvfb with Mesa's software Vulkan, left
// alone once its first frames are shown, puts nothing on the screen (the X server reports no
// damage to its window over ten seconds) until something it draws changes; a key typed into it
// is drawn at once. The threads' context switches over the idle span are reported.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {

using namespace std::chrono_literals;

// Goes into the program's VK_ICD_FILENAMES, which makes the Vulkan loader use this driver manifest
// instead of searching for the machine's own.
constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// A file that is missing or can't be opened gives an empty string, which the start-up wait takes
// as "no receipt yet". Reading to the end of the stream also suits /proc files, which report a
// size of zero.
std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Walks the window tree from the first screen's root with an explicit stack and returns the first
// window whose class matches, or nothing once the stack is empty. A window destroyed during the
// walk yields a null reply and is skipped.
std::optional<xcb_window_t> find_halvo_window(xcb_connection_t* c) {
  std::vector<xcb_window_t> pending{xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
  while (!pending.empty()) {
    xcb_window_t window = pending.back();
    pending.pop_back();
    if (auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                                            nullptr)) {
      // WM_CLASS holds two NUL-terminated strings, so the value is built from its length; stopping
      // at the first NUL would hide the second one from the search.
      std::string value(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
      std::free(prop);
      if (value.find("com.halvo.glaze.dev") != std::string::npos) return window;
    }
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pending.push_back(children[i]);
      std::free(tree);
    }
  }
  return std::nullopt;
}

// The process that owns `window`, from its _NET_WM_PID.
std::optional<pid_t> window_pid(xcb_connection_t* c, xcb_window_t window) {
  const char* name = "_NET_WM_PID";
  // The zero lets the server create the atom if nobody has interned it yet. The property is then
  // simply absent and its length of 0 fails the check below.
  auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  if (!atom) return std::nullopt;
  const xcb_atom_t pid_atom = atom->atom;
  std::free(atom);
  auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, window, pid_atom, XCB_ATOM_CARDINAL, 0, 1), nullptr);
  if (!prop) return std::nullopt;
  std::optional<pid_t> pid;
  // One 32-bit CARDINAL is 4 bytes; any other length means the property is unset or not in the
  // expected form.
  if (xcb_get_property_value_length(prop) == 4) pid = static_cast<pid_t>(*static_cast<std::uint32_t*>(xcb_get_property_value(prop)));
  std::free(prop);
  return pid;
}

// Every thread's voluntary and involuntary context switches so far: each wake-up of a sleeping
// thread is one voluntary switch when it sleeps again.
std::uint64_t context_switches(pid_t pid) {
  // With the error code overload, a process that is already gone gives an empty range and a total
  // of 0 rather than an exception.
  std::uint64_t total = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::istringstream status(read_text(task.path() / "status"));
    // The two counters need separate prefixes because the match is at the line's start. For
    // "voluntary_ctxt_switches: 150", parsing begins after the colon, skips the blank and adds
    // 150.
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
  }
  return total;
}

// Damage events for one window, one per drawn rectangle.
class DamageCounter {
 public:
  // Without the extension the constructor returns early and ready() stays false, so callers must
  // check it before relying on take(). The version exchange has to come before any other DAMAGE
  // request.
  DamageCounter(xcb_connection_t* c, xcb_window_t window) : c_(c) {
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_damage_id);
    if (!extension || !extension->present) return;
    std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
    // The server assigns extension event codes at run time, so the code to match is an offset from
    // the reported base.
    event_ = extension->first_event + XCB_DAMAGE_NOTIFY;
    damage_ = xcb_generate_id(c);
    // At the raw level each drawn rectangle sends an event without the damage having to be
    // subtracted first; a coarser level could stay silent after its first report.
    xcb_damage_create(c, damage_, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    xcb_flush(c);
    ready_ = true;
  }
  bool ready() const { return ready_; }
  // The damage events that arrived since the last call.
  std::size_t take() {
    std::size_t count = 0;
    xcb_flush(c_);
    // Drains the queue without blocking. Events of other kinds are discarded, and the mask removes
    // the bit that marks events sent by another client.
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7f) == event_) ++count;
      std::free(event);
    }
    return count;
  }

 private:
  // Borrowed, not closed here. The damage object lasts until the connection closes.
  xcb_connection_t* c_;
  std::uint8_t event_ = 0;
  xcb_damage_damage_t damage_ = 0;
  bool ready_ = false;
};

TEST(WorkspaceIdle, AWindowAtRestPresentsNothingUntilAKeyChangesIt) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::TempDir home;
  const std::string receipt = home / "receipt.json";
  ::mkdir((home / "state").c_str(), 0700);
  halvo::testing::ProgramOptions options;
  options.args = {"--startup-receipt", receipt, "--state-directory", home / "state"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"HOME", home.path()},
                 {"XDG_CACHE_HOME", home / "cache"},
                 {"XDG_DATA_HOME", home / "data"},
                 {"XDG_RUNTIME_DIR", home.path()},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt},
                 {"HALVO_DISPLAY_SOCKET", home / "display/control.sock"}};
  options.deadline = 120s;
  halvo::testing::ProgramRun run;
  // Lets the waits below stop early if the program exits. It is set after `run` is assigned, but
  // `run` itself is read only after the join.
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });

  // An exit also ends the wait, so the second test of `ended` keeps an early exit from counting as
  // shown.
  const bool shown = halvo::testing::wait_for([&] { return ended || !read_text(receipt).empty(); }, 60s) && !ended;
  xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
  std::optional<xcb_window_t> window = shown ? find_halvo_window(c) : std::nullopt;
  std::optional<pid_t> pid = window ? window_pid(c, *window) : std::nullopt;
  std::optional<DamageCounter> damage;
  if (window) damage.emplace(c, *window);

  // Settled: two quiet seconds in a row after the start-up's own frames (at most 30 s).
  bool settled = false;
  std::size_t idle_damage = 0, typed_damage = 0;
  std::uint64_t idle_switches = 0;
  if (damage && damage->ready()) {
    const auto settle_until = std::chrono::steady_clock::now() + 30s;
    auto quiet_since = std::chrono::steady_clock::now();
    while (!ended && std::chrono::steady_clock::now() < settle_until) {
      std::this_thread::sleep_for(100ms);
      // Each drawing restarts the quiet span: damage last seen at 1.4 s means settling at about
      // 3.4 s. These calls also empty the queue, so start-up frames don't enter the idle count.
      if (damage->take() > 0) quiet_since = std::chrono::steady_clock::now();
      if (std::chrono::steady_clock::now() - quiet_since >= 2s) {
        settled = true;
        break;
      }
    }
    // Ten idle seconds: no frame reaches the screen.
    const std::uint64_t before = pid ? context_switches(*pid) : 0;
    const auto idle_until = std::chrono::steady_clock::now() + 10s;
    while (!ended && std::chrono::steady_clock::now() < idle_until) {
      std::this_thread::sleep_for(100ms);
      idle_damage += damage->take();
    }
    if (pid) idle_switches = context_switches(*pid) - before;
    // A typed key changes the composer: that frame is presented.
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window), "type", "a"},
                                                      .env = {{"DISPLAY", xvfb.display()}}});
    // Each take() removes what it counts, so the sum is kept across polls for the later
    // expectation.
    halvo::testing::wait_for([&] { return (typed_damage += damage->take()) > 0; }, 10s);
  }
  if (window)
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window), "key", "ctrl+q"},
                                                      .env = {{"DISPLAY", xvfb.display()}}});
  // If the quit key hasn't ended the program within 20 s, the window is asked to close.
  if (!halvo::testing::wait_for([&] { return ended.load(); }, 20s) && window) halvo::testing::send_window_delete(*window);
  // Joined before the first ASSERT, since a failed one returns from the test and destroying a
  // joinable thread would terminate the process.
  runner.join();
  xcb_disconnect(c);

  ASSERT_TRUE(shown) << run.err;
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(damage && damage->ready()) << "the X server has no DAMAGE extension";
  EXPECT_TRUE(settled) << "the window kept drawing after its start";
  EXPECT_EQ(idle_damage, 0u) << "frames presented while nothing changed";
  EXPECT_GT(typed_damage, 0u) << "the typed key was not drawn";
  // Reported without a limit: 250 switches print as 25.0 per second, and an unknown process id
  // prints 0.
  std::printf("idle context switches over 10 s: %llu (%.1f per second)\n", static_cast<unsigned long long>(idle_switches),
              double(idle_switches) / 10.0);
  ::testing::Test::RecordProperty("idle_context_switches_per_10s", std::to_string(idle_switches));
}

}  // namespace
}  // namespace halvo::workspace
