#pragma once
// The real worker with the real Chromium, on the loopback fixture site. As root the worker runs
// under the unprivileged user "nobody" with a home of its own (Chromium refuses root with its
// sandbox); otherwise as the test's own user.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "platform/linux_web/renderer.h"
#include "platform/linux_web/tests/support.h"

namespace halvo::linux_web::testing {

inline constexpr uid_t kUnprivileged = 65534;

inline bool have_chromium() { return ::access("/usr/bin/chromium", X_OK) == 0 && ::access("/usr/bin/python3", X_OK) == 0; }

// The two-origin loopback site, alive while this object lives.
class FixtureSite {
 public:
  explicit FixtureSite(std::vector<std::string> extra = {}) {
    ChildSpec site;
    site.program = "/usr/bin/python3";
    site.args = {std::string(HALVO_LINUX_WEB_TESTS) + "/fixture_site.py"};
    for (auto& e : extra) site.args.push_back(e);
    site.search_path = false;
    site.stdin_spec = StdioPipe{};
    site.stdout_spec = StdioPipe{};
    auto started = spawn_child(site);
    if (!started) return;
    child_ = std::move(*started);
    std::string line;
    char c;
    while (::read(child_.stdout_fd.get(), &c, 1) == 1 && c != '\n') line += c;
    std::istringstream words(line);
    std::string tag;
    words >> tag;
    int port;
    while (words >> port) ports_.push_back(port);
  }
  ~FixtureSite() {
    child_.stdin_fd.reset();
    if (child_.pid > 0) {
      ::kill(child_.pid, SIGTERM);
      (void)wait_child(child_.pid, std::chrono::seconds(10));
    }
  }
  bool ok() const { return ports_.size() >= 2; }
  std::string a(std::string_view path) const { return "http://127.0.0.1:" + std::to_string(ports_[0]) + std::string(path); }
  std::string b(std::string_view path) const { return "http://localhost:" + std::to_string(ports_[1]) + std::string(path); }
  std::string https(std::string_view path) const {
    return "https://localhost:" + std::to_string(ports_.at(2)) + std::string(path);
  }

 private:
  Child child_;
  std::vector<int> ports_;
};

// A home folder for the worker's user, removed afterwards.
class WorkerHome {
 public:
  WorkerHome() {
    char templ[] = "/tmp/halvo-web-home-XXXXXX";
    path_ = ::mkdtemp(templ);
    if (::geteuid() == 0) {
      (void)::chown(path_.c_str(), kUnprivileged, kUnprivileged);
      launch_.wrapper = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
    }
    launch_.environment_overrides = {"HOME=" + path_, "XDG_CACHE_HOME=" + path_ + "/.cache"};
    launch_.working_directory = path_;
  }
  // A worker released a moment ago may still be removing its profile here: retry until the
  // folder is gone, never throw.
  ~WorkerHome() {
    std::error_code ec;
    for (int attempt = 0; attempt < 100; ++attempt) {
      std::filesystem::remove_all(path_, ec);
      if (!std::filesystem::exists(path_, ec)) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  const std::string& path() const { return path_; }
  std::string profiles() const { return path_ + "/.cache/halvo-glaze/web"; }
  WorkerLaunch launch() const { return launch_; }
  // Gives a file or folder made by the test to the worker's user.
  void hand_over(const std::string& path) const {
    if (::geteuid() == 0) (void)::chown(path.c_str(), kUnprivileged, kUnprivileged);
  }

 private:
  std::string path_;
  WorkerLaunch launch_;
};

}  // namespace halvo::linux_web::testing
