// A window at rest and in use, against peers on the same private Xvfb (2560x1440, no window
// manager, Mesa's software Vulkan):
//   - idle: each program is started in a fresh home, left alone until its window has drawn
//     nothing for a few seconds, then watched for HALVO_BENCH_IDLE_SECONDS (default 60): the
//     wake-ups per second of all its threads (context switches), its CPU share and the damage
//     reported for its window. Peers: xterm and gnome-calculator (skipped when not installed).
//   - key to glyph: a key is sent through XTEST and timed until the X server reports damage to
//     the window whose pixels, read back from the server, differ from what the window showed
//     before the key (a redraw of the same pixels is not the glyph); then BackSpace, timed the
//     same way; 200 keys a run, their median (p50) the figure. The launcher bar draws at its own
//     size (the window is asked for 2560x1440 and puts its size back). Peers: xterm, and
//     alacritty made the bar's size (440x104).
//   - key to glyph in the terminal: Alt+T opens the terminal, `cat` runs in its shell, and each
//     key goes through the pty and back (cat's echo) before it is drawn; at 1312x818 and
//     2560x1440. Peers: xterm and alacritty, whose shells echo the same way.
//     Each key run also reports the processor time per key of the program and its helpers
//     (cpu_ms_per_key), which a loaded machine does not inflate as it does the wall times, and
//     the load average it ran at (load_1min).
//   - launch to first frame: from the spawn in a fresh home to the first damage of its window.
//     Peers: alacritty, xterm and gnome-calculator. Also halvo-glaze's second start in a home it
//     started in before ("warm"), with what the first start left in its cache directory (the
//     driver's compiled shaders among it), and that second start again with a 1 MB chat draft
//     in the retained state it restores ("draft", against the warm start with none).
//   - idle resident memory, with its largest holders (heap, anonymous, each library, fonts);
//     the window alone and with its helpers. Peers: alacritty and xterm.
// The ratios are printed at the end, from the medians (goals: idle at or below the peers;
// terminal key to glyph at most 0.5x alacritty and 2.5 ms at 1312x818; the bar at most 1x
// alacritty; first frame at most 1x alacritty, and with a 1 MB chat draft at most 2x the start with
// none; idle memory of the window at most 150 MB).
//
// Alacritty is installed by scripts/bench_peers. HALVO_BENCH_PERF_DIR=<dir> records a profile
// (perf record -g) of halvo-glaze and its helpers over each key loop, into <dir>/<run>.data.
//   ./build/bench/halvo_window_at_rest_bench --benchmark_filter=KeyToGlyph
// halvo-glaze's own threads are one figure; its display helper, a process of its own, another
// ("helper_wakeups_per_s").

#include <benchmark/benchmark.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/process_cpu.h"
#include "bench/window_at_rest/changed_pixels.h"
#include "bench/support/ratio_reporter.h"
#include "bench/support/repetition_figures.h"
#include "testing/xvfb/window_damage.h"
#include "foundation/child_process.h"
#include "testing/xvfb/xvfb.h"
#include "ui/retained_state/retained_state.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr int kWidth = 2560;
constexpr int kHeight = 1440;
constexpr auto kWindowDeadline = 90s;
constexpr auto kQuietBeforeIdle = 3s;
constexpr auto kSettleDeadline = 60s;
constexpr auto kGlyphDeadline = 10s;
// The launcher bar's own size, at which its peer is measured.
constexpr int kBarWidth = 440;
constexpr int kBarHeight = 104;
// X keysym-free keycodes of the US layout Xvfb starts with.
constexpr std::uint8_t kKeycodeA = 38;
constexpr std::uint8_t kKeycodeBackSpace = 22;
constexpr std::uint8_t kKeycodeAltLeft = 64;
constexpr std::uint8_t kKeycodeT = 28;
constexpr std::uint8_t kKeycodeC = 54;
constexpr std::uint8_t kKeycodeReturn = 36;

struct Peer {
  std::string name;
  std::string program;
  std::vector<std::string> args;
  std::string wm_class;  // a part of the window's WM_CLASS
};

// HALVO_BENCH_PROGRAM measures another build of the program (an older one, for comparison).
std::string halvo_program() {
  const char* other = std::getenv("HALVO_BENCH_PROGRAM");
  return other && *other ? other : HALVO_BENCH_HALVO_GLAZE;
}
Peer halvo_peer() { return {"halvo-glaze", halvo_program(), {}, "com.halvo.glaze"}; }
Peer xterm_peer() { return {"xterm", "xterm", {"-geometry", "80x24+0+0"}, "xterm"}; }
Peer alacritty_peer() { return {"alacritty", "alacritty", {}, "Alacritty"}; }
Peer calculator_peer() { return {"gnome-calculator", "gnome-calculator", {}, "gnome-calculator"}; }

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool installed(const std::string& program) {
  if (program.find('/') != std::string::npos) return ::access(program.c_str(), X_OK) == 0;
  std::istringstream path(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  for (std::string dir; std::getline(path, dir, ':');)
    if (::access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Every thread's context switches so far: a thread that sleeps and is woken counts one each time.
// Each thread's context switches. A peer's pool threads come and go while it idles (GLib ends
// its idle workers), so a sum over whichever threads are alive at either end would go backwards.
std::map<pid_t, std::uint64_t> context_switches(pid_t pid) {
  std::map<pid_t, std::uint64_t> tasks;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
    std::uint64_t total = 0;
    std::istringstream status(read_text(task.path() / "status"));
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:") || line.starts_with("nonvoluntary_ctxt_switches:"))
        total += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    tasks[std::atoi(task.path().filename().c_str())] = total;
  }
  return tasks;
}

// The switches of the threads alive at the end since the start (a thread that began meanwhile
// counts all of its own); those of a thread that ended meanwhile are not seen.
std::uint64_t switches_since(const std::map<pid_t, std::uint64_t>& before, const std::map<pid_t, std::uint64_t>& after) {
  std::uint64_t total = 0;
  for (const auto& [task, count] : after) {
    const auto earlier = before.find(task);
    const std::uint64_t start = earlier == before.end() ? 0 : earlier->second;
    if (count > start) total += count - start;
  }
  return total;
}

using halvo::bench::process_cpu_seconds;

std::optional<xcb_window_t> find_window(xcb_connection_t* c, const std::string& wm_class) {
  std::vector<xcb_window_t> pending{xcb_setup_roots_iterator(xcb_get_setup(c)).data->root};
  while (!pending.empty()) {
    xcb_window_t window = pending.back();
    pending.pop_back();
    if (auto* prop = xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256),
                                            nullptr)) {
      std::string value(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
      std::free(prop);
      if (value.find(wm_class) != std::string::npos) {
        auto* attributes = xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr);
        const bool viewable = attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
        std::free(attributes);
        if (viewable) return window;
      }
    }
    if (auto* tree = xcb_query_tree_reply(c, xcb_query_tree(c, window), nullptr)) {
      xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) pending.push_back(children[i]);
      std::free(tree);
    }
  }
  return std::nullopt;
}

