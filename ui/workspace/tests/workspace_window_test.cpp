// The main application as a user starts it: `halvo-glaze --mode chat` on a private Xvfb with
// Mesa's software Vulkan opens its workspace window, draws the workspace into it and writes its
// startup receipt once; a second start with the same receipt path is refused.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <fmt/format.h>

#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <thread>

#include "glaze/renderer/tests/png_image.h"
#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace halvo::workspace {
namespace {
namespace workspace_window_test {

using namespace std::chrono_literals;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The top-level windows whose WM_CLASS names the workspace, searched through the whole tree.
// The NUL-separated entries of a /proc file.
std::vector<std::string> proc_entries(const std::string& path) {
  std::vector<std::string> entries;
  std::istringstream text(read_file(path));
  for (std::string entry; std::getline(text, entry, '\0');) entries.push_back(entry);
  return entries;
}

// The web renderer worker ("/usr/bin/python3 -I -u -c ...") started by the workspace whose display
// helper listens on `socket`.
std::optional<pid_t> page_worker(const std::string& socket) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    const auto args = proc_entries(entry.path() / "cmdline");
    if (args.size() < 5 || args[0] != "/usr/bin/python3" || args[1] != "-I" || args[2] != "-u" || args[3] != "-c")
      continue;
    const std::string stat = read_file(entry.path() / "stat");
    const auto closing = stat.rfind(')');
    if (closing == std::string::npos) continue;
    std::istringstream rest(stat.substr(closing + 2));
    std::string state;
    long parent = 0;
    rest >> state >> parent;
    for (const auto& variable : proc_entries(fmt::format("/proc/{}/environ", parent)))
      if (variable == "HALVO_DISPLAY_SOCKET=" + socket) return static_cast<pid_t>(std::stol(name));
  }
  return std::nullopt;
}

