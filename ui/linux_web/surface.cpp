/*
 * Shows a web renderer's page as an image inside the window and passes mouse, keyboard, clipboard
 * and input method events back to it. A task started by the constructor takes a snapshot of the
 * renderer's state, decodes a new frame in the background, applies it on the app side and then
 * sleeps until the revision moves on. The renderer's state is shared and read under its lock or
 * through snapshots. Each prepaint records the viewport's bounds, which the mouse and text
 * rectangle code use to convert between window and page coordinates. Copying is a request whose
 * answer a later prepaint collects.
 */
#include "ui/linux_web/surface.h"

#include <cmath>
#include <limits>

#include "glaze/elements/canvas.h"
#include "glaze/elements/div.h"
#include "glaze/elements/image_element.h"
#include "glaze/elements/text_element.h"
#include "glaze/image/image_decoding.h"
#include "glaze/image/object_fit.h"
#include "glaze/window/window_input_view.h"

namespace halvo::ui::linux_web {

namespace web = halvo::linux_web;

namespace {

// Sleeps until the renderer's revision differs from the one last applied. The waker is stored
// while the state lock is held, so a change made after the check still wakes the task.
class RevisionChange : public glaze::LeafAwaiter<RevisionChange> {
 public:
  RevisionChange(web::WebRenderer renderer, std::uint64_t seen) : renderer_(std::move(renderer)), seen_(seen) {}
  glaze::Poll poll(const glaze::Waker& waker) {
    auto locked = renderer_.lock();
    if (locked->revision != seen_) return glaze::Poll::Ready;
    // The closure keeps its own copy of the waker, because the reference passed to poll need not
    // outlive the call.
    renderer_.signal().store([kept = glaze::Waker(waker)] { kept.wake(); });
    return glaze::Poll::Pending;
  }
  // Waking carries no value: the task takes a fresh snapshot at the top of its loop instead.
  void take() {}

