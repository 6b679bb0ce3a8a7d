/*
 * Tests the X11 clipboard against a running X server, with other clients on the far side.
 * `XclipOwner` and `xclip_out` play a foreign owner and a foreign reader, `answer_type` looks at
 * the raw reply to a request, and `ClipboardManagerStandIn` takes over the contents when the last
 * handle goes. Ownership passes between processes asynchronously, so the tests wait until a new
 * xclip owner can be seen before they read from it.
 */
#include "glaze/platform/linux/x11_input/clipboard.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "foundation/child_process.h"
#include "glaze/platform/fatal.h"
#include "testing/run_program.h"
#include "testing/wait_for.h"
#include "glaze/platform/linux/x11_input/tests/x_server.h"

namespace glaze::x11_input {
namespace {
namespace clipboard_test {

using halvo::testing::ProgramOptions;
using halvo::testing::run_program;
using halvo::testing::wait_for;

// xclip serving `bytes` as `target` on the clipboard until another client takes it; without a
// target, as a user runs it, it answers every target asked for with its text.
class XclipOwner {
 public:
  // Returning does not mean that xclip owns the selection yet; a test has to wait for that itself.
  // `-quiet` keeps xclip in the foreground, so the pid stays that of the process serving the data.
  XclipOwner(const std::string& bytes, const std::string& target) {
    halvo::ChildSpec command;
    command.program = "xclip";
    command.args = {"-quiet", "-selection", "clipboard"};
    if (!target.empty()) command.args.insert(command.args.end(), {"-t", target});
    command.args.push_back("-i");
    command.stdin_spec = halvo::StdioPipe{};
    command.stdout_spec = halvo::StdioNull{};
    command.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(command);
    // `pid_` stays -1 when xclip cannot be started, and the test then fails where it waits for the
    // owner.
    if (!child) return;
    pid_ = child->pid;
    std::size_t written = 0;
    // A pipe takes only part of a large value at a time, so the rest is written in further rounds.
    // An error ends the loop with the value cut short.
    while (written < bytes.size()) {
      ssize_t n = ::write(child->stdin_fd.get(), bytes.data() + written, bytes.size() - written);
      if (n <= 0) break;
      written += static_cast<std::size_t>(n);
    }
  }
  ~XclipOwner() {
    // The check matters: `kill` with -1 would signal every process the user may signal. Waiting
    // for the child reaps it and makes sure that it is gone before the next owner starts.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      (void)halvo::wait_child(pid_, std::chrono::seconds(10));
    }
  }

 private:
  pid_t pid_ = -1;
};

// The placeholder makes an item without text show up as a readable mismatch instead of an access
// to an empty optional.
std::string text_of(const ClipboardItem& item) { return item.text().value_or("<no text>"); }

// Asks for one target as a separate process. xclip exits with a non-zero code when the owner
// refuses the target, which the tests use as well as the output.
halvo::testing::ProgramRun xclip_out(const std::string& target) {
  ProgramOptions options;
  options.args = {"-selection", "clipboard", "-o", "-t", target};
  return run_program("xclip", options);
}

// The 0 creates the atom if the server does not have it yet. A failed request gives XCB_ATOM_NONE,
// and freeing the null reply is harmless.
xcb_atom_t atom_named(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = reply != nullptr ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
  std::free(reply);
  return atom;
}

// The type of the property the clipboard's owner answers a UTF8_STRING request with: the
// target itself for a value written at once, "INCR" for one sent in chunks.
std::string answer_type() {
  // A connection of its own makes this a foreign client to the clipboard service, as any other
  // program would be.
  xcb_connection_t* c = xcb_connect(nullptr, nullptr);
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return "<no connection>";
  }
  const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  // A selection is answered through a property on the requestor's window, so one is needed even
  // though it is never shown.
  const xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, 0, nullptr);
  const xcb_atom_t answer = atom_named(c, "TEST_ANSWER");
  xcb_convert_selection(c, window, atom_named(c, "CLIPBOARD"), atom_named(c, "UTF8_STRING"), answer, XCB_CURRENT_TIME);
  xcb_flush(c);
  std::string type = "<no answer>";
  pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
  // Each wake-up drains every event that has arrived, because `poll` watches only the socket and
  // not xcb's own queue. Ten seconds without data end the wait.
  for (bool notified = false; !notified && ::poll(&fd, 1, 10000) > 0;) {
    while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
      notified = notified || (event->response_type & 0x7F) == XCB_SELECTION_NOTIFY;
      std::free(event);
    }
  }
  // A length of 0 fetches the type without the data, so even the 8 MiB value is not copied. The
  // property is not deleted, so an incremental transfer is never started.
  auto* property = xcb_get_property_reply(c, xcb_get_property(c, 0, window, answer, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr);
  if (property != nullptr && property->type != XCB_ATOM_NONE) {
    auto* name = xcb_get_atom_name_reply(c, xcb_get_atom_name(c, property->type), nullptr);
    if (name != nullptr) type.assign(xcb_get_atom_name_name(name), static_cast<std::size_t>(xcb_get_atom_name_name_length(name)));
    std::free(name);
  }
  std::free(property);
  xcb_disconnect(c);
  return type;
}

