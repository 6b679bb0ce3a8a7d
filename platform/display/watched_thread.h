#pragma once
// A thread whose joiner can ask whether it has finished and whether it ended abnormally (an
// escaped exception) instead of returning. Starting reports a spawn failure as a value; the
// thread's name is set inside it (the system keeps 15 bytes, logs keep the full name).

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>

#include "foundation/result.h"
#include "foundation/thread_name.h"

namespace halvo::display {

class WatchedThread {
 public:
  WatchedThread() = default;
  WatchedThread(WatchedThread&&) = default;
  WatchedThread& operator=(WatchedThread&&) = default;
  // A thread never joined is left to end on its own.
  ~WatchedThread() {
    if (thread_.joinable()) thread_.detach();
  }

  // `ended`, when given, runs after the thread counts as finished (its joiner's doorbell).
  static Result<WatchedThread> start(std::string name, std::function<void()> body,
                                     std::function<void()> ended = {}) {
    WatchedThread out;
    out.state_ = std::make_shared<State>();
    try {
      out.thread_ = std::thread([state = out.state_, name = std::move(name), body = std::move(body),
                                 ended = std::move(ended)] {
        set_current_thread_name(name);
        try {
          body();
        } catch (...) {
          state->panicked.store(true);
        }
        state->finished.store(true);
        if (ended) ended();
      });
    } catch (const std::system_error& error) {
      return fail(error.what());
    }
    return out;
  }

  bool valid() const { return thread_.joinable(); }
  bool finished() const { return state_ && state_->finished.load(); }
  // Joins; true when the thread ended abnormally.
  bool join() {
    if (thread_.joinable()) thread_.join();
    return state_ && state_->panicked.load();
  }

 private:
  struct State {
    std::atomic<bool> finished{false};
    std::atomic<bool> panicked{false};
  };
  std::shared_ptr<State> state_;
  std::thread thread_;
};

}  // namespace halvo::display
