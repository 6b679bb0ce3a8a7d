// The client against real compositors: the globals and versions headless sway offers, its
// output as a display, the first frame waiting for the configure, windows removed at once, and
// weston's seatless headless back end refused.

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <optional>
#include <string>
#include <vector>

#include "foundation/child_process.h"
#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/display.h"
#include "glaze/platform/linux/wayland/portal_parent.h"
#include "glaze/platform/linux/wayland/window.h"
#include "glaze/window/scene.h"
#include "glaze/platform/linux/tests/recording_initializer.h"
#include "testing/sway/sway.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace glaze::wayland {
namespace {

// True once a compositor listens on the Unix socket at `path`.
bool accepts_connections(const std::string& path) {
  sockaddr_un address{};
  if (path.size() >= sizeof(address.sun_path)) return false;
  address.sun_family = AF_UNIX;
  path.copy(address.sun_path, path.size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool connected = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::close(fd);
  return connected;
}
namespace sway_test {

using namespace std::chrono_literals;

inline constexpr const char* kLavapipeIcd = "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json";

class WaylandOnSway : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    auto started = halvo::testing::SwayCompositor::start();
    ASSERT_TRUE(started) << started.error().describe();
    sway_ = started->release();
  }
  static void TearDownTestSuite() {
    delete sway_;
    sway_ = nullptr;
  }
  std::shared_ptr<WaylandClient> connect() {
    ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    ::setenv("WAYLAND_DISPLAY", sway_->socket().c_str(), 1);
    auto client = WaylandClient::create();
    ::unsetenv("WAYLAND_DISPLAY");
    EXPECT_TRUE(client) << client.error().describe();
    return client ? *client : nullptr;
  }
  static halvo::testing::SwayCompositor* sway_;
};
halvo::testing::SwayCompositor* WaylandOnSway::sway_ = nullptr;

AnyWindowHandle handle_with(std::uint32_t index) {
  AnyWindowHandle handle;
  handle.window_id.index = index;
  return handle;
}

TEST_F(WaylandOnSway, GlobalsAreBoundAtTheLeastVersionAndTheOutputIsADisplay) {
  auto client = connect();
  ASSERT_TRUE(client);
  const auto& versions = client->state()->globals.versions;
  // sway 1.7 offers wl_compositor 4, xdg_wm_base 2, wl_seat 7 and wl_output 4; the generated
  // code knows wl_compositor 5, xdg_wm_base 5, wl_seat 8.
  EXPECT_EQ(versions.at("wl_compositor"), 4u);
  EXPECT_EQ(versions.at("xdg_wm_base"), 2u);
  EXPECT_EQ(versions.at("wl_seat"), 7u);
  EXPECT_EQ(versions.at("wl_output"), 4u);
  EXPECT_EQ(versions.at("zwp_text_input_manager_v3"), 1u);
  EXPECT_FALSE(versions.contains("wp_cursor_shape_manager_v1"));
  EXPECT_NE(client->state()->globals.text_input_manager, nullptr);
  EXPECT_EQ(client->keyboard_layout()->name(), "unknown");
  EXPECT_EQ(client->primary_display(), nullptr);

  ASSERT_TRUE(client->pump_until([&] { return !client->state()->outputs.empty(); }, 10s));
  auto displays = client->displays();
  ASSERT_EQ(displays.size(), 1u);
  auto* display = dynamic_cast<WaylandDisplay*>(displays[0].get());
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->name(), "HEADLESS-1");
  EXPECT_EQ(display->bounds(), (Bounds<float>{{0, 0}, {1280, 720}}));
  EXPECT_EQ(display->default_bounds(), (Bounds<float>{{0, 0}, {1280, 720}}));
  auto identity = display->uuid();
  ASSERT_TRUE(identity);
  EXPECT_EQ(*identity, *output_uuid(std::string("HEADLESS-1")));
}

// Attaching a buffer before the first configure is acknowledged is a protocol error that ends
// the connection; a draw that early waits, and the first frame after the configure draws.
TEST_F(WaylandOnSway, ADrawBeforeTheFirstConfigureWaitsForIt) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened) << opened.error().describe();
  auto* window = dynamic_cast<WaylandWindow*>(opened->get());
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(window->apply_native_minimum_size(200, 100).error().message, kNotConfigured);
  Scene scene;
  window->draw(scene, nullptr);
  window->completed_frame();
  EXPECT_EQ(window->state()->frames_presented, 0u);
  int frames_requested = 0;
  window->on_request_frame([&](RequestFrameOptions options) {
    ++frames_requested;
    if (options.force_render) {
      Scene again;
      window->draw(again, nullptr);
    }
  });
  ASSERT_TRUE(client->pump_until([&] { return window->state()->frames_presented > 0; }, 20s));
  EXPECT_TRUE(window->state()->configured);
  EXPECT_GE(frames_requested, 1);
  // sway's first configure leaves the size to the client; once the window is mapped, sway
  // tiles it over its whole output.
  EXPECT_TRUE(client->pump_until([&] { return window->content_size() == Size<float>{1280, 720}; }, 10s))
      << window->content_size().width << "x" << window->content_size().height;
  EXPECT_EQ(display_get_error(client->state()->display), 0);
  auto state = window->state();
  EXPECT_TRUE(client->pump_until([&] { return state->frame_parked; }, 10s)) << "idle frames park the loop";
}

