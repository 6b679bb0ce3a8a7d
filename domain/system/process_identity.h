#pragma once
// The key that tells a sampled process from a later one that reuses its process id:
// its owner and its executable path. A process whose owner or path breaks the rules has none.

#include <cstddef>
#include <optional>
#include <string>

#include "domain/system/system_sample.h"

namespace halvo::system {

inline constexpr std::size_t kMaxSecurityIdentifierBytes = 184;

std::optional<std::string> process_identity_key(const ProcessSample& process);

inline std::optional<std::string> assignment_key(const ProcessSample& process) {
  return process_identity_key(process);
}

}  // namespace halvo::system
