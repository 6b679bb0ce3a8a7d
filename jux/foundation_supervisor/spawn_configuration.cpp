/*
 * Starts a child whose working directory is an already open descriptor and not a path. Opening
 * walks the path down from the root, attaching hands the result to the configuration, and starting
 * passes the command on. The containment check works on path text alone and opens nothing.
 */
#include "jux/foundation_supervisor/spawn_configuration.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace jux::foundation_supervisor {

void attach_working_directory(SpawnConfiguration& configuration, halvo::UniqueFd directory) {
  configuration.working_directory = std::move(directory);
  // The command only borrows the number, so the configuration must stay alive until the spawn has
  // returned.
  configuration.command.working_directory_fd = configuration.working_directory.get();
}

halvo::Result<halvo::Child> spawn_configured(const SpawnConfiguration& configuration) {
  return halvo::spawn_child(configuration.command);
}

bool path_within(const std::filesystem::path& inner, const std::filesystem::path& outer) {
  auto i = inner.begin();
  for (const auto& part : outer) {
    if (part.empty()) continue;  // a trailing separator
    while (i != inner.end() && i->empty()) ++i;
    // Whole components must match: /srv/repo2 is not within /srv/repo, though its text begins the
    // same.
    if (i == inner.end() || *i != part) return false;
    ++i;
  }
  return true;
}

halvo::Result<halvo::UniqueFd> open_cwd_nofollow(const std::string& path) {
  if (!path.starts_with("/")) return halvo::fail("absolute cwd required");
  constexpr int kFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;
  halvo::UniqueFd current(::open("/", kFlags));
  if (!current) return halvo::fail(std::strerror(errno));
  bool root = true;
  for (const auto& part : std::filesystem::path(path)) {
    if (root) {
      root = false;
      continue;
    }
    const std::string& name = part.native();
    if (name.empty()) continue;  // a trailing separator
    if (name == "." || name == "..") return halvo::fail("invalid cwd component");
    // c_str() would end at the NUL and open a shorter name.
    if (name.find('\0') != std::string::npos) return halvo::fail("invalid cwd");
    halvo::UniqueFd next(::openat(current.get(), name.c_str(), kFlags));
    if (!next) return halvo::fail(std::strerror(errno));
    current = std::move(next);
  }
  return current;
}

}  // namespace jux::foundation_supervisor
