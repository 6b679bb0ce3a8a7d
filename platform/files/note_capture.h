#pragma once
// Quick notes and dictated memos saved as new Markdown files named after the moment they were
// captured ("2026-03-04-05-06-07.md", then "...-2.md" and on). A name is claimed only when it
// is free, so an existing note is never replaced; the text is synced before it gets its name.
//
//   auto path = files::write_captured_note("/home/me/Notes", {2026, 3, 4, 5, 6, 7}, text);

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "platform/files/file_error.h"

namespace halvo::files {

inline constexpr std::uint32_t kMaxCaptureNameAttempts = 10'000;
inline constexpr std::string_view kBlankNoteMessage = "Write something before saving your note.";
inline constexpr std::string_view kCaptureCollisionMessage = "capture filename collision limit reached";

struct LocalDateTime {
  std::int32_t year = 1970;
  std::uint8_t month = 1;
  std::uint8_t day = 1;
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

// "YYYY-MM-DD-hh-mm-ss".
std::string capture_stamp(const LocalDateTime& when);

// Writes `text` unchanged under a new name in `folder` (created when missing) and returns the
// new file's path.
std::expected<std::string, FileError> write_captured_note(const std::string& folder, const LocalDateTime& when,
                                                          std::string_view text);

namespace seams {
// Kept for tests: replaces linkat(2) to act as a folder that refuses hard links (FAT, exFAT);
// null restores it.
using LinkAt = int (*)(int olddirfd, const char* oldpath, int newdirfd, const char* newpath, int flags);
void set_link_for_testing(LinkAt link);
}  // namespace seams

}  // namespace halvo::files