using halvo::testing::Damage;

std::optional<std::filesystem::path> make_home() {
  char home_template[] = "/tmp/halvo-bench-rest.XXXXXX";
  if (!::mkdtemp(home_template)) return std::nullopt;
  return std::filesystem::path(home_template);
}

// One program on the server, in a home of its own (or `kept_home`, which stays), ended when
// this goes.
class Launched {
 public:
  static std::unique_ptr<Launched> start(const Peer& peer, const std::string& display, std::string& error,
                                         const std::filesystem::path* kept_home = nullptr) {
    std::unique_ptr<Launched> l(new Launched);
    if (kept_home) {
      l->home_ = *kept_home;
      l->keep_home_ = true;
    } else if (auto home = make_home()) {
      l->home_ = *home;
    } else {
      error = "no temporary home";
      return nullptr;
    }
    // The display runtime accepts only a socket directory named like its own default.
    for (const char* dir : {"state", "cache", "data", "config", "halvo-glaze-display-bench"})
      std::filesystem::create_directories(l->home_ / dir);
    // The display service listens only in a directory of its user's alone.
    std::filesystem::permissions(l->home_ / "halvo-glaze-display-bench", std::filesystem::perms::owner_all);
    halvo::ChildSpec child_options;
    child_options.program = peer.program;
    child_options.args = peer.args;
    if (peer.name == "halvo-glaze") child_options.args = {"--state-directory", l->home_ / "state"};
    const char* path = std::getenv("PATH");
    child_options.environment = std::vector<std::string>{
        "DISPLAY=" + display,
        "HOME=" + l->home_.string(),
        "PATH=" + std::string(path ? path : "/usr/bin:/bin"),
        "XDG_CACHE_HOME=" + (l->home_ / "cache").string(),
        "XDG_DATA_HOME=" + (l->home_ / "data").string(),
        "XDG_CONFIG_HOME=" + (l->home_ / "config").string(),
        "XDG_RUNTIME_DIR=" + l->home_.string(),
        "HALVO_DISPLAY_SOCKET=" + (l->home_ / "halvo-glaze-display-bench/control.sock").string(),
        "VK_ICD_FILENAMES=" + std::string(kLavapipeIcd),
        "SHELL=/bin/sh",
        "TERM=xterm",
        "LANG=C.UTF-8",
        "NO_AT_BRIDGE=1",
    };
    // Another build's terminal helpers, to compare two builds of them under the same load.
    if (const char* helpers = std::getenv("HALVO_SESSION_DAEMON_EXE"))
      child_options.environment->push_back("HALVO_SESSION_DAEMON_EXE=" + std::string(helpers));
    child_options.stdin_spec = halvo::StdioNull{};
    child_options.stdout_spec = halvo::StdioNull{};
    child_options.stderr_spec = halvo::StdioNull{};
    child_options.new_process_group = true;
    auto child = halvo::spawn_child(child_options);
    if (!child) {
      error = child.error().describe();
      return nullptr;
    }
    l->pid_ = child->pid;
    return l;
  }
  ~Launched() {
    if (pid_ > 0) {
      ::kill(-pid_, SIGTERM);
      if (auto exit = halvo::wait_child(pid_, std::chrono::milliseconds(10'000)); !exit || !*exit) {
        ::kill(-pid_, SIGKILL);
        (void)halvo::wait_child(pid_, std::chrono::milliseconds(10'000));
      }
    }
    end_helpers_of_home();
    std::error_code ignored;
    if (!home_.empty() && !keep_home_) std::filesystem::remove_all(home_, ignored);
  }
  pid_t pid() const { return pid_; }

  // The helpers started for this home (the display helper, the terminal's), not the program
  // itself: each names a path in it on its command line.
  std::vector<pid_t> helpers_of_home() const {
    std::vector<pid_t> helpers;
    if (home_.empty()) return helpers;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
      const std::string name = entry.path().filename().string();
      if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        continue;
      const std::string command = read_text(entry.path() / "cmdline");
      const auto pid = static_cast<pid_t>(std::stol(name));
      if (pid != pid_ && command.find(home_.string() + "/") != std::string::npos) helpers.push_back(pid);
    }
    return helpers;
  }

 private:
  // The terminal's helpers leave the program's process group and outlive it.
  void end_helpers_of_home() const {
    const std::vector<pid_t> helpers = helpers_of_home();
    for (pid_t helper : helpers) ::kill(helper, SIGTERM);
    const auto until = Clock::now() + 10s;
    for (pid_t helper : helpers)
      while (::kill(helper, 0) == 0 && Clock::now() < until) std::this_thread::sleep_for(50ms);
  }

  Launched() = default;
  pid_t pid_ = -1;
  std::filesystem::path home_;
  bool keep_home_ = false;
};

const halvo::testing::XvfbServer& server() {
  static std::unique_ptr<halvo::testing::XvfbServer> xvfb = [] {
    halvo::testing::XvfbOptions options;
    options.screen = fmt::format("{}x{}x24", kWidth, kHeight);
    options.window_manager = false;
    auto started = halvo::testing::XvfbServer::start(options);
    if (!started) {
      std::fprintf(stderr, "Xvfb: %s\n", started.error().describe().c_str());
      std::exit(1);
    }
    return std::move(*started);
  }();
  return *xvfb;
}

struct Session {
  std::unique_ptr<Launched> program;
  xcb_connection_t* c = nullptr;
  xcb_window_t window = 0;
  std::unique_ptr<Damage> damage;
  std::unique_ptr<halvo::bench::ChangedPixels> pixels;
  ~Session() {
    pixels.reset();
    damage.reset();
    if (c) xcb_disconnect(c);
  }
};

// Starts `peer` and waits until its window has drawn nothing for `kQuietBeforeIdle`.
std::unique_ptr<Session> open_session(const Peer& peer, std::string& error) {
  auto s = std::make_unique<Session>();
  s->program = Launched::start(peer, server().display(), error);
  if (!s->program) return nullptr;
  s->c = xcb_connect(server().display().c_str(), nullptr);
  const auto until = Clock::now() + kWindowDeadline;
  std::optional<xcb_window_t> window;
  while (!(window = find_window(s->c, peer.wm_class)) && Clock::now() < until) std::this_thread::sleep_for(100ms);
  if (!window) {
    error = peer.name + ": no window";
    return nullptr;
  }
  s->window = *window;
  s->damage = std::make_unique<Damage>(s->c, s->window);
  s->pixels = std::make_unique<halvo::bench::ChangedPixels>(server().display(), s->window);
  if (!s->damage->ready() || !s->pixels->ready()) {
    error = "the X server has no DAMAGE extension";
    return nullptr;
  }
  return s;
}

bool settle(Session& s) {
  const auto until = Clock::now() + kSettleDeadline;
  auto quiet_since = Clock::now();
  while (Clock::now() < until) {
    std::this_thread::sleep_for(100ms);
    if (s.damage->take() > 0) quiet_since = Clock::now();
    if (Clock::now() - quiet_since >= kQuietBeforeIdle) return true;
  }
  return false;
}

double idle_seconds() {
  const char* value = std::getenv("HALVO_BENCH_IDLE_SECONDS");
  const double seconds = value ? std::strtod(value, nullptr) : 60.0;
  return seconds > 0 ? seconds : 60.0;
}

// Results by benchmark and figure, one per repetition, for the ratios at the end.
halvo::bench::RepetitionFigures& figures() {
  static halvo::bench::RepetitionFigures all;
  return all;
}

// The largest holders of each program's idle resident memory, printed at the end.
std::map<std::string, std::string>& rss_breakdowns() {
  static std::map<std::string, std::string> all;
  return all;
}

void idle(benchmark::State& state, const Peer& peer) {
  if (!installed(peer.program)) {
    state.SkipWithError((peer.program + " is not installed").c_str());
    return;
  }
  for (auto _ : state) {
    std::string error;
    auto s = open_session(peer, error);
    if (!s) {
      state.SkipWithError(error.c_str());
      return;
    }
    if (!settle(*s)) {
      state.SkipWithError((peer.name + " kept drawing").c_str());
      return;
    }
    const double span = idle_seconds();
    const auto switches = context_switches(s->program->pid());
    // The display helper is a process of its own: its wake-ups are a figure of their own.
    const std::vector<pid_t> helpers = s->program->helpers_of_home();
    std::vector<std::map<pid_t, std::uint64_t>> helper_switches;
    for (pid_t helper : helpers) helper_switches.push_back(context_switches(helper));
    const double cpu = process_cpu_seconds(s->program->pid());
    std::size_t damage = 0;
    const auto started = Clock::now();
    while (Clock::now() - started < std::chrono::duration<double>(span)) {
      std::this_thread::sleep_for(100ms);
      damage += s->damage->take();
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - started).count();
    std::map<std::string, double> f;
    f["wakeups_per_s"] = double(switches_since(switches, context_switches(s->program->pid()))) / elapsed;
    f["cpu_percent"] = (process_cpu_seconds(s->program->pid()) - cpu) * 100.0 / elapsed;
    f["damage"] = double(damage);
    std::uint64_t helper_wakeups = 0;
    for (std::size_t i = 0; i < helpers.size(); ++i)
      helper_wakeups += switches_since(helper_switches[i], context_switches(helpers[i]));
    f["helper_wakeups_per_s"] = double(helper_wakeups) / elapsed;
    for (const auto& [name, value] : f) {
      state.counters[name] = value;
      figures().record(peer.name + "/idle", name, value);
    }
  }
}

// Makes the window `width` x `height` and focuses it; xterm's pointer-less focus needs the window
// itself.
void fill_and_focus(Session& s, std::uint32_t width = kWidth, std::uint32_t height = kHeight) {
  const std::uint32_t geometry[] = {0, 0, width, height};
  xcb_configure_window(s.c, s.window,
                       XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, geometry);
  xcb_set_input_focus(s.c, XCB_INPUT_FOCUS_POINTER_ROOT, s.window, XCB_CURRENT_TIME);
  // The pointer in the window as well, for programs that take focus from it.
  xcb_test_fake_input(s.c, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, XCB_NONE, static_cast<std::int16_t>(width / 2),
                      static_cast<std::int16_t>(height / 2), 0);
  xcb_flush(s.c);
}

// From the key's press to the first damage report whose pixels changed.
std::optional<Clock::duration> key_to_changed_pixels(Session& s, std::uint8_t keycode) {
  s.damage->take();
  s.pixels->catch_up();
  const auto sent = Clock::now();
  xcb_test_fake_input(s.c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(s.c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(s.c);
  return s.pixels->wait(sent, kGlyphDeadline);
}

// The program, its descendants (a terminal's shell and `cat`) and the helpers started for its
// home: every process a key's echo passes through.
std::vector<pid_t> processes_of(const Launched& program) {
  std::set<pid_t> all;
  std::vector<pid_t> pending{program.pid()};
  for (pid_t helper : program.helpers_of_home()) pending.push_back(helper);
  while (!pending.empty()) {
    const pid_t pid = pending.back();
    pending.pop_back();
    if (!all.insert(pid).second) continue;
    std::error_code error;
    for (const auto& task : std::filesystem::directory_iterator(fmt::format("/proc/{}/task", pid), error)) {
      std::istringstream children(read_text(task.path() / "children"));
      for (pid_t child; children >> child;) pending.push_back(child);
    }
  }
  return {all.begin(), all.end()};
}

double cpu_seconds_of(const std::vector<pid_t>& processes) {
  double total = 0;
  for (pid_t pid : processes) total += process_cpu_seconds(pid);
  return total;
}

double load_1min() { return std::strtod(read_text("/proc/loadavg").c_str(), nullptr); }

// perf record over a key loop, when HALVO_BENCH_PERF_DIR names a directory for the profiles.
class Profile {
 public:
  Profile(const std::string& name, const std::vector<pid_t>& processes) {
    const char* dir = std::getenv("HALVO_BENCH_PERF_DIR");
    if (!dir || !*dir || processes.empty()) return;
    std::string file = name;
    std::replace(file.begin(), file.end(), '/', '_');
    std::string pids;
    for (pid_t pid : processes) pids += (pids.empty() ? "" : ",") + std::to_string(pid);
    halvo::ChildSpec perf;
    perf.program = "perf";
    perf.args = {"record", "-q", "-o", fmt::format("{}/{}.data", dir, file), "-p", pids};
    // Frame pointers are missing from most libraries: HALVO_BENCH_PERF_CALL_GRAPH=dwarf,16384
    // unwinds through them, at a lower rate to keep the file small.
    if (const char* graph = std::getenv("HALVO_BENCH_PERF_CALL_GRAPH"); graph && *graph)
      perf.args.insert(perf.args.end(), {"--call-graph", graph, "-F", "499"});
    else
      perf.args.push_back("-g");
    // HALVO_BENCH_PERF_EVENTS counts events instead (perf stat -e), such as probes set on the
    // frame's functions: how often each ran over the keys.
    if (const char* events = std::getenv("HALVO_BENCH_PERF_EVENTS"); events && *events)
      perf.args = {"stat", "-e", events, "-o", fmt::format("{}/{}.txt", dir, file), "-p", pids};
    perf.stdout_spec = halvo::StdioNull{};
    if (auto child = halvo::spawn_child(perf)) {
      pid_ = child->pid;
      std::this_thread::sleep_for(500ms);  // perf attaches before the first key
    }
  }
  ~Profile() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGINT);
    (void)halvo::wait_child(pid_, std::chrono::milliseconds(60'000));
  }

 private:
  pid_t pid_ = -1;
};

void press(Session& s, std::uint8_t keycode) {
  xcb_test_fake_input(s.c, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_test_fake_input(s.c, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  xcb_flush(s.c);
}

// Types keys one after another, each once the window has drawn the one before, so that none
// lands before the window is ready for it.
bool type_settled(Session& s, std::initializer_list<std::uint8_t> keycodes) {
  for (std::uint8_t keycode : keycodes) {
    press(s, keycode);
    if (!settle(s)) return false;
  }
  return true;
}

// 'a' then BackSpace, so the text stays one glyph long: the median and the slowest key.
// `run` names the run's profile.
bool time_keys(benchmark::State& state, Session& s, const std::string& name, const std::string& run) {
  bool typed = false;
  const std::vector<pid_t> processes = processes_of(*s.program);
  state.counters["load_1min"] = load_1min();
  std::optional<Profile> profile;
  if (s.program->pid() > 0 && name == "halvo-glaze") profile.emplace(run, processes);
  const double cpu_before = cpu_seconds_of(processes);
  std::vector<double> keys_ms;
  // Typing and erasing redraw different things (a glyph; what the text showed below it), so
  // each has its own median beside the whole run's.
  std::vector<double> typing_ms, erasing_ms;
  for (auto _ : state) {
    auto elapsed = key_to_changed_pixels(s, typed ? kKeycodeBackSpace : kKeycodeA);
    if (!elapsed) {
      state.SkipWithError((name + ": a key was never drawn").c_str());
      return false;
    }
    state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
    keys_ms.push_back(std::chrono::duration<double, std::milli>(*elapsed).count());
    (typed ? erasing_ms : typing_ms).push_back(keys_ms.back());
    typed = !typed;
    // Lets the frame finish before the next key, as a typist's gap would.
    std::this_thread::sleep_for(30ms);
    s.damage->take();
  }
  profile.reset();
  if (!keys_ms.empty()) {
    state.counters["cpu_ms_per_key"] = (cpu_seconds_of(processes) - cpu_before) * 1e3 / double(keys_ms.size());
    state.counters["load_1min"] = (state.counters["load_1min"] + load_1min()) / 2;
    std::sort(keys_ms.begin(), keys_ms.end());
    state.counters["median_ms"] = keys_ms[keys_ms.size() / 2];
    state.counters["p99_ms"] = keys_ms[std::min(keys_ms.size() - 1, keys_ms.size() * 99 / 100)];
    state.counters["max_ms"] = keys_ms.back();
  }
  for (auto [figure, keys] : {std::pair{"typing_median_ms", &typing_ms}, std::pair{"erasing_median_ms", &erasing_ms}}) {
    if (keys->empty()) continue;
    std::sort(keys->begin(), keys->end());
    state.counters[figure] = (*keys)[keys->size() / 2];
  }
  return true;
}

void terminal_key_to_glyph(benchmark::State& state, const Peer& peer) {
  if (!installed(peer.program)) {
    state.SkipWithError((peer.program + " is not installed").c_str());
    return;
  }
  const auto width = static_cast<std::uint32_t>(state.range(0));
  const auto height = static_cast<std::uint32_t>(state.range(1));
  std::string error;
  auto s = open_session(peer, error);
  if (!s) {
    state.SkipWithError(error.c_str());
    return;
  }
  fill_and_focus(*s, width, height);
  if (!settle(*s)) {
    state.SkipWithError((peer.name + " kept drawing").c_str());
    return;
  }
  if (peer.name == "halvo-glaze") {
    // Alt+T opens the terminal; its shell then runs `cat`, which takes the composer's keys.
    xcb_test_fake_input(s->c, XCB_KEY_PRESS, kKeycodeAltLeft, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    press(*s, kKeycodeT);
    xcb_test_fake_input(s->c, XCB_KEY_RELEASE, kKeycodeAltLeft, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_flush(s->c);
    if (!settle(*s)) {
      state.SkipWithError("the terminal kept drawing");
      return;
    }
    fill_and_focus(*s, width, height);  // the terminal may have resized the window
    if (!settle(*s) || !type_settled(*s, {kKeycodeC, kKeycodeA, kKeycodeT, kKeycodeReturn})) {
      state.SkipWithError("cat did not start");
      return;
    }
  }
  auto geometry = xcb_get_geometry_reply(s->c, xcb_get_geometry(s->c, s->window), nullptr);
  if (geometry) state.counters["window_width"] = geometry->width, state.counters["window_height"] = geometry->height;
  std::free(geometry);
  if (!time_keys(state, *s, peer.name, fmt::format("terminal_{}x{}", width, height))) return;
  for (const char* figure : {"median_ms", "p99_ms", "cpu_ms_per_key", "load_1min"})
    figures().record(fmt::format("{}/terminal/{}x{}", peer.name, width, height), figure, state.counters[figure]);
}

void key_to_glyph(benchmark::State& state, const Peer& peer) {
  if (!installed(peer.program)) {
    state.SkipWithError((peer.program + " is not installed").c_str());
    return;
  }
  std::string error;
  auto s = open_session(peer, error);
  if (!s) {
    state.SkipWithError(error.c_str());
    return;
  }
  fill_and_focus(*s);
  if (!settle(*s)) {
    state.SkipWithError((peer.name + " kept drawing").c_str());
    return;
  }
  if (!time_keys(state, *s, peer.name, "bar")) return;
  for (const char* figure : {"median_ms", "p99_ms", "cpu_ms_per_key", "load_1min"})
    figures().record(peer.name + "/bar", figure, state.counters[figure]);
  // Read after the keys: a window that sizes itself to its content (the bar grows with its
  // results) has put back its own size by then, and that is the size the keys were drawn at.
  auto geometry = xcb_get_geometry_reply(s->c, xcb_get_geometry(s->c, s->window), nullptr);
  if (geometry) state.counters["window_width"] = geometry->width, state.counters["window_height"] = geometry->height;
  std::free(geometry);
}

// Whether the window's WM_CLASS holds `wm_class`.
bool has_class(xcb_connection_t* c, xcb_window_t window, const std::string& wm_class) {
  auto* prop =
      xcb_get_property_reply(c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
  if (!prop) return false;
  std::string value(static_cast<const char*>(xcb_get_property_value(prop)), xcb_get_property_value_length(prop));
  std::free(prop);
  return value.find(wm_class) != std::string::npos;
}

// Launch to first frame: the time from the spawn to the first damage the server reports for the
// program's window. Every top-level window gets its damage object when it is created, before it
// can be mapped, so no frame is drawn unseen.
// With `settled`, the watch goes on until the window has drawn nothing for `kQuietAfterDraw`,
// and `settled` is the time of its last damage: what a start restores after its first frame
// (a draft laid out in its field) is drawn by then.
constexpr auto kQuietAfterDraw = 1500ms;
std::optional<Clock::duration> launch_to_first_frame(const Peer& peer, std::string& error,
                                                     const std::filesystem::path* kept_home = nullptr,
                                                     Clock::duration* settled = nullptr) {
  xcb_connection_t* c = xcb_connect(server().display().c_str(), nullptr);
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_damage_id);
  if (!extension || !extension->present) {
    error = fmt::format("the X server has no DAMAGE extension (display {}, connection error {}, reply {})", server().display(),
                        xcb_connection_has_error(c), extension ? "absent" : "none");
    xcb_disconnect(c);
    return std::nullopt;
  }
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  const std::uint8_t damage_event = extension->first_event + XCB_DAMAGE_NOTIFY;
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  const std::uint32_t mask[] = {XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY};
  xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, mask);
  xcb_flush(c);
  std::map<xcb_damage_damage_t, xcb_window_t> damages;
  std::optional<Clock::duration> first;
  const auto started = Clock::now();
  auto program = Launched::start(peer, server().display(), error, kept_home);
  if (program) {
    std::optional<Clock::time_point> last_damage;
    const auto watching = [&] {
      if (Clock::now() - started >= kWindowDeadline) return false;
      if (!first) return true;
      return settled && Clock::now() - *last_damage < kQuietAfterDraw;
    };
    while (watching()) {
      xcb_generic_event_t* event = xcb_poll_for_event(c);
      if (!event) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        continue;
      }
      const std::uint8_t type = event->response_type & 0x7f;
      if (type == XCB_CREATE_NOTIFY) {
        const auto* created = reinterpret_cast<xcb_create_notify_event_t*>(event);
        const xcb_damage_damage_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, created->window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        xcb_flush(c);
        damages[damage] = created->window;
      } else if (type == damage_event) {
        const auto* notify = reinterpret_cast<xcb_damage_notify_event_t*>(event);
        if (auto found = damages.find(notify->damage); found != damages.end() && has_class(c, found->second, peer.wm_class)) {
          last_damage = Clock::now();
          if (!first) first = *last_damage - started;
        }
      }
      std::free(event);
    }
    if (!first) error = peer.name + ": no frame drawn";
    if (first && settled) *settled = *last_damage - started;
  }
  program.reset();
  xcb_disconnect(c);
  return first;
}

std::string retained_state_path(const std::filesystem::path& home) { return home / "state/Recovery/retained-state.json"; }

// Puts a chat composer draft of `bytes` bytes of prose into the state the home's last start
// left, as a window that ended with it typed would have saved it. An error text, or none.
std::optional<std::string> retain_chat_draft(const std::filesystem::path& home, std::size_t bytes) {
  auto state = halvo::retained::decode_retained_state(read_text(retained_state_path(home)));
  if (!state) return "the first start left no retained state: " + state.error().message;
  std::string text;
  for (std::size_t line = 0; text.size() < bytes; ++line)
    text += fmt::format("draft line {} of words the composer held when the window ended ", line);
  text.resize(bytes);
  auto& draft = state->conversations.entry_draft;
  draft.text = std::move(text);
  draft.selection = {draft.text.size(), draft.text.size()};
  ++draft.revision;
  auto encoded = halvo::retained::encode_retained_state(*state);
  if (!encoded) return encoded.error().message;
  std::ofstream out(retained_state_path(home), std::ios::binary | std::ios::trunc);
  out << *encoded;
  return out ? std::nullopt : std::optional<std::string>("the retained state could not be written");
}

// The chat draft the home's retained state holds, in bytes.
std::size_t retained_chat_draft_bytes(const std::filesystem::path& home) {
  auto state = halvo::retained::decode_retained_state(read_text(retained_state_path(home)));
  return state ? state->conversations.entry_draft.text.size() : 0;
}

// `warm`: every start is in one home, after an untimed first start there; with `draft_bytes`,
// that start's retained state then holds a chat draft of that size.
void first_frame(benchmark::State& state, const Peer& peer, bool warm = false, std::size_t draft_bytes = 0) {
  if (!installed(peer.program)) {
    state.SkipWithError((peer.program + " is not installed").c_str());
    return;
  }
  std::optional<std::filesystem::path> home;
  if (warm) {
    home = make_home();
    std::string error;
    if (!home || !launch_to_first_frame(peer, error, &*home)) {
      state.SkipWithError(home ? error.c_str() : "no temporary home");
      return;
    }
    if (draft_bytes > 0)
      if (auto refused = retain_chat_draft(*home, draft_bytes)) {
        state.SkipWithError(refused->c_str());
        return;
      }
  }
  struct RemovedHome {
    const std::optional<std::filesystem::path>& home;
    ~RemovedHome() {
      std::error_code ignored;
      if (home) std::filesystem::remove_all(*home, ignored);
    }
  } removed{home};
  const std::string figure =
      peer.name + (draft_bytes > 0 ? "/first_frame_draft" : warm ? "/first_frame_warm" : "/first_frame");
  std::vector<double> ms, settled_ms;
  for (auto _ : state) {
    std::string error;
    Clock::duration settled{};
    auto elapsed = launch_to_first_frame(peer, error, home ? &*home : nullptr, warm ? &settled : nullptr);
    if (!elapsed) {
      state.SkipWithError(error.c_str());
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
    ms.push_back(std::chrono::duration<double, std::milli>(*elapsed).count());
    settled_ms.push_back(std::chrono::duration<double, std::milli>(settled).count());
  }
  std::sort(ms.begin(), ms.end());
  std::sort(settled_ms.begin(), settled_ms.end());
  if (!ms.empty()) {
    state.counters["median_ms"] = ms[ms.size() / 2];
    state.counters["max_ms"] = ms.back();
    figures().record(figure, "median_ms", ms[ms.size() / 2]);
    if (warm) {
      // The last frame of the start: the restored window drawn whole.
      state.counters["settled_median_ms"] = settled_ms[settled_ms.size() / 2];
      figures().record(figure, "settled_median_ms", settled_ms[settled_ms.size() / 2]);
    }
  }
  // Each start restored the draft and saved it again when it ended: what the last one kept.
  if (draft_bytes > 0) state.counters["draft_kept_bytes"] = static_cast<double>(retained_chat_draft_bytes(*home));
}

// Resident memory of the idle window from /proc/<pid>/smaps, by what holds it: the heap and other
// anonymous memory, thread stacks, each shared library and every other mapped file.
std::map<std::string, double> resident_breakdown_mb(pid_t pid) {
  std::map<std::string, double> kb;
  std::istringstream smaps(read_text(fmt::format("/proc/{}/smaps", pid)));
  std::string holder;
  for (std::string line; std::getline(smaps, line);) {
    if (line.empty()) continue;
    if (std::isxdigit(static_cast<unsigned char>(line[0])) && line.find('-') != std::string::npos &&
        line.find(':') > line.find(' ')) {
      // "start-end perms offset dev inode [path]"
      std::istringstream header(line);
      std::string range, perms, offset, dev, inode, path;
      header >> range >> perms >> offset >> dev >> inode;
      std::getline(header >> std::ws, path);
      if (path.empty()) holder = "anonymous (heap of threads, GPU buffers)";
      else if (path == "[heap]") holder = "[heap]";
      else if (path.starts_with("[stack")) holder = "[stack]";
      else if (path.starts_with("[")) holder = path;
      else if (path.find("/memfd:") == 0 || path.find("memfd:") != std::string::npos) holder = "memfd (shared images)";
      else if (path.find(".so") != std::string::npos || path.find("/bin/") != std::string::npos)
        holder = std::filesystem::path(path).filename().string();
      else if (path.find("/fonts/") != std::string::npos) holder = "fonts";
      else holder = "other files";
      continue;
    }
    if (line.starts_with("Rss:")) kb[holder] += std::strtod(line.c_str() + 4, nullptr);
  }
  std::map<std::string, double> mb;
  for (const auto& [name, value] : kb) mb[name] = value / 1024.0;
  return mb;
}

void idle_rss(benchmark::State& state, const Peer& peer) {
  if (!installed(peer.program)) {
    state.SkipWithError((peer.program + " is not installed").c_str());
    return;
  }
  for (auto _ : state) {
    std::string error;
    auto s = open_session(peer, error);
    if (!s || !settle(*s)) {
      state.SkipWithError(s ? (peer.name + " kept drawing").c_str() : error.c_str());
      return;
    }
    const auto parts = resident_breakdown_mb(s->program->pid());
    double total = 0;
    for (const auto& [name, value] : parts) total += value;
    state.counters["rss_mb"] = total;
    figures().record(peer.name + "/rss", "rss_mb", total);
    // With the helpers it started (halvo-glaze's display helper), which a user's memory holds too.
    double with_helpers = total;
    for (pid_t helper : s->program->helpers_of_home())
      for (const auto& [name, value] : resident_breakdown_mb(helper)) with_helpers += value;
    state.counters["rss_with_helpers_mb"] = with_helpers;
    figures().record(peer.name + "/rss", "rss_with_helpers_mb", with_helpers);
    std::vector<std::pair<double, std::string>> largest;
    for (const auto& [name, value] : parts) largest.emplace_back(value, name);
    std::sort(largest.rbegin(), largest.rend());
    std::string breakdown;
    for (std::size_t i = 0; i < largest.size() && i < 12; ++i)
      breakdown += fmt::format("  {:8.1f} MB  {}\n", largest[i].first, largest[i].second);
    rss_breakdowns()[peer.name] = breakdown;
  }
}

void BM_IdleHalvoGlaze(benchmark::State& state) { idle(state, halvo_peer()); }
void BM_IdleXterm(benchmark::State& state) { idle(state, xterm_peer()); }
void BM_IdleGnomeCalculator(benchmark::State& state) { idle(state, calculator_peer()); }
void BM_KeyToGlyphHalvoGlaze(benchmark::State& state) { key_to_glyph(state, halvo_peer()); }
void BM_KeyToGlyphXterm(benchmark::State& state) { key_to_glyph(state, xterm_peer()); }
void BM_TerminalKeyToGlyphHalvoGlaze(benchmark::State& state) { terminal_key_to_glyph(state, halvo_peer()); }
void BM_TerminalKeyToGlyphXterm(benchmark::State& state) { terminal_key_to_glyph(state, xterm_peer()); }
void BM_TerminalKeyToGlyphAlacritty(benchmark::State& state) { terminal_key_to_glyph(state, alacritty_peer()); }
void BM_FirstFrameAlacritty(benchmark::State& state) { first_frame(state, alacritty_peer()); }
void BM_IdleRssAlacritty(benchmark::State& state) { idle_rss(state, alacritty_peer()); }

void BM_FirstFrameHalvoGlaze(benchmark::State& state) { first_frame(state, halvo_peer()); }
void BM_FirstFrameHalvoGlazeWarm(benchmark::State& state) { first_frame(state, halvo_peer(), true); }
void BM_FirstFrameHalvoGlazeChatDraft(benchmark::State& state) { first_frame(state, halvo_peer(), true, 1u << 20); }
void BM_FirstFrameXterm(benchmark::State& state) { first_frame(state, xterm_peer()); }
void BM_FirstFrameGnomeCalculator(benchmark::State& state) { first_frame(state, calculator_peer()); }
void BM_IdleRssHalvoGlaze(benchmark::State& state) { idle_rss(state, halvo_peer()); }
void BM_IdleRssXterm(benchmark::State& state) { idle_rss(state, xterm_peer()); }

BENCHMARK(BM_FirstFrameHalvoGlaze)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstFrameHalvoGlazeWarm)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstFrameHalvoGlazeChatDraft)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstFrameAlacritty)->Iterations(8)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstFrameXterm)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_FirstFrameGnomeCalculator)->Iterations(5)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_IdleRssHalvoGlaze)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleRssAlacritty)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleRssXterm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleHalvoGlaze)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleXterm)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_IdleGnomeCalculator)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
// 200 keys a run: the launcher bar (at its own size) against alacritty made the bar's size, and
// the terminal pane at two sizes against the two peers.
constexpr int kKeys = 200;
BENCHMARK(BM_KeyToGlyphHalvoGlaze)->Iterations(kKeys)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_KeyToGlyphXterm)->Iterations(kKeys)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TerminalKeyToGlyphAlacritty)->Args({kBarWidth, kBarHeight})->Iterations(kKeys)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TerminalKeyToGlyphHalvoGlaze)->Args({1312, 818})->Args({kWidth, kHeight})->Iterations(kKeys)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TerminalKeyToGlyphAlacritty)->Args({1312, 818})->Args({kWidth, kHeight})->Iterations(kKeys)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_TerminalKeyToGlyphXterm)->Args({1312, 818})->Args({kWidth, kHeight})->Iterations(kKeys)->Unit(benchmark::kMillisecond)->UseManualTime();