// sway answers the export a portal dialog asks for with a handle, which the export's own thread
// receives while the main loop stays free; the connection stays sound after the export ends.
TEST_F(WaylandOnSway, APortalDialogsParentIsTheHandleSwayGivesItsExport) {
  auto client = connect();
  ASSERT_TRUE(client);
  ASSERT_NE(client->state()->globals.exporter, nullptr);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened) << opened.error().describe();
  auto* window = dynamic_cast<WaylandWindow*>(opened->get());
  ASSERT_NE(window, nullptr);
  window->on_request_frame([](RequestFrameOptions) {});
  ASSERT_TRUE(client->pump_until([&] { return window->state()->configured; }, 20s));
  // Headless sway has no keyboard until a virtual one joins; the focus is what a keyboard enter
  // would record.
  client->state()->keyboard_focused_window = window->state();
  auto pending = export_focused_window(*client->state());
  std::optional<halvo::Result<desktop::PromptParent>> parent;
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    parent = pending.try_receive();
    return parent.has_value();
  }));
  ASSERT_TRUE(*parent) << parent->error().describe();
  EXPECT_TRUE((*parent)->identifier.starts_with("wayland:")) << (*parent)->identifier;
  EXPECT_GT((*parent)->identifier.size(), std::string("wayland:").size());
  parent.reset();
  client->pump_until([] { return false; }, 200ms);
  EXPECT_EQ(display_get_error(client->state()->display), 0);
}

// libwayland hands a destroyed surface's id to the next new object: the entry of a window opened
// right after another was dropped must survive that drop.
TEST_F(WaylandOnSway, ADroppedWindowLeavesItsSuccessorsEntry) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto first = client->open_window(handle_with(1), options);
  ASSERT_TRUE(first);
  auto keep = client->open_window(handle_with(3), options);
  ASSERT_TRUE(keep);
  std::uint32_t first_id = dynamic_cast<WaylandWindow*>(first->get())->state()->surface_id;
  bool closed = false;
  (*first)->on_close([&] { closed = true; });
  first->reset();
  EXPECT_FALSE(client->state()->windows.contains(first_id));
  auto second = client->open_window(handle_with(2), options);
  ASSERT_TRUE(second);
  auto second_state = dynamic_cast<WaylandWindow*>(second->get())->state();
  ASSERT_TRUE(client->pump_until([&] { return closed; }, 10s));
  auto entry = client->state()->windows.find(second_state->surface_id);
  ASSERT_NE(entry, client->state()->windows.end());
  EXPECT_EQ(entry->second, second_state);
  EXPECT_EQ(client->state()->windows.size(), 2u);
}

using glaze::testing::RecordingInitializer;

// The initializer is told the framework's window id, never the surface's (libwayland reuses
// those), and gets the window's own Wayland surface and display before the first commit. One
// that refuses fails the opening with its own error after being told to abandon and then to
// release: the half-built window is destroyed and leaves nothing behind in the client.
TEST_F(WaylandOnSway, ANativeInitializerGetsTheWindowsHandlesAndCanRefuseTheWindow) {
  struct Case {
    const char* name;
    WindowId id;
    std::optional<std::string> refusal;
    std::vector<std::string> calls_after_opening;
    std::vector<std::string> calls_after_dropping;  // for a window that opened
  };
  const std::vector<Case> cases = {
      {"accepting", WindowId{7, 3}, std::nullopt, {"initialize 7/3"}, {"initialize 7/3", "window_closed 7/3"}},
      {"refusing", WindowId{9, 4}, "the assistive bridge is not ready",
       {"initialize 9/4", "abort 9/4", "window_closed 9/4"}, {}},
  };
  auto client = connect();
  ASSERT_TRUE(client);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto initializer = std::make_shared<RecordingInitializer>();
    initializer->refusal = c.refusal;
    WindowOptions options;
    options.bounds = Bounds<float>{{0, 0}, {300, 200}};
    options.native_initializer = initializer;
    const auto windows_before = client->state()->windows.size();
    AnyWindowHandle handle;
    handle.window_id = c.id;
    auto opened = client->open_window(handle, options);
    EXPECT_EQ(initializer->calls, c.calls_after_opening);
    EXPECT_EQ(initializer->window.kind, RawWindowHandle::Kind::Wayland);
    EXPECT_EQ(initializer->display.kind, RawWindowHandle::Kind::Wayland);
    EXPECT_EQ(initializer->display.wayland_display, client->state()->display);
    EXPECT_NE(initializer->window.wayland_surface, nullptr);
    if (c.refusal) {
      ASSERT_FALSE(opened);
      EXPECT_EQ(opened.error().message, *c.refusal);
      EXPECT_EQ(client->state()->windows.size(), windows_before);
    } else {
      ASSERT_TRUE(opened) << opened.error().describe();
      auto* window = dynamic_cast<WaylandWindow*>(opened->get());
      ASSERT_NE(window, nullptr);
      auto raw_window = window->window_handle();
      ASSERT_TRUE(raw_window);
      EXPECT_EQ(initializer->window.wayland_surface, raw_window->wayland_surface);
      EXPECT_EQ(client->state()->windows.size(), windows_before + 1);
      opened->reset();
      EXPECT_EQ(initializer->calls, c.calls_after_dropping);
    }
  }
  // The connection is still sound: another window opens and the compositor saw no fault.
  WindowOptions plain;
  plain.bounds = Bounds<float>{{0, 0}, {300, 200}};
  EXPECT_TRUE(client->open_window(handle_with(3), plain));
  EXPECT_EQ(display_get_error(client->state()->display), 0);
}

