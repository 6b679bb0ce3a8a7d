// Frame times of the Files panel in the running program (`halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan): the list and the gallery of a folder of 10,000 files, beside the same
// views of a folder of 10. Each frame is timed from the input sent through XTEST to the damage
// the server reports for the window:
//   - step: Down (or Up) moves the selection one entry, redrawing the view;
//   - wheel: one notch of the mouse wheel over the 10,000-entry view scrolls it, realising rows
//     not drawn yet (the 10 entries fit the window and do not scroll).
// Both over a folder of 1,000 entries too, whose frames show as many rows as the 10,000's.
// Also the program's processor time per frame (user and system, every thread), which a busy
// machine disturbs less. A view that lays out every row of its folder each frame shows up as a
// 10,000-entry frame far slower than a 10-entry one, and than a 1,000-entry frame; a step
// repaints two rows where a wheel frame repaints the whole visible list. The ratios, of the
// medians of the repetitions, are printed at the end.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/process_cpu.h"
#include "bench/support/repetition_figures.h"
#include "testing/xvfb/keycodes.h"
#include "testing/xvfb/window_damage.h"
#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kLargeFolder = 10'000;
// Scrolls as the large one does, with a tenth of its entries: the same rows are visible and
// repainted, so a wheel frame that costs more over 10,000 entries does work per entry.
constexpr int kMediumFolder = 1'000;
constexpr int kSmallFolder = 10;
constexpr auto kFrameDeadline = 10s;
constexpr std::uint32_t kKeysymDown = 0xff54;
constexpr std::uint32_t kKeysymUp = 0xff52;
// The selection walks this many entries down, then as many back up, so the 10-entry folder
// never runs out of entries to step to (nor Up of entries above).
constexpr int kStepRun = 5;
constexpr std::uint8_t kWheelDown = 5;

std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

using halvo::bench::process_cpu_seconds;

using halvo::testing::Damage;

using halvo::testing::keycode_for;

struct FilesState {
  std::string presentation, location, status, view_mode;
};

// The program over a home with the two folders, the view switched and the frames timed.
class Session {
 public:
  static Session& get() {
    static Session* session = new Session();
    return *session;
  }
  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  const std::string& folder(int entries) const {
    return entries == kLargeFolder ? large_ : entries == kMediumFolder ? medium_ : small_;
  }

