/*
 * Puts the bytes in a new, randomly named staging file in the target's folder, then gives that
 * file its final name by a hard link. The contents are flushed before the link, so the final name
 * never appears before the data has been synced. The first failure skips the remaining publishing
 * steps, while closing and unlinking still run.
 */
#include "platform/user_catalogues/quicklinks_export.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include <fmt/format.h>

#include "foundation/uuid/uuid.h"
#include "platform/user_catalogues/system_error_text.h"

namespace halvo::user_catalogues {

namespace {

// A write may take only part of the bytes: if 4 of 10 go out, the view shrinks to the other 6 and
// the loop continues.
Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t wrote = ::write(fd, bytes.data(), bytes.size());
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote < 0) return fail(system_error_text(errno));
    bytes.remove_prefix(static_cast<std::size_t>(wrote));
  }
  return {};
}

}  // namespace

Status publish_export(const std::string& target, std::string_view bytes) {
  const std::filesystem::path to(target);
  const std::filesystem::path folder = to.parent_path();
  // A bare name such as "links.json" has no parent path and is refused here.
  if (folder.empty()) return fail(std::string(kChooseExportFolder));
  auto id = Uuid::random_v4();
  if (!id) return fail(std::string(kCouldNotStage) + id.error().message);
  const std::filesystem::path staging = folder / (std::string(kStagingPrefix) + id->to_string() + ".json");
  const int fd = ::open(staging.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return fail(std::string(kCouldNotStage) + system_error_text(errno));

  // The first failure is the answer; the staging file goes in every case.
  std::optional<std::string> failure;
  if (auto written = write_all(fd, bytes); !written) failure = std::string(kExportIncomplete) + written.error().message;
  else if (::fsync(fd) != 0) failure = std::string(kExportIncomplete) + system_error_text(errno);
  // A hard link never replaces a file that is already there.
  if (!failure && ::link(staging.c_str(), to.c_str()) != 0) failure = std::string(kCouldNotPublish) + system_error_text(errno);
  // From here on the target exists, so a later error does not mean that it is absent.
  if (!failure) {
    const int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0 || ::fsync(dir) != 0) failure = std::string(kExportNotDurable) + system_error_text(errno);
    if (dir >= 0) ::close(dir);
  }
  ::close(fd);
  // This drops only the staging name; a published target is a second link to the same data.
  if (::unlink(staging.c_str()) != 0 && !failure) failure = std::string(kStagingNotRemoved) + system_error_text(errno);
  if (failure) return fail(*failure);
  return {};
}

}  // namespace halvo::user_catalogues
