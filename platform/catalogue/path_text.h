#pragma once
// Paths that go into JSON requests and traces must be text: a path with bytes that are not
// UTF-8 is refused here rather than written with replacement characters, which would name
// another file.

#include <filesystem>
#include <string>

#include "foundation/result.h"
#include "foundation/utf8.h"

namespace halvo::catalogue {

inline Result<std::string> path_to_string(const std::filesystem::path& path) {
  std::string text = path.native();
  if (!is_valid_utf8(text)) return fail("path contains invalid UTF-8 characters");
  return text;
}

}  // namespace halvo::catalogue
