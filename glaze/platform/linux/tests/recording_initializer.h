// A native window initializer for the back ends' tests: it writes down what the window told it,
// and refuses when asked to.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "foundation/result.h"
#include "glaze/platform/platform_window.h"
#include "glaze/platform/window_options.h"

namespace glaze::testing {

struct RecordingInitializer final : NativeInitializer {
  std::optional<std::string> refusal;
  std::vector<std::string> calls;
  RawWindowHandle window;
  RawDisplayHandle display;
  // "initialize 7/3" for the window of version 7 at index 3.
  static std::string named(const char* call, WindowId id) {
    return std::string(call) + " " + std::to_string(id.version) + "/" + std::to_string(id.index);
  }
  halvo::Status initialize(WindowId id, const RawWindowHandle& w, const RawDisplayHandle& d) override {
    calls.push_back(named("initialize", id));
    window = w;
    display = d;
    if (refusal) return halvo::fail(*refusal);
    return {};
  }
  void abort(WindowId id) override { calls.push_back(named("abort", id)); }
  void window_closed(WindowId id) override { calls.push_back(named("window_closed", id)); }
};

}  // namespace glaze::testing
