#include "jux/foundation_supervisor/foundation.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "jux/tolv/uuid.h"

namespace jux::foundation_supervisor {
namespace {

std::string errno_text() { return std::strerror(errno); }

halvo::Status write_all(int fd, std::string_view text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return halvo::fail(errno_text());
    done += static_cast<std::size_t>(n);
  }
  return {};
}

halvo::Result<std::string> read_all(int fd, std::size_t size) {
  std::string text(size, '\0');
  std::size_t done = 0;
  while (done < size) {
    ssize_t n = ::read(fd, text.data() + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return halvo::fail(errno_text());
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  text.resize(done);
  return text;
}

// Recovery after a restart: no child of an earlier run is ours any more.
void interrupt_live_work(FoundationState& state) {
  for (auto& [id, task] : state.tasks)
    if (task.state == "running") task.state = "interrupted";
  for (auto& [id, process] : state.processes)
    if (process.state == "running" || process.state == "spawning") process.state = "interrupted";
}

}  // namespace

halvo::Status validate_state_path(const std::string& path) {
  if (!path.starts_with("/")) return halvo::fail("absolute state path required");
  std::filesystem::path walk;
  for (const auto& part : std::filesystem::path(path)) {
    if (part == "..") return halvo::fail("path traversal rejected");
    walk /= part;
    struct stat info{};
    if (::lstat(walk.c_str(), &info) != 0) {
      if (errno == ENOENT) continue;  // the rest may be created later
      return halvo::fail(errno_text());
    }
    if (S_ISLNK(info.st_mode)) return halvo::fail("state symlink rejected");
  }
  return {};
}

halvo::Result<halvo::UniqueFd> open_state_file(const std::string& path, bool writable) {
  int flags = O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | (writable ? O_RDWR | O_CREAT : O_RDONLY);
  halvo::UniqueFd fd(::open(path.c_str(), flags, 0600));
  if (!fd) return halvo::fail(errno_text());
  struct stat info{};
  if (::fstat(fd.get(), &info) != 0) return halvo::fail(errno_text());
  if (!S_ISREG(info.st_mode) || (info.st_mode & 077) != 0 || info.st_uid != ::geteuid() || info.st_nlink != 1)
    return halvo::fail("unsafe JUX state file");
  return fd;
}

halvo::Status persist_state(const std::string& state_dir, const FoundationState& state) {
  std::string text = HALVO_TRY(supervisor_records::encode_runtime_state(state));
  if (text.size() > supervisor_records::kMaxRuntimeStateBytes)
    return halvo::fail(std::string(supervisor_records::kStateExceedsLimit));
  std::string staging = state_dir + "/" + std::string(kRuntimeStagingPrefix) + tolv::random_uuid_hyphenated();
  halvo::UniqueFd fd(::open(staging.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return halvo::fail(errno_text());
  HALVO_TRY_STATUS(write_all(fd.get(), text));
  if (::fsync(fd.get()) != 0) return halvo::fail(errno_text());
  fd.reset();
  std::string target = state_dir + "/" + std::string(kRuntimeStateName);
  if (::rename(staging.c_str(), target.c_str()) != 0) return halvo::fail(errno_text());
  halvo::UniqueFd directory(::open(state_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory || ::fsync(directory.get()) != 0) return halvo::fail(errno_text());
  return {};
}

halvo::Result<std::unique_ptr<Foundation>> Foundation::open(const std::string& path) {
  HALVO_TRY_STATUS(validate_state_path(path));
  std::error_code error;
  std::filesystem::path walk;
  for (const auto& part : std::filesystem::path(path)) {
    walk /= part;
    if (::mkdir(walk.c_str(), 0700) != 0 && errno != EEXIST) return halvo::fail(errno_text());
  }
  HALVO_TRY_STATUS(validate_state_path(path));  // a link planted between the two checks
  struct stat info{};
  if (::lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || (info.st_mode & 077) != 0 ||
      info.st_uid != ::geteuid())
    return halvo::fail("JUX state directory must be private and owned");
  auto canonical = std::filesystem::canonical(path, error);
  if (error) return halvo::fail(error.message());

  std::unique_ptr<Foundation> foundation(new Foundation());
  foundation->state_dir_ = canonical.string();
  foundation->lock_fd_ =
      HALVO_TRY(open_state_file(foundation->state_dir_ + "/" + std::string(kRuntimeLockName), true));
  if (::flock(foundation->lock_fd_.get(), LOCK_EX | LOCK_NB) != 0) {
    if (errno == EWOULDBLOCK) return halvo::fail("JUX state already owned by a runtime");
    return halvo::fail(errno_text());
  }

  std::string document = foundation->state_dir_ + "/" + std::string(kRuntimeStateName);
  struct stat probe{};
  if (::lstat(document.c_str(), &probe) != 0 && errno == ENOENT) {
    foundation->state_.device_id = tolv::random_uuid_hyphenated();
  } else {
    auto file = open_state_file(document, false);
    if (!file) return std::unexpected(file.error());
    struct stat size{};
    if (::fstat(file->get(), &size) != 0) return halvo::fail(errno_text());
    if (static_cast<std::size_t>(size.st_size) > supervisor_records::kMaxRuntimeStateBytes)
      return halvo::fail(std::string(supervisor_records::kStateExceedsLimit));
    std::string text = HALVO_TRY(read_all(file->get(), static_cast<std::size_t>(size.st_size)));
    foundation->state_ = HALVO_TRY(supervisor_records::decode_runtime_state(text));
  }
  interrupt_live_work(foundation->state_);
  HALVO_TRY_STATUS(persist_state(foundation->state_dir_, foundation->state_));
  return foundation;
}

FoundationState Foundation::state() const {
  std::lock_guard lock(state_lock_);
  return state_;
}

OpOutcome<void> Foundation::persist_locked() {
  auto written = persist_state(state_dir_, state_);
  if (!written) return std::unexpected(ProtocolError::io(written.error().message));
  return {};
}

}  // namespace jux::foundation_supervisor
