// Download and verification of model files from a loopback host, each against `curl -o`
// followed by `sha256sum` of the same file:
// - the set-up's download of one large file (64 KiB pieces to disk, then SHA-256 in 1 MiB
//   reads); --size-mib=N changes the 1 GiB file;
// - the semantic model's installation (hashed while it streams into a private staging file,
//   synced and published by a hard link beside its licence) of a 34 MiB file, the size of the
//   BGE model.
// Each side runs in a process of its own so its peak memory can be read; wall time and peak
// memory are printed with their ratios.

#include <arpa/inet.h>
#include <fcntl.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/ratio_reporter.h"
#include "foundation/child_process.h"
#include "platform/local_models/model_setup.h"
#include "ui/sources/model_install.h"

namespace {

// Builds a reproducible byte stream, serves it over loopback from a thread in the parent, and
// times child processes that fetch and check it. A child is either this program again in its
// `--ours` or `--semantic` mode, or curl and then sha256sum. The expected digests come from the
// same generator as the served bytes and reach the child as arguments; what comes back is an exit
// status and a peak size, kept in globals until main prints them. main has to fill in the size,
// program path, folder, digests and host before the benchmarks run.
std::uint64_t g_size = 1ull << 30;
// The semantic model's size, rounded to whole MiB.
constexpr std::uint64_t kSemanticSize = 34ull << 20;
// The block index seeds the content, so expected_digest and Host must cut the file at the same
// block size or their bytes would differ.
constexpr std::size_t kBlock = 1 << 20;

// Fills a block from its index alone with a xorshift generator, so the digest pass and each
// download get the same bytes without storing the file. The block length must be a multiple of 8,
// because the loop always copies 8 bytes. Index 0 still starts from the nonzero constant; a
// xorshift state of zero would stay zero.
void fill_block(std::vector<unsigned char>& block, std::uint64_t index) {
  std::uint64_t x = 0x9e3779b97f4a7c15ull ^ (index * 0xbf58476d1ce4e5b9ull);
  for (std::size_t i = 0; i < block.size(); i += 8) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    std::memcpy(block.data() + i, &x, 8);
  }
}

// Hashes the stream that Host would send for this size and returns it as 64 lowercase hex digits.
// A size that is not a whole number of blocks takes just the front of its last block, cut the same
// way as in Host's send loop.
std::string expected_digest(std::uint64_t size) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(ctx, EVP_sha256(), nullptr);
  std::vector<unsigned char> block(kBlock);
  for (std::uint64_t sent = 0, i = 0; sent < size; sent += kBlock, ++i) {
    fill_block(block, i);
    EVP_DigestUpdate(ctx, block.data(), std::min<std::uint64_t>(kBlock, size - sent));
  }
  unsigned char digest[32];
  unsigned int length = 0;
  EVP_DigestFinal_ex(ctx, digest, &length);
  EVP_MD_CTX_free(ctx);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Serves the generated file to every connection, streaming it block by block: a path of
// "/<size>.bin" gets a file of that many bytes, any other the large one.
struct Host {
  int listener = -1;
  std::uint16_t port = 0;
  std::thread thread;
  Host() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener, 8);
    // The address was bound with port 0, so the kernel picked a free port; getsockname reads it
    // back for the URLs.
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
    // Connections are served one after another on this thread; further ones wait in the listen
    // backlog. The thread starts last, once the listener is ready.
    thread = std::thread([this] {
      for (;;) {
        int fd = ::accept(listener, nullptr, nullptr);
        // Shutting the listener down in the destructor makes accept fail, which is how the loop
        // ends.
        if (fd < 0) return;
        char buffer[4096];
        std::string request;
        // The request may arrive in several reads, so they are gathered until the blank line that
        // ends the headers.
        while (request.find("\r\n\r\n") == std::string::npos) {
          ssize_t n = ::read(fd, buffer, sizeof buffer);
          if (n <= 0) break;
          request.append(buffer, static_cast<std::size_t>(n));
        }
        std::uint64_t size = g_size;
        // "/35651584.bin" begins with a digit and stoull stops at the dot, giving 34 MiB;
        // "/model.bin" does not, so it keeps g_size.
        if (request.starts_with("GET /") && request[5] >= '1' && request[5] <= '9') size = std::stoull(request.substr(5));
        std::string head = fmt::format("HTTP/1.1 200 OK\r\nContent-Length: {}\r\nConnection: close\r\n\r\n", size);
        (void)!::write(fd, head.data(), head.size());
        std::vector<unsigned char> block(kBlock);
        for (std::uint64_t sent = 0, i = 0; sent < size; sent += kBlock, ++i) {
          fill_block(block, i);
          std::size_t n = std::min<std::uint64_t>(kBlock, size - sent), off = 0;
          while (off < n) {
            // A send may take only part of the block, hence the offset. MSG_NOSIGNAL turns a
            // client that hung up into an error return; otherwise SIGPIPE would end the whole
            // benchmark.
            ssize_t w = ::send(fd, block.data() + off, n - off, MSG_NOSIGNAL);
            if (w <= 0) break;
            off += static_cast<std::size_t>(w);
          }
        }
        ::close(fd);
      }
    });
  }
  // The shutdown has to come before the join: it wakes a thread blocked in accept, which would
  // otherwise never finish.
  ~Host() {
    ::shutdown(listener, SHUT_RDWR);
    ::close(listener);
    thread.join();
  }
};