std::optional<xcb_window_t> find_workspace_window(xcb_connection_t* c) {
  xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
  std::vector<xcb_window_t> pending{root};
  while (!pending.empty()) {
    xcb_window_t window = pending.back();
    pending.pop_back();
    auto* prop = xcb_get_property_reply(
        c, xcb_get_property(c, 0, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 0, 256), nullptr);
    if (prop) {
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

// The window's pixels as RGBA, read from the X server.
std::optional<glaze::gpu::testing::RgbaImage> grab(xcb_connection_t* c, xcb_window_t window) {
  auto* geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr);
  if (!geometry) return std::nullopt;
  const std::uint16_t w = geometry->width, h = geometry->height;
  std::free(geometry);
  auto* image = xcb_get_image_reply(c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, w, h, ~0u), nullptr);
  if (!image) return std::nullopt;
  glaze::gpu::testing::RgbaImage out{w, h, {}};
  const std::uint8_t* data = xcb_get_image_data(image);
  if (static_cast<std::size_t>(xcb_get_image_data_length(image)) < std::size_t{w} * h * 4) {
    std::free(image);
    return std::nullopt;
  }
  out.pixels.resize(std::size_t{w} * h * 4);
  for (std::size_t i = 0; i < std::size_t{w} * h; ++i) {
    out.pixels[i * 4 + 0] = data[i * 4 + 2];
    out.pixels[i * 4 + 1] = data[i * 4 + 1];
    out.pixels[i * 4 + 2] = data[i * 4 + 0];
    out.pixels[i * 4 + 3] = 255;
  }
  std::free(image);
  return out;
}

TEST(WorkspaceWindow, ChatModeOpensTheWorkspaceAndWritesOneReceipt) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::TempDir home;
  const std::string receipt = home / "receipt.json";
  halvo::testing::ProgramOptions options;
  options.args = {"--mode", "chat", "--startup-receipt", receipt, "--state-directory", home / "state"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"HOME", home.path()},
                 {"XDG_CACHE_HOME", home / "cache"},
                 {"XDG_DATA_HOME", home / "data"},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt},
                 {"HALVO_DISPLAY_SOCKET", home / "halvo-glaze-display-w/control.sock"}};
  options.deadline = 90s;
  const std::string display_socket = home / "halvo-glaze-display-w/control.sock";
  ::mkdir((home / "state").c_str(), 0700);
  // A saved state that does not decode: its bytes are kept aside exactly as they were, and drafts
  // are saved on.
  ::mkdir((home / "state/Recovery").c_str(), 0700);
  const std::string corrupt = "{\"search\": [unreadable";
  const std::string saved = home.write("state/Recovery/retained-state.json", corrupt, 0600);
  halvo::testing::ProgramRun first;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    first = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });

  // The receipt is written only after a frame of the window was shown and stayed in place.
  const bool written = halvo::testing::wait_for([&] { return ended || !read_file(receipt).empty(); }, 60s) && !ended;
  xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
  std::optional<xcb_window_t> window = find_workspace_window(c);
  std::optional<glaze::gpu::testing::RgbaImage> shot;
  if (window) {
    // The frame of the workspace: its background colour fills most of the window, and the
    // composer and the texts draw other colours on it.
    halvo::testing::wait_for(
        [&] {
          shot = grab(c, *window);
          if (!shot) return false;
          std::size_t background = 0;
          std::set<std::uint32_t> colours;
          for (std::size_t i = 0; i + 3 < shot->pixels.size(); i += 4) {
            const std::uint8_t* p = &shot->pixels[i];
            if (p[0] == 0x1e && p[1] == 0x1f && p[2] == 0x22) ++background;
            colours.insert(std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2]);
          }
          return background > shot->pixels.size() / 8 && colours.size() > 8;
        },
        20s);
    if (shot) glaze::gpu::testing::write_png(halvo::testing::test_artifact("workspace-chat.png"), *shot);
  }

  // The workspace verified and launched its own display helper, which shows a loopback page.
  halvo::testing::ProgramRun shown;
  const bool helper_serves = halvo::testing::wait_for([&] {
    shown = halvo::testing::run_program(
        halvo::testing::built_program("halvo-display"),
        {.args = {"show", "--url", "http://127.0.0.1:8000/", "--project", "P", "--socket", display_socket}});
    return shown.exit_code == 0;
  }, 20s);
  // The workspace's display pump mirrors the shown view into its Project View panel, which
  // switches to Projects and launches the page's renderer worker as the workspace's child.
  std::optional<pid_t> worker;
  const bool page_launched = helper_serves && halvo::testing::wait_for([&] {
    return (worker = page_worker(display_socket)).has_value();
  }, 30s, 2ms);
  // The page opened, so the helper heard no failure for the view.
  halvo::testing::ProgramRun listed = halvo::testing::run_program(
      halvo::testing::built_program("halvo-display"), {.args = {"list", "--socket", display_socket}});

  // A second start with the same receipt path is refused before any window opens. It has a state
  // folder of its own, so that it is the receipt it is refused for, not the first's held folder.
  auto second_options = options;
  second_options.args.back() = home / "second-state";
  second_options.deadline = 60s;
  const auto second = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), second_options);

  // Ctrl+Q quits from any focus through the default keymap; the key trace is on while its
  // marker exists and names the keystroke and the action, never typed text.
  std::filesystem::create_directories(home / ".local/state/halvo");
  home.write(".local/state/halvo/key-trace", "");
  if (window) {
    halvo::testing::run_program("/usr/bin/xdotool",
                                {.args = {"windowfocus", "--sync", std::to_string(*window), "type", "secret"},
                                 .env = {{"DISPLAY", xvfb.display()}}});
    // Ctrl+Q twice: the second confirms quitting should the first be refused.
    halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window), "key", "ctrl+q", "ctrl+q"},
                                                      .env = {{"DISPLAY", xvfb.display()}}});
  }
  const bool quit_by_key = halvo::testing::wait_for([&] { return ended.load(); }, 20s);
  if (!quit_by_key && window) halvo::testing::send_window_delete(*window);
  runner.join();
  xcb_disconnect(c);
  // On quit the owned helper got its shutdown frame (or the end of its pipe): it has exited
  // and its socket is gone.
  // Its page's renderer worker has ended too.
  const bool worker_gone = halvo::testing::wait_for([&] {
    return !worker || ::kill(*worker, 0) != 0 || read_file(fmt::format("/proc/{}/stat", *worker)).find(") Z ") != std::string::npos;
  }, 20s);
  const bool socket_gone = halvo::testing::wait_for([&] {
    struct stat info {};
    return ::lstat(display_socket.c_str(), &info) != 0;
  }, 10s);

  ASSERT_TRUE(written) << first.err;
  ASSERT_TRUE(window.has_value());
  ASSERT_TRUE(shot.has_value());
  const std::string document = read_file(receipt);
  EXPECT_NE(document.find("\"kind\": \"development-startup-frame\""), std::string::npos) << document;
  EXPECT_NE(document.find("\"role\": \"gui\""), std::string::npos) << document;
  EXPECT_NE(document.back(), '\n');
  EXPECT_EQ(second.exit_code, 1) << second.err;
  EXPECT_NE(second.err.find("Halvo native initialization failed: The startup receipt requires a fresh absolute file path."),
            std::string::npos)
      << second.err;
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_TRUE(helper_serves) << shown.out << shown.err;
  EXPECT_NE(listed.out.find("\"views\":[{"), std::string::npos) << listed.out;
  EXPECT_NE(listed.out.find("/halvo-display\""), std::string::npos) << listed.out;
  EXPECT_TRUE(page_launched);
  // As root the page's renderer refuses to start, sooner or later: the listing may already say
  // so, in its own words, and that is the only failure it may show.
  const bool refused_as_root = ::geteuid() == 0 && listed.out.find("runs as root") != std::string::npos;
  if (!refused_as_root) {
    EXPECT_EQ(listed.out.find("\"status\":\"failed\""), std::string::npos) << listed.out;
  }
  EXPECT_EQ(listed.out.find("is not part of this build"), std::string::npos) << listed.out;
  EXPECT_TRUE(worker_gone) << "the page's renderer worker outlived the workspace";
  EXPECT_TRUE(socket_gone);
  std::string kept_aside;
  for (const auto& entry : std::filesystem::directory_iterator(std::filesystem::path(saved).parent_path()))
    if (entry.path().filename().string().starts_with("retained-state.unreadable-")) kept_aside = read_file(entry.path());
  EXPECT_EQ(kept_aside, corrupt);
  EXPECT_TRUE(quit_by_key);
  EXPECT_NE(first.err.find("halvo-key ctrl-q -> Some(\"halvo::Quit\")"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("secret"), std::string::npos) << first.err;
  EXPECT_EQ(first.err.find("halvo-key s "), std::string::npos) << first.err;
}


