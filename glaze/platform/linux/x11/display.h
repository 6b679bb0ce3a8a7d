#pragma once
// One X screen as a display, and its work area read on a second, read-only connection that is
// compared with the main one before it is trusted.

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

#include "foundation/result.h"
#include "glaze/platform/display.h"

struct xcb_connection_t;

namespace glaze::x11 {

// The read-only connection of the work-area reads, opened once per client and shared by its
// displays (each display opening its own would soon reach the server's client limit).
class WorkAreaConnection {
 public:
  // Opens the connection to `display_name` and checks that it reaches the same server and
  // screen as `main`; the error text explains why there is none.
  static std::variant<std::shared_ptr<WorkAreaConnection>, std::string> open(xcb_connection_t* main, int main_screen,
                                                                            const std::optional<std::string>& display_name);
  ~WorkAreaConnection();
  xcb_connection_t* get() const { return connection_; }

  // The atoms of the work-area reads, asked for together; an atom the server does not know yet
  // (no window manager has made it) is none and is asked for again next time. Names an atom
  // once it exists: the server keeps it for its lifetime.
  enum Atom : std::uint8_t { kSupportingWmCheck, kCurrentDesktop, kWorkArea, kAtomCount };
  halvo::Result<std::array<std::uint32_t, kAtomCount>> atoms();

  // Asks the server to report changes to `window`'s properties (and, with `structure`, its
  // destruction) on this connection. A read made after this call is current until `changes`
  // moves on.
  void watch(std::uint32_t window, bool structure);
  // Counts what the server reported since the connection opened: each property change, window
  // destruction or error of a watched window. Reads only what already arrived, never waits.
  std::uint64_t changes();

 private:
  explicit WorkAreaConnection(xcb_connection_t* connection) : connection_(connection) {}
  xcb_connection_t* connection_;
  std::mutex atoms_mutex_;
  std::array<std::uint32_t, kAtomCount> atoms_{};
  std::mutex events_mutex_;
  std::uint64_t changes_ = 0;
};

class X11Display final : public PlatformDisplay {
 public:
  static halvo::Result<std::shared_ptr<X11Display>> create(
      xcb_connection_t* main, std::uint32_t screen_index, float scale,
      std::variant<std::shared_ptr<WorkAreaConnection>, std::string> query);

  std::uint32_t id() const override { return screen_index_; }
  halvo::Result<std::array<std::uint8_t, 16>> uuid() const override { return std::array<std::uint8_t, 16>{}; }
  Bounds<float> bounds() const override { return bounds_; }
  halvo::Result<std::optional<Bounds<float>>> work_area() const override;
  Bounds<float> default_bounds() const override;

 private:
  std::variant<std::shared_ptr<WorkAreaConnection>, std::string> query_;
  std::uint32_t root_ = 0;
  std::uint32_t screen_index_ = 0;
  Bounds<float> bounds_;
  double physical_width_ = 0;
  double physical_height_ = 0;
  float scale_ = 1;
  // The last answer and the connection's change count it was read at: asked again only once
  // the root or the window manager reported a change, so placing a window costs no round trips.
  struct Cached {
    std::uint64_t changes = 0;
    std::optional<Bounds<float>> answer;
  };
  mutable std::mutex cache_mutex_;
  mutable std::optional<Cached> cached_;
  mutable bool root_watched_ = false;
  halvo::Result<std::optional<Bounds<float>>> read_work_area(WorkAreaConnection& query) const;
};

}  // namespace glaze::x11
