/*
 * Turns a text into an embedding vector by asking a local llama-server process over loopback HTTP.
 * A call takes the slot's lock, reuses the worker kept in the slot or starts one, posts the text
 * and checks the returned numbers. Starting a worker hashes the model file, reserves a port,
 * writes a random key into a private directory, spawns the server and waits until it is healthy
 * and reports the expected model. The slot keeps the worker for later calls; destroying the worker
 * kills the process and then deletes its directory. Long steps look at the caller's cancel flag
 * between pieces of work.
 */
#include "platform/catalogue_embedding/embedding.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>
#include <openssl/evp.h>

#include "foundation/child_process.h"
#include "foundation/http/curl_library.h"
#include "foundation/private_file.h"
#include "foundation/uuid/uuid.h"
#include "platform/catalogue_query/embedding_store.h"

namespace halvo::catalogue::embedding {
namespace {

// The published model file. The llama-server is trusted as the bytes the model set-up recorded
// when it unpacked the verified release archive, or as the program the user named in
// HALVO_EMBEDDING_WORKER; either way it runs only from a descriptor that matched those bytes.
constexpr std::uint64_t kModelSize = 36'806'944;
// Must be lowercase hex, because verification compares it as text with a digest printed in
// lowercase. It describes the same bytes as the size above and the download below, so the three
// change together. It also ends the model identifier, so another digest gives another identifier.
constexpr const char* kModelDigest = "ec38e8da142596baa913124ae50550de284b6916bf59577ef2f0cb9660c2f514";
constexpr const char* kModelDownload =
    "https://huggingface.co/CompendiumLabs/bge-small-en-v1.5-gguf/resolve/main/bge-small-en-v1.5-q8_0.gguf";
constexpr const char* kWorkerGuide = "https://github.com/ggml-org/llama.cpp/releases";

std::string io_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }
// A null flag means the work cannot be cancelled. Callers put this between steps, so cancellation
// takes effect at the next check and not in the middle of a blocking call.
Status cancelled(Cancel cancel) {
  if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
  return {};
}
bool exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// A reply held up to one byte past the limit; `over` records that something was dropped.
struct Body {
  std::string bytes;
  bool over = false;
};
std::size_t collect(char* data, std::size_t size, std::size_t count, void* user) {
  auto* body = static_cast<Body*>(user);
  std::size_t n = size * count;
  // The buffer may grow to the limit plus one byte, so an oversized reply is recognisable by its
  // length too. With the buffer 5 bytes short of the limit, room is 6: a 10-byte chunk adds 6
  // bytes and sets `over`. The inner min keeps the unsigned subtraction from wrapping.
  std::size_t room = kMaxReplyBytes + 1 - std::min(body->bytes.size(), kMaxReplyBytes + 1);
  body->bytes.append(data, std::min(n, room));
  if (n > room) body->over = true;
  return n;  // the rest is read and dropped, so the size check sees it
}

struct Exchange {
  long status = 0;
  Body body;
};

// Runs one request to its end and returns whatever HTTP status came back; only setup and transfer
// errors fail. Judging the status is left to the callers.
Result<Exchange> exchange(const HttpRequest& request) {
  const auto* curl = HALVO_TRY(http::curl_library());
  CURL* handle = curl->easy_init();
  if (!handle) return fail("Embedding HTTP client could not be created");
  // Frees the handle and the header list on every return path. The list has to live until the
  // transfer is over, because curl keeps only the pointer to it.
  struct Cleanup {
    const http::CurlFunctions* curl;
    CURL* handle;
    curl_slist* headers = nullptr;
    ~Cleanup() {
      if (headers) curl->slist_free_all(headers);
      curl->easy_cleanup(handle);
    }
  } cleanup{curl, handle};
  Exchange out;
  std::string authorization = "Authorization: Bearer " + request.api_key;
  cleanup.headers = curl->slist_append(cleanup.headers, authorization.c_str());
  cleanup.headers = curl->slist_append(cleanup.headers, "Content-Type: application/json");
  curl->easy_setopt(handle, CURLOPT_URL, request.url.c_str());
  curl->easy_setopt(handle, CURLOPT_HTTPHEADER, cleanup.headers);
  curl->easy_setopt(handle, CURLOPT_PROXY, "");  // neither a configured nor an environment proxy
  curl->easy_setopt(handle, CURLOPT_NOPROXY, "*");
  // A redirect comes back as its own 3xx status, so the bearer key is not carried on to another
  // address.
  curl->easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl->easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http");
  // Keeps curl from using signals for its timeouts, which would not suit a process with several
  // threads.
  curl->easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl->easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, 2000L);
  curl->easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(request.timeout.count()));
  curl->easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  curl->easy_setopt(handle, CURLOPT_WRITEDATA, &out.body);
  if (request.body) {
    // Setting the fields turns the request into a POST; without a body it stays a GET. Curl does
    // not copy these bytes, so `request.body` must outlive the transfer, and the explicit size
    // lets it contain zero bytes.
    curl->easy_setopt(handle, CURLOPT_POSTFIELDS, request.body->data());
    curl->easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
  }
  // Driven through a multi handle: the shared loader's table has no easy_perform.
  CURLM* multi = curl->multi_init();
  if (!multi) return fail("Embedding HTTP client could not be created");
  curl->multi_add_handle(multi, handle);
  int running = 1;
  CURLcode code = CURLE_OK;
  while (running) {
    if (CURLMcode m = curl->multi_perform(multi, &running); m != CURLM_OK) {
      code = CURLE_FAILED_INIT;
      break;
    }
    // Sleeps until there is socket activity, at most 100 ms, so that the loop does not spin.
    if (running) curl->multi_poll(multi, nullptr, 0, 100, nullptr);
  }
  int left = 0;
  // `multi_perform` reports only trouble with the multi handle itself. Whether this transfer
  // failed, for example by timeout or refused connection, is known only from its DONE message,
  // which has to be read before the handle is removed.
  while (CURLMsg* message = curl->multi_info_read(multi, &left))
    if (message->msg == CURLMSG_DONE && message->easy_handle == handle) code = message->data.result;
  // The easy handle leaves the multi handle before either is destroyed; `Cleanup` frees the easy
  // handle afterwards.
  curl->multi_remove_handle(multi, handle);
  curl->multi_cleanup(multi);
  if (code != CURLE_OK) return fail(curl->easy_strerror(code));
  curl->easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &out.status);
  return out;
}

