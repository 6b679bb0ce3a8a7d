/*
 * Tests what the project service accepts before it relies on a worker binary, a data directory or
 * a gateway request. The worker tests build a throwaway installation, alter one thing in it and
 * compare the exact refusal text. Verification ties together the worker's place beside the
 * application, its file mode and links, and a manifest giving its size, digest and source commit.
 * The directory tests change process-wide environment variables and real file ownership, so they
 * depend on restoring the first and on having the privilege for the second. The last test runs
 * tables of origins and requests through the gateway checks and ends with the generation guard.
 */
#include "platform/projects/install.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "platform/projects/checks.h"
#include "platform/projects/store.h"
#include "testing/temp_dir.h"

namespace halvo::projects::install {
namespace {
namespace install_test {

// Serves both as the application's revision and as the manifest's default commit, so an untouched
// installation matches itself.
constexpr const char* kRevision = "0123456789abcdef0123456789abcdef01234567";

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Takes the digest from the system tool, so the expected value does not come from the code under
// test. The path is put in single quotes for the shell and must not contain one itself.
std::string sha256sum(const std::string& path) {
  FILE* pipe = ::popen(("sha256sum '" + path + "'").c_str(), "r");
  char buffer[128] = {};
  std::string out = std::fgets(buffer, sizeof buffer, pipe) ? buffer : "";
  ::pclose(pipe);
  // The tool prints the digest, then the file name; 64 hex digits are the 256 bits. With no output
  // this gives an empty string.
  return out.substr(0, 64);
}

// Members initialise in this order, each path building on the one before, and the constructor body
// then fills the directory.
struct Installation {
  testing::TempDir temp;
  std::string app = temp.path() + "/app";
  std::string worker = app + "/halvo-yolm-worker";
  Application application{app + "/halvo-glaze", kRevision};

