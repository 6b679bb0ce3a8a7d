#pragma once
// The view that shows one web renderer's page: it decodes each new PNG frame off the main thread
// and paints it fitted into its viewport, tells the renderer the viewport's logical size and
// scale, and turns pointer, wheel, key, copy, paste and input-method events into renderer
// commands. It never talks to the worker process itself: it reads the renderer's shared state
// and sends through the renderer's senders.
//
//   auto surface = ui::linux_web::LinuxWebSurface::create(app, std::move(renderer));
//   // render it as a child element of the page's view

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "glaze/app/context.h"
#include "glaze/app/task.h"
#include "glaze/image/render_image.h"
#include "glaze/keymap/focus.h"
#include "glaze/platform/input.h"
#include "glaze/platform/input_handler.h"
#include "glaze/renderer/candidate_frame.h"
#include "glaze/window/element.h"
#include "glaze/window/window.h"
#include "platform/linux_web/renderer.h"

namespace halvo::ui::linux_web {

inline constexpr std::string_view kFrameUndecodable = "The page image could not be decoded.";
inline constexpr std::string_view kRasterUnpainted = "The page raster could not be painted.";
inline constexpr std::string_view kPageUnavailable = "The selected page is unavailable.";
inline constexpr float kWheelLinePixels = 20;

struct PendingCopy {
  std::uint64_t request = 0;
  std::uint64_t generation = 0;
};

struct SentViewport {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float scale = 0;
  friend bool operator==(const SentViewport&, const SentViewport&) = default;
};

// The DevTools key name and Windows virtual key code of a Glaze key name.
struct DevToolsKey {
  std::string key;
  int code = 0;
};
DevToolsKey devtools_key(std::string_view key);

// The UTF-16 slice [start, end) of `text`, or none when the range runs past it or splits a pair.
std::optional<std::string> utf16_slice(std::string_view text, std::uint64_t start, std::uint64_t end);

// Rounds a logical length to a viewport side: halves away from zero, at least 1, saturating.
std::uint32_t viewport_side(float logical);

class LinuxWebSurface {
 public:
  LinuxWebSurface(halvo::linux_web::WebRenderer renderer, glaze::Context<LinuxWebSurface>& cx);
  static glaze::Entity<LinuxWebSurface> create(glaze::App& app, halvo::linux_web::WebRenderer renderer);

  glaze::AnyElement render(glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);

  // Readers.
  const std::optional<std::string>& status() const { return status_; }
  // Kept for tests: the owner reads the member itself.
  const std::optional<std::string>& input_status() const { return input_status_; }
  const std::optional<std::string>& frame_error() const { return frame_error_; }
  const std::shared_ptr<glaze::RenderImage>& image() const { return image_; }
  std::uint64_t frame_serial() const { return frame_serial_; }  // kept for tests: the owner reads the member itself
  std::uint64_t frame_generation() const { return frame_generation_; }
  const std::optional<std::pair<glaze::CandidateFrameToken, std::uint64_t>>& painted_frame() const {
    return painted_frame_;
  }
  // Kept for tests: the owner reads the member itself.
  const std::optional<PendingCopy>& pending_copy() const { return pending_copy_; }
  const glaze::FocusHandle& focus_handle() const { return focus_handle_; }
  const halvo::linux_web::WebRenderer& renderer() const { return renderer_; }
  glaze::Bounds<float> viewport_bounds() const { return viewport_bounds_; }
  // Kept for tests: the owner reads the member itself.
  bool awaiting_input_result() const { return awaiting_input_result_; }

  // The listeners of the viewport; key_down answers whether the key was taken.
  void mouse_down(const glaze::MouseDownEvent& event, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  void mouse_up(const glaze::MouseUpEvent& event, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  void mouse_move(const glaze::MouseMoveEvent& event, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  void scroll_wheel(const glaze::ScrollWheelEvent& event, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  bool key_down(const glaze::KeyDownEvent& event, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);

  // The canvas callbacks.
  void prepaint(glaze::Bounds<float> bounds, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  void paint(glaze::Bounds<float> bounds, glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);

  // The input handler operations (through glaze::ViewInputHandler).
  std::optional<glaze::InputSelection> selected_range(bool ignore_disabled, glaze::Window& window,
                                                      glaze::Context<LinuxWebSurface>& cx);
  std::optional<glaze::Utf16Range> marked_range(glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  std::optional<std::string> text_in_range(glaze::Utf16Range range, std::optional<glaze::Utf16Range>& adjusted,
                                           glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  void replace_range(std::optional<glaze::Utf16Range> range, const std::string& text, glaze::Window& window,
                     glaze::Context<LinuxWebSurface>& cx);
  void replace_and_mark_range(std::optional<glaze::Utf16Range> range, const std::string& text,
                              std::optional<glaze::Utf16Range> new_selection, glaze::Window& window,
                              glaze::Context<LinuxWebSurface>& cx);
  void unmark(glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  std::optional<glaze::Bounds<float>> bounds_of_range(glaze::Utf16Range range, glaze::Bounds<float> element_bounds,
                                                      glaze::Window& window, glaze::Context<LinuxWebSurface>& cx);
  std::optional<std::size_t> index_at_point(glaze::Point<float> point, glaze::Window& window,
                                            glaze::Context<LinuxWebSurface>& cx);

  // One intake pass against a first snapshot and its decoded result (public for the loop).
  struct Decoded {
    std::shared_ptr<glaze::RenderImage> image;  // none for a frame that went away
    std::optional<std::string> error;
  };
  // Applies a pass; false when it was stale.
  bool apply_intake(const halvo::linux_web::WebRendererState& first, std::optional<Decoded> result,
                    glaze::Context<LinuxWebSurface>& cx);
  // Kept for tests: the owner reads the member itself.
  const halvo::linux_web::PngBuffer& shown_frame() const { return shown_frame_; }
  std::uint64_t seen_revision() const { return seen_revision_; }

 private:
  std::optional<glaze::Point<float>> local(glaze::Point<float> position) const;
  void send_mouse(std::string_view type, std::string_view button, int buttons, std::uint64_t clicks,
                  glaze::Point<float> at);
  void edit(std::optional<glaze::Utf16Range> range, const std::string& text, bool marked,
            std::optional<glaze::Utf16Range> selected, glaze::Context<LinuxWebSurface>& cx);
  void copy_request(glaze::Context<LinuxWebSurface>& cx);
  void paste(glaze::Context<LinuxWebSurface>& cx);

  std::optional<PendingCopy> pending_copy_;
  std::optional<std::string> status_;
  std::optional<std::string> input_status_;
  std::optional<std::string> frame_error_;
  glaze::Task<void> frame_task_;
  glaze::FocusHandle focus_handle_;
  halvo::linux_web::WebRenderer renderer_;
  glaze::Bounds<float> viewport_bounds_{};
  std::shared_ptr<glaze::RenderImage> image_;
  halvo::linux_web::PngBuffer shown_frame_;
  std::uint64_t seen_revision_ = 0;
  std::uint64_t copy_requests_ = 0;
  std::uint64_t frame_serial_ = 0;
  std::uint64_t frame_generation_ = 0;
  std::optional<glaze::CandidateFrameToken> candidate_frame_;
  std::optional<std::pair<glaze::CandidateFrameToken, std::uint64_t>> painted_frame_;
  SentViewport sent_viewport_;
  bool awaiting_input_result_ = false;
  glaze::Subscription release_;
};

// Decodes PNG bytes into a one-frame BGRA image (off the main thread).
LinuxWebSurface::Decoded decode_frame(const halvo::linux_web::PngBuffer& png);

}  // namespace halvo::ui::linux_web