// The server is a member of the fixture, so each test has its own and starts without a selection
// owner. It also outlives the clipboard handles, which are locals of the test body.
class X11ClipboardTest : public ::testing::Test {
 protected:
  // A fatal failure here makes gtest skip the test body.
  void SetUp() override { ASSERT_TRUE(server_.running()); }
  XServer server_;
};

TEST_F(X11ClipboardTest, OwnTextIsServedToOtherClientsWithItsTargets) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value()) << clipboard.error().display();
  // The accented letters take two bytes each in UTF-8, so a reply in another encoding would not
  // compare equal.
  ASSERT_TRUE(clipboard->set_text("héllo wörld", SelectionKind::Clipboard).has_value());
  EXPECT_EQ(clipboard->is_owner(SelectionKind::Clipboard), ClipboardResult<bool>(true));
  auto own = clipboard->get_any(SelectionKind::Clipboard);
  ASSERT_TRUE(own.has_value());
  EXPECT_EQ(text_of(*own), "héllo wörld");

  EXPECT_EQ(xclip_out("UTF8_STRING").out, "héllo wörld");
  EXPECT_EQ(xclip_out("text/plain;charset=UTF-8").out, "héllo wörld");
  // The order is part of the expectation, not only the set of targets.
  EXPECT_EQ(xclip_out("TARGETS").out,
            "TARGETS\nSAVE_TARGETS\nUTF8_STRING\ntext/plain;charset=utf-8\ntext/plain;charset=UTF-8\n");
  // STRING is refused even though the item is text; it stands for Latin-1, while the value is
  // offered as UTF-8 only.
  for (const char* refused : {"STRING", "TEXT", "MULTIPLE"}) EXPECT_NE(xclip_out(refused).exit_code, 0) << refused;
}

TEST_F(X11ClipboardTest, PrimaryIsItsOwnSelection) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  ASSERT_TRUE(clipboard->set_text("primary text", SelectionKind::Primary).has_value());
  ProgramOptions options;
  options.args = {"-selection", "primary", "-o"};
  EXPECT_EQ(run_program("xclip", options).out, "primary text");
  // Owning PRIMARY must not claim CLIPBOARD along with it.
  EXPECT_EQ(clipboard->is_owner(SelectionKind::Clipboard), ClipboardResult<bool>(false));
}