// Keys from a virtual keyboard: typed text goes to the input handler when the input callback
// lets the key propagate, a held key repeats locally with the compositor's rate and delay, and
// releasing it stops the repeat.
struct RecordingHandler final : PlatformInputHandler {
  std::string* text;
  explicit RecordingHandler(std::string* t) : text(t) {}
  InputOwnerIdentity owner_identity() const override { return {}; }
  std::optional<InputSelection> selected_range(bool) override { return std::nullopt; }
  std::optional<Utf16Range> marked_range() override { return std::nullopt; }
  void replace_range(std::optional<Utf16Range>, const std::string& t) override { *text += t; }
  void replace_and_mark_range(std::optional<Utf16Range>, const std::string&, std::optional<Utf16Range>) override {}
  void unmark() override {}
  std::optional<Bounds<float>> bounds_of_range(Utf16Range) override { return std::nullopt; }
};

// Marked and inserted text, as a text view keeps them.
struct MarkingHandler final : PlatformInputHandler {
  std::string text;
  std::optional<Utf16Range> marked;
  InputOwnerIdentity owner_identity() const override { return {}; }
  std::optional<InputSelection> selected_range(bool) override { return std::nullopt; }
  std::optional<Utf16Range> marked_range() override { return marked; }
  void replace_range(std::optional<Utf16Range> range, const std::string& t) override {
    std::optional<Utf16Range> target = range ? range : marked;
    std::size_t at = target ? target->start : text.size();
    if (target) text.erase(target->start, target->end - target->start);
    text.insert(at, t);
    marked.reset();
  }
  void replace_and_mark_range(std::optional<Utf16Range>, const std::string& t, std::optional<Utf16Range>) override {
    std::size_t at = marked ? marked->start : text.size();
    if (marked) text.erase(marked->start, marked->end - marked->start);
    text.insert(at, t);
    marked = Utf16Range{at, at + t.size()};
  }
  void unmark() override { marked.reset(); }
  std::optional<Bounds<float>> bounds_of_range(Utf16Range) override { return Bounds<float>{{5, 5}, {1, 10}}; }
};

TEST_F(WaylandOnSway, TypedKeysInsertTextAndAHeldKeyRepeats) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened);
  auto* window = dynamic_cast<WaylandWindow*>(opened->get());
  std::string inserted;
  int presses = 0, held = 0, releases = 0;
  window->set_input_handler(std::make_unique<RecordingHandler>(&inserted));
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    if (const auto* down = std::get_if<KeyDownEvent>(&event)) {
      if (down->keystroke.key == "x") (down->is_held ? held : presses) += 1;
    }
    if (const auto* up = std::get_if<KeyUpEvent>(&event); up && up->keystroke.key == "x") ++releases;
    return DispatchEventResult{};
  });
  window->on_request_frame([&](RequestFrameOptions) {});
  bool became_active = false;
  window->on_active_status_change([&](bool active) { became_active = became_active || active; });
  ASSERT_TRUE(client->pump_until([&] { return window->state()->configured; }, 20s));
  // Typed from a worker while the main loop reads the compositor; retried because the seat's
  // keyboard appears with wtype's virtual keyboard.
  auto type = [&](std::vector<std::string> args, const std::function<bool()>& arrived) {
    for (int attempt = 0; attempt < 5 && !arrived(); ++attempt) {
      auto run = std::async(std::launch::async, [&] { return sway_->run_client("/usr/bin/wtype", args); });
      client->pump_until([&] { return run.wait_for(0s) == std::future_status::ready; }, 20s);
      client->pump_until(arrived, 500ms);
    }
    return arrived();
  };
  EXPECT_TRUE(type({"-s", "300", "hi"}, [&] { return inserted.find("hi") != std::string::npos; })) << inserted;
  EXPECT_TRUE(became_active);
  // sway's repeat: 25 a second after 600 ms; the key is held for 1.2 s.
  EXPECT_TRUE(type({"-s", "300", "-P", "x", "-s", "1200", "-p", "x"}, [&] { return releases > 0; }));
  EXPECT_EQ(presses, 1);
  EXPECT_GE(held, 3);
  int after_release = held;
  client->pump_until([] { return false; }, 300ms);
  EXPECT_EQ(held, after_release) << "the repeat stops at the release";
}

