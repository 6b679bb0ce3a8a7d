// The terminal as its user works in it, in a real X window under Xvfb (the GPU renderer on Mesa's
// software Vulkan, keys from xdotool) on the real terminal helpers: the shell's size follows the
// pane through splits, zoom and window resizes; Ctrl+C interrupts; a `read` takes its answer;
// the scroll-back keeps its history; vi shows its cursor; and keys typed at once, into a new tab
// or a program just started, land where they were meant; an earlier shell chosen from the
// sessions list takes the next keys.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <optional>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/window/window.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/run_program.h"
#include "testing/xvfb/xvfb.h"
#include "ui/actions/default_keys.h"
#include "ui/terminal/workspace.h"

namespace halvo::terminal::workspace {
namespace {
namespace terminal_use_x11_test {

using namespace std::chrono_literals;
using glaze::App;
using glaze::Window;
using jux::capture::CommandPhase;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

std::string row_text(const CaptureSnapshot& s, std::size_t row) {
  std::string out;
  if (row >= s.cells.size()) return out;
  for (const auto& cell : s.cells[row]) out += cell.c.empty() ? " " : cell.c;
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

std::string screen_text(const CaptureSnapshot& s) {
  std::string out;
  for (std::size_t r = 0; r < s.cells.size(); ++r) out += row_text(s, r) + "\n";
  return out;
}

// The pixel (R, G, B) of the window at x, y, over a connection of its own.
std::optional<std::array<int, 3>> window_rgb(xcb_window_t window, float x, float y) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::array<int, 3>> pixel;
  if (auto* reply = xcb_get_image_reply(c,
                                        xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x),
                                                      static_cast<std::int16_t>(y), 1, 1, ~0u),
                                        nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    if (xcb_get_image_data_length(reply) >= 3) pixel = std::array<int, 3>{data[2], data[1], data[0]};
    std::free(reply);
  }
  xcb_disconnect(c);
  return pixel;
}

// Keys from the X server's test extension into the window, as a user types them.
void keys(xcb_window_t window, std::vector<std::string> what) {
  std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(window)};
  args.insert(args.end(), what.begin(), what.end());
  halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args)});
}

bool shell_ready(const TerminalPanel& p) {
  auto s = p.live_snapshot();
  return s && s->command && s->command->ready && !s->command->error &&
         s->command->phase != CommandPhase::running && s->command->phase != CommandPhase::awaiting_begin &&
         s->command->queued == 0;
}

bool command_runs(const TerminalPanel& p) {
  auto s = p.live_snapshot();
  return s && s->command && s->command->phase == CommandPhase::running;
}

// One terminal workspace in its own X window; `script` drives it from a main-thread task and
// the window closes when the script ends.
class TerminalUseWindow : public halvo::terminal::testing::PairFixture {
 protected:
  struct Driver {
    App& app;
    glaze::Entity<TerminalWorkspace> ws;
    glaze::WindowId window_id;
    xcb_window_t x_window = 0;
    glaze::BackgroundExecutor background;
    std::chrono::steady_clock::time_point give_up;
    std::shared_ptr<glaze::x11::X11Client> client;
    std::string frames() const {
      auto& windows = client->state()->windows;
      if (windows.size() != 1) return "no window";
      auto& w = *windows.begin()->second.window;
      return w.renderer ? fmt::format("drawn {} submitted {} skipped {}", w.frames_drawn, w.renderer->frames_submitted(),
                                      w.renderer->frames_skipped())
                        : std::string("no renderer");
    }

