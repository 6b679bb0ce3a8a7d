#pragma once
// The process-wide runtime the projects gateway client spawns its request tasks on: one asio
// io_context (socket readiness and timers) run by exactly two worker threads. It is built on
// first use, lives until the process ends and is never replaced.
//
//   auto runtime = gateway::http_runtime();
//   if (!runtime) return code("unavailable");
//   (*runtime)->spawn([] { ... });   // runs on one of the two workers
//
// When the threads cannot be created, the failure is remembered and every caller gets the
// gateway's "unavailable" failure; the process goes on (unsaved work is kept).

#include <cstddef>
#include <functional>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <asio/executor_work_guard.hpp>
#include <asio/io_context.hpp>
#include <asio/post.hpp>

#include "foundation/result.h"

namespace halvo::gateway {

inline constexpr std::size_t kHttpRuntimeThreads = 2;
inline constexpr std::string_view kRuntimeUnavailable = "unavailable";

class HttpRuntime {
 public:
  // Starts one worker thread with the body it is given; fails without starting it.
  using ThreadStarter = std::function<Result<std::thread>(std::function<void()>)>;

  // Builds a runtime whose workers `start` creates; when one cannot be created the ones
  // already running are stopped and joined.
  static Result<std::unique_ptr<HttpRuntime>> build(const ThreadStarter& start);
  ~HttpRuntime();
  HttpRuntime(const HttpRuntime&) = delete;
  HttpRuntime& operator=(const HttpRuntime&) = delete;

  asio::io_context& io() { return io_; }
  template <typename Work>
  void spawn(Work work) {
    asio::post(io_, std::move(work));
  }
  // Kept for the tests of the runtime's size.
  std::size_t worker_threads() const { return workers_.size(); }

 private:
  HttpRuntime() : guard_(asio::make_work_guard(io_)) {}
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> guard_;
  std::vector<std::thread> workers_;
};

// The default starter: a std::thread, with its creation failure as an error value.
Result<std::thread> start_thread(std::function<void()> body);

// The process's runtime, built by the first call; the remembered failure after a failed build.
Result<HttpRuntime*> http_runtime();

}  // namespace halvo::gateway
