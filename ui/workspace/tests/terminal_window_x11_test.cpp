// The terminal as the README runs the program, in a real X window (Xvfb, Mesa's software
// Vulkan) on the real terminal helpers, driven by xdotool: quit and start again, and the earlier
// shell is shown again and takes input; the retained state holds the pane's session and history.
// Keys typed right after Alt+T reach the terminal; Escape typed into vi from the composer is vi's.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {
namespace terminal_window_x11_test {

using namespace std::chrono_literals;

inline constexpr const char* kTerminalLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

void terminal_xdotool(xcb_window_t window, std::vector<std::string> what) {
  std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(window)};
  args.insert(args.end(), what.begin(), what.end());
  halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args)});
}

// Whether a process of this user runs with `marker` in its command line.
bool process_runs_with(const std::string& marker) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const auto name = entry.path().filename().string();
    if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::string line = file_text(entry.path() / "cmdline");
    std::replace(line.begin(), line.end(), '\0', ' ');
    if (line.find(marker) != std::string::npos) return true;
  }
  return false;
}

// The window as tesseract reads it (a doubled grey capture of it, kept at `image`).
std::string window_text(xcb_window_t window, const std::filesystem::path& image) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::run_program("/usr/bin/import", {.args = {"-window", std::to_string(window), "-colorspace", "Gray",
                                                            "-resize", "200%", image.string()},
                                                   .env = {{"DISPLAY", xvfb.display()}}});
  return halvo::testing::run_program("/usr/bin/tesseract", {.args = {image.string(), "stdout", "--psm", "11"},
                                                            .env = {{"OMP_THREAD_LIMIT", "1"}}})
      .out;
}

class TerminalWindow : public terminal::testing::PairFixture {
 protected:
  void SetUp() override {
    PairFixture::SetUp();
    ::mkdir((dir_ / "state").c_str(), 0700);
    // The user's own start-up file, with an alias.
    std::ofstream rc(dir_ / "home/.bashrc");
    rc << "alias hvalias='echo alias-ok > ~/alias-out'\n";
  }
  std::filesystem::path home() const { return dir_ / "home"; }

  // Starts the README's program, lets `drive` use its window, then quits it with Ctrl+Q; true
  // when the window showed and the program ended.
  bool run_program_once(const std::function<void(xcb_window_t)>& drive) {
    const auto& xvfb = halvo::testing::shared_xvfb();
    env_.set("DISPLAY", xvfb.display());
    std::filesystem::remove(state_receipt());
    halvo::testing::ProgramOptions options;
    options.args = {"--state-directory", dir_ / "state"};
    options.env = {{"DISPLAY", xvfb.display()},
                   {"VK_ICD_FILENAMES", std::string(kTerminalLavapipeIcd)},
                   {"WAYLAND_DISPLAY", std::nullopt},
                   {"KIV_HEADLESS", std::nullopt},
                   {"HALVO_GLAZE_STATE_RECEIPT", state_receipt().string()}};
    options.deadline = 120s;
    halvo::testing::ProgramRun run;
    std::atomic<bool> ended{false};
    std::thread runner([&] {
      run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
      ended = true;
    });
    std::optional<xcb_window_t> window;
    halvo::testing::wait_for(
        [&] {
          auto found = halvo::testing::run_program(
              "/usr/bin/xdotool", {.args = {"search", "--onlyvisible", "--class", "com.halvo.glaze.dev"},
                                   .env = {{"DISPLAY", xvfb.display()}}});
          if (found.out.empty()) return ended.load();
          window = static_cast<xcb_window_t>(std::stoul(found.out));
          return true;
        },
        60s);
    // Keys typed before the window's first frame are dropped: it is driven once it drew.
    if (window) halvo::testing::wait_for([&] { return ended.load() || halvo::testing::window_drawn(*window); }, 60s);
    if (window && !ended) {
      drive(*window);
      terminal_xdotool(*window, {"key", "ctrl+q"});
    }
    const bool quit = halvo::testing::wait_for([&] { return ended.load(); }, 30s);
    if (!quit && window) halvo::testing::send_window_delete(*window);
    runner.join();
    return window.has_value() && quit;
  }
  std::filesystem::path state_receipt() const { return dir_ / "state-receipt.json"; }
};