    // Waits until `done` holds, polling the panes' replies; false at the test's deadline.
    glaze::Future<bool> wait(std::function<bool()> done, std::chrono::seconds limit = 60s) {
      const auto until = std::min(give_up, std::chrono::steady_clock::now() + limit);
      while (std::chrono::steady_clock::now() < until) {
        if (done()) co_return true;
        co_await background.timer(20ms);
      }
      co_return done();
    }
    void action(std::string_view id) {
      (void)app.update_window(window_id, [&](Window& w, App& app) {
        ws.update(app, [&](TerminalWorkspace& t, TerminalWorkspace::Cx& cx) {
          (void)t.handle_action(t.owner_for(id, app), &w, cx);
        });
      });
    }
    const TerminalWorkspace& workspace() const { return ws.read(app); }
    const TerminalPanel& focused() const { return workspace().focused_terminal_panel().read(app); }
    const TerminalPanel& panel(const std::string& pane) const { return workspace().pane(pane)->panel.read(app); }
    // The focused pane's command line takes the window's keys.
    void focus_command_line() {
      (void)app.update_window(window_id, [&](Window& w, App& app) {
        w.focus(workspace().focused_terminal().read(app).focus_handle().id());
      });
    }
    void submit(const std::string& pane, const std::string& line) {
      workspace().pane(pane)->panel.update(app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
        (void)p.submit_command_draft(line, cx);
      });
    }
  };

  void run_in_window(std::function<glaze::Future<void>(Driver&)> script) {
    halvo::testing::shared_xvfb();
    env_.set("VK_ICD_FILENAMES", kLavapipeIcd);
    env_.set("KIV_HEADLESS", std::nullopt);
    env_.set("WAYLAND_DISPLAY", std::nullopt);
    auto platform = glaze::linux_platform::select_linux_backend();
    auto client = std::dynamic_pointer_cast<glaze::x11::X11Client>(platform);
    ASSERT_TRUE(client);
    glaze::Application application(platform);
    std::unique_ptr<Driver> driver;
    std::move(application).run([&](App& app) {
      // The program's keys: Enter submits the command line, Ctrl+C interrupts.
      actions::bind_default_keys(app);
      std::optional<glaze::Entity<TerminalWorkspace>> workspace;
      glaze::WindowOptions options;
      options.bounds = glaze::Bounds<float>{{20, 20}, {900, 560}};
      auto handle = Window::open<TerminalWorkspace>(app, options, [&](Window& window, App& app) {
        workspace = new_terminal_workspace_view(app, window, {.default_directory = home(), .dark = true});
        return *workspace;
      });
      ASSERT_TRUE(handle) << handle.error().describe();
      driver.reset(new Driver{app, *workspace, handle->window_id, 0, app.background_executor(),
                              std::chrono::steady_clock::now() + 240s, client});
      app.foreground_executor()
          .spawn([&, client]() -> glaze::Future<void> {
            Driver& d = *driver;
            const bool drawn = co_await d.wait([&] {
              auto& windows = client->state()->windows;
              if (windows.size() != 1) return false;
              auto& record = windows.begin()->second;
              d.x_window = record.window->window;
              return record.window->frames_drawn > 0 && record.mapped && shell_ready(d.focused()) &&
                     d.focused().measured_size().has_value();
            });
            if (drawn) {
              co_await script(d);
            } else {
              const auto& p = d.focused();
              auto s = p.live_snapshot();
              ADD_FAILURE() << "the first shell never became ready: "
                            << (s ? screen_text(*s) + (s->command ? fmt::format("ready {} queued {} error {}", s->command->ready,
                                                                                 s->command->queued,
                                                                                 s->command->error.value_or("-"))
                                                                  : std::string("no command state"))
                                  : std::string("no capture"))
                            << " status " << p.status_message().value_or("none") << " session "
                            << p.selected_session().value_or("none") << " client " << p.has_client() << " coming "
                            << p.session_coming() << " visible " << p.visible() << " view " << p.view_status().value_or("-")
                            << " measured "
                            << p.measured_size().has_value();
            }
            if (client->state()->windows.size() == 1)
              halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
          })
          .detach();
    });
  }

  std::filesystem::path home() const { return dir_ / "home"; }
};

// What one check of the shell's size saw: the pane's grid and `stty size` in it, and the grid
// and the terminal screen's size when the command was sent (for the failure's message).
struct SizeCheck {
  std::string when, pane_grid, stty, before;
};

// The pane's grid, the size of the terminal screen behind it and where the grid was drawn.
std::string grid_and_screen(const TerminalPanel& p) {
  auto s = p.live_snapshot();
  const auto& b = p.grid_bounds();
  return fmt::format("grid {} {}, screen {}, grid drawn at {}", p.rows(), p.cols(), s ? fmt::format("{} {}", s->rows, s->cols) : "none",
                     b ? fmt::format("{},{} {}x{}", b->origin.x, b->origin.y, b->size.width, b->size.height) : "none");
}

