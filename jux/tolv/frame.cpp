#include "jux/tolv/frame.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <unordered_set>

namespace jux::tolv {

// The partial bytes of every live reader, and who holds them.
class PartialFrameBudget {
 public:
  // Never destroyed: connection threads may still let go of their frames while the process exits.
  static PartialFrameBudget& instance() {
    static auto* budget = new PartialFrameBudget;
    return *budget;
  }

  void enrol(FrameReader* reader) {
    std::lock_guard lock(mutex_);
    readers_.insert(reader);
  }
  void leave(FrameReader* reader) {
    std::lock_guard lock(mutex_);
    release_locked(reader);
    readers_.erase(reader);
  }
  void release(FrameReader* reader) {
    std::lock_guard lock(mutex_);
    release_locked(reader);
  }

  // Charges `reader` for growing to `capacity`. While the budget is short, the reader holding
  // the most is closed and its bytes counted free; when that is `reader` itself, it fails.
  bool grow(FrameReader* reader, std::size_t capacity) {
    std::lock_guard lock(mutex_);
    if (reader->evicted_) return false;
    std::size_t more = capacity - reader->charged_;
    while (more > kPartialFrameBudgetBytes - held_) {
      FrameReader* largest = nullptr;
      for (FrameReader* other : readers_)
        if (other != reader && other->charged_ > 0 && (!largest || other->charged_ > largest->charged_)) largest = other;
      if (!largest || largest->charged_ <= capacity) return false;
      held_ -= largest->charged_;
      largest->charged_ = 0;
      largest->evicted_ = true;
      // Wakes its thread, whose read then ends the connection and lets go of the memory.
      largest->stream_.shutdown();
    }
    held_ += more;
    reader->charged_ = capacity;
    return true;
  }

 private:
  void release_locked(FrameReader* reader) {
    held_ -= reader->charged_;
    reader->charged_ = 0;
  }

  std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_set<FrameReader*> readers_;
};

int poll_timeout(const ReadDeadline& until) {
  if (!until) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*until - std::chrono::steady_clock::now()).count();
  if (left <= 0) return 0;
  return left > std::numeric_limits<int>::max() ? std::numeric_limits<int>::max() : static_cast<int>(left);
}

FrameReader::FrameReader(ByteStream& stream) : stream_(stream) { PartialFrameBudget::instance().enrol(this); }

FrameReader::~FrameReader() { PartialFrameBudget::instance().leave(this); }

void FrameReader::release() {
  PartialFrameBudget::instance().release(this);
  reserved_ = 0;
}

halvo::Status FrameReader::reserve(std::string& frame, std::size_t more) {
  std::size_t needed = frame.size() + more;
  if (needed <= reserved_) return {};
  // Doubling keeps appends cheap; the limit keeps one frame from reserving more than it may hold.
  std::size_t capacity = std::min(std::max(needed, 2 * reserved_), kFrameLimitBytes);
  if (!PartialFrameBudget::instance().grow(this, capacity)) return halvo::fail(std::string(kPartialFrameBudget));
  reserved_ = capacity;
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

bool FrameReader::frame_buffered() const { return buffered_frame().has_value(); }

std::optional<std::string_view> FrameReader::buffered_frame() const {
  if (start_ >= end_) return std::nullopt;
  const char* begin = buffer_.data() + start_;
  const void* line_feed = std::memchr(begin, '\n', end_ - start_);
  if (!line_feed) return std::nullopt;
  return std::string_view(begin, static_cast<std::size_t>(static_cast<const char*>(line_feed) - begin) + 1);
}

bool is_blank_frame(std::string_view frame) {
  for (char c : frame)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\f' && c != '\r') return false;
  return true;
}

}  // namespace jux::tolv