  Installation() {
    std::filesystem::create_directories(app);
    // The running test binary stands in for both programs, which gives real executables without
    // shipping a fixture. They are two separate copies, so changing the worker leaves the
    // application alone.
    std::filesystem::copy_file("/proc/self/exe", application.executable);
    std::filesystem::copy_file("/proc/self/exe", worker);
    ::chmod(worker.c_str(), 0755);
    // Comes after the copy because the digest and size are read from the finished file.
    write_manifest(sha256sum(worker), std::filesystem::file_size(worker));
  }
  // The arguments are the manifest values the refusal cases vary; the rest stays fixed.
  void write_manifest(const std::string& digest, std::uint64_t bytes, const std::string& commit = kRevision) {
    std::string text = R"({"schema_version":1,"kind":"native-yolm-project-worker","name":"halvo-yolm-worker",)"
                       R"("executable":"halvo-yolm-worker","sha256":")" +
                       digest + R"(","bytes":)" + std::to_string(bytes) + R"(,"source":{"commit":")" + commit +
                       R"(","source_sha256":")" + std::string(64, 'a') + "\"}}";
    // The temporary stream closes at the end of this statement, so the text is in the file before
    // a caller verifies it.
    std::ofstream(app + "/halvo-yolm-worker.producer.json", std::ios::trunc) << text;
  }
};

TEST(PackagedWorker, VerifiesTheInstalledBytes) {
  Installation installed;
  auto verified = verify_packaged_worker(installed.worker, installed.application);
  ASSERT_TRUE(verified.has_value()) << verified.error().message;
  EXPECT_EQ(verified->path, installed.worker);
  struct stat held{}, named{};
  ASSERT_EQ(::fstat(verified->descriptor.get(), &held), 0);
  ASSERT_EQ(::stat(installed.worker.c_str(), &named), 0);
  // Equal inode numbers show that the returned descriptor is open on the installed file itself and
  // not on a copy.
  EXPECT_EQ(held.st_ino, named.st_ino);
  EXPECT_EQ(sha256_hex(slurp(installed.worker)), sha256sum(installed.worker));
  EXPECT_TRUE(check_worker_trusted(installed.worker, installed.application).has_value());
}

TEST(PackagedWorker, RefusalTable) {
  struct Case {
    const char* name;
    std::function<void(Installation&)> change;
    std::string_view expected;
  };
  // Each expected text also shows which check answers. A 65-digit digest is refused as provenance,
  // for its form, while 64 zeros are well formed and fail only when compared with the file's hash.
  // Mode 0775 differs from the accepted 0755 by the group write bit alone.
  std::vector<Case> cases = {
      {"symbolic link to a correct copy",
       [](Installation& i) {
         // The bytes behind the link are unchanged, so the refusal can only come from the worker's
         // path being a link.
         std::filesystem::rename(i.worker, i.temp.path() + "/elsewhere");
         std::filesystem::create_symlink(i.temp.path() + "/elsewhere", i.worker);
       },
       kNotBeside},
      {"second hard link",
       [](Installation& i) { std::filesystem::create_hard_link(i.worker, i.temp.path() + "/another"); },
       kNotPrivateFile},
      {"group-writable", [](Installation& i) { ::chmod(i.worker.c_str(), 0775); }, kNotPrivateFile},
      {"bytes 0", [](Installation& i) { i.write_manifest(sha256sum(i.worker), 0); }, kProvenance},
      {"65-digit sha256",
       [](Installation& i) { i.write_manifest(sha256sum(i.worker) + "0", std::filesystem::file_size(i.worker)); },
       kProvenance},
      {"another build",
       [](Installation& i) {
         // Digest and size are still right; only the commit, forty f's, differs from kRevision.
         i.write_manifest(sha256sum(i.worker), std::filesystem::file_size(i.worker), std::string(40, 'f'));
       },
       kProvenance},
      {"other bytes of the same size",
       [](Installation& i) { i.write_manifest(std::string(64, '0'), std::filesystem::file_size(i.worker)); },
       kDigestFailed},
      {"not executable", [](Installation& i) { ::chmod(i.worker.c_str(), 0644); },
       "The Yolm producer has an invalid installed size or mode."},
      {"manifest with an extra member",
       [](Installation& i) { std::ofstream(i.app + "/halvo-yolm-worker.producer.json") << "{\"x\":1}"; },
       "The Yolm producer manifest is invalid."},
  };
  for (const auto& c : cases) {
    // A new installation for each case keeps one change from hiding or causing the next refusal.
    Installation installed;
    c.change(installed);
    auto verified = verify_packaged_worker(installed.worker, installed.application);
    EXPECT_EQ(verified ? std::string("verified") : verified.error().message, c.expected) << c.name;
  }
  Installation installed;
  // No file exists at this path, yet the answer is still kNotBeside, the same as for a misplaced
  // worker.
  EXPECT_EQ(verify_packaged_worker(installed.temp.path() + "/halvo-yolm-worker", installed.application).error().message,
            kNotBeside);
  // This entry point reports a short code where verify_packaged_worker gives a sentence.
  EXPECT_EQ(check_worker_trusted(installed.temp.path() + "/x", installed.application).error().message,
            "project_worker_untrusted");
}

TEST(PackagedWorker, RewrittenWhileHashed) {
  Installation installed;
  std::string original = slurp(installed.worker);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    int fd = ::open(installed.worker.c_str(), O_WRONLY);
    // Writes one byte at a time at i modulo the file size, so the contents keep changing while the
    // length stays as the manifest says. With a size of 1000, step 1003 writes at offset 3.
    for (std::size_t i = 0; !stop; ++i) {
      char byte = static_cast<char>(i);
      (void)::pwrite(fd, &byte, 1, static_cast<off_t>(i % original.size()));
    }
    ::close(fd);
  });
  auto verified = verify_packaged_worker(installed.worker, installed.application);
  stop = true;
  // The thread uses installed, original and stop by reference, so it must end before they are
  // destroyed.
  writer.join();
  EXPECT_EQ(verified ? std::string("verified") : verified.error().message, kDigestFailed);
}

TEST(PrivateDataDirectory, FromTheEnvironment) {
  struct Case {
    const char *xdg, *home, *tmpdir, *expected;
  };
  // The rows fix the order of choice: XDG_DATA_HOME, then HOME with .local/share, then TMPDIR,
  // then /tmp. The second row shows that an empty XDG_DATA_HOME counts as unset.
  std::vector<Case> cases = {
      {"/x", "/home/u", nullptr, "/x/Halvo GLAZE Development"},
      {"", "/home/u", nullptr, "/home/u/.local/share/Halvo GLAZE Development"},
      {nullptr, nullptr, nullptr, "/tmp/Halvo GLAZE Development"},
      {nullptr, nullptr, "/var/tmp", "/var/tmp/Halvo GLAZE Development"},
  };
  // Copies the value into a string, since a later setenv may invalidate the pointer from getenv.
  auto keep = [](const char* name) {
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  };
  auto saved = std::array{keep("XDG_DATA_HOME"), keep("HOME"), keep("TMPDIR")};
  // Null removes the variable while an empty string sets it to empty; the table needs both states.
  auto set = [](const char* name, const char* value) {
    if (value)
      ::setenv(name, value, 1);
    else
      ::unsetenv(name);
  };
  for (const auto& c : cases) {
    set("XDG_DATA_HOME", c.xdg);
    set("HOME", c.home);
    set("TMPDIR", c.tmpdir);
    EXPECT_EQ(persistence::private_data_directory(), c.expected);
  }
  set("XDG_DATA_HOME", saved[0] ? saved[0]->c_str() : nullptr);
  set("HOME", saved[1] ? saved[1]->c_str() : nullptr);
  set("TMPDIR", saved[2] ? saved[2]->c_str() : nullptr);
}

// The shared temporary folder: another user can make the directory first.
TEST(PrivateDataDirectory, ADirectoryAnotherUserMadeIsRefused) {
  testing::TempDir temp;
  std::string data = temp.path() + "/Halvo GLAZE Development";
  // The umask can trim the mode given to mkdir, so a chmod follows to get the full 0777.
  ASSERT_EQ(::mkdir(data.c_str(), 0777), 0);
  ::chmod(data.c_str(), 0777);
  // Giving a directory to another user id needs privilege, so without it the test stops here.
  ASSERT_EQ(::chown(data.c_str(), 65534, 65534), 0);
  auto refused = open_store_under(data);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().message.starts_with("Private project storage failed: ")) << refused.error().message;
  // The refusal must come before anything is created inside the foreign directory.
  EXPECT_FALSE(std::filesystem::exists(data + "/YolmProjects"));
  // From here the owner is right and only the mode varies: 0750 is still refused, 0700 is
  // accepted. Ownership and mode are thus both required.
  ASSERT_EQ(::chown(data.c_str(), ::geteuid(), ::getegid()), 0);
  ::chmod(data.c_str(), 0750);  // one's own, but open to the group
  EXPECT_FALSE(open_store_under(data).has_value());
  ::chmod(data.c_str(), 0700);
  EXPECT_TRUE(open_store_under(data).has_value());
}

