#pragma once
// What the mode tray button says in terminal mode: whether the focused pane's session runs a
// command or a program that reads its input, waits idle with a ready output producer, or
// cannot tell (no session or no command information).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/terminal/pane_client.h"

namespace halvo::workspace {

inline constexpr std::string_view kTerminalActive = "Terminal command or foreground input active";
inline constexpr std::string_view kTerminalReady = "Terminal producer ready";
inline constexpr std::string_view kTerminalUnavailable = "Terminal command activity unavailable";

struct TrayStatus {
  std::string text;
  std::uint8_t kind = 2;  // 0 idle, 1 active, 2 unavailable
  friend bool operator==(const TrayStatus&, const TrayStatus&) = default;
};

// From the focused pane's selected session and its latest capture (either may be absent).
TrayStatus terminal_tray_status(const std::optional<std::string>& session,
                                const std::shared_ptr<const terminal::CaptureSnapshot>& capture);

}  // namespace halvo::workspace
