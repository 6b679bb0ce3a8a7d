#pragma once
// The progress of one request-driven list or page.

#include <cstdint>
#include <string>

namespace halvo {

struct LoadState {
  enum class Phase : std::uint8_t { empty = 0, loading = 1, ready = 2, failed = 3 };
  Phase phase = Phase::empty;
  std::uint64_t request = 0;  // loading only
  std::string message;        // failed only

  static LoadState loading(std::uint64_t request) { return {Phase::loading, request, {}}; }
  static LoadState ready() { return {Phase::ready, 0, {}}; }
  static LoadState failed(std::string message) { return {Phase::failed, 0, std::move(message)}; }

  bool is_loading() const { return phase == Phase::loading; }
  bool is_loading(std::uint64_t id) const { return phase == Phase::loading && request == id; }

  friend bool operator==(const LoadState&, const LoadState&) = default;
};

}  // namespace halvo
