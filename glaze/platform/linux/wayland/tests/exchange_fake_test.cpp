// Data exchange, decorations, fractional scale and activation against the scripted compositor:
// what each offer reads as, a writer that stalls, our own selection with the click's serial,
// dragged file lists, decoration modes, a scale of 1.25 and activation tokens reaching the
// desktop opener, each with its own request.

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <wayland-server.h>

#include <algorithm>
#include <cstdlib>

#include "fractional-scale-v1-server-protocol.h"
#include "glaze/platform/linux/wayland/client.h"
#include "glaze/platform/linux/wayland/client_state.h"
#include "glaze/platform/linux/wayland/window.h"
#include "primary-selection-unstable-v1-server-protocol.h"
#include "testing/wayland_fake/fake_compositor.h"
#include "xdg-activation-v1-server-protocol.h"
#include "xdg-decoration-unstable-v1-server-protocol.h"

namespace glaze::wayland {
namespace {
namespace exchange_fake_test {

using namespace std::chrono_literals;
using halvo::testing::FakeCompositor;
using halvo::testing::FakeObjects;

// The desktop opener as the back end hands it what to open.
struct RecordingDesktop final : linux_platform::DesktopServices {
  // Each call is kept as a pair of text and token, in call order. An absent token is stored as an
  // empty optional, so a test can tell "no token" from a token with empty text.
  std::vector<std::pair<std::string, std::optional<std::string>>> opened;
  std::vector<std::pair<std::string, std::optional<std::string>>> revealed;
  void open_url(const std::string& url, const std::optional<std::string>& token) override {
    opened.emplace_back(url, token);
  }
  void reveal_path(const std::filesystem::path& path, const std::optional<std::string>& token) override {
    revealed.emplace_back(path.string(), token);
  }
  // From here on the services are stubs. This one does nothing, and the calls that return a task
  // answer with a task that is already complete and failed, so a caller awaiting one resumes with
  // an error instead of hanging.
  void open_with_system(const std::filesystem::path&) override {}
  bool restart(const std::optional<std::filesystem::path>&) override { return false; }
  Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>> prompt_for_paths(PathPromptOptions) override {
    return Task<halvo::Result<std::optional<std::vector<std::filesystem::path>>>>::ready(halvo::fail("none"));
  }
  Task<halvo::Result<std::optional<std::filesystem::path>>> prompt_for_new_path(
      const std::filesystem::path&, const std::optional<std::string>&) override {
    return Task<halvo::Result<std::optional<std::filesystem::path>>>::ready(halvo::fail("none"));
  }
  Task<halvo::Status> write_credentials(const std::string&, const std::string&, std::vector<std::uint8_t>) override {
    return Task<halvo::Status>::ready(halvo::fail("none"));
  }
  Task<halvo::Result<std::optional<Credentials>>> read_credentials(const std::string&) override {
    return Task<halvo::Result<std::optional<Credentials>>>::ready(halvo::fail("none"));
  }
  Task<halvo::Status> delete_credentials(const std::string&) override { return Task<halvo::Status>::ready(halvo::fail("none")); }
};

// A client on the scripted compositor with one configured window.
struct Session {
  // Members are destroyed in reverse order of declaration, so the window goes before the client,
  // and the client before the compositor both talk to. Keep these three in this order.
  std::unique_ptr<FakeCompositor> fake;
  std::shared_ptr<WaylandClient> client;
  std::unique_ptr<PlatformWindow> window;
  // Shared with the client through its common options: the client calls it and the tests read or
  // clear the record from here.
  std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
  std::vector<InputEvent> events;
  int appearance_changes = 0;

