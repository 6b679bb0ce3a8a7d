#pragma once
// When a window's pixels change, as the X server holds them: each damage report's area is read
// back and compared with what the window showed before, so that a redraw of the same pixels (a
// key's release, a frame that repaints what it had) is not taken for the glyph. Over a
// connection of its own, beside the session's, whose damage reports it leaves alone.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "testing/xvfb/window_damage.h"

namespace halvo::bench {

class ChangedPixels {
 public:
  using Clock = std::chrono::steady_clock;

  ChangedPixels(const std::string& display, xcb_window_t window) : window_(window) {
    c_ = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) return;
    // Every rectangle drawn is reported, with its area: the area is what is read back.
    const auto reports = testing::start_damage_reports(c_, window, XCB_DAMAGE_REPORT_LEVEL_RAW_RECTANGLES);
    if (!reports) return;
    event_ = reports->event;
    damage_ = reports->damage;
    xcb_flush(c_);
  }
  ~ChangedPixels() {
    if (damage_ != 0) xcb_damage_destroy(c_, damage_);
    xcb_disconnect(c_);
  }
  ChangedPixels(const ChangedPixels&) = delete;
  ChangedPixels& operator=(const ChangedPixels&) = delete;

  bool ready() const { return damage_ != 0; }

  // Takes in what the window shows now, after whatever it drew since the last call: the whole
  // window when its size changed, else the areas reported meanwhile. Untimed, before a key.
  void catch_up() {
    auto* geometry = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, window_), nullptr);
    if (geometry && (geometry->width != width_ || geometry->height != height_)) {
      width_ = geometry->width;
      height_ = geometry->height;
      shown_.assign(std::size_t(width_) * height_, 0);
      drain();  // what was drawn before is inside the whole window read next
      read_back({0, 0, width_, height_});
    }
    std::free(geometry);
    take_changed();
  }

  // Waits for a damage report whose area's pixels differ from what the window showed: the time
  // since `since` at which that report arrived (before its area was read back, which is the
  // measurement's own cost).
  std::optional<Clock::duration> wait(Clock::time_point since, Clock::duration deadline) {
    while (Clock::now() - since < deadline) {
      xcb_flush(c_);
      if (xcb_generic_event_t* first = xcb_poll_for_event(c_)) {
        const auto arrived = Clock::now();
        if (changed(first)) return arrived - since;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }

 private:
  struct Area {
    std::int32_t x, y;
    std::uint32_t width, height;
  };

  // Whether the reports that have arrived (the first one given) changed any pixel.
  bool changed(xcb_generic_event_t* first) {
    std::optional<Area> bounds;
    auto add = [&](xcb_generic_event_t* event) {
      if ((event->response_type & 0x7f) == event_) {
        const auto& area = reinterpret_cast<xcb_damage_notify_event_t*>(event)->area;
        const Area a{area.x, area.y, area.width, area.height};
        if (!bounds) {
          bounds = a;
        } else {
          const std::int32_t right = std::max(bounds->x + std::int32_t(bounds->width), a.x + std::int32_t(a.width));
          const std::int32_t bottom = std::max(bounds->y + std::int32_t(bounds->height), a.y + std::int32_t(a.height));
          bounds->x = std::min(bounds->x, a.x);
          bounds->y = std::min(bounds->y, a.y);
          bounds->width = std::uint32_t(right - bounds->x);
          bounds->height = std::uint32_t(bottom - bounds->y);
        }
      }
      std::free(event);
    };
    add(first);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) add(event);
    return bounds && read_back(*bounds);
  }

  bool take_changed() {
    xcb_flush(c_);
    xcb_generic_event_t* first = xcb_poll_for_event(c_);
    return first && changed(first);
  }

  void drain() {
    xcb_flush(c_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) std::free(event);
  }

  // Reads the area back into what the window shows; true when any of its pixels differ.
  bool read_back(Area area) {
    const std::int32_t right = std::min<std::int32_t>(area.x + std::int32_t(area.width), width_);
    const std::int32_t bottom = std::min<std::int32_t>(area.y + std::int32_t(area.height), height_);
    area.x = std::max(area.x, 0);
    area.y = std::max(area.y, 0);
    if (right <= area.x || bottom <= area.y) return false;
    const auto w = std::uint16_t(right - area.x), h = std::uint16_t(bottom - area.y);
    auto* image = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, window_, std::int16_t(area.x), std::int16_t(area.y), w, h, ~0u),
        nullptr);
    if (!image) return true;  // the window went away or changed size: whatever it shows is new
    bool differs = false;
    // 24- and 32-bit visuals both hold a pixel in four bytes, rows unpadded.
    if (std::size_t(xcb_get_image_data_length(image)) != std::size_t(w) * h * 4) {
      differs = true;
    } else {
      const auto* pixels = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(image));
      for (std::uint16_t row = 0; row < h; ++row) {
        std::uint32_t* shown = shown_.data() + std::size_t(area.y + row) * width_ + area.x;
        const std::uint32_t* now = pixels + std::size_t(row) * w;
        if (std::memcmp(shown, now, std::size_t(w) * 4) != 0) {
          differs = true;
          std::memcpy(shown, now, std::size_t(w) * 4);
        }
      }
    }
    std::free(image);
    return differs;
  }

  xcb_connection_t* c_ = nullptr;
  xcb_window_t window_;
  std::uint8_t event_ = 0;
  xcb_damage_damage_t damage_ = 0;
  std::uint16_t width_ = 0, height_ = 0;
  std::vector<std::uint32_t> shown_;
};

}  // namespace halvo::bench
