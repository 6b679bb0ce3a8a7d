#pragma once
// Identity, generation and version counters never wrap: they fail instead.

#include <cstdint>
#include <limits>
#include <string>

#include "foundation/result.h"

namespace halvo {

class Counter64 {
 public:
  // `what` names the space in the error: "identity space exhausted".
  explicit Counter64(std::string what, std::uint64_t first = 1) : what_(std::move(what)), next_(first) {}

  Result<std::uint64_t> next() {
    if (exhausted_) return fail(what_ + " exhausted");
    std::uint64_t value = next_;
    if (next_ == std::numeric_limits<std::uint64_t>::max())
      exhausted_ = true;
    else
      ++next_;
    return value;
  }

  std::uint64_t peek() const { return next_; }

 private:
  std::string what_;
  std::uint64_t next_;
  bool exhausted_ = false;
};

}  // namespace halvo