 private:
  web::WebRenderer renderer_;
  std::uint64_t seen_;
};

// The pairs are copied, since the elements of an initializer list are const and cannot be moved
// from.
json::Value object(std::initializer_list<std::pair<const char*, json::Value>> members) {
  json::Value::Object out;
  for (const auto& [key, value] : members) out.push_back({key, value});
  return json::Value::object(std::move(out));
}

}  // namespace

// Turns a keystroke name into the key name and Windows key code that the DevTools protocol
// expects. Listed names are translated, and other names pass through unchanged with a code taken
// from their first byte.
DevToolsKey devtools_key(std::string_view key) {
  static constexpr std::pair<std::string_view, std::pair<std::string_view, int>> kNamed[] = {
      {"enter", {"Enter", 13}},     {"backspace", {"Backspace", 8}}, {"delete", {"Delete", 46}},
      {"left", {"ArrowLeft", 37}},  {"right", {"ArrowRight", 39}},   {"up", {"ArrowUp", 38}},
      {"down", {"ArrowDown", 40}},  {"tab", {"Tab", 9}},             {"escape", {"Escape", 27}},
      {"home", {"Home", 36}},       {"end", {"End", 35}},            {"pageup", {"PageUp", 33}},
      {"pagedown", {"PageDown", 34}}, {"space", {" ", 32}}};
  for (const auto& [name, mapped] : kNamed)
    if (name == key) return {std::string(mapped.first), mapped.second};
  int code = 0;
  if (!key.empty() && static_cast<unsigned char>(key.front()) < 0x80) {
    char c = key.front();
    // Letter codes are those of the capitals, so "c" gives 99 - 97 + 65 = 67. An empty name or one
    // that starts with a non-ASCII character keeps code 0.
    code = (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  }
  return {std::string(key), code};
}

// Cuts UTF-8 text by offsets counted in UTF-16 units, as input methods give them. For "a", an
// emoji and "b", the boundaries in units are 0, 1, 3, 4 and in bytes 0, 1, 5, 6. Units 1 to 3
// therefore return the emoji's four bytes, while 2 to 3 returns nothing because 2 falls inside its
// surrogate pair.
std::optional<std::string> utf16_slice(std::string_view text, std::uint64_t start, std::uint64_t end) {
  if (start > end) return std::nullopt;
  std::optional<std::size_t> from, to;
  std::uint64_t units = 0;
  std::size_t i = 0;
  auto boundary = [&](std::size_t at) {
    if (units == start && !from) from = at;
    if (units == end && !to) to = at;
  };
  while (i < text.size()) {
    boundary(i);
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The lead byte gives the character's length, which relies on the text being valid UTF-8.
    std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    // Four-byte characters lie above U+FFFF and take two UTF-16 units; the shorter ones take one.
    units += length == 4 ? 2 : 1;
    i += length;
  }
  // The loop tests positions before each character, so the end of the text needs its own test. The
  // clamp keeps the offset in range when a cut-off last character would carry it past the end.
  boundary(std::min(i, text.size()));
  if (!from || !to) return std::nullopt;
  return std::string(text.substr(*from, *to - *from));
}

// Rounds a logical length to a whole side between 1 and the largest 32-bit value: 2.5 gives 3,
// while 0.4, a negative number and NaN give 1.
std::uint32_t viewport_side(float logical) {
  if (std::isnan(logical) || logical < 0) return 1;
  double rounded = std::round(double(logical));  // halves away from zero
  if (rounded < 1) rounded = 1;
  // Converting a double that does not fit the integer type is undefined, so large values and
  // infinity are capped before the cast.
  if (rounded >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(rounded);
}

// Runs on the background executor and touches no entity. An absent frame gives neither image nor
// error, which apply_intake takes as an order to clear the view.
LinuxWebSurface::Decoded decode_frame(const web::PngBuffer& png) {
  LinuxWebSurface::Decoded decoded;
  if (!png) return decoded;
  // The raster decoder hands back blue, green, red, alpha bytes: the order the atlas takes.
  auto frame = glaze::decode_raster_frames(*png, glaze::ImageFormat::Png);
  if (!frame) {
    decoded.error = std::string(kFrameUndecodable);
    return decoded;
  }
  frame->delay = {};
  std::vector<glaze::ImageFrame> frames;
  frames.push_back(std::move(*frame));
  decoded.image = std::make_shared<glaze::RenderImage>(std::move(frames), 1.0f);
  return decoded;
}

LinuxWebSurface::LinuxWebSurface(web::WebRenderer renderer, glaze::Context<LinuxWebSurface>& cx)
    : focus_handle_(cx.focus_handle()), renderer_(std::move(renderer)) {
  // The image goes through drop_image, which needs the app, both here and when a newer frame
  // replaces it.
  release_ = cx.on_release([](LinuxWebSurface& surface, glaze::App& app) {
    if (surface.image_) glaze::drop_image(app, std::move(surface.image_));
  });
  auto background = cx.app().background_executor();
  web::WebRenderer watched = renderer_;
  // The task holds a weak handle and copies of the executor and the renderer. It must not capture
  // this: the object is still being constructed and is handed to new_entity by value, and a strong
  // handle would keep the surface from being released.
  frame_task_ = cx.spawn([background, watched](glaze::WeakEntity<LinuxWebSurface> weak,
                                               glaze::AsyncApp app) -> glaze::Future<void> {
    for (;;) {
      web::WebRendererState first = web::snapshot(watched);
      // Set inside the nested updates alone, so it stays false when the app or the surface is gone
      // and the task then ends.
      bool alive = false;
      bool changed = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>&) {
          alive = true;
          changed = first.frame != s.shown_frame_;
        });
      });
      if (!alive) co_return;
      // Three outcomes are told apart: no result means the frame did not change, an empty result
      // means the page no longer has one, and a filled result carries an image or an error.
      std::optional<Decoded> result;
      if (changed && first.frame) {
        web::PngBuffer png = first.frame;
        // A named job: g++ 12 destroys a lambda that is a temporary of a co_await operand twice.
        auto decode = background.spawn([png] { return decode_frame(png); });
        result = co_await std::move(decode);
      } else if (changed) {
        result = Decoded{};
      }
      bool applied = false;
      bool pending_frame = false;
      std::uint64_t seen = 0;
      alive = false;
      (void)app.update([&](glaze::App& a) {
        (void)weak.update(a, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) {
          // Tested a second time because the surface may have been released while the frame was
          // being decoded.
          alive = true;
          applied = s.apply_intake(first, std::move(result), scx);
          seen = s.seen_revision_;
          // A frame that arrived during the decode is already covered by the revision just
          // recorded. If frame A came with revision 7 and B with 8, A is applied with revision 8
          // as seen, and waiting for a change from 8 would leave A on screen.
          pending_frame = web::snapshot(s.renderer_).frame != s.shown_frame_;
        });
      });
      if (!alive) co_return;
      // A refused or outdated result starts the loop again at once, with a fresh snapshot, instead
      // of sleeping.
      if (!applied || pending_frame) continue;
      co_await RevisionChange(watched, seen);
    }
  });
}

