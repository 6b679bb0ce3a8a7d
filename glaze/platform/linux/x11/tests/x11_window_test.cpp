// The X11 back end on a real Xvfb with openbox: placement and observed bounds, the minimum frame,
// the work area, refresh ticks while mapped, and the end of `run` with the last window.

#include <dlfcn.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <optional>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "glaze/platform/linux/x11/client.h"
#include "glaze/platform/linux/x11/client_state.h"
#include "glaze/platform/linux/x11/window.h"
#include "glaze/platform/linux/tests/recording_initializer.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"
#include "testing/xvfb/xvfb.h"

namespace glaze::x11 {
namespace {
namespace x11_window_test {

// Another client acting between two requests of the window's own connection, as a window
// manager may: armed, it runs just before the chosen WM_NORMAL_HINTS read of that connection
// goes to the server.
struct HintsReadInterloper {
  // Only calls made on this connection are counted. The Observer's own reads go through the same
  // interposed function, but they carry another connection and so pass untouched even while the
  // interloper is armed.
  xcb_connection_t* connection = nullptr;
  // Counts matching reads down, and the action runs at the read that brings it to zero. With 1
  // that is the very next read; with 2 the next read passes and the one after it is preceded by
  // the action.
  int reads_left = 0;
  // An empty function means disarmed, which is the resting state. The interposed function tests
  // this first, so reads_left is not touched while nothing is armed.
  std::function<void()> act;
};
// Shared by the interposed function, which lies outside the namespaces, and the test that arms it.
// Whoever arms it has to clear it again before the things captured by the action go out of scope.
HintsReadInterloper interloper;

}  // namespace x11_window_test
}  // namespace
}  // namespace glaze::x11

// Has the C linkage and exact signature of the libxcb function, so calls in this program bind here
// instead of to the shared library. Everything except the one armed read is forwarded unchanged.
extern "C" xcb_get_property_cookie_t xcb_get_property(xcb_connection_t* c, uint8_t delete_, xcb_window_t window,
                                                      xcb_atom_t property, xcb_atom_t type, uint32_t long_offset,
                                                      uint32_t long_length) {
  using Real = xcb_get_property_cookie_t (*)(xcb_connection_t*, uint8_t, xcb_window_t, xcb_atom_t, xcb_atom_t,
                                             uint32_t, uint32_t);
  // RTLD_NEXT finds the next definition after this one in the lookup order, which is the
  // library's. A plain lookup by name could find this function again and recurse. The static keeps
  // the address, so the lookup happens once.
  static const Real real = reinterpret_cast<Real>(::dlsym(RTLD_NEXT, "xcb_get_property"));
  auto& armed = glaze::x11::x11_window_test::interloper;
  // The order of the tests matters: the decrement comes last, so a read of another property or on
  // another connection does not use up the count. Starting from 2, the first matching read leaves
  // 1 and passes, and the second reaches 0 and fires.
  if (armed.act && c == armed.connection && property == XCB_ATOM_WM_NORMAL_HINTS && --armed.reads_left == 0) {
    // The action is moved out and the interloper disarmed before the call. The action may itself
    // read hints through this function, and clearing the slot while its function was running would
    // destroy the callable under execution.
    auto act = std::move(armed.act);
    armed = {};
    // The actions used here end in checked requests that wait for the server's answer. Their
    // change is therefore in force before the real read below is sent, although it travels on a
    // different connection.
    act();
  }
  return real(c, delete_, window, property, type, long_offset, long_length);
}

namespace glaze::x11 {
namespace {
namespace x11_window_test {

using namespace std::chrono_literals;

// Given to the waits that expect a condition to come true. Waits that only let time pass use a
// predicate that is always false and a short duration of their own.
constexpr Duration kDeadline = 20s;

// A second connection that looks at the server the way another client would.
class Observer {
 public:
  // A null display name makes xcb take DISPLAY from the environment at this moment, so where an
  // Observer is constructed decides which server it watches. xcb_connect returns an object even
  // when connecting fails, which is why the destructor can disconnect unconditionally.
  Observer() : c_(xcb_connect(nullptr, nullptr)) {}
  ~Observer() { xcb_disconnect(c_); }
  // The second argument of the request, 0, creates the atom if the server does not know it yet.
  // XCB_NONE therefore means that the request itself failed, not that the name is unknown.
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t atom = reply ? reply->atom : XCB_NONE;
    std::free(reply);
    return atom;
  }
  // Gives the property's 32-bit items, at most 1024 of them. The vector is empty when the property
  // is absent, has another type or cannot be read, so callers check the size before they index.
  std::vector<std::uint32_t> cardinals(xcb_window_t window, const char* name, xcb_atom_t type) {
    auto* reply = xcb_get_property_reply(c_, xcb_get_property(c_, 0, window, atom(name), type, 0, 1024), nullptr);
    std::vector<std::uint32_t> items;
    // An absent property still gets a reply, but with format 0, so testing the reply pointer alone
    // would not be enough.
    if (reply && reply->format == 32) {
      auto* values = static_cast<const std::uint32_t*>(xcb_get_property_value(reply));
      // The library reports the length in bytes; dividing by 4 gives items, so 72 bytes of full
      // size hints become 18 values.
      items.assign(values, values + xcb_get_property_value_length(reply) / 4);
    }
    std::free(reply);
    return items;
  }
  xcb_window_t root() { return xcb_setup_roots_iterator(xcb_get_setup(c_)).data->root; }
  void set_resources(const std::string& text) {
    // Waiting for the check means the server has handled the change when this returns, so a client
    // created next already sees it. An error is dropped, and freeing the null pointer of a success
    // is harmless. The other setters below work the same way.
    std::free(xcb_request_check(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, root(), XCB_ATOM_RESOURCE_MANAGER,
                                                                XCB_ATOM_STRING, 8, text.size(), text.data())));
  }
  void clear_resources() {
    std::free(xcb_request_check(c_, xcb_delete_property_checked(c_, root(), XCB_ATOM_RESOURCE_MANAGER)));
  }
  void set_cardinals(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, const std::vector<std::uint32_t>& items) {
    std::free(xcb_request_check(c_, xcb_change_property_checked(c_, XCB_PROP_MODE_REPLACE, window, property, type, 32,
                                                                items.size(), items.data())));
  }
  void delete_property(xcb_window_t window, xcb_atom_t property) {
    std::free(xcb_request_check(c_, xcb_delete_property_checked(c_, window, property)));
  }
  void destroy(xcb_window_t window) { std::free(xcb_request_check(c_, xcb_destroy_window_checked(c_, window))); }
  // The 64-bit value travels as two 32-bit words, the low one first. For (3 << 32) | 17, item 2
  // holds 17 and item 3 holds 3. Item 1, the timestamp, stays 0.
  void send_sync_request(xcb_window_t window, std::uint64_t value) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("_NET_WM_SYNC_REQUEST");
    event.data.data32[2] = static_cast<std::uint32_t>(value);
    event.data.data32[3] = static_cast<std::uint32_t>(value >> 32);
    // With an empty event mask the server delivers the event to the client that created the
    // window, whatever events that client selected. This is how protocol messages reach the back
    // end from a foreign connection.
    std::free(xcb_request_check(c_, xcb_send_event_checked(c_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                           reinterpret_cast<const char*>(&event))));
  }
  // Translates the window's inner corner, inside its border, to root coordinates, so it holds
  // however deeply a window manager has nested the window. A failed request gives 0, 0, which
  // looks the same as a window at the root's origin.
  std::array<int, 2> root_origin(xcb_window_t window) {
    auto* reply = xcb_translate_coordinates_reply(c_, xcb_translate_coordinates(c_, window, root(), 0, 0), nullptr);
    std::array<int, 2> origin{};
    if (reply) origin = {reply->dst_x, reply->dst_y};
    std::free(reply);
    return origin;
  }
  // Position relative to the parent (before a window manager frames it) and size.
  std::array<int, 4> geometry(xcb_window_t window) {
    auto* reply = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window), nullptr);
    std::array<int, 4> values{};
    if (reply) values = {reply->x, reply->y, reply->width, reply->height};
    std::free(reply);
    return values;
  }
  // The server reads the values in the order of the rising mask bits: x, y, width, height, border.
  // The array must keep exactly that order, whatever order the flags are written in.
  void configure(xcb_window_t window, std::array<std::uint32_t, 5> x_y_width_height_border) {
    std::free(xcb_request_check(c_, xcb_configure_window_checked(c_, window,
                                                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y |
                                                                     XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT |
                                                                     XCB_CONFIG_WINDOW_BORDER_WIDTH,
                                                                 x_y_width_height_border.data())));
  }
  // Asks the window to close, as a window manager's close button does.
  void send_delete(xcb_window_t window) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom("WM_PROTOCOLS");
    event.data.data32[0] = atom("WM_DELETE_WINDOW");
    // Checked first because xcb_request_check also returns null on a broken connection, and that
    // would pass for a delivered message. The assertions leave only this helper, so the calling
    // test carries on after a failure here.
    ASSERT_EQ(xcb_connection_has_error(c_), 0);
    xcb_generic_error_t* error =
        xcb_request_check(c_, xcb_send_event_checked(c_, 0, window, XCB_EVENT_MASK_NO_EVENT,
                                                     reinterpret_cast<const char*>(&event)));
    ASSERT_EQ(error, nullptr) << int(error->error_code);
  }

 private:
  xcb_connection_t* c_;
};

