#pragma once
// Tolv frames: one JSON object per line, at most 8 MiB with its line feed, both ways.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/result.h"
#include "jux/tolv/stream.h"

namespace jux::tolv {

inline constexpr std::size_t kFrameLimitBytes = 8'388'608;
inline constexpr std::size_t kReadChunkBytes = 65'536;

inline constexpr std::string_view kTruncatedFrame = "truncated frame";
inline constexpr std::string_view kFrameExceedsLimit = "frame exceeds limit";

// Reads one frame at a time from a stream, keeping what it read beyond the frame.
class FrameReader {
 public:
  explicit FrameReader(ByteStream& stream) : stream_(stream) {}

  // The next frame with its line feed; none when the stream ended between frames.
  halvo::Result<std::optional<std::string>> read_frame();

 private:
  ByteStream& stream_;
  std::vector<char> buffer_ = std::vector<char>(kReadChunkBytes);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A frame of nothing but spaces, tabs, line feeds, form feeds and carriage returns.
bool is_blank_frame(std::string_view frame);

}  // namespace jux::tolv