TEST_F(TerminalUseWindow, SizeInterruptPromptScrollbackAndCursor) {
  std::vector<SizeCheck> sizes;
  std::string interrupted, answered, scroll_top, scroll_debug, cursor_debug;
  bool cursor_drawn = false, vi_left = false, back_to_latest = false, top_shown_readable = false, top_truncated = false,
       at_top = false;
  std::uint64_t history_rows = 0;
  run_in_window([&](Driver& d) -> glaze::Future<void> {
    // `stty size` in a pane, against the grid the pane shows.
    int round = 0;
    auto check_size = [&](std::string when, std::string pane) -> glaze::Future<void> {
      const auto out = home() / fmt::format("size-{}", round++);
      // The pane's layout follows what it shows (its status and history lines come with the
      // captures): asked before the latest capture is drawn, the shell may be given the size
      // the next frame replaces. So the check waits for a frame of the latest capture whose grid
      // the screen already has.
      co_await d.wait([&] {
        const auto& p = d.panel(pane);
        auto s = p.live_snapshot();
        return s && p.grid_cache() && p.grid_cache()->snapshot() == s.get() && s->rows == p.rows() && s->cols == p.cols();
      });
      const std::string before = grid_and_screen(d.panel(pane));
      d.submit(pane, fmt::format("stty size > {}", out.string()));
      co_await d.wait([&] { return !file_text(out).empty() && shell_ready(d.panel(pane)); });
      const auto& p = d.panel(pane);
      sizes.push_back({std::move(when), fmt::format("{} {}", p.rows(), p.cols()), file_text(out),
                       before + "; after: " + grid_and_screen(p)});
    };
    const std::string first = d.workspace().focused_pane_id();
    co_await check_size("start", first);

    d.action("terminal.split.columns");
    const std::string second = d.workspace().focused_pane_id();
    co_await d.wait([&] { return second != first && shell_ready(d.panel(second)) && d.panel(first).cols() < 100; });
    co_await check_size("split, old pane", first);
    co_await check_size("split, new pane", second);

    const auto split_cols = d.panel(second).cols();
    d.action("terminal.zoom");
    co_await d.wait([&] { return d.panel(second).cols() > split_cols; });
    co_await check_size("zoom", second);

    const auto zoomed_rows = d.panel(second).rows();
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowsize", std::to_string(d.x_window), "1100", "700"}});
    co_await d.wait([&] { return d.panel(second).rows() > zoomed_rows; });
    co_await check_size("window resize", second);

    // Ctrl+C in the empty command line interrupts the running program.
    d.focus_command_line();
    keys(d.x_window, {"type", "--delay", "10", "sleep 100"});
    keys(d.x_window, {"key", "Return"});
    if (co_await d.wait([&] { return command_runs(d.focused()); })) {
      keys(d.x_window, {"key", "ctrl+c"});
      if (co_await d.wait([&] { return shell_ready(d.focused()); }, 20s)) interrupted = "prompt back";
    }

    // A `read` takes the line typed for it.
    keys(d.x_window, {"type", "--delay", "10", "read x; echo got-$x > ~/got"});
    keys(d.x_window, {"key", "Return"});
    if (co_await d.wait([&] { return command_runs(d.focused()); })) {
      keys(d.x_window, {"type", "--delay", "10", "bob"});
      keys(d.x_window, {"key", "Return"});
      co_await d.wait([&] { return !file_text(home() / "got").empty() && shell_ready(d.focused()); });
      answered = file_text(home() / "got");
    }

    // 100,000 lines, then the top of the scroll-back.
    d.submit(second, "seq 1 100000");
    co_await d.wait([&] {
      auto s = d.focused().live_snapshot();
      return shell_ready(d.focused()) && s && screen_text(*s).find("100000\n") != std::string::npos;
    });
    d.workspace().focused_terminal_panel().update(d.app, [](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      p.set_scroll_offset(std::numeric_limits<std::uint64_t>::max(), cx);
    });
    at_top = co_await d.wait([&] {
      auto s = d.focused().live_snapshot();
      if (!s || !s->history) return false;
      history_rows = s->history->available_rows;
      scroll_top = row_text(*s, 0);
      top_shown_readable = s->readable.has_value();
      top_truncated = s->readable && s->readable->truncated;
      // The offset the session shows: of its readable transcript when it shows one.
      const std::uint64_t shown = s->readable ? s->readable->offset : s->history->offset;
      scroll_debug = fmt::format("offset {} (grid {} of {} rows, transcript {}), panel offset {}", shown,
                                 s->history->offset, s->history->available_rows,
                                 s->readable ? std::to_string(s->readable->available_rows) : "none",
                                 d.focused().scroll_offset());
      return shown != 0 && shown == d.focused().scroll_offset();
    });
    d.workspace().focused_terminal_panel().update(d.app, [](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      p.set_scroll_offset(0, cx);
    });
    // Back at the latest output. A finished command's turn is shown as its readable transcript,
    // whose offset is the view's: the grid under it stays scrolled by the rows its footer takes.
    back_to_latest = co_await d.wait([&] {
      auto s = d.focused().live_snapshot();
      if (!s) return false;
      if (s->readable) return s->readable->offset == 0;
      return s->history && s->history->offset == 0;
    });

    // vi on the alternate screen: once the screen has the keys (a click on it), its cursor is
    // drawn as a bar at the left edge of the cursor's cell.
    d.submit(second, "clear; vi");
    co_await d.wait([&] {
      auto s = d.focused().live_snapshot();
      return s && s->alternate_screen && s->cursor.visible && row_text(*s, 1).find('~') != std::string::npos &&
             d.focused().grid_bounds();
    });
    {
      const auto bounds = *d.focused().grid_bounds();
      keys(d.x_window, {"mousemove", "--window", std::to_string(d.x_window),
                        std::to_string(static_cast<int>(bounds.origin.x + 4)),
                        std::to_string(static_cast<int>(bounds.origin.y + bounds.size.height - 4)), "click", "1"});
    }
    co_await d.wait([&] {
      const auto& p = d.focused();
      auto s = p.live_snapshot();
      if (!s || !s->alternate_screen || !s->cursor.visible || row_text(*s, 1).find('~') == std::string::npos) return false;
      const auto& metrics = p.grid_cache()->metrics();
      const auto& bounds = p.grid_bounds();
      if (!metrics || !bounds || p.grid_cache()->snapshot() != s.get()) return false;
      // A point of a cell, in fractions of its width and height.
      const auto cell_point = [&](std::size_t row, std::size_t col, float fx, float fy) {
        return window_rgb(d.x_window, bounds->origin.x + (static_cast<float>(col) + fx) * metrics->cell_width,
                          bounds->origin.y + (static_cast<float>(row) + fy) * metrics->line_height);
      };
      // Just inside the cursor cell's left edge, against an empty cell beside it.
      const auto beside = cell_point(s->cursor.row, s->cursor.col + 6u, 0.5f, 0.5f);
      if (!beside) return false;
      cursor_debug = fmt::format("cursor {},{}; beside {},{},{}:", s->cursor.row, s->cursor.col, (*beside)[0],
                                 (*beside)[1], (*beside)[2]);
      for (const auto& [fx, fy] : {std::pair{0.5f / metrics->cell_width, 0.5f}}) {
        const auto at = cell_point(s->cursor.row, s->cursor.col, fx, fy);
        if (!at) return false;
        cursor_debug += fmt::format(" {},{},{}", (*at)[0], (*at)[1], (*at)[2]);
        cursor_drawn = cursor_drawn || *at != *beside;
      }
      cursor_debug += fmt::format("; readable {}; {}", s->readable.has_value(), d.frames());
      return cursor_drawn;
    });
    keys(d.x_window, {"type", "--delay", "10", ":q!"});
    keys(d.x_window, {"key", "Return"});
    vi_left = co_await d.wait([&] {
      auto s = d.focused().live_snapshot();
      return s && !s->alternate_screen && shell_ready(d.focused());
    });
  });

  ASSERT_EQ(sizes.size(), 5u);
  for (const auto& check : sizes) EXPECT_EQ(check.stty, check.pane_grid) << check.when << "; sent at " << check.before;
  EXPECT_EQ(interrupted, "prompt back");
  EXPECT_EQ(answered, "got-bob");
  // The terminal keeps 10,000 rows of scroll-back. A finished command's turn is shown as the
  // readable transcript, which holds only the newest rows of a long output and says it was cut:
  // its top is the first command this pane ran.
  EXPECT_GE(history_rows, jux::capture::kScrollbackCapacityRows) << scroll_debug;
  EXPECT_TRUE(at_top) << "the session does not show the pane's offset: " << scroll_debug;
  EXPECT_TRUE(top_shown_readable) << scroll_top << "; " << scroll_debug;
  EXPECT_TRUE(top_truncated) << scroll_debug;
  EXPECT_TRUE(scroll_top.starts_with("$ stty size")) << scroll_top << "; " << scroll_debug;
  EXPECT_TRUE(back_to_latest);
  EXPECT_TRUE(cursor_drawn) << cursor_debug;
  EXPECT_TRUE(vi_left);
}