// The README's program: a shell's state survives a quit and a start, because the earlier session
// is shown again and takes input; the retained state holds the pane's session and history.
TEST_F(TerminalWindow, AfterAQuitAndAStartTheEarlierShellIsShownAndTakesInput) {
  const auto run_once = [&](const std::string& line, const std::filesystem::path& file, std::string& out) {
    return run_program_once([&](xcb_window_t window) {
      // Alt+T shows the terminal, and the line typed at once, in the same burst of keys, goes to
      // its shell (which may still be starting, or be re-attached).
      terminal_xdotool(window, {"key", "alt+t", "type", "--delay", "15", line});
      terminal_xdotool(window, {"key", "Return"});
      halvo::testing::wait_for([&] { return !file_text(file).empty(); }, 60s);
      out = trimmed(file_text(file));
    });
  };
  std::string first, second;
  ASSERT_TRUE(run_once("export HV_MARK=kept-$((6*7)); echo $$ > ~/first", home() / "first", first));
  const auto state = json::parse(file_text(dir_ / "state/Recovery/retained-state.json"));
  ASSERT_TRUE(run_once("hvalias; echo $$-$HV_MARK > ~/second", home() / "second", second));
  ASSERT_FALSE(first.empty());
  // The same shell process, with the variable the first run set; the user's alias works.
  EXPECT_EQ(second, first + "-kept-42");
  EXPECT_EQ(trimmed(file_text(home() / "alias-out")), "alias-ok");
  ASSERT_TRUE(state.has_value());
  const json::Value* workspace = state->find("terminal") ? state->find("terminal")->find("workspace") : nullptr;
  ASSERT_TRUE(workspace && workspace->find("panes") && workspace->find("panes")->is_array()) << file_text(dir_ / "state/Recovery/retained-state.json");
  const auto& panes = workspace->find("panes")->as_array();
  ASSERT_EQ(panes.size(), 1u);
  EXPECT_TRUE(panes[0].find("session") && panes[0].find("session")->is_string());
  const json::Value* commands = panes[0].find("commands");
  ASSERT_TRUE(commands && commands->is_array());
  ASSERT_EQ(commands->as_array().size(), 1u);
  EXPECT_EQ(commands->as_array()[0].as_string(), "export HV_MARK=kept-$((6*7)); echo $$ > ~/first");
}

// The session the retained state binds the pane to is gone when the program starts again: the
// pane says it is unavailable and makes no shell in its place, so the line typed at once runs
// nowhere, and the retained state keeps the binding.
TEST_F(TerminalWindow, AGoneRetainedSessionIsSaidAndNothingTakesItsPlace) {
  ASSERT_TRUE(run_program_once([&](xcb_window_t window) {
    terminal_xdotool(window, {"key", "alt+t", "type", "--delay", "15", "echo $$ > ~/first"});
    terminal_xdotool(window, {"key", "Return"});
    halvo::testing::wait_for([&] { return !file_text(home() / "first").empty(); }, 60s);
  }));
  ASSERT_FALSE(file_text(home() / "first").empty());
  const auto state_path = dir_ / "state/Recovery/retained-state.json";
  const auto pane_session = [&]() -> std::string {
    const auto state = json::parse(file_text(state_path));
    const json::Value* terminal = state ? state->find("terminal") : nullptr;
    const json::Value* workspace = terminal ? terminal->find("workspace") : nullptr;
    const json::Value* panes = workspace ? workspace->find("panes") : nullptr;
    if (!panes || !panes->is_array() || panes->as_array().size() != 1) return {};
    const json::Value* session = panes->as_array()[0].find("session");
    return session && session->is_string() ? session->as_string() : std::string();
  };
  const std::string kept = pane_session();
  ASSERT_FALSE(kept.empty()) << file_text(state_path);
  // Bound to a session that the terminal owner does not hold, wherever the state names it.
  const std::string gone = "gone" + kept;
  {
    std::string text = file_text(state_path);
    for (auto at = text.find('"' + kept + '"'); at != std::string::npos; at = text.find('"' + kept + '"', at))
      text.replace(at + 1, kept.size(), gone);
    std::ofstream(state_path, std::ios::binary | std::ios::trunc) << text;
  }
  std::string seen;
  ASSERT_TRUE(run_program_once([&](xcb_window_t window) {
    terminal_xdotool(window, {"key", "alt+t", "type", "--delay", "15", "echo $$ > ~/second"});
    terminal_xdotool(window, {"key", "Return"});
    halvo::testing::wait_for(
        [&] {
          seen = window_text(window, halvo::testing::test_artifact("terminal-gone-session.png"));
          return seen.find("unavailable") != std::string::npos;
        },
        60s, 300ms);
  }));
  EXPECT_NE(seen.find("unavailable"), std::string::npos) << seen;
  EXPECT_EQ(pane_session(), gone) << file_text(state_path);
  EXPECT_FALSE(std::filesystem::exists(home() / "second"));
  auto supervisor = terminal::connect_supervisor(jux_socket());
  ASSERT_TRUE(supervisor);
  auto sessions = supervisor->list_sessions();
  ASSERT_TRUE(sessions);
  EXPECT_EQ(sessions->size(), 1u);  // the first start's shell alone
}