// Returns 32 random bytes as 64 hex digits, or an empty string on failure. The caller tells the
// two apart by the length.
std::string random_key() {
  UniqueFd fd(::open("/dev/urandom", O_RDONLY | O_CLOEXEC));
  if (!fd) return {};
  unsigned char bytes[32];
  std::size_t got = 0;
  while (got < sizeof bytes) {
    ssize_t n = ::read(fd.get(), bytes + got, sizeof bytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
    got += static_cast<std::size_t>(n);
  }
  std::string hex;
  for (unsigned char b : bytes) hex += fmt::format("{:02x}", b);
  return hex;
}

// Best effort: a directory that is already gone or cannot be removed is not reported.
void remove_tree(const std::string& directory) {
  std::error_code ignored;
  std::filesystem::remove_all(directory, ignored);
}

// Does the checks that need no clean-up first, then creates the directory, then the process. Each
// stage has its own way of undoing: plain returns before the directory exists, `abandon` until the
// worker object exists, and the worker's destructor after that.
Result<std::unique_ptr<EmbeddingWorker>> start_worker(const EmbeddingModelPaths& paths, Cancel cancel) {
  if (!paths.model_exists)
    return fail(fmt::format("Install the verified BGE Q8_0 model at {} ({} bytes, SHA-256 {}). Lexical source "
                            "search remains available.",
                            paths.model_path, paths.model.size, paths.model.sha256));
  if (!paths.worker_exists)
    return fail(fmt::format("Install the local llama.cpp embedding worker at {} or set HALVO_EMBEDDING_WORKER.",
                            paths.worker_path));
  // The whole model is hashed at each worker start, not at each embedding request.
  HALVO_TRY_STATUS(verify_model_file(paths.model_path, paths.model, cancel));
  ReservedPort reserved = HALVO_TRY(reserve_loopback_port());
  std::string key = random_key();
  // A read that ends early may leave errno at zero, so EIO stands in to keep the message
  // meaningful.
  if (key.size() != 64) return fail(io_error(errno ? errno : EIO));
  std::string directory = HALVO_TRY(create_worker_directory("halvo-embedding-session-"));
  // Nothing owns the directory until the worker object is built, so each failure in between has to
  // remove it here.
  auto abandon = [&](std::string error) {
    remove_tree(directory);
    return fail(std::move(error));
  };
  std::string key_path = directory + "/key";
  {
    // O_EXCL insists on a new file and mode 0600 keeps the key to this user. The descriptor closes
    // at the end of this block, before the server is started to read the file.
    UniqueFd key_fd(::open(key_path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!key_fd) return abandon(io_error(errno));
    if (auto written = write_all(key_fd.get(), key); !written) return abandon(written.error().message);
  }
  // Without libcurl the server could not be reached, so this is found out before a process is
  // spawned.
  if (auto client = http::curl_library(); !client) return abandon(client.error().message);
  std::string base = fmt::format("http://127.0.0.1:{}", reserved.port);

  ChildSpec launch;
  launch.program = paths.worker_path;
  launch.search_path = false;
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  // The key is passed as a file path because command-line arguments can be read by other
  // processes. The alias is the identifier looked for in the model list below.
  launch.args = {"--embedding",     "--pooling",       "cls",          "--ctx-size",
                 "512",             "--batch-size",    "512",          "--ubatch-size",
                 "512",             "--parallel",      "1",            "--threads",
                 "2",               "--threads-batch", "2",            "--n-gpu-layers",
                 "0",               "--host",          "127.0.0.1",    "--port",
                 std::to_string(reserved.port),        "--alias",      paths.model_identifier,
                 "--api-key-file",  key_path,          "--no-webui",   "--sleep-idle-seconds",
                 "30",              "--model",         paths.model_path};
  // Releases the reserved port just before the spawn, since the server has to bind that same
  // number itself.
  reserved.socket = UniqueFd();
  auto child = spawn_child(launch);
  if (!child) return abandon(child.error().message);
  auto worker = std::make_unique<EmbeddingWorker>(base, key, directory, child->pid);
  // From here the worker's destructor kills the process and removes the directory.
  auto deadline = std::chrono::steady_clock::now() + paths.startup_deadline;
  for (;;) {
    HALVO_TRY_STATUS(cancelled(cancel));
    if (worker->exited()) return fail("Embedding worker exited during startup");
    // A refused connection or a non-2xx answer only means that the server is still loading, so
    // neither ends the loop. The deadline is tested after the probe, which gives even a very short
    // deadline one attempt.
    auto status = http_status({fmt::format("{base}/health", fmt::arg("base", base)), key, std::nullopt, kReadinessProbe});
    if (status && *status >= 200 && *status < 300) break;
    if (std::chrono::steady_clock::now() >= deadline) return fail("Embedding worker did not become ready");
    std::this_thread::sleep_for(kReadinessPoll);
  }
  auto models = HALVO_TRY(post_json_bounded({fmt::format("{base}/v1/models", fmt::arg("base", base)), key, std::nullopt}));
  // A healthy answer alone does not show which server is on the port. One entry must carry the
  // alias given at launch, otherwise the worker is dropped and its destructor cleans up.
  bool served = false;
  if (const auto* data = models.find("data"); data && data->is_array())
    for (const auto& entry : data->as_array())
      if (const auto* id = entry.find("id"); id && id->is_string() && id->as_string() == paths.model_identifier)
        served = true;
  if (!served) return fail("Embedding worker identity did not match the verified model");
  return worker;
}

}  // namespace

// An empty XDG_DATA_HOME counts as unset, so the path then falls back to the one below HOME.
std::string models_directory() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && *data) return std::string(data) + "/halvo/models";
  const char* home = std::getenv("HOME");
  return std::string(home ? home : "") + "/.local/share/halvo/models";
}