TEST_F(X11ClipboardTest, ValuesAreServedInOneWriteUnlessTooLargeForOneRequest) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  // 8 MiB fits in one big request (the server allows 16 MiB); 20 MiB does not, and a single
  // write would close the service's connection, so it goes incrementally.
  struct Case {
    std::size_t size;
    const char* answered_as;
  };
  // 8 << 20 is 8388608 bytes and 20 << 20 is 20971520, one on each side of the limit.
  for (const Case& c : {Case{std::size_t{8} << 20, "UTF8_STRING"}, Case{std::size_t{20} << 20, "INCR"}}) {
    const std::size_t size = c.size;
    std::string large(size, 'x');
    // Each 4096-byte block starts with the next letter: offset 0 has 'a', 4096 has 'b', and 'a'
    // comes back at 106496. A lost or swapped chunk therefore changes the text, where plain x's
    // would hide a swap.
    for (std::size_t i = 0; i < large.size(); i += 4096) large[i] = static_cast<char>('a' + (i / 4096) % 26);
    ASSERT_TRUE(clipboard->set_text(large, SelectionKind::Clipboard).has_value());
    EXPECT_EQ(answer_type(), c.answered_as) << size;
    auto first = xclip_out("UTF8_STRING");
    // Compared with `==` so that a failure prints the size and not megabytes of text.
    EXPECT_TRUE(first.out == large) << size << ": " << first.out.size();
  }
  // The service keeps serving after a large transfer.
  ASSERT_TRUE(clipboard->set_text("small", SelectionKind::Clipboard).has_value());
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "small");
}

TEST_F(X11ClipboardTest, ForeignOwnersAreReadInPreferenceOrder) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  // Exactly one of the three expectations is set in each case.
  struct Case {
    std::string bytes;
    std::string target;
    std::optional<std::string> text;        // expected text
    std::optional<ImageFormat> image;       // or expected image
    std::optional<ClipboardError::Kind> error;
  };
  // The byte E9 is "é" in Latin-1, which is what STRING means, so it arrives converted to UTF-8.
  // The same byte alone is not valid UTF-8, so under UTF8_STRING it must fail instead of giving
  // broken text. The PNG bytes are no real image: the format comes from the target and the
  // contents are passed through.
  const Case cases[] = {
      {"from xclip", "UTF8_STRING", "from xclip", std::nullopt, std::nullopt},
      {"\xE9", "STRING", "é", std::nullopt, std::nullopt},
      {"\xE9", "UTF8_STRING", std::nullopt, std::nullopt, ClipboardError::Kind::ConversionFailure},
      {"\x89PNG fake", "image/png", std::nullopt, ImageFormat::Png, std::nullopt},
  };
  for (const auto& c : cases) {
    // Each owner takes the clipboard from ours.
    ASSERT_TRUE(clipboard->set_text("ours", SelectionKind::Clipboard).has_value());
    // Lives to the end of the round, so xclip still serves the data while it is read and is gone
    // before the next case.
    XclipOwner owner(c.bytes, c.target);
    // Once xclip owns the clipboard, the service has been told to drop its offer.
    ASSERT_TRUE(wait_for([&] { return clipboard->is_owner(SelectionKind::Clipboard) == ClipboardResult<bool>(false); }))
        << c.target;
    auto item = clipboard->get_any(SelectionKind::Clipboard);
    if (c.error) {
      ASSERT_FALSE(item.has_value()) << c.target;
      EXPECT_EQ(item.error().kind, *c.error);
      continue;
    }
    ASSERT_TRUE(item.has_value()) << c.target << ": " << item.error().display();
    ASSERT_EQ(item->entries.size(), 1u);
    if (c.text) {
      EXPECT_EQ(text_of(*item), *c.text);
    }
    if (c.image) {
      const auto* image = std::get_if<ClipboardImage>(&item->entries[0]);
      ASSERT_NE(image, nullptr);
      EXPECT_EQ(image->format, *c.image);
      EXPECT_EQ(std::string(image->bytes.begin(), image->bytes.end()), c.bytes);
      // The id depends on the bytes alone, so equal images get equal ids.
      EXPECT_EQ(image->id, clipboard_image_id(image->bytes));
    }
  }
}

