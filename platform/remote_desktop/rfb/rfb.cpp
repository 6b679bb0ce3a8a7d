/*
 * Speaks the client side of RFB 3.8 over a connected stream socket. The handshake agrees on
 * version, security, pixel format and encodings and asks for the first full picture; after that
 * read_updates can take over the receiving side of the same socket. It decodes server messages
 * into a private framebuffer and, after each complete update, publishes a snapshot through the
 * mutex-guarded FrameSlot. Input and update requests are written by separate functions that do not
 * touch the decoder's state. Errors travel as values, and the one that ends reading is left in the
 * slot as text.
 */
#include "platform/remote_desktop/rfb/rfb.h"

#include <sys/socket.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "platform/remote_desktop/rfb/snapshots.h"

namespace halvo::remote_desktop::rfb {

namespace {

// Twelve bytes, both expected from the server and sent back. The comparison is exact, so a server
// announcing 003.003 is turned away.
constexpr std::string_view kVersionBanner = "RFB 003.008\n";

// One complete write; interrupted and short sends continue, and a closed peer is an error
// value rather than SIGPIPE.
Status send_all(int fd, const void* bytes, std::size_t size) {
  const auto* cursor = static_cast<const std::uint8_t*>(bytes);
  while (size > 0) {
    ssize_t sent = ::send(fd, cursor, size, MSG_NOSIGNAL);
    if (sent < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    cursor += sent;
    size -= static_cast<std::size_t>(sent);
  }
  return {};
}

// Exact reads straight from the socket: the handshake must not take bytes that belong to the
// reader thread's first update.
Status recv_exact(int fd, void* bytes, std::size_t size) {
  auto* cursor = static_cast<std::uint8_t*>(bytes);
  while (size > 0) {
    ssize_t got = ::recv(fd, cursor, size, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(std::strerror(errno));
    }
    // Zero from recv means the peer closed its side. It is an error even between two messages,
    // because the caller still wanted bytes.
    if (got == 0) return fail(kEndOfData);
    cursor += got;
    size -= static_cast<std::size_t>(got);
  }
  return {};
}

std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
// Each byte is widened before the shift; as a plain int, a first byte of 0x80 or more shifted by
// 24 would not fit.
std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
void put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}
void put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}

Result<std::uint32_t> recv_u32(int fd) {
  std::uint8_t bytes[4];
  HALVO_TRY_STATUS(recv_exact(fd, bytes, 4));
  return be32(bytes);
}

// The reader's socket, read through one 65,536-byte buffer.
class StreamReader {
 public:
  explicit StreamReader(int fd) : fd_(fd), buffer_(kReadBufferBytes) {}

  // Fills the whole request or fails, possibly after part of it has been consumed. With 100 bytes
  // buffered and 70,000 wanted, it copies the 100, receives directly while at least 65,536 are
  // missing, and then goes back to the buffer for the rest.
  Status read(void* out, std::size_t size) {
    auto* cursor = static_cast<std::uint8_t*>(out);
    while (size > 0) {
      // New bytes are received only once the buffer is empty. Receiving earlier would put later
      // stream bytes ahead of buffered ones.
      if (begin_ == end_) {
        // A large read goes straight to its destination.
        if (size >= buffer_.size()) {
          ssize_t got = receive(cursor, size);
          if (got < 0) return fail(std::strerror(errno));
          if (got == 0) return fail(kEndOfData);
          cursor += got;
          size -= static_cast<std::size_t>(got);
          continue;
        }
        ssize_t got = receive(buffer_.data(), buffer_.size());
        if (got < 0) return fail(std::strerror(errno));
        if (got == 0) return fail(kEndOfData);
        begin_ = 0;
        end_ = static_cast<std::size_t>(got);
      }
      std::size_t take = std::min(size, end_ - begin_);
      std::memcpy(cursor, buffer_.data() + begin_, take);
      begin_ += take;
      cursor += take;
      size -= take;
    }
    return {};
  }
  // Discards through a small fixed block, so a length sent by the server never turns into an
  // allocation.
  Status skip(std::size_t size) {
    std::uint8_t scratch[4096];
    while (size > 0) {
      std::size_t take = std::min(size, sizeof scratch);
      HALVO_TRY_STATUS(read(scratch, take));
      size -= take;
    }
    return {};
  }
  Result<std::uint8_t> u8() {
    std::uint8_t v;
    HALVO_TRY_STATUS(read(&v, 1));
    return v;
  }
  Result<std::uint16_t> u16() {
    std::uint8_t v[2];
    HALVO_TRY_STATUS(read(v, 2));
    return be16(v);
  }
  Result<std::uint32_t> u32() {
    std::uint8_t v[4];
    HALVO_TRY_STATUS(read(v, 4));
    return be32(v);
  }

