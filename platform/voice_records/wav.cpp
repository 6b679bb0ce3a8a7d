/*
 * Writes float recordings as WAV and reads WAV files back as floats. On the way out, append fills
 * a byte buffer, drain moves it to the file behind the 68-byte header, and flush_header patches
 * the two size fields. Samples appended after the last flush_header or checkpoint are therefore
 * not covered by the header, and those still buffered are gone with the writer. On the way in,
 * open locates the samples through parse_layout, read converts them block by block, and read_wav
 * runs a whole file through both. Reads and writes use explicit offsets, not the descriptor's own
 * position.
 */
#include "platform/voice_records/wav.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>

namespace halvo::audio {

namespace {

constexpr std::uint8_t kFloatGuid[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                         0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
constexpr std::uint8_t kPcmGuid[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

void put16(std::uint8_t* p, std::uint16_t v) { p[0] = v & 0xff, p[1] = v >> 8; }
void put32(std::uint8_t* p, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}
std::uint16_t get16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }
std::uint32_t get32(const std::uint8_t* p) {
  // The bytes are widened before shifting: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
}

voice::FileResult<void> pwrite_all(int fd, const void* data, std::size_t n, off_t offset) {
  auto p = static_cast<const std::uint8_t*>(data);
  while (n > 0) {
    ssize_t w = ::pwrite(fd, p, n, offset);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return voice::os_fail(errno);
    p += w, n -= static_cast<std::size_t>(w), offset += w;
  }
  return {};
}

// A count below n means the end of the file was reached, not an interrupted or short read; callers
// use this to detect truncation.
voice::FileResult<std::size_t> pread_full(int fd, void* data, std::size_t n, off_t offset) {
  auto p = static_cast<std::uint8_t*>(data);
  std::size_t got = 0;
  while (got < n) {
    ssize_t r = ::pread(fd, p + got, n - got, offset + static_cast<off_t>(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return voice::os_fail(errno);
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  return got;
}

// Walks the chunks from byte 12 and stops at the first data chunk, skipping unknown ones by their
// size. With a header from float_wav_header, the 40-byte format chunk leads to 12 + 8 + 40 = 60,
// and the samples begin at 68.
voice::FileResult<WavLayout> parse_layout(int fd) {
  std::uint8_t riff[12];
  auto got = pread_full(fd, riff, sizeof riff, 0);
  if (!got) return std::unexpected(got.error());
  if (*got < 12 || std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0)
    return voice::file_fail("The file is not a RIFF/WAVE file.", EINVAL);
  off_t offset = 12;
  bool have_format = false;
  WavLayout layout;
  std::uint16_t tag = 0;
  std::uint32_t channels = 0, rate = 0;
  // Every chunk header is read once; a file of many tiny chunks ends at its own size.
  for (;;) {
    std::uint8_t chunk[8];
    got = pread_full(fd, chunk, 8, offset);
    if (!got) return std::unexpected(got.error());
    if (*got < 8) return voice::file_fail("The WAV file has no data chunk.", EINVAL);
    const std::uint32_t size = get32(chunk + 4);
    offset += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The upper bound is the size of `body`, which the next read fills with `size` bytes.
      if (size < 16 || size > 64) return voice::file_fail("The WAV format chunk is malformed.", EINVAL);
      std::uint8_t body[64];
      got = pread_full(fd, body, size, offset);
      if (!got) return std::unexpected(got.error());
      if (*got < size) return voice::file_fail("The WAV format chunk is truncated.", EINVAL);
      tag = get16(body);
      channels = get16(body + 2);
      rate = get32(body + 4);
      layout.bits = get16(body + 14);
      if (tag == 0xFFFE) {
        // The extension's encoding id occupies body bytes 24 to 39, hence the minimum of 40. An id
        // matching neither table becomes tag 0, which ends as unsupported rather than malformed.
        if (size < 40 || get16(body + 16) < 22) return voice::file_fail("The WAV format extension is malformed.", EINVAL);
        if (std::memcmp(body + 24, kFloatGuid, 16) == 0)
          tag = 3;
        else if (std::memcmp(body + 24, kPcmGuid, 16) == 0)
          tag = 1;
        else
          tag = 0;
      }
      have_format = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_format) return voice::file_fail("The WAV data chunk comes before its format.", EINVAL);
      layout.data_offset = static_cast<std::uint64_t>(offset);
      auto format = make_pcm_format(rate, channels);
      if (!format) return std::unexpected(format.error());
      layout.format = *format;
      layout.floating = tag == 3;
      // Zero bits make supported() answer false, so the file still opens and the caller decides.
      // The width then falls back to 1, which keeps the division below valid.
      if (tag != 1 && tag != 3) layout.bits = 0;  // an unsupported encoding
      const std::uint32_t width = layout.bits == 0 ? 1 : (layout.bits + 7u) / 8u;
      // 24-bit samples are 3 bytes wide: 300 data bytes give 100 samples, and leftover bytes short
      // of a whole sample are dropped by the division.
      layout.samples = size / width;
      return layout;
    }
    // Chunks are padded to an even length that `size` does not include: a chunk of 5 bytes
    // advances the offset by 6.
    offset += static_cast<off_t>(size) + (size & 1);
  }
}

}  // namespace

std::array<std::uint8_t, kWavHeaderBytes> float_wav_header(const PcmFormat& format, std::uint32_t data_bytes) {
  std::array<std::uint8_t, kWavHeaderBytes> h{};
  std::uint8_t* p = h.data();
  std::memcpy(p, "RIFF", 4);
  // The RIFF size leaves out the first 8 bytes of the file, so the header adds 68 - 8 = 60.
  put32(p + 4, 60 + data_bytes);
  std::memcpy(p + 8, "WAVEfmt ", 8);
  put32(p + 16, 40);
  put16(p + 20, 0xFFFE);
  put16(p + 22, format.channels);
  put32(p + 24, format.sample_rate);
  put32(p + 28, format.sample_rate * format.channels * 4u);
  put16(p + 32, static_cast<std::uint16_t>(format.channels * 4u));
  put16(p + 34, 32);
  put16(p + 36, 22);
  put16(p + 38, 32);
  // One speaker bit per channel, from the lowest up: 2 channels give binary 11. The format defines
  // 18 positions, so further channels get no bit.
  const unsigned bits = format.channels < 18 ? format.channels : 18;
  put32(p + 40, bits >= 32 ? 0xFFFFFFFFu : ((1u << bits) - 1u));
  std::memcpy(p + 44, kFloatGuid, 16);
  std::memcpy(p + 60, "data", 4);
  put32(p + 64, data_bytes);
  return h;
}

voice::FileResult<WavWriter> WavWriter::start(UniqueFd fd, const PcmFormat& format) {
  WavWriter writer(std::move(fd), format);
  auto header = float_wav_header(format, 0);
  if (auto w = pwrite_all(writer.fd_.get(), header.data(), header.size(), 0); !w) return std::unexpected(w.error());
  writer.buffer_.reserve(kWavWriteBuffer);
  return writer;
}

// The count and the buffer change only after a full write, so after a failure the next drain
// writes the same bytes at the same offset again.
voice::FileResult<void> WavWriter::drain() {
  if (buffer_.empty()) return {};
  auto w = pwrite_all(fd_.get(), buffer_.data(), buffer_.size(), static_cast<off_t>(kWavHeaderBytes + written_bytes_));
  if (!w) return w;
  written_bytes_ += buffer_.size();
  buffer_.clear();
  return {};
}

// The bound leaves space for the header too, so that 60 plus the data bytes fits the 32-bit RIFF
// size: at most 1,073,741,806 samples pass.
voice::FileResult<void> WavWriter::append(std::span<const float> samples) {
  // The data size field is 32 bits; the format rule keeps ten minutes below it.
  if ((samples_ + samples.size()) * 4 > 0xFFFFFFFFull - kWavHeaderBytes)
    return voice::file_fail("The recording exceeds the WAV size limit of 4 GiB.", EFBIG);
  static_assert(std::endian::native == std::endian::little, "WAV samples are written in the host's byte order");
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(samples.data());
  std::size_t left = samples.size() * 4;
  // 3,000 samples are 12,000 bytes: starting from an empty buffer, 8,192 are drained and 3,808
  // stay behind.
  while (left > 0) {
    const std::size_t room = kWavWriteBuffer - buffer_.size();
    const std::size_t n = std::min(room, left);
    buffer_.insert(buffer_.end(), bytes, bytes + n);
    bytes += n, left -= n;
    if (buffer_.size() >= kWavWriteBuffer)
      if (auto d = drain(); !d) return d;
  }
  samples_ += samples.size();
  return {};
}

voice::FileResult<void> WavWriter::flush_header() {
  // Draining first makes written_bytes_ include the buffered samples; without it the sizes would
  // leave them out.
  if (auto d = drain(); !d) return d;
  auto header = float_wav_header(format_, static_cast<std::uint32_t>(written_bytes_));
  std::uint8_t riff[4], data[4];
  std::memcpy(riff, header.data() + 4, 4);
  std::memcpy(data, header.data() + 64, 4);
  if (auto w = pwrite_all(fd_.get(), riff, 4, 4); !w) return w;
  return pwrite_all(fd_.get(), data, 4, 64);
}

voice::FileResult<void> WavWriter::checkpoint() {
  if (auto h = flush_header(); !h) return h;
  if (::fsync(fd_.get()) != 0) return voice::os_fail(errno);
  return {};
}

voice::FileResult<WavSampleReader> WavSampleReader::open(const std::filesystem::path& path) {
  WavSampleReader reader;
  reader.fd_.reset(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!reader.fd_) {
    if (errno == ELOOP) return voice::file_fail("The audio source is not a regular WAV file.", EINVAL);
    return voice::os_fail(errno);
  }
  struct stat st{};
  if (::fstat(reader.fd_.get(), &st) != 0) return voice::os_fail(errno);
  if (!S_ISREG(st.st_mode)) return voice::file_fail("The audio source is not a regular WAV file.", EINVAL);
  auto layout = parse_layout(reader.fd_.get());
  if (!layout) return std::unexpected(layout.error());
  reader.layout_ = *layout;
  return reader;
}

bool WavSampleReader::supported() const {
  if (layout_.floating) return layout_.bits == 32;
  return layout_.bits >= 8 && layout_.bits <= 32;
}

// Call only when supported() is true, since the conversion needs a width of 1 to 4 bytes.
// read_samples_ moves on only after the whole block succeeds, so the call after a failure starts
// at the same sample.
voice::FileResult<std::size_t> WavSampleReader::read(std::span<float> out) {
  const std::uint32_t width = (layout_.bits + 7u) / 8u;
  const std::uint64_t left = layout_.samples - read_samples_;
  std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, out.size()));
  if (want == 0) return std::size_t{0};
  std::vector<std::uint8_t> raw(want * width);
  auto got = pread_full(fd_.get(), raw.data(), raw.size(),
                        static_cast<off_t>(layout_.data_offset + read_samples_ * width));
  if (!got) return std::unexpected(got.error());
  if (*got < raw.size()) return voice::file_fail("The WAV file ends before its header's sample count.", EIO);
  for (std::size_t i = 0; i < want; ++i) {
    const std::uint8_t* p = raw.data() + i * width;
    if (layout_.floating) {
      // Float bits are copied unchanged, NaN and infinity included; read_wav is where those are
      // refused.
      std::uint32_t bits = get32(p);
      std::memcpy(&out[i], &bits, 4);
    } else if (width == 1) {
      // 8-bit WAV samples are unsigned.
      out[i] = static_cast<float>(static_cast<int>(p[0]) - 128) / 128.0f;
    } else {
      // For the 24-bit bytes 00 00 80, value is 0x800000; shifting left and back by 8 gives
      // -8388608, and dividing by 2^23 yields -1.0.
      std::uint32_t value = 0;
      for (std::uint32_t b = 0; b < width; ++b) value |= std::uint32_t{p[b]} << (8 * b);
      value <<= 8 * (4 - width);  // sign-extend through the top byte
      const std::int64_t sample = static_cast<std::int32_t>(value) >> (8 * (4 - width));
      out[i] = static_cast<float>(static_cast<double>(sample) / std::ldexp(1.0, layout_.bits - 1));
    }
  }
  read_samples_ += want;
  return want;
}

voice::FileResult<WavInfo> read_wav(const std::filesystem::path& path) {
  auto reader = WavSampleReader::open(path);
  if (!reader) return std::unexpected(reader.error());
  const WavLayout& layout = reader->layout();
  // An empty file has remainder 0 and so passes on to its own message. These first checks use the
  // header alone; samples are read only after they pass.
  if (layout.samples % layout.format.channels != 0)
    return voice::file_fail("The audio has an incomplete channel frame.", EINVAL);
  if (layout.samples == 0) return voice::file_fail("No microphone audio was recorded. The transcript is retained.", EINVAL);
  if (!reader->supported())
    return voice::file_fail("The WAV encoding is not supported. Its source bytes were preserved.", ENOTSUP);
  std::vector<float> block(16'384);
  std::uint64_t total = 0;
  for (;;) {
    auto n = reader->read(block);
    if (!n) return std::unexpected(n.error());
    if (*n == 0) break;
    for (std::size_t i = 0; i < *n; ++i)
      if (!std::isfinite(block[i])) return voice::file_fail("The audio contains a non-finite PCM sample.", EINVAL);
    total += *n;
  }
  if (total != layout.samples) return voice::file_fail("The audio payload does not match its WAV header.", EINVAL);
  return WavInfo{layout.format, total / layout.format.channels};
}

}  // namespace halvo::audio
