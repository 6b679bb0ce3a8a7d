// A terminal pane in a real window: the X server under Xvfb, the GPU renderer on Mesa's software
// Vulkan, and the real terminal helpers started by discovery, running the user's shell. What is
// typed goes to bash; what bash's programs print comes back as captures, is drawn, and is read
// back from the X window.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/window.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/xvfb/xvfb.h"
#include "ui/terminal/pane_view.h"

namespace halvo::terminal {
namespace {
namespace pane_x11_test {

using namespace std::chrono_literals;
using glaze::App;
using glaze::Context;
using glaze::Window;

// The Vulkan loader takes its drivers only from the manifests named in VK_ICD_FILENAMES, so this
// file must exist on the machine. It is the x86_64 manifest, and another architecture needs
// another path.
inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

// The window's root view. It keeps no drawing state of its own: each render reads the panel
// afresh, and the observation held in redraw marks this root for redrawing when the panel
// notifies.
struct PaneRoot {
  glaze::Entity<TerminalPanel> panel;
  glaze::Subscription redraw;
  glaze::AnyElement render(Window& window, Context<PaneRoot>& cx) { return render_pane(panel, panel.read(cx.app()), window, cx.app()); }
};

// The pixel (B, G, R) of the window at x, y, over a connection of its own.
std::optional<std::array<int, 3>> window_pixel(xcb_window_t window, std::int16_t x, std::int16_t y) {
  // A null name makes xcb take the server from DISPLAY. xcb_connect returns a connection object
  // even on failure, and requests on a failed one give a null reply, so the result is then empty.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<std::array<int, 3>> pixel;
  // Asks for one pixel with all planes and waits for the server's answer. An error, such as a
  // point outside the window, also arrives as a null reply.
  if (auto* reply = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, x, y, 1, 1, ~0u),
                                        nullptr)) {
    const std::uint8_t* data = xcb_get_image_data(reply);
    if (xcb_get_image_data_length(reply) >= 3) pixel = std::array<int, 3>{data[0], data[1], data[2]};
    // The data pointer points into the reply, so the bytes are copied out before it is freed. xcb
    // leaves freeing the reply to the caller.
    std::free(reply);
  }
  xcb_disconnect(c);
  return pixel;
}

// (B, G, R): the palette's red 0xCD5353 as given, within 2 on each channel.
bool is_red(const std::array<int, 3>& pixel) {
  // The array is in B, G, R order, so index 2 is red. 0xCD is 205 and 0x53 is 83: red may be 203
  // to 207, green and blue 81 to 85.
  return std::abs(pixel[2] - 0xCD) <= 2 && std::abs(pixel[1] - 0x53) <= 2 && std::abs(pixel[0] - 0x53) <= 2;
}

// Nothing is trimmed, so a search string that ends in '\n' matches only where the row's cells end.
std::string screen_text(const CaptureSnapshot& s) {
  std::string out;
  for (const auto& row : s.cells) {
    for (const auto& cell : row) out += cell.c.empty() ? " " : cell.c;
    out += '\n';
  }
  return out;
}

// The first cell with a red (palette 1) background: its row and column.
std::optional<std::pair<std::size_t, std::size_t>> red_cell(const CaptureSnapshot& s) {
  for (std::size_t r = 0; r < s.cells.size(); ++r) {
    // Counts grid columns rather than cells, because the caller multiplies it by the cell width.
    // With one double-width cell before the red one, the result is column 2 though the index in
    // the row is 1.
    std::size_t column = 0;
    for (const auto& cell : s.cells[r]) {
      // The alternative is checked before std::get, which throws on any other one. A red given in
      // another form than a palette index does not match.
      if (cell.bg && std::holds_alternative<std::uint8_t>(*cell.bg) && std::get<std::uint8_t>(*cell.bg) == 1)
        return std::pair{r, column};
      column += cell.w ? 2 : 1;
    }
  }
  return std::nullopt;
}

using PaneWindowTest = testing::PairFixture;

// A state machine drives the whole test. A coroutine on the app's foreground executor wakes every
// 20 ms, pumps the panel, takes the live snapshot and moves at most one step on when the screen
// shows that the last input has taken effect. It only sets flags; the expectations run after the
// application has returned.
TEST_F(PaneWindowTest, RedCellBracketedPasteDoubleEscapeAndAnSgrClickReport) {
  halvo::testing::shared_xvfb();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::unsetenv("KIV_HEADLESS");
  ::unsetenv("WAYLAND_DISPLAY");
  // Selected only after the environment is set up above. The test needs the X11 client itself,
  // since it finds the window, its frame count and its mapped state in client->state().
  auto platform = glaze::linux_platform::select_linux_backend();
  auto client = std::dynamic_pointer_cast<glaze::x11::X11Client>(platform);
  ASSERT_TRUE(client);

  // Each value names what has already happened, and its case waits for the result before it sends
  // the next input. On a timeout the step stays where it was and the flags not yet reached stay
  // false.
  enum class Step { waiting_for_shell, red_typed, red_seen, paste_typed, pasted, escaped, paste_done, mouse_typed, clicked, done };
  Step step = Step::waiting_for_shell;
  // The callbacks capture these locals by reference, so they are declared outside run() and
  // outlive it. The pixel, screen_at_click and debug serve only the failure messages.
  std::optional<std::array<int, 3>> pixel;
  std::string last_screen, screen_at_click, debug;
  bool red_painted = false, report_seen = false, paste_seen = false, escape_seen = false;
  int double_escapes = 0;

  // Kept at test scope so that the subscription made inside the window's builder is still held
  // while the steps run.
  glaze::Subscription events;
  glaze::Application application(platform);
  std::move(application).run([&](App& app) {
    auto panel = app.new_entity<TerminalPanel>([](Context<TerminalPanel>& cx) {
      return TerminalPanel::create({.pane_id = "pane", .working_directory = "/tmp", .dark = true}, cx);
    });
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{40, 40}, {640, 400}};
    auto handle = Window::open<PaneRoot>(app, options, [&](Window&, App& app) {
      return app.new_entity<PaneRoot>([&](Context<PaneRoot>& cx) {
        PaneRoot root{panel, cx.observe(panel, [](PaneRoot&, glaze::Entity<TerminalPanel>, Context<PaneRoot>& cx) {
                        cx.notify();
                      })};
        events = cx.template subscribe<TerminalPanelEvent>(
            panel, [&](PaneRoot&, const glaze::Entity<TerminalPanel>&, const TerminalPanelEvent& e, Context<PaneRoot>&) {
              if (std::holds_alternative<panel_event::DoubleEscape>(e)) ++double_escapes;
            });
        return root;
      });
    });
    ASSERT_TRUE(handle) << handle.error().describe();
    const auto window_id = handle->window_id;
    panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) {
      p.start_client(cx);
      p.set_activity(true, true, cx);
    });