 private:
  // Interrupted calls are repeated here; any other failure leaves errno set for the caller to turn
  // into text at once.
  ssize_t receive(void* out, std::size_t size) {
    for (;;) {
      ssize_t got = ::recv(fd_, out, size, 0);
      if (got < 0 && errno == EINTR) continue;
      return got;
    }
  }
  int fd_;
  std::vector<std::uint8_t> buffer_;
  // The unread bytes are those from begin_ up to but not including end_; equal values mean the
  // buffer is empty.
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

// The decompressed bytes of one ZRLE rectangle; running out is the end-of-data error.
class TileCursor {
 public:
  // Borrows the bytes, so the buffer behind the span must not be resized while the cursor is in
  // use.
  explicit TileCursor(std::span<const std::uint8_t> data) : data_(data) {}
  Result<std::uint8_t> u8() {
    if (pos_ >= data_.size()) return fail(kEndOfData);
    return data_[pos_++];
  }
  // Three bytes, lowest first: 0x10, 0x20, 0x30 become 0x302010. This is the same layout that
  // raw() stores, so both encodings can draw into one framebuffer.
  Result<std::uint32_t> compact_pixel() {
    if (data_.size() - pos_ < 3) return fail(kEndOfData);
    const std::uint8_t* p = data_.data() + pos_;
    pos_ += 3;
    return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
  }
  Result<std::span<const std::uint8_t>> bytes(std::size_t size) {
    // Since pos_ never passes the end, the subtraction cannot wrap, whereas pos_ + size could for
    // a huge size.
    if (data_.size() - pos_ < size) return fail(kEndOfData);
    auto out = data_.subspan(pos_, size);
    pos_ += size;
    return out;
  }
  // Starts at 1 and adds bytes up to and including the first that is not 255.
  Result<std::size_t> run_length(std::size_t missing) {
    // The bytes 255, 255, 10 give 1 + 255 + 255 + 10 = 521. A length that is an exact end at 255
    // still needs a following 0 byte.
    std::uint64_t length = 1;
    for (;;) {
      std::uint8_t byte = HALVO_TRY(u8());
      if (byte > std::numeric_limits<std::uint64_t>::max() - length) return fail(kRunOverflow);
      length += byte;
      if (byte != 255) break;
    }
    // The caller passes the number of pixels still open in the tile, so this check is what keeps
    // its fill inside the tile vector.
    if (length > missing) return fail(kRunExceedsTile);
    return static_cast<std::size_t>(length);
  }
  bool finished() const { return pos_ == data_.size(); }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Unpacks one tile, row by row without gaps, into a vector that is reused between tiles. The first
// byte selects the form: 0 plain pixels, 1 a single colour, 2 to 16 a packed palette, 128 plain
// runs, 130 to 255 runs with a palette. Other values are refused.
Status decode_tile(TileCursor& in, std::size_t tile_width, std::size_t tile_height, std::vector<std::uint32_t>& tile) {
  const std::size_t count = tile_width * tile_height;
  tile.resize(count);
  const std::uint8_t mode = HALVO_TRY(in.u8());
  if (mode == 0) {
    for (std::size_t i = 0; i < count; ++i) tile[i] = HALVO_TRY(in.compact_pixel());
    return {};
  }
  if (mode == 1) {
    const std::uint32_t pixel = HALVO_TRY(in.compact_pixel());
    std::fill(tile.begin(), tile.end(), pixel);
    return {};
  }
  // Sized for the largest palette, 255 - 128 = 127 colours. Entries beyond the current palette are
  // uninitialized, so an index must be checked before use.
  std::uint32_t palette[127];
  if (mode <= 16) {
    for (unsigned i = 0; i < mode; ++i) palette[i] = HALVO_TRY(in.compact_pixel());
    // Two colours need one bit, three or four need two, and five to sixteen need four.
    const unsigned bits = mode == 2 ? 1 : mode <= 4 ? 2 : 4;
    const unsigned mask = (1u << bits) - 1;
    // Each row starts on a new byte: five pixels of four bits are 20 bits and take three bytes,
    // with the last four bits unused.
    const std::size_t row_bytes = (tile_width * bits + 7) / 8;
    for (std::size_t y = 0; y < tile_height; ++y) {
      auto row = HALVO_TRY(in.bytes(row_bytes));
      for (std::size_t x = 0; x < tile_width; ++x) {
        const std::size_t bit = x * bits;
        // The leftmost pixel is in the highest bits. With two bits per pixel, x = 1 starts at bit
        // 2, so the byte is shifted right by 8 - 2 - 2 = 4.
        const unsigned index = (row[bit / 8] >> (8 - bits - bit % 8)) & mask;
        // Needed because the bits can express more than the palette holds: three colours use two
        // bits, which can also say 3.
        if (index >= mode) return fail(kBadPaletteIndex);
        tile[y * tile_width + x] = palette[index];
      }
    }
    return {};
  }
  if (mode == 128) {
    std::size_t filled = 0;
    // Runs may continue from one row into the next, so the tile is filled as one line of pixels. A
    // run is at least 1, so the loop always advances.
    while (filled < count) {
      const std::uint32_t pixel = HALVO_TRY(in.compact_pixel());
      const std::size_t run = HALVO_TRY(in.run_length(count - filled));
      std::fill_n(tile.begin() + static_cast<std::ptrdiff_t>(filled), run, pixel);
      filled += run;
    }
    return {};
  }
  if (mode >= 130) {
    const unsigned size = mode - 128u;
    for (unsigned i = 0; i < size; ++i) palette[i] = HALVO_TRY(in.compact_pixel());
    std::size_t filled = 0;
    while (filled < count) {
      const std::uint8_t byte = HALVO_TRY(in.u8());
      const unsigned index = byte & 0x7f;
      if (index >= size) return fail(kBadRlePaletteIndex);
      // The top bit says that a length follows; without it the index stands for one pixel. So 0x83
      // followed by 4 paints palette entry 3 five times.
      const std::size_t run = (byte & 0x80) ? HALVO_TRY(in.run_length(count - filled)) : 1;
      std::fill_n(tile.begin() + static_cast<std::ptrdiff_t>(filled), run, palette[index]);
      filled += run;
    }
    return {};
  }
  return fail(kUnsupportedTileMode);
}

// Empty rectangles are refused too. The values passed in come from 16-bit fields, so the sums stay
// at or below 131,070 and cannot wrap.
bool inside(const Framebuffer& fb, std::uint32_t x, std::uint32_t y, std::uint32_t width, std::uint32_t height) {
  return width > 0 && height > 0 && x + width <= fb.width && y + height <= fb.height;
}

// Message type 4: a down flag, two padding bytes, then the keysym in big-endian order.
Status write_key(int fd, bool down, std::uint32_t keysym) {
  std::uint8_t message[8] = {4, static_cast<std::uint8_t>(down ? 1 : 0), 0, 0};
  put32(message + 4, keysym);
  return send_all(fd, message, sizeof message);
}

Status write_pointer(int fd, std::uint8_t buttons, std::uint16_t x, std::uint16_t y) {
  std::uint8_t message[6] = {5, buttons};
  put16(message + 2, x);
  put16(message + 4, y);
  return send_all(fd, message, sizeof message);
}

// The decoding state that belongs to the reader thread alone.
class UpdateReader {
 public:
  UpdateReader(int fd, FrameSlot& slot) : in_(fd), slot_(slot) {}
  ~UpdateReader() {
    // The stream may be released only after inflateInit succeeded, which is what the flag records.
    if (inflating_) ::inflateEnd(&zstream_);
  }