glaze::Entity<LinuxWebSurface> LinuxWebSurface::create(glaze::App& app, web::WebRenderer renderer) {
  return app.new_entity<LinuxWebSurface>(
      [&](glaze::Context<LinuxWebSurface>& cx) { return LinuxWebSurface(std::move(renderer), cx); });
}

// Applies a decoded frame if it still suits the renderer's present state. On false nothing in the
// surface has changed, and the task tries again.
bool LinuxWebSurface::apply_intake(const web::WebRendererState& first, std::optional<Decoded> result,
                                   glaze::Context<LinuxWebSurface>& cx) {
  web::WebRendererState fresh = web::snapshot(renderer_);
  // Decoding takes time, so the result is stale if the generation moved on, if the page stopped
  // being ready, or if a frame turned up where there was none.
  if (fresh.generation != first.generation || (first.frame && !fresh.ready) || (!first.frame && fresh.frame))
    return false;
  // Recorded even when no frame changed, since a revision may bring just a new error or text input
  // state.
  seen_revision_ = fresh.revision;
  if (result) {
    if (image_) glaze::drop_image(cx.app(), std::move(image_));
    image_.reset();
    // Set for undecodable frames as well; otherwise the task would see the same frame as changed
    // and decode it over and over.
    shown_frame_ = first.frame;
    frame_serial_ = web::saturating_next(frame_serial_);
    frame_generation_ = first.generation;
    // The recorded pair refers to the previous image, so it is void until the next paint.
    painted_frame_.reset();
    if (!result->error) {
      image_ = std::move(result->image);
      frame_error_.reset();
    } else {
      frame_error_ = std::move(result->error);
    }
  }
  // The renderer's own error takes precedence over a decoding or painting error.
  status_ = fresh.error ? fresh.error : frame_error_;
  // An edit's outcome arrives later than the edit. The first snapshot with text input or an input
  // error settles it, and an absent error clears the message.
  if (awaiting_input_result_ && (fresh.text_input || fresh.input_error)) {
    input_status_ = fresh.input_error;
    awaiting_input_result_ = false;
  }
  cx.notify();
  return true;
}

