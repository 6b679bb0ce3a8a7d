#pragma once
// A whole file as bytes, for tests that check what a program wrote; empty when it cannot be read.
// A process's files under /proc fail mid-read once it exits, and the stream buffer throws then.

#include <filesystem>
#include <fstream>
#include <ios>
#include <iterator>
#include <string>

namespace halvo::testing {

inline std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  try {
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  } catch (const std::ios_base::failure&) {
    return {};
  }
}

}  // namespace halvo::testing
