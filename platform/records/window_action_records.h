/*
 * Gives the window code typed views of JSON about clients, monitors and planned frames. Each
 * struct has a table beside it that pairs JSON keys with members and says which may be missing.
 * Coordinates, sizes and scale are doubles throughout, so fractional values are kept.
 */
#pragma once
// The compositor's client and monitor lists as the window actions read them, and planned
// window frames. Lenient.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::records::window_actions {

struct Client {
  std::string address;
  std::int64_t pid = 0;
  std::optional<std::string> stable_id;
  std::optional<std::string> class_name;
  std::optional<std::string> title;
  std::array<double, 2> at{};
  std::array<double, 2> size{};
  std::optional<bool> floating;
  // Held as raw JSON, so no single type is imposed on the value.
  std::optional<json::Value> fullscreen;  // whatever the compositor sends, kept unchanged
  std::optional<bool> mapped;
  std::optional<bool> hidden;
  std::optional<std::int64_t> focus_history_id;
  friend bool operator==(const Client&, const Client&) = default;
};
// The key strings follow the sender's spelling, as in stableId against focusHistoryID, and must
// not be made uniform. Address, pid, position and size are required; the others stay empty when
// absent, so a missing flag can be told from false.
constexpr auto json_table(std::type_identity<Client>) {
  using namespace json;
  using C = Client;
  return record<C>("Client", lenient, required("address", &C::address), required("pid", &C::pid),
                   optional("stableId", &C::stable_id), optional("class", &C::class_name),
                   optional("title", &C::title), required("at", &C::at), required("size", &C::size),
                   optional("floating", &C::floating), optional("fullscreen", &C::fullscreen),
                   optional("mapped", &C::mapped), optional("hidden", &C::hidden),
                   optional("focusHistoryID", &C::focus_history_id));
}

struct Monitor {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  // Starts at 1, not 0, so a monitor built without a scale is unscaled.
  double scale = 1;
  std::int64_t transform = 0;
  std::array<double, 4> reserved{};  // left, top, right, bottom
  friend bool operator==(const Monitor&, const Monitor&) = default;
};
// Scale, transform and reserved are plain values, so once decoded a missing key looks the same as
// one sent with its default.
constexpr auto json_table(std::type_identity<Monitor>) {
  using namespace json;
  using M = Monitor;
  return record<M>("Monitor", lenient, required("x", &M::x), required("y", &M::y), required("width", &M::width),
                   required("height", &M::height), defaulted("scale", &M::scale),
                   defaulted("transform", &M::transform), defaulted("reserved", &M::reserved));
}

struct WindowRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};
constexpr auto json_table(std::type_identity<WindowRect>) {
  using namespace json;
  using W = WindowRect;
  return record<W>("WindowRect", lenient, required("x", &W::x), required("y", &W::y), required("width", &W::width),
                   required("height", &W::height));
}

}  // namespace halvo::records::window_actions