  // Loops until something fails, so a closed connection also comes back as an error. The size must
  // be the one agreed in the handshake, because the first update is decoded against it.
  Status run(std::uint16_t width, std::uint16_t height) {
    HALVO_TRY(check_dimensions(width, height));
    reset_framebuffer(width, height);
    zstream_ = {};
    if (::inflateInit(&zstream_) != Z_OK) return fail(zstream_.msg ? zstream_.msg : "zlib could not start");
    inflating_ = true;
    tile_.reserve(kTileSide * kTileSide);
    for (;;) {
      const std::uint8_t type = HALVO_TRY(in_.u8());
      switch (type) {
        case 0:
          HALVO_TRY_STATUS(update());
          break;
        // A bell is the type byte alone, so there is nothing further to consume.
        case 2:
          break;
        // Clipboard text is read past and dropped. It still has to be consumed in full, or its
        // bytes would be taken for the next message type.
        case 3: {
          HALVO_TRY_STATUS(in_.skip(3));
          const std::uint32_t length = HALVO_TRY(in_.u32());
          if (length > kMaxCutTextBytes) return fail(kClipboardTooLong);
          HALVO_TRY_STATUS(in_.skip(length));
          break;
        }
        // The length of an unknown message is unknown as well, so the next message could not be
        // found and reading has to stop.
        default:
          return fail(fmt::format("{}{}", kUnsupportedMessage, type));
      }
    }
  }

