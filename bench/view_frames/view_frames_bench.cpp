// Frame times of three list views in the running program (`halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan), each divided by the rows it shows:
//   - Files: the list view of a folder of 10,000 entries (the peer);
//   - Sources: the passages of a search over 200 indexed notes (the view lists its first 20);
//   - Scheduled Tasks: a store holding as many schedules as it may (256).
// Each frame is timed from the input sent through XTEST to the damage the server reports for the
// window: "wheel" is one notch of the mouse wheel over the list, "step" moves the selection one
// row (Down or Up in Files, Alt+Down or Alt+Up in Sources). The rows a view shows are counted
// once, as tesseract reads them in the settled window (the lines holding a row's marker word).
// Also the program's processor time per frame (user and system, every thread). The ratios per
// visible row against the Files list, from the medians of the repetitions, are printed at the end.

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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "bench/support/process_cpu.h"
#include "bench/support/repetition_figures.h"
#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/keycodes.h"
#include "testing/xvfb/window_damage.h"
#include "testing/xvfb/workspace_program.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFolderEntries = 10'000;
constexpr int kNotes = 200;
// The store's own bound on saved schedules.
constexpr int kSchedules = 256;
constexpr auto kFrameDeadline = 10s;
constexpr std::uint32_t kKeysymDown = 0xff54;
constexpr std::uint32_t kKeysymUp = 0xff52;
constexpr std::uint32_t kKeysymAlt = 0xffe9;
constexpr std::uint8_t kWheelDown = 5;
constexpr std::uint8_t kWheelUp = 4;
// Steps and notches walk this far one way, then as far back: a step past either end of a list
// moves nothing and draws nothing, and the Sources view lists only 20 passages.
constexpr int kRun = 5;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

using halvo::testing::keycode_for;

enum class View { Files, Sources, Scheduled };

const char* view_name(View view) {
  switch (view) {
    case View::Files: return "files";
    case View::Sources: return "sources";
    case View::Scheduled: return "scheduled";
  }
  return "";
}

// The word that every row of the view shows once, on one line of its own.
const char* row_marker(View view) {
  switch (view) {
    case View::Files: return "report-";
    case View::Sources: return ".md";
    case View::Scheduled: return "Backup-";
  }
  return "";
}

// A version 4 identifier made from `n`.
std::string uuid_of(int n) { return fmt::format("{:08x}-0000-4000-8000-{:012x}", n + 1, n + 1); }

