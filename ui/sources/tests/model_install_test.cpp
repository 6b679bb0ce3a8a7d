// The semantic model's installation from a loopback host written here (it serves a fixture
// whose size and digest the test build injects, and can answer 404, a body one byte too long,
// one changed byte, or stall halfway) and from local files: nothing is ever published under the
// final name unless it passed both checks, and no staging name outlives its job.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "foundation/file_digest.h"
#include "platform/catalogue_embedding/embedding.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "ui/sources/model_install.h"

namespace halvo::sources {
namespace {
namespace model_install_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace emb = catalogue::embedding;

// One loopback HTTP host serving `body` for every request, as `mode` says; the redirecting
// modes send the model's address to "/store/model", which is then served, or to a plain http
// address on another host.
class ModelHost {
 public:
  // `stall` sends half the body and then keeps the connection open until the host is destroyed.
  enum class Mode { serve, missing, stall, redirect, redirect_off_loopback };
  ModelHost(std::string body, Mode mode) : body_(std::move(body)), mode_(mode) {
    server_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // The port is still zero here, so the kernel picks a free one and hosts in parallel test runs
    // don't collide; getsockname then reads back which one it was.
    EXPECT_EQ(::bind(server_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ::getsockname(server_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    EXPECT_EQ(::listen(server_, 4), 0);
    // Started last, because serve() uses the listening socket. A client may connect before the
    // first accept: the connection waits in the listen backlog.
    thread_ = std::thread([this] { serve(); });
  }
  ~ModelHost() {
    // Set before the join, since a stalled serve() leaves its sleep loop only on this flag. The
    // shutdown then wakes a thread blocked in accept, which closing the descriptor alone would not
    // reliably do.
    stop_ = true;
    ::shutdown(server_, SHUT_RDWR);
    ::close(server_);
    // The thread reads this object's members, so it must end before they are destroyed; destroying
    // a joinable std::thread would also terminate the process.
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/bge-small-en-v1.5-q8_0.gguf"; }
  // Set once the first part of a body has been written. A test reads it from another thread to act
  // while the transfer is under way.
  std::atomic<bool> halfway{false};

 private:
  // Handles one connection at a time with one answer each, so a followed redirect arrives as a
  // second connection on a later turn of the loop.
  void serve() {
    for (;;) {
      int fd = ::accept(server_, nullptr, nullptr);
      if (fd < 0) return;
      char request[4096];
      const ssize_t got = ::read(fd, request, sizeof request);
      const std::string_view asked(request, got > 0 ? static_cast<std::size_t>(got) : 0);
      // The space after the path makes the match exact. In `redirect` mode the first request gets
      // the 302 and the one for /store/model falls through to the body; `redirect_off_loopback`
      // never serves a body.
      if ((mode_ == Mode::redirect && !asked.starts_with("GET /store/model ")) || mode_ == Mode::redirect_off_loopback) {
        const std::string location = mode_ == Mode::redirect ? "/store/model" : "http://example.invalid/model";
        const std::string moved =
            "HTTP/1.1 302 Found\r\nLocation: " + location + "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        (void)::write(fd, moved.data(), moved.size());
        ::close(fd);
        continue;
      }
      // The length announced is that of the body really sent, so a body of the wrong size is still
      // well-formed HTTP and its refusal has to come from the installer's own checks.
      std::string head = mode_ == Mode::missing
                             ? "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"
                             : "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body_.size()) +
                                   "\r\nConnection: close\r\n\r\n";
      (void)::write(fd, head.data(), head.size());
      if (mode_ != Mode::missing) {
        // For the 70,000-byte fixture a stall sends 35,000 bytes first. In the other modes the
        // first write is given the whole body and the second has nothing left to send.
        const std::size_t first = mode_ == Mode::stall ? body_.size() / 2 : body_.size();
        (void)::write(fd, body_.data(), first);
        halfway = true;
        if (mode_ == Mode::stall)
          while (!stop_) std::this_thread::sleep_for(10ms);
        else
          (void)::write(fd, body_.data() + first, body_.size() - first);
      }
      ::close(fd);
    }
  }
  std::string body_;
  Mode mode_;
  int server_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct Fixture {
  halvo::testing::TempDir dir;
  // Deterministic bytes: 7, 138, 18 and so on, repeating every 251 bytes, so the size and digest
  // are the same on each run.
  std::string model = [] {
    std::string bytes;
    for (int i = 0; i < 70'000; ++i) bytes += static_cast<char>((i * 131 + 7) % 251);
    return bytes;
  }();
  emb::EmbeddingModelPaths paths;
  Fixture() {
    paths.model_path = dir / "models/bge-small-en-v1.5-q8_0.gguf";
    // Size and digest come from the generated bytes, so these are what counts as verified here,
    // whatever the file name says.
    paths.model = {model.size(), sha256_hex(model)};
  }
  // The last value permits plain http to the loopback host; a later test clears it through
  // `loopback_http`.
  ModelSource source(const std::string& url) const { return {url, model.size(), sha256_hex(model), true}; }
  std::vector<std::string> staging() const {
    std::vector<std::string> left;
    std::error_code error;
    // With the error_code overload, a directory that cannot be opened gives an empty walk instead
    // of an exception.
    for (const auto& e : fs::recursive_directory_iterator(dir.path(), error))
      if (e.path().filename().string().starts_with(".halvo-bge-")) left.push_back(e.path());
    return left;
  }
};

TEST(ModelInstall, OnlyAVerifiedDownloadIsPublished) {
  Fixture f;
  struct Case {
    std::string label;
    std::string body;
    ModelHost::Mode mode;
    std::string failure;
  };
  std::string changed = f.model;
  // Flips the lowest bit of one byte (17 becomes 16) and keeps the length, so only the digest can
  // tell the difference.
  changed[1234] ^= 1;
  const std::vector<Case> cases = {
      {"one byte too long", f.model + "x", ModelHost::Mode::serve, "Model input exceeds the verified BGE artifact size"},
      {"one changed byte", changed, ModelHost::Mode::serve, "Model input failed verified BGE Q8_0 size/SHA-256 checks"},
      {"one byte short", f.model.substr(1), ModelHost::Mode::serve, "Model input failed verified BGE Q8_0 size/SHA-256 checks"},
      {"missing", "", ModelHost::Mode::missing, "HTTP status 404"},
      {"redirected off https", f.model, ModelHost::Mode::redirect_off_loopback,
       "Semantic model download was redirected to an address that is not https"},
  };
  // The cases share one fixture, so a file wrongly published by one would still be there for the
  // next, and for the successful install after the loop.
  for (const auto& c : cases) {
    ModelHost host(c.body, c.mode);
    auto installed = install_semantic_model({}, f.paths, f.source(host.url()), nullptr);
    ASSERT_FALSE(installed) << c.label;
    EXPECT_EQ(installed.error().message, c.failure) << c.label;
    EXPECT_FALSE(fs::exists(f.paths.model_path)) << c.label;
    EXPECT_TRUE(f.staging().empty()) << c.label;
  }

  ModelHost host(f.model, ModelHost::Mode::serve);
  auto installed = install_semantic_model({}, f.paths, f.source(host.url()), nullptr);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(installed->installed);
  struct stat st {};
  ASSERT_EQ(::stat(f.paths.model_path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A single link means the published file has no second name, such as a staging name hard-linked
  // to it.
  EXPECT_EQ(st.st_nlink, 1u);
  const fs::path license = fs::path(f.paths.model_path).parent_path() / "bge-small-en-v1.5-LICENSE.txt";
  EXPECT_EQ(fs::file_size(license), 1065u);
  EXPECT_TRUE(emb::verify_model_file(f.paths.model_path, f.paths.model, nullptr));
  EXPECT_TRUE(f.staging().empty());

  // The host's redirect to its file store is followed.
  {
    // A fresh fixture is needed: `f` already holds a verified model, which would be kept without
    // any request, and the redirect would go untested.
    Fixture moved;
    ModelHost redirecting(moved.model, ModelHost::Mode::redirect);
    auto followed = install_semantic_model({}, moved.paths, moved.source(redirecting.url()), nullptr);
    ASSERT_TRUE(followed) << followed.error().message;
    EXPECT_TRUE(emb::verify_model_file(moved.paths.model_path, moved.paths.model, nullptr));
  }

  // A verified model in place is kept without reading any input.
  auto again = install_semantic_model({}, f.paths, f.source("http://127.0.0.1:1/unreachable"), nullptr);
  ASSERT_TRUE(again) << again.error().message;
  // Success with `installed` false is how a kept model is told from one just put in place.
  EXPECT_FALSE(again->installed);
}

TEST(ModelInstall, ACancelMidStreamPublishesNothing) {
  Fixture f;
  ModelHost host(f.model, ModelHost::Mode::stall);
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  // Cancels only after half the body was written, so the install is interrupted mid-transfer.
  // Should the wait run out after 30 seconds, the flag is set all the same and the install is
  // still told to stop.
  std::thread canceller([&] {
    halvo::testing::wait_for([&] { return host.halfway.load(); }, 30s);
    cancel->store(true);
  });
  auto installed = install_semantic_model({}, f.paths, f.source(host.url()), cancel);
  // Joined before the first ASSERT, which returns from the test on failure and would otherwise
  // destroy a joinable thread.
  canceller.join();
  ASSERT_FALSE(installed);
  EXPECT_EQ(installed.error().message, "Query interrupted by cancellation");
  EXPECT_FALSE(fs::exists(f.paths.model_path));
  EXPECT_TRUE(f.staging().empty());
}

TEST(ModelInstall, LocalFilesAndDestinationsAreChecked) {
  Fixture f;
  const std::string good = f.dir.write("have/model.gguf", f.model);
  const std::string longer = f.dir.write("have/longer.gguf", f.model + "x");
  // The link points at the good model, so its content would pass; what is refused is the link
  // itself.
  fs::create_symlink(good, f.dir / "have/link.gguf");
  // Names under .invalid never resolve, so the successful install at the end can only have taken
  // its bytes from the local file.
  const ModelSource packaged = f.source("https://models.invalid/bge-small-en-v1.5-q8_0.gguf");
  struct Case {
    std::string label;
    std::string local;
    std::string failure;
  };
  const std::vector<Case> cases = {
      {"a directory", f.dir / "have", "Selected semantic model is not a regular file"},
      {"a symbolic link", f.dir / "have/link.gguf", "Too many levels of symbolic links (os error 40)"},
      {"one byte too long", longer, "Model input exceeds the verified BGE artifact size"},
  };
  for (const auto& c : cases) {
    auto installed = install_semantic_model({c.local}, f.paths, packaged, nullptr);
    ASSERT_FALSE(installed) << c.label;
    EXPECT_EQ(installed.error().message, c.failure) << c.label;
    EXPECT_FALSE(fs::exists(f.paths.model_path)) << c.label;
  }
  EXPECT_TRUE(f.staging().empty());

  // The input is the good file in both cases, so only the destination can cause the refusal. "/"
  // is absolute and so gets past the first check, to be stopped by the second.
  for (const auto& [destination, failure] : std::vector<std::pair<std::string, std::string>>{
           {"models/bge.gguf", "Semantic model destination must be absolute"},
           {"/", "Semantic model destination has no parent"}}) {
    // Changed on a copy, because the later installs still need the fixture's own destination.
    auto paths = f.paths;
    paths.model_path = destination;
    auto installed = install_semantic_model({good}, paths, packaged, nullptr);
    ASSERT_FALSE(installed) << destination;
    EXPECT_EQ(installed.error().message, failure) << destination;
  }

  // Plain http is only for the loopback host of a test build.
  auto plain = f.source("http://127.0.0.1:1/model");
  plain.loopback_http = false;
  EXPECT_EQ(install_semantic_model({}, f.paths, plain, nullptr).error().message,
            "Semantic model download address must use https");

  // The same destination as in the refused cases; `installed` is true only because none of them
  // left a model there.
  auto installed = install_semantic_model({good}, f.paths, packaged, nullptr);
  ASSERT_TRUE(installed) << installed.error().message;
  EXPECT_TRUE(installed->installed);
  EXPECT_TRUE(emb::verify_model_file(f.paths.model_path, f.paths.model, nullptr));
}

}  // namespace model_install_test
}  // namespace
}  // namespace halvo::sources
