#pragma once
// Small helpers the contour sources share for refusing work.

#include <atomic>
#include <expected>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace glaze::contour {

inline std::unexpected<halvo::Error> refuse(std::string_view text) {
  return std::unexpected(halvo::Error(std::string(text)));
}

inline bool cancelled(const std::atomic<bool>* cancel) {
  return cancel != nullptr && cancel->load(std::memory_order_relaxed);
}

}  // namespace glaze::contour
