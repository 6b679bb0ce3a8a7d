/*
 * Runs the client side of an XIM conversation, which answers later and through callbacks. open()
 * only starts the connection: on_open sets connected_, enable() then asks for an input context,
 * and on_create_ic sets context_ready_. Forwarding, resetting and spot moves reach the server only
 * while both flags hold. Answers come back while filter() processes connection events, pass
 * through decode() where they carry text, and go to the sink with window_, the window last given
 * by enable() or forward().
 */
#include "glaze/platform/linux/x11_input/input_method.h"

#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imclient.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "foundation/utf8.h"
#include "glaze/platform/fatal.h"

namespace glaze::x11_input {

namespace {

// With pre-edit callbacks the server sends the composition text to on_preedit_draw, and the
// application draws it.
constexpr std::uint32_t kInputStyle = XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing;

xcb_xim_t* xim(void* im) { return static_cast<xcb_xim_t*>(im); }

}  // namespace

xcb_point_t ime_spot(float left, float top, float width, float height, float scale) {
  // The double is clamped before the cast, because converting an out-of-range double to an integer
  // is undefined. At scale 1.5, left 10 and width 2 give 18; a product of 60000 gives 32767.
  auto to_spot = [](double value) -> std::int16_t {
    if (!(value > 0)) return 0;  // negative and NaN
    return static_cast<std::int16_t>(std::min(value, static_cast<double>(INT16_MAX)));
  };
  return xcb_point_t{to_spot((static_cast<double>(left) + width) * scale),
                     to_spot((static_cast<double>(top) + height) * scale)};
}

// Nested in InputMethod so that these plain functions, which a C library can call, reach its
// private members. Each gets the InputMethod back from user_data.
struct InputMethod::Callbacks {
  static InputMethod* self(void* user_data) { return static_cast<InputMethod*>(user_data); }

  static void on_open(xcb_xim_t*, void* user_data) { self(user_data)->connected_ = true; }

  static void on_create_ic(xcb_xim_t*, xcb_xic_t ic, void* user_data) {
    InputMethod* method = self(user_data);
    method->context_ = ic;
    // An id of 0 means no context was made, so forward() keeps returning false.
    method->context_ready_ = ic != 0;
  }

  static void on_forward(xcb_xim_t*, xcb_xic_t, xcb_key_press_event_t* event, void* user_data) {
    self(user_data)->sink_.key_handed_back(*event);
  }

  static void on_commit(xcb_xim_t*, xcb_xic_t, uint32_t, char* text, uint32_t length, uint32_t*, size_t,
                        void* user_data) {
    InputMethod* method = self(user_data);
    // Cleared before the sink is called, so a set_spot() made from inside its commit is not
    // dropped.
    method->composing_ = false;
    method->sink_.commit(method->window_, method->decode(text, length));
  }

  static void on_preedit_draw(xcb_xim_t*, xcb_xic_t, xcb_im_preedit_draw_fr_t* frame, void* user_data) {
    InputMethod* method = self(user_data);
    std::string text = method->decode(reinterpret_cast<const char*>(frame->preedit_string),
                                      frame->length_of_preedit_string);
    // An empty frame ends the composition, and so does text that decode() rejects; the sink then
    // gets an empty string and can clear what it shows.
    method->composing_ = !text.empty();
    method->sink_.preedit(method->window_, text);
  }