// A command draft with a selection, typed before vim starts, leaves the pane's command line
// while vim owns the keys and comes back with its selection when vim exits; a draft submitted
// meanwhile is refused and kept; text put into the field meanwhile is what comes back after the
// next vim; a draft of spaces is emptied and nothing runs.
TEST_F(TerminalUseWindow, ADraftWaitsOutVimAndComesBackWithItsSelection) {
  struct Seen {
    std::string while_vim = "unset", refusal, status, kept, returned, later, shown_after_set_text = "unset", parked;
    input::ByteRange selection, later_selection;
    bool vim_started = false, vim_left = false, later_left = false, blank_emptied = false;
  } seen;
  std::string debug;
  run_in_window([&](Driver& d) -> glaze::Future<void> {
    const std::string pane = d.workspace().focused_pane_id();
    const auto field = d.workspace().focused_terminal();
    // What the field shows (a parked draft is not shown while vim has the keys).
    auto text = [&] { return std::string(field.read(d.app).live_text()); };
    auto on_vim = [&] {
      auto s = d.panel(pane).live_snapshot();
      return s && s->alternate_screen && row_text(*s, 1).find('~') != std::string::npos;
    };
    auto quit_vim = [&]() -> glaze::Future<bool> {
      d.workspace().pane(pane)->panel.update(d.app, [](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
        p.send_text("\x1b:q!\r", cx);
      });
      co_return co_await d.wait([&] { return !d.panel(pane).live_snapshot()->alternate_screen && shell_ready(d.panel(pane)); });
    };
    field.update(d.app, [](input::TextInput& f, glaze::Context<input::TextInput>& cx) {
      f.set_text("echo kept", cx);
      f.move_to(5, cx);
      f.select_to(9, cx);
    });
    // vim comes from another line than the draft's: the draft is not the line that ran.
    d.submit(pane, "vim");
    seen.vim_started = co_await d.wait([&] { return on_vim() && text().empty(); });
    seen.while_vim = text();
    d.workspace().pane(pane)->panel.update(d.app, [&](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      auto submitted = p.submit_command_draft("echo kept", cx);
      if (!submitted) seen.refusal = submitted.error().message;
      seen.status = p.view_status().value_or("");
    });
    seen.kept = text();
    seen.parked = std::string(field.read(d.app).text());
    seen.vim_left = co_await quit_vim();
    co_await d.wait([&] { return text() == "echo kept"; }, 10s);
    seen.returned = text();
    seen.selection = field.read(d.app).selected_range();

    d.submit(pane, "vim");
    if (co_await d.wait([&] { return on_vim() && text().empty(); })) {
      field.update(d.app, [](input::TextInput& f, glaze::Context<input::TextInput>& cx) { f.set_text("echo later", cx); });
      seen.shown_after_set_text = text();
      seen.later_left = co_await quit_vim();
      co_await d.wait([&] { return text() == "echo later"; }, 10s);
      seen.later = text();
      seen.later_selection = field.read(d.app).selected_range();
    }

    field.update(d.app, [](input::TextInput& f, glaze::Context<input::TextInput>& cx) { f.set_text("   ", cx); });
    const auto before = d.panel(pane).live_snapshot()->session.seq;
    d.workspace().pane(pane)->panel.update(d.app, [](TerminalPanel& p, glaze::Context<TerminalPanel>& cx) {
      (void)p.submit_command_draft("   ", cx);
    });
    seen.blank_emptied = text().empty();
    // Nothing reaches the shell: no new turn begins.
    co_await d.wait([] { return false; }, 1s);
    auto s = d.panel(pane).live_snapshot();
    if (!shell_ready(d.panel(pane))) seen.blank_emptied = false;
    debug += fmt::format("; seq {} -> {}", before, s->session.seq);
  });

  EXPECT_TRUE(seen.vim_started) << debug;
  EXPECT_EQ(seen.while_vim, "");
  EXPECT_EQ(seen.refusal, kForegroundOwnsDraft);
  EXPECT_EQ(seen.status, kForegroundOwnsDraft);
  EXPECT_EQ(seen.kept, "");  // still parked, not shown
  EXPECT_EQ(seen.parked, "echo kept");
  EXPECT_TRUE(seen.vim_left);
  EXPECT_EQ(seen.returned, "echo kept");
  EXPECT_EQ(seen.selection, (input::ByteRange{5, 9}));
  EXPECT_EQ(seen.shown_after_set_text, "");
  EXPECT_TRUE(seen.later_left) << debug;
  EXPECT_EQ(seen.later, "echo later") << debug;
  EXPECT_EQ(seen.later_selection, (input::ByteRange{10, 10}));
  EXPECT_TRUE(seen.blank_emptied) << debug;
}