// The number after `label` in `text`.
std::optional<long> number_after(const std::string& text, const std::string& label) {
  auto at = text.find(label);
  if (at == std::string::npos) return std::nullopt;
  return std::strtol(text.c_str() + at + label.size(), nullptr, 10);
}

// `halvo-glaze --mode terminal` asks the window manager (openbox) for its bar's frame; the state
// receipt's requested window is where xwininfo and the frame extents say the window is, and the
// request settles within two seconds of the window showing.
TEST(WorkspaceWindow, TheTerminalBarReachesTheFrameItsReceiptRequests) {
  const auto& xvfb = halvo::testing::shared_xvfb();
  halvo::testing::TempDir home;
  const std::string receipt = home / "state-receipt.json";
  ::mkdir((home / "state").c_str(), 0700);
  halvo::testing::ProgramOptions options;
  options.args = {"--mode", "terminal", "--state-directory", home / "state"};
  options.env = {{"DISPLAY", xvfb.display()},
                 {"HALVO_GLAZE_STATE_RECEIPT", receipt},
                 // A quit that does not end says which of its steps it waits on.
                 {"HALVO_QUIT_TRACE", "1"},
                 {"VK_ICD_FILENAMES", std::string(kLavapipeIcd)},
                 {"WAYLAND_DISPLAY", std::nullopt},
                 {"KIV_HEADLESS", std::nullopt}};
  options.deadline = 90s;
  halvo::testing::ProgramRun run;
  std::atomic<bool> ended{false};
  std::thread runner([&] {
    run = halvo::testing::run_program(halvo::testing::built_program("halvo-glaze"), options);
    ended = true;
  });
  xcb_connection_t* c = xcb_connect(xvfb.display().c_str(), nullptr);
  std::optional<xcb_window_t> window;
  halvo::testing::wait_for([&] { return ended || (window = find_workspace_window(c)).has_value(); }, 60s);
  const auto shown = std::chrono::steady_clock::now();
  // The receipt once the request was taken: a requested frame and no transition pending.
  std::optional<json::Value> settled;
  std::optional<std::chrono::steady_clock::duration> settled_after;
  halvo::testing::wait_for(
      [&] {
        auto parsed = json::parse(read_file(receipt));
        if (!parsed) return ended.load();
        const json::Value* w = parsed->find("window");
        const json::Value* requested = w ? w->find("requested") : nullptr;
        const json::Value* content = w ? w->find("content_geometry") : nullptr;
        const json::Value* pending = content ? content->find("transition_pending") : nullptr;
        if (!requested || requested->is_null() || !pending || pending->as_bool()) return ended.load();
        settled = std::move(*parsed);
        settled_after = std::chrono::steady_clock::now() - shown;
        return true;
      },
      20s);
  halvo::testing::ProgramRun info, extents, quit_key;
  if (window) {
    info = halvo::testing::run_program("xwininfo", {.args = {"-id", std::to_string(*window)}, .env = {{"DISPLAY", xvfb.display()}}});
    extents = halvo::testing::run_program(
        "xprop", {.args = {"-id", std::to_string(*window), "_NET_FRAME_EXTENTS"}, .env = {{"DISPLAY", xvfb.display()}}});
    quit_key = halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window), "key", "ctrl+q"},
                                                      .env = {{"DISPLAY", xvfb.display()}}});
  }
  // A quit pressed while a service of the start still holds it is refused and said: the user's
  // next Ctrl+Q ends the program once the hold is gone.
  bool quit = false;
  for (int attempt = 0; attempt < 4 && !quit && window; ++attempt) {
    if (attempt > 0)
      quit_key = halvo::testing::run_program("/usr/bin/xdotool", {.args = {"windowfocus", "--sync", std::to_string(*window), "key", "ctrl+q"},
                                                        .env = {{"DISPLAY", xvfb.display()}}});
    quit = halvo::testing::wait_for([&] { return ended.load(); }, 10s);
  }
  if (!quit && window) halvo::testing::send_window_delete(*window);
  runner.join();
  xcb_disconnect(c);

  ASSERT_TRUE(window.has_value()) << run.err;
  ASSERT_TRUE(settled.has_value()) << read_file(receipt) << run.err;
  EXPECT_LT(*settled_after, 2s);
  EXPECT_EQ(settled->find("mode")->as_string(), "terminal");
  const json::Value& requested = *settled->find("window")->find("requested");
  const double rx = requested.find("origin")->find("x")->as_double();
  const double ry = requested.find("origin")->find("y")->as_double();
  const double rw = requested.find("size")->find("width")->as_double();
  const double rh = requested.find("size")->find("height")->as_double();
  long left = 0, right = 0, top = 0, bottom = 0;
  if (auto eq = extents.out.find('='); eq != std::string::npos) {
    std::istringstream in(extents.out.substr(eq + 1));
    char comma;
    in >> left >> comma >> right >> comma >> top >> comma >> bottom;
  }
  const auto x = number_after(info.out, "Absolute upper-left X:");
  const auto y = number_after(info.out, "Absolute upper-left Y:");
  const auto w = number_after(info.out, "Width:");
  const auto h = number_after(info.out, "Height:");
  ASSERT_TRUE(x && y && w && h) << info.out << info.err;
  ::testing::Test::RecordProperty("requested", fmt::format("{} {} {} {} client {} {} {} {} extents {} {} {} {}", rx, ry, rw, rh,
                                                           *x, *y, *w, *h, left, right, top, bottom));
  // The requested frame is the window's outer frame: the client area with the decorations.
  EXPECT_NEAR(*x - left, rx, 1.0) << info.out << extents.out;
  EXPECT_NEAR(*y - top, ry, 1.0) << info.out << extents.out;
  EXPECT_NEAR(*w + left + right, rw, 1.0) << info.out << extents.out;
  EXPECT_NEAR(*h + top + bottom, rh, 1.0) << info.out << extents.out;
  EXPECT_TRUE(quit) << quit_key.out << quit_key.err << run.err;
}

}  // namespace workspace_window_test
}  // namespace
}  // namespace halvo::workspace