  static void on_disconnected(xcb_xim_t*, void* user_data) {
    InputMethod* method = self(user_data);
    method->connected_ = false;
    method->context_ready_ = false;
  }
};

std::unique_ptr<InputMethod> InputMethod::open(xcb_connection_t* c, int screen, const std::string& modifiers,
                                               InputMethodSink& sink) {
  if (modifiers.find("@im=") == std::string::npos) return nullptr;
  std::unique_ptr<InputMethod> method(new InputMethod(sink));
  xcb_xim_t* im = xcb_xim_create(c, screen, modifiers.c_str());
  if (!im) return nullptr;
  // Stored before anything else can fail, so that the destructor closes and destroys it on the
  // early return below.
  method->im_ = im;
  static const xcb_xim_im_callback kCallbacks = [] {
    xcb_xim_im_callback callbacks{};
    callbacks.forward_event = &Callbacks::on_forward;
    callbacks.commit_string = &Callbacks::on_commit;
    callbacks.preedit_draw = &Callbacks::on_preedit_draw;
    callbacks.disconnected = &Callbacks::on_disconnected;
    return callbacks;
  }();
  // The library calls back with this raw pointer. It stays valid when the unique_ptr is returned,
  // since only the pointer moves, not the object.
  xcb_xim_set_im_callback(im, &kCallbacks, method.get());
  xcb_xim_set_use_utf8_string(im, true);
  // Success means that the attempt has begun; connected() stays false until on_open runs.
  if (!xcb_xim_open(im, &Callbacks::on_open, true, method.get())) return nullptr;
  return method;
}

InputMethod::~InputMethod() {
  if (im_) {
    xcb_xim_close(xim(im_));
    xcb_xim_destroy(xim(im_));
  }
}

std::string InputMethod::decode(const char* bytes, std::size_t length) const {
  if (!bytes || length == 0) return {};
  std::string raw(bytes, length);
  if (xcb_xim_get_encoding(xim(im_)) == XCB_XIM_UTF8_STRING) return halvo::is_valid_utf8(raw) ? raw : std::string();
  // Compound text switches character sets with escape sequences; without any it is ASCII and
  // ISO 8859-1. Servers that send UTF-8 regardless are taken at their word, since the
  // converter does not cope with text that is not compound text.
  if (raw.find('\x1b') == std::string::npos) {
    // Bytes that are not valid UTF-8 are converted as ISO 8859-1, one character each. A lone 0xE9
    // becomes 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9, the UTF-8 form of "é".
    if (halvo::is_valid_utf8(raw)) return raw;
    std::string latin1;
    for (unsigned char byte : raw) {
      if (byte < 0x80) {
        latin1.push_back(static_cast<char>(byte));
      } else {
        latin1.push_back(static_cast<char>(0xC0 | (byte >> 6)));
        latin1.push_back(static_cast<char>(0x80 | (byte & 0x3F)));
      }
    }
    return latin1;
  }
  std::size_t out_length = 0;
  char* utf8 = xcb_compound_text_to_utf8(bytes, length, &out_length);
  if (!utf8) return {};
  std::string text(utf8, out_length);
  // The converter allocates its result with malloc, so it is copied and then freed here.
  free(utf8);
  return text;
}

InputMethod::Filtered InputMethod::filter(xcb_generic_event_t* event) {
  return xcb_xim_filter_event(xim(im_), event) ? Filtered::Consumed : Filtered::NotConsumed;
}

void InputMethod::enable(xcb_window_t window, std::optional<xcb_point_t> spot) {
  if (!connected_) return;
  // Set before the request because the attribute list below passes the address of window_ as
  // client and focus window.
  window_ = window;
  std::uint32_t style = kInputStyle;
  if (spot) {
    xcb_xim_nested_list preedit = xcb_xim_create_nested_list(xim(im_), XCB_XIM_XNSpotLocation, &*spot, nullptr);
    xcb_xim_create_ic(xim(im_), &Callbacks::on_create_ic, this, XCB_XIM_XNInputStyle, &style, XCB_XIM_XNClientWindow,
                      &window_, XCB_XIM_XNFocusWindow, &window_, XCB_XIM_XNPreeditAttributes, &preedit, nullptr);
    // The list's buffer belongs to the caller and is needed only during the call above.
    free(preedit.data);
  } else {
    xcb_xim_create_ic(xim(im_), &Callbacks::on_create_ic, this, XCB_XIM_XNInputStyle, &style, XCB_XIM_XNClientWindow,
                      &window_, XCB_XIM_XNFocusWindow, &window_, nullptr);
  }
}

bool InputMethod::forward(xcb_key_press_event_t* event) {
  if (!connected_ || !context_ready_) return false;
  // A commit or pre-edit that answers this key goes to the window the key was sent to.
  window_ = event->event;
  if (!xcb_xim_forward_event(xim(im_), context_, event)) {
    log_error_at(kForwardFailed);
    return false;
  }
  return true;
}

void InputMethod::reset() {
  // Cleared even without a connection, so set_spot() works again at once; the sink is not told.
  composing_ = false;
  if (connected_ && context_ready_) xcb_xim_reset_ic(xim(im_), context_, nullptr, nullptr);
}

void InputMethod::set_spot(xcb_point_t spot) {
  if (composing_) return;
  place_candidate_window(spot);
}

void InputMethod::place_candidate_window(xcb_point_t spot) {
  if (!connected_ || !context_ready_) return;
  xcb_xim_nested_list preedit = xcb_xim_create_nested_list(xim(im_), XCB_XIM_XNSpotLocation, &spot, nullptr);
  if (!xcb_xim_set_ic_values(xim(im_), context_, nullptr, nullptr, XCB_XIM_XNPreeditAttributes, &preedit, nullptr))
    log_error_at("X11: Failed to move the input method's caret spot");
  free(preedit.data);
}

}  // namespace glaze::x11_input
