#pragma once
// The kind, size and date texts every files view shows for an entry. Pure functions; the date
// reads the clock unless it is given.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/files/folder_listing.h"

namespace halvo::ui::files {

enum class FileKind : std::uint8_t { Folder, Image, Video, Audio, Document, Spreadsheet, Code, Archive, File };

FileKind kind_of_entry(const halvo::files::FolderEntry& entry);
std::string_view kind_label(FileKind kind);
// The kind's glyph colour as 0xRRGGBB; none for File, which takes the theme's muted icon colour.
std::optional<std::uint32_t> kind_colour(FileKind kind);
// "▰" for folders, "▤" for everything else.
std::string_view kind_glyph_text(FileKind kind);

// The final component's extension with A-Z lowered; none without one or when it is not UTF-8.
std::optional<std::string> lowercase_extension(std::string_view path);

std::string size_label(std::uint64_t bytes);

// A name as the views draw it: a character that reorders the text around it (a right-to-left
// override, an isolate, a direction mark) is shown as its code, "[U+202E]", so no name can
// make "rlo-\u202Eexe.txt" read as another extension.
std::string shown_name(std::string_view name);

// Today, Yesterday or the UTC date; "—" without a time. `now_ms` defaults to the wall clock.
std::string modified_label(std::optional<std::int64_t> modified, std::optional<std::int64_t> now_ms = std::nullopt);

struct CivilDate {
  std::int64_t year;
  unsigned month, day;
  friend bool operator==(const CivilDate&, const CivilDate&) = default;
};
// The proleptic Gregorian date of a day count from 1970-01-01, for every 64-bit day.
CivilDate civil_from_days(std::int64_t days);

inline constexpr std::uint64_t kThumbnailLimitBytes = 50'331'648;
bool thumbnail_eligible(const halvo::files::FolderEntry& entry, FileKind kind);

}  // namespace halvo::ui::files

namespace halvo::ui::files {

// The footer's folder text: "~" for home, "~/rest" below it, the path itself elsewhere. Only a
// leading home prefix that ends at a component boundary is shortened, so with home /home/al
// the folder /home/alice stays as it is.
std::string footer_path_text(std::string_view location, const std::optional<std::string>& home);

}  // namespace halvo::ui::files
