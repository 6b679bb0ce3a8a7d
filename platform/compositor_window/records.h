#pragma once
// The compositor's own records as its instance socket answers them. Every member it sends
// that these do not list is read and thrown away.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"

namespace halvo::compositor_window {

struct Workspace {
  std::string name;
};

struct Client {
  std::optional<std::string> address;
  std::optional<std::int64_t> pid;
  std::optional<std::string> class_name;  // "class"
  std::optional<bool> mapped;
  std::optional<bool> floating;
  std::optional<bool> xwayland;
  std::optional<bool> hidden;
  std::optional<std::array<double, 2>> at;
  std::optional<std::array<double, 2>> size;
  std::optional<std::int64_t> monitor;
  std::optional<std::int64_t> fullscreen;
  std::optional<std::int64_t> fullscreen_client;  // "fullscreenClient"
  std::optional<Workspace> workspace;
};

struct Monitor {
  std::int64_t id = 0;
  double x = 0, y = 0, width = 0, height = 0, scale = 0;
  std::int64_t transform = 0;
  std::array<double, 4> reserved{};
  std::optional<bool> disabled;
};

// The replies of "j/clients" and "j/monitors"; the top level must be an array.
Result<std::vector<Client>> decode_clients(std::string_view text);
Result<std::vector<Monitor>> decode_monitors(std::string_view text);

}  // namespace halvo::compositor_window