TEST_F(X11ClipboardTest, LargeForeignValueIsReadIncrementally) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  std::string large(8 * 1024 * 1024, 'y');
  // A single odd byte inside the run shows data that was shifted or repeated, which the length
  // alone would not.
  large[12345] = 'z';
  XclipOwner owner(large, "UTF8_STRING");
  // Our clipboard never owned the selection in this test, so `is_owner` could not tell when xclip
  // is ready; a successful TARGETS request can.
  ASSERT_TRUE(wait_for([&] { return xclip_out("TARGETS").exit_code == 0; }));
  auto item = clipboard->get_any(SelectionKind::Clipboard);
  ASSERT_TRUE(item.has_value()) << item.error().display();
  EXPECT_TRUE(text_of(*item) == large) << text_of(*item).size();
}

// xclip as a user runs it answers even an image target with its text, in chunks when it is
// large: the paste is that text whole, and the next paste (another owner) reads at once.
TEST_F(X11ClipboardTest, ALargePasteFromAnOwnerOfEveryTargetIsReadWholeAndTheNextOneToo) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  std::string large;
  // Numbered lines make every part of the text different. The loop stops at the first line that
  // reaches 1 MiB.
  for (int line = 0; large.size() < 1024 * 1024; ++line) large += "line " + std::to_string(line) + " of the paste\n";
  {
    // The inner scope ends this xclip before the second one starts.
    XclipOwner owner(large, "");
    ASSERT_TRUE(wait_for([&] { return xclip_out("TARGETS").exit_code == 0; }));
    auto item = clipboard->get_any(SelectionKind::Clipboard);
    ASSERT_TRUE(item.has_value()) << item.error().display();
    EXPECT_TRUE(text_of(*item) == large) << text_of(*item).size();
  }
  XclipOwner small("hello", "");
  // Waits for the new text itself, so the read below cannot meet a moment without an owner.
  ASSERT_TRUE(wait_for([&] { return xclip_out("UTF8_STRING").out == "hello"; }));
  auto item = clipboard->get_any(SelectionKind::Clipboard);
  ASSERT_TRUE(item.has_value()) << item.error().display();
  EXPECT_EQ(text_of(*item), "hello");
}

// A read nobody can answer yields no item and is traced at debug level with its context.
TEST_F(X11ClipboardTest, AFailedReadIsTracedAtDebugLevelAndYieldsNoItem) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  X11ClipboardOperations operations(std::move(*clipboard));
  std::vector<std::string> lines;
  std::mutex lines_lock;
  // The sink refers to `lines` and its lock, both locals, so it is taken out again before they are
  // destroyed. The lock allows for lines logged from another thread.
  set_debug_log_sink([&](std::string_view line) {
    std::lock_guard lock(lines_lock);
    lines.emplace_back(line);
  });
  EXPECT_FALSE(operations.read_from_primary().has_value());
  EXPECT_FALSE(operations.read_from_clipboard().has_value());
  set_debug_log_sink(nullptr);
  const std::string not_available = ClipboardError{ClipboardError::Kind::ContentNotAvailable, {}}.display();
  // One line for each failed read and nothing more; the order follows the two calls above.
  ASSERT_EQ(lines.size(), 2u);
  // The level and the message are searched for separately, since the text between them is not
  // fixed here.
  EXPECT_NE(lines[0].find("[DEBUG "), std::string::npos);
  EXPECT_NE(lines[0].find("] X11: Failed to read from clipboard (primary): " + not_available), std::string::npos) << lines[0];
  EXPECT_NE(lines[1].find("] X11: Failed to read from clipboard (clipboard): " + not_available), std::string::npos) << lines[1];
}