linux_platform::LinuxCommonOptions small() {
  linux_platform::LinuxCommonOptions options;
  options.workers = 2;
  return options;
}

// Every test gets a fresh client in SetUp while the server is shared by the whole suite. What a
// test changes on the root window therefore outlives it unless it is put back. Windows held in a
// test's locals are destroyed before the fixture's client member.
class X11BackendWindowTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { halvo::testing::shared_xvfb(); }
  // The scale override is removed before the client is created, because creation is where it takes
  // effect. A value inherited from the environment would otherwise change every pixel figure the
  // tests expect.
  void SetUp() override {
    ::unsetenv("GLAZE_X11_SCALE_FACTOR");
    auto created = X11Client::create(small());
    ASSERT_TRUE(created) << created.error().describe();
    client = *created;
  }
  // Returns null after recording a failure that does not stop the test, so callers assert on the
  // pointer. Each window takes the next index, which keeps the framework ids of one test distinct.
  std::unique_ptr<X11Window> open(std::optional<Bounds<float>> bounds) {
    WindowOptions options;
    options.bounds = bounds;
    options.title = "glaze test window";
    auto window = client->open_window(AnyWindowHandle{WindowId{1, next_index++}, {}}, options);
    EXPECT_TRUE(window) << (window ? "" : window.error().describe());
    if (!window) return nullptr;
    // The client hands out the window through its platform base class. Ownership is released and
    // taken up again under the concrete type, so the tests can reach the X11 state; the cast is
    // unchecked and relies on this client creating X11 windows.
    return std::unique_ptr<X11Window>(static_cast<X11Window*>(window->release()));
  }
  // Maps the window and waits until the window manager has framed it.
  void map_and_settle(X11Window& window) {
    // A failed assertion ends only this helper, not the test that called it.
    ASSERT_TRUE(window.map_window());
    std::uint32_t id = window.x_window();
    ASSERT_TRUE(client->pump_until(
        [&] {
          // The two conditions come true separately: the window may be mapped before the frame
          // extents have been read. A top extent above zero needs a window manager that draws a
          // title bar, so the tests on a bare server wait for the mapped flag alone.
          auto& record = client->state()->windows.at(id);
          return record.mapped && window.state()->extents.top > 0;
        },
        kDeadline));
  }
  // A mapped window whose frame requests add to `frames`, and the state of its refresh timer.
  std::unique_ptr<X11Window> open_counting_frames(int& frames) {
    auto window = open(Bounds<float>{{30, 30}, {200, 200}});
    if (!window) return nullptr;
    // Registered before the window is mapped so that the first tick is counted too. The handler
    // keeps a reference, so the caller's counter has to stay alive as long as ticks can come.
    window->on_request_frame([&frames](RequestFrameOptions) { ++frames; });
    map_and_settle(*window);
    return window;
  }
  RefreshState::Kind refresh_kind(const X11Window& window) {
    return client->state()->windows.at(window.x_window()).refresh.kind;
  }
  std::shared_ptr<X11Client> client;
  std::uint32_t next_index = 1;
};

using glaze::testing::RecordingInitializer;

// The initializer gets the window's id with the same handles the window reports later; one that
// refuses fails the opening with its own error, after being told to abandon and to release.
TEST_F(X11BackendWindowTest, ANativeInitializerGetsTheWindowsHandlesAndCanRefuseTheWindow) {
  auto accepting = std::make_shared<RecordingInitializer>();
  WindowOptions options;
  options.bounds = Bounds<float>{{100, 120}, {400, 300}};
  options.native_initializer = accepting;
  // Drawn from the same counter as the windows made by open(), so the two ways of opening a window
  // cannot produce the same id.
  const WindowId accepted_id{1, next_index++};
  auto opened = client->open_window(AnyWindowHandle{accepted_id, {}}, options);
  ASSERT_TRUE(opened) << opened.error().describe();
  // A borrowed pointer: the window stays owned by the open result and is gone after the reset
  // further down, which is why the handles are compared before it.
  auto* window = static_cast<X11Window*>(opened->get());
  // The framework's id, not the X window's: the caller knows only the former.
  const std::string id = "1/" + std::to_string(accepted_id.index);
  EXPECT_EQ(accepting->calls, std::vector<std::string>{"initialize " + id});
  auto raw_window = window->window_handle();
  auto raw_display = window->display_handle();
  ASSERT_TRUE(raw_window && raw_display);
  EXPECT_EQ(accepting->window.kind, RawWindowHandle::Kind::Xcb);
  EXPECT_EQ(accepting->window.xcb_window, raw_window->xcb_window);
  EXPECT_EQ(accepting->window.xcb_visual, raw_window->xcb_visual);
  EXPECT_EQ(accepting->display.xcb_connection, raw_display->xcb_connection);
  EXPECT_EQ(accepting->display.screen, raw_display->screen);
  opened->reset();
  EXPECT_EQ(accepting->calls, (std::vector<std::string>{"initialize " + id, "window_closed " + id}));

  // The recorder answers with this message instead of accepting. The message has to come back
  // unchanged as the error of open_window, and the calls have to appear in the order initialize,
  // abort, window_closed.
  auto refusing = std::make_shared<RecordingInitializer>();
  refusing->refusal = "the assistive bridge is not ready";
  options.native_initializer = refusing;
  // Taken before the refused opening, so a record left behind for the half-opened window would
  // show up as a higher count afterwards.
  const auto windows_before = client->state()->windows.size();
  const WindowId refused_window{1, next_index++};
  auto refused = client->open_window(AnyWindowHandle{refused_window, {}}, options);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "the assistive bridge is not ready");
  const std::string refused_id = "1/" + std::to_string(refused_window.index);
  EXPECT_EQ(refusing->calls, (std::vector<std::string>{"initialize " + refused_id, "abort " + refused_id,
                                                       "window_closed " + refused_id}));
  EXPECT_EQ(client->state()->windows.size(), windows_before);
}