// vi run from the composer (the keys stay in the composer, which types into vi): Escape leaves
// vi's insert mode rather than the terminal, so `:wq` saves; the shell takes the next line.
TEST_F(TerminalWindow, EscapeTypedIntoViFromTheComposerIsVisKey) {
  const auto saved = home() / "vi-escape-out";
  const auto after = home() / "after-vi";
  bool vi_ran = false;
  std::string in_vi;
  ASSERT_TRUE(run_program_once([&](xcb_window_t window) {
    const auto shows = [&](const char* artifact, const char* words, std::string& read) {
      return halvo::testing::wait_for(
          [&] {
            read = window_text(window, halvo::testing::test_artifact(artifact));
            return read.find(words) != std::string::npos;
          },
          60s, 300ms);
    };
    // vi's status line, in bold rather than reversed letters, names it in words only vi makes
    // (the typed line holds the formula).
    const std::string status = " -c 'set laststatus=2 statusline=vi-%{6*7}-runs | hi StatusLine term=bold cterm=bold'";
    terminal_xdotool(window, {"key", "alt+t", "type", "--delay", "15", "vi -u NONE " + saved.string() + status});
    terminal_xdotool(window, {"key", "Return"});
    vi_ran = halvo::testing::wait_for([&] { return process_runs_with("vi -u NONE " + saved.string()); }, 60s);
    // The composer types into vi once the window has vi's screen: the capture that shows it is
    // the one that hands the composer to vi, and keys typed before it are the composer's own
    // (kept as its draft while vi runs).
    if (!vi_ran || !(vi_ran = shows("terminal-in-vi.png", "42-runs", in_vi))) return;
    terminal_xdotool(window, {"type", "--delay", "15", "ihello from vi"});
    terminal_xdotool(window, {"key", "Escape"});
    terminal_xdotool(window, {"type", "--delay", "15", ":wq"});
    terminal_xdotool(window, {"key", "Return"});
    halvo::testing::wait_for([&] { return !process_runs_with("vi -u NONE " + saved.string()); }, 30s);
    // The next line waits for the pane to say the command completed: until the shell reports
    // that, the terminal still takes keys as the running command's, and a command line
    // submitted after them discards what the shell has not read.
    std::string after_vi;
    (void)shows("terminal-after-vi.png", "completed", after_vi);
    terminal_xdotool(window, {"type", "--delay", "15", "echo shell-back > " + after.string()});
    terminal_xdotool(window, {"key", "Return"});
    halvo::testing::wait_for([&] { return !file_text(after).empty(); }, 30s);
  }));
  ASSERT_TRUE(vi_ran) << in_vi;
  // What the pane ran, and the drafts it kept, say where keys went that missed their program.
  const auto retained = file_text(dir_ / "state/Recovery/retained-state.json");
  EXPECT_EQ(trimmed(file_text(saved)), "hello from vi") << retained;
  EXPECT_EQ(trimmed(file_text(after)), "shell-back") << retained;
}

}  // namespace terminal_window_x11_test
}  // namespace
}  // namespace halvo::workspace