// Reads the environment afresh on each call. The two existence flags are a snapshot that serves to
// give helpful messages; the model is still opened and checked before use.
EmbeddingModelPaths model_paths() {
  EmbeddingModelPaths paths;
  const char* model = std::getenv("HALVO_EMBEDDING_MODEL");
  const char* worker = std::getenv("HALVO_EMBEDDING_WORKER");
  std::string models = models_directory();
  paths.model_path = model ? model : models + "/" + kModelFileName;
  paths.worker_path = worker ? worker : fmt::format("{}/runtime/llama-{}/llama-server", models, kLlamaVersion);
  paths.model_exists = exists(paths.model_path);
  paths.worker_exists = exists(paths.worker_path);
  paths.model = {kModelSize, kModelDigest};
  paths.model_identifier = fmt::format("{}{}", kModelPrefix, kModelDigest);
  paths.model_download = kModelDownload;
  paths.worker_guide = kWorkerGuide;
  return paths;
}

// Succeeds only if the file has exactly the expected length and SHA-256. The cancel flag is read
// before each block, so a large file does not hold up cancellation.
Status verify_model_file(const std::string& path, const FileManifest& expected, Cancel cancel) {
  // O_NONBLOCK keeps the open from hanging on a named pipe, which the regular-file test then
  // rejects.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return fail(io_error(errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(io_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Semantic model is not a regular file");
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return fail("SHA-256 unavailable");
  std::vector<char> block(kModelReadBlock);
  std::uint64_t count = 0;
  for (;;) {
    HALVO_TRY_STATUS(cancelled(cancel));
    ssize_t n = ::read(fd.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(io_error(errno));
    if (n == 0) break;
    count += static_cast<std::uint64_t>(n);
    // Stops as soon as the file proves too long, without hashing the rest. A file that is too
    // short gets through the loop and fails the comparison at the end.
    if (count > expected.size) return fail("Semantic model has an unsupported size");
    EVP_DigestUpdate(context.get(), block.data(), static_cast<std::size_t>(n));
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", digest[i]);
  if (count != expected.size || hex != expected.sha256)
    return fail("Semantic model failed its supported BGE Q8_0 SHA-256 verification");
  return {};
}

Result<json::Value> post_json_bounded(const HttpRequest& request) {
  Exchange out = HALVO_TRY(exchange(request));
  if (out.status < 200 || out.status > 299) return fail(fmt::format("HTTP status {}", out.status));
  if (out.body.over || out.body.bytes.size() > kMaxReplyBytes) return fail("Embedding worker response exceeds one MiB");
  return json::parse(out.body.bytes);
}

// A 404 or 503 is a successful result here; only a failed exchange is an error.
Result<long> http_status(const HttpRequest& request) {
  Exchange out = HALVO_TRY(exchange(request));
  return out.status;
}

// Binding to port 0 lets the kernel pick a free port, and `getsockname` then tells which one. The
// number stays taken for as long as the returned socket is open.
Result<ReservedPort> reserve_loopback_port() {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd) return fail(io_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return fail(io_error(errno));
  if (::listen(fd.get(), 1) != 0) return fail(io_error(errno));
  socklen_t length = sizeof address;
  if (::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return fail(io_error(errno));
  return ReservedPort{std::move(fd), ntohs(address.sin_port)};
}

Result<std::string> create_worker_directory(const std::string& prefix) {
  auto id = HALVO_TRY(Uuid::random_v4());
  std::error_code error;
  std::string directory = (std::filesystem::temp_directory_path(error) / (prefix + id.to_string())).string();
  if (error) return fail(error.message());
  // `mkdir` fails if the name already exists, so success means a new directory, open to this user
  // only.
  if (::mkdir(directory.c_str(), 0700) != 0) return fail(io_error(errno));
  return directory;
}

// Polls without waiting and collects the exit status if there is one. A failed poll counts as
// still running.
bool EmbeddingWorker::exited() {
  // Once reaped, the process number may belong to another process, so it must not be waited for or
  // signalled again.
  if (reaped_) return true;
  auto waited = wait_child(pid_, std::chrono::milliseconds(0));
  if (waited && *waited) reaped_ = true;
  return reaped_;
}

// Can be called repeatedly. The process is polled first, so one that has already ended is reaped
// without a signal.
Status EmbeddingWorker::stop() {
  if (reaped_) return {};
  auto waited = wait_child(pid_, std::chrono::milliseconds(0));
  if (!waited) return fail(waited.error().message);
  if (*waited) {
    reaped_ = true;
    return {};
  }
  // The process may have ended since the poll, so a failed kill is an error only if there is still
  // nothing to reap. The errno is saved first because the second wait may change it.
  if (::kill(pid_, SIGKILL) != 0) {
    int error = errno;
    auto again = wait_child(pid_, std::chrono::milliseconds(0));
    if (!again || !*again) return fail(fmt::format("Embedding worker could not be stopped: {}", io_error(error)));
    reaped_ = true;
    return {};
  }
  auto done = wait_child(pid_, std::chrono::milliseconds(10'000));
  if (!done) return fail(done.error().message);
  reaped_ = done->has_value();
  return {};
}

// The process is stopped before its directory, which holds the key file, is removed. A failed stop
// is ignored, as a destructor has no way to report it.
EmbeddingWorker::~EmbeddingWorker() {
  (void)stop();
  remove_tree(directory_);
}

Status stop_embedding_worker(EmbeddingWorker& worker) { return worker.stop(); }

Result<std::vector<float>> run_embedding_worker(EmbeddingModelSlot& slot, const std::string& text, Cancel cancel) {
  return run_embedding_worker(slot, text, cancel, model_paths());
}

// Calls on one slot run one at a time, since the lock is held from here through the reply. The
// paths decide what a new worker is started with; a worker already running in the slot is kept
// even if they differ.
Result<std::vector<float>> run_embedding_worker(EmbeddingModelSlot& slot, const std::string& text, Cancel cancel,
                                                const EmbeddingModelPaths& paths) {
  for (;;) {
    HALVO_TRY_STATUS(cancelled(cancel));
    // Polling with `try_lock` lets a waiting call notice cancellation, which a blocking lock would
    // not allow.
    if (slot.lock.try_lock()) break;
    std::this_thread::sleep_for(kSlotPoll);
  }
  std::lock_guard held(slot.lock, std::adopt_lock);
  // Destroying a worker that has ended also removes its directory, and the next line starts a
  // replacement. If that start fails the slot stays empty, so a later call tries again.
  if (slot.worker && slot.worker->exited()) slot.worker.reset();
  if (!slot.worker) slot.worker = HALVO_TRY(start_worker(paths, cancel));
  if (!slot.worker) return fail("Embedding session unavailable");
  HALVO_TRY_STATUS(cancelled(cancel));
  if (text.size() > kMaxInputBytes) return fail("Embedding input exceeds source content limit");
  json::Value::Object members;
  members.push_back({"input", json::Value(text)});
  members.push_back({"model", json::Value(paths.model_identifier)});
  std::string body = HALVO_TRY(json::write(json::Value::object(std::move(members))));
  auto reply = HALVO_TRY(post_json_bounded({fmt::format("{base}/v1/embeddings", fmt::arg("base", slot.worker->base_url())), slot.worker->api_key(), body}));
  // The flag is not looked at while the request is in flight, so a cancellation from that time is
  // honoured here.
  HALVO_TRY_STATUS(cancelled(cancel));
  const json::Value* data = reply.find("data");
  if (!data || !data->is_array() || data->as_array().empty()) return fail("invalid type: expected a sequence");
  // One text was sent, so only the first entry is read.
  const json::Value* values = data->as_array().front().find("embedding");
  if (!values || !values->is_array()) return fail("invalid type: expected a sequence");
  std::vector<float> vector;
  // Caps the space reserved up front whatever the reply's length; the vector could still grow
  // beyond it.
  vector.reserve(std::min<std::size_t>(values->as_array().size(), 262'144));
  for (const auto& v : values->as_array()) {
    if (!v.is_number()) return fail("invalid type: expected f32");
    float f = static_cast<float>(v.as_double());
    // Checked after narrowing, because a value such as 1e39 is finite as a double but lies beyond
    // the float maximum of about 3.4e38.
    if (!std::isfinite(f)) return fail("invalid value: expected a finite f32");
    vector.push_back(f);
  }
  if (vector.size() != kDimensions) return fail("Embedding dimensions differ from the verified BGE model");
  // Called only for its verdict: a vector that cannot be quantized fails here, and the caller
  // receives the unquantized floats.
  HALVO_TRY(retrieval::quantize_embedding(vector));
  return vector;
}

}  // namespace halvo::catalogue::embedding