// On an output of scale 2 the surface follows the output at once (the surface has no
// preferred-scale event before version 6): buffer scale 2, the window's scale 2, its logical
// size half the output's, and the output as the window's display.
TEST(WaylandOnScaledSway, TheWindowTakesTheScaleOfItsOutput) {
  auto sway = halvo::testing::SwayCompositor::start({"output HEADLESS-1 scale 2"});
  ASSERT_TRUE(sway) << sway.error().describe();
  ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
  ::setenv("WAYLAND_DISPLAY", (*sway)->socket().c_str(), 1);
  auto created = WaylandClient::create();
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_TRUE(created) << created.error().describe();
  auto client = *created;
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened);
  auto* window = opened->get();
  float resized_scale = 0;
  window->on_resize([&](Size<float>, float scale) { resized_scale = scale; });
  window->on_request_frame([](RequestFrameOptions) {});
  ASSERT_TRUE(client->pump_until(
      [&] { return window->scale_factor() == 2 && window->content_size() == Size<float>{640, 360}; }, 20s))
      << window->scale_factor() << " " << window->content_size().width << "x" << window->content_size().height;
  EXPECT_EQ(resized_scale, 2);
  auto display = window->display();
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->bounds(), (Bounds<float>{{0, 0}, {640, 360}}));
  auto displays = client->displays();
  ASSERT_EQ(displays.size(), 1u);
  EXPECT_EQ(displays[0]->bounds(), (Bounds<float>{{0, 0}, {640, 360}}));
}

// A virtual pointer on sway's seat: the window is hovered, two quick clicks count 1 and 2, and a
// wheel notch scrolls by three lines.
TEST_F(WaylandOnSway, AVirtualPointerHoversClicksAndScrolls) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened);
  auto* window = opened->get();
  std::vector<InputEvent> events;
  bool hovered = false;
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    events.push_back(event);
    return DispatchEventResult{};
  });
  window->on_hover_status_change([&](bool h) { hovered = h; });
  window->on_request_frame([](RequestFrameOptions) {});
  auto state = dynamic_cast<WaylandWindow*>(window)->state();
  ASSERT_TRUE(client->pump_until([&] { return state->frames_presented > 0 && window->content_size().width == 1280; }, 20s));
  auto pointer = halvo::testing::VirtualPointer::connect(sway_->socket());
  ASSERT_TRUE(pointer) << pointer.error().describe();
  ASSERT_TRUE(client->pump_until([&] { return client->state()->pointer != nullptr; }, 10s));
  // The first motion may reach the seat before the client has its pointer object.
  for (int attempt = 0; attempt < 5 && !hovered; ++attempt) {
    ASSERT_TRUE((*pointer)->move_to(640 + attempt, 360, 1280, 720));
    client->pump_until([&] { return hovered; }, 1s);
  }
  ASSERT_TRUE(hovered);
  ASSERT_TRUE((*pointer)->click(0x110));
  ASSERT_TRUE((*pointer)->click(0x110));
  ASSERT_TRUE((*pointer)->scroll(1));
  auto count = [&]<typename E>(std::type_identity<E>) {
    std::vector<E> found;
    for (const auto& e : events)
      if (const auto* x = std::get_if<E>(&e)) found.push_back(*x);
    return found;
  };
  ASSERT_TRUE(client->pump_until([&] { return !count(std::type_identity<ScrollWheelEvent>{}).empty(); }, 10s));
  auto downs = count(std::type_identity<MouseDownEvent>{});
  ASSERT_EQ(downs.size(), 2u);
  EXPECT_EQ(downs[0].click_count, 1u);
  EXPECT_EQ(downs[1].click_count, 2u);
  EXPECT_EQ(downs[0].button, MouseButton::Left);
  EXPECT_NEAR(downs[0].position.x, 640, 6);
  EXPECT_EQ(count(std::type_identity<MouseUpEvent>{}).size(), 2u);
  auto scroll = count(std::type_identity<ScrollWheelEvent>{})[0];
  EXPECT_EQ(scroll.delta, (ScrollDelta{ScrollDelta::Kind::Lines, {0, -3}}));
}

