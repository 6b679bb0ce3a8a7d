#pragma once
// SHA-256 of what an open descriptor reads from its current offset to its end, as 64 lower-case
// hexadecimal digits. Callers that then use the file (load, run, compare) keep the descriptor,
// so what they use is what was hashed.

#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo {

// Fails past `max_bytes`, so a file that grows while it is read cannot keep the reader busy.
Result<std::string> sha256_hex_of_descriptor(int fd, std::uint64_t max_bytes);

// SHA-256 of bytes in memory, in the same form.
std::string sha256_hex(std::string_view bytes);

}  // namespace halvo
