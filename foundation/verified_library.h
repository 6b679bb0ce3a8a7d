#pragma once
// Loads a shared object only if its bytes are the ones this build recorded: opened without
// following a final link, hashed from that descriptor, and loaded through the descriptor's
// /proc path, so the loader maps exactly the bytes that were checked.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo {

// The loaded object's handle, kept loaded for the rest of the process (RTLD_NOW | RTLD_LOCAL),
// as is the descriptor it was loaded through, so its /proc path goes on naming that file.
// A refusal says why in a few words, without the path: the caller names the object and the path.
Result<void*> open_verified_library(const std::string& path, std::string_view expected_digest, std::uint64_t max_bytes);

// The directory of the loaded object that holds `address`. The loader names an object loaded
// through a descriptor's /proc path (as the launchers and the function above load) by that
// path, so it is resolved through the descriptor, which stays open while the object is loaded.
Result<std::filesystem::path> loaded_object_directory(const void* address);

}  // namespace halvo