// An input method on sway's seat: it is activated when the window's text input is enabled,
// its pre-edit text becomes the view's marked text and its commit replaces it.
TEST_F(WaylandOnSway, AnInputMethodComposesIntoTheFocusedView) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  options.app_id = "halvo-ime-a";
  auto a = client->open_window(handle_with(1), options);
  options.app_id = "halvo-ime-b";
  auto b = client->open_window(handle_with(2), options);
  ASSERT_TRUE(a && b);
  auto view = std::make_unique<MarkingHandler>();
  MarkingHandler* text = view.get();
  (*a)->set_input_handler(std::move(view));
  (*a)->on_request_frame([](RequestFrameOptions) {});
  (*b)->on_request_frame([](RequestFrameOptions) {});
  auto state_a = dynamic_cast<WaylandWindow*>(a->get())->state();
  auto state_b = dynamic_cast<WaylandWindow*>(b->get())->state();
  ASSERT_TRUE(client->pump_until([&] { return state_a->frames_presented > 0 && state_b->frames_presented > 0; }, 20s));
  auto method = halvo::testing::InputMethod::connect(sway_->socket());
  ASSERT_TRUE(method) << method.error().describe();
  // The seat has a keyboard while wtype's virtual keyboard lives; with it the client makes its
  // text input, and moving the focus to the window enters that text input there.
  auto keyboard = std::async(std::launch::async, [&] { return sway_->run_client("/usr/bin/wtype", {"-s", "3000", "z"}); });
  ASSERT_TRUE(client->pump_until([&] { return client->state()->text_input != nullptr; }, 10s));
  client->pump_until([] { return false; }, 200ms);
  ASSERT_TRUE(sway_->message({"[app_id=halvo-ime-a]", "focus"}));
  bool active = false;
  for (int attempt = 0; attempt < 40 && !active; ++attempt) {
    client->pump_until([] { return false; }, 50ms);
    auto polled = (*method)->poll();
    ASSERT_TRUE(polled) << polled.error().describe();
    active = *polled;
  }
  ASSERT_TRUE(active) << "the input method was never activated";
  ASSERT_TRUE((*method)->preedit("ni"));
  ASSERT_TRUE(client->pump_until([&] { return text->marked.has_value(); }, 5s));
  EXPECT_EQ(text->text, "ni");
  ASSERT_TRUE((*method)->commit("\xe4\xbd\xa0"));
  ASSERT_TRUE(client->pump_until([&] { return text->text == "\xe4\xbd\xa0"; }, 5s)) << text->text;
  EXPECT_FALSE(text->marked);
  client->pump_until([&] { return keyboard.wait_for(0s) == std::future_status::ready; }, 20s);
}

// A window on sway shown and clicked by a virtual pointer: pointer focus and a button serial
// (no key is pressed).
struct ClickedWindow {
  std::unique_ptr<PlatformWindow> window;
  std::unique_ptr<halvo::testing::VirtualPointer> pointer;
};

std::optional<ClickedWindow> clicked_window(WaylandClient& client, const halvo::testing::SwayCompositor& sway) {
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client.open_window(handle_with(1), options);
  EXPECT_TRUE(opened);
  if (!opened) return std::nullopt;
  ClickedWindow shown{std::move(*opened), nullptr};
  bool hovered = false;
  shown.window->on_hover_status_change([&](bool h) { hovered = h; });
  shown.window->on_request_frame([](RequestFrameOptions) {});
  auto state = dynamic_cast<WaylandWindow*>(shown.window.get())->state();
  EXPECT_TRUE(client.pump_until([&] { return state->frames_presented > 0 && shown.window->content_size().width == 1280; }, 20s));
  auto pointer = halvo::testing::VirtualPointer::connect(sway.socket());
  EXPECT_TRUE(pointer) << pointer.error().describe();
  if (!pointer) return std::nullopt;
  shown.pointer = std::move(*pointer);
  EXPECT_TRUE(client.pump_until([&] { return client.state()->pointer != nullptr; }, 10s));
  for (int attempt = 0; attempt < 5 && !hovered; ++attempt) {
    EXPECT_TRUE(shown.pointer->move_to(640 + attempt, 360, 1280, 720));
    client.pump_until([&] { return hovered; }, 1s);
  }
  EXPECT_TRUE(hovered);
  std::uint32_t before = client.state()->serials.pointer_button;
  EXPECT_TRUE(shown.pointer->click(0x110));
  EXPECT_TRUE(client.pump_until([&] { return client.state()->serials.pointer_button != before; }, 10s));
  shown.window->on_hover_status_change([](bool) {});
  return shown;
}

// Runs wl-paste on a worker while the loop goes on serving the selection; its standard output.
std::string paste(WaylandClient& client, const halvo::testing::SwayCompositor& sway, std::vector<std::string> args) {
  auto run = std::async(std::launch::async, [&] { return sway.run_client("/usr/bin/wl-paste", args); });
  client.pump_until([&] { return run.wait_for(0s) == std::future_status::ready; }, 25s);
  auto out = run.get();
  return out ? *out : "wl-paste failed: " + out.error().describe();
}

