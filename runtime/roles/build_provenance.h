#pragma once
// The build's recorded source identity, fixed when the library is built: the same in every role.

#include <string_view>

namespace halvo::runtime {

struct BuildProvenance {
  std::string_view source_digest;    // 64 lower-case hexadecimal characters
  std::string_view source_revision;  // 40 hexadecimal characters, or "uncommitted"
};

const BuildProvenance& build_provenance();
// The build's source digest alone, as the state export and the helper checks compare it.
std::string_view source_digest();

}  // namespace halvo::runtime