    auto background = app.background_executor();
    // The coroutine touches the app, the panel and the window records, so it runs on the
    // foreground executor; the background one only supplies the timer. The panel, executor and
    // window id are captured by value because they are locals of a callback that returns long
    // before the coroutine ends.
    app.foreground_executor()
        .spawn([&, panel, background, window_id]() -> glaze::Future<void> {
          const auto deadline = std::chrono::steady_clock::now() + 90s;
          while (step != Step::done && std::chrono::steady_clock::now() < deadline) {
            // Suspending here gives the app room to handle events and draw between ticks. Each
            // continue below comes back to the loop's condition, so the deadline also holds while
            // no window or snapshot is there.
            co_await background.timer(20ms);
            panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) { p.pump(cx); });
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            // No step runs before the window is mapped and has drawn once, as its pixels could not
            // be read back sensibly earlier.
            if (record.window->frames_drawn == 0 || !record.mapped) continue;
            const auto& p = panel.read(app);
            auto snapshot = p.live_snapshot();
            if (!snapshot) continue;
            last_screen = screen_text(*snapshot) + "status: " + p.status_message().value_or("none") + "\n";
            switch (step) {
              case Step::waiting_for_shell:
                if (last_screen.find_first_not_of(" \n") == std::string::npos) break;
                // SGR 41 sets a red background and X is printed on it. The colour is not reset
                // here, which is why the next draft begins with \e[0m.
                panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) { p.submit_command_draft("printf '\\e[41mX'", cx); });
                step = Step::red_typed;
                break;
              case Step::red_typed: {
                auto cell = red_cell(*snapshot);
                const auto& metrics = p.grid_cache()->metrics();
                const auto& bounds = p.grid_bounds();
                // Rebuilt on every tick, so that after a timeout the message tells which of the
                // conditions below was still missing.
                debug = fmt::format("view {} cell {} metrics {} bounds {} same {}", p.view_status().value_or("-"), cell.has_value(), metrics.has_value(),
                                    bounds.has_value(), p.grid_cache()->snapshot() == snapshot.get());
                if (snapshot->cells.size() > 1 && !snapshot->cells[1].empty()) {
                  const auto& c = snapshot->cells[1][0];
                  debug += fmt::format(" X bg {} fg {}", c.bg.has_value(), c.fg.has_value());
                }
                // The grid must have been built from this very snapshot, compared by address.
                // Otherwise the cell found here could be looked up with metrics and a picture that
                // belong to an earlier screen.
                if (!cell || !metrics || !bounds || p.grid_cache()->snapshot() != snapshot.get()) break;
                // Aims one pixel inside the cell's top left corner, to miss the edge and mostly
                // the glyph. With an origin of (10, 20), cells of 8 by 16 and the cell at row 1,
                // column 0, the point is (11, 37).
                const float x = bounds->origin.x + static_cast<float>(cell->second) * metrics->cell_width + 1;
                const float y = bounds->origin.y + static_cast<float>(cell->first) * metrics->line_height + 1;
                pixel = window_pixel(record.window->window, static_cast<std::int16_t>(x), static_cast<std::int16_t>(y));
                // A pixel that is not red yet is no failure: the step stays and the next tick
                // reads again, as the frame may not have reached the window.
                if (pixel && is_red(*pixel)) {
                  red_painted = true;
                  step = Step::red_seen;
                }
                break;
              }
              case Step::red_seen:
                // The printf's turn is over first: a draft waits while a command runs.
                if (snapshot->command && (snapshot->command->phase == jux::capture::CommandPhase::running ||
                                          snapshot->command->phase == jux::capture::CommandPhase::awaiting_begin))
                  break;
                panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) {
                  // The colour is reset before clear so that the screen is not cleared in red.
                  // Echo goes off so that the input appears only once, as cat's output. head ends
                  // after three lines, and cat -v shows an Escape byte as ^[.
                  p.submit_command_draft("printf '\\e[0m'; clear; stty -echo; printf '\\e[?2004h'; head -n 3 | cat -v", cx);
                });
                step = Step::paste_typed;
                break;
              case Step::paste_typed:
                // The paste waits until the capture reports bracketed paste, since the test
                // expects the markers \e[200~ and \e[201~ around the text.
                if (!snapshot->modes || !snapshot->modes->bracketed_paste) break;
                // The line ends are mixed on purpose: \r\n must count as one break, because a, b
                // and c are later expected on three adjoining rows.
                panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) { p.paste_into_terminal("a\r\nb\nc", cx); });
                step = Step::pasted;
                break;
              case Step::pasted:
                // Two Escapes 300 ms apart: the first goes to cat, the second is the gesture.
                panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) {
                  // The times are passed in, so the gap is 300 ms however slow the machine is.
                  p.handle_escape(false, std::chrono::milliseconds(10'000), cx);
                  p.handle_escape(false, std::chrono::milliseconds(10'300), cx);
                  // The paste holds two line ends and this is the third. It completes the row with
                  // c, which lets head finish.
                  p.send_text("\r", cx);
                });
                step = Step::escaped;
                break;
              case Step::escaped:
                // Waits for the third row as a whole: c, the end marker, one Escape and the row's
                // end.
                if (last_screen.find("c^[[201~^[\n") == std::string::npos) break;
                paste_seen = last_screen.find("^[[200~a\nb\nc^[[201~") != std::string::npos;
                // True when no two Escapes stand side by side. Had both gone to the program, cat
                // would have printed ^[^[.
                escape_seen = last_screen.find("^[^[") == std::string::npos;
                step = Step::paste_done;
                break;
              case Step::paste_done:
                // head and cat ended: the shell's command turn is over.
                if (!snapshot->command || snapshot->command->phase == jux::capture::CommandPhase::running) break;
                panel.update(app, [](TerminalPanel& p, Context<TerminalPanel>& cx) {
                  // Raw mode hands bytes to od without waiting for a line end. Mode 1000 turns on
                  // click reports and 1006 chooses the SGR encoding; od -c then prints 16 bytes a
                  // line.
                  p.submit_command_draft("printf '\\e[0m'; clear; stty raw -echo; printf '\\e[?1000h\\e[?1006h'; od -c", cx);
                });
                step = Step::mouse_typed;
                break;
              case Step::mouse_typed: {
                const auto& metrics = p.grid_cache()->metrics();
                const auto& bounds = p.grid_bounds();
                // Clicks sent before both modes show in the capture would not be reported in the
                // form checked below.
                if (!snapshot->modes || snapshot->modes->mouse == 0 || snapshot->modes->mouse_encoding != 2 || !metrics ||
                    !bounds)
                  break;
                // Two clicks on column 4, row 2: at least 16 bytes, so od prints its first line.
                const glaze::Point<float> at{bounds->origin.x + 4.5f * metrics->cell_width,
                                             bounds->origin.y + 2.5f * metrics->line_height};
                (void)app.update_window(window_id, [&](Window& w, App& app) {
                  panel.update(app, [&](TerminalPanel& p, Context<TerminalPanel>& cx) {
                    for (int i = 0; i < 2; ++i) {
                      grid_mouse_down(p, glaze::MouseButton::Left, at, {}, w, cx);
                      grid_mouse_up(p, glaze::MouseButton::Left, at, {}, cx);
                    }
                  });
                });
                step = Step::clicked;
                screen_at_click = last_screen;
                break;
              }
              case Step::clicked:
                // The press is \e[<0;5;3M: column 4 and row 2 counted from one. Its nine bytes fit
                // whole on od's first line, each padded to four places.
                if (last_screen.find("033   [   <   0   ;   5   ;   3   M") != std::string::npos) {
                  report_seen = true;
                  step = Step::done;
                }
                break;
              case Step::done: break;
            }
          }
          // Reached after success and timeout alike. Closing the window is what lets the
          // application end, for od itself is left running.
          if (client->state()->windows.size() == 1)
            halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
        })
        .detach();
  });
  EXPECT_TRUE(red_painted) << "last pixel (B, G, R): "
                           << (pixel ? fmt::format("{}, {}, {}", (*pixel)[0], (*pixel)[1], (*pixel)[2]) : "none")
                           << "\n" << debug << "\nscreen:\n" << last_screen;
  EXPECT_TRUE(paste_seen) << "screen:\n" << last_screen;
  EXPECT_TRUE(escape_seen) << "screen:\n" << last_screen;
  // Exactly one: the first Escape alone must not raise the event, and the second must raise it
  // once.
  EXPECT_EQ(double_escapes, 1);
  EXPECT_TRUE(report_seen) << "screen when clicked:\n" << screen_at_click << "\nscreen:\n" << last_screen;
}

}  // namespace pane_x11_test
}  // namespace
}  // namespace halvo::terminal
