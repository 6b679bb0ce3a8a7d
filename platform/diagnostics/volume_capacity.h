#pragma once
// The size and free space of the file system that holds a path.

#include <cstdint>
#include <string_view>

#include "foundation/result.h"

namespace halvo::diagnostics {

struct VolumeCapacity {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;  // to an unprivileged user
  double observed_at = 0;             // seconds since the Unix epoch
};

Result<VolumeCapacity> volume_capacity(std::string_view path);

}  // namespace halvo::diagnostics
