/*
 * Runs the embedding worker as a child process and checks what callers rely on: which model files
 * are accepted, which paths are chosen, how long a worker stays in its slot and what is left on
 * disk afterwards. WorkerFixture pairs a small model file with a matching manifest and the
 * executable named by HALVO_LLAMA_STAND_IN, and its embed() passes both to run_embedding_worker.
 * Tests choose a misbehaviour through HALVO_STAND_IN_MODE. Environment variables belong to the
 * whole process, so the mode is set before a slot starts its worker and cleared when the fixture
 * goes.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

#include "foundation/file_digest.h"
#include "platform/catalogue_embedding/embedding.h"
#include "platform/local_models/model_service.h"
#include "testing/scoped_env.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::catalogue::embedding {
namespace {

// Reads at most 1 GiB. A failure gives an empty string, which cannot match a 64-digit digest, so a
// bad read shows up as a failed check.
std::string digest_of(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  return sha256_hex_of_descriptor(fd.get(), 1ull << 30).value_or("");
}

struct WorkerFixture {
  halvo::testing::TempDir dir;
  EmbeddingModelPaths paths;
  WorkerFixture() {
    paths.model_path = dir / "model.gguf";
    std::ofstream(paths.model_path, std::ios::binary) << std::string(5000, 'm');
    paths.model_exists = true;
    // The digest is taken from the file just written, so size and digest agree; the temporary
    // ofstream closed, and so flushed, at the end of its own statement.
    paths.model = {5000, digest_of(paths.model_path)};
    paths.worker_path = HALVO_LLAMA_STAND_IN;
    paths.worker_exists = true;
    paths.model_identifier = std::string(kModelPrefix) + paths.model.sha256;
    ::unsetenv("HALVO_STAND_IN_MODE");
  }
  // Clears the mode even when a fatal assertion leaves the test early, so the next test does not
  // inherit it.
  ~WorkerFixture() { ::unsetenv("HALVO_STAND_IN_MODE"); }
  Result<std::vector<float>> embed(EmbeddingModelSlot& slot, const std::string& text) {
    return run_embedding_worker(slot, text, nullptr, paths);
  }
};

TEST(EmbeddingModel, VerificationBySizeAndDigest) {
  WorkerFixture f;
  EXPECT_TRUE(verify_model_file(f.paths.model_path, f.paths.model, nullptr));
  EXPECT_EQ(verify_model_file(f.dir.path(), f.paths.model, nullptr).error().message,
            "Semantic model is not a regular file");
  // The file holds 5000 bytes. One byte over the manifest's 4999 is reported as a size problem,
  // even though the digest given is the file's own.
  FileManifest shorter{4999, f.paths.model.sha256};
  EXPECT_EQ(verify_model_file(f.paths.model_path, shorter, nullptr).error().message,
            "Semantic model has an unsupported size");
  // With 5001 expected, the 5000-byte file is reported as a failed digest instead: a file that is
  // too short gets a different message from one that is too long.
  FileManifest longer{5001, f.paths.model.sha256};
  EXPECT_EQ(verify_model_file(f.paths.model_path, longer, nullptr).error().message,
            "Semantic model failed its supported BGE Q8_0 SHA-256 verification");
  // The flag is up before the call and the file itself would pass, so cancellation is the sole
  // reason for the error.
  std::atomic<bool> cancel{true};
  EXPECT_EQ(verify_model_file(f.paths.model_path, f.paths.model, &cancel).error().message,
            "Query interrupted by cancellation");
}


TEST(EmbeddingModel, ThePublishedModelIsVerifiedAndANamedWorkerRunsAsItIs) {
  halvo::testing::ScopedEnv named("HALVO_EMBEDDING_WORKER", HALVO_LLAMA_STAND_IN);
  auto paths = model_paths();
  EXPECT_EQ(paths.model.size, 36'806'944u);
  EXPECT_EQ(paths.model.sha256, "ec38e8da142596baa913124ae50550de284b6916bf59577ef2f0cb9660c2f514");
  EXPECT_EQ(paths.model_identifier, std::string(kModelPrefix) + paths.model.sha256);
  // 23 characters of prefix, including the "@", and 64 hexadecimal digits make 87.
  EXPECT_EQ(paths.model_identifier.size(), 87u);
  // A started worker has half a minute to become ready.
  EXPECT_EQ(paths.startup_deadline, std::chrono::seconds(30));
  // The leading "/" makes the file name the whole last component of the download address, not just
  // its ending.
  EXPECT_TRUE(paths.model_download.ends_with(std::string("/") + kModelFileName));
  EXPECT_EQ(paths.worker_path, HALVO_LLAMA_STAND_IN);
  EXPECT_TRUE(paths.worker_exists);
}

// The default worker is the runtime the model set-up unpacked. Its archive was verified before
// it was installed; a start does not hash it again, so one whose bytes changed since its receipt
// recorded them still starts from its path.
TEST(EmbeddingWorker, TheDownloadedRuntimeStartsFromItsPathWithoutAnotherHash) {
  WorkerFixture f;
  halvo::testing::TempDir data;
  halvo::testing::ScopedEnv home("XDG_DATA_HOME", data.path());
  ::unsetenv("HALVO_EMBEDDING_WORKER");
  const std::filesystem::path models = std::filesystem::path(data.path()) / "halvo/models";
  const auto runtime = models / std::string(halvo::local_models::kLlamaRuntime);
  std::filesystem::create_directories(runtime.parent_path());
  std::filesystem::copy_file(HALVO_LLAMA_STAND_IN, runtime);
  // The receipt must be written before the append below: it then holds the digest of the untouched
  // copy, while the file on disk has seven more bytes.
  ASSERT_TRUE(halvo::local_models::record_in_receipt(models, std::string(halvo::local_models::kLlamaRuntime),
                                                     digest_of(runtime.string())));
  std::ofstream(runtime, std::ios::app) << "changed";

  const auto defaults = model_paths();
  EXPECT_EQ(defaults.worker_path, runtime.string());
  ASSERT_TRUE(defaults.worker_exists);
  // Just the worker path comes from the defaults; the model stays the fixture's small file, so its
  // manifest still matches.
  f.paths.worker_path = defaults.worker_path;
  EmbeddingModelSlot slot;
  auto vector = f.embed(slot, "hello");
  ASSERT_TRUE(vector) << vector.error().message;
  EXPECT_EQ(vector->size(), kDimensions);
}

TEST(EmbeddingWorker, UnverifiedWorkersAndMissingFilesNeverStart) {
  WorkerFixture f;
  EmbeddingModelSlot slot;
  // Each case begins again from a copy of the good paths, so one fault at a time explains the
  // error.
  auto wrong = f.paths;
  // A worker path that cannot run fails with the start's own error and leaves the slot empty.
  wrong.worker_path = f.dir.path();
  EXPECT_FALSE(run_embedding_worker(slot, "x", nullptr, wrong));
  EXPECT_FALSE(slot.worker);
  wrong = f.paths;
  wrong.model_exists = false;
  EXPECT_TRUE(run_embedding_worker(slot, "x", nullptr, wrong).error().message.starts_with("Install the verified BGE Q8_0 model at "));
  wrong = f.paths;
  wrong.worker_exists = false;
  EXPECT_EQ(run_embedding_worker(slot, "x", nullptr, wrong).error().message,
            "Install the local llama.cpp embedding worker at " + f.paths.worker_path +
                " or set HALVO_EMBEDDING_WORKER.");
}

TEST(EmbeddingWorker, ServesVectorsAndReplacesAWorkerThatDied) {
  WorkerFixture f;
  EmbeddingModelSlot slot;
  auto first = f.embed(slot, "hello");
  ASSERT_TRUE(first) << first.error().message;
  EXPECT_EQ(first->size(), kDimensions);
  ASSERT_TRUE(slot.worker);
  // Copies, not references: the worker that owns these strings is destroyed when the slot replaces
  // it, and they are compared after that.
  pid_t pid = slot.worker->pid();
  std::string url = slot.worker->base_url();
  std::string directory = slot.worker->directory();
  struct stat st {};
  ASSERT_EQ(::stat((directory + "/key").c_str(), &st), 0);
  // The mask drops the file-type bits of st_mode. The key is readable by its owner alone, and so
  // is the directory around it.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(directory.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_TRUE(f.embed(slot, "again"));
  EXPECT_EQ(slot.worker->pid(), pid);
  EXPECT_EQ(slot.worker->base_url(), url);

  // The limit is inclusive: 2,097,153 bytes are refused and 2,097,152 are embedded.
  EXPECT_EQ(f.embed(slot, std::string(kMaxInputBytes + 1, 'a')).error().message,
            "Embedding input exceeds source content limit");
  EXPECT_TRUE(f.embed(slot, std::string(kMaxInputBytes, 'a')));

  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  // SIGKILL takes effect asynchronously, so the test polls until exited() has seen and reaped the
  // child; the next embed() then meets a worker known to be dead.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return slot.worker->exited(); }, std::chrono::seconds(10)));
  ASSERT_TRUE(f.embed(slot, "after"));
  EXPECT_NE(slot.worker->pid(), pid);
  EXPECT_NE(slot.worker->directory(), directory);
  EXPECT_FALSE(std::filesystem::exists(directory));
  std::string last = slot.worker->directory();
  // Destroying the worker removes its directory too, without an explicit stop().
  slot.worker.reset();
  EXPECT_FALSE(std::filesystem::exists(last));
}

TEST(EmbeddingWorker, RefusesBadReplies) {
  struct Case {
    const char* mode;
    const char* error;
  } cases[] = {
      {"wrong-alias", "Embedding worker identity did not match the verified model"},
      {"short-vector", "Embedding dimensions differ from the verified BGE model"},
      {"string-vector", "invalid type: expected f32"},
      {"huge-reply", "Embedding worker response exceeds one MiB"},
  };
  for (const auto& c : cases) {
    WorkerFixture f;
    ::setenv("HALVO_STAND_IN_MODE", c.mode, 1);
    // A new slot for each case forces a new worker, started after the mode was set. The mode
    // itself has to follow the fixture, whose constructor clears it.
    EmbeddingModelSlot slot;
    auto out = f.embed(slot, "text");
    ASSERT_FALSE(out) << c.mode;
    EXPECT_EQ(out.error().message, c.error) << c.mode;
  }
}

TEST(EmbeddingWorker, AWaitingCallerStopsOnCancellation) {
  WorkerFixture f;
  EmbeddingModelSlot slot;
  // Held until the test ends, so the call below cannot obtain the slot and has to leave through
  // the cancel flag.
  std::lock_guard held(slot.lock);
  std::atomic<bool> cancel{false};
  auto started = std::chrono::steady_clock::now();
  std::thread raise([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    cancel = true;
  });
  auto out = run_embedding_worker(slot, "x", &cancel, f.paths);
  // Joined before the first ASSERT, which returns on failure: destroying a thread that is still
  // joinable would terminate the program.
  raise.join();
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Query interrupted by cancellation");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

TEST(EmbeddingWorker, AWorkerThatNeverBecomesReadyIsKilledAndCleanedUp) {
  WorkerFixture f;
  // The product's deadline is pinned below; a worker that never answers is given up on the same
  // way after any deadline, so this one waits out a short one.
  f.paths.startup_deadline = std::chrono::seconds(2);
  ::setenv("HALVO_STAND_IN_MODE", "never-ready", 1);
  // A temporary folder of this test's own: other test programs running beside it make and remove
  // session folders in the shared one.
  halvo::testing::TempDir temp;
  const char* saved_tmpdir = std::getenv("TMPDIR");
  // Copied before setenv, which may invalidate the pointer getenv returned. An empty optional
  // remembers that the variable was unset, which differs from set but empty.
  std::optional<std::string> previous = saved_tmpdir ? std::optional<std::string>(saved_tmpdir) : std::nullopt;
  ::setenv("TMPDIR", temp.path().c_str(), 1);
  // Puts TMPDIR back on every way out, including a failed ASSERT. It is declared after temp, so it
  // is destroyed first and the variable stops naming the folder before that folder goes.
  struct RestoreTmpdir {
    std::optional<std::string>& previous;
    ~RestoreTmpdir() { previous ? ::setenv("TMPDIR", previous->c_str(), 1) : ::unsetenv("TMPDIR"); }
  } restore{previous};
  std::size_t sessions_before = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp.path()))
    sessions_before += e.path().filename().string().starts_with("halvo-embedding-session-");
  EmbeddingModelSlot slot;
  auto out = f.embed(slot, "x");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().message, "Embedding worker did not become ready");
  EXPECT_FALSE(slot.worker);
  std::size_t sessions_after = 0;
  for (const auto& e : std::filesystem::directory_iterator(temp.path()))
    sessions_after += e.path().filename().string().starts_with("halvo-embedding-session-");
  // The slot is empty by now, so a session folder beyond those counted at the start would be one
  // the failed start left behind.
  EXPECT_LE(sessions_after, sessions_before);
}

}  // namespace
}  // namespace halvo::catalogue::embedding