glaze::AnyElement LinuxWebSurface::render(glaze::Window&, glaze::Context<LinuxWebSurface>& cx) {
  auto weak = cx.weak_entity();
  // Handlers go through a weak handle, so an event that arrives after the surface is released does
  // nothing.
  auto in_surface = [weak](glaze::App& app, auto&& f) {
    if (auto strong = weak.upgrade()) strong->update(app, f);
  };
  auto root = glaze::div()
                  .id(glaze::ElementId::name("linux.web.viewport"))
                  .size_full()
                  .track_focus(focus_handle_)
                  .on_mouse_down(glaze::MouseButton::Left,
                                 [in_surface](const glaze::MouseDownEvent& e, glaze::Window& w, glaze::App& app) {
                                   in_surface(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) {
                                     s.mouse_down(e, w, scx);
                                   });
                                   app.stop_propagation();
                                 })
                  .on_mouse_up(glaze::MouseButton::Left,
                               [in_surface](const glaze::MouseUpEvent& e, glaze::Window& w, glaze::App& app) {
                                 in_surface(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) {
                                   s.mouse_up(e, w, scx);
                                 });
                                 app.stop_propagation();
                               })
                  .on_mouse_move([in_surface](const glaze::MouseMoveEvent& e, glaze::Window& w, glaze::App& app) {
                    in_surface(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) {
                      s.mouse_move(e, w, scx);
                    });
                  })
                  .on_scroll_wheel([in_surface](const glaze::ScrollWheelEvent& e, glaze::Window& w, glaze::App& app) {
                    in_surface(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) {
                      s.scroll_wheel(e, w, scx);
                    });
                    app.stop_propagation();
                  })
                  .on_key_down([in_surface](const glaze::KeyDownEvent& e, glaze::DispatchPhase phase, glaze::Window& w,
                                            glaze::App& app) {
                    // The handler is called in more than one dispatch phase; acting in the bubble
                    // phase alone keeps a key from being sent twice.
                    if (phase != glaze::DispatchPhase::Bubble) return;
                    bool taken = false;
                    in_surface(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) {
                      taken = s.key_down(e, w, scx);
                    });
                    // A key the surface declines travels on, so shortcuts handled elsewhere in the
                    // app still work.
                    if (taken) app.stop_propagation();
                  });
  auto entity = cx.entity();
  (void)std::move(root).child(glaze::canvas<std::monostate>(
      [entity](glaze::Bounds<float> bounds, glaze::Window& window, glaze::App& app) {
        entity.update(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) { s.prepaint(bounds, window, scx); });
        return std::monostate{};
      },
      [entity](glaze::Bounds<float> bounds, std::monostate&, glaze::Window& window, glaze::App& app) {
        entity.update(app, [&](LinuxWebSurface& s, glaze::Context<LinuxWebSurface>& scx) { s.paint(bounds, window, scx); });
      }));
  for (const auto* message : {&status_, &input_status_})
    if (*message) (void)std::move(root).child(glaze::div().p(glaze::DefiniteLength::px(16)).child(glaze::SharedString(**message)));
  return glaze::into_any_element(std::move(root));
}

// Collects a copy answer, then records the viewport and tells the renderer its size. It runs
// before paint, which uses the candidate frame stored here.
void LinuxWebSurface::prepaint(glaze::Bounds<float> bounds, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx) {
  auto token = window.candidate_frame_token();
  candidate_frame_ = token ? std::optional(*token) : std::nullopt;
  {
    auto locked = renderer_.lock();
    // Taking the reply out of the shared state means it is handled once. The surrounding block
    // gives up the lock before the resize below locks again.
    auto reply = std::exchange(locked->selection, std::nullopt);
    if (reply) {
      // Any reply uses up the pending copy, matching or not.
      auto pending = std::exchange(pending_copy_, std::nullopt);
      bool focused = window.focus_id() == focus_handle_.id();
      // The clipboard is written only if this is the answer to the latest request, from the same
      // generation, while the page is ready and visible and the surface still has the focus. A
      // late answer must not overwrite what the user has copied elsewhere since.
      if (pending && pending->request == reply->request && pending->generation == reply->generation &&
          reply->generation == locked->generation && locked->ready && locked->visible && focused) {
        if (reply->ok())
          cx.app().platform().write_to_clipboard(glaze::ClipboardItem::new_string(reply->text()));
        else
          input_status_ = reply->text();
        cx.notify();
      }
    }
  }
  viewport_bounds_ = bounds;
  SentViewport viewport{viewport_side(bounds.size.width), viewport_side(bounds.size.height), window.scale_factor()};
  // Painting happens far more often than resizing, so an unchanged size and scale sends nothing.
  if (viewport == sent_viewport_) return;
  sent_viewport_ = viewport;
  auto locked = renderer_.lock();
  (void)web::send_resize_locked(renderer_, locked.state, viewport.width, viewport.height, viewport.scale);
}