  // Shows `folder` in `view` ("list" or "gallery"), the pointer over it, the window quiet.
  bool show(const std::string& folder, int entries, const std::string& view) {
    auto browse_options = program_->options();
    browse_options.args = {"--control-pid", std::to_string(program_->pid().value_or(0)), "--control-browse", folder};
    browse_options.deadline = 60s;
    auto browsed = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), browse_options);
    if (browsed.exit_code != 0) return fail("the browse request failed: " + browsed.err);
    const std::string status = fmt::format("{} items", entries);
    if (!files_when([&](const FilesState& s) { return s.location == folder && s.status == status; }))
      return fail("the folder did not open");
    program_->key(view == "list" ? "ctrl+2" : "ctrl+3");
    if (!files_when([&](const FilesState& s) { return s.view_mode == view; })) return fail("the view did not change");
    focus();
    // A selection to step from: a folder just opened may have none, and Down selects its first
    // entry without moving.
    key(down_);
    xcb_flush(c_);
    return damage_->settle(1500ms, 30s) || fail("the window did not settle");
  }

  // One input and the frame it causes.
  std::optional<Clock::duration> frame(const std::function<void()>& send) {
    damage_->take();
    const auto sent = Clock::now();
    send();
    xcb_flush(c_);
    auto elapsed = damage_->wait(sent, kFrameDeadline);
    // The frame finishes before the next input, as a user's gap would let it.
    std::this_thread::sleep_for(40ms);
    damage_->take();
    return elapsed;
  }
  void key(std::uint8_t keycode) {
    xcb_test_fake_input(c_, XCB_KEY_PRESS, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, keycode, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  void button(std::uint8_t button) {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  std::uint8_t down() const { return down_; }
  std::uint8_t up() const { return up_; }
  std::uint32_t pid() const { return program_->pid().value_or(0); }

 private:
  Session() {
    for (const char* d : {"state", "cache", "data", "config", "runtime", "display", "user", "user/Large", "user/Medium", "user/Small"})
      ::mkdir((home_ / d).c_str(), 0700);
    large_ = home_ / "user/Large";
    medium_ = home_ / "user/Medium";
    small_ = home_ / "user/Small";
    const auto fill = [](const std::string& folder, int entries) {
      for (int i = 0; i < entries; ++i) {
        const std::string name = fmt::format("{}/report-{:05}.{}", folder, i, i % 3 ? "txt" : "md");
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      }
    };
    fill(large_, kLargeFolder);
    fill(medium_, kMediumFolder);
    fill(small_, kSmallFolder);
    program_ = std::make_unique<halvo::testing::WorkspaceProgram>(
        halvo::testing::WorkspaceProgramOptions{.root = home_.path(), .deadline = std::chrono::seconds(3600)});
    if (!program_->shown()) {
      error_ = "the window did not show: " + program_->errors();
      return;
    }
    c_ = xcb_connect(program_->display().c_str(), nullptr);
    if (xcb_connection_has_error(c_)) {
      error_ = "no connection to the X server";
      return;
    }
    damage_ = std::make_unique<Damage>(c_, program_->window());
    if (!damage_->ready()) {
      error_ = "the X server has no Damage extension";
      return;
    }
    auto down = keycode_for(c_, kKeysymDown);
    auto up = keycode_for(c_, kKeysymUp);
    if (!down || !up) {
      error_ = "no keycode for Down or Up";
      return;
    }
    down_ = *down;
    up_ = *up;
    // The Files workspace (Alt+F again when a starting window missed it).
    std::optional<Clock::time_point> pressed;
    if (!files_when([&](const FilesState& s) {
          if (s.presentation != "Workspace" && (!pressed || Clock::now() - *pressed > 5s)) {
            program_->key("alt+f");
            pressed = Clock::now();
          }
          return s.presentation == "Workspace";
        }, true))
      error_ = "the Files workspace did not show";
  }

  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  // The state receipt's files member once `ready` holds for it.
  bool files_when(const std::function<bool(const FilesState&)>& ready, bool empty_too = false) {
    return halvo::testing::wait_for(
        [&] {
          program_->key("ctrl+shift+e");
          auto parsed = halvo::json::parse(read_text(program_->receipt_path()));
          if (!parsed) return empty_too && ready({});
          FilesState s;
          if (const auto* p = parsed->find("presentation"); p && p->is_string()) s.presentation = p->as_string();
          const halvo::json::Value* files = parsed->find("files");
          if (files && !files->is_null()) {
            if (const auto* v = files->find("location"); v && v->is_string()) s.location = v->as_string();
            if (const auto* v = files->find("status"); v && v->is_string()) s.status = v->as_string();
            if (const auto* v = files->find("view_mode"); v && v->is_string()) s.view_mode = v->as_string();
          }
          return ready(s);
        },
        60s, 100ms);
  }

  // Keys to the window and the pointer over the middle of the folder's view (right of the
  // favourites, left of the preview).
  void focus() {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, program_->window(), XCB_CURRENT_TIME);
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, program_->window()), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* origin = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, program_->window(), root, 0, 0),
                                                   nullptr);
    if (geometry && origin) {
      const int x = origin->dst_x + geometry->width * 2 / 5;
      const int y = origin->dst_y + geometry->height / 2;
      xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(x),
                          static_cast<std::int16_t>(y), 0);
    }
    std::free(geometry);
    std::free(origin);
    xcb_flush(c_);
  }

  halvo::testing::TempDir home_;
  std::string large_, medium_, small_;
  std::unique_ptr<halvo::testing::WorkspaceProgram> program_;
  xcb_connection_t* c_ = nullptr;
  std::unique_ptr<Damage> damage_;
  std::uint8_t down_ = 0, up_ = 0;
  std::string error_;
};