TEST_F(X11ClipboardTest, OperationsKeepTheLastWrittenItemInsideTheProcess) {
  auto clipboard = X11Clipboard::create();
  ASSERT_TRUE(clipboard.has_value());
  X11ClipboardOperations operations(std::move(*clipboard));
  ClipboardItem item;
  // Metadata has no place in the plain text that other clients receive. Getting it back shows that
  // the read came from the item kept in the process.
  item.entries.push_back(ClipboardString{"with metadata", std::string("{\"k\":1}")});
  operations.write_to_clipboard(item);
  auto read = operations.read_from_clipboard();
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 1u);
  EXPECT_EQ(std::get<ClipboardString>(read->entries[0]).metadata, std::optional<std::string>("{\"k\":1}"));
  // Other clients get the text alone.
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "with metadata");

  // An image-only item still takes ownership and offers empty text outside.
  ClipboardItem image;
  image.entries.push_back(ClipboardImage{ImageFormat::Png, {1, 2, 3}, 7});
  operations.write_to_clipboard(image);
  // The empty text also shows that the earlier "with metadata" is no longer served.
  EXPECT_EQ(xclip_out("UTF8_STRING").out, "");
  auto cached = operations.read_from_clipboard();
  ASSERT_TRUE(cached.has_value());
  EXPECT_NE(std::get_if<ClipboardImage>(&cached->entries[0]), nullptr);

  operations.write_to_primary(item);
  auto primary = operations.read_from_primary();
  ASSERT_TRUE(primary.has_value());
  // For the primary selection the metadata is lost, unlike the clipboard read above.
  EXPECT_EQ(std::get<ClipboardString>(primary->entries[0]).metadata, std::nullopt);
}

// A clipboard manager of our own: owns CLIPBOARD_MANAGER and, asked for SAVE_TARGETS, reads the
// clipboard's TARGETS and text, then answers the requestor.
class ClipboardManagerStandIn {
 public:
  // The atoms are interned and the selection is claimed before the thread starts, so `run` can use
  // these members without a lock.
  ClipboardManagerStandIn() {
    c_ = xcb_connect(nullptr, nullptr);
    auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    window_ = xcb_generate_id(c_);
    std::uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      screen->root_visual, XCB_CW_EVENT_MASK, &mask);
    manager_ = atom("CLIPBOARD_MANAGER");
    save_targets_ = atom("SAVE_TARGETS");
    clipboard_ = atom("CLIPBOARD");
    targets_ = atom("TARGETS");
    utf8_ = atom("UTF8_STRING");
    property_ = atom("MANAGER_STAND_IN");
    xcb_set_selection_owner(c_, window_, manager_, XCB_CURRENT_TIME);
    xcb_flush(c_);
    thread_ = std::thread([this] { run(); });
  }
  ~ClipboardManagerStandIn() {
    // The thread uses the connection, so it must have ended before the disconnect. It sees the
    // flag within about 20 ms when no events come in.
    stop_ = true;
    thread_.join();
    xcb_disconnect(c_);
  }
  // Copies under the lock, because the thread may be storing the value at the same time.
  std::optional<std::string> saved() {
    std::lock_guard lock(mutex_);
    return saved_;
  }
  bool asked_for_targets() const { return asked_for_targets_; }

 private:
  xcb_atom_t atom(const char* name) {
    auto* reply = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, std::strlen(name), name), nullptr);
    xcb_atom_t value = reply->atom;
    free(reply);
    return value;
  }
  void run() {
    // Kept outside the loop because the answer goes out two events later: the request starts a
    // TARGETS conversion, its notice starts a UTF8_STRING one, and only the notice for that is
    // followed by the reply. One request is remembered at a time.
    xcb_selection_request_event_t request{};
    while (!stop_) {
      xcb_generic_event_t* event = xcb_poll_for_event(c_);
      if (!event) {
        // The short timeout lets an idle loop look at `stop_` again.
        pollfd fd{xcb_get_file_descriptor(c_), POLLIN, 0};
        ::poll(&fd, 1, 20);
        continue;
      }
      std::uint8_t type = event->response_type & ~0x80;
      if (type == XCB_SELECTION_REQUEST) {
        request = *reinterpret_cast<xcb_selection_request_event_t*>(event);
        if (request.target == save_targets_)
          xcb_convert_selection(c_, window_, clipboard_, targets_, property_, XCB_CURRENT_TIME);
        xcb_flush(c_);
      } else if (type == XCB_SELECTION_NOTIFY) {
        auto* notify = reinterpret_cast<xcb_selection_notify_event_t*>(event);
        if (notify->target == targets_) {
          asked_for_targets_ = true;
          xcb_convert_selection(c_, window_, clipboard_, utf8_, property_, XCB_CURRENT_TIME);
        } else if (notify->target == utf8_ && notify->property != XCB_ATOM_NONE) {
          // The 1 deletes the property once it has been read, which tells the owner that the data
          // was taken. The length is in 32-bit units, so up to 4 MiB are fetched.
          auto* reply = xcb_get_property_reply(
              c_, xcb_get_property(c_, 1, window_, property_, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 20), nullptr);
          {
            std::lock_guard lock(mutex_);
            saved_ = std::string(static_cast<const char*>(xcb_get_property_value(reply)),
                                 xcb_get_property_value_length(reply));
          }
          free(reply);
          // The notice repeats the fields of the original request, so the requestor can match it
          // to what it asked for.
          xcb_selection_notify_event_t done{};
          done.response_type = XCB_SELECTION_NOTIFY;
          done.requestor = request.requestor;
          done.selection = request.selection;
          done.target = request.target;
          done.property = request.property;
          done.time = request.time;
          // With an empty event mask the server sends the event to the client that created the
          // requestor window.
          xcb_send_event(c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&done));
        }
        xcb_flush(c_);
      }
      free(event);
    }
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_atom_t manager_ = 0, save_targets_ = 0, clipboard_ = 0, targets_ = 0, utf8_ = 0, property_ = 0;
  // The two flags are shared by the test thread and the worker, so they are atomic; `saved_` is a
  // string and needs the mutex.
  std::atomic<bool> stop_{false};
  std::atomic<bool> asked_for_targets_{false};
  std::mutex mutex_;
  std::optional<std::string> saved_;
  std::thread thread_;
};

