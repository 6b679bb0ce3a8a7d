// The workspace as the user sees it, in a real X window (Xvfb, Mesa's software Vulkan): in chat
// mode a message typed into the composer goes to the loopback provider and its reply is drawn
// into the transcript piece by piece as it streams; in terminal mode a command typed into the
// composer runs in the user's shell on the real terminal helpers and its output is drawn in the
// pane. What the window shows is read back from the X server and read by OCR (tesseract).

#include <pwd.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "glaze/app/context.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/renderer/tests/png_image.h"
#include "glaze/window/window.h"
#include "platform/accounts/credential_store.h"
#include "platform/terminal/tests/pair_fixture.h"
#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"
#include "ui/actions/default_keys.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"
#include "ui/terminal/workspace.h"
#include "ui/workspace/joins/terminal.h"
#include "ui/workspace/workspace.h"
#include "ui/workspace/workspace_start.h"

namespace halvo::workspace {
namespace {
namespace workspace_views_x11_test {

using namespace std::chrono_literals;
using glaze::App;
using glaze::Context;
using glaze::Window;
using halvo::testing::ChatServer;
using halvo::testing::ScriptedResponse;
namespace chat = ui::chat;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
inline constexpr int kOcrScale = 3;

// The window's pixels, grey, inverted (dark text on light) and scaled up for the OCR engine.
std::optional<glaze::gpu::testing::RgbaImage> grab_for_ocr(xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  std::optional<glaze::gpu::testing::RgbaImage> out;
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (geometry) {
    const std::uint16_t w = geometry->width, h = geometry->height;
    std::free(geometry);
    auto* image =
        xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u), nullptr);
    if (image && static_cast<std::size_t>(xcb_get_image_data_length(image)) >= std::size_t{w} * h * 4) {
      const std::uint8_t* data = xcb_get_image_data(image);
      // tesseract reads dark text on a light ground: a dark window is inverted, a light one
      // (the appearance follows the desktop's) kept as it is.
      std::uint64_t luminance = 0;
      for (std::size_t i = 0; i < std::size_t{w} * h; ++i) luminance += (data[i * 4] + data[i * 4 + 1] + data[i * 4 + 2]) / 3;
      const bool invert = luminance < std::uint64_t{128} * w * h;
      glaze::gpu::testing::RgbaImage scaled{static_cast<std::uint32_t>(w * kOcrScale),
                                            static_cast<std::uint32_t>(h * kOcrScale), {}};
      scaled.pixels.resize(std::size_t{scaled.width} * scaled.height * 4);
      for (std::size_t y = 0; y < scaled.height; ++y)
        for (std::size_t x = 0; x < scaled.width; ++x) {
          const std::uint8_t* p = &data[((y / kOcrScale) * w + x / kOcrScale) * 4];
          const auto average = static_cast<std::uint8_t>((p[0] + p[1] + p[2]) / 3);
          const auto grey = invert ? static_cast<std::uint8_t>(255 - average) : average;
          std::uint8_t* q = &scaled.pixels[(y * scaled.width + x) * 4];
          q[0] = q[1] = q[2] = grey;
          q[3] = 255;
        }
      out = std::move(scaled);
    }
    std::free(image);
  }
  xcb_disconnect(c);
  return out;
}

// The words tesseract reads in the window; empty when the window could not be read.
// Page segmentation 3 reads blocks of prose; 11 (sparse text) also finds the short lines a
// terminal pane shows, such as its prompt.
std::string window_text(xcb_window_t window, const std::string& name, const char* segmentation = "3") {
  auto image = grab_for_ocr(window);
  if (!image) return {};
  const std::string path = halvo::testing::test_artifact(name + ".png");
  glaze::gpu::testing::write_png(path, *image);
  auto run = halvo::testing::run_program("/usr/bin/tesseract", {.args = {path, "stdout", "--psm", segmentation},
                                                               .env = {{"OMP_THREAD_LIMIT", "1"}},
                                                               .deadline = 30s});
  return run.out;
}

std::string screen_text(const terminal::CaptureSnapshot& s) {
  std::string out;
  for (const auto& row : s.cells) {
    for (const auto& cell : row) out += cell.c.empty() ? " " : cell.c;
    out += '\n';
  }
  return out;
}

void xdotool(xcb_window_t window, std::vector<std::string> what) {
  std::vector<std::string> args = {"windowfocus", "--sync", std::to_string(window)};
  args.insert(args.end(), what.begin(), what.end());
  halvo::testing::run_program("/usr/bin/xdotool", {.args = std::move(args)});
}

class WorkspaceViews : public terminal::testing::PairFixture {
 protected:
  void SetUp() override {
    PairFixture::SetUp();
    ::mkdir((dir_ / "state").c_str(), 0700);
    auto secrets = PrivateCredentialStore::open(dir_ / "state/secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put("provider-key", "sk-loopback").has_value());
    auto store = chat::open_chat_store(dir_ / "state");
    ASSERT_TRUE(store.has_value()) << store.error();
    chat::ProviderProfile profile{chat::ProviderKind::open_ai_compatible, server_.base_url() + "/v1", "", "provider-key",
                                  true, false, ""};
    ASSERT_TRUE(
        (*store)->credentials->put(chat::kProviderEntry, chat::encode_provider_profile(profile).value()).has_value());
  }

  ChatServer server_;
};

TEST_F(WorkspaceViews, ChatReplyStreamsIntoTheWindowAndTheTerminalRunsTheShell) {
  halvo::testing::shared_xvfb();
  env_.set("VK_ICD_FILENAMES", kLavapipeIcd);
  env_.set("KIV_HEADLESS", std::nullopt);
  env_.set("WAYLAND_DISPLAY", std::nullopt);

  // The second piece of the reply waits until the window showed the first one.
  std::atomic<bool> first_piece_seen{false};
  server_.route("POST", "/v1/chat/completions", [&](const halvo::testing::ServerRequest&) {
    ScriptedResponse response = ChatServer::sse({ChatServer::delta_event("Bright orange kites"),
                                                 ChatServer::delta_event(" drift over Lisbon today"),
                                                 ChatServer::finish_event("stop"), ChatServer::done_event()});
    response.pieces[1].before = [&] { halvo::testing::wait_for([&] { return first_piece_seen.load(); }, 60s); };
    return response;
  });

  auto platform = glaze::linux_platform::select_linux_backend();
  auto client = std::dynamic_pointer_cast<glaze::x11::X11Client>(platform);
  ASSERT_TRUE(client);

  std::string first_text, full_text, terminal_text, last_screen, failure;
  bool first_without_rest = false, full_seen = false, terminal_seen = false, live_linked = false, live_unlinked = false;
  std::string live_screen;
  std::optional<glaze::WeakEntity<Workspace>> workspace;

  glaze::Application application(platform);
  std::move(application).run([&](App& app) {
    actions::bind_default_keys(app);
    WorkspaceStart start;
    start.mode = WorkspaceMode::chat;
    start.presentation = kWorkspacePresentation;
    start.state_directory = dir_ / "state";
    start.chat_environment = [](std::string_view) { return std::optional<std::string>(); };
    start.terminal_directory = dir_.path();
    start.catalogue_database = dir_ / "cache/halvo/object-catalogue.sqlite";
    glaze::WindowOptions options;
    options.bounds = glaze::Bounds<float>{{0, 0}, {900, 640}};
    auto handle = Window::open<Workspace>(app, options, [&](Window& window, App& app) {
      auto entity = app.new_entity<Workspace>(
          [&](Context<Workspace>& cx) { return Workspace::create(std::move(start), window, cx); });
      workspace = entity.downgrade();
      return entity;
    });
    ASSERT_TRUE(handle) << handle.error().describe();

    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, background]() -> glaze::Future<void> {
          const auto deadline = std::chrono::steady_clock::now() + 150s;
          const auto expired = [&] { return std::chrono::steady_clock::now() >= deadline; };
          xcb_window_t x_window = 0;
          // The window is mapped and drew a frame.
          while (!expired()) {
            co_await background.timer(50ms);
            auto& windows = client->state()->windows;
            if (windows.size() != 1) continue;
            auto& record = windows.begin()->second;
            if (record.window->frames_drawn > 0 && record.mapped) {
              x_window = record.window->window;
              break;
            }
          }
          if (x_window == 0) {
            failure = "the window never drew";
            if (client->state()->windows.size() == 1)
              halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
            co_return;
          }
          // Chat: typed into the composer, sent with Enter.
          co_await background.spawn([x_window] {
            xdotool(x_window, {"type", "--delay", "20", "Describe the sky"});
            xdotool(x_window, {"key", "Return"});
          });
          while (!expired() && !first_piece_seen) {
            first_text = co_await background.spawn([x_window] { return window_text(x_window, "workspace-chat-first"); });
            if (first_text.find("orange kites") != std::string::npos) {
              first_without_rest = first_text.find("Lisbon") == std::string::npos;
              first_piece_seen = true;
            }
          }
          while (!expired() && !full_seen) {
            full_text = co_await background.spawn([x_window] { return window_text(x_window, "workspace-chat-full"); });
            full_seen = full_text.find("drift over Lisbon") != std::string::npos;
          }

          // Terminal: the mode key's action shows the pane; the shell gets the composer's line.
          (void)workspace->update(app, [](Workspace& ws, Context<Workspace>& cx) {
            ws.set_mode(WorkspaceMode::terminal, kWorkspacePresentation, cx);
          });
          const auto pane_screen = [&]() -> std::string {
            auto strong = workspace->upgrade();
            if (!strong) return {};
            auto tw = strong->read(app).join<TerminalJoin>().workspace();
            if (!tw) return {};
            auto snapshot = tw->read(app).focused_terminal_panel().read(app).live_snapshot();
            return snapshot ? screen_text(*snapshot) : std::string();
          };
          while (!expired() && pane_screen().find_first_not_of(" \n") == std::string::npos) co_await background.timer(50ms);
          co_await background.spawn([x_window] {
            xdotool(x_window, {"type", "--delay", "20", "echo halvo-$((6*7))"});
            xdotool(x_window, {"key", "Return"});
          });
          while (!expired() && pane_screen().find("\nhalvo-42") == std::string::npos) co_await background.timer(50ms);
          last_screen = pane_screen();
          while (!expired() && !terminal_seen) {
            terminal_text = co_await background.spawn([x_window] { return window_text(x_window, "workspace-terminal"); });
            terminal_seen = terminal_text.find("halvo-42") != std::string::npos;
          }
          // A program that reads its input: the composer types into it live while it runs.
          const auto linked = [&] {
            auto strong = workspace->upgrade();
            return strong && strong->read(app).join<TerminalJoin>().composer_live();
          };
          // The output can be drawn before the shell reports the command ended; until then the
          // composer still types into the command, and a new line typed now would go there.
          while (!expired() && linked()) co_await background.timer(50ms);
          co_await background.spawn([x_window] {
            xdotool(x_window, {"type", "--delay", "20", "head -n 1 | tr a-z A-Z"});
            xdotool(x_window, {"key", "Return"});
          });
          while (!expired() && !linked()) co_await background.timer(50ms);
          live_linked = linked();
          co_await background.spawn([x_window] {
            xdotool(x_window, {"type", "--delay", "20", "quiet words"});
            xdotool(x_window, {"key", "Return"});
          });
          while (!expired() && pane_screen().find("\nQUIET WORDS") == std::string::npos) co_await background.timer(50ms);
          // The program ended: the composer is a command line again.
          while (!expired() && linked()) co_await background.timer(50ms);
          live_screen = pane_screen();
          live_unlinked = !linked();
          halvo::testing::send_window_delete(x_window);
        })
        .detach();
  });
  EXPECT_TRUE(failure.empty()) << failure;
  EXPECT_TRUE(first_piece_seen) << "window text:\n" << first_text;
  EXPECT_TRUE(first_without_rest) << "the whole reply was drawn before its second piece was sent:\n" << first_text;
  EXPECT_TRUE(full_seen) << "window text:\n" << full_text;
  EXPECT_NE(last_screen.find("\nhalvo-42"), std::string::npos) << last_screen;
  EXPECT_TRUE(terminal_seen) << "window text:\n" << terminal_text << "\nscreen:\n" << last_screen;
  EXPECT_TRUE(live_linked);
  EXPECT_NE(live_screen.find("\nQUIET WORDS"), std::string::npos) << live_screen;
  EXPECT_TRUE(live_unlinked);
}