 private:
  void reset_framebuffer(std::uint16_t width, std::uint16_t height) {
    fb_.width = width;
    fb_.height = height;
    fb_.pixels.assign(std::size_t{width} * height, 0);
  }

  Status update() {
    HALVO_TRY_STATUS(in_.skip(1));
    const std::uint16_t count = HALVO_TRY(in_.u16());
    if (count > kMaxRectangles) return fail(kTooManyRectangles);
    damage_.clear();
    // A failing rectangle returns before the publish below, so a half-drawn update never reaches
    // the slot.
    for (std::uint16_t i = 0; i < count; ++i) HALVO_TRY_STATUS(rectangle());
    ++updates_;
    // The copy is made before the lock is taken.
    SharedFrame frame = snapshots_.publish(fb_, damage_, updates_);
    {
      std::lock_guard lock(slot_.mutex);
      slot_.frame = std::move(frame);
      slot_.generation = updates_;
      slot_.width = fb_.width;
      slot_.height = fb_.height;
    }
    // Called after the lock is released, so the callback can lock the slot itself to fetch the
    // frame.
    if (slot_.changed) slot_.changed();
    return {};
  }

  Status rectangle() {
    std::uint8_t header[12];
    HALVO_TRY_STATUS(in_.read(header, sizeof header));
    Rectangle r{be16(header), be16(header + 2), be16(header + 4), be16(header + 6)};
    const auto encoding = static_cast<std::int32_t>(be32(header + 8));
    // A size change carries no pixels; its width and height are the new desktop size. It comes
    // before the bounds check because a larger desktop would fail against the old one.
    if (encoding == kEncodingDesktopSize) {
      HALVO_TRY(check_dimensions(r.width, r.height));
      reset_framebuffer(r.width, r.height);
      damage_.whole = true;
      std::lock_guard lock(slot_.mutex);
      // Withdraws the snapshot of the old size; the slot stays without a frame until this update
      // is complete.
      slot_.frame.reset();
      return {};
    }
    // The three decoders below write to the framebuffer without checking the target again, so this
    // test has to come first.
    if (!inside(fb_, r.x, r.y, r.width, r.height)) return fail(kOutsideFramebuffer);
    damage_.add(r);
    switch (encoding) {
      case kEncodingRaw:
        return raw(r);
      case kEncodingCopyRect:
        return copy_rect(r);
      case kEncodingZrle:
        return zrle(r);
      default:
        return fail(fmt::format("{}{}", kUnnegotiatedEncoding, encoding));
    }
  }

