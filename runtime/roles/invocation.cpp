/*
 * Recovers the arguments and the executable's name from /proc/self, so neither has to be passed
 * down from main.
 */
#include "runtime/roles/invocation.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>

#include "foundation/unique_fd.h"

namespace halvo::runtime {
namespace {

constexpr char kMusicPlayerExecutableName[] = "halvo-music-player";

}  // namespace

std::vector<std::string> process_arguments() {
  std::vector<std::string> args;
  UniqueFd fd(::open("/proc/self/cmdline", O_RDONLY | O_CLOEXEC));
  if (!fd) return args;
  std::string bytes;
  char buffer[65'536];
  for (;;) {
    ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
    // Bounds memory use: reading stops once the total has passed the limit.
    if (bytes.size() > kMaxCommandLineBytes) break;
  }
  std::size_t start = 0;
  bool first = true;
  while (start < bytes.size()) {
    std::size_t end = bytes.find('\0', start);
    if (end == std::string::npos) end = bytes.size();
    // Skips the program name but keeps empty arguments: "halvo", "--mode" and "", each ended by a
    // zero byte, give "--mode" and "".
    if (!first) args.emplace_back(bytes, start, end - start);
    first = false;
    start = end + 1;
  }
  return args;
}

bool executable_is_music_player() {
  std::error_code error;
  // Resolves to the executable file itself, so a symbolic link's name does not count. A failed
  // lookup yields false.
  auto path = std::filesystem::canonical("/proc/self/exe", error);
  return !error && path.filename() == kMusicPlayerExecutableName;
}

}  // namespace halvo::runtime
