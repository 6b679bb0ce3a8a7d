#pragma once
// Test support of the desktop services: a private session bus, the portal stand-in on it with
// its scripted answers, and the opener stand-ins on a PATH of their own.

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "glaze/app/executor.h"
#include "testing/glaze/threaded_dispatcher.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"

namespace glaze::desktop::testing {

inline std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

template <typename T>
Future<T> await_task(Task<T> task) {
  co_return co_await std::move(task);
}

// Waits on the calling thread for a task's result; none when it did not finish in time.
template <typename T>
std::optional<T> finish(const BackgroundExecutor& background, Task<T> task,
                        Duration timeout = std::chrono::seconds(30)) {
  auto done = background.block_with_timeout(timeout, await_task(std::move(task)));
  if (!done.has_value()) return std::nullopt;
  return std::optional<T>(std::move(*done));
}

// Drives a future to its end on the calling thread; a future that does not end in time fails the
// test and gives a default value.
template <typename T>
T drive(Future<T> future, Duration timeout = std::chrono::seconds(60)) {
  auto dispatcher = std::make_shared<glaze::testing::ThreadedDispatcher>(1);
  BackgroundExecutor background(dispatcher);
  auto done = background.block_with_timeout(timeout, std::move(future));
  dispatcher->shut_down();
  if (done.has_value()) return std::move(*done);
  ADD_FAILURE() << "the future did not end in time";
  return T{};
}

// Waits for a task of the foreground executor on the dispatcher's main thread (the caller's),
// running the main-thread work meanwhile; none when it did not finish in time.
template <typename T>
std::optional<T> finish_on_main(glaze::testing::ThreadedDispatcher& dispatcher, const ForegroundExecutor& foreground,
                                Task<T> task, Duration timeout = std::chrono::seconds(30)) {
  auto out = std::make_shared<std::optional<T>>();
  foreground
      .spawn([out, task = std::move(task)]() mutable -> Future<void> { out->emplace(co_await std::move(task)); })
      .detach();
  const auto until = std::chrono::steady_clock::now() + timeout;
  while (!out->has_value() && std::chrono::steady_clock::now() < until)
    dispatcher.run_main(std::chrono::steady_clock::now() + std::chrono::milliseconds(20));
  return *out;
}

// Starts the portal stand-in with `answers` (the JSON described in the stand-in) on `bus`.
class PortalStandIn {
 public:
  PortalStandIn(halvo::testing::SessionBus& bus, const std::string& answers) {
    std::string file = dir_.write("answers.json", answers);
    started_ = bus.start_service("/usr/bin/python3", {GLAZE_PORTAL_STAND_IN, file}, "org.freedesktop.portal.Desktop");
  }
  bool started() const { return started_; }
  // One JSON line per call the portal received.
  std::vector<std::string> calls() const { return lines_of(read_file(dir_ / "calls.jsonl")); }

 private:
  halvo::testing::TempDir dir_;
  bool started_ = false;
};

// A PATH holding only the named opener stand-ins; restores PATH on destruction.
class OpenerStandIns {
 public:
  explicit OpenerStandIns(const std::vector<std::string>& names) {
    if (const char* path = std::getenv("PATH")) saved_path_ = path;
    std::string bin = dir_ / "bin";
    dir_.write("bin/.keep", "");
    for (const auto& name : names) (void)::symlink(GLAZE_OPENER_STAND_IN, (bin + "/" + name).c_str());
    ::setenv("PATH", bin.c_str(), 1);
    ::setenv("DESKTOP_OPENER_STAND_IN_DIR", dir_.path().c_str(), 1);
  }
  ~OpenerStandIns() { ::setenv("PATH", saved_path_.c_str(), 1); }

  void set_status(const std::string& name, int status) const {
    dir_.write(name + ".status", std::to_string(status) + "\n");
  }
  // One line per started opener: name, arguments and "token=..." separated by tabs.
  std::vector<std::string> calls() const { return lines_of(read_file(dir_ / "calls")); }

 private:
  halvo::testing::TempDir dir_;
  std::string saved_path_;
};

}  // namespace glaze::desktop::testing
