// Presentation into a real X window: Xvfb without COMPOSITE (so the window takes the ordinary
// 24-bit visual, which lavapipe presents into correctly), a drawn frame read back from the
// window, and a resize; through the swapchain and directly (shared memory, or plain image
// requests where the server has no MIT-SHM).

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "glaze/renderer/gpu_renderer.h"
#include "glaze/renderer/tests/lavapipe.h"
#include "glaze/window/color.h"

namespace glaze::gpu {
namespace {
namespace presentation_test {

constexpr auto kServerDeadline = std::chrono::seconds(20);
constexpr auto kPresentDeadline = std::chrono::seconds(20);

class XServer {
 public:
  explicit XServer(std::vector<std::string> extra = {}) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    halvo::ChildSpec xvfb;
    xvfb.program = "Xvfb";
    xvfb.args = {"-displayfd", std::to_string(fds[1]), "-screen", "0", "640x480x24", "-nolisten", "tcp", "-extension", "COMPOSITE"};
    xvfb.args.insert(xvfb.args.end(), extra.begin(), extra.end());
    int flags = ::fcntl(fds[1], F_GETFD);
    ::fcntl(fds[1], F_SETFD, flags & ~FD_CLOEXEC);
    auto child = halvo::spawn_child(xvfb);
    ::close(fds[1]);
    if (!child) {
      ::close(fds[0]);
      return;
    }
    pid_ = child->pid;
    std::string number;
    const auto until = std::chrono::steady_clock::now() + kServerDeadline;
    while (std::chrono::steady_clock::now() < until) {
      pollfd p{fds[0], POLLIN, 0};
      if (::poll(&p, 1, 200) <= 0) continue;
      char buffer[32];
      ssize_t n = ::read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      number.append(buffer, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    ::close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (!number.empty()) display_ = ":" + number;
  }
  ~XServer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)halvo::wait_child(pid_, std::chrono::seconds(10));
    }
  }
  const std::string& display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

struct Window {
  xcb_connection_t* connection = nullptr;
  xcb_window_t window = 0;
  xcb_visualid_t visual = 0;
  int screen = 0;
};

Window open_window(const std::string& display, std::uint16_t width, std::uint16_t height) {
  Window w;
  w.connection = xcb_connect(display.c_str(), &w.screen);
  xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(w.connection)).data;
  w.window = xcb_generate_id(w.connection);
  w.visual = screen->root_visual;
  const std::uint32_t values[] = {screen->black_pixel};
  xcb_create_window(w.connection, XCB_COPY_FROM_PARENT, w.window, screen->root, 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, w.visual, XCB_CW_BACK_PIXEL, values);
  xcb_map_window(w.connection, w.window);
  xcb_flush(w.connection);
  return w;
}

// The window's pixel (B, G, R) at x, y, read from the server.
std::optional<std::array<int, 3>> window_pixel(const Window& w, std::int16_t x, std::int16_t y) {
  auto cookie = xcb_get_image(w.connection, XCB_IMAGE_FORMAT_Z_PIXMAP, w.window, x, y, 1, 1, ~0u);
  xcb_get_image_reply_t* reply = xcb_get_image_reply(w.connection, cookie, nullptr);
  if (reply == nullptr) return std::nullopt;
  const std::uint8_t* data = xcb_get_image_data(reply);
  std::array<int, 3> bgr{data[0], data[1], data[2]};
  std::free(reply);
  return bgr;
}

bool wait_for_pixel(const Window& w, std::int16_t x, std::int16_t y, std::array<int, 3> expected) {
  const auto until = std::chrono::steady_clock::now() + kPresentDeadline;
  while (std::chrono::steady_clock::now() < until) {
    auto pixel = window_pixel(w, x, y);
    if (pixel && std::abs((*pixel)[0] - expected[0]) <= 2 && std::abs((*pixel)[1] - expected[1]) <= 2 &&
        std::abs((*pixel)[2] - expected[2]) <= 2)
      return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

Scene filled(float width, float height, Hsla color) {
  Scene scene;
  scene::Quad q;
  q.bounds = {{0, 0}, {width, height}};
  q.content_mask = {q.bounds};
  q.background.solid = color;
  scene.insert_primitive(q);
  scene.finish();
  return scene;
}

struct PresentationCase {
  const char* name;
  XcbPresentation presentation;
  std::vector<std::string> server_arguments;
  bool shares_canvas = false;
};

void PrintTo(const PresentationCase& c, std::ostream* out) { *out << c.name; }

class RendererPresentation : public ::testing::TestWithParam<PresentationCase> {
 protected:
  std::unique_ptr<GpuRenderer> open(const Window& window, std::uint32_t width, std::uint32_t height) {
    auto created = GpuRenderer::create_for_xcb(testing::lavapipe_context(), window.connection, window.screen, window.window,
                                               window.visual, width, height, false, GetParam().presentation);
    if (!created) {
      ADD_FAILURE() << created.error().describe();
      return nullptr;
    }
    EXPECT_EQ((*created)->presents_directly(), GetParam().presentation == XcbPresentation::Direct);
    // lavapipe imports host memory: with MIT-SHM the canvas is the segment the server reads.
    EXPECT_EQ((*created)->draws_into_presented_pixels(), GetParam().shares_canvas);
    return std::move(*created);
  }
};

INSTANTIATE_TEST_SUITE_P(
    Ways, RendererPresentation,
    ::testing::Values(PresentationCase{"Swapchain", XcbPresentation::Swapchain, {}},
                      PresentationCase{"DirectSharedMemory", XcbPresentation::Direct, {}, true},
                      PresentationCase{"DirectImageRequests", XcbPresentation::Direct, {"-extension", "MIT-SHM"}}),
    [](const ::testing::TestParamInfo<PresentationCase>& info) { return std::string(info.param.name); });

TEST_P(RendererPresentation, DrawnFrameAppearsInTheWindowAndFollowsAResize) {
  XServer server(GetParam().server_arguments);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Window window = open_window(server.display(), 200, 150);
  ASSERT_EQ(xcb_connection_has_error(window.connection), 0);
  std::unique_ptr<GpuRenderer> renderer = open(window, 200, 150);
  ASSERT_NE(renderer, nullptr);
  const bool swapchain = GetParam().presentation == XcbPresentation::Swapchain;
  if (swapchain) {
    ASSERT_NE(renderer->surface(), nullptr);
    EXPECT_EQ(renderer->surface()->extent.width, 200u);
    EXPECT_GE(renderer->surface()->image_count, 2u);
  }

  // Pure blue survives either target encoding unchanged.
  Scene blue = filled(200, 150, {0.6666667f, 1, 0.5f, 1});
  renderer->draw(blue);
  EXPECT_TRUE(wait_for_pixel(window, 100, 75, {255, 0, 0}));

  const VkSwapchainKHR before = swapchain ? renderer->surface()->swapchain : VK_NULL_HANDLE;
  const std::uint32_t size[] = {320, 240};
  xcb_configure_window(window.connection, window.window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, size);
  xcb_flush(window.connection);
  renderer->update_drawable_size(320, 240);
  if (swapchain) {
    EXPECT_NE(renderer->surface()->swapchain, before);
    EXPECT_EQ(renderer->surface()->extent.width, 320u);
    EXPECT_EQ(renderer->surface()->extent.height, 240u);
  }
  Scene red = filled(320, 240, {0, 1, 0.5f, 1});
  for (int i = 0; i < 3; ++i) renderer->draw(red);
  EXPECT_TRUE(wait_for_pixel(window, 300, 220, {0, 0, 255}));
  EXPECT_GE(renderer->frames_submitted(), 2u);

  // A colour between the extremes reads back as given: 0xCD5353 stays (205, 83, 83), not the
  // (232, 154, 154) of a second sRGB encoding.
  Scene muted = filled(320, 240, to_hsla(rgb(0xCD5353)));
  for (int i = 0; i < 3; ++i) renderer->draw(muted);
  EXPECT_TRUE(wait_for_pixel(window, 160, 120, {0x53, 0x53, 0xCD}));

  renderer.reset();
  xcb_disconnect(window.connection);
}

// A frame that changes a little is drawn only where it changed, and the rest of the window keeps
// the pixels of the frame before; an unchanged frame draws nothing, and after an Expose it is
// shown whole again.
TEST_P(RendererPresentation, AChangedFrameRedrawsOnlyItsChangedRegion) {
  XServer server(GetParam().server_arguments);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Window window = open_window(server.display(), 200, 150);
  std::unique_ptr<GpuRenderer> renderer = open(window, 200, 150);
  ASSERT_NE(renderer, nullptr);
  const auto with_mark = [](float x) {
    Scene scene;
    scene::Quad background;
    background.bounds = {{0, 0}, {200, 150}};
    background.content_mask = {background.bounds};
    background.background.solid = {0.6666667f, 1, 0.5f, 1};  // blue
    scene.insert_primitive(background);
    scene::Quad mark = background;
    mark.bounds = {{x, 40}, {20, 20}};
    mark.background.solid = {0, 1, 0.5f, 1};  // red
    scene.insert_primitive(mark);
    scene.finish();
    return scene;
  };
  renderer->draw(with_mark(20));
  EXPECT_TRUE(wait_for_pixel(window, 30, 50, {0, 0, 255}));
  EXPECT_EQ(renderer->pixels_drawn(), 200u * 150u);

  renderer->draw(with_mark(120));
  EXPECT_TRUE(wait_for_pixel(window, 130, 50, {0, 0, 255}));
  EXPECT_TRUE(wait_for_pixel(window, 30, 50, {255, 0, 0}));   // where the mark was
  EXPECT_TRUE(wait_for_pixel(window, 100, 120, {255, 0, 0}));  // never redrawn, still there
  const std::uint64_t moved = renderer->pixels_drawn() - 200u * 150u;
  EXPECT_GT(moved, 0u);
  EXPECT_LE(moved, 122u * 22u);  // the box of both places and a pixel around

  // Presented again unchanged (as on every refresh for a while after input): nothing is drawn,
  // the picture stays. A swapchain still takes an image for it; drawn directly, nothing is
  // recorded or submitted at all.
  renderer->draw(with_mark(120));
  EXPECT_EQ(renderer->pixels_drawn() - 200u * 150u, moved);
  EXPECT_TRUE(wait_for_pixel(window, 130, 50, {0, 0, 255}));
  EXPECT_TRUE(wait_for_pixel(window, 30, 50, {255, 0, 0}));
  const bool swapchain = GetParam().presentation == XcbPresentation::Swapchain;
  EXPECT_EQ(renderer->frames_submitted(), swapchain ? 3u : 2u);
  EXPECT_EQ(renderer->frames_unchanged(), swapchain ? 0u : 1u);

  // The window loses its pixels (painted over with its black background) and is exposed: the
  // unchanged frame is shown whole again.
  xcb_clear_area(window.connection, 0, window.window, 0, 0, 0, 0);
  xcb_flush(window.connection);
  EXPECT_TRUE(wait_for_pixel(window, 100, 120, {0, 0, 0}));
  renderer->mark_exposed();
  renderer->draw(with_mark(120));
  EXPECT_TRUE(wait_for_pixel(window, 100, 120, {255, 0, 0}));
  EXPECT_TRUE(wait_for_pixel(window, 130, 50, {0, 0, 255}));

  renderer.reset();
  xcb_disconnect(window.connection);
}

// A part of a frame drawn again is drawn from every primitive that reaches into it, in whichever
// batch it stands, and from none that stays outside: a strip drawn by the batch between two
// batches of quads shows where a moved mark uncovered it, and so does a path over the strip; a
// path far from the changed region keeps the pixels it drew.
TEST_P(RendererPresentation, APartlyRedrawnFrameKeepsEveryBatchThatReachesTheChangedRegion) {
  XServer server(GetParam().server_arguments);
  ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
  Window window = open_window(server.display(), 200, 150);
  std::unique_ptr<GpuRenderer> renderer = open(window, 200, 150);
  ASSERT_NE(renderer, nullptr);
  const auto with_mark = [](float x) {
    Scene scene;
    scene::Quad corner;  // below the strip, outside every changed region: the first batch
    corner.bounds = {{0, 40}, {10, 20}};
    corner.content_mask = {corner.bounds};
    corner.background.solid = {0, 1, 0.5f, 1};  // red
    scene.insert_primitive(corner);
    scene::Shadow strip;  // over the corner: a batch of its own, after it
    strip.bounds = {{0, 40}, {200, 20}};
    strip.content_mask = {{{0, 0}, {200, 150}}};
    strip.color = {0.3333333f, 1, 0.5f, 1};  // green
    scene.insert_primitive(strip);
    const auto rectangle_path = [](float left, float top, float right, float bottom) {
      scene::Path path;
      path.vertices = {{left, top}, {right, top}, {left, bottom}, {right, top}, {right, bottom}, {left, bottom}};
      path.bounds = {{left, top}, {right - left, bottom - top}};
      path.content_mask = {{{0, 0}, {200, 150}}};
      path.color.solid = {0.1666667f, 1, 0.5f, 1};  // yellow
      return path;
    };
    scene.insert_primitive(rectangle_path(70, 42, 90, 58));  // over the strip, between the places
    scene.insert_primitive(rectangle_path(150, 100, 170, 120));  // far from both
    scene::Quad mark;  // over the strip: the last batch
    mark.bounds = {{x, 40}, {20, 20}};
    mark.content_mask = {mark.bounds};
    mark.background.solid = {0.6666667f, 1, 0.5f, 1};  // blue
    scene.insert_primitive(mark);
    scene.finish();
    return scene;
  };
  renderer->draw(with_mark(20));
  EXPECT_TRUE(wait_for_pixel(window, 30, 50, {255, 0, 0}));
  EXPECT_TRUE(wait_for_pixel(window, 5, 50, {0, 255, 0}));  // the strip covers the corner

  renderer->draw(with_mark(120));
  EXPECT_TRUE(wait_for_pixel(window, 130, 50, {255, 0, 0}));
  EXPECT_TRUE(wait_for_pixel(window, 30, 50, {0, 255, 0}));   // uncovered: the strip again
  EXPECT_TRUE(wait_for_pixel(window, 65, 50, {0, 255, 0}));   // redrawn between the two places
  EXPECT_TRUE(wait_for_pixel(window, 80, 50, {0, 255, 255}));  // the path there, drawn again
  EXPECT_TRUE(wait_for_pixel(window, 160, 110, {0, 255, 255}));  // the far path as it was
  EXPECT_TRUE(wait_for_pixel(window, 100, 120, {0, 0, 0}));   // nothing there, nothing drawn
  EXPECT_LE(renderer->pixels_drawn() - 200u * 150u, 122u * 22u);  // only the changed region

  renderer.reset();
  xcb_disconnect(window.connection);
}

}  // namespace presentation_test
}  // namespace
}  // namespace glaze::gpu
