#pragma once
// The bounded hand-over of terminal output from a session's reader thread to its pump: the
// reader waits while the channel is full, so a program that writes faster than the pump takes
// its output is slowed down rather than losing any of it.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace jux::terminal_server {

inline constexpr std::size_t kOutputChannelChunks = 64;

class OutputChannel {
 public:
  enum class Ending : std::uint8_t { open, closed, stopped };

  // Waits while the channel is full; false when the pump no longer takes chunks.
  bool send(std::string chunk) {
    std::unique_lock lock(mutex_);
    room_.wait(lock, [&] { return chunks_.size() < kOutputChannelChunks || ending_ != Ending::open; });
    if (ending_ != Ending::open) return false;
    chunks_.push_back(std::move(chunk));
    filled_.notify_one();
    return true;
  }

  // The reader's end: the pump takes what is left, then sees the ending.
  void close(Ending ending) {
    {
      std::lock_guard lock(mutex_);
      if (ending_ == Ending::open || ending == Ending::stopped) ending_ = ending;
      if (ending == Ending::stopped) chunks_.clear();
    }
    filled_.notify_all();
    room_.notify_all();
  }

  struct Taken {
    std::optional<std::string> chunk;
    Ending ending = Ending::open;  // set once the channel is empty and closed
  };
  // The next chunk, waiting until `until` at most; neither chunk nor ending on a timeout.
  Taken receive(std::optional<std::chrono::steady_clock::time_point> until) {
    std::unique_lock lock(mutex_);
    auto ready = [&] { return !chunks_.empty() || ending_ != Ending::open; };
    if (until)
      filled_.wait_until(lock, *until, ready);
    else
      filled_.wait(lock, ready);
    Taken taken;
    if (!chunks_.empty()) {
      taken.chunk = std::move(chunks_.front());
      chunks_.pop_front();
      room_.notify_one();
    } else {
      taken.ending = ending_;
    }
    return taken;
  }

 private:
  std::mutex mutex_;
  std::condition_variable filled_;
  std::condition_variable room_;
  std::deque<std::string> chunks_;
  Ending ending_ = Ending::open;
};

}  // namespace jux::terminal_server