void LinuxWebSurface::paint(glaze::Bounds<float> bounds, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx) {
  if (window.focus_id() == focus_handle_.id())
    window.register_input_handler(focus_handle_.id(),
                                  std::make_unique<glaze::ViewInputHandler<LinuxWebSurface>>(cx.entity(), bounds),
                                  cx.app());
  // Cleared before the early returns, so a paint without an image or with a failed upload leaves
  // no frame marked as painted.
  painted_frame_.reset();
  if (!image_) return;
  auto image = image_;
  glaze::Bounds<float> fitted = glaze::get_bounds(glaze::ObjectFit::Contain, bounds, image->size(0));
  auto painted = window.paint_image(
      fitted, glaze::Corners<float>::all(0), image->id(), 0,
      [image]() -> halvo::Result<std::optional<glaze::AtlasUpload>> {
        glaze::Size<int> size = image->size(0);
        return glaze::AtlasUpload{{size.width, size.height}, image->as_bytes(0)};
      },
      false);
  if (!painted) {
    // Reported once. The notify asks for another render, so without this test a lasting failure
    // would request renders without end.
    if (!frame_error_) {
      frame_error_ = std::string(kRasterUnpainted);
      status_ = frame_error_;
      cx.notify();
    }
    return;
  }
  if (candidate_frame_)
    painted_frame_ = std::pair(*candidate_frame_, frame_serial_);
}

// Converts a window position to one relative to the viewport, with the edges counted as inside.
// With the origin at (100, 50), the point (130, 70) becomes (30, 20).
std::optional<glaze::Point<float>> LinuxWebSurface::local(glaze::Point<float> p) const {
  const auto& b = viewport_bounds_;
  if (p.x < b.origin.x || p.x > b.origin.x + b.size.width || p.y < b.origin.y || p.y > b.origin.y + b.size.height)
    return std::nullopt;
  return glaze::Point<float>{p.x - b.origin.x, p.y - b.origin.y};
}

// The protocol's buttons value is a bit mask of what is held, 1 being the left button, while
// button names the one that changed.
void LinuxWebSurface::send_mouse(std::string_view type, std::string_view button, int buttons, std::uint64_t clicks,
                                 glaze::Point<float> at) {
  (void)web::send_input(renderer_, "Input.dispatchMouseEvent",
                        object({{"type", json::Value(type)},
                                {"x", json::Value(double(at.x))},
                                {"y", json::Value(double(at.y))},
                                {"button", json::Value(button)},
                                {"buttons", json::Value(buttons)},
                                {"clickCount", json::Value(clicks)}}));
}

void LinuxWebSurface::mouse_down(const glaze::MouseDownEvent& e, glaze::Window& window, glaze::Context<LinuxWebSurface>&) {
  // New input withdraws an unanswered copy, because the selection it asked about may no longer be
  // the one on the page. The other mouse handlers, plain keys and edits do the same.
  pending_copy_.reset();
  auto at = local(e.position);
  if (!at) return;
  window.focus(focus_handle_.id());
  send_mouse("mousePressed", "left", 1, e.click_count, *at);
}

void LinuxWebSurface::mouse_up(const glaze::MouseUpEvent& e, glaze::Window&, glaze::Context<LinuxWebSurface>&) {
  pending_copy_.reset();
  if (auto at = local(e.position)) send_mouse("mouseReleased", "left", 0, e.click_count, *at);
}

void LinuxWebSurface::mouse_move(const glaze::MouseMoveEvent& e, glaze::Window&, glaze::Context<LinuxWebSurface>&) {
  pending_copy_.reset();
  auto at = local(e.position);
  if (!at) return;
  // Reporting the held button during a move lets the page treat it as a drag, for instance to
  // select text.
  bool held = e.pressed_button == glaze::MouseButton::Left;
  send_mouse("mouseMoved", held ? "left" : "none", held ? 1 : 0, 0, *at);
}

void LinuxWebSurface::scroll_wheel(const glaze::ScrollWheelEvent& e, glaze::Window&, glaze::Context<LinuxWebSurface>&) {
  pending_copy_.reset();
  auto at = local(e.position);
  if (!at) return;
  // Line deltas are scaled to pixels and pixel deltas are taken as they are. The sign is reversed
  // on sending, so a vertical delta of 10 pixels goes out as -10.
  float factor = e.delta.kind == glaze::ScrollDelta::Kind::Lines ? kWheelLinePixels : 1;
  (void)web::send_input(renderer_, "Input.dispatchMouseEvent",
                        object({{"type", "mouseWheel"},
                                {"x", json::Value(double(at->x))},
                                {"y", json::Value(double(at->y))},
                                {"deltaX", json::Value(-double(e.delta.delta.x * factor))},
                                {"deltaY", json::Value(-double(e.delta.delta.y * factor))}}));
}

