#pragma once
// The X input method client (XIM over the X transport, through xcb-imdkit): one input context
// for the window with the keyboard focus, with pre-edit callbacks and the caret spot. Key
// events the client does not consume are forwarded; the input method answers later with a
// commit, a pre-edit or the event handed back.

#include <xcb/xcb.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace glaze::x11_input {

inline constexpr const char* kForwardFailed = "X11: Failed to forward XIM event";

// The caret spot the input method gets: the bottom-right corner of the caret area (logical
// pixels) in device pixels, negative values as 0 and values beyond 16 bits held at the largest.
xcb_point_t ime_spot(float left, float top, float width, float height, float scale);

class InputMethodSink {
 public:
  virtual ~InputMethodSink() = default;
  virtual void commit(xcb_window_t window, const std::string& text) = 0;
  virtual void preedit(xcb_window_t window, const std::string& text) = 0;
  virtual void key_handed_back(const xcb_key_press_event_t& event) = 0;
};

class InputMethod {
 public:
  // `modifiers` is XMODIFIERS ("@im=name"); none when it names no input method.
  static std::unique_ptr<InputMethod> open(xcb_connection_t* c, int screen, const std::string& modifiers,
                                           InputMethodSink& sink);
  ~InputMethod();
  InputMethod(const InputMethod&) = delete;
  InputMethod& operator=(const InputMethod&) = delete;

  enum class Filtered { Consumed, NotConsumed };
  // Every event of the connection passes here first.
  Filtered filter(xcb_generic_event_t* event);
  bool connected() const { return connected_; }
  bool composing() const { return composing_; }
  bool has_context() const { return context_ready_; }

  // On focus in: an input context for `window`, with the caret spot when one is known.
  void enable(xcb_window_t window, std::optional<xcb_point_t> spot);
  // Forwards a key press or release that was not consumed; false when it could not be.
  bool forward(xcb_key_press_event_t* event);
  // Ends composition (focus loss, a button press while composing).
  void reset();
  // A caret move: ignored while composing.
  void set_spot(xcb_point_t spot);
  // Moves the candidate window of the composition in progress: sent while composing too.
  void place_candidate_window(xcb_point_t spot);

  struct Callbacks;

 private:
  InputMethod(InputMethodSink& sink) : sink_(sink) {}
  std::string decode(const char* bytes, std::size_t length) const;

  InputMethodSink& sink_;
  void* im_ = nullptr;  // xcb_xim_t
  std::uint16_t context_ = 0;
  bool context_ready_ = false;
  bool connected_ = false;
  bool composing_ = false;
  xcb_window_t window_ = 0;
};

}  // namespace glaze::x11_input