  Status raw(const Rectangle& r) {
    if (std::uint64_t{r.width} * r.height * 4 > kMaxPayloadBytes) return fail(kPayloadTooLarge);
    row_.resize(std::size_t{r.width} * 4);
    for (std::size_t y = 0; y < r.height; ++y) {
      HALVO_TRY_STATUS(in_.read(row_.data(), row_.size()));
      std::uint32_t* out = fb_.pixels.data() + (r.y + y) * fb_.width + r.x;
      for (std::size_t x = 0; x < r.width; ++x) {
        const std::uint8_t* p = row_.data() + x * 4;
        // The fourth byte of each pixel is padding and is dropped, leaving the top byte zero as in
        // compact pixels.
        out[x] = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16;
      }
    }
    return {};
  }

  Status copy_rect(const Rectangle& r) {
    const std::uint16_t source_x = HALVO_TRY(in_.u16());
    const std::uint16_t source_y = HALVO_TRY(in_.u16());
    if (!inside(fb_, source_x, source_y, r.width, r.height)) return fail(kOutsideFramebuffer);
    auto copy_row = [&](std::size_t row) {
      std::uint32_t* base = fb_.pixels.data();
      // Source and target can overlap within a row when both lie on the same line, which memcpy
      // does not allow.
      std::memmove(base + (r.y + row) * fb_.width + r.x, base + (source_y + row) * fb_.width + source_x,
                   std::size_t{r.width} * sizeof(std::uint32_t));
    };
    // When the picture moves down, rows are copied from the bottom up. Moving it from y 0 to y 1
    // from the top would overwrite row 1 before it had been copied to row 2.
    if (r.y > source_y) {
      for (std::size_t row = r.height; row-- > 0;) copy_row(row);
    } else {
      for (std::size_t row = 0; row < r.height; ++row) copy_row(row);
    }
    return {};
  }

  Status zrle(const Rectangle& r) {
    const std::uint32_t length = HALVO_TRY(in_.u32());
    if (length > kMaxPayloadBytes) return fail(kPayloadTooLarge);
    compressed_.resize(length);
    HALVO_TRY_STATUS(in_.read(compressed_.data(), length));
    // A run of one pixel costs four bytes, three of colour and one of length. Five per pixel plus
    // the slack leaves room for mode bytes and palettes; a 64 by 64 rectangle gets 20,480 plus the
    // slack.
    const std::size_t bound = std::size_t{r.width} * r.height * 5 + kZrleSlackBytes;
    // The buffer only grows, so it may be larger than this rectangle needs; the limit given to
    // zlib is bound, not the vector's size.
    if (inflated_.size() < bound) inflated_.resize(bound);
    zstream_.next_in = compressed_.data();
    zstream_.avail_in = length;
    zstream_.next_out = inflated_.data();
    zstream_.avail_out = static_cast<uInt>(bound);
    // All ZRLE rectangles of a connection share one zlib stream, and later data may refer back to
    // earlier output. Resetting it between rectangles would break decoding.
    const int status = ::inflate(&zstream_, Z_SYNC_FLUSH);
    // Z_BUF_ERROR only says no progress was possible (an empty rectangle); the tiles then
    // run out of bytes.
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR)
      return fail(zstream_.msg ? zstream_.msg : ::zError(status));
    // All input must be used and some output space must remain. A completely full buffer is
    // refused as well, since zlib might still hold output.
    if (zstream_.avail_in != 0 || zstream_.avail_out == 0) return fail(kInflateBound);
    // Limits the tile decoder to fresh bytes; behind them the buffer can still hold those of an
    // earlier rectangle.
    const std::size_t produced = bound - zstream_.avail_out;
    return decode_zrle_tiles(std::span<const std::uint8_t>(inflated_.data(), produced), r, fb_, tile_);
  }

