/*
 * Makes a uniquely named directory under TMPDIR, or under /tmp when that is unset or empty, and
 * deletes the tree on destruction after ending helpers that still have sockets in it.
 */
#include "testing/temp_dir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "testing/terminal_helpers.h"

namespace halvo::testing {

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/halvo-test-XXXXXX";
  // mkdtemp fills in the X's inside the string's own buffer, so `pattern` then holds the real
  // name.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ignored;
  bool sockets = false;
  // Tests may leave read-only directories behind; make them removable first.
  for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
       it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
    // Must precede the increment, which is what descends into this directory. Symlinks are skipped
    // because the permission change would follow them.
    if (it->is_directory(ignored) && !it->is_symlink(ignored))
      std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                   std::filesystem::perm_options::add, ignored);
    sockets = sockets || it->is_socket(ignored);
  }
  // A program run here may have started the terminal's helpers, which outlive it by design.
  if (sockets) stop_terminal_helpers_under(path_);
  std::filesystem::remove_all(path_, ignored);
}

// The mode is set once the stream is closed, so 0444 doesn't block the write and the umask has no
// say.
std::string TempDir::write(const std::string& name, const std::string& bytes, unsigned mode) const {
  std::filesystem::path file = std::filesystem::path(path_) / name;
  std::filesystem::create_directories(file.parent_path());
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << bytes;
  }
  ::chmod(file.c_str(), mode);
  return file.string();
}

}  // namespace halvo::testing