TEST_F(X11BackendWindowTest, ExplicitPlacementIsFollowedByMatchingObservedBounds) {
  auto window = open(Bounds<float>{{100, 120}, {400, 300}});
  ASSERT_TRUE(window);
  int resizes = 0;
  window->on_resize([&](Size<float>, float) { ++resizes; });
  map_and_settle(*window);
  // This is the outer frame, title bar and borders included, not the client area. The client ends
  // up smaller than 640 x 480 by the extents checked below.
  Bounds<float> target{{200, 150}, {640, 480}};
  ASSERT_TRUE(window->place_outer_frame(target));
  ASSERT_TRUE(client->pump_until([&] { return window->outer_bounds() == target; }, kDeadline))
      << window->outer_bounds().origin.x << "," << window->outer_bounds().origin.y << " "
      << window->outer_bounds().size.width << "x" << window->outer_bounds().size.height;
  EXPECT_GT(resizes, 0);
  auto observed = window->observed_native_bounds();
  ASSERT_TRUE(observed);
  EXPECT_EQ(*observed, target);
  // The client area is the outer frame less the window manager's frame.
  FrameExtents e = window->state()->extents;
  EXPECT_EQ(window->content_size(), (Size<float>{640.0f - (e.left + e.right), 480.0f - (e.top + e.bottom)}));
  Observer observer;
  // The property lists left, right, top, bottom, and the comparison below builds FrameExtents in
  // that same order. Reading it through the second connection checks the back end's copy against
  // the server's.
  auto frame = observer.cardinals(window->x_window(), "_NET_FRAME_EXTENTS", XCB_ATOM_CARDINAL);
  ASSERT_EQ(frame.size(), 4u);
  EXPECT_EQ((FrameExtents{frame[0], frame[1], frame[2], frame[3]}), e);
}

// What the process writes to standard error while it lives.
class StandardErrorCapture {
 public:
  // file_ is declared before saved_, so the temporary file exists and the real descriptor is saved
  // before the body redirects anything. Flushing first sends text buffered earlier to the old
  // destination and not into the capture.
  StandardErrorCapture() : file_(std::tmpfile()), saved_(::dup(STDERR_FILENO)) {
    std::fflush(stderr);
    ::dup2(::fileno(file_), STDERR_FILENO);
  }
  // The order matters: buffered text is flushed while descriptor 2 still points at the file, then
  // the saved descriptor is put back, and only then are the copy and the file closed.
  ~StandardErrorCapture() {
    std::fflush(stderr);
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    std::fclose(file_);
  }
  // Gives everything captured so far and can be called repeatedly. The stream shares its file
  // offset with descriptor 2, so reading on to the end of the file also puts the offset back where
  // the next write has to go; stopping early would let new output overwrite old.
  std::string text() const {
    std::fflush(stderr);
    std::string out;
    char buffer[512];
    std::rewind(file_);
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file_)) out.append(buffer, n);
    return out;
  }

 private:
  std::FILE* file_;
  int saved_;
};

// The window asks for its size without waiting for the server; the new size arrives with the
// configure notify, and a size the server refuses is still logged with the size asked for.
TEST_F(X11BackendWindowTest, ARequestedSizeArrivesAndARefusedOneIsLogged) {
  auto window = open(Bounds<float>{{100, 120}, {400, 300}});
  ASSERT_TRUE(window);
  map_and_settle(*window);
  window->resize({420, 310});
  EXPECT_TRUE(client->pump_until([&] { return window->content_size() == (Size<float>{420, 310}); }, kDeadline));
  // The capture starts after the first resize has arrived, so what it holds belongs to the
  // requests made from here on.
  StandardErrorCapture captured;
  // The X protocol does not allow a width of zero, so the server answers with an error. Nothing is
  // returned here; the refusal comes later and shows only as the logged line that the test pumps
  // for.
  window->resize({0, 310});
  const std::string logged = "X11 ConfigureWindow failed. width: 0, height: 310";
  EXPECT_TRUE(client->pump_until([&] { return captured.text().find(logged) != std::string::npos; }, kDeadline))
      << captured.text();
  EXPECT_NE(captured.text().find("platform::linux::x11::window"), std::string::npos) << captured.text();
  // Requests the server has answered since are not remembered.
  window->resize({430, 320});
  EXPECT_TRUE(client->pump_until([&] { return window->content_size() == (Size<float>{430, 320}); }, kDeadline));
  // The answered requests are dropped as replies and events come in. One entry may still be there,
  // for a last request that nothing has confirmed yet.
  EXPECT_LE(client->state()->unchecked_requests.remembered(), 1u);
  // The accepted size must leave no failure line, which shows that the log follows the server's
  // refusal and not the request.
  EXPECT_EQ(captured.text().find("width: 430"), std::string::npos);
}

