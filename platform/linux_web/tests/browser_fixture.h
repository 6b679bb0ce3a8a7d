#pragma once
// The real worker with the real Chromium, on the loopback fixture site (with an HTTPS origin
// whose test CA the worker's user trusts, when asked). As root the worker runs
// under the unprivileged user "nobody" with a home of its own (Chromium refuses root with its
// sandbox); otherwise as the test's own user.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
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

// A test CA and a "localhost" certificate it signed, for loopback HTTPS sites; `trust` puts the
// CA into the NSS database of a home folder, where Chromium looks for it, running certutil as
// the given wrapper's user (the folder's owner).
class TestCertificates {
 public:
  TestCertificates() {
    const std::string ca_key = path("ca.key"), csr = path("site.csr"), ext = path("ext.cnf");
    {
      std::ofstream out(ext);
      out << "subjectAltName=DNS:localhost\nbasicConstraints=CA:FALSE\n";
    }
    ok_ = run({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", ca_key, "-out", ca(),
               "-days", "2", "-subj", "/CN=Halvo test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext",
               "keyUsage=critical,keyCertSign,cRLSign"}) &&
          run({"/usr/bin/openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key(), "-out", csr, "-subj",
               "/CN=localhost"}) &&
          run({"/usr/bin/openssl", "x509", "-req", "-in", csr, "-CA", ca(), "-CAkey", ca_key, "-CAcreateserial", "-out",
               certificate(), "-days", "2", "-extfile", ext});
  }
  ~TestCertificates() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  static bool available() { return ::access("/usr/bin/certutil", X_OK) == 0 && ::access("/usr/bin/openssl", X_OK) == 0; }
  bool ok() const { return ok_; }
  std::string certificate() const { return path("site.pem"); }
  std::string key() const { return path("site.key"); }
  std::string ca() const { return path("ca.pem"); }

  // Trusts the CA in `home`/.pki/nssdb; on root the folders go to `owner` first.
  bool trust(const std::string& home, const std::vector<std::string>& wrapper, uid_t owner = kUnprivileged) const {
    const std::string pki = home + "/.pki", nss = pki + "/nssdb", copy = home + "/halvo-test-ca.pem";
    std::error_code ec;
    std::filesystem::create_directories(nss, ec);
    std::filesystem::copy_file(ca(), copy, std::filesystem::copy_options::overwrite_existing, ec);
    if (::geteuid() == 0)
      for (const auto& p : {pki, nss, copy}) (void)::chown(p.c_str(), owner, owner);
    std::vector<std::string> create = wrapper, add = wrapper;
    for (auto a : {"/usr/bin/certutil", "-d", "", "-N", "--empty-password"}) create.push_back(a);
    create[wrapper.size() + 2] = "sql:" + nss;
    for (auto a : {"/usr/bin/certutil", "-d", "", "-A", "-n", "halvo-test", "-t", "C,,", "-i", ""}) add.push_back(a);
    add[wrapper.size() + 2] = "sql:" + nss;
    add.back() = copy;
    return run(create) && run(add);
  }

 private:
  std::string path(const char* name) const { return dir_ + "/" + name; }
  static bool run(const std::vector<std::string>& argv) {
    ChildSpec command;
    command.program = argv.front();
    command.args.assign(argv.begin() + 1, argv.end());
    command.search_path = false;
    auto done = run_child(command, "", {.deadline = std::chrono::seconds(60)});
    return done && done->exit.success();
  }
  std::string dir_ = [] {
    char templ[] = "/tmp/halvo-web-certs-XXXXXX";
    const char* made = ::mkdtemp(templ);
    return std::string(made ? made : "/tmp");
  }();
  bool ok_ = false;
};

}  // namespace halvo::linux_web::testing
