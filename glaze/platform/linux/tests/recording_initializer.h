// A native window initializer for the back ends' tests: it writes down what the window told it,
// and refuses when asked to.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/platform_window.h"
#include "glaze/platform/window_options.h"

namespace glaze::testing {

struct RecordingInitializer final : NativeWindowInitializer {
  std::optional<std::string> refusal;
  std::vector<std::string> calls;
  RawWindowHandle window;
  RawDisplayHandle display;
  halvo::Status attach(std::uint32_t id, const RawWindowHandle& w, const RawDisplayHandle& d) override {
    calls.push_back("attach " + std::to_string(id));
    window = w;
    display = d;
    if (refusal) return halvo::fail(*refusal);
    return {};
  }
  void abandon(std::uint32_t id) override { calls.push_back("abandon " + std::to_string(id)); }
  void release(std::uint32_t id) override { calls.push_back("release " + std::to_string(id)); }
};

}  // namespace glaze::testing
