#pragma once
// Tolv frames: one JSON object per line, at most 8 MiB with its line feed, both ways.

#include <chrono>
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
// A frame must be complete this long after its first byte, or its connection is closed.
inline constexpr std::chrono::seconds kPartialFrameDeadline{30};
inline constexpr std::string_view kPartialFrameLate = "frame not completed within 30 s of its first byte";
// What the partial frames of all connections of the process may hold together. When a frame
// would pass it, the connection holding the most partial bytes is closed to make room, so no
// group of slow clients can lock the others out and a small frame always fits.
inline constexpr std::size_t kPartialFrameBudgetBytes = 67'108'864;
inline constexpr std::string_view kPartialFrameBudget =
    "partial frames of all connections would hold more than 67108864 bytes";

// Reads one frame at a time from a stream, keeping what it read beyond the frame.
class FrameReader {
 public:
  explicit FrameReader(ByteStream& stream);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // The next frame with its line feed; none when the stream ended between frames.
  halvo::Result<std::optional<std::string>> read_frame();
  // Whether the next frame has been read whole already, so `read_frame` gives it without waiting.
  bool frame_buffered() const;
  // That frame, left in place; none unless `frame_buffered`.
  std::optional<std::string_view> buffered_frame() const;

 private:
  // Grows the frame for `more` bytes within the budget, which is charged for its capacity.
  halvo::Status reserve(std::string& frame, std::size_t more);
  void release();
  friend class PartialFrameBudget;

  ByteStream& stream_;
  // Both are guarded by the budget's lock: another connection's reserve may close this one.
  std::size_t charged_ = 0;
  bool evicted_ = false;
  // The capacity this reader's own thread has reserved for its current frame.
  std::size_t reserved_ = 0;
  std::vector<char> buffer_ = std::vector<char>(kReadChunkBytes);
  std::size_t start_ = 0;
  std::size_t end_ = 0;
};

// A frame of nothing but spaces, tabs, line feeds, form feeds and carriage returns.
bool is_blank_frame(std::string_view frame);

}  // namespace jux::tolv
