// The EXIF orientation tag, read from the image's own metadata block: a JPEG APP1 segment, a PNG
// eXIf chunk, a WebP EXIF chunk, or the first directory of a TIFF file.
#include <cstring>

#include <fmt/format.h>

#include "platform/ocr/visra.h"

namespace halvo::visra {
namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;

std::uint32_t be32(const unsigned char* p) { return (p[0] << 24u) | (p[1] << 16u) | (p[2] << 8u) | p[3]; }
std::uint32_t le32(const unsigned char* p) { return p[0] | (p[1] << 8u) | (p[2] << 16u) | (static_cast<std::uint32_t>(p[3]) << 24u); }

// Offsets inside the block count from its first byte, the byte-order mark, so a caller has to
// strip any "Exif\0\0" prefix first. A block without the tag gives 1 (upright); a malformed one
// gives an error.
std::expected<std::uint16_t, std::string> orientation_in_tiff(std::string_view block) {
  const auto* p = reinterpret_cast<const unsigned char*>(block.data());
  const std::size_t n = block.size();
  if (n < 8) return std::unexpected(std::string("the EXIF header is truncated"));
  bool little;
  if (p[0] == 'I' && p[1] == 'I') little = true;
  else if (p[0] == 'M' && p[1] == 'M') little = false;
  else return std::unexpected(std::string("the EXIF byte order is unknown"));
  // Neither reader checks bounds; the length checks before each use keep the offsets inside the
  // block.
  auto u16 = [&](std::size_t at) -> std::uint16_t {
    return little ? static_cast<std::uint16_t>(p[at] | (p[at + 1] << 8)) : static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
  };
  auto u32 = [&](std::size_t at) { return little ? le32(p + at) : be32(p + at); };
  if (u16(2) != 42) return std::unexpected(std::string("the EXIF header is not TIFF"));
  std::size_t ifd = u32(4);
  // Subtracting from n, once ifd is known not to exceed it, avoids a sum that a huge offset could
  // wrap.
  if (ifd > n || n - ifd < 2) return std::unexpected(std::string("the EXIF directory lies outside its block"));
  const std::size_t count = u16(ifd);
  // Counts how many 12-byte entries fit after the two count bytes. With n = 26 and ifd = 8 that is
  // (26 - 8 - 2) / 12 = 1, so a count of 2 is refused.
  if ((n - ifd - 2) / 12 < count) return std::unexpected(std::string("the EXIF directory is truncated"));
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t entry = ifd + 2 + i * 12;
    if (u16(entry) != kOrientationTag) continue;
    if (u16(entry + 2) != 3) return std::unexpected(std::string("the orientation tag is not a short number"));
    // A short sits in the first two bytes of the four-byte value field in either byte order, so it
    // is read as 16 bits, not 32.
    const std::uint16_t value = u16(entry + 8);
    // Values outside the eight standard orientations are read as upright.
    return value >= 1 && value <= 8 ? value : std::uint16_t{1};
  }
  return std::uint16_t{1};
}

std::string_view exif_payload(std::string_view data) {
  if (data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0) data.remove_prefix(6);
  return data;
}

}  // namespace

std::expected<std::uint16_t, std::string> read_orientation(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  if (n >= 3 && p[0] == 0xFF && p[1] == 0xD8) {
    std::size_t i = 2;
    while (i + 4 <= n) {
      if (p[i] != 0xFF) return std::unexpected(std::string("a JPEG segment marker is missing"));
      const unsigned char marker = p[i + 1];
      // Extra 0xFF bytes may pad the space before a marker; moving one byte on makes the last of
      // them the marker's prefix.
      if (marker == 0xFF) {
        ++i;
        continue;
      }
      if (marker == 0xDA || marker == 0xD9) break;  // image data: no metadata follows
      // These markers stand alone, with no length field to skip by.
      if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
        i += 2;
        continue;
      }
      // The length counts its own two bytes but not the marker: a value of 34 means 32 data bytes
      // and a step of 36.
      const std::size_t length = (p[i + 2] << 8) | p[i + 3];
      if (length < 2 || i + 2 + length > n) return std::unexpected(std::string("a JPEG segment is truncated"));
      std::string_view data = bytes.substr(i + 4, length - 2);
      // APP1 also carries other metadata such as XMP, so a segment without the EXIF signature is
      // passed over and the search goes on.
      if (marker == 0xE1 && data.size() >= 6 && std::memcmp(data.data(), "Exif\0\0", 6) == 0)
        return orientation_in_tiff(data.substr(6));
      i += 2 + length;
    }
    return std::uint16_t{1};
  }
  if (n >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0) {
    std::size_t i = 8;
    // A chunk has 12 bytes around its data: length, type and a trailing checksum, four each. The
    // checksum is not verified here.
    while (i + 12 <= n) {
      const std::size_t length = be32(p + i);
      if (length > n - i - 12) return std::unexpected(std::string("a PNG chunk is truncated"));
      std::string_view type = bytes.substr(i + 4, 4);
      if (type == "eXIf") return orientation_in_tiff(exif_payload(bytes.substr(i + 8, length)));
      if (type == "IEND") break;
      i += 12 + length;
    }
    return std::uint16_t{1};
  }
  if (n >= 12 && std::memcmp(p, "RIFF", 4) == 0 && std::memcmp(p + 8, "WEBP", 4) == 0) {
    std::size_t i = 12;
    while (i + 8 <= n) {
      const std::size_t length = le32(p + i + 4);
      if (length > n - i - 8) return std::unexpected(std::string("a WebP chunk is truncated"));
      if (bytes.substr(i, 4) == "EXIF") return orientation_in_tiff(exif_payload(bytes.substr(i + 8, length)));
      // RIFF pads odd-sized chunks to an even length: 5 data bytes advance by 8 + 5 + 1 = 14.
      i += 8 + length + (length & 1);
    }
    return std::uint16_t{1};
  }
  if (n >= 4 && (std::memcmp(p, "II*\0", 4) == 0 || std::memcmp(p, "MM\0*", 4) == 0)) return orientation_in_tiff(bytes);
  return std::uint16_t{1};
}

}  // namespace halvo::visra