  StreamReader in_;
  FrameSlot& slot_;
  Framebuffer fb_;
  z_stream zstream_{};
  bool inflating_ = false;
  std::uint64_t updates_ = 0;
  Damage damage_;
  SnapshotPool snapshots_;
  std::vector<std::uint8_t> row_;
  std::vector<std::uint8_t> compressed_;
  std::vector<std::uint8_t> inflated_;
  std::vector<std::uint32_t> tile_;
};

}  // namespace

// Limits each side and also the area, with the product taken in 64 bits so that it cannot wrap. On
// success the result is the pixel count.
Result<std::size_t> check_dimensions(std::uint32_t width, std::uint32_t height) {
  if (width < 1 || width > kMaxDimension || height < 1 || height > kMaxDimension ||
      std::uint64_t{width} * height > kMaxPixels)
    return fail(kBadDimensions);
  return std::size_t{width} * height;
}

Result<Dimensions> handshake(int fd) {
  char banner[12];
  HALVO_TRY_STATUS(recv_exact(fd, banner, sizeof banner));
  if (std::string_view(banner, sizeof banner) != kVersionBanner) return fail(kExpectedVersion);
  HALVO_TRY_STATUS(send_all(fd, kVersionBanner.data(), kVersionBanner.size()));

  std::uint8_t count = 0;
  HALVO_TRY_STATUS(recv_exact(fd, &count, 1));
  // A count of zero is how the server says that it refuses the connection.
  if (count == 0) return fail(kServerRefused);
  // The count is a single byte, so 255 entries hold any list the server can send.
  std::uint8_t types[255];
  HALVO_TRY_STATUS(recv_exact(fd, types, count));
  if (std::find(types, types + count, std::uint8_t{1}) == types + count) return fail(kNoneNotOffered);
  const std::uint8_t none = 1;
  HALVO_TRY_STATUS(send_all(fd, &none, 1));
  // Version 3.8 sends this result even when no authentication was chosen; leaving it unread would
  // shift everything after it by four bytes.
  if (HALVO_TRY(recv_u32(fd)) != 0) return fail(kAuthenticationRefused);

  // Asks the server to leave other clients connected.
  const std::uint8_t shared = 1;
  HALVO_TRY_STATUS(send_all(fd, &shared, 1));

  std::uint8_t init[4];
  HALVO_TRY_STATUS(recv_exact(fd, init, 4));
  Dimensions size{be16(init), be16(init + 2)};
  HALVO_TRY(check_dimensions(size.width, size.height));
  // The server's own format and its name are not used, but must be read so that the next byte on
  // the socket begins a server message.
  std::uint8_t pixel_format[16];
  HALVO_TRY_STATUS(recv_exact(fd, pixel_format, sizeof pixel_format));
  const std::uint32_t name_length = HALVO_TRY(recv_u32(fd));
  if (name_length > kMaxNameBytes) return fail(kNameTooLong);
  std::vector<std::uint8_t> name(name_length);
  HALVO_TRY_STATUS(recv_exact(fd, name.data(), name.size()));

  // 32 bits per pixel, depth 24, little-endian, true colour, 8 bits a channel at 16, 8, 0.
  const std::uint8_t set_pixel_format[20] = {0, 0, 0, 0, 32, 24, 0, 1, 0, 255, 0, 255, 0, 255, 16, 8, 0, 0, 0, 0};
  HALVO_TRY_STATUS(send_all(fd, set_pixel_format, sizeof set_pixel_format));
  // Type 2, one padding byte, then the count 4. The count must match the list below, or the server
  // would misread what follows. The list is in order of preference.
  const std::uint8_t set_encodings[4] = {2, 0, 0, 4};
  HALVO_TRY_STATUS(send_all(fd, set_encodings, sizeof set_encodings));
  for (std::int32_t encoding : {kEncodingZrle, kEncodingCopyRect, kEncodingRaw, kEncodingDesktopSize}) {
    std::uint8_t bytes[4];
    put32(bytes, static_cast<std::uint32_t>(encoding));
    HALVO_TRY_STATUS(send_all(fd, bytes, sizeof bytes));
  }
  // Not incremental: the client has no pixels yet, so the server must send everything and not just
  // changes.
  HALVO_TRY_STATUS(request_update(fd, size.width, size.height, false));
  return size;
}

// Message type 3. Bytes 2 to 5 are x and y and stay zero, so the request covers the area from the
// top left corner.
Status request_update(int fd, std::uint16_t width, std::uint16_t height, bool incremental) {
  std::uint8_t message[10] = {3, static_cast<std::uint8_t>(incremental ? 1 : 0), 0, 0, 0, 0};
  put16(message + 6, width);
  put16(message + 8, height);
  return send_all(fd, message, sizeof message);
}

// Remembers which keys and buttons the server believes are down. The record for a key or pointer
// event changes after its message was sent, so a failed send does not alter it.
Status send_input(InputState& state, int fd, const RemoteInput& input) {
  if (const auto* key = std::get_if<KeyInput>(&input)) {
    HALVO_TRY_STATUS(write_key(fd, key->down, key->keysym));
    if (key->down)
      state.pressed.insert(key->keysym);
    else
      state.pressed.erase(key->keysym);
    return {};
  }
  if (const auto* pointer = std::get_if<PointerInput>(&input)) {
    HALVO_TRY_STATUS(write_pointer(fd, pointer->buttons, pointer->x, pointer->y));
    state.x = pointer->x;
    state.y = pointer->y;
    state.buttons = pointer->buttons;
    return {};
  }
  if (const auto* scroll = std::get_if<ScrollInput>(&input)) {
    // A wheel step is a button press followed by its release. With buttons 1 held and wheel 8, the
    // masks sent are 9 and then 1, so a drag in progress is kept.
    HALVO_TRY_STATUS(write_pointer(fd, scroll->buttons | scroll->wheel, scroll->x, scroll->y));
    return write_pointer(fd, scroll->buttons, scroll->x, scroll->y);
  }
  // Any other input releases everything still held. The set is emptied before sending, so after a
  // failed write the remaining keys are no longer tracked.
  const std::set<std::uint32_t> pressed = std::exchange(state.pressed, {});
  for (std::uint32_t keysym : pressed) HALVO_TRY_STATUS(write_key(fd, false, keysym));
  if (state.buttons != 0) {
    // Sent at the last known position, so letting go of the buttons does not also move the
    // pointer.
    HALVO_TRY_STATUS(write_pointer(fd, 0, state.x, state.y));
    state.buttons = 0;
  }
  return {};
}

// Splits the rectangle into tiles from left to right and top to bottom, with smaller ones at the
// right and bottom edges: 100 pixels in tiles of 64 give 64 and 36. The rectangle must already lie
// inside the framebuffer, because the copy does not check it.
Status decode_zrle_tiles(std::span<const std::uint8_t> data, const Rectangle& r, Framebuffer& fb,
                         std::vector<std::uint32_t>& tile) {
  TileCursor in(data);
  for (std::size_t top = 0; top < r.height; top += kTileSide) {
    const std::size_t tile_height = std::min(kTileSide, r.height - top);
    for (std::size_t left = 0; left < r.width; left += kTileSide) {
      const std::size_t tile_width = std::min(kTileSide, r.width - left);
      HALVO_TRY_STATUS(decode_tile(in, tile_width, tile_height, tile));
      for (std::size_t y = 0; y < tile_height; ++y)
        std::copy_n(tile.data() + y * tile_width, tile_width,
                    fb.pixels.data() + (r.y + top + y) * fb.width + r.x + left);
    }
  }
  // Left-over bytes mean that the data and the rectangle's size disagree, so the rectangle is
  // refused although its pixels are already drawn.
  if (!in.finished()) return fail(kTrailingData);
  return {};
}

// Blocks the calling thread until the connection ends or fails, and leaves closing the socket to
// the caller. The slot must outlive the call.
void read_updates(int fd, std::uint16_t width, std::uint16_t height, FrameSlot& slot) {
  UpdateReader reader(fd, slot);
  Status ended = reader.run(width, height);
  {
    std::lock_guard lock(slot.mutex);
    // The frame is dropped and the error set under one lock, so a reader of the slot never sees a
    // picture together with the final error.
    slot.frame.reset();
    slot.error = ended ? std::string(kEndOfData) : ended.error().message;
  }
  if (slot.changed) slot.changed();
}

}  // namespace halvo::remote_desktop::rfb