// The program as the README runs it: `halvo-glaze` opens its bar; the Terminal key (Alt+T) shows
// the terminal, whose pane starts the helpers beside the program and runs the user's shell; a
// line typed into the window runs there.
TEST_F(WorkspaceViews, TheProgramInTerminalModeRunsTheShell) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::ProgramOptions options;
  options.args = {"--state-directory", dir_ / "state"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"HALVO_SESSION_DAEMON_EXE", std::nullopt},
                 // Without $SHELL the session runs the login shell of the user database.
                 {"SHELL", std::nullopt},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt}};
  options.deadline = 120s;
  halvo::testing::ProgramRun run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });
  std::optional<xcb_window_t> window;
  std::string text, waiting_text;
  // The prompt of bash's start-up files names the user ("root@host:~#"): the login shell ran,
  // not /bin/sh.
  const passwd* user = ::getpwuid(::getuid());
  const bool expect_bash = user && std::string_view(user->pw_shell).ends_with("/bash");
  const std::string bash_prompt = user ? std::string(user->pw_name) + "@" : std::string();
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
  // Keys typed before the window's first frame are dropped: it is used once it drew.
  if (window) halvo::testing::wait_for([&] { return ended.load() || halvo::testing::window_drawn(*window); }, 60s);
  if (window) {
    xdotool(*window, {"key", "alt+t"});
    // The pane's status line (with its history controls) is drawn once its session started.
    halvo::testing::wait_for(
        [&] {
          waiting_text = window_text(*window, "program-terminal-wait", "11");
          return waiting_text.find("history") != std::string::npos &&
                 (!expect_bash || waiting_text.find(bash_prompt) != std::string::npos);
        },
        60s);
    xdotool(*window, {"type", "--delay", "20", "echo halvo-$((6*7))"});
    xdotool(*window, {"key", "Return"});
    halvo::testing::wait_for(
        [&] {
          text = window_text(*window, "program-terminal");
          return text.find("halvo-42") != std::string::npos || ended;
        },
        60s);
    xdotool(*window, {"key", "ctrl+q"});
  }
  const bool quit = halvo::testing::wait_for([&] { return ended.load(); }, 30s);
  if (!quit && window) halvo::testing::send_window_delete(*window);
  runner.join();
  ASSERT_TRUE(window.has_value()) << run.err;
  EXPECT_NE(text.find("halvo-42"), std::string::npos) << "window text:\n" << text << "\n" << run.err;
  EXPECT_TRUE(quit);
  if (expect_bash) {
    EXPECT_NE(waiting_text.find(bash_prompt), std::string::npos) << waiting_text;
  }
}

}  // namespace workspace_views_x11_test
}  // namespace
}  // namespace halvo::workspace