// Keys typed the moment a new shell's pane opens, and keys typed 0.1 s after `cat` starts, land
// where the user meant them: the line runs in the new shell, and `cat` gets its line, not the
// shell. Twenty rounds each.
TEST_F(TerminalUseWindow, KeysTypedAtOnceLandWhereTheyWereMeant) {
  constexpr int kRounds = 20;
  std::vector<std::string> opened, catted;
  std::vector<std::string> history_after_cat;
  run_in_window([&](Driver& d) -> glaze::Future<void> {
    for (int i = 0; i < kRounds; ++i) {
      // A new tab while there is room, then a new pane split off the last tab's.
      const bool split = d.workspace().tabs().size() >= kMaxTabs;
      d.action(split ? "terminal.split.rows" : "terminal.workspace.new-tab");
      d.focus_command_line();
      const auto out = home() / fmt::format("open-{}", i);
      keys(d.x_window, {"type", "--delay", "8", fmt::format("echo probe-$((6*7))-{} > {}", i, out.string())});
      keys(d.x_window, {"key", "Return"});
      co_await d.wait([&] { return !file_text(out).empty() && shell_ready(d.focused()); }, 30s);
      opened.push_back(file_text(out));
      if (split) d.action("terminal.close-pane");
    }
    d.focus_command_line();
    for (int i = 0; i < kRounds; ++i) {
      const auto out = home() / fmt::format("cat-{}", i);
      keys(d.x_window, {"type", "--delay", "8", fmt::format("cat > {}", out.string())});
      keys(d.x_window, {"key", "Return"});
      co_await d.background.timer(100ms);
      keys(d.x_window, {"type", "--delay", "8", fmt::format("line-{}", i)});
      keys(d.x_window, {"key", "Return"});
      keys(d.x_window, {"key", "ctrl+d"});
      co_await d.wait([&] { return !file_text(out).empty() && shell_ready(d.focused()); }, 30s);
      catted.push_back(file_text(out));
    }
    const auto& entries = d.workspace().focused_pane().submitted.entries();
    history_after_cat.assign(entries.begin(), entries.end());
  });
  ASSERT_EQ(opened.size(), static_cast<std::size_t>(kRounds));
  ASSERT_EQ(catted.size(), static_cast<std::size_t>(kRounds));
  for (int i = 0; i < kRounds; ++i) {
    EXPECT_EQ(opened[i], fmt::format("probe-42-{}", i)) << "round " << i;
    EXPECT_EQ(catted[i], fmt::format("line-{}", i)) << "round " << i;
  }
  // What `cat` read never became a command of the shell.
  for (const auto& entry : history_after_cat) EXPECT_FALSE(entry.starts_with("line-")) << entry;
}

