/*
 * Runs a small XIM server over an X connection of its own, so that a test's client has an input
 * method to talk to. The constructor connects, creates a window and opens the input method on it;
 * events then go through handle(), called by the test's own loop or by the thread that
 * serve_in_background() starts. The library answers by calling on_request, which logs context
 * requests and replies to forwarded keys. The log is guarded by a mutex and the key count is
 * atomic, so both can be read while the thread runs.
 */
#include "testing/xim/input_method_server.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <xcb-imdkit/imdkit.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace halvo::testing {

struct InputMethodServerCallbacks {
  static void on_request(xcb_im_t* im, xcb_im_client_t*, xcb_im_input_context_t* ic,
                         const xcb_im_packet_header_fr_t* header, void*, void* arg, void* user_data) {
    auto* self = static_cast<InputMethodServerStandIn*>(user_data);
    switch (header->major_opcode) {
      case XCB_XIM_CREATE_IC:
        self->record(InputMethodServerStandIn::Request::CreateContext, ic);
        return;
      case XCB_XIM_SET_IC_VALUES:
        self->record(InputMethodServerStandIn::Request::SetValues, ic);
        return;
      case XCB_XIM_FORWARD_EVENT:
        break;
      default:
        return;
    }
    // Counts presses and releases alike, including the keys consumed below.
    ++self->forwarded_;
    auto* key = static_cast<xcb_key_press_event_t*>(arg);
    // The top bit marks an event that came through SendEvent, so it is masked off before
    // comparing: 0x82 becomes 2, XCB_KEY_PRESS.
    bool press = (key->response_type & ~0x80) == XCB_KEY_PRESS;
    if (press && key->detail == kInputMethodPreeditKeyCode) {
      send_preedit(im, ic, "か");
    } else if (press && key->detail == kInputMethodCommitKeyCode) {
      // The empty pre-edit goes first, so the client has dropped the provisional text before the
      // committed text arrives.
      send_preedit(im, ic, "");
      xcb_im_commit_string(im, ic, XCB_XIM_LOOKUP_CHARS, "あ", std::strlen("あ"), 0);
    } else {
      // Releases of the two special keys come here too, since only their presses are consumed.
      xcb_im_forward_event(im, ic, key);
    }
  }

  static void send_preedit(xcb_im_t* im, xcb_im_input_context_t* ic, const char* utf8) {
    std::size_t length = std::strlen(utf8);
    // One entry for each UTF-8 byte, not each character: "か" gives 3. At least one is kept so that
    // data() points at an element even for the empty string.
    std::vector<std::uint32_t> feedback(std::max<std::size_t>(1, length), 0);
    xcb_im_preedit_draw_fr_t frame{};
    frame.status = length ? 0 : 1;
    frame.length_of_preedit_string = static_cast<std::uint16_t>(length);
    frame.preedit_string = reinterpret_cast<std::uint8_t*>(const_cast<char*>(utf8));
    frame.feedback_array.size = static_cast<std::uint32_t>(length ? feedback.size() : 0);
    frame.feedback_array.items = feedback.data();
    xcb_im_preedit_start_callback(im, ic);
    xcb_im_preedit_draw_callback(im, ic, &frame);
  }
};

InputMethodServerStandIn::InputMethodServerStandIn(const std::string& name) {
  c_ = xcb_connect(nullptr, &screen_);
  // Leaves im_ null and opened_ false, which makes serve_in_background() do nothing and the
  // destructor skip the input method calls.
  if (xcb_connection_has_error(c_)) return;
  auto* screen = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
  window_ = xcb_generate_id(c_);
  xcb_create_window(c_, XCB_COPY_FROM_PARENT, window_, screen->root, 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                    XCB_COPY_FROM_PARENT, 0, nullptr);
  static std::uint32_t styles[] = {XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing};
  static xcb_im_styles_t style_list = {1, styles};
  // Its strings go out as UTF-8 bytes whatever encoding was agreed, as several input methods do.
  static char utf8[] = "UTF8_STRING";
  static char compound[] = "COMPOUND_TEXT";
  static xcb_im_encoding_t encodings[] = {utf8, compound};
  static xcb_im_encodings_t encoding_list = {2, encodings};
  im_ = xcb_im_create(c_, screen_, window_, name.c_str(), XCB_IM_ALL_LOCALES, &style_list, nullptr, nullptr,
                      &encoding_list, 0, &InputMethodServerCallbacks::on_request, this);
  opened_ = im_ && xcb_im_open_im(im_);
}

InputMethodServerStandIn::~InputMethodServerStandIn() {
  // The thread uses both im_ and c_, so it is woken through the eventfd and joined before either
  // is released.
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    (void)::write(stop_.get(), &one, sizeof one);
    thread_.join();
  }
  if (opened_) xcb_im_close_im(im_);
  if (im_) xcb_im_destroy(im_);
  xcb_disconnect(c_);
}

void InputMethodServerStandIn::handle(xcb_generic_event_t* event) { xcb_im_filter_event(im_, event); }

void InputMethodServerStandIn::serve_in_background() {
  if (thread_.joinable() || !opened_) return;
  stop_ = halvo::UniqueFd(::eventfd(0, EFD_CLOEXEC));
  thread_ = std::thread([this] { serve(); });
}

void InputMethodServerStandIn::serve() {
  for (;;) {
    // Events xcb has already read into its queue no longer make the socket readable, so the queue
    // is emptied before poll sleeps.
    while (auto* event = xcb_poll_for_event(c_)) {
      handle(event);
      std::free(event);
    }
    xcb_flush(c_);
    if (xcb_connection_has_error(c_)) return;
    pollfd fds[2] = {{xcb_get_file_descriptor(c_), POLLIN, 0}, {stop_.get(), POLLIN, 0}};
    if (::poll(fds, 2, 100) < 0) continue;
    if (fds[1].revents & POLLIN) return;
  }
}

void InputMethodServerStandIn::record(Request request, void* context) {
  auto* ic = static_cast<xcb_im_input_context_t*>(context);
  std::optional<xcb_point_t> spot;
  // An unset spot stays nullopt, which tells a client that never gave one from a client that gave
  // (0, 0).
  if (xcb_im_input_context_get_preedit_attr_mask(ic) & XCB_XIM_XNSpotLocation_MASK)
    spot = xcb_im_input_context_get_preedit_attr(ic)->spot_location;
  std::lock_guard lock(mutex_);
  received_.push_back(Received{request, spot});
}

std::vector<InputMethodServerStandIn::Received> InputMethodServerStandIn::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

}  // namespace halvo::testing
