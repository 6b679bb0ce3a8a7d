// The terminal workspace as the main window shows it, in a real X window under Xvfb with the GPU
// renderer on Mesa's software Vulkan and the real terminal helpers: two panes side by side and a
// second tab, each running the user's shell, each showing its own output, read back from the
// window.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <optional>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/window.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/xvfb/xvfb.h"
#include "ui/terminal/workspace.h"

namespace halvo::terminal::workspace {
namespace {
namespace workspace_x11_test {

using namespace std::chrono_literals;
using glaze::App;
using glaze::Window;

// Exported below as VK_ICD_FILENAMES, which makes the Vulkan loader take its driver from this
// manifest alone instead of searching the system's list.
inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The pixel (R, G, B) of the window at x, y, over a connection of its own.
std::optional<std::array<int, 3>> window_rgb(xcb_window_t window, float x, float y) {
  // A null display name makes xcb read DISPLAY. xcb_connect hands back an object even when
  // connecting fails, so the request then yields a null reply, the result stays empty and
  // xcb_disconnect is still due.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::array<int, 3>> pixel;
  // Asks for a 1 by 1 image with all planes. X refuses the request for an unmapped window or a
  // point outside it. That also arrives as a null reply, so callers see nullopt and can try again.
  if (auto* reply = xcb_get_image_reply(
          c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y), 1, 1, ~0u),
          nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    // The bytes are read as blue, green, red and are put back in R, G, B order here.
    if (xcb_get_image_data_length(reply) >= 3) pixel = std::array<int, 3>{data[2], data[1], data[0]};
    std::free(reply);
  }
  xcb_disconnect(c);
  return pixel;
}

// Allows each channel to be off by up to 2. For 0xCD5353 the wanted values are 205, 83, 83, so a
// red of 203 to 207 passes and 202 does not.
bool near(const std::array<int, 3>& pixel, std::uint32_t rgb) {
  const int want[3] = {static_cast<int>(rgb >> 16 & 0xff), static_cast<int>(rgb >> 8 & 0xff), static_cast<int>(rgb & 0xff)};
  for (int i = 0; i < 3; ++i)
    if (std::abs(pixel[i] - want[i]) > 2) return false;
  return true;
}

// An empty cell becomes a space, so text keeps its place in the row and a blank screen holds
// nothing but spaces and newlines. The prompt checks below rely on that.
std::string screen_text(const CaptureSnapshot& s) {
  std::string out;
  for (const auto& row : s.cells) {
    for (const auto& cell : row) out += cell.c.empty() ? " " : cell.c;
    out += '\n';
  }
  return out;
}

// The first cell whose background is palette entry `index`: row and column.
std::optional<std::pair<std::size_t, std::size_t>> cell_with_background(const CaptureSnapshot& s, std::uint8_t index) {
  for (std::size_t r = 0; r < s.cells.size(); ++r) {
    std::size_t column = 0;
    for (const auto& cell : s.cells[r]) {
      // A background held as another alternative of the variant, or none at all, does not match,
      // even if it would look the same on screen.
      if (cell.bg && std::holds_alternative<std::uint8_t>(*cell.bg) && std::get<std::uint8_t>(*cell.bg) == index)
        return std::pair{r, column};
      // Counts grid columns, not entries of the row, because the caller multiplies the result by
      // the cell width. With one cell that has w set and one that has not before it, a match is at
      // column 3, not 2.
      column += cell.w ? 2 : 1;
    }
  }
  return std::nullopt;
}

// What one pane must show: its word in the capture and a cell of its colour read back from the
// window where the grid drew it.
struct PaneCheck {
  std::string pane;
  std::string command, word;
  std::uint8_t palette_index = 0;
  std::uint32_t rgb = 0;
  bool via_command_line = false;  // typed into the pane's command line and submitted there
  // These latch across polls: typed keeps the command from being sent twice, and a word once seen
  // still counts after it scrolls away.
  bool typed = false, word_seen = false, colour_seen = false;
  // Text of the latest capture plus drawing details, printed when an expectation fails.
  std::string last;
};

using WorkspaceWindowTest = halvo::terminal::testing::PairFixture;

TEST_F(WorkspaceWindowTest, TwoTabsAndAColumnSplitEachRunTheirShellAndShowTheirOutput) {
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("KIV_HEADLESS");
  ::unsetenv("WAYLAND_DISPLAY");
  // The display and the environment are settled before this call. The cast below gives null for
  // any backend other than X11, which ends the test at once.
  auto platform = glaze::linux_platform::select_linux_backend();
  auto client = std::dynamic_pointer_cast<glaze::x11::X11Client>(platform);
  ASSERT_TRUE(client);

  // One step is handled per poll, and a step that is not yet satisfied is simply tried again at
  // the next. A refused split or second tab jumps straight to done.
  enum class Step { first_shell, split, left_and_right, new_tab, third, back_to_first, done };
  Step step = Step::first_shell;
  std::vector<PaneCheck> checks;
  std::string first_tab, left_after_return;
  bool split_made = false, second_tab_made = false, first_tab_shown_again = false;
  std::size_t tabs_seen = 0;
  std::vector<std::string> third_history;
  std::string debug;

  glaze::Application application(platform);
  std::move(application).run([&](App& app) {
    std::optional<glaze::Entity<TerminalWorkspace>> workspace;
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{20, 20}, {960, 520}};
    auto handle = Window::open<TerminalWorkspace>(app, options, [&](Window& window, App& app) {
      workspace = new_terminal_workspace_view(app, window, {.default_directory = "/tmp", .dark = true});
      return *workspace;
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    const auto window_id = handle->window_id;
    auto ws = *workspace;
    auto background = app.background_executor();
    // The task outlives this callback, so the callback's own locals ws, background and window_id
    // are copied in. What it takes by reference from the test body is read again once run returns.
    app.foreground_executor()
        .spawn([&, ws, background, window_id]() -> glaze::Future<void> {
          // One limit for the whole sequence. When it passes, the loop ends and the flags still
          // unset fail the expectations at the end.
          const auto deadline = std::chrono::steady_clock::now() + 120s;
          // Resolves the owner for the action id and handles it inside a window update. The result
          // is dropped, so the steps judge success by the workspace's state afterwards.
          auto action = [&](std::string_view id) {
            (void)app.update_window(window_id, [&](Window& w, App& app) {
              ws.update(app, [&](TerminalWorkspace& t, TerminalWorkspace::Cx& cx) {
                (void)t.handle_action(t.owner_for(id, app), &w, cx);
              });
            });
          };
          // Follows one pane: once its shell shows a prompt, runs its command; then looks for its
          // word and its coloured cell on screen.
          auto follow = [&](PaneCheck& check, xcb_window_t x_window) {
            const auto* pane = ws.read(app).pane(check.pane);
            if (!pane) return;
            const auto& p = pane->panel.read(app);
            auto snapshot = p.live_snapshot();
            if (!snapshot) return;
            check.last = screen_text(*snapshot);
            if (!check.typed) {
              // A blank screen means the shell has not written its prompt yet, so nothing is sent
              // until a later poll.
              if (check.last.find_first_not_of(" \n") == std::string::npos) return;
              if (check.via_command_line) {
                (void)app.update_window(window_id, [&](Window& w, App& app) {
                  // Sets the field's text and then submits it as an edit, the path whose history
                  // the third step reads from submitted.
                  pane->command_input.update(app, [&](input::TextInput& field, glaze::Context<input::TextInput>& cx) {
                    field.set_text(check.command, cx);
                    (void)field.handle_edit(input::TextInput::Edit::Submit, w, cx);
                  });
                });
              } else {
                pane->panel.update(app, [&](TerminalPanel& panel, glaze::Context<TerminalPanel>& cx) {
                  panel.submit_command_draft(check.command, cx);
                });
              }
              check.typed = true;
              return;
            }
            check.word_seen = check.word_seen || check.last.find(check.word) != std::string::npos;
            auto cell = cell_with_background(*snapshot, check.palette_index);
            const auto& metrics = p.grid_cache()->metrics();
            const auto& bounds = p.grid_bounds();
            check.last += fmt::format("cell {} metrics {} bounds {} drawn {}\n", cell.has_value(), metrics.has_value(),
                                      bounds.has_value(), p.grid_cache()->snapshot() == snapshot.get());
            // The cell was found in this very snapshot, so its position holds in the window only
            // if the grid last drew the same one. The pointers are compared, and a mismatch waits
            // for the next poll.
            if (!cell || !metrics || !bounds || p.grid_cache()->snapshot() != snapshot.get()) return;
            // One pixel in from the cell's top left corner, to read background rather than the X
            // drawn on it. With an origin of 10, column 8 and a cell width of 9, x is 10 + 72 + 1
            // = 83.
            const float x = bounds->origin.x + static_cast<float>(cell->second) * metrics->cell_width + 1;
            const float y = bounds->origin.y + static_cast<float>(cell->first) * metrics->line_height + 1;
            auto pixel = window_rgb(x_window, x, y);
            if (pixel) check.last += fmt::format("pixel at {}, {}: {}, {}, {}\n", x, y, (*pixel)[0], (*pixel)[1], (*pixel)[2]);
            if (pixel && near(*pixel, check.rgb)) check.colour_seen = true;
          };
          while (step != Step::done && std::chrono::steady_clock::now() < deadline) {
            // Waiting comes first so that each continue below still yields the foreground thread,
            // letting the window draw and shell output arrive.
            co_await background.timer(20ms);
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            if (record.window->frames_drawn == 0 || !record.mapped) continue;
            const auto x_window = record.window->window;
            const auto& t = ws.read(app);
            switch (step) {
              case Step::first_shell: {
                first_tab = t.selected_tab_id();
                const auto& p = t.focused_terminal_panel().read(app);
                auto snapshot = p.live_snapshot();
                debug = fmt::format("first pane: snapshot {} measured {} status {}", snapshot != nullptr,
                                    p.measured_size().has_value(), p.status_message().value_or("none"));
                // The measured size is required as well, since the split step dereferences it when
                // reporting a refusal. The break leaves only the switch, so the step repeats.
                if (!snapshot || screen_text(*snapshot).find_first_not_of(" \n") == std::string::npos ||
                    !p.measured_size())
                  break;
                step = Step::split;
                break;
              }
              case Step::split: {
                // Copied before the action, because the split is expected to move the focus to the
                // new pane.
                const std::string left = t.focused_pane_id();
                action("terminal.split.columns");
                const auto& after = ws.read(app);
                split_made = after.selected_tab().layout.node().index() == 1 && after.focused_pane_id() != left;
                if (!split_made) {
                  debug = fmt::format("split refused; pane width {}", t.focused_terminal_panel().read(app).measured_size()->width);
                  step = Step::done;
                  break;
                }
                // The shell works out the number, so the echoed command line shows left-%d and
                // only the output can contain left-42. The escape 41 sets palette background 1,
                // the index searched for in the capture.
                checks.push_back({left, "printf 'left-%d \\e[41mXX\\e[0m\\n' $((6*7))", "left-42", 1, 0xCD5353});
                checks.push_back({after.focused_pane_id(), "printf 'right-%d \\e[42mXX\\e[0m\\n' $((6*8))", "right-48", 2,
                                  0x8DB670});
                step = Step::left_and_right;
                break;
              }
              case Step::left_and_right:
                for (int i = 0; i < 2; ++i) follow(checks[i], x_window);
                if (checks[0].word_seen && checks[0].colour_seen && checks[1].word_seen && checks[1].colour_seen)
                  step = Step::new_tab;
                break;
              case Step::new_tab:
                action("terminal.workspace.new-tab");
                tabs_seen = ws.read(app).tabs().size();
                second_tab_made = tabs_seen == 2 && ws.read(app).selected_tab_id() != first_tab;
                if (!second_tab_made) {
                  step = Step::done;
                  break;
                }
                // The trailing true sends this command through the pane's command line, unlike the
                // first two.
                checks.push_back({ws.read(app).focused_pane_id(), "printf 'third-%d \\e[44mXX\\e[0m\\n' $((6*9))",
                                  "third-54", 4, 0x7599C5, true});
                step = Step::third;
                break;
              case Step::third:
                follow(checks[2], x_window);
                if (checks[2].word_seen && checks[2].colour_seen) {
                  const auto& entries = ws.read(app).pane(checks[2].pane)->submitted.entries();
                  third_history.assign(entries.begin(), entries.end());
                  action("terminal.tab." + first_tab);
                  // The first tab's panes are drawn again: their colours are read back anew.
                  checks[0].colour_seen = checks[1].colour_seen = false;
                  step = Step::back_to_first;
                }
                break;
              case Step::back_to_first:
                // Both panes are already marked typed, so follow sends nothing and only reads
                // their colours again. The third check belongs to the other tab and is left out.
                for (int i = 0; i < 2; ++i) follow(checks[i], x_window);
                if (checks[0].colour_seen && checks[1].colour_seen) {
                  first_tab_shown_again = ws.read(app).selected_tab_id() == first_tab;
                  step = Step::done;
                }
                break;
              case Step::done: break;
            }
          }
          // Reached after success, refusal and timeout alike, since the expectations below wait
          // for run to return.
          if (client->state()->windows.size() == 1)
            halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
        })
        .detach();
  });
  // Fatal, because without the split no checks were recorded and the rest would say little.
  ASSERT_TRUE(split_made) << debug;
  debug.clear();
  EXPECT_EQ(checks.size(), 3u) << "tabs: " << tabs_seen;
  for (const auto& check : checks) {
    EXPECT_TRUE(check.word_seen) << check.word << " in\n" << check.last;
    EXPECT_TRUE(check.colour_seen) << fmt::format("{:06x}", check.rgb) << " for " << check.word << " in\n" << check.last;
  }
  EXPECT_TRUE(second_tab_made);
  // The history must hold exactly the one submitted command. The size test guards the index when
  // the third check was never added.
  EXPECT_EQ(third_history, std::vector<std::string>{checks.size() > 2 ? checks[2].command : ""});
  EXPECT_TRUE(first_tab_shown_again);
}

}  // namespace workspace_x11_test
}  // namespace
}  // namespace halvo::terminal::workspace
