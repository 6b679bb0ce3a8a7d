#include "jux/daemon/socket_placement.h"

#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "jux/tolv/uuid.h"

namespace jux::daemon {
namespace {

std::string os_error(int error) { return std::strerror(error); }

std::string parent_of(const std::string& path) {
  auto slash = path.rfind('/');
  if (slash == std::string::npos) return "";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string file_name_of(const std::string& path) {
  auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

halvo::Result<sockaddr_un> unix_address(const std::string& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.size() >= sizeof address.sun_path)
    return halvo::fail("socket path is longer than " + std::to_string(sizeof address.sun_path - 1) + " bytes");
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  return address;
}

}  // namespace

std::string home_directory() {
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  if (passwd* entry = ::getpwuid(::geteuid()); entry && entry->pw_dir && *entry->pw_dir) return entry->pw_dir;
  return ".";
}

std::string default_socket_path() {
  if (const char* explicit_path = std::getenv("TOLV_SOCKET"); explicit_path) return explicit_path;
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime) return std::string(runtime) + "/tolv/tolv.sock";
  return home_directory() + "/.local/state/tolv/tolv.sock";
}

std::string default_supervisor_socket_path() { return home_directory() + "/.local/state/halvo/jux.sock"; }

std::string lock_path_for(const std::string& socket_path) { return socket_path + ".lock"; }

halvo::Status create_parent_directory(const std::string& socket_path) {
  std::string parent = parent_of(socket_path);
  if (parent.empty()) return {};
  struct stat info{};
  if (::lstat(parent.c_str(), &info) == 0) return {};
  std::error_code error;
  // Missing ancestors are made too, each 0700.
  std::filesystem::path walk;
  for (const auto& part : std::filesystem::path(parent)) {
    walk /= part;
    if (::mkdir(walk.c_str(), kSocketDirectoryMode) != 0 && errno != EEXIST)
      return halvo::fail("cannot create " + walk.string() + ": " + os_error(errno));
  }
  return {};
}

halvo::Result<halvo::UniqueFd> take_socket_lock(const std::string& socket_path) {
  std::string path = lock_path_for(socket_path);
  halvo::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, kLockFileMode));
  if (!fd) {
    if (errno == ELOOP) return halvo::fail("TOLV socket lock must be a regular file");
    return halvo::fail("cannot open " + path + ": " + os_error(errno));
  }
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return halvo::fail(os_error(errno));
  if (!S_ISREG(info.st_mode)) return halvo::fail("TOLV socket lock must be a regular file");
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return halvo::fail("another TOLV daemon owns this socket");
    return halvo::fail(os_error(errno));
  }
  return fd;
}

halvo::Status check_socket_path(const std::string& socket_path) {
  HALVO_TRY_STATUS(create_parent_directory(socket_path));
  struct stat first{};
  if (::lstat(socket_path.c_str(), &first) != 0) {
    if (errno == ENOENT) return {};
    return halvo::fail(os_error(errno));
  }
  if (!S_ISSOCK(first.st_mode)) return halvo::fail("refusing to replace a non-socket path");
  if ((first.st_mode & 077) != 0 || first.st_uid != ::geteuid())
    return halvo::fail("refusing an unsafe or foreign TOLV socket");

  auto address = HALVO_TRY(unix_address(socket_path));
  halvo::UniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!probe) return halvo::fail(os_error(errno));
  if (::connect(probe.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0)
    return halvo::fail("TOLV socket already has a listener");
  if (errno != ECONNREFUSED && errno != ENOENT) return halvo::fail(os_error(errno));

  struct stat second{};
  if (::lstat(socket_path.c_str(), &second) != 0) {
    if (errno == ENOENT) return {};
    return halvo::fail(os_error(errno));
  }
  if (second.st_dev != first.st_dev || second.st_ino != first.st_ino)
    return halvo::fail("TOLV socket changed while inspecting its owner");
  if (::unlink(socket_path.c_str()) != 0 && errno != ENOENT) return halvo::fail(os_error(errno));
  return {};
}

halvo::Result<BoundSocket> bind_staged_listener(const std::string& socket_path) {
  std::string name = file_name_of(socket_path);
  if (name.empty() || name == "." || name == "..") return halvo::fail("socket requires a filename");
  std::string directory = parent_of(socket_path);
  std::string prefix = directory.empty() ? "" : (directory == "/" ? "/" : directory + "/");
  std::size_t staging_length = std::min(name.size(), kStagingNameMaxChars);

  for (int attempt = 0; attempt < kStagingAttempts; ++attempt) {
    std::string staging = prefix + tolv::random_uuid_hyphenated().substr(0, staging_length);
    if (staging == socket_path) continue;
    auto address = HALVO_TRY(unix_address(staging));
    halvo::UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!listener) return halvo::fail(os_error(errno));
    if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
      if (errno == EADDRINUSE) continue;
      return halvo::fail("cannot bind " + staging + ": " + os_error(errno));
    }
    if (::chmod(staging.c_str(), kSocketFileMode) != 0) {
      int error = errno;
      ::unlink(staging.c_str());
      return halvo::fail(os_error(error));
    }
    if (::listen(listener.get(), SOMAXCONN) != 0) {
      int error = errno;
      ::unlink(staging.c_str());
      return halvo::fail(os_error(error));
    }
    if (::rename(staging.c_str(), socket_path.c_str()) != 0) {
      int error = errno;
      ::unlink(staging.c_str());
      return halvo::fail(os_error(error));
    }
    struct stat info{};
    if (::lstat(socket_path.c_str(), &info) != 0) return halvo::fail(os_error(errno));
    BoundSocket bound;
    bound.listener = std::move(listener);
    bound.device = info.st_dev;
    bound.inode = info.st_ino;
    bound.path = socket_path;
    return bound;
  }
  return halvo::fail("no unused private socket staging name");
}

void remove_own_socket(const BoundSocket& bound) {
  if (bound.path.empty()) return;
  struct stat info{};
  if (::lstat(bound.path.c_str(), &info) != 0) return;
  if (!S_ISSOCK(info.st_mode) || info.st_dev != bound.device || info.st_ino != bound.inode) return;
  ::unlink(bound.path.c_str());
}

}  // namespace jux::daemon
