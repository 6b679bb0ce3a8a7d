/*
 * Finds this process's own window and its monitor in the compositor's replies, and builds the
 * scripts that hide or place that window. read_own_window and read_own_monitor fetch and decode a
 * reply, then leave the choice and the checks to own_window_from and own_monitor_from, which work
 * on plain data without a socket. The window's monitor number leads to its monitor, and its
 * address and present state decide what placement_script emits. The scripts are only returned as
 * text here; nothing in this code sends them.
 */
#include "platform/compositor_window/own_window.h"

#include <unistd.h>

#include <cmath>

#include <fmt/format.h>

#include "platform/compositor_window/exchange.h"

namespace halvo::compositor_window {
namespace {

bool finite_within(double value) { return std::isfinite(value) && std::fabs(value) <= kMaxFrameMagnitude; }

// "0x" and 1 to 16 hexadecimal digits, either case.
std::optional<std::uint64_t> parse_address(const std::string& text) {
  // At most 16 digits fit the 64-bit value, so the shifts below lose nothing. "0x1f" gives 1, then
  // 1 * 16 + 15 = 31. The prefix must be a lowercase x.
  if (text.size() < 3 || text.size() > 18 || text[0] != '0' || text[1] != 'x') return std::nullopt;
  std::uint64_t value = 0;
  for (std::size_t i = 2; i < text.size(); ++i) {
    char c = text[i];
    int digit;
    if (c >= '0' && c <= '9')
      digit = c - '0';
    else if (c >= 'a' && c <= 'f')
      digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F')
      digit = c - 'A' + 10;
    else
      return std::nullopt;
    value = (value << 4) | static_cast<std::uint64_t>(digit);
  }
  return value;
}

long long as_integer(double value) { return std::llround(value); }

}  // namespace

// The far edges are checked as well as the fields, because an origin and a width that are each
// within the limit can add up to more. The comparisons also refuse NaN, since isfinite fails for
// it.
bool valid_rectangle(const Frame& f) {
  return finite_within(f.x) && finite_within(f.y) && finite_within(f.width) && finite_within(f.height) &&
         finite_within(f.x + f.width) && finite_within(f.y + f.height) && f.width > 0 && f.height > 0;
}

// Process id and class must both match. A second match is an error rather than a choice, so that
// no script is aimed at the wrong window. Absent fields are refused throughout instead of being
// given defaults.
Result<OwnWindow> own_window_from(const std::vector<Client>& clients, pid_t pid) {
  const Client* own = nullptr;
  for (const auto& client : clients) {
    if (!client.pid || *client.pid < 0 || *client.pid != pid) continue;
    if (!client.class_name || *client.class_name != kApplicationId) continue;
    if (own) return fail("The own compositor window is ambiguous.");
    own = &client;
  }
  if (!own) return fail("No admitted own-process compositor window.");

  if (!own->workspace || own->workspace->name.empty()) return fail("Missing own-window workspace.");
  OwnWindow window;
  window.on_hidden_workspace = own->workspace->name == kHiddenWorkspace;
  // A window reported as hidden is accepted only on the hidden workspace, where hide_script puts
  // it; hidden anywhere else is an error.
  if (!own->mapped || !*own->mapped || !own->xwayland || *own->xwayland || !own->floating || !own->hidden ||
      (*own->hidden && !window.on_hidden_workspace))
    return fail("The own Hyprland window must be mapped and native Wayland.");
  window.floating = *own->floating;

  // The address is kept as a number and formatted anew in the scripts, so no text from the
  // compositor's reply gets into them.
  auto address = own->address ? parse_address(*own->address) : std::nullopt;
  if (!address) return fail("The compositor returned an invalid own-window address.");
  window.address = *address;

  if (!own->at) return fail("Missing own-window origin.");
  if (!own->size) return fail("Missing own-window size.");
  window.frame = Frame{(*own->at)[0], (*own->at)[1], (*own->size)[0], (*own->size)[1]};
  if (!valid_rectangle(window.frame)) return fail("Invalid own-window frame.");
  if (!own->monitor || *own->monitor < 0) return fail("Missing own-window monitor.");
  window.monitor = *own->monitor;
  if (!own->fullscreen || *own->fullscreen < 0 || *own->fullscreen > 3)
    return fail("Missing or invalid own-window fullscreen state.");
  window.fullscreen = static_cast<int>(*own->fullscreen);
  if (!own->fullscreen_client || *own->fullscreen_client < 0 || *own->fullscreen_client > 3)
    return fail("Missing or invalid own-window client fullscreen state.");
  window.fullscreen_client = static_cast<int>(*own->fullscreen_client);
  return window;
}

// Turns the monitor's pixel size into logical coordinates and takes the reserved edges off.
// Duplicate ids are refused, as with windows.
Result<OwnMonitorGeometry> own_monitor_from(const std::vector<Monitor>& monitors, std::int64_t monitor_id) {
  const Monitor* found = nullptr;
  for (const auto& monitor : monitors) {
    if (monitor.id != monitor_id) continue;
    if (found) return fail("Ambiguous own-window monitor.");
    found = &monitor;
  }
  if (!found) return fail("The own-window monitor is unavailable.");
  const Monitor& m = *found;
  bool insets_finite = true;
  for (double inset : m.reserved) insets_finite = insets_finite && std::isfinite(inset);
  if ((m.disabled && *m.disabled) || !std::isfinite(m.scale) || m.scale <= 0 || !std::isfinite(m.width) ||
      m.width <= 0 || !std::isfinite(m.height) || m.height <= 0 || !std::isfinite(m.x) || !std::isfinite(m.y) ||
      !insets_finite || m.transform < 0 || m.transform > 7)
    return fail("Invalid own-window monitor geometry.");
  // Odd transforms are the quarter turns, which exchange the sides after scaling. A 3840 by 2160
  // monitor at scale 1.5 is 2560 by 1440, and with transform 1 it is 1440 by 2560.
  double width = m.width / m.scale, height = m.height / m.scale;
  if (m.transform % 2 == 1) std::swap(width, height);
  OwnMonitorGeometry geometry;
  geometry.logical = Frame{m.x, m.y, width, height};
  // The insets are used in the order left, top, right, bottom. Edges round inwards so that the
  // area never reaches into reserved space: at x 0 with a left inset of 10.5, the area starts at
  // 11.
  double left = std::ceil(m.x + m.reserved[0]);
  double top = std::ceil(m.y + m.reserved[1]);
  double right = std::floor(m.x + width - m.reserved[2]);
  double bottom = std::floor(m.y + height - m.reserved[3]);
  geometry.usable = Frame{left, top, right - left, bottom - top};
  // Insets that use up the whole monitor leave a width or height of zero or less, which is caught
  // here.
  if (!valid_rectangle(geometry.usable)) return fail("Invalid own-window usable work area.");
  return geometry;
}

Result<OwnWindow> read_own_window(const std::string& socket_path) {
  auto reply = HALVO_TRY(exchange(socket_path, "j/clients", kClientsReplyLimitBytes));
  auto clients = HALVO_TRY(decode_clients(reply));
  return own_window_from(clients, ::getpid());
}

Result<OwnMonitorGeometry> read_own_monitor(const std::string& socket_path, std::int64_t monitor_id) {
  auto reply = HALVO_TRY(exchange(socket_path, "j/monitors", kMonitorsReplyLimitBytes));
  auto monitors = HALVO_TRY(decode_monitors(reply));
  return own_monitor_from(monitors, monitor_id);
}

// True for a tiled window and for any nonzero fullscreen state; fullscreen_client has no say.
bool geometry_held(const OwnWindow& window) { return !window.floating || window.fullscreen != 0; }

// The doubled braces are fmt's escapes for single Lua braces. Dispatch can refuse without raising,
// so the script checks r.ok itself and turns a refusal into an error.
std::string hide_script(std::uint64_t address) {
  return fmt::format(
      "eval local r=hl.dispatch(hl.dsp.window.move({{workspace='{}',follow=false,window='address:0x{:x}'}})); if not "
      "r or r.ok ~= true then error('Halvo retained hide refused') end",
      kHiddenWorkspace, address);
}

// Gives the statements that take the window from its present state to the target mode, or nothing
// if it is already there. The frame counts only in floating mode and must be finite, because
// llround has no defined result otherwise.
std::optional<std::string> placement_script(const OwnWindow& window, TargetMode mode, const Frame& frame) {
  const int held = mode == TargetMode::maximized ? 1 : mode == TargetMode::fullscreen ? 2 : 0;
  // Both fullscreen values must already match; if only one does, the state is set again below.
  if (held != 0 && !window.floating && window.fullscreen == held && window.fullscreen_client == held)
    return std::nullopt;
  std::string statements;
  auto fullscreen = [&](int value) {
    statements += fmt::format(
        "apply(hl.dsp.window.fullscreen_state({{window='address:0x{:x}',internal={},client={},action='set',"
        "layout_aware=false}}));",
        window.address, value, value);
  };
  // The old fullscreen state is cleared first, then floating is switched, and the geometry or new
  // state comes last. A floating window at fullscreen 2 going to maximized gets state 0, float
  // unset, state 1.
  if (window.fullscreen != 0 || window.fullscreen_client != 0) fullscreen(0);
  bool target_floating = mode == TargetMode::floating;
  if (window.floating != target_floating)
    statements += fmt::format("apply(hl.dsp.window.float({{window='address:0x{:x}',action='{}'}}));", window.address,
                              target_floating ? "set" : "unset");
  if (mode == TargetMode::floating) {
    // Coordinates round to whole numbers, halves away from zero: 10.5 becomes 11 and -10.5 becomes
    // -11. Floating mode emits move and resize even if the frame is unchanged.
    statements += fmt::format("apply(hl.dsp.window.move({{window='address:0x{:x}',x={},y={},relative=false}}));",
                              window.address, as_integer(frame.x), as_integer(frame.y));
    statements += fmt::format("apply(hl.dsp.window.resize({{window='address:0x{:x}',x={},y={},relative=false}}));",
                              window.address, as_integer(frame.width), as_integer(frame.height));
  } else if (held != 0) {
    fullscreen(held);
  }
  // Stays empty only for a mode other than maximized, fullscreen and floating, when the window is
  // already tiled with both fullscreen values 0.
  if (statements.empty()) return std::nullopt;
  // apply raises an error at the first refusal, so the statements after it do not run; those
  // before it have already been dispatched.
  return "eval local function apply(d) local r=hl.dispatch(d) if not r or r.ok ~= true then error('Halvo geometry "
         "refused') end end;" +
         statements;
}

}  // namespace halvo::compositor_window
