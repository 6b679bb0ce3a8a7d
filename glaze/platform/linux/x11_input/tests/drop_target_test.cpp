/*
 * Plays both ends of an XDND file drag inside one test process and checks what the drop target
 * reports. The fixture opens two X connections, one for the application with its DropTarget and
 * one for a drag source that owns the XdndSelection selection. Tests queue the source's messages
 * with send(), then call pump(), which hands application events to the target and lets answer()
 * serve the file list. Results are read back from the recording sink, from the client messages the
 * source received and from the count of answered requests. Because both ends share one thread,
 * nothing moves between them unless pump() runs.
 */
#include "glaze/platform/linux/x11_input/drop_target.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <cstring>
#include <functional>

#include "glaze/platform/linux/x11_input/tests/x_server.h"

namespace glaze::x11_input {
namespace {
namespace drop_target_test {

struct RecordingSink final : DropSink {
  std::vector<InputEvent> events;
  void deliver(xcb_window_t, InputEvent event) override { events.push_back(std::move(event)); }
  // Filters the recorded events down to file drops of kind T, in delivery order, and skips other
  // input events.
  template <typename T>
  std::vector<T> of() const {
    std::vector<T> out;
    for (const auto& event : events)
      if (const auto* drop = std::get_if<FileDropEvent>(&event))
        if (const auto* kind = std::get_if<T>(&drop->kind)) out.push_back(*kind);
    return out;
  }
};

// Waits for a round trip to the server. The 0 lets the server create a missing atom, and atoms are
// server-wide, so both connections get the same number for a name.
xcb_atom_t intern(xcb_connection_t* c, const char* name) {
  auto* reply = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, std::strlen(name), name), nullptr);
  xcb_atom_t atom = reply->atom;
  free(reply);
  return atom;
}

xcb_window_t make_window(xcb_connection_t* c, std::uint32_t mask) {
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
  xcb_window_t window = xcb_generate_id(c);
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, screen->root, 0, 0, 200, 200, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                    screen->root_visual, XCB_CW_EVENT_MASK, &mask);
  xcb_map_window(c, window);
  xcb_flush(c);
  return window;
}

