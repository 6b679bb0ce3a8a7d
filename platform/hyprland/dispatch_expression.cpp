/*
 * Turns typed arguments into the expression strings sent to the compositor. Outside text enters
 * through WindowAddress::parse, which accepts just 0x and hexadecimal digits, so an address placed
 * between the quotes of a template cannot close them. Each factory fills a fixed template and
 * hands the finished string to the private constructor. Doubled braces in the templates are fmt's
 * escape for a single brace.
 */
#include "platform/hyprland/dispatch_expression.h"

#include <fmt/format.h>

namespace halvo::hyprland {
namespace {

bool is_hex_digits(std::string_view text) {
  // The length is checked before the characters: 16 digits pass and 17 fail, and refusing empty
  // text makes a bare "0x" no address.
  if (text.empty() || text.size() > kMaxAddressDigits) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

}  // namespace

// The prefix is case-sensitive: "0x5a" leaves "5a" and passes, "0X5a" fails. substr(2) runs only
// once starts_with has proved two characters, so it cannot throw.
bool is_window_address(std::string_view text) { return text.starts_with("0x") && is_hex_digits(text.substr(2)); }
bool is_stable_id(std::string_view text) { return is_hex_digits(text); }

std::optional<WindowAddress> WindowAddress::parse(std::string_view text) {
  if (!is_window_address(text)) return std::nullopt;
  return WindowAddress(std::string(text));
}

DispatchExpression DispatchExpression::focus_window(const WindowAddress& a) {
  return DispatchExpression(fmt::format("hl.dsp.focus({{window=\"address:{}\"}})", a.text()));
}
DispatchExpression DispatchExpression::neighbouring_workspace(WorkspaceStep step) {
  return DispatchExpression(
      fmt::format("hl.dsp.focus({{workspace=\"{}\"}})", step == WorkspaceStep::previous ? "e-1" : "e+1"));
}
DispatchExpression DispatchExpression::displays_off() { return DispatchExpression("hl.dsp.dpms({action=\"off\"})"); }
DispatchExpression DispatchExpression::exit_session() { return DispatchExpression("hl.dsp.exit()"); }
DispatchExpression DispatchExpression::toggle_fullscreen(const WindowAddress& a) {
  return DispatchExpression(fmt::format("hl.dsp.window.fullscreen({{window=\"address:{}\"}})", a.text()));
}
DispatchExpression DispatchExpression::leave_fullscreen(const WindowAddress& a) {
  return DispatchExpression(fmt::format(
      "hl.dsp.window.fullscreen_state({{internal=0,client=0,action=\"set\",window=\"address:{}\"}})", a.text()));
}
DispatchExpression DispatchExpression::make_floating(const WindowAddress& a) {
  return DispatchExpression(fmt::format("hl.dsp.window.float({{action=\"enable\",window=\"address:{}\"}})", a.text()));
}
DispatchExpression DispatchExpression::make_tiled(const WindowAddress& a) {
  return DispatchExpression(fmt::format("hl.dsp.window.float({{action=\"disable\",window=\"address:{}\"}})", a.text()));
}
DispatchExpression DispatchExpression::resize(const WindowAddress& a, std::int64_t width, std::int64_t height) {
  // Both numbers are written as given, sign included; relative=false makes them absolute values
  // instead of changes.
  return DispatchExpression(fmt::format("hl.dsp.window.resize({{x={},y={},relative=false,window=\"address:{}\"}})",
                                        width, height, a.text()));
}
DispatchExpression DispatchExpression::move(const WindowAddress& a, std::int64_t x, std::int64_t y) {
  return DispatchExpression(
      fmt::format("hl.dsp.window.move({{x={},y={},relative=false,window=\"address:{}\"}})", x, y, a.text()));
}

}  // namespace halvo::hyprland