// Prints the ratios from the medians of the repetitions: the key-to-glyph times through the
// ratio reporter, the figures the benchmarks recorded themselves from `figures()`.
class Reporter : public halvo::bench::RatioReporter {
 public:
  Reporter() : RatioReporter({}) {}
  void Finalize() override {
    RatioReporter::Finalize();
    const auto& f = figures();
    auto idle_ratio = [&](const std::string& peer, const std::string& figure) {
      const auto a = f.median("halvo-glaze/idle", figure), b = f.median(peer + "/idle", figure);
      if (!a || !b) return;
      if (*b > 0)
        std::printf("idle %s, halvo-glaze / %s (goal at most 1x): %.2fx (%.2f against %.2f)\n", figure.c_str(), peer.c_str(),
                    *a / *b, *a, *b);
      else
        std::printf("idle %s, halvo-glaze / %s (goal at most 1x): %.2f against 0\n", figure.c_str(), peer.c_str(), *a);
    };
    for (const char* peer : {"xterm", "gnome-calculator"})
      for (const char* figure : {"wakeups_per_s", "cpu_percent", "damage"}) idle_ratio(peer, figure);
    if (auto helper = f.median("halvo-glaze/idle", "helper_wakeups_per_s"))
      std::printf("idle wakeups_per_s of halvo-glaze's display helper (the peers have none; goal 0): %.2f\n", *helper);
    auto ours = f.median("halvo-glaze/bar", "median_ms");
    auto theirs = f.median("xterm/bar", "median_ms");
    if (ours && theirs && *theirs > 0)
      std::printf("launcher bar key to glyph p50, halvo-glaze / xterm (goal at most 2x): %.2fx (%.2f ms against %.2f ms)\n",
                  *ours / *theirs, *ours, *theirs);
    auto figure_ratio = [&](const std::string& kind, const std::string& figure, const std::string& peer, const char* goal) {
      const auto a = f.median("halvo-glaze/" + kind, figure), b = f.median(peer + "/" + kind, figure);
      if (!a || !b || *b <= 0) return;
      std::printf("%s %s, halvo-glaze / %s (%s): %.2fx (%.1f against %.1f)\n", kind.c_str(), figure.c_str(), peer.c_str(),
                  goal, *a / *b, *a, *b);
    };
    for (const char* peer : {"xterm", "gnome-calculator"})
      figure_ratio("first_frame", "median_ms", peer, "goal at most 300 ms");
    // A second start against the peer's own (which keeps nothing between starts).
    if (auto warm = f.median("halvo-glaze/first_frame_warm", "median_ms"))
      for (const char* peer : {"xterm", "gnome-calculator"})
        if (auto cold = f.median(std::string(peer) + "/first_frame", "median_ms"); cold && *cold > 0)
          std::printf("first_frame_warm median_ms, halvo-glaze's second start / %s (goal at most 300 ms): %.2fx (%.1f against %.1f)\n",
                      peer, *warm / *cold, *warm, *cold);
    figure_ratio("first_frame", "median_ms", "alacritty", "goal at most 1x");
    // A start that restores a 1 MB chat draft against the same start with an empty one.
    if (auto draft = f.median("halvo-glaze/first_frame_draft", "median_ms"))
      if (auto empty = f.median("halvo-glaze/first_frame_warm", "median_ms"); empty && *empty > 0)
        std::printf("first_frame_draft median_ms, a start restoring a 1 MB chat draft / the same start with none (goal at "
                    "most 2x): %.2fx (%.1f against %.1f)\n",
                    *draft / *empty, *draft, *empty);
    if (auto draft = f.median("halvo-glaze/first_frame_draft", "settled_median_ms"))
      if (auto empty = f.median("halvo-glaze/first_frame_warm", "settled_median_ms"); empty && *empty > 0)
        std::printf("first_frame_draft settled_median_ms, the last frame of that start / of the start with none (goal at "
                    "most 2x): %.2fx (%.1f against %.1f)\n",
                    *draft / *empty, *draft, *empty);
    figure_ratio("rss", "rss_mb", "xterm", "goal at most 150 MB");
    figure_ratio("rss", "rss_mb", "alacritty", "goal at most 150 MB");
    if (auto rss = f.median("halvo-glaze/rss", "rss_mb"))
      std::printf("idle rss of halvo-glaze's window: %.1f MB (goal at most 150 MB), with its helpers %.1f MB\n", *rss,
                  f.median("halvo-glaze/rss", "rss_with_helpers_mb").value_or(0));
    // Key to glyph against alacritty, from the medians of each run's 200 keys, with the
    // processor time per key beside it (which the machine's load does not inflate) and the load
    // the run was measured at.
    auto key_ratio = [&](const std::string& what, const std::string& ours, const std::string& theirs, const char* goal) {
      const auto a = f.median(ours, "median_ms"), b = f.median(theirs, "median_ms");
      if (!a || !b || *b <= 0) return;
      std::printf("%s p50, halvo-glaze / alacritty (%s): %.2fx (%.2f ms against %.2f ms; cpu per key %.2f ms against %.2f ms; "
                  "load %.1f)\n",
                  what.c_str(), goal, *a / *b, *a, *b, f.median(ours, "cpu_ms_per_key").value_or(0),
                  f.median(theirs, "cpu_ms_per_key").value_or(0), f.median(ours, "load_1min").value_or(0));
    };
    key_ratio(fmt::format("launcher bar key to glyph at {}x{}", kBarWidth, kBarHeight), "halvo-glaze/bar",
              fmt::format("alacritty/terminal/{}x{}", kBarWidth, kBarHeight), "goal at most 1x");
    for (const char* size : {"1312x818", "2560x1440"})
      key_ratio(fmt::format("key to glyph in the terminal at {}", size), fmt::format("halvo-glaze/terminal/{}", size),
                fmt::format("alacritty/terminal/{}", size), "goal at most 0.5x");
    if (auto p50 = f.median("halvo-glaze/terminal/1312x818", "median_ms"))
      std::printf("key to glyph in the terminal at 1312x818, halvo-glaze p50 (goal at most 2.5 ms): %.2f ms\n", *p50);
    for (const auto& [name, breakdown] : rss_breakdowns())
      std::printf("idle resident memory of %s, largest holders:\n%s", name.c_str(), breakdown.c_str());
    // The median and the slowest keys of each size, ours against xterm's.
    for (const char* size : {"1312x818", "2560x1440"}) {
      for (const auto& [figure, label] : {std::pair{"median_ms", "p50"}, std::pair{"p99_ms", "p99"}}) {
        const auto a = f.median(fmt::format("halvo-glaze/terminal/{}", size), figure);
        const auto b = f.median(fmt::format("xterm/terminal/{}", size), figure);
        if (a && b && *b > 0)
          std::printf("key to glyph in the terminal at %s, %s: halvo-glaze %.2f ms, xterm %.2f ms, ratio %.2fx (goal at most 2x)\n",
                      size, label, *a, *b, *a / *b);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  Reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