// The application's connection with its drop target, and a drag source on a second connection
// that serves `data` as its one type.
class X11Drop : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(server_.running());
    app_ = xcb_connect(nullptr, nullptr);
    source_c_ = xcb_connect(nullptr, nullptr);
    ASSERT_FALSE(xcb_connection_has_error(app_));
    // The target window selects no events and still receives the drag: an event sent with an empty
    // mask goes to the client that created the window.
    target_window_ = make_window(app_, 0);
    source_window_ = make_window(source_c_, XCB_EVENT_MASK_PROPERTY_CHANGE);
    auto target = DropTarget::create(app_, sink_);
    ASSERT_TRUE(target.has_value());
    target_.emplace(std::move(*target));
    target_->advertise(target_window_);
    xcb_flush(app_);
    uri_list_ = intern(source_c_, "text/uri-list");
    selection_ = intern(source_c_, "XdndSelection");
    // Conversion requests are routed to the selection's owner. Without this, the source would see
    // no SelectionRequest and answer() would not run.
    xcb_set_selection_owner(source_c_, source_window_, selection_, XCB_CURRENT_TIME);
    xcb_flush(source_c_);
  }
  void TearDown() override {
    // The target was created on app_, so it goes before that connection is closed.
    target_.reset();
    if (app_) xcb_disconnect(app_);
    if (source_c_) xcb_disconnect(source_c_);
  }

  void send(const char* type, std::array<std::uint32_t, 5> data) {
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = target_window_;
    message.type = intern(source_c_, type);
    // Both sides are five 32-bit words, 20 bytes, which fill the client message's payload exactly.
    std::memcpy(message.data.data32, data.data(), sizeof(message.data.data32));
    xcb_send_event(source_c_, 0, target_window_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&message));
    xcb_flush(source_c_);
  }

  // Runs both sides until `done` or a generous deadline: the application side hands its events
  // to the drop target, the source side answers conversions and records client messages.
  void pump(const std::function<bool()>& done) {
    // Reaching the deadline is not reported here. The function just returns, and the test notices
    // through its later expectations.
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done() && std::chrono::steady_clock::now() < until) {
      bool any = false;
      while (auto* event = xcb_poll_for_event(app_)) {
        any = true;
        // The server sets the top bit on events that come from xcb_send_event, as the client
        // messages and selection notifications here do. Left in place, it would make these
        // comparisons fail.
        std::uint8_t type = event->response_type & ~0x80;
        if (type == XCB_CLIENT_MESSAGE)
          target_->handle_client_message(*reinterpret_cast<xcb_client_message_event_t*>(event));
        if (type == XCB_SELECTION_NOTIFY)
          target_->handle_selection_notify(*reinterpret_cast<xcb_selection_notify_event_t*>(event));
        free(event);
      }
      while (auto* event = xcb_poll_for_event(source_c_)) {
        any = true;
        std::uint8_t type = event->response_type & ~0x80;
        if (type == XCB_SELECTION_REQUEST) answer(*reinterpret_cast<xcb_selection_request_event_t*>(event));
        if (type == XCB_CLIENT_MESSAGE)
          source_messages_.push_back(*reinterpret_cast<xcb_client_message_event_t*>(event));
        free(event);
      }
      // Sleeps only after a pass that found both queues empty. Handling an event can make xcb read
      // further ones into its own queue, where poll() on the descriptor would not see them.
      if (!any) {
        pollfd fds[2] = {{xcb_get_file_descriptor(app_), POLLIN, 0}, {xcb_get_file_descriptor(source_c_), POLLIN, 0}};
        ::poll(fds, 2, 50);
      }
    }
  }

  // Writes the property before sending the notification. Both requests use one connection, so the
  // server handles them in that order and the data is in place when the target hears of it.
  void answer(const xcb_selection_request_event_t& request) {
    xcb_change_property(source_c_, XCB_PROP_MODE_REPLACE, request.requestor, request.property, request.target, 8,
                        data_.size(), data_.data());
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.requestor = request.requestor;
    notify.selection = request.selection;
    notify.target = request.target;
    // Naming the property tells the requestor that the conversion succeeded; a property of None
    // would mean it was refused.
    notify.property = request.property;
    notify.time = request.time;
    xcb_send_event(source_c_, 0, request.requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(source_c_);
    ++requests_answered_;
  }

  // Searches everything received since the test began. The list is not cleared, so a type seen
  // once keeps matching and cannot be used to wait for a second message.
  bool source_got(const char* type) {
    xcb_atom_t atom = intern(source_c_, type);
    for (const auto& message : source_messages_)
      if (message.type == atom) return true;
    return false;
  }

  XServer server_;
  xcb_connection_t* app_ = nullptr;
  xcb_connection_t* source_c_ = nullptr;
  xcb_window_t target_window_ = 0;
  xcb_window_t source_window_ = 0;
  xcb_atom_t uri_list_ = 0;
  xcb_atom_t selection_ = 0;
  // Declared before target_, which is created with this sink, so the sink is destroyed after it.
  RecordingSink sink_;
  std::optional<DropTarget> target_;
  // Served as it stands when a request is answered, so a test can change it between requests. Of
  // these three entries the target should report two paths: %20 becomes a space, and the https one
  // is dropped.
  std::string data_ = "file:///tmp/a%20b.txt\r\nhttps://example.org/x\r\nfile:///srv/c\r\n";
  std::vector<xcb_client_message_event_t> source_messages_;
  int requests_answered_ = 0;
};

TEST_F(X11Drop, DroppingFilesDeliversPendingEnteredAndSubmitted) {
  target_->set_scale_factor(2.0f);
  // The top byte of the second word carries the protocol version. Its lowest bit is 0, meaning the
  // offered types are in the last three words.
  send("XdndEnter", {source_window_, kXdndVersion << 24, uri_list_, 0, 0});
  // The pointer position is packed with x in the upper 16 bits and y in the lower: (10 << 16) | 10
  // is 655370, the point 10, 10.
  send("XdndPosition", {source_window_, 0, (10u << 16) | 10u, XCB_CURRENT_TIME, 0});
  pump([&] { return !sink_.of<FileDropEvent::Entered>().empty() && source_got("XdndStatus"); });
  auto entered = sink_.of<FileDropEvent::Entered>();
  ASSERT_EQ(entered.size(), 1u);
  EXPECT_EQ(entered[0].paths, (std::vector<std::string>{"/tmp/a b.txt", "/srv/c"}));
  ASSERT_FALSE(sink_.of<FileDropEvent::Pending>().empty());

  // Later positions only report pending; the data is not asked for again.
  send("XdndPosition", {source_window_, 0, 0, XCB_CURRENT_TIME, 0});
  send("XdndDrop", {source_window_, 0, XCB_CURRENT_TIME, 0, 0});
  pump([&] { return !sink_.of<FileDropEvent::Submit>().empty() && source_got("XdndFinished"); });
  EXPECT_EQ(requests_answered_, 1);
  EXPECT_EQ(sink_.of<FileDropEvent::Submit>().size(), 1u);
  EXPECT_FALSE(target_->drag_in_progress());
}

