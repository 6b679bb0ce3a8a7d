#include "glaze/platform/fatal.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace glaze {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

namespace {

// "glaze/app/app.cpp" -> "glaze::app::app"
std::string log_target(std::string_view file) {
  if (auto at = file.rfind("glaze/"); at != std::string_view::npos) file = file.substr(at);
  if (auto dot = file.rfind('.'); dot != std::string_view::npos) file = file.substr(0, dot);
  std::string target;
  for (char c : file) {
    if (c == '/')
      target += "::";
    else
      target += c;
  }
  return target;
}

}  // namespace

void log_error_at(std::string_view message, std::source_location where) {
  std::string target = log_target(where.file_name());
  std::fprintf(stderr, "[ERROR %s] %.*s\n", target.c_str(), static_cast<int>(message.size()), message.data());
}

}  // namespace glaze