// Points at the Host on main's stack, so it is valid only while main is running the benchmarks.
Host* g_host = nullptr;
std::string g_digest, g_semantic_digest;
std::string g_dir;
// Peak sizes in KiB. A later iteration overwrites an earlier one, so the printed figure belongs to
// the last, and -1 marks a failed child.
long g_ours_kib = 0, g_peer_kib = 0, g_semantic_kib = 0, g_semantic_peer_kib = 0;
std::string g_self;

// Runs argv to its end (its output discarded) and returns its peak resident size in KiB, or -1
// when it failed.
long run_measured(std::vector<std::string> args) {
  pid_t pid = ::fork();
  if (pid == 0) {
    // Just standard output is discarded; the child's standard error still reaches the terminal.
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    std::vector<char*> argv;
    // These pointers refer to the strings in args, which must stay unchanged until execvp; the
    // null entry ends the list.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  // wait4 reports the usage of this one child, whereas RUSAGE_CHILDREN would give the largest of
  // all children so far.
  rusage usage{};
  ::wait4(pid, &status, 0, &usage);
  // A program that could not be started exits with 127 and so counts as failed, as does one ended
  // by a signal.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return usage.ru_maxrss;
}

void BM_HalvoDownloadAndVerify(benchmark::State& state) {
  for (auto _ : state) {
    // The order of these arguments is the order in which run_ours reads argv[2] to argv[5].
    g_ours_kib = run_measured({g_self, "--ours", std::to_string(g_host->port), g_dir, g_digest, std::to_string(g_size)});
    if (g_ours_kib < 0) state.SkipWithError("the download failed");
  }
}
// The fixed count becomes part of the benchmark's name as "/iterations:1", which the ratio table
// in main spells out.
BENCHMARK(BM_HalvoDownloadAndVerify)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_CurlThenSha256sum(benchmark::State& state) {
  const std::string out = g_dir + "/curl.bin";
  for (auto _ : state) {
    long curl = run_measured({"curl", "-s", "-o", out, fmt::format("http://127.0.0.1:{}/model.bin", g_host->port)});
    long sum = run_measured({"sha256sum", out});
    if (curl < 0 || sum < 0) state.SkipWithError("curl or sha256sum failed");
    // The two tools run one after the other, so the peak of the pair is the larger, not the sum.
    g_peer_kib = std::max(curl, sum);
  }
  std::remove(out.c_str());
}
BENCHMARK(BM_CurlThenSha256sum)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_SemanticModelInstall(benchmark::State& state) {
  for (auto _ : state) {
    g_semantic_kib = run_measured({g_self, "--semantic", std::to_string(g_host->port), g_dir, g_semantic_digest});
    if (g_semantic_kib < 0) state.SkipWithError("the installation failed");
  }
}
BENCHMARK(BM_SemanticModelInstall)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_SemanticCurlThenSha256sum(benchmark::State& state) {
  const std::string out = g_dir + "/semantic-curl.bin";
  for (auto _ : state) {
    long curl = run_measured({"curl", "-s", "-o", out, fmt::format("http://127.0.0.1:{}/{}.bin", g_host->port, kSemanticSize)});
    long sum = run_measured({"sha256sum", out});
    if (curl < 0 || sum < 0) state.SkipWithError("curl or sha256sum failed");
    g_semantic_peer_kib = std::max(curl, sum);
    // Removed inside the timed loop, as run_semantic also removes its folder within its measured
    // run.
    std::remove(out.c_str());
  }
}
BENCHMARK(BM_SemanticCurlThenSha256sum)->Iterations(3)->Unit(benchmark::kMillisecond);

// Child mode: argv[2] is the port, argv[3] the folder, argv[4] the digest and argv[5] the size.
// The exit status is the only verdict the parent sees.
int run_ours(char** argv) {
  using namespace halvo::local_models;
  ModelCatalogue catalogue;
  catalogue.allow_loopback_http = true;
  ModelDownload item{"bench model", "bench-model.bin", fmt::format("http://127.0.0.1:{}/model.bin", argv[2]), argv[4],
                     std::stoull(argv[5]), ItemKind::Model};
  std::filesystem::path dir(argv[3]);
  if (!prepare_directories(dir)) return 1;
  std::FILE* sink = std::fopen("/dev/null", "w");
  auto result = download_item(dir, item, catalogue, sink);
  std::fclose(sink);
  // The child clears the staging path itself, so the removal is part of the measured time. A path
  // that does not exist is no error here.
  std::filesystem::remove(dir / ".staging" / item.file_name);
  return result ? 0 : 1;
}

// One installation into a fresh folder, removed again afterwards.
int run_semantic(char** argv) {
  // Each iteration is a new process, so the process id keeps the folders of the three runs apart.
  const std::string dir = fmt::format("{}/semantic-{}", argv[3], ::getpid());
  halvo::catalogue::embedding::EmbeddingModelPaths paths;
  paths.model_path = dir + "/models/bge.gguf";
  const halvo::sources::ModelSource source{fmt::format("http://127.0.0.1:{}/{}.bin", argv[2], kSemanticSize),
                                           kSemanticSize, argv[4], true};
  auto installed = halvo::sources::install_semantic_model({}, paths, source, std::make_shared<std::atomic<bool>>(false));
  // Runs before the result is looked at, so a failed installation leaves no folder behind either.
  std::filesystem::remove_all(dir);
  if (!installed) std::fprintf(stderr, "%s\n", installed.error().message.c_str());
  // Success needs both a result without an error and its installed flag set.
  return installed && installed->installed ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  // The child modes are handled before any set-up; otherwise each measured child would also hash
  // the large file and start a host of its own.
  if (argc > 1 && std::strcmp(argv[1], "--ours") == 0) return run_ours(argv);
  if (argc > 1 && std::strcmp(argv[1], "--semantic") == 0) return run_semantic(argv);
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    // Taken out of the list handed to the benchmark library. `--size-mib=64` gives 64 << 20, or
    // 67,108,864 bytes.
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0)
      g_size = std::stoull(argv[i] + 11) << 20;
    else
      rest.push_back(argv[i]);
  }
  g_self = "/proc/self/exe";
  char self[4096];
  // readlink adds no terminating zero, so the length it returns is used. If it fails, g_self keeps
  // the /proc path, which names the same program in a forked child.
  ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) g_self.assign(self, static_cast<std::size_t>(n));
  g_dir = fmt::format("/tmp/halvo-model-download-bench-{}", ::getpid());
  std::filesystem::create_directories(g_dir);
  // Has to follow the option loop, since g_size may have changed there.
  g_digest = expected_digest(g_size);
  g_semantic_digest = expected_digest(kSemanticSize);
  // Created once g_size is final, because the serving thread reads it without a lock.
  Host host;
  g_host = &host;
  int count = static_cast<int>(rest.size());
  halvo::bench::run_with_ratios(count, rest.data(),
                                {{"download and verify / curl + sha256sum (wall)", "BM_HalvoDownloadAndVerify/iterations:1",
                                  "BM_CurlThenSha256sum/iterations:1"},
                                 {"semantic model install / curl + sha256sum (wall)", "BM_SemanticModelInstall/iterations:3",
                                  "BM_SemanticCurlThenSha256sum/iterations:3"}});
  // Gives 0 when the peer's figure is 0 or the -1 of a failed run.
  const auto ratio = [](long ours, long peer) { return peer > 0 ? static_cast<double>(ours) / static_cast<double>(peer) : 0.0; };
  std::printf("peak memory: ours %ld KiB, curl/sha256sum %ld KiB, ratio %.2fx\n", g_ours_kib, g_peer_kib,
              ratio(g_ours_kib, g_peer_kib));
  std::printf("peak memory, semantic model: ours %ld KiB, curl/sha256sum %ld KiB, ratio %.2fx\n", g_semantic_kib,
              g_semantic_peer_kib, ratio(g_semantic_kib, g_semantic_peer_kib));
  std::filesystem::remove_all(g_dir);
  return 0;
}