TEST_F(X11ClipboardTest, LastHandleHandsTheClipboardToTheManager) {
  // Declared outside the inner block, so the manager is still running when the last clipboard
  // handle is released.
  ClipboardManagerStandIn manager;
  {
    auto clipboard = X11Clipboard::create();
    ASSERT_TRUE(clipboard.has_value());
    auto second = X11Clipboard::create();  // shares the one service
    ASSERT_TRUE(second.has_value());
    ASSERT_TRUE(clipboard->set_text("keep me", SelectionKind::Clipboard).has_value());
    // The text was set through the other handle, so this shows that both report the same
    // ownership.
    EXPECT_EQ(second->is_owner(SelectionKind::Clipboard), ClipboardResult<bool>(true));
  }
  // The release waits only briefly for the manager, so its copy may still be on the way.
  EXPECT_TRUE(wait_for([&] { return manager.saved().has_value(); }));
  EXPECT_EQ(manager.saved(), std::optional<std::string>("keep me"));
  // The manager saw the list of targets before it took the text, so the owner answered both
  // requests while it was shutting down.
  EXPECT_TRUE(manager.asked_for_targets());
}

TEST(X11ClipboardErrors, DisplayTexts) {
  // The detail text is appended for the Unknown kind, while ContentNotAvailable has a fixed text
  // of its own.
  EXPECT_EQ((ClipboardError{ClipboardError::Kind::Unknown, "boom"}.display()),
            "Unknown error while interacting with the clipboard: boom");
  EXPECT_EQ((ClipboardError{ClipboardError::Kind::ContentNotAvailable, {}}.display()), kContentNotAvailableText);
}

TEST(X11ClipboardErrors, NoServerFailsCreation) {
  ::setenv("DISPLAY", ":65000", 1);
  // Uses no fixture and so no server: nothing listens on that display, and creation must return an
  // error.
  auto clipboard = X11Clipboard::create();
  EXPECT_FALSE(clipboard.has_value());
}

}  // namespace clipboard_test
}  // namespace
}  // namespace glaze::x11_input
