#include "jux/tolv/frame.h"

#include <cstring>

namespace jux::tolv {

halvo::Result<std::optional<std::string>> FrameReader::read_frame() {
  std::string frame;
  for (;;) {
    if (start_ == end_) {
      start_ = end_ = 0;
      std::size_t got = HALVO_TRY(stream_.read_some(buffer_.data(), buffer_.size()));
      if (got == 0) {
        if (frame.empty()) return std::optional<std::string>();
        return halvo::fail(std::string(kTruncatedFrame));
      }
      end_ = got;
    }
    const char* begin = buffer_.data() + start_;
    std::size_t available = end_ - start_;
    const void* line_feed = std::memchr(begin, '\n', available);
    std::size_t take = line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - begin) + 1 : available;
    if (frame.size() + take > kFrameLimitBytes) return halvo::fail(std::string(kFrameExceedsLimit));
    frame.append(begin, take);
    start_ += take;
    if (line_feed) return std::optional<std::string>(std::move(frame));
  }
}

bool is_blank_frame(std::string_view frame) {
  for (char c : frame)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

}  // namespace jux::tolv
