#pragma once
// The shared error value and file helpers of the voice records: bounded no-follow reads,
// directory syncs, SHA-256 of voice files, exclusive private files and never-replacing
// publication by hard link.

#include <sys/stat.h>

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"

namespace halvo::audio {

enum class AudioErrorKind : std::uint8_t {
  PermissionDenied,
  Restricted,
  NoDevice,
  Device,
  Format,
  Ownership,
  Overrun,
  Write,
  Recovery,
  Deadline,
  Worker,
  SavedCleanup,
  Speech,
};

using RecordingToken = Uuid;

struct AudioError {
  std::string message;
  std::optional<RecordingToken> token;
  AudioErrorKind kind = AudioErrorKind::Recovery;
  friend bool operator==(const AudioError&, const AudioError&) = default;
};

template <class T>
using AudioResult = std::expected<T, AudioError>;

inline std::unexpected<AudioError> audio_fail(AudioErrorKind kind, std::string message,
                                              std::optional<RecordingToken> token = std::nullopt) {
  return std::unexpected<AudioError>(AudioError{std::move(message), token, kind});
}

}  // namespace halvo::audio

namespace halvo::voice {

using Digest = std::array<std::uint8_t, 32>;

// A failure of a file operation keeps the operating system's number beside its text, so that
// callers can tell a missing file or an existing name from other failures.
struct FileError {
  std::string message;
  int os_error = 0;  // 0: not a system failure (a check of ours)
};
template <class T>
using FileResult = std::expected<T, FileError>;

inline std::unexpected<FileError> file_fail(std::string message, int os_error = 0) {
  return std::unexpected<FileError>(FileError{std::move(message), os_error});
}
// "{strerror} (os error N)".
std::string os_error_text(int error);
std::unexpected<FileError> os_fail(int error);

inline constexpr std::uint64_t kDigestReadBytes = 65'536;

// The bounded read of a voice recovery record: a regular file, no link followed, opened
// without blocking, at most `limit` bytes. A missing file fails with os_error ENOENT.
FileResult<std::string> read_bounded_record(const std::filesystem::path& path, std::uint64_t limit);

// Opens the directory read-only, flushes it to stable storage, closes it.
FileResult<void> sync_directory(const std::filesystem::path& path);

// SHA-256 of a regular voice file (no final link followed, opened without blocking).
FileResult<Digest> sha256_file(const std::filesystem::path& path);
Digest sha256_bytes(std::string_view bytes);
std::string hex(const Digest& digest, std::size_t bytes = 32);

// True when `name` starts with `prefix` and ends with `suffix`, the two not overlapping.
inline bool named_between(std::string_view name, std::string_view prefix, std::string_view suffix) {
  return name.size() >= prefix.size() + suffix.size() && name.starts_with(prefix) && name.ends_with(suffix);
}

// lstat of a path: none when it does not exist; a failure otherwise.
FileResult<std::optional<struct ::stat>> look(const std::filesystem::path& path);
// True when both are regular files with the same device and inode.
FileResult<bool> same_regular_file(const std::filesystem::path& a, const std::filesystem::path& b);

// Removes a file; a missing one is not an error.
FileResult<void> remove_if_present(const std::filesystem::path& path);

// Writes all bytes to `fd`.
FileResult<void> write_all_fd(int fd, std::string_view bytes);

// Writes `bytes` to the exclusive temporary `temporary` (0600, no link followed), syncs it and
// publishes it as `final_path` by a hard link that never replaces. The temporary name is
// removed at the end whatever happened. A link refused because the final name exists fails
// with os_error EEXIST. Without `directory` there is no directory sync: the caller syncs what
// the record needs; with it, that directory is synced right after the link, before the file is
// closed and its temporary name removed.
FileResult<void> publish_by_link(const std::filesystem::path& temporary, const std::filesystem::path& final_path,
                                 std::string_view bytes, const std::filesystem::path* directory = nullptr);

// The decoder's account of the first invalid UTF-8 in `bytes` ("invalid utf-8 sequence of 1
// bytes from index 4", "incomplete utf-8 byte sequence from index 9"); none for valid text.
std::optional<std::string> utf8_error_text(std::string_view bytes);

// Kept for tests: called after each durable step of the voice records (`step` names it), so a
// test can end the process or change a file right there; the program sets no hook.
using DurableStepHook = void (*)(std::string_view step);
void set_durable_step_hook(DurableStepHook hook);
void durable_step(std::string_view step);

}  // namespace halvo::voice
