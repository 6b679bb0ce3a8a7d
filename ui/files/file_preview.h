#pragma once
// What the preview pane shows for one file, read on a worker: text (at most 128 KiB), an
// image, an audio or video card, the first page of a PDF, or a binary card. Blocking.
//
//   auto preview = files::make_file_preview("/home/al/notes.txt");  // FilePreview or a sentence

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/files/pdf_preview.h"

namespace halvo::ui::files {

inline constexpr std::size_t kTextPreviewLimit = 131'072;
inline constexpr std::string_view kPreviewNeedsRegularFile = "Preview requires a regular file";

struct AudioPreview {
  std::string title;
  std::optional<std::string> artist, album;  // not read on this platform
  std::optional<std::int64_t> modified;
};
struct TextPreview {
  std::string text;
  bool truncated = false;
};
struct ImagePreview {
  std::string path;
  std::string format;  // the extension in upper case
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};
struct VideoPreview {
  std::string path;
  std::optional<std::int64_t> modified;
};
struct PdfFilePreview {
  // The rendered page (shared: the cache and the pane hold the same bytes), or the renderer's text.
  std::variant<std::shared_ptr<const halvo::files::PdfPreview>, std::string> page;
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};
struct BinaryPreview {
  std::uint64_t size = 0;
  std::optional<std::int64_t> modified;
};
using FilePreview = std::variant<AudioPreview, TextPreview, ImagePreview, VideoPreview, PdfFilePreview, BinaryPreview>;

std::expected<FilePreview, std::string> make_file_preview(const std::string& path);

// What the first `limit` bytes of a file read as: text (whole or truncated) or binary. `bytes`
// holds at most limit + 1 bytes, the extra one telling that the file is longer.
std::optional<TextPreview> text_from_bytes(std::string_view bytes, std::size_t limit = kTextPreviewLimit);

// The length of the longest valid UTF-8 prefix, and whether what follows it is only a sequence
// cut off by the end of `bytes`.
struct Utf8Prefix {
  std::size_t valid = 0;
  bool cut_at_end = false;
};
Utf8Prefix utf8_prefix(std::string_view bytes);

}  // namespace halvo::ui::files
