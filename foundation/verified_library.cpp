/*
 * Loads a shared object after checking its digest, and finds the directory of an object already
 * loaded. open_verified_library does the file checks, the hash and the load through one
 * descriptor, which ties the three to the same file; loaded_object_directory undoes the /proc name
 * that such a load leaves behind.
 */
#include "foundation/verified_library.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "foundation/file_digest.h"
#include "foundation/unique_fd.h"

namespace halvo {
namespace {

// Size and both nanosecond times are compared besides device and inode, so that a write into the
// same file during the hashing can show up too.
bool same_file(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

Result<void*> open_verified_library(const std::string& path, std::string_view expected_digest, std::uint64_t max_bytes) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(std::strerror(errno));
  struct stat before {};
  if (::fstat(fd.get(), &before) != 0 || !S_ISREG(before.st_mode)) return fail("not a regular file");
  auto digest = sha256_hex_of_descriptor(fd.get(), max_bytes);
  if (!digest) return fail(digest.error().message);
  struct stat after {};
  if (::fstat(fd.get(), &after) != 0 || !same_file(before, after)) return fail("the file changed while it was read");
  if (*digest != expected_digest) return fail("its digest does not match this build");
  // The path of the descriptor, so the loader maps the bytes that were hashed.
  std::string descriptor_path = fmt::format("/proc/self/fd/{}", fd.get());
  void* library = ::dlopen(descriptor_path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) {
    const char* why = ::dlerror();
    return fail(why != nullptr ? why : "the loader refused it");
  }
  (void)fd.release();
  // The descriptor is given up on success alone; the failing returns above leave it with `fd`.
  return library;
}

Result<std::filesystem::path> loaded_object_directory(const void* address) {
  Dl_info info{};
  if (::dladdr(address, &info) == 0 || info.dli_fname == nullptr) return fail("its own location is unknown");
  std::filesystem::path name(info.dli_fname);
  if (std::string_view(info.dli_fname).starts_with("/proc/self/fd/")) {
    std::error_code error;
    // The error_code overload reports a failed read as a value, without throwing.
    name = std::filesystem::read_symlink(name, error);
    if (error || !name.is_absolute()) return fail("its own location is unknown");
  }
  return name.parent_path();
}

}  // namespace halvo