  // A constructor cannot use the ASSERT macros, so each failed step is recorded with EXPECT and
  // returns early. The window then stays null, which ready() reports, so a test checks ready()
  // before it uses any other member.
  explicit Session(std::vector<halvo::testing::FakeGlobal> extra) {
    halvo::testing::FakeCompositorOptions options;
    options.globals = {{"wl_compositor", 4}, {"wl_shm", 1}, {"xdg_wm_base", 2}, {"wl_seat", 7}};
    // The four base globals are enough for a window and a pointer. A test passes in just the
    // protocols it exercises, and they are announced after the base ones.
    options.globals.insert(options.globals.end(), extra.begin(), extra.end());
    // Capability 1 is the pointer bit of wl_seat. The seat has no keyboard, so the serials that
    // the client sends along with requests can come only from pointer events.
    options.seat_capabilities = 1;
    auto started = FakeCompositor::start(options);
    EXPECT_TRUE(started) << started.error().describe();
    if (!started) return;
    fake = std::move(*started);
    ::setenv("VK_ICD_FILENAMES", "/usr/share/vulkan/icd.d/lvp_icd.x86_64.json", 1);
    ::setenv("WAYLAND_SOCKET", std::to_string(fake->take_client_socket().release()).c_str(), 1);
    // WAYLAND_SOCKET now holds the number of a connected descriptor whose owner has let go of it
    // with release(). libwayland connects through that descriptor instead of a named display, so
    // the variable has to be set before create() and must not outlive it.
    linux_platform::LinuxCommonOptions common;
    common.desktop = desktop;
    auto created = WaylandClient::create(std::move(common));
    ::unsetenv("WAYLAND_SOCKET");
    EXPECT_TRUE(created) << created.error().describe();
    if (!created) return;
    client = *created;
    WindowOptions window_options;
    // The size asked for is not the size the window ends up with: the compositor configures 400 by
    // 300, which is what the scale test reads back.
    window_options.bounds = Bounds<float>{{0, 0}, {300, 200}};
    AnyWindowHandle handle;
    handle.window_id.index = 1;
    auto opened = client->open_window(handle, window_options);
    EXPECT_TRUE(opened) << opened.error().describe();
    if (!opened) return;
    window = std::move(*opened);
    // The handlers capture this, so a Session has to stay at the address where it was built and
    // must not be moved or copied.
    window->on_input([this](const InputEvent& event) -> std::optional<DispatchEventResult> {
      events.push_back(event);
      return DispatchEventResult{};
    });
    window->on_appearance_changed([this] { ++appearance_changes; });
    window->on_request_frame([](RequestFrameOptions) {});
    // Waits for the first acknowledged configure, so that a test starts from a window the
    // compositor has sized. A timeout here is recorded as a failure but leaves the window set, so
    // ready() still returns true.
    EXPECT_TRUE(pump([&] { return fake->record().acked_configures > 0; }, 20s));
  }
  bool ready() const { return window != nullptr; }
  // Runs the client's loop until done() holds and returns false when the deadline passes first.
  // Tests that expect nothing to happen pass a predicate that is never true, which simply lets the
  // loop run for the given time.
  bool pump(const std::function<bool()>& done, Duration deadline = 10s) { return client->pump_until(done, deadline); }
  // Dereferences both the window and the result of the cast, so it may be called only on a ready
  // session.
  std::shared_ptr<WaylandWindowState> state() const { return dynamic_cast<WaylandWindow*>(window.get())->state(); }
  // Pointer focus on the window and a button press and release with the serial 500.
  void click() {
    fake->run([](FakeObjects& o) {
      auto* pointer = static_cast<wl_resource*>(o.pointer);
      // The enter takes its serial from the running counter, while the button events use the fixed
      // 499 and 500. A later check for 500 therefore shows that the serial came from the release,
      // not from the press or from the enter.
      wl_pointer_send_enter(pointer, o.next_serial++, static_cast<wl_resource*>(o.surface), wl_fixed_from_int(5),
                            wl_fixed_from_int(5));
      wl_pointer_send_button(pointer, 499, 0, 0x110, WL_POINTER_BUTTON_STATE_PRESSED);
      wl_pointer_send_button(pointer, 500, 0, 0x110, WL_POINTER_BUTTON_STATE_RELEASED);
    });
    // Returns once the client has stored the release's serial. Without this wait a request made
    // straight after click() could still carry an older serial or find no window under the
    // pointer.
    EXPECT_TRUE(pump([&] { return client->state()->serials.pointer_button == 500; }));
  }
  template <typename Phase>
  std::vector<Phase> drops() const {
    // Picks out the drop events whose kind holds the given phase and copies them in order of
    // arrival, so element 0 is the first one of that phase in the session.
    std::vector<Phase> found;
    for (const auto& event : events)
      if (const auto* drop = std::get_if<FileDropEvent>(&event))
        if (const auto* phase = std::get_if<Phase>(&drop->kind)) found.push_back(*phase);
    return found;
  }
  // Counts exact matches in the compositor's log of offer requests. The log covers the whole
  // session, so a count includes the requests made on earlier offers too.
  std::size_t count(const std::string& request) const {
    auto requests = fake->record().offer_requests;
    return static_cast<std::size_t>(std::count(requests.begin(), requests.end(), request));
  }
};

std::vector<halvo::testing::FakeGlobal> selection_globals() {
  return {{"wl_data_device_manager", 3}, {"zwp_primary_selection_device_manager_v1", 1}};
}

// Announces an offer as the clipboard (or primary) selection and waits until the client has it.
void announce(Session& s, bool primary, std::vector<std::string> types, std::map<std::string, std::string> contents) {
  // The number of types is what the final wait compares against, so the client must have kept all
  // the announced types, including ones it cannot read.
  std::size_t count = types.size();
  // A reference into the client's state, not a copy: the predicate below looks at the live slot
  // again on each turn of the loop.
  auto& slot = primary ? s.client->state()->clipboard.current_primary : s.client->state()->clipboard.current_clipboard;
  // Holding the previous offer by shared pointer keeps its memory in use. A new offer can
  // therefore not be allocated at the same address and be mistaken for the old one.
  std::shared_ptr<OfferObject> previous = slot ? slot->object : nullptr;
  s.fake->run([=](FakeObjects& o) {
    // The offer object has to exist on the client's side before a selection event can name it, so
    // it is created first and sent as the selection afterwards.
    void* offer = halvo::testing::fake_offer(o, primary, types, contents);
    if (primary)
      zwp_primary_selection_device_v1_send_selection(static_cast<wl_resource*>(o.primary_device),
                                                     static_cast<wl_resource*>(offer));
    else
      wl_data_device_send_selection(static_cast<wl_resource*>(o.data_device), static_cast<wl_resource*>(offer));
  });
  // Three things must hold: there is a selection, it is not the one from before the call, and all
  // its types have arrived. A failed ASSERT leaves this helper alone; the test that called it
  // carries on.
  ASSERT_TRUE(s.pump([&] { return slot && slot->object != previous && slot->mime_types.size() == count; }));
}

// The length is given because the bytes contain zeros: 8 bytes of signature, 4 of chunk length and
// 4 for "IHDR" make 16. Built from the pointer alone, the string would end after the first 8.
std::string png_bytes() { return std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16); }

TEST(WaylandExchangeFake, EachOfferReadsAsItsFirstAcceptedTypeWithImagesAsTheFallBack) {
  Session s(selection_globals());
  ASSERT_TRUE(s.ready());
  // With no offer there is nothing to wait for, so the read comes back empty.
  EXPECT_FALSE(s.client->read_from_clipboard()) << "no selection announced yet";

  struct Case {
    // One row per offer. At most one of text and image is set; when both are empty the read must
    // yield nothing. A null received means that the client must not open a pipe at all.
    const char* name;
    std::vector<std::string> types;
    std::map<std::string, std::string> contents;
    std::optional<std::string> text;
    std::optional<ImageFormat> image;
    const char* received;  // the first type asked for
  };
  const std::string png = png_bytes();
  // The rows separate two orders. Among text types the offer's own order decides, so UTF8_STRING
  // listed first gives "u". Among images the client's preference decides, so PNG wins although
  // JPEG is listed first. Plain "text/plain" without a charset is not read. In the last row the
  // bytes ff fe are not valid UTF-8, so the text is discarded and the GIF is read, yet the first
  // request is still for the text.
  std::vector<Case> cases = {
      {"line ends", {"text/plain;charset=utf-8"}, {{"text/plain;charset=utf-8", "a\r\nb\r\n"}}, "a\nb\n", {},
       "receive text/plain;charset=utf-8"},
      {"plain text only", {"text/plain"}, {{"text/plain", "x"}}, {}, {}, nullptr},
      {"offer order", {"UTF8_STRING", "text/plain;charset=utf-8"}, {{"UTF8_STRING", "u"}, {"text/plain;charset=utf-8", "p"}},
       "u", {}, "receive UTF8_STRING"},
      {"png before jpeg", {"image/jpeg", "image/png"}, {{"image/jpeg", "j"}, {"image/png", png}}, {}, ImageFormat::Png,
       "receive image/png"},
      {"invalid text falls to images", {"text/plain;charset=utf-8", "image/gif"},
       {{"text/plain;charset=utf-8", "\xff\xfe"}, {"image/gif", "GIF89a"}}, {}, ImageFormat::Gif,
       "receive text/plain;charset=utf-8"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The request log grows over all rows, so its size before the announcement marks where this
    // row's requests begin.
    auto before = s.fake->record().offer_requests.size();
    announce(s, false, c.types, c.contents);
    auto item = s.client->read_from_clipboard();
    if (c.text) {
      ASSERT_TRUE(item);
      EXPECT_EQ(item->text(), c.text);
    } else if (c.image) {
      ASSERT_TRUE(item);
      ASSERT_EQ(item->entries.size(), 1u);
      const auto* image = std::get_if<ClipboardImage>(&item->entries[0]);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->format, *c.image);
      // The expected length comes from the content the compositor wrote. The choice knows just PNG
      // and GIF, so a new image row of another format needs this line extended.
      EXPECT_EQ(image->bytes.size(), c.contents.at(c.image == ImageFormat::Png ? "image/png" : "image/gif").size());
      // An image that came in through a pipe carries no id of its own, so the client has to give
      // it one that is not zero.
      EXPECT_NE(image->id, 0u);
    } else {
      EXPECT_FALSE(item);
    }
    // What was asked for, and a second read served from the cache without a pipe.
    auto requests = s.fake->record().offer_requests;
    // The log also holds other requests, such as destroy, so the receives are filtered out before
    // the first is compared.
    std::vector<std::string> receives;
    for (std::size_t i = before; i < requests.size(); ++i)
      if (requests[i].starts_with("receive")) receives.push_back(requests[i]);
    if (c.received) {
      ASSERT_FALSE(receives.empty());
      EXPECT_EQ(receives[0], c.received);
    } else {
      EXPECT_TRUE(receives.empty());
    }
    // The second read must agree with the first and add nothing to the log. This also covers the
    // rows without a result: an empty answer is not asked for again.
    auto again = s.client->read_from_clipboard();
    EXPECT_EQ(again.has_value(), item.has_value());
    EXPECT_EQ(s.fake->record().offer_requests.size(), requests.size());
  }

  // The primary selection is read the same way, from its own device.
  announce(s, true, {"text/plain;charset=utf-8"}, {{"text/plain;charset=utf-8", "primary\r\n"}});
  // The same line-end conversion applies here: "primary\r\n" is read as "primary\n".
  auto primary = s.client->read_from_primary();
  ASSERT_TRUE(primary);
  EXPECT_EQ(primary->text(), "primary\n");
}

// A writer that never writes nor closes is given up at the read's deadline; the loop goes on
// and the next selection reads at once.
TEST(WaylandExchangeFake, AStalledWriterIsGivenUpAtTheDeadline) {
  Session s(selection_globals());
  ASSERT_TRUE(s.ready());
  // The types are announced without any content, which is what makes the compositor's writer
  // stall. Two kinds are offered so that the image fallback is reached after the text has failed.
  announce(s, false, {"text/plain;charset=utf-8", "image/png"}, {});
  auto started = std::chrono::steady_clock::now();
  auto item = s.client->read_from_clipboard();
  auto took = std::chrono::steady_clock::now() - started;
  EXPECT_FALSE(item);
  // The text read and then the image read each wait out their own deadline.
  EXPECT_GE(took, 2 * kSelectionReadDeadline - 50ms);
  // The upper bound leaves five seconds of slack on top of the two deadlines. A read that blocked
  // without limit would hang or land far above it.
  EXPECT_LT(took, 2 * kSelectionReadDeadline + 5s);
  // A fresh offer with content shows that the given-up reads left no state behind that blocks or
  // spoils later ones.
  announce(s, false, {"UTF8_STRING"}, {{"UTF8_STRING", "after"}});
  auto next = s.client->read_from_clipboard();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->text(), "after");
}

// Our own selection: dropped without a focused window, then set with the serial of the click
// (no key was pressed), and read back as the stored item itself once the compositor announces
// it, with its image and metadata, through no pipe.
TEST(WaylandExchangeFake, OwnSelectionsCarryTheClicksSerialAndReadBackUnchanged) {
  Session s(selection_globals());
  ASSERT_TRUE(s.ready());
  ClipboardItem item;
  item.entries.emplace_back(ClipboardString{"one", std::string("{\"m\":1}")});
  // The id 7 and the three bytes, which are no real PNG, serve as marks: an image that had gone
  // through a pipe would not come back with this id.
  item.entries.emplace_back(ClipboardImage{ImageFormat::Png, {1, 2, 3}, 7});
  s.client->write_to_clipboard(item);
  // The absence of a request cannot be waited for, so the loop runs for 200 ms to give a wrongly
  // sent one time to arrive.
  s.pump([] { return false; }, 200ms);
  EXPECT_TRUE(s.fake->record().selection_serials.empty()) << "no window has focus";

  // The click gives the window pointer focus and leaves serial 500 behind, the two things the
  // first write lacked.
  s.click();
  s.client->write_to_clipboard(item);
  s.client->write_to_primary(item);
  ASSERT_TRUE(s.pump([&] {
    auto record = s.fake->record();
    return !record.selection_serials.empty() && !record.primary_selection_serials.empty();
  }));
  // Comparing the whole list also shows that the write dropped earlier was not sent later: there
  // is exactly one entry, and it is 500 rather than the press's 499.
  EXPECT_EQ(s.fake->record().selection_serials, std::vector<std::uint32_t>{500});
  EXPECT_EQ(s.fake->record().primary_selection_serials, std::vector<std::uint32_t>{500});
  EXPECT_FALSE(s.client->read_from_clipboard()) << "nothing is read before the compositor announces the selection";

  // The type "pid/" plus the process id is how the client recognises an offer as its own. The
  // compositor does not echo a selection by itself, so the test announces one with that mark.
  std::string self = "pid/" + std::to_string(::getpid());
  // No content is given, so a client that missed the mark and read through a pipe would stall and
  // return nothing.
  announce(s, false, {"text/plain;charset=utf-8", "UTF8_STRING", "text/plain", self}, {});
  auto back = s.client->read_from_clipboard();
  ASSERT_TRUE(back);
  ASSERT_EQ(back->entries.size(), 2u);
  EXPECT_EQ(std::get<ClipboardString>(back->entries[0]).metadata, std::string("{\"m\":1}"));
  // The second entry keeps id 7 and the first its metadata. Neither could travel as plain text, so
  // the item must come from the client's own store.
  EXPECT_EQ(std::get<ClipboardImage>(back->entries[1]).id, 7u);
  EXPECT_EQ(s.count("receive text/plain;charset=utf-8"), 0u);
}

std::vector<halvo::testing::FakeGlobal> drag_globals() { return {{"wl_data_device_manager", 3}}; }

// Enters a drag of an offer with one type and the given file list.
void enter_drag(Session& s, std::optional<std::string> list) {
  // The list is captured by copy because the compositor runs the function on its own objects.
  // Without a list the type is still offered but has no content, so the client's read stalls.
  s.fake->run([list](FakeObjects& o) {
    std::map<std::string, std::string> contents;
    if (list) contents[kUriListMimeType] = *list;
    void* offer = halvo::testing::fake_offer(o, false, {kUriListMimeType}, contents);
    // Wayland's fixed-point numbers have 8 fractional bits, so 10.5 is carried exactly as
    // 2688/256, and a test can compare positions for equality.
    wl_data_device_send_enter(static_cast<wl_resource*>(o.data_device), o.next_serial++,
                              static_cast<wl_resource*>(o.surface), wl_fixed_from_double(10.5),
                              wl_fixed_from_int(20), static_cast<wl_resource*>(offer));
  });
}

void drag_event(Session& s, const char* which) {
  // Copied into a string so that the comparisons below compare text rather than pointers. A name
  // other than motion, leave or drop sends nothing.
  std::string kind = which;
  s.fake->run([kind](FakeObjects& o) {
    auto* device = static_cast<wl_resource*>(o.data_device);
    if (kind == "motion") wl_data_device_send_motion(device, 0, wl_fixed_from_int(40), wl_fixed_from_double(50.25));
    if (kind == "leave") wl_data_device_send_leave(device);
    if (kind == "drop") wl_data_device_send_drop(device);
  });
}

TEST(WaylandExchangeFake, ADraggedFileListEntersMovesAndDrops) {
  Session s(drag_globals());
  ASSERT_TRUE(s.ready());
  // Three lines for three rules: "%20" is decoded to a space, a line that is no file URL is
  // skipped, and the host "localhost" is dropped from the path.
  enter_drag(s, "file:///tmp/a%20b\r\nsome plain words\r\nfile://localhost/home/x\r\n");
  // The paths are part of the Entered event, so it can reach the window only after the list has
  // been read through the pipe, not when the drag enters.
  ASSERT_TRUE(s.pump([&] { return !s.drops<FileDropEvent::Entered>().empty(); }));
  auto entered = s.drops<FileDropEvent::Entered>()[0];
  EXPECT_EQ(entered.paths, (std::vector<std::string>{"/tmp/a b", "/home/x"}));
  EXPECT_EQ(entered.position, (Point<float>{10.5f, 20}));
  // Action 1 is copy in the data-device protocol, sent both as the accepted set and as the
  // preferred action. Without an accepted action the source would treat the drag as refused.
  EXPECT_EQ(s.count("set_actions 1 1"), 1u);
  EXPECT_EQ(s.count("receive text/uri-list"), 1u);
  drag_event(s, "motion");
  ASSERT_TRUE(s.pump([&] { return !s.drops<FileDropEvent::Pending>().empty(); }));
  EXPECT_EQ(s.drops<FileDropEvent::Pending>()[0].position, (Point<float>{40, 50.25f}));
  drag_event(s, "drop");
  ASSERT_TRUE(s.pump([&] { return !s.drops<FileDropEvent::Submit>().empty(); }));
  // The protocol's drop event has no coordinates, so the submit repeats the position of the last
  // motion.
  EXPECT_EQ(s.drops<FileDropEvent::Submit>()[0].position, (Point<float>{40, 50.25f}));
  // The destroy is the last request on the offer. Waiting for it means the finish, if sent, is
  // already in the log when the order is checked.
  ASSERT_TRUE(s.pump([&] { return s.count("destroy") == 1; }));
  auto requests = s.fake->record().offer_requests;
  auto finish = std::find(requests.begin(), requests.end(), "finish");
  ASSERT_NE(finish, requests.end());
  EXPECT_EQ(*std::next(finish), "destroy") << "finish, then destroy";
  // After the drop the client must hold no drag state, or the next drag would start from this
  // one's paths.
  EXPECT_FALSE(s.client->state()->drag.active());
}

// Text without a file URL, a list above its bound, and a leave that comes before the list was
// read: no window event, and the later drag events are ignored.
TEST(WaylandExchangeFake, DragsWithoutPathsReachNoWindow) {
  Session s(drag_globals());
  ASSERT_TRUE(s.ready());
  enter_drag(s, "just some words\r\n");
  ASSERT_TRUE(s.pump([&] { return s.count("destroy") == 1; })) << "the offer is destroyed once read";
  // The events come after the list has been found to have no paths, and a drop even follows the
  // leave. None of them may bring the discarded drag back.
  drag_event(s, "motion");
  drag_event(s, "leave");
  drag_event(s, "drop");
  s.pump([] { return false; }, 300ms);
  // This list holds all input events of the session, not just drops. The session never clicks, so
  // it has to be entirely empty.
  EXPECT_TRUE(s.events.empty());
  EXPECT_EQ(s.count("finish"), 0u);

  // Past the 1 MiB bound the reader stops and closes its end (the writer sees a broken pipe).
  auto previous = ::signal(SIGPIPE, SIG_IGN);
  // SIGPIPE is ignored first because the compositor writes from this same process, where the
  // signal's default action would end the test run. The text is made only of valid file URLs, so
  // its size, not its content, is what keeps it from the window.
  std::string huge;
  while (huge.size() <= kUriListReadLimit) huge += "file:///tmp/long-name-of-a-dragged-file\r\n";
  enter_drag(s, huge);
  s.pump([] { return false; }, 1500ms);
  EXPECT_TRUE(s.events.empty());
  ::signal(SIGPIPE, previous);

  // A stalled list: the leave arrives while the read is still waiting and is ignored; the read
  // gives up at its deadline and nothing reaches the window.
  enter_drag(s, std::nullopt);
  // Sent right behind the enter, so it reaches the client while the read is still waiting for its
  // first byte.
  drag_event(s, "leave");
  // The loop runs 500 ms beyond the read's deadline, so the check covers the moment the read gives
  // up and not just the wait before it.
  s.pump([] { return false; }, kDragReadDeadline + 500ms);
  EXPECT_TRUE(s.events.empty());
  EXPECT_FALSE(s.client->state()->drag.active());
}

TEST(WaylandExchangeFake, DecorationModesComeFromTheCompositorAndUnknownModesAreIgnored) {
  Session s({{"zxdg_decoration_manager_v1", 1}});
  ASSERT_TRUE(s.ready());
  auto state = s.state();
  // Until the compositor has sent a decoration mode, the window keeps its extents marked as
  // unconfirmed.
  EXPECT_EQ(state->decoration_extents, DecorationExtents::Unconfirmed);
  EXPECT_TRUE(s.fake->record().decoration_modes.empty()) << "nothing is asked for at creation";
  s.window->request_decorations(WindowDecorations::Server);
  ASSERT_TRUE(s.pump([&] { return !s.fake->record().decoration_modes.empty(); }));
  // Mode 2 is server-side and mode 1 client-side in the decoration protocol.
  EXPECT_EQ(s.fake->record().decoration_modes, std::vector<std::uint32_t>{2});

  auto configure = [&](std::uint32_t mode) {
    // The counter is read before the event is sent, so a change that arrives at once still counts.
    // The helper returns whether the appearance handler ran within two seconds; a mode that
    // changes nothing therefore uses up the full two seconds.
    int before = s.appearance_changes;
    s.fake->run([mode](FakeObjects& o) {
      zxdg_toplevel_decoration_v1_send_configure(static_cast<wl_resource*>(o.decoration), mode);
    });
    return s.pump([&] { return s.appearance_changes > before; }, 2s);
  };
  EXPECT_TRUE(configure(1));
  EXPECT_EQ(state->decorations, WindowDecorations::Client);
  EXPECT_EQ(state->decoration_extents, DecorationExtents::Confirmed);
  EXPECT_FALSE(configure(7)) << "an undefined mode changes nothing";
  // The ignored mode leaves the last valid one, client-side, in force rather than falling back to
  // a default.
  EXPECT_EQ(state->decorations, WindowDecorations::Client);
  EXPECT_TRUE(configure(2));
  EXPECT_EQ(state->decorations, WindowDecorations::Server);
  EXPECT_EQ(state->decoration_extents, DecorationExtents::Server);
}

// A preferred scale of 150 is 1.25: the drawable grows, the logical size and the viewport stay.
TEST(WaylandExchangeFake, APreferredScaleOf150IsTheScale1_25) {
  // Both globals are needed: the fractional-scale one delivers the scale, and the viewporter maps
  // the larger buffer back to the logical size.
  Session s({{"wp_viewporter", 1}, {"wp_fractional_scale_manager_v1", 1}});
  ASSERT_TRUE(s.ready());
  std::vector<std::pair<Size<float>, float>> resizes;
  s.window->on_resize([&](Size<float> size, float scale) { resizes.emplace_back(size, scale); });
  // The protocol counts in 120ths: 150/120 is 1.25, 120/120 is 1 and 180/120 is 1.5. Each step
  // differs from the one before, so each is a real change, and all three values are exact as
  // floats, which allows the comparison with ==.
  for (auto [preferred, expected] : {std::pair{150u, 1.25f}, std::pair{120u, 1.0f}, std::pair{180u, 1.5f}}) {
    s.fake->run([preferred](FakeObjects& o) {
      wp_fractional_scale_v1_send_preferred_scale(static_cast<wl_resource*>(o.fractional_scale), preferred);
    });
    ASSERT_TRUE(s.pump([&] { return s.window->scale_factor() == expected; })) << preferred;
    EXPECT_EQ(s.window->content_size(), (Size<float>{400, 300}));
    ASSERT_FALSE(resizes.empty());
    EXPECT_EQ(resizes.back(), (std::pair{Size<float>{400, 300}, expected}));
  }
  ASSERT_TRUE(s.pump([&] { return s.fake->record().viewport_destinations.size() >= 4; }));
  // The destination is in logical units, so it stays 400 by 300. At 1.25 the size in device pixels
  // would be 500 by 375, which must not show up here.
  EXPECT_EQ(s.fake->record().viewport_destinations.back(), (std::pair<std::int32_t, std::int32_t>{400, 300}));
}

TEST(WaylandExchangeFake, ActivationTokensReachTheOpenerEachWithItsOwnRequest) {
  Session s({{"xdg_activation_v1", 1}});
  ASSERT_TRUE(s.ready());
  // Without a window under the pointer the URL opens at once, without a token.
  s.client->open_url("https://a.example/");
  // There is no pump before this check: without a token to wait for, the opener is called within
  // open_url itself.
  EXPECT_EQ(s.desktop->opened, (std::vector<std::pair<std::string, std::optional<std::string>>>{{"https://a.example/", {}}}));
  s.desktop->opened.clear();

  // Puts the window under the pointer and leaves serial 500, which the token requests below carry
  // along.
  s.click();
  s.client->open_url("https://first.example/");
  s.client->open_url("https://second.example/");
  s.client->reveal_path("/tmp/shown");
  s.client->open_url("not a url");
  // Four tokens for four calls: the text that is no URL also asks for one, and is turned away only
  // after its token has come.
  ASSERT_TRUE(s.pump([&] { return s.fake->record().tokens.size() == 4; }));
  for (const auto& token : s.fake->record().tokens) {
    EXPECT_EQ(token.serial, 500u);
    EXPECT_TRUE(token.surface);
    EXPECT_FALSE(token.app_id);
  }
  // All four calls are still waiting, since no token has been answered yet.
  EXPECT_TRUE(s.desktop->opened.empty());
  // The tokens are answered in the order of the requests, so t1 and t2 belong to the two URLs, t3
  // to the path and t4 to the text that is no URL. A client that kept a single pending request
  // would mix these up.
  s.fake->run([](FakeObjects& o) {
    for (const char* text : {"t1", "t2", "t3", "t4"}) halvo::testing::fake_token_done(o, text);
  });
  ASSERT_TRUE(s.pump([&] { return s.desktop->revealed.size() == 1 && s.desktop->opened.size() == 2; }));
  EXPECT_EQ(s.desktop->opened, (std::vector<std::pair<std::string, std::optional<std::string>>>{
                                   {"https://first.example/", "t1"}, {"https://second.example/", "t2"}}));
  EXPECT_EQ(s.desktop->revealed,
            (std::vector<std::pair<std::string, std::optional<std::string>>>{{"/tmp/shown", "t3"}}));
  s.pump([] { return false; }, 200ms);
  EXPECT_EQ(s.desktop->opened.size(), 2u) << "the text that is not a URL opens nothing";
  // The rejected request must let go of its token object as well, not just the ones that opened
  // something.
  EXPECT_TRUE(s.client->state()->activation_tokens.empty());

  // A window without an app id is never activated; with one it asks for a token of its own.
  s.window->activate();
  s.pump([] { return false; }, 200ms);
  // Still the four tokens from before, so the call without an app id asked for nothing.
  EXPECT_EQ(s.fake->record().tokens.size(), 4u);
  s.window->set_app_id("com.halvo.test");
  s.window->activate();
  ASSERT_TRUE(s.pump([&] { return s.fake->record().tokens.size() == 5; }));
  EXPECT_EQ(s.fake->record().tokens.back().app_id, std::string("com.halvo.test"));
  s.fake->run([](FakeObjects& o) { halvo::testing::fake_token_done(o, "t5"); });
  // The activation goes out only once the token is done, and it carries that token's text.
  ASSERT_TRUE(s.pump([&] { return !s.fake->record().activations.empty(); }));
  EXPECT_EQ(s.fake->record().activations, std::vector<std::string>{"t5"});
}

}  // namespace exchange_fake_test
}  // namespace
}  // namespace glaze::wayland