TEST_F(X11BackendWindowTest, CenterGravityIsPlacedThroughTheWindowManager) {
  auto window = open(Bounds<float>{{100, 120}, {400, 300}});
  ASSERT_TRUE(window);
  map_and_settle(*window);
  // Complete size hints are 18 items, with the flags at index 0 and the gravity at index 17. The
  // flag is needed as well: without it the gravity value counts as absent.
  std::vector<std::uint32_t> hints(18, 0);
  hints[0] = 512;  // window gravity present
  hints[17] = 5;   // Center
  // The call returns after the server has stored the hints, so the placement below already finds
  // the new gravity. The temporary Observer closes its connection at the end of the statement.
  Observer().set_cardinals(window->x_window(), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
  // openbox lists _NET_MOVERESIZE_WINDOW, so the request goes to it with the frame's position.
  Bounds<float> target{{300, 200}, {500, 400}};
  ASSERT_TRUE(window->place_outer_frame(target));
  EXPECT_TRUE(client->pump_until([&] { return window->outer_bounds() == target; }, kDeadline))
      << window->outer_bounds().origin.x << "," << window->outer_bounds().origin.y;
}

TEST_F(X11BackendWindowTest, SyncRequestIsAnsweredAfterTheNextConfiguration) {
  auto window = open(Bounds<float>{{100, 120}, {400, 300}});
  ASSERT_TRUE(window);
  map_and_settle(*window);
  Observer observer;
  // Has something in both halves, 17 in the low word and 3 in the high one, so the message carries
  // two different words.
  constexpr std::uint64_t kValue = (std::uint64_t(3) << 32) | 17;
  observer.send_sync_request(window->x_window(), kValue);
  // The request alone must not be answered: it stays pending until a configuration has arrived.
  // Seeing it pending first is what gives the later check of an empty pending_sync its meaning.
  ASSERT_TRUE(client->pump_until([&] { return window->state()->pending_sync.has_value(); }, kDeadline));
  // The size differs from the current one, so a new configuration follows; it is the event that
  // the pending request is waiting for.
  window->resize(Size<float>{420, 310});
  ASSERT_TRUE(client->pump_until([&] { return !window->state()->pending_sync.has_value(); }, kDeadline));
  // The property holds the id of the sync counter and not its value, which is why it is compared
  // with the id in the window's state.
  auto counters = observer.cardinals(window->x_window(), "_NET_WM_SYNC_REQUEST_COUNTER", XCB_ATOM_CARDINAL);
  ASSERT_EQ(counters.size(), 1u);
  EXPECT_EQ(counters[0], window->state()->sync_counter);
  EXPECT_EQ(window->content_size(), (Size<float>{420, 310}));
}

TEST_F(X11BackendWindowTest, RefusedPlacementsChangeNothing) {
  auto window = open(Bounds<float>{{50, 50}, {300, 200}});
  ASSERT_TRUE(window);
  map_and_settle(*window);
  Bounds<float> before = window->outer_bounds();
  // A width of zero fails the check on the numbers themselves, before the window manager's frame
  // plays any part.
  auto refused = window->place_outer_frame({{0, 0}, {0, 10}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "window bounds must be finite with positive dimensions");
  // 2 x 2 passes that first check but is smaller than the frame alone. With a title bar 20 high,
  // for example, the client height would be 2 - 20 = -18, so the conversion from outer frame to
  // client size refuses it.
  auto too_small = window->place_outer_frame({{0, 0}, {2, 2}});
  ASSERT_FALSE(too_small);
  EXPECT_EQ(too_small.error().message, "X11 frame bounds cannot contain the requested client dimensions");
  EXPECT_EQ(window->outer_bounds(), before);
  EXPECT_EQ(window->require_native_resizability(true).error().message,
            "X11 WM_NORMAL_HINTS are advisory; mandatory native resizability changes are unsupported");
  // Two layers are checked here: the query itself succeeds, and the optional inside it is empty
  // because X11 has no such flag to report.
  ASSERT_TRUE(window->native_geometry_flag());
  EXPECT_FALSE(window->native_geometry_flag()->has_value());
}

TEST_F(X11BackendWindowTest, MinimumFrameIsWrittenAndReadsBack) {
  auto window = open(Bounds<float>{{10, 10}, {500, 400}});
  ASSERT_TRUE(window);
  map_and_settle(*window);
  auto none = window->observed_minimum_frame();
  ASSERT_TRUE(none) << none.error().describe();
  // The size asked for is that of the outer frame, while the hint the window manager reads is
  // about the client area. The back end subtracts the extents when writing and adds them back when
  // observing, so 320 x 240 reads back unchanged.
  auto applied = window->apply_native_minimum_size(320, 240);
  ASSERT_TRUE(applied) << applied.error().describe();
  EXPECT_EQ(*applied, MinimumFrameSupport::Applied);
  auto observed = window->observed_minimum_frame();
  ASSERT_TRUE(observed) << observed.error().describe();
  ASSERT_TRUE(observed->has_value());
  EXPECT_EQ(**observed, (Size<float>{320, 240}));
  Observer observer;
  auto hints = observer.cardinals(window->x_window(), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
  ASSERT_GE(hints.size(), 7u);
  // In the hints, flag 16 says that a minimum is present, and items 5 and 6 are its width and
  // height. With left and right extents of 1 each, item 5 would be 318.
  FrameExtents e = window->state()->extents;
  EXPECT_TRUE(hints[0] & 16);
  EXPECT_EQ(hints[5], 320 - (e.left + e.right));
  EXPECT_EQ(hints[6], 240 - (e.top + e.bottom));
  // A window manager that rewrote the minimum meanwhile gets the same request written again.
  auto rewritten = hints;
  // Filled up to the full 18 items, because the back end refuses hints of a wrong length and this
  // step is about a changed minimum only.
  rewritten.resize(18);
  rewritten[5] = rewritten[6] = 1;
  observer.set_cardinals(window->x_window(), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, rewritten);
  // The same size as the first time, which must still be compared with what the server now holds.
  // If the call trusted its memory of the earlier success, the foreign minimum of 1 x 1 would stay
  // in force.
  auto again = window->apply_native_minimum_size(320, 240);
  ASSERT_TRUE(again) << again.error().describe();
  hints = observer.cardinals(window->x_window(), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
  ASSERT_GE(hints.size(), 7u);
  EXPECT_EQ(hints[5], 320 - (e.left + e.right));
  EXPECT_EQ(hints[6], 240 - (e.top + e.bottom));
  // A 1 x 1 outer frame cannot even hold the borders, so no client minimum can be derived from it.
  auto tiny = window->apply_native_minimum_size(1, 1);
  ASSERT_FALSE(tiny);
  EXPECT_EQ(tiny.error().message, "minimum frame is smaller than native borders");
}

// Refusals of the minimum frame: what the window manager or another client left in the hints or
// the frame extents, and a window manager that rewrites the hints as they are written.
TEST_F(X11BackendWindowTest, MinimumFrameRefusalsNameTheirCause) {
  struct Case {
    const char* name;
    // Runs once the window is mapped and framed, just before the minimum is applied. It either
    // changes properties at once or arms the interloper for a later moment within the call.
    std::function<void(Observer&, X11Window&)> arrange;
    std::string error;
    // True where the hints must come out exactly as arranged. The two interloper cases set it to
    // false, since there the hints or the window itself change during the call.
    bool refused_before_writing = true;
  };
  // The window's hints with the maximum-size flag and a maximum of 100 x 100.
  const auto with_maximum = [](Observer& o, X11Window& w) {
    auto hints = o.cardinals(w.x_window(), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
    hints.resize(18);
    // The bit is added to the flags already present, and the maximum itself sits in items 7 and 8.
    // A maximum of 100 lies below the client minimum derived from 320 x 240, which is the conflict
    // the case needs.
    hints[0] |= 32;
    hints[7] = hints[8] = 100;
    o.set_cardinals(w.x_window(), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
  };
  // Builds an arranging function that writes hints of the given length, all zero, so nothing but
  // the length can cause the refusal. Complete hints have 18 items; 19 is too long and 14 is too
  // short.
  const auto of_length = [](std::size_t items) {
    return [items](Observer& o, X11Window& w) {
      const std::vector<std::uint32_t> hints(items);
      o.set_cardinals(w.x_window(), XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
    };
  };
  const Case cases[] = {
      {"maximum below the minimum", with_maximum, "minimum conflicts with current ICCCM maximum"},
      {"hints of 19 items", of_length(19), "invalid or oversized X11 normal hints"},
      {"hints of 14 items", of_length(14), "invalid or oversized X11 normal hints"},
      {"no frame extents",
       [](Observer& o, X11Window& w) { o.delete_property(w.x_window(), o.atom("_NET_FRAME_EXTENTS")); },
       "X11 outer-frame conversion requires current native frame extents"},
      {"hints rewritten while they are written",
       [](Observer& o, X11Window& w) {
         // The count of 2 lets the first read through, the one that new hints are built from. The
         // change slips in before the second read, which verifies what was written, so the
         // comparison finds an increment nobody asked for.
         interloper = {w.state()->connection.get(), 2, [&o, id = w.x_window()] {
                         auto hints = o.cardinals(id, "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
                         // Bounds-checked access: if the hints were shorter than expected, this
                         // would throw and not write past the end.
                         hints.at(9) = 7;  // a width increment of the window manager's own
                         o.set_cardinals(id, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, hints);
                       }};
       },
       "native minimum hint readback disagrees with complete requested hints", false},
      {"hints unreadable",
       [](Observer& o, X11Window& w) {
         // With a count of 1 the window is destroyed just before the first read, so the read
         // itself gets the server's BadWindow error and the call ends before it has written
         // anything.
         interloper = {w.state()->connection.get(), 1, [&o, id = w.x_window()] { o.destroy(id); }};
       },
       "X11 normal hints read failed Caused by: X11 error 3", false},  // BadWindow
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = open(Bounds<float>{{10, 10}, {500, 400}});
    ASSERT_TRUE(window);
    map_and_settle(*window);
    Observer observer;
    c.arrange(observer, *window);
    // Read after the arrangement, so it is the arranged hints that must survive the refusal and
    // not those the window opened with.
    const auto before = observer.cardinals(window->x_window(), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
    auto applied = window->apply_native_minimum_size(320, 240);
    // Disarmed even if the call ended before the count ran out. The action holds a reference to
    // this iteration's observer, which is destroyed at the end of the loop body.
    interloper = {};
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().describe(), c.error);
    // A refused minimum must not be remembered as requested, or a later change of the extents
    // would try to apply it again.
    EXPECT_FALSE(window->state()->minimum_requested);
    if (c.refused_before_writing) {
      EXPECT_EQ(observer.cardinals(window->x_window(), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS), before);
    }
  }
}

// When the frame extents change and the minimum cannot follow them, the window gives up its
// minimum for good but still observes the new extents.
TEST_F(X11BackendWindowTest, FailedReapplicationOfTheMinimumStillObservesTheFrameExtents) {
  struct Case {
    const char* name;
    bool delete_extents;
    FrameExtents expected;
  };
  // In the first case left and right add up to 330, more than the 320 wide minimum, so the client
  // width would be -10; the height would still fit, as 31 + 11 = 42 is below 240. In the second
  // case there are no extents to convert with at all.
  const Case cases[] = {
      {"extents wider than the minimum", false, FrameExtents{200, 130, 31, 11}},
      {"extents removed", true, FrameExtents{}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = open(Bounds<float>{{10, 10}, {500, 400}});
    ASSERT_TRUE(window);
    map_and_settle(*window);
    // The minimum has to be in force first, since it is the attempt to apply it again under new
    // extents that fails.
    auto applied = window->apply_native_minimum_size(320, 240);
    ASSERT_TRUE(applied) << applied.error().describe();
    Observer observer;
    const xcb_atom_t extents_atom = observer.atom("_NET_FRAME_EXTENTS");
    if (c.delete_extents) {
      observer.delete_property(window->x_window(), extents_atom);
    } else {
      observer.set_cardinals(window->x_window(), extents_atom, XCB_ATOM_CARDINAL,
                             {c.expected.left, c.expected.right, c.expected.top, c.expected.bottom});
    }
    // Both halves are required: giving up the minimum must not keep the new extents from being
    // stored. For the removed property the stored extents go back to zero.
    EXPECT_TRUE(client->pump_until(
        [&] { return window->state()->minimum_failed && window->state()->extents == c.expected; }, kDeadline))
        << "extents " << window->state()->extents.left << " " << window->state()->extents.right << " "
        << window->state()->extents.top << " " << window->state()->extents.bottom;
    // The very request that succeeded above is refused now, which shows that the failure sticks to
    // the window and is not judged afresh on each call.
    auto again = window->apply_native_minimum_size(320, 240);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().message, "native minimum hint previously failed validation");
    auto observed = window->observed_minimum_frame();
    ASSERT_FALSE(observed);
    EXPECT_EQ(observed.error().message, "native X11 minimum owner is closed or invalid");
  }
}

TEST_F(X11BackendWindowTest, WorkAreaEqualsTheWindowManagersProperty) {
  auto display = client->primary_display();
  ASSERT_TRUE(display);
  // Two layers again: an error when the area cannot be read, and an empty optional when there is
  // none to report.
  auto area = display->work_area();
  ASSERT_TRUE(area) << area.error().describe();
  ASSERT_TRUE(area->has_value());
  // Asks a separate program, so the expected figures do not depend on the back end's own way of
  // reading properties.
  auto read = halvo::testing::run_program("xprop", {.args = {"-root", "_NET_WORKAREA", "_NET_CURRENT_DESKTOP"}});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // "_NET_WORKAREA(CARDINAL) = 0, 0, 1920, 1080" and "_NET_CURRENT_DESKTOP(CARDINAL) = 0"
  std::istringstream lines(read.out);
  std::string line;
  std::vector<double> workarea;
  long desktop = -1;
  while (std::getline(lines, line)) {
    auto equals = line.find('=');
    if (equals == std::string::npos) continue;
    std::string values = line.substr(equals + 1);
    // Commas become spaces because the number extraction below would stop at the first comma and
    // yield a single value.
    for (char& ch : values) ch = ch == ',' ? ' ' : ch;
    std::istringstream numbers(values);
    // Searching backwards from position 0 can match only at the start of the line, so this is a
    // test for a prefix.
    if (line.rfind("_NET_WORKAREA", 0) == 0) {
      for (double v; numbers >> v;) workarea.push_back(v);
    } else if (line.rfind("_NET_CURRENT_DESKTOP", 0) == 0) {
      numbers >> desktop;
    }
  }
  ASSERT_GE(desktop, 0);
  // The property holds four numbers for each desktop: desktop 0 uses items 0 to 3 and desktop 1
  // items 4 to 7. The size has to reach past the current desktop's last item before anything is
  // indexed.
  ASSERT_GE(workarea.size(), static_cast<std::size_t>(desktop * 4 + 4));
  float s = client->scale_factor();
  // The window manager reports device pixels and the display answers in logical units, hence the
  // division by the scale.
  Bounds<float> expected{{float(workarea[desktop * 4] / s), float(workarea[desktop * 4 + 1] / s)},
                         {float(workarea[desktop * 4 + 2] / s), float(workarea[desktop * 4 + 3] / s)}};
  EXPECT_EQ(**area, expected);
  EXPECT_EQ(display->bounds(), (Bounds<float>{{0, 0}, {1920 / s, 1080 / s}}));
}

// The work area is read once and then answered without asking the server, so it must follow
// the window manager's changes of the property as they happen.
TEST_F(X11BackendWindowTest, WorkAreaFollowsTheWindowManagersChanges) {
  auto display = client->primary_display();
  ASSERT_TRUE(display);
  auto before = display->work_area();
  ASSERT_TRUE(before && before->has_value()) << (before ? "none" : before.error().describe());
  Observer observer;
  const xcb_atom_t property = observer.atom("_NET_WORKAREA");
  // Kept whole so that it can be written back at the end. The server is shared with the other
  // tests, and two of them compare against this property.
  const std::vector<std::uint32_t> original = observer.cardinals(observer.root(), "_NET_WORKAREA", XCB_ATOM_CARDINAL);
  const std::vector<std::uint32_t> desktop =
      observer.cardinals(observer.root(), "_NET_CURRENT_DESKTOP", XCB_ATOM_CARDINAL);
  ASSERT_EQ(desktop.size(), 1u);
  ASSERT_GE(original.size(), desktop[0] * 4 + 4);
  const float s = client->scale_factor();
  // An error or a missing area counts as not equal and does not fail the test, so the waits below
  // simply try again.
  const auto area_is = [&](const Bounds<float>& expected) {
    auto area = display->work_area();
    return area && area->has_value() && **area == expected;
  };
  std::vector<std::uint32_t> smaller = original;
  const std::size_t at = desktop[0] * 4;
  // Only the current desktop's four items are replaced. The entries of other desktops keep their
  // values, so the property stays well formed.
  smaller[at] = 0, smaller[at + 1] = 30, smaller[at + 2] = 1000, smaller[at + 3] = 700;
  observer.set_cardinals(observer.root(), property, XCB_ATOM_CARDINAL, smaller);
  // Nothing pumps the client's loop during this wait, so the change has to show through calls to
  // work_area() alone.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return area_is({{0, 30 / s}, {1000 / s, 700 / s}}); }, 20s));
  observer.set_cardinals(observer.root(), property, XCB_ATOM_CARDINAL, original);
  EXPECT_TRUE(halvo::testing::wait_for([&] { return area_is(**before); }, 20s));
}

TEST_F(X11BackendWindowTest, RefreshTicksWhileMappedAndStopWhenUnmapped) {
  auto window = open(Bounds<float>{{30, 30}, {200, 200}});
  ASSERT_TRUE(window);
  int frames = 0;
  std::vector<Instant> ticks;
  // Each tick asks for the next one, as an animation does: the timer keeps running.
  auto hook = window->frame_request_hook();
  ASSERT_TRUE(hook && *hook);
  window->on_request_frame([&](RequestFrameOptions) {
    ++frames;
    ticks.push_back(std::chrono::steady_clock::now());
    (*hook)();
  });
  // Taken before the map request, so it lies before the first deadline and makes the lower bound
  // checked for each tick hold.
  Instant before_map = std::chrono::steady_clock::now();
  map_and_settle(*window);
  ASSERT_TRUE(client->pump_until([&] { return frames >= 10; }, kDeadline));
  auto& record = client->state()->windows.at(window->x_window());
  // The handler asks for another frame on every tick, so the timer must still be running after ten
  // of them and must not have parked.
  ASSERT_EQ(record.refresh.kind, RefreshState::Kind::Running);
  // Xvfb's one output runs a 60 Hz mode; the rate comes from its CRTC.
  EXPECT_GE(record.refresh.rate, std::chrono::milliseconds(10));
  // One period at 60 Hz is about 16.7 ms. The limits leave room for the exact timing of the mode
  // while still excluding a rate that is far off. At that period, tick 9 may come no sooner than
  // 150 ms after before_map.
  EXPECT_LE(record.refresh.rate, std::chrono::milliseconds(20));
  // Tick i is due i periods after the first deadline, which came after the map; a late tick
  // never makes the following ones early.
  for (std::size_t i = 0; i < ticks.size(); ++i)
    EXPECT_GE(ticks[i] - before_map, record.refresh.rate * static_cast<int>(i)) << i;
  // The unmapping comes from another client, so the back end learns of it from the server's event
  // and not from a call of its own.
  auto unmapped = halvo::testing::run_program("xdotool", {.args = {"windowunmap", std::to_string(window->x_window())}});
  ASSERT_EQ(unmapped.exit_code, 0) << unmapped.err;
  ASSERT_TRUE(client->pump_until([&] { return !client->state()->windows.at(window->x_window()).mapped; }, kDeadline));
  // Paused is a state apart from Parked: it belongs to a window that is not mapped, while a parked
  // one is visible but idle.
  EXPECT_EQ(client->state()->windows.at(window->x_window()).refresh.kind, RefreshState::Kind::Paused);
  int frames_when_unmapped = frames;
  // Lets 200 ms pass, about twelve periods at 60 Hz, which is ample time for a timer that was
  // still running to show itself.
  client->pump_until([] { return false; }, 200ms);
  EXPECT_EQ(frames, frames_when_unmapped);
}

// A window that draws nothing and asks for nothing parks its timer after two ticks and costs
// nothing until its frame-request hook asks again; the tick then comes at once.
TEST_F(X11BackendWindowTest, AnIdleWindowParksItsTimerUntilItsHookAsks) {
  int frames = 0;
  auto window = open_counting_frames(frames);
  ASSERT_TRUE(window);
  const auto kind = [&] { return refresh_kind(*window); };
  // At least one tick is required as well, so that parking is seen after the window has been drawn
  // and not mistaken for a state from before it started.
  ASSERT_TRUE(client->pump_until([&] { return frames > 0 && kind() == RefreshState::Kind::Parked; }, kDeadline));
  // Remembered while the window is parked and compared at the end, to show that waking and parking
  // again leaves no additional timer in the loop. Without a loop handle both the count and the
  // comparison drop out.
  const std::size_t timers = client->state()->loop_handle ? client->state()->loop_handle->timer_count() : 0;
  const int parked_at = frames;
  client->pump_until([] { return false; }, 300ms);
  EXPECT_EQ(frames, parked_at) << "a parked window was ticked";
  auto hook = window->frame_request_hook();
  ASSERT_TRUE(hook && *hook);
  const Instant asked = std::chrono::steady_clock::now();
  (*hook)();
  // No pumping lies between the call and this check, so the hook itself has to set the timer
  // running again.
  EXPECT_EQ(kind(), RefreshState::Kind::Running);
  ASSERT_TRUE(client->pump_until([&] { return frames > parked_at; }, kDeadline));
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 500ms);
  // Asked once, it parks again.
  ASSERT_TRUE(client->pump_until([&] { return kind() == RefreshState::Kind::Parked; }, kDeadline));
  // The bound is made of the one tick that was asked for plus the idle ticks allowed before
  // parking. More would mean that the window went on ticking without being asked.
  EXPECT_LE(frames, parked_at + 1 + int(kIdleTicksBeforePark));
  if (client->state()->loop_handle) { EXPECT_EQ(client->state()->loop_handle->timer_count(), timers); }
}

// The memory a burst of work freed is handed back once the window has stayed at rest a while,
// once a rest: not between keys a moment apart, whose next frame would take the pages again.
TEST_F(X11BackendWindowTest, AWindowAtRestHandsBackFreedMemoryOnceARestAndNotBetweenFrames) {
  int hand_backs = 0;
  // Replaces the real action with a counter, and does so before the window opens so that no
  // earlier hand-back is missed.
  client->state()->hand_back_memory = [&] { ++hand_backs; };
  int frames = 0;
  auto window = open_counting_frames(frames);
  ASSERT_TRUE(window);
  const auto kind = [&] { return refresh_kind(*window); };
  ASSERT_TRUE(client->pump_until([&] { return frames > 0 && kind() == RefreshState::Kind::Parked; }, kDeadline));
  ASSERT_TRUE(client->pump_until([&] { return hand_backs > 0; }, kDeadline));
  // Waits out another complete rest period with some margin. A wait that started itself again
  // would have raised the count to 2 by then.
  client->pump_until([] { return false; }, linux_platform::kRestBeforeTrim + 300ms);
  EXPECT_EQ(hand_backs, 1) << "one rest hands back once";

  // Frames asked for a tenth of a second apart: the window parks between them but never rests
  // long enough.
  auto hook = window->frame_request_hook();
  ASSERT_TRUE(hook && *hook);
  // The stretch of frames lasts longer than the rest period itself. If a frame did not restart the
  // wait, it would run out in here and the count below would be 2.
  const auto typing_until = std::chrono::steady_clock::now() + linux_platform::kRestBeforeTrim + 500ms;
  while (std::chrono::steady_clock::now() < typing_until) {
    (*hook)();
    client->pump_until([] { return false; }, 100ms);
  }
  EXPECT_EQ(hand_backs, 1) << "memory was handed back between frames";
  // Once the frames stop, a new rest begins and brings exactly one more hand-back.
  ASSERT_TRUE(client->pump_until([&] { return hand_backs == 2; }, kDeadline));
  if (client->state()->loop_handle) {
    client->pump_until([] { return false; }, 100ms);
    EXPECT_FALSE(client->state()->windows.at(window->x_window()).rest_trim.armed()) << "a spent wait stays armed";
  }
}

// Without a compositing manager what a window leaves transparent shows black, so it says so.
TEST_F(X11BackendWindowTest, AWindowWithoutACompositingManagerShowsNoTransparency) {
  auto window = open(Bounds<float>{{30, 30}, {120, 80}});
  ASSERT_TRUE(window);
  // A precondition and not the point of the test: with a compositing manager on the shared server
  // the next answer could rightly be different.
  ASSERT_FALSE(client->state()->compositing_manager);
  EXPECT_FALSE(window->shows_transparency());
}

TEST_F(X11BackendWindowTest, ClosingTheLastWindowEndsRunAndCallsQuitOnce) {
  int quit_calls = 0;
  client->on_quit([&] { ++quit_calls; });
  std::unique_ptr<X11Window> window;
  bool closed = false;
  // The callable runs at start-up, before any event is handled, and run returns once the last
  // window has closed. The assertions inside it leave only the callable and not the test.
  client->run([&] {
    window = open(Bounds<float>{{40, 40}, {300, 200}});
    ASSERT_TRUE(window);
    window->on_close([&] {
      // Set before the reset, which destroys the window whose handler is being executed; nothing
      // in the handler may be touched after that. The back end has to cope with a window that
      // disappears within its own callback.
      closed = true;
      window.reset();  // the framework drops its window when it closes
    });
    ASSERT_TRUE(window->map_window());
    // Sent while the loop is not yet handling events, so the message waits on the client's
    // connection until start-up is over.
    Observer().send_delete(window->x_window());
  });
  EXPECT_TRUE(closed);
  EXPECT_EQ(quit_calls, 1);
  EXPECT_TRUE(client->state()->windows.empty());
  // The loop ran once; a second run only calls its start-up callable and returns.
  int second_launches = 0;
  // The count goes from 1 to 2 in the second run, so the quit handler is called there too,
  // although no window was ever opened in it.
  client->on_quit([&] { ++quit_calls; });
  client->run([&] { ++second_launches; });
  EXPECT_EQ(second_launches, 1);
  EXPECT_EQ(quit_calls, 2);
}

TEST(X11BackendServerLoss, ServerGoingAwayEndsRunAndCallsQuit) {
  // Uses a server of its own because the test takes it down, which the shared one would not
  // survive.
  auto server = halvo::testing::XvfbServer::start({.window_manager = false});
  ASSERT_TRUE(server) << server.error().describe();
  // Copied into a string before the variable is changed, since the pointer from getenv may no
  // longer be valid after setenv.
  std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", (*server)->display().c_str(), 1);
  auto created = X11Client::create(small());
  ::setenv("DISPLAY", previous.c_str(), 1);
  // Checked only after DISPLAY has been put back, so a failure here does not leave later tests
  // pointing at the private server.
  ASSERT_TRUE(created) << created.error().describe();
  auto client = *created;
  int quit_calls = 0;
  client->on_quit([&] { ++quit_calls; });
  std::unique_ptr<PlatformWindow> window;
  client->run([&] {
    auto opened = client->open_window(AnyWindowHandle{WindowId{1, 1}, {}}, WindowOptions{});
    ASSERT_TRUE(opened);
    window = std::move(*opened);
    ASSERT_TRUE(window->map_window());
    server->reset();  // the X server goes away while the loop runs
  });
  // The window is still open when the connection breaks, so it is the loss of the server and not
  // the closing of a window that ends the loop here.
  EXPECT_EQ(quit_calls, 1);
}

// Without a window manager the window stays under the root, and its configure notifies alone
// give its place (inside its border) and size; without frame extents no minimum frame is set.
TEST(X11BackendBareServer, AWindowUnderTheRootFollowsItsConfigureNotifies) {
  auto server = halvo::testing::XvfbServer::start({.window_manager = false});
  ASSERT_TRUE(server) << server.error().describe();
  std::string previous = std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "";
  ::setenv("DISPLAY", (*server)->display().c_str(), 1);
  ::unsetenv("GLAZE_X11_SCALE_FACTOR");
  auto created = X11Client::create(small());
  // Constructed while DISPLAY still names the private server; one line later it would connect to
  // the shared server and know nothing of this window.
  Observer observer;
  ::setenv("DISPLAY", previous.c_str(), 1);
  ASSERT_TRUE(created) << created.error().describe();
  auto client = *created;
  // At a scale of 1 device pixels and logical units are the same numbers, which the figures below
  // rely on.
  ASSERT_EQ(client->scale_factor(), 1.0f);
  WindowOptions options;
  options.bounds = Bounds<float>{{100, 120}, {400, 300}};
  auto opened = client->open_window(AnyWindowHandle{WindowId{1, 1}, {}}, options);
  ASSERT_TRUE(opened) << opened.error().describe();
  auto* window = static_cast<X11Window*>(opened->get());
  ASSERT_TRUE(window->map_window());
  ASSERT_TRUE(client->pump_until([&] { return client->state()->windows.at(window->x_window()).mapped; }, kDeadline));
  // The position given is the outer corner of the border, so the client area starts 3 further in:
  // 300 + 3 = 303 and 200 + 3 = 203. Width and height do not include the border and arrive as 500
  // x 350.
  observer.configure(window->x_window(), {300, 200, 500, 350, 3});
  ASSERT_TRUE(client->pump_until([&] { return window->content_size() == (Size<float>{500, 350}); }, kDeadline));
  const auto origin = observer.root_origin(window->x_window());
  EXPECT_EQ(origin, (std::array<int, 2>{303, 203}));
  EXPECT_EQ(window->outer_bounds(), (Bounds<float>{{303, 203}, {500, 350}}));
  auto minimum = window->apply_native_minimum_size(320, 240);
  ASSERT_FALSE(minimum);
  EXPECT_EQ(minimum.error().message, "X11 outer-frame conversion requires current native frame extents");
}

TEST_F(X11BackendWindowTest, CloseRequestAnsweredFalseKeepsTheWindow) {
  auto window = open(Bounds<float>{{40, 40}, {300, 200}});
  ASSERT_TRUE(window);
  int asked = 0;
  bool closed = false;
  // Answering false refuses the close: the question is put once, and on_close must not follow it.
  window->on_should_close([&] {
    ++asked;
    return false;
  });
  window->on_close([&] { closed = true; });
  map_and_settle(*window);
  Observer().send_delete(window->x_window());
  ASSERT_TRUE(client->pump_until([&] { return asked >= 1; }, kDeadline)) << asked;
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(closed);
}

TEST_F(X11BackendWindowTest, PlatformAnswersAndWindowStackOrder) {
  EXPECT_EQ(client->compositor_name(), "X11");
  EXPECT_EQ(client->displays().size(), 1u);
  auto first = open(Bounds<float>{{10, 10}, {200, 150}});
  auto second = open(Bounds<float>{{60, 60}, {200, 150}});
  ASSERT_TRUE(first && second);
  map_and_settle(*first);
  map_and_settle(*second);
  // The window manager's list runs bottom to top; ours answers topmost first.
  Observer observer;
  // Translates the window manager's list into handles from its end to its start. Ids of other
  // windows are skipped, so leftovers of another client cannot disturb the comparison.
  auto expected = [&] {
    std::vector<AnyWindowHandle> handles;
    auto ids = observer.cardinals(observer.root(), "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
    for (auto it = ids.rbegin(); it != ids.rend(); ++it) {
      if (*it == first->x_window()) handles.push_back(first->state()->handle);
      if (*it == second->x_window()) handles.push_back(second->state()->handle);
    }
    return handles;
  };
  ASSERT_TRUE(client->pump_until(
      [&] {
        // Both lists are read afresh in every round, because the window manager updates its
        // property in its own time and a list kept from before could be outdated.
        auto stack = client->window_stack();
        return stack && stack->size() == 2 && *stack == expected();
      },
      kDeadline));
  auto raised = halvo::testing::run_program("xdotool", {.args = {"windowraise", std::to_string(first->x_window())}});
  ASSERT_EQ(raised.exit_code, 0) << raised.err;
  ASSERT_TRUE(client->pump_until(
      [&] {
        auto stack = client->window_stack();
        // Demanding the raised window at the front is what proves the raise: before it takes
        // effect, the old order would also agree with the old list.
        return stack && stack->size() == 2 && (*stack)[0] == first->state()->handle && *stack == expected();
      },
      kDeadline));
  // Asked for directly after the window is destroyed, without pumping, so the answer must leave it
  // out even if the window manager's list still names it.
  second.reset();
  auto after = client->window_stack();
  ASSERT_TRUE(after);
  ASSERT_EQ(after->size(), 1u);
  EXPECT_EQ((*after)[0], first->state()->handle);
}

TEST_F(X11BackendWindowTest, WindowWithoutSizeOpensAtTheDefaultSize) {
  auto window = open(std::nullopt);
  ASSERT_TRUE(window);
  // With no bounds given, the window takes 800 x 600, visible in the state before it is even
  // mapped.
  EXPECT_EQ(window->state()->drawable, (Size<float>{800, 600}));
  auto handle = window->window_handle();
  ASSERT_TRUE(handle);
  EXPECT_EQ(handle->xcb_window, window->x_window());
  EXPECT_NE(handle->xcb_visual, 0u);
}

// At a scale of 1.5 from "Xft.dpi", every logical value the back end sends is in device pixels.
class X11BackendScaledTest : public X11BackendWindowTest {
 protected:
  // The resource must be in place before the base class creates the client, because the scale is
  // settled at creation. 144 dpi over the standard 96 gives 1.5.
  void SetUp() override {
    halvo::testing::shared_xvfb();
    Observer().set_resources("Xft.dpi:\t144\n");
    X11BackendWindowTest::SetUp();
  }
  // The resource sits on the root window of the shared server, so leaving it there would scale the
  // clients of later tests as well.
  void TearDown() override { Observer().clear_resources(); }
};

TEST_F(X11BackendScaledTest, LogicalRequestsBecomeDevicePixels) {
  ASSERT_EQ(client->scale_factor(), 1.5f);
  WindowOptions options;
  // At 1.5 the origin becomes 150, 60 and the size 600 x 450; the window manager has no say in
  // this yet, as the window is not mapped.
  options.bounds = Bounds<float>{{100, 40}, {400, 300}};
  // Becomes 300 x 150 in the hints. The window has no frame yet, so nothing is subtracted, and the
  // minimum-size flag, 16, is the only one set.
  options.minimum_size = Size<float>{200, 100};
  auto opened = client->open_window(AnyWindowHandle{WindowId{1, 1}, {}}, options);
  ASSERT_TRUE(opened) << opened.error().describe();
  auto* window = static_cast<X11Window*>(opened->get());
  Observer observer;
  // Two device pixels right of the requested position.
  EXPECT_EQ(observer.geometry(window->x_window()), (std::array<int, 4>{152, 60, 600, 450}));
  EXPECT_EQ(window->content_size(), (Size<float>{400, 300}));
  auto hints = observer.cardinals(window->x_window(), "WM_NORMAL_HINTS", XCB_ATOM_WM_SIZE_HINTS);
  ASSERT_GE(hints.size(), 7u);
  EXPECT_EQ(hints[0], 16u);
  EXPECT_EQ(hints[5], 300u);
  EXPECT_EQ(hints[6], 150u);
  // Before it is mapped no window manager moves the window, so its origin is known.
  auto origin = observer.root_origin(window->x_window());
  // Offsets in device pixels: 30 / 1.5 = 20 and 45 / 1.5 = 30, the logical position expected
  // below.
  int root_x = origin[0] + 30;
  int root_y = origin[1] + 45;
  auto moved = halvo::testing::run_program("xdotool", {.args = {"mousemove", std::to_string(root_x), std::to_string(root_y)}});
  ASSERT_EQ(moved.exit_code, 0) << moved.err;
  // Window-relative and logical, like every position of the interface.
  EXPECT_EQ(window->mouse_position(), (Point<float>{20, 30}));
}

TEST_F(X11BackendScaledTest, OverrideWinsOverTheResource) {
  ::setenv("GLAZE_X11_SCALE_FACTOR", "2", 1);
  // The resource set by the fixture would give 1.5, so a scale of 2 can come only from the
  // variable. This client is separate from the fixture's, which keeps its own scale.
  auto overridden = X11Client::create(small());
  ::unsetenv("GLAZE_X11_SCALE_FACTOR");
  ASSERT_TRUE(overridden);
  EXPECT_EQ((*overridden)->scale_factor(), 2.0f);
}

TEST_F(X11BackendWindowTest, DecorationsAndClientInsetAreWrittenForTheWindowManager) {
  auto window = open(Bounds<float>{{10, 10}, {200, 150}});
  ASSERT_TRUE(window);
  int appearance_calls = 0;
  window->on_appearance_changed([&] { ++appearance_calls; });
  Observer observer;
  // openbox does not list _GTK_FRAME_EXTENTS, so client-drawn decorations are not offered.
  ASSERT_FALSE(client->state()->csd_supported);
  // This property uses its own name as its type, so the atom is passed for both. Of the five
  // items, the first says which fields are valid, 2 meaning the decorations field, and the third
  // is that field: 1 for a frame, 0 for none.
  auto motif = [&] { return observer.cardinals(window->x_window(), "_MOTIF_WM_HINTS", observer.atom("_MOTIF_WM_HINTS")); };
  window->request_decorations(WindowDecorations::Server);
  EXPECT_EQ(motif(), (std::vector<std::uint32_t>{2, 0, 1, 0, 0}));
  // A window that draws its own frame still asks for none, or openbox adds a second title bar;
  // without the desktop's support its client inset is not in force.
  window->request_decorations(WindowDecorations::Client);
  EXPECT_EQ(motif(), (std::vector<std::uint32_t>{2, 0, 0, 0, 0}));
  EXPECT_EQ(appearance_calls, 2);
  EXPECT_EQ(window->window_decorations(), Decorations{});
  // The inset is cut down to whole pixels, so 10.6 is written as 10 on all four sides. The inner
  // bounds lose it on both sides: 200 - 20 = 180 and 150 - 20 = 130.
  window->set_client_inset(10.6f);
  EXPECT_EQ(observer.cardinals(window->x_window(), "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL),
            (std::vector<std::uint32_t>{10, 10, 10, 10}));
  EXPECT_EQ(window->inner_window_bounds().bounds.size, (Size<float>{180, 130}));
  // An unchanged inset sends nothing: the property deleted meanwhile stays absent.
  std::free(xcb_request_check(client->state()->connection.get(),
                              xcb_delete_property_checked(client->state()->connection.get(), window->x_window(),
                                                          observer.atom("_GTK_FRAME_EXTENTS"))));
  // 10.2 is cut down to 10 as well, so it counts as unchanged even though the number passed is
  // different.
  window->set_client_inset(10.2f);
  EXPECT_TRUE(observer.cardinals(window->x_window(), "_GTK_FRAME_EXTENTS", XCB_ATOM_CARDINAL).empty());
}

TEST_F(X11BackendWindowTest, CursorStylesAreCachedAndSentOnce) {
  auto window = open(Bounds<float>{{10, 10}, {200, 150}});
  ASSERT_TRUE(window);
  auto& state = *client->state();
  client->set_cursor_style(CursorStyle::PointingHand);  // no window under the pointer: nothing
  EXPECT_TRUE(state.cursor_cache.empty());
  // Set by hand in place of real pointer movement, since cursor styles are applied to the window
  // under the pointer.
  state.pointer_window = window->x_window();
  client->set_cursor_style(CursorStyle::Arrow);  // already the default
  EXPECT_TRUE(state.cursor_cache.empty());
  client->set_cursor_style(CursorStyle::PointingHand);
  ASSERT_EQ(state.cursor_cache.count(CursorStyle::PointingHand), 1u);
  EXPECT_EQ(state.cursor_styles.at(window->x_window()), CursorStyle::PointingHand);
  client->set_cursor_style(CursorStyle::None);
  auto invisible = state.cursor_cache.at(CursorStyle::None);
  ASSERT_TRUE(invisible);
  // Moving to another style and back forces a second request for the invisible cursor; asking
  // twice in a row could be dropped as unchanged and would prove nothing about the cache.
  client->set_cursor_style(CursorStyle::PointingHand);
  client->set_cursor_style(CursorStyle::None);
  EXPECT_EQ(state.cursor_cache.at(CursorStyle::None), invisible);  // one invisible cursor per client
  window.reset();
  // The remembered style must go with its window, or the map would keep entries for windows that
  // no longer exist. The entry may need pumped events before it disappears.
  EXPECT_TRUE(client->pump_until([&] { return state.cursor_styles.empty(); }, kDeadline));
}

TEST_F(X11BackendWindowTest, AppearanceAndLayoutChangesReachTheirCallbacks) {
  auto window = open(Bounds<float>{{10, 10}, {200, 150}});
  ASSERT_TRUE(window);
  int appearance_calls = 0;
  window->on_appearance_changed([&] { ++appearance_calls; });
  client->apply_appearance(WindowAppearance::Dark);
  EXPECT_EQ(appearance_calls, 1);
  EXPECT_EQ(window->appearance(), WindowAppearance::Dark);
  EXPECT_EQ(client->window_appearance(), WindowAppearance::Dark);
  int layout_calls = 0;
  client->on_keyboard_layout_change([&] { ++layout_calls; });
  // Taken from the client and not fixed in the test, since the layout depends on the server.
  // Passing the same name back is then certain to be no change, and the callback stays silent
  // until the name differs.
  std::string current = client->keyboard_layout()->name();
  client->update_keyboard_layout_name(current);
  EXPECT_EQ(layout_calls, 0);
  client->update_keyboard_layout_name("German");
  EXPECT_EQ(layout_calls, 1);
  EXPECT_EQ(client->keyboard_layout()->id(), "German");
}

}  // namespace x11_window_test
}  // namespace
}  // namespace glaze::x11
