#pragma once
// The compositor dispatch expressions the system sends. They are built only from a checked
// window address, one of the two workspace steps and integers, so no caller can put other text
// into the compositor's "eval".

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace halvo::hyprland {

inline constexpr std::size_t kMaxAddressDigits = 16;

// "0x" followed by 1 to 16 hexadecimal digits of either case.
class WindowAddress {
 public:
  static std::optional<WindowAddress> parse(std::string_view text);
  const std::string& text() const { return text_; }
  friend bool operator==(const WindowAddress&, const WindowAddress&) = default;

 private:
  explicit WindowAddress(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

bool is_window_address(std::string_view text);
// 1 to 16 hexadecimal digits of either case.
bool is_stable_id(std::string_view text);

enum class WorkspaceStep { previous, next };

class DispatchExpression {
 public:
  const std::string& text() const { return text_; }

  static DispatchExpression focus_window(const WindowAddress& address);
  static DispatchExpression neighbouring_workspace(WorkspaceStep step);
  static DispatchExpression toggle_fullscreen(const WindowAddress& address);
  static DispatchExpression leave_fullscreen(const WindowAddress& address);
  static DispatchExpression make_floating(const WindowAddress& address);
  static DispatchExpression make_tiled(const WindowAddress& address);
  static DispatchExpression resize(const WindowAddress& address, std::int64_t width, std::int64_t height);
  static DispatchExpression move(const WindowAddress& address, std::int64_t x, std::int64_t y);
  // The session-wide ones of the system commands: every display's power off, and the end of
  // the compositor's session.
  static DispatchExpression displays_off();
  static DispatchExpression exit_session();

 private:
  explicit DispatchExpression(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace halvo::hyprland
