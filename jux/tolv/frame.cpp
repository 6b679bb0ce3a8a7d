#include "jux/tolv/frame.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <limits>

namespace jux::tolv {

namespace {

std::atomic<std::size_t> partial_frame_bytes{0};

bool charge(std::size_t bytes) {
  std::size_t held = partial_frame_bytes.load();
  do {
    if (held > kPartialFrameBudgetBytes || bytes > kPartialFrameBudgetBytes - held) return false;
  } while (!partial_frame_bytes.compare_exchange_weak(held, held + bytes));
  return true;
}

}  // namespace

int poll_timeout(const ReadDeadline& until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

FrameReader::~FrameReader() { release(); }

void FrameReader::release() {
  partial_frame_bytes -= charged_;
  charged_ = 0;
}

halvo::Status FrameReader::reserve(std::string& frame, std::size_t more) {
  std::size_t needed = frame.size() + more;
  if (needed <= charged_) return {};
  // Doubling keeps appends cheap; the limit keeps one frame from reserving more than it may hold.
  std::size_t capacity = std::min(std::max(needed, 2 * charged_), kFrameLimitBytes);
  if (!charge(capacity - charged_)) return halvo::fail(std::string(kPartialFrameBudget));
  charged_ = capacity;
  frame.reserve(capacity);
  return {};
}

halvo::Result<std::optional<std::string>> FrameReader::read_frame() {
  // The previous frame has been handled and let go of by now.
  release();
  std::string frame;
  ReadDeadline until;
  for (;;) {
    if (start_ == end_) {
      start_ = end_ = 0;
      // Checked here too: a client that trickles bytes never lets a read wait for the deadline.
      if (until && std::chrono::steady_clock::now() >= *until) return halvo::fail(std::string(kPartialFrameLate));
      auto got = stream_.read_some(buffer_.data(), buffer_.size(), until);
      if (!got) {
        if (got.error().message == kReadDeadlinePassed) return halvo::fail(std::string(kPartialFrameLate));
        return halvo::fail(got.error());
      }
      if (*got == 0) {
        if (frame.empty()) return std::optional<std::string>();
        return halvo::fail(std::string(kTruncatedFrame));
      }
      end_ = *got;
    }
    const char* begin = buffer_.data() + start_;
    std::size_t available = end_ - start_;
    const void* line_feed = std::memchr(begin, '\n', available);
    std::size_t take = line_feed ? static_cast<std::size_t>(static_cast<const char*>(line_feed) - begin) + 1 : available;
    if (frame.size() + take > kFrameLimitBytes) return halvo::fail(std::string(kFrameExceedsLimit));
    HALVO_TRY_STATUS(reserve(frame, take));
    if (!until) until = std::chrono::steady_clock::now() + kPartialFrameDeadline;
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
