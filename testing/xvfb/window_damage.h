#pragma once
// The damage an X connection of a test or benchmark sees for one window: how a frame is seen to
// have been drawn, without asking the program under test anything.

#include <xcb/damage.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <thread>

namespace halvo::testing {

// A window's damage reports started on a connection: the damage object and the event code its
// notifications carry.
struct DamageReports {
  xcb_damage_damage_t damage = 0;
  std::uint8_t event = 0;
};

// Starts reports for `window` at `level` (what each report covers); nothing where the server has
// no DAMAGE extension.
inline std::optional<DamageReports> start_damage_reports(xcb_connection_t* c, xcb_window_t window,
                                                         xcb_damage_report_level_t level) {
  const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c, &xcb_damage_id);
  if (!extension || !extension->present) return std::nullopt;
  std::free(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  DamageReports reports{.damage = xcb_generate_id(c),
                        .event = static_cast<std::uint8_t>(extension->first_event + XCB_DAMAGE_NOTIFY)};
  xcb_damage_create(c, reports.damage, window, level);
  return reports;
}

// Damage reports for one window over the caller's own connection.
class Damage {
 public:
  using Clock = std::chrono::steady_clock;

  Damage(xcb_connection_t* c, xcb_window_t window) : c_(c) {
    const auto reports = start_damage_reports(c, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
    if (!reports) return;
    event_ = reports->event;
    damage_ = reports->damage;
    xcb_flush(c);
  }
  ~Damage() {
    if (damage_ != 0) xcb_damage_destroy(c_, damage_);
    xcb_flush(c_);
  }
  bool ready() const { return damage_ != 0; }
  // The reports since the last call; each is answered, so the next change reports again.
  std::size_t take() {
    std::size_t count = 0;
    xcb_flush(c_);
    while (xcb_generic_event_t* event = xcb_poll_for_event(c_)) {
      if ((event->response_type & 0x7f) == event_) ++count;
      std::free(event);
    }
    if (count > 0) {
      xcb_damage_subtract(c_, damage_, XCB_NONE, XCB_NONE);
      xcb_flush(c_);
    }
    return count;
  }
  std::optional<Clock::duration> wait(Clock::time_point since, Clock::duration deadline) {
    while (Clock::now() - since < deadline) {
      if (take() > 0) return Clock::now() - since;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    return std::nullopt;
  }
  // Waits until the window has drawn nothing for `quiet`; false when it never rests.
  bool settle(Clock::duration quiet, Clock::duration deadline) {
    const auto started = Clock::now();
    auto last = Clock::now();
    while (Clock::now() - started < deadline) {
      if (take() > 0) last = Clock::now();
      if (Clock::now() - last >= quiet) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return false;
  }
  // The reports over `span`.
  std::size_t count_over(Clock::duration span) {
    take();
    std::size_t count = 0;
    const auto started = Clock::now();
    while (Clock::now() - started < span) {
      count += take();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return count;
  }

 private:
  xcb_connection_t* c_;
  std::uint8_t event_ = 0;
  xcb_damage_damage_t damage_ = 0;
};

}  // namespace halvo::testing