// Our selections after a mouse-only copy reach wl-paste (the request carries the click's serial,
// which sway accepts), and wl-copy's reach us: text with CRLF as LF, a PNG image byte for byte,
// and the primary selection.
TEST_F(WaylandOnSway, TheClipboardAndThePrimarySelectionGoBothWaysWithWlClipboard) {
  auto client = connect();
  ASSERT_TRUE(client);
  auto shown = clicked_window(*client, *sway_);
  ASSERT_TRUE(shown);
  EXPECT_EQ(client->state()->serials.key_press, 0u) << "no key was pressed";

  ClipboardItem copied;
  copied.entries.emplace_back(ClipboardString{"copied by a click", std::nullopt});
  client->write_to_clipboard(copied);
  EXPECT_EQ(paste(*client, *sway_, {"--no-newline"}), "copied by a click");
  ClipboardItem selected;
  selected.entries.emplace_back(ClipboardString{"selected ", std::nullopt});
  selected.entries.emplace_back(ClipboardString{"twice", std::nullopt});
  client->write_to_primary(selected);
  EXPECT_EQ(paste(*client, *sway_, {"--primary", "--no-newline"}), "selected twice");
  // An item of images only is served as an empty stream.
  ClipboardItem picture;
  picture.entries.emplace_back(ClipboardImage{ImageFormat::Png, {1, 2, 3}, 9});
  client->write_to_primary(picture);
  EXPECT_EQ(paste(*client, *sway_, {"--primary", "--no-newline"}), "");
  // The compositor announced our own selection: reading it takes the stored item, no pipe.
  ASSERT_TRUE(client->pump_until([&] { return client->state()->clipboard.current_clipboard.has_value(); }, 10s));
  auto own = client->read_from_clipboard();
  ASSERT_TRUE(own);
  EXPECT_EQ(own->text(), "copied by a click");

  auto wait_for_offer = [&](bool primary, const std::string& type) {
    return client->pump_until([&] {
      auto& clipboard = client->state()->clipboard;
      const auto& current = primary ? clipboard.current_primary : clipboard.current_clipboard;
      return current && std::find(current->mime_types.begin(), current->mime_types.end(), type) != current->mime_types.end() &&
             std::find(current->mime_types.begin(), current->mime_types.end(), clipboard.self_mime_type) ==
                 current->mime_types.end();
    }, 10s);
  };
  auto text = sway_->start_client("/usr/bin/wl-copy", {"--foreground", "first line\r\nsecond line\r\n"});
  ASSERT_TRUE(text) << text.error().describe();
  ASSERT_TRUE(wait_for_offer(false, "text/plain;charset=utf-8"));
  auto read = client->read_from_clipboard();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->text(), "first line\nsecond line\n");

  halvo::testing::TempDir dir;
  std::string png_path = dir / "image.png";
  // A 1 x 1 PNG; its bytes only have to arrive unchanged.
  const unsigned char png_bytes[] = {
      0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00, 0x00,
      0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00, 0x00, 0x00,
      0x0d, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0xf8, 0xff, 0xff, 0x3f, 0x00, 0x05, 0xfe, 0x02, 0xfe, 0xa7,
      0x35, 0x81, 0x84, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82};
  const std::string png(reinterpret_cast<const char*>(png_bytes), sizeof png_bytes);
  {
    std::ofstream file(png_path, std::ios::binary);
    file.write(png.data(), static_cast<std::streamsize>(png.size()));
  }
  ::chmod(dir.path().c_str(), 0755);
  auto image = sway_->start_client("/usr/bin/wl-copy", {"--foreground", "--type", "image/png"}, png_path);
  ASSERT_TRUE(image) << image.error().describe();
  ASSERT_TRUE(wait_for_offer(false, "image/png"));
  auto pasted = client->read_from_clipboard();
  ASSERT_TRUE(pasted);
  ASSERT_EQ(pasted->entries.size(), 1u);
  const auto* entry = std::get_if<ClipboardImage>(&pasted->entries[0]);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->format, ImageFormat::Png);
  EXPECT_EQ(std::string(entry->bytes.begin(), entry->bytes.end()), png);

  auto primary = sway_->start_client("/usr/bin/wl-copy", {"--foreground", "--primary", "from wl-copy"});
  ASSERT_TRUE(primary) << primary.error().describe();
  ASSERT_TRUE(wait_for_offer(true, "text/plain;charset=utf-8"));
  auto read_primary = client->read_from_primary();
  ASSERT_TRUE(read_primary);
  EXPECT_EQ(read_primary->text(), "from wl-copy");
}

