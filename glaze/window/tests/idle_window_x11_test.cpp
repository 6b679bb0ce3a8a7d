// A real window on Xvfb (Mesa's software Vulkan) at rest: once its first frames are on the screen
// its refresh timer parks and nothing is drawn or presented until something it shows changes; a
// change, a queued next-frame callback and an Expose each bring exactly the frames they need.

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>

#include "glaze/elements/div.h"
#include "glaze/platform/linux/backend/select_backend.h"
#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/window/window.h"
#include "testing/temp_dir.h"
#include "testing/xvfb/xvfb.h"

namespace glaze {
namespace {

using namespace std::chrono_literals;
using x11::RefreshState;

constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";
constexpr auto kDeadline = 30s;
constexpr auto kPoll = 20ms;
constexpr auto kQuietSpan = 2s;

struct Counter {
  int value = 0;
  AnyElement render(Window&, Context<Counter>&) {
    // The width follows the value, so every change is a different picture.
    return into_any_element(div().size_full().bg(Hsla{0, 0, 0.1f, 1}).child(
        div().w(DefiniteLength::px(10.0f + float(value % 50))).h(DefiniteLength::px(10)).bg(Hsla{0.5f, 0.5f, 0.5f, 1})));
  }
};

// What one step of the scenario saw, read on the main thread.
struct Seen {
  std::uint64_t frames_drawn = 0;
  RefreshState::Kind refresh = RefreshState::Kind::Absent;
  bool mapped = false;
};

// Tells the window, from another client, that part of it must be drawn again (as the server does
// when a window above it goes away and nothing kept its pixels).
void send_expose(const std::string& display, xcb_window_t window) {
  xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
  xcb_expose_event_t expose{};
  expose.response_type = XCB_EXPOSE;
  expose.window = window;
  expose.width = 50;
  expose.height = 40;
  xcb_send_event(c, 0, window, XCB_EVENT_MASK_EXPOSURE, reinterpret_cast<const char*>(&expose));
  std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  xcb_disconnect(c);
}

class IdleWindowX11 : public ::testing::Test {
 protected:
  void SetUp() override {
    display_ = halvo::testing::shared_xvfb().display();
    ::setenv("DISPLAY", display_.c_str(), 1);
    ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    ::unsetenv("WAYLAND_DISPLAY");
    // Mesa's device selection looks for a Wayland socket there, and complains without one.
    ::setenv("XDG_RUNTIME_DIR", runtime_.path().c_str(), 1);
  }
  halvo::testing::TempDir runtime_;
  std::string display_;
};

TEST_F(IdleWindowX11, AWindowAtRestDrawsNothingUntilAChangeAsksForAFrame) {
  auto platform = linux_platform::select_linux_backend();
  auto client = std::dynamic_pointer_cast<x11::X11Client>(platform);
  ASSERT_TRUE(client) << "not the X11 back end";

  std::optional<Entity<Counter>> counter;
  std::optional<AnyWindowHandle> handle;
  bool settled = false, woke = false, callback_ran = false, refreshed = false, exposed = false, parked_again = false;
  std::uint64_t idle_frames = ~0ull, change_frames = 0, expose_frames = 0;
  std::size_t parked_timers = 0, idle_timers = ~std::size_t{0};

  Application application(platform);
  std::move(application).run([&](App& app) {
    WindowOptions options;
    options.bounds = Bounds<float>{{10, 10}, {320, 240}};
    auto opened = Window::open<Counter>(app, options, [&](Window&, App& app) {
      counter = app.new_entity<Counter>([](Context<Counter>&) { return Counter{}; });
      return *counter;
    });
    ASSERT_TRUE(opened) << opened.error().describe();
    handle = *opened;
    auto background = app.background_executor();
    app.foreground_executor()
        .spawn([&, client, background]() -> Future<void> {
          const auto seen = [&] {
            Seen s;
            auto& windows = client->state()->windows;
            if (windows.size() != 1) return s;
            auto& record = windows.begin()->second;
            return Seen{record.window->frames_drawn, record.refresh.kind, record.mapped};
          };
          const auto timers = [&] { return client->state()->loop_handle ? client->state()->loop_handle->timer_count() : 0; };
          const auto parked = [&] { return seen().mapped && seen().frames_drawn > 0 && seen().refresh == RefreshState::Kind::Parked; };
// Polls on a worker's timer, so the window's own loop runs meanwhile (a macro: g++ 12 mishandles
// awaiting a nested coroutine's temporary).
#define WAIT_UNTIL(done)                                                                              \
  for (auto until = std::chrono::steady_clock::now() + kDeadline; !(done) && std::chrono::steady_clock::now() < until;) \
  co_await background.timer(kPoll)

          WAIT_UNTIL(parked());
          settled = parked();
          if (settled) {
            // At rest: no tick, no frame, no present over the quiet span.
            const std::uint64_t before = seen().frames_drawn;
            parked_timers = timers();
            co_await background.timer(kQuietSpan);
            idle_frames = seen().frames_drawn - before;
            idle_timers = timers();

            // A change draws and presents, then the timer parks again.
            app.update([&](App& a) {
              (void)counter->update(a, [](Counter& c, Context<Counter>& cx) {
                ++c.value;
                cx.notify();
              });
            });
            WAIT_UNTIL(seen().frames_drawn > before);
            woke = seen().frames_drawn > before;
            WAIT_UNTIL(parked());
            parked_again = parked();
            change_frames = seen().frames_drawn - before;

            // A callback queued for the next frame runs although nothing else changes.
            app.update([&](App& a) {
              (void)a.update_window(handle->window_id, [&](Window& w, App&) {
                w.on_next_frame([&](Window&, App&) { callback_ran = true; });
              });
            });
            WAIT_UNTIL(callback_ran);
            WAIT_UNTIL(parked());

            // A refresh of every window draws this one again.
            const std::uint64_t before_refresh = seen().frames_drawn;
            app.update([](App& a) { a.refresh_windows(); });
            WAIT_UNTIL(seen().frames_drawn > before_refresh);
            refreshed = seen().frames_drawn > before_refresh;
            WAIT_UNTIL(parked());

            // An Expose presents the unchanged frame again.
            const std::uint64_t before_expose = seen().frames_drawn;
            send_expose(display_, client->state()->windows.begin()->second.window->window);
            WAIT_UNTIL(seen().frames_drawn > before_expose);
            exposed = seen().frames_drawn > before_expose;
            WAIT_UNTIL(parked());
            expose_frames = seen().frames_drawn - before_expose;
          }
#undef WAIT_UNTIL
          if (client->state()->windows.size() == 1)
            halvo::testing::send_window_delete(client->state()->windows.begin()->second.window->window);
        })
        .detach();
  });

  ASSERT_TRUE(settled) << "the timer never parked after the first frames";
  EXPECT_EQ(idle_frames, 0u) << "frames presented while nothing changed";
  // The rest's one wait to hand back freed memory may end meanwhile; nothing may start one.
  EXPECT_LE(idle_timers, parked_timers) << "a timer started while nothing changed";
  EXPECT_TRUE(woke) << "a change was not drawn";
  EXPECT_TRUE(parked_again);
  EXPECT_EQ(change_frames, 1u) << "one change, one presented frame";
  EXPECT_TRUE(callback_ran) << "a next-frame callback waited in a parked window";
  EXPECT_TRUE(refreshed) << "a refresh of all windows waited in a parked window";
  EXPECT_TRUE(exposed) << "an Expose was not answered with a present";
  EXPECT_EQ(expose_frames, 1u);
}

}  // namespace
}  // namespace glaze
