/*
 * Derives what the files views show for an entry from its path, size and time, without opening the
 * file. The lowered extension of the last path component picks the kind, and the kind then picks
 * label, colour, glyph and whether a thumbnail is tried. Times are reduced to whole UTC days,
 * compared with today, and turned into a calendar date when neither Today nor Yesterday fits.
 * Names and folder paths are rewritten for display, so those results must not be used to open
 * anything.
 */
#include "ui/files/file_labels.h"

#include <array>
#include <chrono>
#include <cmath>
#include <span>

#include <fmt/format.h>
#include <utf8proc.h>

namespace halvo::ui::files {
namespace labels_detail {

using Extensions = std::span<const std::string_view>;

// Entries in these lists must be lower case and without the dot, because listed_in compares them
// exactly with what lowercase_extension returns.
constexpr std::string_view kImage[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "tif", "tiff", "heic", "avif", "svg", "ico"};
constexpr std::string_view kVideo[] = {"mp4", "mov", "m4v", "mkv", "webm", "avi"};
constexpr std::string_view kAudio[] = {"mp3", "flac", "wav", "m4a", "aac", "ogg", "opus", "aiff"};
constexpr std::string_view kDocument[] = {"pdf", "doc", "docx", "odt", "rtf", "txt", "md", "pages", "epub", "tex"};
constexpr std::string_view kSpreadsheet[] = {"xls", "xlsx", "csv", "tsv", "ods", "numbers"};
constexpr std::string_view kCode[] = {"rs", "py", "js", "ts", "tsx", "jsx", "c", "h", "cc", "cpp", "hpp", "go",
                                      "rb", "sh", "lua", "json", "toml", "yaml", "yml", "html", "css", "swift",
                                      "java", "kt", "zig", "sql", "xml", "nix", "conf", "ini"};
constexpr std::string_view kArchive[] = {"zip", "tar", "gz", "tgz", "xz", "zst", "bz2", "7z", "rar", "dmg",
                                         "pkg", "deb", "rpm", "iso"};

bool listed_in(Extensions list, std::string_view ext) {
  for (auto e : list)
    if (e == ext) return true;
  return false;
}

// Floor division that also holds for negative numerators.
std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Division truncates toward zero, so -1 / 86'400'000 gives 0; a remainder with differing signs
  // lowers that to -1, the day before the epoch.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

}  // namespace labels_detail

std::optional<std::string> lowercase_extension(std::string_view path) {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  if (name == "..") return std::nullopt;
  const auto dot = name.find_last_of('.');
  // A leading dot marks a hidden name, not an extension: .profile has none, while a.tar.gz gives
  // gz.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string ext(name.substr(dot + 1));
  if (ext.empty()) return std::nullopt;
  // Valid UTF-8 only.
  const auto* p = reinterpret_cast<const utf8proc_uint8_t*>(ext.data());
  utf8proc_ssize_t at = 0, size = static_cast<utf8proc_ssize_t>(ext.size());
  while (at < size) {
    utf8proc_int32_t code = 0;
    const auto step = utf8proc_iterate(p + at, size - at, &code);
    // A negative step reports a malformed sequence; refusing zero as well keeps the loop
    // advancing.
    if (step <= 0) return std::nullopt;
    at += step;
  }
  // Bytes of multi-byte characters lie outside A-Z, so they pass through unchanged.
  for (char& c : ext)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return ext;
}

FileKind kind_of_entry(const halvo::files::FolderEntry& entry) {
  using namespace labels_detail;
  // Tested before the extension, so a folder named photos.png stays a folder.
  if (entry.is_dir) return FileKind::Folder;
  const auto ext = lowercase_extension(entry.path);
  if (!ext) return FileKind::File;
  if (listed_in(kImage, *ext)) return FileKind::Image;
  if (listed_in(kVideo, *ext)) return FileKind::Video;
  if (listed_in(kAudio, *ext)) return FileKind::Audio;
  if (listed_in(kDocument, *ext)) return FileKind::Document;
  if (listed_in(kSpreadsheet, *ext)) return FileKind::Spreadsheet;
  if (listed_in(kCode, *ext)) return FileKind::Code;
  if (listed_in(kArchive, *ext)) return FileKind::Archive;
  return FileKind::File;
}

std::string_view kind_label(FileKind kind) {
  // Indexed by the enumerator's value, so this order must follow FileKind; the same holds for the
  // colours below.
  static constexpr std::array<std::string_view, 9> kLabels = {
      "Folder", "Image", "Video", "Audio", "Document", "Spreadsheet", "Code", "Archive", "File"};
  return kLabels[static_cast<std::size_t>(kind)];
}

std::optional<std::uint32_t> kind_colour(FileKind kind) {
  static constexpr std::array<std::uint32_t, 8> kColours = {0x3B82F6, 0x8B5CF6, 0xEF4444, 0xEC4899,
                                                             0xF59E0B, 0x10B981, 0x06B6D4, 0xA8A29E};
  // File is the last enumerator and has no entry in kColours; without this return its index 8
  // would run past the end.
  if (kind == FileKind::File) return std::nullopt;
  return kColours[static_cast<std::size_t>(kind)];
}

std::string_view kind_glyph_text(FileKind kind) { return kind == FileKind::Folder ? "\u25B0" : "\u25A4"; }

std::string size_label(std::uint64_t bytes) {
  // fmt rounds the exact binary value to nearest, ties to even, as the labels want.
  const double b = static_cast<double>(bytes);
  // Units step by 1,024, and the exact byte count picks the unit: 1,023 prints as 1023 B and 1,536
  // as 1.5 KB.
  if (bytes < 1'024) return fmt::format("{} B", bytes);
  if (bytes < 1'048'576) return fmt::format("{:.1f} KB", b / 1'024.0);
  if (bytes < 1'073'741'824) return fmt::format("{:.1f} MB", b / 1'048'576.0);
  return fmt::format("{:.2f} GB", b / 1'073'741'824.0);
}

// Counts years from 1 March, which puts the leap day last, in eras of 400 years or 146,097 days.
// Day 0 becomes z 719,468, era 4 and day 135,080 of that era; this gives year 369 of the era, day
// 306 of that year and month index 10, hence 1 January 1970.
CivilDate civil_from_days(std::int64_t days) {
  // The era arithmetic in 128 bits so that no day count overflows; a year fits 64 bits.
  const __int128 z = static_cast<__int128>(days) + 719'468;
  // The subtraction makes truncating division round down for negative z: -1 becomes -146,097 and
  // lands in era -1.
  const __int128 era = (z >= 0 ? z : z - 146'096) / 146'097;
  const auto doe = static_cast<std::int64_t>(z - era * 146'097);                // [0, 146096]
  const std::int64_t yoe = (doe - doe / 1'460 + doe / 36'524 - doe / 146'096) / 365;  // [0, 399]
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);              // [0, 365]
  const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
  const auto day = static_cast<unsigned>(doy - (153 * mp + 2) / 5 + 1);
  const auto month = static_cast<unsigned>(mp < 10 ? mp + 3 : mp - 9);
  // January and February close a year that began the March before, so they take the next year's
  // number.
  const __int128 year = static_cast<__int128>(yoe) + era * 400 + (month <= 2 ? 1 : 0);
  return CivilDate{static_cast<std::int64_t>(year), month, day};
}

std::string modified_label(std::optional<std::int64_t> modified, std::optional<std::int64_t> now_ms) {
  using labels_detail::floor_div;
  if (!modified) return "\u2014";
  constexpr std::int64_t kDay = 86'400'000;
  const std::int64_t day = floor_div(*modified, kDay);
  std::int64_t now = 0;
  bool before_epoch = false;
  if (now_ms) {
    now = *now_ms;
    before_epoch = now < 0;
  } else {
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    before_epoch = ns < 0;
    now = (ns / 1'000'000'000) * 1'000 + (ns % 1'000'000'000) / 1'000'000;
  }
  // With a clock before 1970 today is set to the file's own day, which makes the label Today.
  const std::int64_t today = before_epoch ? day : floor_div(now, kDay);
  const __int128 difference = static_cast<__int128>(today) - day;
  // A file dated after today gives a negative difference and falls through to the full date.
  if (difference == 0) return "Today";
  if (difference == 1) return "Yesterday";
  const CivilDate date = civil_from_days(day);
  // The sign is written apart so that the four digits pad the year alone: -5 prints as -0005.
  // Adding one before negating and again afterwards avoids overflow at the smallest 64-bit value.
  if (date.year < 0)
    return fmt::format("-{:04}-{:02}-{:02}", static_cast<std::uint64_t>(-(date.year + 1)) + 1, date.month, date.day);
  return fmt::format("{:04}-{:02}-{:02}", date.year, date.month, date.day);
}

bool thumbnail_eligible(const halvo::files::FolderEntry& entry, FileKind kind) {
  // The limit is exclusive: an image of exactly kThumbnailLimitBytes gets no thumbnail.
  if (kind != FileKind::Image || entry.size >= kThumbnailLimitBytes) return false;
  const auto ext = lowercase_extension(entry.path);
  return !(ext && (*ext == "svg" || *ext == "heic" || *ext == "avif" || *ext == "tif" || *ext == "tiff"));
}

}  // namespace halvo::ui::files

namespace halvo::ui::files {

std::string footer_path_text(std::string_view location, const std::optional<std::string>& home) {
  const std::string text = halvo::files::lossy_utf8(location);
  if (!home || home->empty()) return text;
  if (text == *home) return "~";
  // With / as home only / itself is shortened, and /etc stays whole.
  if (*home != "/" && text.size() > home->size() && text.starts_with(*home) && text[home->size()] == '/')
    return "~" + text.substr(home->size());
  return text;
}

std::string shown_name(std::string_view name) {
  std::string out;
  out.reserve(name.size());
  for (std::size_t i = 0; i < name.size();) {
    const auto lead = static_cast<unsigned char>(name[i]);
    std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    // A sequence cut short by the end of the name is clamped, so the decoding below stays inside
    // it.
    if (i + length > name.size()) length = name.size() - i;
    // Stays 0 for one-byte and four-byte characters, which is enough since the code points tested
    // below take two or three bytes. The bytes E2 80 AE decode to 0x2000 | 0 | 0x2E, which is
    // U+202E.
    char32_t c = 0;
    if (length == 2) c = (lead & 0x1F) << 6 | (name[i + 1] & 0x3F);
    if (length == 3) c = (lead & 0x0F) << 12 | (name[i + 1] & 0x3F) << 6 | (name[i + 2] & 0x3F);
    const bool reorders = c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
                          (c >= 0x2066 && c <= 0x2069);
    if (reorders)
      out += fmt::format("[U+{:04X}]", static_cast<std::uint32_t>(c));
    else
      out.append(name.substr(i, length));
    i += length;
  }
  return out;
}

}  // namespace halvo::ui::files