// Another client drags a file list from its window into ours: the paths arrive with the entry,
// the motion follows, and the drop comes at the last position; the source hears of the drop.
TEST_F(WaylandOnSway, AFileListDraggedFromAnotherClientEntersMovesAndDrops) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened);
  auto* window = opened->get();
  std::vector<FileDropEvent> drops;
  window->on_input([&](const InputEvent& event) -> std::optional<DispatchEventResult> {
    if (const auto* drop = std::get_if<FileDropEvent>(&event)) drops.push_back(*drop);
    return DispatchEventResult{};
  });
  window->on_request_frame([](RequestFrameOptions) {});
  auto state = dynamic_cast<WaylandWindow*>(window)->state();
  ASSERT_TRUE(client->pump_until([&] { return state->frames_presented > 0; }, 20s));
  // The source opens beside our window: ours is the left half, the source's the right.
  auto source = halvo::testing::SourceClient::connect(sway_->socket(), halvo::testing::SourceClient::OnPress::DragFileList,
                                                      "file:///tmp/dragged%20one\r\nfile:///tmp/two\r\n");
  ASSERT_TRUE(source) << source.error().describe();
  auto both = [&](const std::function<bool()>& done, Duration deadline) {
    return client->pump_until([&] { return (*source)->dispatch() && done(); }, deadline);
  };
  ASSERT_TRUE(both([&] { return (*source)->shown() && window->content_size().width == 640; }, 20s))
      << window->content_size().width;
  auto pointer = halvo::testing::VirtualPointer::connect(sway_->socket());
  ASSERT_TRUE(pointer) << pointer.error().describe();
  for (int attempt = 0; attempt < 5 && !(*source)->hovered(); ++attempt) {
    ASSERT_TRUE((*pointer)->move_to(960 + attempt, 360, 1280, 720));
    both([&] { return (*source)->hovered(); }, 1s);
  }
  ASSERT_TRUE((*source)->hovered());
  ASSERT_TRUE((*pointer)->button(0x110, true));
  ASSERT_TRUE(both([&] { return (*source)->dragging(); }, 5s));
  auto of = [&]<typename Phase>(std::type_identity<Phase>) {
    std::vector<Phase> found;
    for (const auto& drop : drops)
      if (const auto* phase = std::get_if<Phase>(&drop.kind)) found.push_back(*phase);
    return found;
  };
  for (int step = 1; step <= 4 && of(std::type_identity<FileDropEvent::Entered>{}).empty(); ++step) {
    ASSERT_TRUE((*pointer)->move_to(960 - 160 * step, 360, 1280, 720));
    both([&] { return !of(std::type_identity<FileDropEvent::Entered>{}).empty(); }, 3s);
  }
  auto entered = of(std::type_identity<FileDropEvent::Entered>{});
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0].paths, (std::vector<std::string>{"/tmp/dragged one", "/tmp/two"}));
  EXPECT_EQ((*source)->lists_served(), 1);
  ASSERT_TRUE((*pointer)->move_to(300, 200, 1280, 720));
  ASSERT_TRUE(both([&] { return !of(std::type_identity<FileDropEvent::Pending>{}).empty(); }, 5s));
  ASSERT_TRUE((*pointer)->button(0x110, false));
  ASSERT_TRUE(both([&] { return !of(std::type_identity<FileDropEvent::Submit>{}).empty(); }, 5s));
  auto submitted = of(std::type_identity<FileDropEvent::Submit>{});
  EXPECT_NEAR(submitted[0].position.x, 300, 2);
  EXPECT_NEAR(submitted[0].position.y, 200, 2);
  EXPECT_TRUE(both([&] { return (*source)->dropped(); }, 5s));
  EXPECT_FALSE(client->state()->drag.active());
}