// Returns whether the key was used here. Alt and platform combinations and four Ctrl shortcuts are
// left to the app, Ctrl+C and Ctrl+V go through the system clipboard, and the rest is sent to the
// page.
bool LinuxWebSurface::key_down(const glaze::KeyDownEvent& e, glaze::Window&, glaze::Context<LinuxWebSurface>& cx) {
  const auto& m = e.keystroke.modifiers;
  const std::string& key = e.keystroke.key;
  if (m.alt || m.platform) return false;
  if (m.control) {
    if (key == "l" || key == "t" || key == "w" || key == "r") return false;
    if (key == "c") {
      copy_request(cx);
      return true;
    }
    if (key == "v") {
      paste(cx);
      return true;
    }
  } else if (e.keystroke.key_char) {
    // Sending it here as well would type the character twice.
    return false;  // its text comes through the input method
  }
  // Placed after the copy branch, so that Ctrl+C does not cancel the request it has just made.
  pending_copy_.reset();
  DevToolsKey mapped = devtools_key(key);
  // These are the protocol's modifier bits, so Ctrl with Shift gives 10. Alt and the platform key
  // have already returned above.
  int modifiers = (m.shift ? 8 : 0) + (m.control ? 2 : 0);
  // Both halves of the press are sent together, since the surface listens for key-down alone.
  for (const char* type : {"keyDown", "keyUp"})
    (void)web::send_input(renderer_, "Input.dispatchKeyEvent",
                          object({{"type", type},
                                  {"key", json::Value(mapped.key)},
                                  {"windowsVirtualKeyCode", json::Value(mapped.code)},
                                  {"modifiers", json::Value(modifiers)}}));
  return true;
}

// Asks the page for its selection; the text is not available yet when this returns. The request
// number and generation are kept so that prepaint can recognise the answer.
void LinuxWebSurface::copy_request(glaze::Context<LinuxWebSurface>& cx) {
  copy_requests_ = web::saturating_next(copy_requests_);
  input_status_.reset();
  {
    auto locked = renderer_.lock();
    if (!locked->visible || !locked->ready) {
      input_status_ = std::string(kPageUnavailable);
    } else {
      web::WebCommand command;
      command.add("kind", "selection")
          .add("request", json::Value(copy_requests_))
          .add("generation", json::Value(locked->generation))
          .add("input_sequence", json::Value(locked->input_sequence));
      // Sent and noted while the lock is held, so the generation stored is the one in the command.
      if (auto sent = renderer_.send(command))
        pending_copy_ = PendingCopy{copy_requests_, locked->generation};
      else
        input_status_ = sent.error().message;
    }
  }
  cx.notify();
}

void LinuxWebSurface::paste(glaze::Context<LinuxWebSurface>& cx) {
  pending_copy_.reset();
  auto item = cx.app().platform().read_from_clipboard();
  auto text = item ? item->text() : std::nullopt;
  // An empty clipboard or one without text leaves the page's content alone, where an empty edit
  // could delete the selection.
  if (!text || text->empty()) return;
  edit(std::nullopt, *text, false, std::nullopt, cx);
}

// The common path for pasting, typing and composing. Marked text is a composition still in
// progress, and an absent range is passed on as absent.
void LinuxWebSurface::edit(std::optional<glaze::Utf16Range> range, const std::string& text, bool marked,
                           std::optional<glaze::Utf16Range> selected, glaze::Context<LinuxWebSurface>& cx) {
  pending_copy_.reset();
  auto convert = [](std::optional<glaze::Utf16Range> r) -> std::optional<web::Range16> {
    if (!r) return std::nullopt;
    return web::Range16{r->start, r->end};
  };
  auto sent = web::send_edit_command(renderer_, convert(range), text, marked, convert(selected));
  input_status_ = sent ? std::nullopt : std::optional(sent.error().message);
  // Set only after a successful send: a send error is shown at once and must not be cleared by the
  // next snapshot.
  awaiting_input_result_ = bool(sent);
  cx.notify();
}

