/*
 * Picks one image out of the bytes of an icon file and turns a bitmap image into RGBA.
 * largest_icon_image walks the directory and returns a view into the caller's bytes, so those
 * bytes must outlive the IconImage; decode_icon_bitmap then reads that view. Both parse the bitmap
 * through bitmap_header, so the size that wins the choice is the size that gets decoded. Numbers
 * are little-endian, and the byte readers do no bounds checks themselves: their callers compare
 * lengths first.
 */
#include "platform/music_artwork/icon_file.h"

#include <fmt/format.h>

namespace halvo::music_artwork {
namespace {

constexpr std::size_t kDirectoryHeader = 6;
constexpr std::size_t kDirectoryEntry = 16;
constexpr std::size_t kBitmapHeader = 40;
// Far above any real icon; keeps the row arithmetic small.
constexpr std::size_t kMaxIconSide = 65'536;
constexpr std::size_t kMaxIconPixels = 40'000'000;

// The caller must have checked that at + 1 lies inside b.
std::uint32_t u16(std::span<const std::uint8_t> b, std::size_t at) { return b[at] | (b[at + 1] << 8); }
std::uint32_t u32(std::span<const std::uint8_t> b, std::size_t at) {
  // The top byte is made unsigned before the shift, because a byte of 128 or more shifted by 24 as
  // an int would land in the sign bit.
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

bool png_signature(std::span<const std::uint8_t> b) {
  static constexpr std::uint8_t kSignature[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  return b.size() >= sizeof kSignature && std::equal(std::begin(kSignature), std::end(kSignature), b.begin());
}

struct BitmapHeader {
  std::int64_t width = 0;
  std::int64_t height = 0;  // of the colour image: half the header's, which counts the mask too
  std::uint32_t bits = 0;
  std::uint32_t compression = 0;
  std::uint32_t palette_size = 0;
  std::size_t header_size = 0;
};

// Reads the fixed 40 bytes that longer header versions also begin with. The stored height covers
// colour rows and mask rows together, so a 32-pixel icon stores 64 and comes out as 32.
halvo::Result<BitmapHeader> bitmap_header(std::span<const std::uint8_t> b) {
  if (b.size() < kBitmapHeader) return halvo::fail("icon bitmap header is incomplete");
  BitmapHeader header;
  header.header_size = u32(b, 0);
  // The header size is where the data after it begins, so it may neither undercut the fields read
  // below nor pass the end of the payload.
  if (header.header_size < kBitmapHeader || header.header_size > b.size()) return halvo::fail("icon bitmap header is damaged");
  header.width = static_cast<std::int32_t>(u32(b, 4));
  std::int64_t both = static_cast<std::int32_t>(u32(b, 8));
  header.height = both / 2;
  header.bits = u16(b, 14);
  header.compression = u32(b, 16);
  header.palette_size = u32(b, 32);
  if (header.width <= 0 || both <= 0) return halvo::fail("icon bitmap has no pixels or is stored top-down");
  return header;
}

}  // namespace

bool looks_like_icon(std::span<const std::uint8_t> b) {
  return b.size() >= kDirectoryHeader && u16(b, 0) == 0 && u16(b, 2) == 1 && u16(b, 4) > 0;
}

halvo::Result<IconImage> largest_icon_image(std::span<const std::uint8_t> b) {
  if (!looks_like_icon(b)) return halvo::fail("not an icon file");
  std::size_t count = u16(b, 4);
  if (b.size() < kDirectoryHeader + count * kDirectoryEntry) return halvo::fail("icon directory is incomplete");
  std::optional<IconImage> best;
  std::uint64_t best_area = 0;
  std::uint32_t best_bits = 0;
  for (std::size_t i = 0; i < count; ++i) {
    std::size_t entry = kDirectoryHeader + i * kDirectoryEntry;
    std::uint64_t size = u32(b, entry + 8), offset = u32(b, entry + 12);
    // The offset is tested first so that the subtraction cannot wrap; offset + size is never
    // formed. One bad entry refuses the whole file, even if another image is intact.
    if (size == 0 || offset > b.size() || size > b.size() - offset) return halvo::fail("icon image lies outside the file");
    IconImage image;
    image.payload = b.subspan(offset, size);
    image.png = png_signature(image.payload);
    std::uint32_t bits = u16(b, entry + 6);
    if (image.png) {
      image.width = b[entry] == 0 ? 256 : b[entry];
      image.height = b[entry + 1] == 0 ? 256 : b[entry + 1];
    } else {
      auto header = HALVO_TRY(bitmap_header(image.payload));
      if (header.width > UINT32_MAX || header.height > UINT32_MAX) return halvo::fail("icon bitmap is too large");
      image.width = static_cast<std::uint32_t>(header.width);
      image.height = static_cast<std::uint32_t>(header.height);
      // The bitmap's own depth replaces the one from the directory entry for the tie-break.
      bits = header.bits;
    }
    std::uint64_t area = static_cast<std::uint64_t>(image.width) * image.height;
    // With 16 × 16 at 32 bits, 32 × 32 at 4 bits and 32 × 32 at 8 bits, the third wins: area
    // decides first, then depth. On a full tie the earlier entry stays.
    if (!best || area > best_area || (area == best_area && bits > best_bits)) {
      best = image;
      best_area = area;
      best_bits = bits;
    }
  }
  // best is set here: looks_like_icon demands at least one entry, and the first pass of the loop
  // either returns a failure or fills it.
  return *best;
}

halvo::Result<std::vector<std::uint8_t>> decode_icon_bitmap(const IconImage& image) {
  std::span<const std::uint8_t> b = image.payload;
  auto header = HALVO_TRY(bitmap_header(b));
  const std::uint32_t bits = header.bits;
  if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
    return halvo::fail(fmt::format("icon bitmap has an unsupported depth of {} bits", bits));
  // Bit fields on a 32-bit image are the usual BGRA masks; anything else is compressed.
  if (header.compression != 0 && !(header.compression == 3 && bits == 32))
    return halvo::fail("icon bitmap is compressed");
  const std::size_t width = static_cast<std::size_t>(header.width), height = static_cast<std::size_t>(header.height);
  // The sides are bounded before they are multiplied, so the product is at most 65,536 squared.
  if (width > kMaxIconSide || height > kMaxIconSide || width * height > kMaxIconPixels)
    return halvo::fail("icon bitmap is too large");
  std::size_t palette_at = header.header_size + (header.compression == 3 ? 12 : 0);
  // A stored count of zero means the full palette for the depth, such as 16 entries at 4 bits.
  std::size_t palette_entries = bits <= 8 ? (header.palette_size ? header.palette_size : (1u << bits)) : 0;
  if (palette_entries > 256) return halvo::fail("icon bitmap palette is too large");
  std::size_t pixels_at = palette_at + palette_entries * 4;
  // Rows are padded to whole 4-byte units: 10 pixels at 24 bits take 30 bytes and occupy 32.
  std::size_t stride = (width * bits + 31) / 32 * 4;
  std::size_t mask_stride = (width + 31) / 32 * 4;
  std::size_t mask_at = pixels_at + stride * height;
  if (mask_at > b.size()) return halvo::fail("icon bitmap pixels are incomplete");
  // Only a 32-bit image may come without its mask, since it can carry transparency in its fourth
  // byte.
  bool has_mask = mask_at + mask_stride * height <= b.size();
  if (!has_mask && bits != 32) return halvo::fail("icon bitmap mask is incomplete");

  std::vector<std::uint8_t> rgba(width * height * 4);
  bool any_alpha = false;
  for (std::size_t row = 0; row < height; ++row) {
    // Rows are stored bottom first, so output row 0 reads the last stored row.
    const std::uint8_t* source = b.data() + pixels_at + (height - 1 - row) * stride;
    std::uint8_t* out = rgba.data() + row * width * 4;
    for (std::size_t x = 0; x < width; ++x, out += 4) {
      if (bits >= 24) {
        const std::uint8_t* p = source + x * (bits / 8);
        out[0] = p[2], out[1] = p[1], out[2] = p[0];
        out[3] = bits == 32 ? p[3] : 255;
        any_alpha = any_alpha || (bits == 32 && p[3] != 0);
      } else {
        std::size_t bit = x * bits;
        // Pixels are packed from the high bits down. At 4 bits, x = 3 gives bit 12: byte 1, shift
        // 0, the low half.
        std::uint32_t index = (source[bit / 8] >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
        // A palette shorter than the depth allows leaves some indices without an entry.
        if (index >= palette_entries) return halvo::fail("icon bitmap refers past its palette");
        const std::uint8_t* p = b.data() + palette_at + index * 4;
        out[0] = p[2], out[1] = p[1], out[2] = p[0], out[3] = 255;
      }
    }
  }
  // The mask makes pixels transparent unless a 32-bit image carries alpha of its own.
  if (has_mask && !(bits == 32 && any_alpha)) {
    for (std::size_t row = 0; row < height; ++row) {
      // The mask is stored bottom first too, one bit per pixel from the high bit down. A set bit
      // gives alpha 0 and a clear one 255, which also makes a 32-bit image with all-zero alpha
      // visible.
      const std::uint8_t* mask = b.data() + mask_at + (height - 1 - row) * mask_stride;
      for (std::size_t x = 0; x < width; ++x)
        rgba[(row * width + x) * 4 + 3] = (mask[x / 8] >> (7 - x % 8)) & 1 ? 0 : 255;
    }
  }
  return rgba;
}

}  // namespace halvo::music_artwork
