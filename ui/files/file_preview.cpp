/*
 * Checks that a path is a regular file, then picks the preview by extension for images, audio,
 * video and PDF, and by content for the rest. On the content route read_head fetches one byte more
 * than the text limit, text_from_bytes uses that byte to notice a longer file, and utf8_prefix
 * tells text from binary. A failed stat or read fails the whole call, while a PDF that cannot be
 * rendered still yields a preview carrying the message.
 */
#include "ui/files/file_preview.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <span>

#include "platform/files/file_error.h"
#include "platform/files/folder_listing.h"
#include "ui/files/file_labels.h"

namespace halvo::ui::files {
namespace preview_detail {

// These lists are separate from the ones behind FileKind: heic and avif are absent here, so such
// files are judged by their bytes.
constexpr std::string_view kImage[] = {"png", "jpg", "jpeg", "gif", "webp", "bmp", "svg", "ico", "tiff", "tif"};
constexpr std::string_view kAudio[] = {"mp3", "m4a", "aac", "flac", "wav", "aiff", "aif", "ogg", "opus"};
constexpr std::string_view kVideo[] = {"mp4", "mov", "m4v", "mkv", "webm", "avi"};

bool listed(std::span<const std::string_view> list, const std::optional<std::string>& ext) {
  return ext && std::find(list.begin(), list.end(), *ext) != list.end();
}

std::optional<std::int64_t> modified_ms(const struct stat& status) {
  return static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000 + status.st_mtim.tv_nsec / 1'000'000;
}

std::string file_name(std::string_view path) {
  const auto slash = path.find_last_of('/');
  return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

std::string stem(std::string_view path) {
  std::string name = file_name(path);
  const auto dot = name.find_last_of('.');
  // Only the last extension goes, so live.2.mp3 becomes live.2, and a name whose only dot comes
  // first stays whole.
  if (dot != std::string::npos && dot > 0) name.resize(dot);
  return halvo::files::lossy_utf8(name);
}

std::string upper(std::string text) {
  for (char& c : text)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return text;
}

// At most `limit` bytes of the file, read without waiting on a device or a pipe.
std::expected<std::string, std::string> read_head(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::unexpected(halvo::files::system_error(errno).message);
  struct stat status {};
  // The file opened may not be the one examined before; it must still be a regular file.
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    ::close(fd);
    return std::unexpected(std::string(kPreviewNeedsRegularFile));
  }
  std::string out(limit, '\0');
  std::size_t got = 0;
  // A read may return fewer bytes than asked for, so this repeats until the limit or the end of
  // the file.
  while (got < limit) {
    const ssize_t n = ::read(fd, out.data() + got, limit - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved first because close may overwrite errno.
      const int error = errno;
      ::close(fd);
      return std::unexpected(halvo::files::system_error(error).message);
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  out.resize(got);
  return out;
}

}  // namespace preview_detail

using namespace preview_detail;

Utf8Prefix utf8_prefix(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80, high = 0xBF;  // the allowed range of the second byte
    // C0 and C1 are left out because they could only start overlong forms of ASCII characters.
    if (c >= 0xC2 && c <= 0xDF) length = 2;
    else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // A lower second byte would be an overlong form of a character that fits two bytes; F0 has
      // the same rule for three.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      // Keeps the code point at or below U+10FFFF.
      if (c == 0xF4) high = 0x8F;
    } else {
      return {i, false};
    }
    for (std::size_t k = 1; k < length; ++k) {
      // Reached only when the bytes present were all acceptable: E2 82 at the end counts as cut
      // off, while E2 28 is invalid.
      if (i + k >= n) return {i, true};
      const unsigned char b = p[i + k];
      const bool ok = k == 1 ? (b >= low && b <= high) : (b >= 0x80 && b <= 0xBF);
      if (!ok) return {i, false};
    }
    i += length;
  }
  return {n, false};
}

std::optional<TextPreview> text_from_bytes(std::string_view bytes, std::size_t limit) {
  const bool longer = bytes.size() > limit;
  const std::string_view head = bytes.substr(0, std::min(bytes.size(), limit));
  // Needs its own test because a zero byte is valid UTF-8.
  if (head.find('\0') != std::string_view::npos) return std::nullopt;
  const Utf8Prefix prefix = utf8_prefix(head);
  // An empty file passes here too and becomes an empty text preview.
  if (prefix.valid == head.size()) return TextPreview{std::string(head), longer};
  // A short file with bad bytes is binary; a long one cut inside a character keeps its prefix.
  if (!longer || !prefix.cut_at_end) return std::nullopt;
  return TextPreview{std::string(head.substr(0, prefix.valid)), true};
}

std::expected<FilePreview, std::string> make_file_preview(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a regular file is accepted.
  if (::stat(path.c_str(), &status) != 0) return std::unexpected(halvo::files::system_error(errno).message);
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(kPreviewNeedsRegularFile));
  const auto modified = modified_ms(status);
  const auto size = static_cast<std::uint64_t>(status.st_size);
  const auto ext = lowercase_extension(path);
  // A match implies that `ext` holds a value, because listed answers false without one.
  if (listed(kImage, ext)) return ImagePreview{path, upper(*ext), size, modified};
  if (listed(kAudio, ext)) return AudioPreview{stem(path), std::nullopt, std::nullopt, modified};
  if (listed(kVideo, ext)) return VideoPreview{path, modified};
  if (ext == "pdf") {
    PdfFilePreview pdf{std::string(), size, modified};
    auto page = halvo::files::preview_pdf(path, 1);
    if (page) pdf.page = std::make_shared<const halvo::files::PdfPreview>(std::move(*page));
    else pdf.page = std::move(page.error());
    return pdf;
  }
  // The extra byte separates a file of exactly 131,072 bytes, shown whole, from a longer one,
  // marked truncated.
  auto head = read_head(path, kTextPreviewLimit + 1);
  if (!head) return std::unexpected(std::move(head.error()));
  if (auto text = text_from_bytes(*head)) return std::move(*text);
  return BinaryPreview{size, modified};
}

}  // namespace halvo::ui::files