// No position is sent, so the sink should hold exactly two events, pending from the enter and
// exited from the leave, with no paths between them.
TEST_F(X11Drop, LeavingDeliversPendingThenExitedAndClears) {
  send("XdndEnter", {source_window_, kXdndVersion << 24, uri_list_, 0, 0});
  send("XdndLeave", {source_window_, 0, 0, 0, 0});
  pump([&] { return !sink_.of<FileDropEvent::Exited>().empty(); });
  ASSERT_EQ(sink_.events.size(), 2u);
  EXPECT_NE(std::get_if<FileDropEvent::Pending>(&std::get<FileDropEvent>(sink_.events[0]).kind), nullptr);
  EXPECT_FALSE(target_->drag_in_progress());
  EXPECT_EQ(target_->drag_type(), 0u);
}

TEST_F(X11Drop, LongTypeListsAreReadFromTheSourceInFormat32Only) {
  xcb_atom_t png = intern(source_c_, "image/png");
  // The wanted type is fourth, beyond the three that fit in the enter message.
  std::vector<xcb_atom_t> types = {png, png, png, uri_list_};
  xcb_atom_t type_list = intern(source_c_, "XdndTypeList");
  xcb_change_property(source_c_, XCB_PROP_MODE_REPLACE, source_window_, type_list, XCB_ATOM_ATOM, 32, types.size(),
                      types.data());
  xcb_flush(source_c_);
  // The low bit says the full list is in the source window's property. The three inline types are
  // all png, so uri_list_ can only be found by reading that property.
  send("XdndEnter", {source_window_, (kXdndVersion << 24) | 1u, png, png, png});
  pump([&] { return target_->drag_type() != 0; });
  EXPECT_EQ(target_->drag_type(), uri_list_);

  // The same four atoms as 16 plain bytes: only the declared format changes from 32 to 8, so a
  // different result must come from the format check.
  std::string bytes(reinterpret_cast<const char*>(types.data()), types.size() * 4);
  xcb_change_property(source_c_, XCB_PROP_MODE_REPLACE, source_window_, type_list, XCB_ATOM_ATOM, 8, bytes.size(),
                      bytes.data());
  xcb_flush(source_c_);
  send("XdndLeave", {source_window_, 0, 0, 0, 0});
  send("XdndEnter", {source_window_, (kXdndVersion << 24) | 1u, png, png, png});
  // drag_type() is also 0 after a leave. Waiting for one exit and a drag in progress makes sure
  // the second enter has been handled before the type is checked.
  pump([&] { return sink_.of<FileDropEvent::Exited>().size() == 1 && target_->drag_in_progress(); });
  EXPECT_EQ(target_->drag_type(), 0u);
}

TEST_F(X11Drop, DataThatIsNotUtf8IsAskedForAgain) {
  // The bytes 0xff and 0xfe cannot occur in valid UTF-8.
  data_ = "file:///\xff\xfe";
  send("XdndEnter", {source_window_, kXdndVersion << 24, uri_list_, 0, 0});
  send("XdndPosition", {source_window_, 0, 0, XCB_CURRENT_TIME, 0});
  // The first request must be answered before data_ changes, or the source would serve the good
  // list straight away.
  pump([&] { return requests_answered_ == 1 && source_got("XdndStatus"); });
  data_ = "file:///ok\r\n";
  send("XdndPosition", {source_window_, 0, 0, XCB_CURRENT_TIME, 0});
  pump([&] { return !sink_.of<FileDropEvent::Entered>().empty(); });
  EXPECT_EQ(requests_answered_, 2);
  // One entered event after two answers shows that the undecodable data delivered none.
  ASSERT_EQ(sink_.of<FileDropEvent::Entered>().size(), 1u);
  EXPECT_EQ(sink_.of<FileDropEvent::Entered>()[0].paths, (std::vector<std::string>{"/ok"}));
}

}  // namespace drop_target_test
}  // namespace
}  // namespace glaze::x11_input