// Each repetition's median frame and processor time per frame, by view, input and folder.
halvo::bench::RepetitionFigures g_figures;

// Frames of one view of one folder; `wheel` scrolls instead of stepping the selection.
void frames(benchmark::State& state, const std::string& view, bool wheel) {
  const int entries = static_cast<int>(state.range(0));
  Session& s = Session::get();
  if (!s.ready() || !s.show(s.folder(entries), entries, view)) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  std::vector<double> ms;
  const double cpu_before = process_cpu_seconds(s.pid());
  int step = 0;
  for (auto _ : state) {
    const bool downwards = (step++ / kStepRun) % 2 == 0;
    auto elapsed = s.frame([&] { wheel ? s.button(kWheelDown) : s.key(downwards ? s.down() : s.up()); });
    if (!elapsed) {
      state.SkipWithError("an input was never drawn");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
    ms.push_back(std::chrono::duration<double, std::milli>(*elapsed).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double cpu_ms = (process_cpu_seconds(s.pid()) - cpu_before) * 1000.0 / static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["max_ms"] = ms.back();
  state.counters["cpu_ms"] = cpu_ms;
  const std::string name = fmt::format("{}/{}/{}", view, wheel ? "wheel" : "step", entries);
  g_figures.record(name, "median_ms", ms[ms.size() / 2]);
  g_figures.record(name, "cpu_ms", cpu_ms);
}

void BM_ListStep(benchmark::State& state) { frames(state, "list", false); }
void BM_ListWheel(benchmark::State& state) { frames(state, "list", true); }
void BM_GalleryStep(benchmark::State& state) { frames(state, "gallery", false); }
void BM_GalleryWheel(benchmark::State& state) { frames(state, "gallery", true); }

constexpr int kFrames = 60;
BENCHMARK(BM_ListStep)->Arg(kSmallFolder)->Arg(kMediumFolder)->Arg(kLargeFolder)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListWheel)->Arg(kMediumFolder)->Arg(kLargeFolder)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryStep)->Arg(kSmallFolder)->Arg(kMediumFolder)->Arg(kLargeFolder)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GalleryWheel)->Arg(kMediumFolder)->Arg(kLargeFolder)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const auto print = [](const std::string& label, const std::string& large, const std::string& peer) {
    const auto frame_large = g_figures.median(large, "median_ms"), frame_peer = g_figures.median(peer, "median_ms");
    const auto cpu_large = g_figures.median(large, "cpu_ms"), cpu_peer = g_figures.median(peer, "cpu_ms");
    if (!frame_large || !frame_peer || !cpu_large || !cpu_peer) return;
    std::printf("  %-16s %7.2f ms / %7.2f ms = %5.2fx   cpu %7.2f ms / %7.2f ms = %5.2fx\n", label.c_str(), *frame_large,
                *frame_peer, *frame_large / *frame_peer, *cpu_large, *cpu_peer, *cpu_peer > 0 ? *cpu_large / *cpu_peer : 0.0);
  };
  std::printf("\nframe time of 10,000 entries / a 10-entry step (median frame, the median of the repetitions;"
              " processor time per frame):\n");
  for (const char* view : {"list", "gallery"})
    for (const char* input : {"step", "wheel"})
      print(fmt::format("{} {}", view, input), fmt::format("{}/{}/{}", view, input, kLargeFolder),
            fmt::format("{}/step/{}", view, kSmallFolder));
  std::printf("frame of 10,000 entries / of 1,000 (the same rows visible and repainted):\n");
  for (const char* view : {"list", "gallery"})
    for (const char* input : {"step", "wheel"})
      print(fmt::format("{} {}", view, input), fmt::format("{}/{}/{}", view, input, kLargeFolder),
            fmt::format("{}/{}/{}", view, input, kMediumFolder));
  return 0;
}