// Answers from the last text state the renderer reported, so it can lag behind an edit just sent.
// There is no selection when no text input has been observed.
std::optional<glaze::InputSelection> LinuxWebSurface::selected_range(bool, glaze::Window&,
                                                                     glaze::Context<LinuxWebSurface>&) {
  auto observed = web::snapshot(renderer_).text_input;
  if (!observed) return std::nullopt;
  return glaze::InputSelection{{observed->start, observed->end}, observed->reversed};
}

std::optional<glaze::Utf16Range> LinuxWebSurface::marked_range(glaze::Window&, glaze::Context<LinuxWebSurface>&) {
  auto observed = web::snapshot(renderer_).text_input;
  if (!observed || !observed->marked) return std::nullopt;
  return glaze::Utf16Range{observed->marked->first, observed->marked->second};
}

std::optional<std::string> LinuxWebSurface::text_in_range(glaze::Utf16Range range,
                                                          std::optional<glaze::Utf16Range>& adjusted, glaze::Window&,
                                                          glaze::Context<LinuxWebSurface>&) {
  auto observed = web::snapshot(renderer_).text_input;
  if (!observed) return std::nullopt;
  auto slice = utf16_slice(observed->text, range.start, range.end);
  // The adjusted range is set only when the exact range could be cut; offsets are not moved to a
  // nearby boundary.
  if (slice) adjusted = range;
  return slice;
}

void LinuxWebSurface::replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window&,
                                    glaze::Context<LinuxWebSurface>& cx) {
  edit(range, text, false, std::nullopt, cx);
}

void LinuxWebSurface::replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                                             std::optional<glaze::Utf16Range> new_selection, glaze::Window&,
                                             glaze::Context<LinuxWebSurface>& cx) {
  edit(range, text, true, new_selection, cx);
}

// Ends a composition by sending the marked text again as ordinary text, so what was composed stays
// in the page. Without marked text nothing is sent.
void LinuxWebSurface::unmark(glaze::Window&, glaze::Context<LinuxWebSurface>& cx) {
  auto observed = web::snapshot(renderer_).text_input;
  if (!observed || !observed->marked) return;
  auto slice = utf16_slice(observed->text, observed->marked->first, observed->marked->second);
  if (!slice) return;
  edit(std::nullopt, *slice, false, std::nullopt, cx);
}

// Rectangles are known for just two ranges, the selection and the marked text, so another range
// gets no answer. The result is in window coordinates.
std::optional<glaze::Bounds<float>> LinuxWebSurface::bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float>,
                                                                     glaze::Window&, glaze::Context<LinuxWebSurface>&) {
  auto observed = web::snapshot(renderer_).text_input;
  if (!observed) return std::nullopt;
  std::optional<std::array<float, 4>> rect;
  if (range.start == observed->start && range.end == observed->end)
    rect = observed->bounds;
  else if (observed->marked && range.start == observed->marked->first && range.end == observed->marked->second)
    rect = observed->marked_bounds;
  if (!rect) return std::nullopt;
  auto [x, y, width, height] = *rect;
  // The numbers come from the page, so they are checked first. A width of 0 is allowed, as for a
  // caret, and is widened to 1 below.
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height) || height <= 0 ||
      width < 0)
    return std::nullopt;
  glaze::Bounds<float> out{{x + viewport_bounds_.origin.x, y + viewport_bounds_.origin.y}, {std::max(width, 1.0f), height}};
  const auto& v = viewport_bounds_;
  // The overlap is the smaller right edge minus the larger left edge. For a viewport from 100 to
  // 500 and a rectangle starting at 520 it is -20, so a text position scrolled out of view gives
  // no rectangle.
  float overlap_x = std::min(out.origin.x + out.size.width, v.origin.x + v.size.width) - std::max(out.origin.x, v.origin.x);
  float overlap_y =
      std::min(out.origin.y + out.size.height, v.origin.y + v.size.height) - std::max(out.origin.y, v.origin.y);
  if (overlap_x <= 0 || overlap_y <= 0) return std::nullopt;
  return out;
}

std::optional<std::size_t> LinuxWebSurface::index_at_point(glaze::Point<float>, glaze::Window&,
                                                           glaze::Context<LinuxWebSurface>&) {
  // The observed text state has no positions for single characters, so a point cannot be turned
  // into an index.
  return std::nullopt;
}

}  // namespace halvo::ui::linux_web