TEST(SmallServices, Sha256Hex) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(GatewayChecks, OriginsAndRequests) {
  using namespace checks;
  struct OriginCase {
    const char* origin;
    bool loopback;
    bool accepted;
  };
  for (const auto& c : std::vector<OriginCase>{{"https://gateway.example/", false, true},
                                               {"https://gateway.example/path", false, false},
                                               {"https://user@gateway.example/", false, false},
                                               {"https://gateway.example/?q", false, false},
                                               {"http://127.0.0.2/", true, true},
                                               {"http://127.0.0.2/", false, false},
                                               {"http://10.0.0.1/", true, false},
                                               {"http://[::1]:8080/", true, true}})
    EXPECT_EQ(check_gateway_origin(c.origin, c.loopback).has_value(), c.accepted) << c.origin;

  const std::string origin = "https://gateway.example";
  auto request = [&](std::map<std::string, std::string> headers, std::string method = "POST", std::string body = "{}") {
    return GatewayRequest{origin + "/halvo/v1/chat?x=1", std::move(method), std::move(body), std::move(headers)};
  };
  // The accepted session value is exactly 43 characters; the table tries 42 and 44 as well.
  std::string cookie = "__Host-halvo_session=" + std::string(43, 'a');
  struct RequestCase {
    GatewayRequest request;
    bool accepted;
  };
  std::map<std::string, std::string> nine;
  // A map merges equal keys, so i trailing spaces keep the nine names distinct.
  for (int i = 0; i < 9; ++i) nine["accept" + std::string(i, ' ')] = "x";
  // A cookie passes only together with an origin header, and not beside a bearer token. That
  // header must equal the origin without its trailing slash. Accept and accept are two keys in the
  // map but clash as header names, so the pair is refused.
  std::vector<RequestCase> cases = {
      {request({{"Content-Type", "application/json"}, {"Authorization", "Bearer t"}, {"Origin", origin}}), true},
      {request(nine), false},
      {request({}, "GET", "x"), false},
      {request({{"accept", "a\nb"}}), false},
      {request({{"x-other", "1"}}), false},
      {request({{"authorization", "Bearer t"}, {"cookie", cookie}, {"origin", origin}}), false},
      {request({{"cookie", cookie}}), false},
      {request({{"cookie", cookie}, {"origin", origin}}), true},
      {request({{"cookie", "__Host-halvo_session=" + std::string(42, 'a')}, {"origin", origin}}), false},
      {request({{"cookie", "__Host-halvo_session=" + std::string(44, 'a')}, {"origin", origin}}), false},
      {request({{"Accept", "a"}, {"accept", "b"}}), false},
      {request({{"authorization", "Basic t"}}), false},
      {request({{"origin", origin + "/"}}), false},
      {request({}, "TRACE"), false},
      {GatewayRequest{"https://other.example/x", "POST", "", {}}, false},
      {GatewayRequest{origin + "/x#f", "POST", "", {}}, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(check_gateway_request(origin + "/", c.request, 2'097'152, false).has_value(), c.accepted)
        << c.request.method << " " << c.request.url << " " << ::testing::PrintToString(c.request.headers);
  // Eleven bytes against a limit of 10 is one too many.
  EXPECT_FALSE(check_gateway_request(origin + "/", request({}, "POST", std::string(11, 'x')), 10, false).has_value());

  std::atomic<std::uint64_t> word{4};
  auto ok = [] { return Result<int>(1); };
  EXPECT_EQ(*run_connection_bound(word, 4, ok), 1);
  EXPECT_EQ(run_connection_bound(word, 2, ok).error().message, "connection_retired");
  // The action itself moves the word from 4 to 6 and succeeds, yet its result is dropped: the word
  // is compared again after the action, not just before it.
  auto retires = [&] {
    word = 6;
    return Result<int>(1);
  };
  EXPECT_EQ(run_connection_bound(word, 4, retires).error().message, "connection_retired");
}

}  // namespace install_test
}  // namespace
}  // namespace halvo::projects::install