// Two hundred wheel clicks as fast as the X server takes them, up and then down, over 3,000 lines:
// the view follows to the top region and back to the live screen, nothing reports a full queue,
// and a later click still scrolls.
TEST_F(TerminalUseWindow, FastWheelScrollingCoalescesAndKeepsWorking) {
  std::uint64_t after_up = 0, after_down = 1, after_more = 0, top_of_view = 0;
  std::string statuses;
  run_in_window([&](Driver& d) -> glaze::Future<void> {
    const std::string pane = d.workspace().focused_pane_id();
    d.submit(pane, "seq 1 3000");
    co_await d.wait([&] {
      auto s = d.focused().live_snapshot();
      return shell_ready(d.focused()) && s && screen_text(*s).find("3000\n") != std::string::npos;
    });
    const auto bounds = *d.focused().grid_bounds();
    const auto x = std::to_string(static_cast<int>(bounds.origin.x + bounds.size.width / 2));
    const auto y = std::to_string(static_cast<int>(bounds.origin.y + bounds.size.height / 2));
    keys(d.x_window, {"mousemove", "--window", std::to_string(d.x_window), x, y});
    auto seen_status = [&] {
      const auto& p = d.focused();
      for (const auto& s : {p.status_message(), p.view_status()})
        if (s && statuses.find(*s) == std::string::npos) statuses += *s + "; ";
    };
    // Settled: the service shows the panel's offset, of the readable transcript when it shows
    // one (whose grid under it stays scrolled to the transcript's rows).
    auto settled = [&] {
      seen_status();
      auto s = d.focused().live_snapshot();
      const std::uint64_t offset = d.focused().scroll_offset();
      if (!s) return false;
      if (s->readable) return s->readable->offset == offset;
      return offset == 0 ? !s->history || s->history->offset == 0 : s->history && s->history->offset == offset;
    };
    // The top of what the session shows, beyond its screen.
    auto top = [&]() -> std::uint64_t {
      auto s = d.focused().live_snapshot();
      if (!s || !s->history) return 0;
      const std::uint64_t rows = s->readable ? s->readable->available_rows : s->history->available_rows;
      return rows > s->rows ? rows - s->rows : 0;
    };
    // 600 lines' worth of wheel steps, more than the transcript holds: the view ends at its top.
    keys(d.x_window, {"click", "--repeat", "200", "--delay", "1", "4"});
    co_await d.wait([&] { return settled() && d.focused().scroll_offset() > 0 && d.focused().scroll_offset() == top(); });
    after_up = d.focused().scroll_offset();
    top_of_view = top();
    keys(d.x_window, {"click", "--repeat", "200", "--delay", "1", "5"});
    co_await d.wait([&] { return settled() && d.focused().scroll_offset() == 0; });
    after_down = d.focused().scroll_offset();
    keys(d.x_window, {"click", "--repeat", "3", "--delay", "20", "4"});
    co_await d.wait([&] { return settled() && d.focused().scroll_offset() > 0; });
    after_more = d.focused().scroll_offset();
  });
  EXPECT_GT(top_of_view, 100u) << statuses;
  EXPECT_EQ(after_up, top_of_view) << statuses;
  EXPECT_EQ(after_down, 0u) << statuses;
  EXPECT_GT(after_more, 0u) << statuses;
  EXPECT_EQ(statuses.find("not queued"), std::string::npos) << statuses;
}