// The program over a home made for one view, that view shown and settled, the pointer over its list.
class Session {
 public:
  explicit Session(View view) : view_(view) {
    const fs::path root = home_.path();
    for (const char* d : {"state", "cache", "data", "config", "runtime", "display", "user"}) ::mkdir((root / d).c_str(), 0700);
    std::vector<std::string> args;
    if (view == View::Files) {
      folder_ = root / "user/Large";
      ::mkdir(folder_.c_str(), 0700);
      for (int i = 0; i < kFolderEntries; ++i) {
        const std::string name = fmt::format("{}/report-{:05}.{}", folder_, i, i % 3 ? "txt" : "md");
        ::close(::open(name.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
      }
    } else if (view == View::Sources) {
      folder_ = root / "user/Notes/Harbour";
      for (int i = 0; i < kNotes; ++i)
        write_text(fs::path(folder_) / fmt::format("harbour-{:03}.md", i),
                   fmt::format("The harbour ferry number {} leaves the quay at dawn with the tide.\n", i));
      args = {"--mode", "sources"};
    } else {
      fs::create_directories(root / "user/Halvo");
      std::string tasks;
      for (int i = 0; i < kSchedules; ++i) {
        if (i > 0) tasks += ",";
        tasks += fmt::format(
            R"({{"id":"{}","revision":1,"binding":{{"origin":"https://accounts.example.org","account_id":"bench"}},)"
            R"("name":"Backup-{:03} of the reports","command":"ls","cadence":"Daily","enabled":false,"workspace":"{}",)"
            R"("workspace_identity":{{"device":1,"inode":{}}},"review_required":false}})",
            uuid_of(i), i, (root / "user/Halvo").string(), 100 + i);
      }
      write_text(root / "state/ScheduledTasks/scheduled-tasks-v1.json",
                 R"({"version":1,"tasks":[)" + tasks + R"(],"receipts":[]})");
      ::chmod((root / "state/ScheduledTasks").c_str(), 0700);
      ::chmod((root / "state/ScheduledTasks/scheduled-tasks-v1.json").c_str(), 0600);
    }
    program_ = std::make_unique<halvo::testing::WorkspaceProgram>(
        halvo::testing::WorkspaceProgramOptions{.root = root, .args = args, .deadline = std::chrono::seconds(3600)});
    if (!program_->shown()) {
      error_ = "the window did not show: " + program_->errors();
      return;
    }
    c_ = xcb_connect(program_->display().c_str(), nullptr);
    if (xcb_connection_has_error(c_)) {
      error_ = "no connection to the X server";
      return;
    }
    damage_ = std::make_unique<halvo::testing::Damage>(c_, program_->window());
    if (!damage_->ready()) {
      error_ = "the X server has no Damage extension";
      return;
    }
    auto down = keycode_for(c_, kKeysymDown);
    auto up = keycode_for(c_, kKeysymUp);
    auto alt = keycode_for(c_, kKeysymAlt);
    if (!down || !up || !alt) {
      error_ = "no keycode for Down, Up or Alt";
      return;
    }
    down_ = *down;
    up_ = *up;
    alt_ = *alt;
    const bool shown = view == View::Files ? show_files() : view == View::Sources ? show_sources() : show_scheduled();
    if (!shown) return;
    focus();
    if (!damage_->settle(1500ms, 60s)) {
      error_ = "the window did not settle";
      return;
    }
    rows_ = count_rows();
    if (rows_ == 0) error_ = "no rows of the view could be read: " + program_->window_text(fmt::format("{}-rows", view_name(view)));
  }
  ~Session() {
    damage_.reset();
    if (c_) xcb_disconnect(c_);
  }

  bool ready() const { return error_.empty(); }
  const std::string& error() const { return error_; }
  std::size_t rows() const { return rows_; }
  std::uint32_t pid() const { return program_->pid().value_or(0); }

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
  void wheel(bool downwards) { button(downwards ? kWheelDown : kWheelUp); }
  // Down or Up in Files, Alt+Down or Alt+Up in Sources.
  void step(bool downwards) {
    const std::uint8_t key = downwards ? down_ : up_;
    if (view_ == View::Sources) xcb_test_fake_input(c_, XCB_KEY_PRESS, alt_, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_PRESS, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_KEY_RELEASE, key, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    if (view_ == View::Sources) xcb_test_fake_input(c_, XCB_KEY_RELEASE, alt_, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }

 private:
  void button(std::uint8_t button) {
    xcb_test_fake_input(c_, XCB_BUTTON_PRESS, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    xcb_test_fake_input(c_, XCB_BUTTON_RELEASE, button, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  bool fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  bool show_files() {
    // The Files workspace (Alt+F again when a starting window missed it).
    std::optional<Clock::time_point> pressed;
    if (!files_when([&](const halvo::json::Value* files, const std::string& presentation) {
          if (presentation != "Workspace" && (!pressed || Clock::now() - *pressed > 5s)) {
            program_->key("alt+f");
            pressed = Clock::now();
          }
          return presentation == "Workspace" && files != nullptr;
        }))
      return fail("the Files workspace did not show");
    auto options = program_->options();
    options.args = {"--control-pid", std::to_string(pid()), "--control-browse", folder_};
    options.deadline = 60s;
    auto browsed = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    if (browsed.exit_code != 0) return fail("the browse request failed: " + browsed.err);
    const std::string status = fmt::format("{} items", kFolderEntries);
    if (!files_when([&](const halvo::json::Value* files, const std::string&) {
          return files && member(files, "location") == folder_ && member(files, "status") == status;
        }))
      return fail("the folder did not open");
    program_->key("ctrl+2");
    if (!files_when([&](const halvo::json::Value* files, const std::string&) { return files && member(files, "view_mode") == "list"; }))
      return fail("the list view did not show");
    // A selection to step from.
    program_->key("Down");
    return true;
  }

  bool show_sources() {
    // The query into the Sources composer (focused when the mode opens), searched again until
    // the catalogue has indexed every note and the view lists its passages.
    program_->type("harbour ferry");
    // The notes folder, typed into the panel's root field and added with "Add note root".
    auto field = program_->find_word("Absolute", "sources-root-field");
    if (!field) return fail("no source folder field: " + program_->window_text("sources-root-field"));
    program_->click(*field);
    program_->type(folder_, 20);
    // From the field, Tab reaches "Add file-name root", then "Add note root", which Return presses.
    program_->key(std::vector<std::string>{"Tab", "Tab", "Return"}, 200);
    const fs::path preferences = fs::path(home_.path()) / "state/Settings/preferences.json";
    if (!halvo::testing::wait_for([&] { return read_text(preferences).find(folder_) != std::string::npos; }, 60s))
      return fail("the notes folder was not approved: " + program_->window_text("sources-add-note") + program_->errors());
    std::string seen;
    const bool listed = halvo::testing::wait_for(
        [&] {
          program_->key("ctrl+Return");
          // The passages' column shows once something was found; read as sparse words, as the
          // two columns are not one block of prose.
          seen.clear();
          for (const auto& word : program_->window_words("sources-results")) {
            seen += word.text + " ";
            if (word.text.find("harbour-") != std::string::npos) return true;
          }
          return false;
        },
        240s, 2s);
    if (!listed) return fail("the passages never showed: " + seen + program_->errors());
    // A selection to step from.
    program_->key("alt+Down");
    return true;
  }

  bool show_scheduled() {
    if (auto refused = program_->open_from_plugins("Scheduled Tasks", "scheduled-open"); !refused.empty()) return fail(refused);
    if (!program_->window_shows("Backup-000", "scheduled-list", 90s))
      return fail("the schedules never showed: " + program_->window_text("scheduled-list"));
    return true;
  }

  static std::string member(const halvo::json::Value* object, const char* key) {
    const auto* v = object->find(key);
    return v && v->is_string() ? v->as_string() : std::string();
  }

  // The state receipt's files member and presentation once `ready` holds for them.
  bool files_when(const std::function<bool(const halvo::json::Value* files, const std::string& presentation)>& ready) {
    return halvo::testing::wait_for(
        [&] {
          program_->key("ctrl+shift+e");
          auto parsed = halvo::json::parse(read_text(program_->receipt_path()));
          if (!parsed) return false;
          const halvo::json::Value* files = parsed->find("files");
          if (files && files->is_null()) files = nullptr;
          return ready(files, member(&*parsed, "presentation"));
        },
        90s, 100ms);
  }

  // The lines of the settled window that show a row's marker word.
  std::size_t count_rows() {
    std::vector<int> lines;
    for (const auto& word : program_->window_words(fmt::format("{}-rows", view_name(view_))))
      if (word.text.find(row_marker(view_)) != std::string::npos) lines.push_back(word.y);
    std::sort(lines.begin(), lines.end());
    std::size_t rows = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
      if (i == 0 || lines[i] - lines[i - 1] > 6) ++rows;
    return rows;
  }

  // Keys to the window and the pointer over the view's list: in Files right of the favourites,
  // in Sources over the passages, in Scheduled Tasks over the schedules.
  void focus() {
    xcb_set_input_focus(c_, XCB_INPUT_FOCUS_POINTER_ROOT, program_->window(), XCB_CURRENT_TIME);
    int x = 0, y = 0;
    bool placed = false;
    if (view_ != View::Files) {
      const auto words = program_->window_words(fmt::format("{}-pointer", view_name(view_)));
      for (const auto& word : words)
        if (word.text.find(row_marker(view_)) != std::string::npos) {
          x = word.x, y = word.y, placed = true;
          break;
        }
    }
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, program_->window()), nullptr);
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root;
    auto* origin =
        xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, program_->window(), root, 0, 0), nullptr);
    if (geometry && origin) {
      if (!placed) x = geometry->width * 2 / 5, y = geometry->height / 2;
      xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, root, static_cast<std::int16_t>(origin->dst_x + x),
                          static_cast<std::int16_t>(origin->dst_y + y), 0);
    }
    std::free(geometry);
    std::free(origin);
    xcb_flush(c_);
  }

  View view_;
  halvo::testing::TempDir home_;
  std::string folder_;
  std::unique_ptr<halvo::testing::WorkspaceProgram> program_;
  xcb_connection_t* c_ = nullptr;
  std::unique_ptr<halvo::testing::Damage> damage_;
  std::uint8_t down_ = 0, up_ = 0, alt_ = 0;
  std::size_t rows_ = 0;
  std::string error_;
};

// One program at a time: the view's session, made the first time it is asked for, and ended
// before the process exits.
std::unique_ptr<Session> g_session;
std::optional<View> g_shown;
Session& session(View view) {
  if (!g_session || g_shown != view) {
    g_session.reset();
    g_session = std::make_unique<Session>(view);
    g_shown = view;
  }
  return *g_session;
}

// Each repetition's median frame and processor time per frame, by view and input, and the rows shown.
halvo::bench::RepetitionFigures g_figures;

void frames(benchmark::State& state, View view, bool wheel) {
  Session& s = session(view);
  if (!s.ready()) {
    state.SkipWithError(s.error().c_str());
    return;
  }
  std::vector<double> ms;
  const double cpu_before = halvo::bench::process_cpu_seconds(s.pid());
  int n = 0;
  for (auto _ : state) {
    const bool forwards = (n++ / kRun) % 2 == 0;
    auto elapsed = s.frame([&] {
      if (wheel) s.wheel(forwards);
      else s.step(forwards);
    });
    if (!elapsed) {
      state.SkipWithError("an input was never drawn");
      return;
    }
    state.SetIterationTime(std::chrono::duration<double>(*elapsed).count());
    ms.push_back(std::chrono::duration<double, std::milli>(*elapsed).count());
  }
  if (ms.empty()) return;
  std::sort(ms.begin(), ms.end());
  const double cpu_ms = (halvo::bench::process_cpu_seconds(s.pid()) - cpu_before) * 1000.0 / static_cast<double>(ms.size());
  state.counters["median_ms"] = ms[ms.size() / 2];
  state.counters["cpu_ms"] = cpu_ms;
  state.counters["visible_rows"] = static_cast<double>(s.rows());
  const std::string name = fmt::format("{}/{}", view_name(view), wheel ? "wheel" : "step");
  g_figures.record(name, "median_ms", ms[ms.size() / 2]);
  g_figures.record(name, "cpu_ms", cpu_ms);
  g_figures.record(name, "rows", static_cast<double>(s.rows()));
}

void BM_FilesWheel(benchmark::State& state) { frames(state, View::Files, true); }
void BM_FilesStep(benchmark::State& state) { frames(state, View::Files, false); }
void BM_SourcesWheel(benchmark::State& state) { frames(state, View::Sources, true); }
void BM_SourcesStep(benchmark::State& state) { frames(state, View::Sources, false); }
void BM_ScheduledWheel(benchmark::State& state) { frames(state, View::Scheduled, true); }

constexpr int kFrames = 40;
BENCHMARK(BM_FilesWheel)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FilesStep)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesWheel)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SourcesStep)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ScheduledWheel)->UseManualTime()->Iterations(kFrames)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_session.reset();
  const auto per_row = [](const std::string& name, const char* figure) -> std::optional<double> {
    const auto value = g_figures.median(name, figure);
    const auto rows = g_figures.median(name, "rows");
    if (!value || !rows || *rows <= 0) return std::nullopt;
    return *value / *rows;
  };
  std::printf("\nframe time per visible row against the Files list of 10,000 entries (median frame, the median of the"
              " repetitions; processor time per frame):\n");
  for (const char* input : {"wheel", "step"}) {
    const std::string peer = fmt::format("files/{}", input);
    const auto frame_peer = per_row(peer, "median_ms"), cpu_peer = per_row(peer, "cpu_ms");
    if (!frame_peer || !cpu_peer) continue;
    for (const char* view : {"sources", "scheduled"}) {
      const std::string name = fmt::format("{}/{}", view, input);
      const auto frame = per_row(name, "median_ms"), cpu = per_row(name, "cpu_ms");
      const auto rows = g_figures.median(name, "rows"), peer_rows = g_figures.median(peer, "rows");
      if (!frame || !cpu) continue;
      std::printf("  %-16s %6.3f ms/row (%2.0f rows) / %6.3f ms/row (%2.0f rows) = %5.2fx   cpu %6.3f / %6.3f = %5.2fx\n",
                  name.c_str(), *frame, *rows, *frame_peer, *peer_rows, *frame / *frame_peer, *cpu, *cpu_peer,
                  *cpu_peer > 0 ? *cpu / *cpu_peer : 0.0);
    }
  }
  std::fflush(stdout);
  return 0;
}
