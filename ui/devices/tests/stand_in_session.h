#pragma once
// A stand-in for the remote desktop session thread: it logs every command it takes (or, stalled,
// takes none), and the test leaves frames in the slot as the session would.

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "ui/devices/devices_model.h"

namespace halvo::devices::test {

using namespace std::chrono_literals;
namespace rd = ::halvo::remote_desktop;

inline std::string describe(const rd::RemoteInput& input) {
  return std::visit(
      [](const auto& e) -> std::string {
        using E = std::decay_t<decltype(e)>;
        if constexpr (std::is_same_v<E, rd::KeyInput>) return fmt::format("key {} {:#x}", e.down ? "down" : "up", e.keysym);
        else if constexpr (std::is_same_v<E, rd::PointerInput>) return fmt::format("pointer {} {} {}", e.buttons, e.x, e.y);
        else if constexpr (std::is_same_v<E, rd::ScrollInput>) return fmt::format("wheel {} {} {} {}", e.wheel, e.buttons, e.x, e.y);
        else return "release";
      },
      input);
}

// The session thread's stand-in: it logs every command it takes, or, stalled, takes none.
struct StandIn {
  std::mutex mutex;
  std::vector<std::string> taken;
  std::atomic<bool> stalled{false};
  std::atomic<bool> ended{false};

  std::vector<std::string> log() {
    std::lock_guard lock(mutex);
    return taken;
  }
};

inline SessionBody stand_in_body(std::shared_ptr<StandIn> s) {
  return [s](rd::InputReceiver input, std::shared_ptr<rd::RemoteDisplayState>, std::shared_ptr<ControlCell>,
             std::shared_ptr<std::atomic<bool>> stop) {
    rd::RemoteInput event;
    while (!stop->load()) {
      if (s->stalled.load()) {
        std::this_thread::sleep_for(2ms);
        continue;
      }
      const auto took = input.take(event, 10ms);
      if (took == rd::InputReceiver::Take::disconnected) break;
      if (took == rd::InputReceiver::Take::event) {
        std::lock_guard lock(s->mutex);
        s->taken.push_back(describe(event));
      }
    }
    s->ended.store(true);
  };
}

inline void leave_frame(const DevicesModel& model, std::uint16_t width, std::uint16_t height, std::size_t bytes) {
  std::lock_guard lock(model.session()->frames->mutex);
  model.session()->frames->value = rd::RemoteFrame{std::vector<std::uint8_t>(bytes, 0x7f), width, height};
}
inline void leave_frame(const DevicesModel& model, std::uint16_t width, std::uint16_t height) {
  leave_frame(model, width, height, std::size_t{width} * height * 4);
}

}  // namespace halvo::devices::test