// Another client owns the clipboard and never answers a request: the read gives up at its
// deadline (text, then the PNG fall-back), and the loop goes on at once.
TEST_F(WaylandOnSway, AStalledClipboardOwnerCannotHoldTheLoop) {
  auto client = connect();
  ASSERT_TRUE(client);
  WindowOptions options;
  options.bounds = Bounds<float>{{0, 0}, {300, 200}};
  options.app_id = "halvo-stall-reader";
  auto opened = client->open_window(handle_with(1), options);
  ASSERT_TRUE(opened);
  auto* window = opened->get();
  window->on_request_frame([](RequestFrameOptions) {});
  auto state = dynamic_cast<WaylandWindow*>(window)->state();
  ASSERT_TRUE(client->pump_until([&] { return state->frames_presented > 0; }, 20s));
  auto source =
      halvo::testing::SourceClient::connect(sway_->socket(), halvo::testing::SourceClient::OnPress::StalledSelection);
  ASSERT_TRUE(source) << source.error().describe();
  auto both = [&](const std::function<bool()>& done, Duration deadline) {
    return client->pump_until([&] { return (*source)->dispatch() && done(); }, deadline);
  };
  ASSERT_TRUE(both([&] { return (*source)->shown() && window->content_size().width == 640; }, 20s));
  auto pointer = halvo::testing::VirtualPointer::connect(sway_->socket());
  ASSERT_TRUE(pointer) << pointer.error().describe();
  for (int attempt = 0; attempt < 5 && !(*source)->hovered(); ++attempt) {
    ASSERT_TRUE((*pointer)->move_to(960 + attempt, 360, 1280, 720));
    both([&] { return (*source)->hovered(); }, 1s);
  }
  ASSERT_TRUE((*pointer)->click(0x110));
  ASSERT_TRUE(both([&] { return (*source)->owns_selection(); }, 5s));
  // The selection reaches the window with keyboard focus.
  ASSERT_TRUE(sway_->message({"[app_id=halvo-stall-reader]", "focus"}));
  ASSERT_TRUE(both(
      [&] {
        const auto& current = client->state()->clipboard.current_clipboard;
        return current && current->mime_types.size() == 2;
      },
      10s));
  auto started = std::chrono::steady_clock::now();
  auto read = client->read_from_clipboard();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(read);
  EXPECT_GE(took, 2 * kSelectionReadDeadline - 50ms);
  EXPECT_LT(took, 2 * kSelectionReadDeadline + 3s);
  EXPECT_TRUE(both([&] { return (*source)->stalled_requests() == 2; }, 5s)) << "a request for the text and one for the image";
  // The loop handles the compositor's events at once afterwards: the pointer enters our window.
  bool hovered = false;
  window->on_hover_status_change([&](bool h) { hovered = h; });
  ASSERT_TRUE((*pointer)->move_to(320, 360, 1280, 720));
  EXPECT_TRUE(both([&] { return hovered; }, 2s));
}

// weston's headless back end has no seat: the client refuses to start.
TEST(WaylandOnWeston, ACompositorWithoutASeatIsRefused) {
  halvo::testing::TempDir runtime;
  ::chmod(runtime.path().c_str(), 0700);
  halvo::ChildSpec launch;
  launch.program = "/usr/bin/weston";
  launch.args = {"--backend=headless-backend.so", "--socket=wayland-weston", "--idle-time=0",
                 "--shell=fullscreen-shell.so", "--no-config"};
  launch.environment = std::vector<std::string>{"PATH=/usr/bin:/bin", "XDG_RUNTIME_DIR=" + runtime.path(),
                                                "HOME=" + runtime.path()};
  launch.search_path = false;
  launch.stdout_spec = halvo::StdioNull{};
  launch.stderr_spec = halvo::StdioNull{};
  auto weston = halvo::spawn_child(launch);
  ASSERT_TRUE(weston) << weston.error().describe();
  std::string socket = runtime / "wayland-weston";
  // The socket's file is there from its bind, before the compositor listens: wait until a
  // connection is taken, or the client would meet a refusal that is no missing seat.
  bool up = halvo::testing::wait_for([&] { return accepts_connections(socket); }, 20s);
  if (up) {
    ::setenv("VK_ICD_FILENAMES", kLavapipeIcd, 1);
    ::setenv("WAYLAND_DISPLAY", socket.c_str(), 1);
    auto client = WaylandClient::create();
    ::unsetenv("WAYLAND_DISPLAY");
    ASSERT_FALSE(client);
    EXPECT_NE(client.error().describe().find("wl_seat"), std::string::npos) << client.error().describe();
  }
  ::kill(weston->pid, SIGTERM);
  (void)halvo::wait_child(weston->pid, 5000ms);
  ASSERT_TRUE(up) << "weston did not open its socket";
}

TEST(WaylandConnection, NoCompositorIsTheConnectionError) {
  halvo::testing::TempDir runtime;
  ::setenv("WAYLAND_DISPLAY", "wayland-absent", 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  ::unsetenv("WAYLAND_SOCKET");
  auto client = WaylandClient::create();
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_FALSE(client);
  EXPECT_NE(client.error().describe().find("NoCompositor"), std::string::npos);
  ::setenv("WAYLAND_SOCKET", "12x", 1);
  auto invalid = WaylandClient::create();
  ::unsetenv("WAYLAND_SOCKET");
  ASSERT_FALSE(invalid);
  EXPECT_NE(invalid.error().describe().find("InvalidFd"), std::string::npos);
  // A value that is no text is passed over for the display's socket, here an absent one.
  ::setenv("WAYLAND_DISPLAY", "wayland-absent", 1);
  ::setenv("WAYLAND_SOCKET", "\xff" "5", 1);
  auto not_text = WaylandClient::create();
  ::unsetenv("WAYLAND_SOCKET");
  ::unsetenv("WAYLAND_DISPLAY");
  ASSERT_FALSE(not_text);
  EXPECT_NE(not_text.error().describe().find("NoCompositor"), std::string::npos) << not_text.error().describe();
}

}  // namespace sway_test
}  // namespace
}  // namespace glaze::wayland