// An earlier shell chosen from Actions › Sessions in another tab is shown there and takes the
// keys typed next, without a click: the chosen entry leaves the keyboard with the command line.
TEST_F(TerminalUseWindow, AnEarlierSessionChosenFromTheSessionsListTakesTheNextKeys) {
  std::string first_pid, reattached_pid, first_session, shown_session;
  bool listed = false;
  run_in_window([&](Driver& d) -> glaze::Future<void> {
    const std::string first = d.workspace().focused_pane_id();
    d.submit(first, fmt::format("echo $$ > {}", (home() / "first-pid").string()));
    co_await d.wait([&] { return !file_text(home() / "first-pid").empty() && shell_ready(d.panel(first)); });
    first_pid = file_text(home() / "first-pid");
    first_session = d.panel(first).selected_session().value_or("");

    d.action("terminal.workspace.new-tab");
    co_await d.wait([&] { return d.workspace().focused_pane_id() != first && shell_ready(d.focused()); });
    d.action("terminal.sessions");
    listed = co_await d.wait([&] {
      const auto retained = d.focused().retained_sessions();
      return std::any_of(retained.begin(), retained.end(), [&](const auto& r) { return r.id == first_session; });
    });
    d.action("terminal.retained." + first_session);
    co_await d.wait([&] { return d.focused().selected_session() == first_session && shell_ready(d.focused()); });
    shown_session = d.focused().selected_session().value_or("");
    keys(d.x_window, {"type", "--delay", "10", fmt::format("echo $$ > {}", (home() / "reattached-pid").string())});
    keys(d.x_window, {"key", "Return"});
    co_await d.wait([&] { return !file_text(home() / "reattached-pid").empty(); }, 30s);
    reattached_pid = file_text(home() / "reattached-pid");
  });
  ASSERT_FALSE(first_session.empty());
  EXPECT_TRUE(listed);
  EXPECT_EQ(shown_session, first_session);
  ASSERT_FALSE(first_pid.empty());
  EXPECT_EQ(reattached_pid, first_pid);
}

}  // namespace terminal_use_x11_test
}  // namespace
}  // namespace halvo::terminal::workspace
