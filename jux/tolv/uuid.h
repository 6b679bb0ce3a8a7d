#pragma once
// Random version-4 UUIDs, for connection identities, lease tokens and staging names.

#include <string>

namespace jux::tolv {

std::string random_uuid_hyphenated();  // 36 lower-case characters
std::string random_uuid_simple();      // 32 lower-case hexadecimal digits

}  // namespace jux::tolv
