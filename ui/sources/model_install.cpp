/*
 * Puts the semantic model and its licence text into the model's folder without replacing a file
 * that is already there. The licence comes first; then a model already in place is verified and
 * kept, or a new one is streamed from a local file or a download through ModelCopy into a staging
 * file. ModelCopy counts, hashes and writes each chunk, and its finish() must succeed before the
 * staging file gets the final name by a hard link. Staging removes the temporary name on every
 * path out, and the cancel flag is polled throughout the copy.
 */
#include "ui/sources/model_install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "foundation/http/http_transport.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"
#include "platform/catalogue_service/source_operations.h"

namespace halvo::sources {

namespace {

namespace fs = std::filesystem;

std::string os_error(int error) { return fmt::format("{} (os error {})", std::strerror(error), error); }

// A null flag means the step cannot be cancelled.
Status cancelled(const catalogue::CancelFlag& cancel) {
  if (cancel && cancel->load()) return fail("Query interrupted by cancellation");
  return {};
}

// Removes a staging name when its step ends, whatever the outcome.
struct Staging {
  std::string path;
  ~Staging() {
    // After a successful link this drops only the temporary name; the file lives on under its
    // final one. An empty path means there is nothing of ours to remove.
    if (!path.empty()) ::unlink(path.c_str());
  }
};

Result<UniqueFd> create_staging(const std::string& path) {
  // O_EXCL makes an existing name an error, symbolic links included, so the file written is one
  // this call created; mode 0600 keeps it to the owner while it is unverified.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(os_error(errno));
  return fd;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    // A write may take only part of the bytes: if 20000 of 32768 go out, the loop continues with
    // the remaining 12768.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Syncing a file secures its contents, not its name; the directory needs its own fsync for a new
// link to survive a crash.
Status sync_directory(const std::string& directory) {
  UniqueFd fd(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return fail(os_error(errno));
  if (::fsync(fd.get()) != 0) return fail(os_error(errno));
  return {};
}

// Builds the path up one component at a time, so "/a/b" tries "/", "/a" and "/a/b". A component
// that exists is accepted, and new ones are open to the owner only.
Status make_parents(const fs::path& directory) {
  fs::path built;
  for (const auto& part : directory) {
    built /= part;
    if (::mkdir(built.c_str(), 0700) != 0 && errno != EEXIST) return fail(os_error(errno));
  }
  return {};
}

// The bytes of the model as they stream in: counted against the size, hashed and written.
class ModelCopy {
 public:
  // The descriptor is borrowed, and source and cancel are kept as references, so all three must
  // outlive the copy.
  ModelCopy(int fd, const ModelSource& source, const catalogue::CancelFlag& cancel)
      : fd_(fd), source_(source), cancel_(cancel), digest_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    if (digest_) EVP_DigestInit_ex(digest_.get(), EVP_sha256(), nullptr);
  }
  // False ends the input; `failure` says why.
  bool take(std::string_view chunk) {
    if (auto stop = cancelled(cancel_); !stop) return fail_with(stop.error().message);
    // The chunk is counted before it is hashed or written, so the staging file never grows past
    // the expected size. With a size of 100 and 90 taken, a chunk of 20 makes 110 and none of it
    // reaches the disk.
    total_ += chunk.size();
    if (total_ > source_.size) return fail_with("Model input exceeds the verified BGE artifact size");
    EVP_DigestUpdate(digest_.get(), chunk.data(), chunk.size());
    if (auto written = write_all(fd_, chunk); !written) return fail_with(written.error().message);
    return true;
  }
  // Called once, after the last chunk, because it closes the digest. take() catches only input
  // that is too long; input that ends early is found here by the size comparison.
  Status finish() {
    if (failure_) return fail(*failure_);
    unsigned char bytes[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(digest_.get(), bytes, &length);
    std::string hex;
    // Two lowercase digits per byte, 0x0a giving "0a"; the expected SHA-256 must be written in
    // lowercase too, as the comparison is by text.
    for (unsigned i = 0; i < length; ++i) hex += fmt::format("{:02x}", bytes[i]);
    if (total_ != source_.size || hex != source_.sha256) return fail("Model input failed verified BGE Q8_0 size/SHA-256 checks");
    return {};
  }
  const std::optional<std::string>& failure() const { return failure_; }

 private:
  bool fail_with(std::string text) {
    failure_ = std::move(text);
    return false;
  }
  int fd_;
  const ModelSource& source_;
  const catalogue::CancelFlag& cancel_;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> digest_;
  std::uint64_t total_ = 0;
  std::optional<std::string> failure_;
};

Status copy_local(const std::string& path, ModelCopy& copy, const catalogue::CancelFlag& cancel) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // waiting on a pipe that has no writer. The type is then checked on the open descriptor, so it
  // concerns the very file that will be read.
  UniqueFd in(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return fail(os_error(errno));
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode)) return fail("Selected semantic model is not a regular file");
  std::string block(kModelCopyBlock, '\0');
  for (;;) {
    HALVO_TRY_STATUS(cancelled(cancel));
    ssize_t n = ::read(in.get(), block.data(), block.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(os_error(errno));
    // The end of the file counts as success even when it comes early; finish() judges the length.
    if (n == 0) return {};
    if (!copy.take(std::string_view(block.data(), static_cast<std::size_t>(n)))) return fail(*copy.failure());
  }
}

// The download, streamed through the copy; the sink stops at the first chunk past the size.
class DownloadSink final : public http::ResponseSink {
 public:
  explicit DownloadSink(ModelCopy& copy) : copy_(copy) {}
  bool on_response(const http::Response& response) override {
    status = response.status;
    if (status >= 300 && status <= 399) location = response.header("location");
    // Anything but a 2xx answer turns the body down. One ModelCopy serves every redirect step, so
    // bytes of a redirect or error page would spoil its count and digest.
    return response.status >= 200 && response.status <= 299;
  }
  bool on_body(std::string_view chunk) override {
    // Pieces larger than one block are taken a block at a time.
    while (!chunk.empty()) {
      // A body piece of 80000 bytes is taken as 32768, 32768 and 14464, which also gives the
      // cancel flag a look before each block.
      const auto piece = chunk.substr(0, kModelCopyBlock);
      if (!copy_.take(piece)) return false;
      chunk.remove_prefix(piece.size());
    }
    return true;
  }
  // Stays 0 when no response arrived, which download() tells apart from a bad status.
  std::uint16_t status = 0;
  std::optional<std::string> location;

 private:
  ModelCopy& copy_;
};

// The model host answers the published address with a redirect to its file store: a few are
// followed, each to an address the first one could have been.
constexpr int kModelRedirects = 5;

bool address_allowed(const ModelSource& source, const std::string& url) {
  // The colon after the loopback address demands an explicit port and stops a longer host name
  // that merely begins with the same digits.
  return url.starts_with("https://") || (source.loopback_http && url.starts_with("http://127.0.0.1:"));
}

// An absolute Location as given; one beginning with a single "/" on the address's own origin.
std::string redirect_target(const std::string& from, const std::string& location) {
  // A location starting with "//" names another host, so it is not joined to this one; it is
  // returned unchanged and then fails the address check.
  if (!location.starts_with("/") || location.starts_with("//")) return location;
  const auto scheme = from.find("://");
  const auto path = from.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return from.substr(0, path) + location;
}

Status download(const ModelSource& source, ModelCopy& copy, const catalogue::CancelFlag& cancel) {
  if (!address_allowed(source, source.url)) return fail("Semantic model download address must use https");
  auto client = HALVO_TRY(http::Client::build({.connect_timeout = kModelConnectTimeout,
                                               .request_timeout = kModelTransferTimeout}));
  // The overall limit covers the redirects and the transfer together.
  const auto deadline = std::chrono::steady_clock::now() + kModelTransferTimeout;
  std::string url = source.url;
  for (int redirects = 0;; ++redirects) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return fail("Semantic model download timed out");
    http::Request request;
    request.url = url;
    // Each request gets only what is left: after 40 seconds spent on redirects, 260 of the 300
    // remain.
    request.timeout = left;
    request.connect_timeout = kModelConnectTimeout;
    request.direct = !url.starts_with("https://");
    DownloadSink sink(copy);
    auto result = client.send(request, sink, [&] { return cancel && cancel->load(); });
    // The copy's own failure is asked first because it names the exact cause, such as an oversized
    // model. The redirect and status checks then come before the general outcome, since the sink
    // itself turns such answers down.
    if (copy.failure()) return fail(*copy.failure());
    if (result.outcome == http::Outcome::stopped) return fail("Query interrupted by cancellation");
    // Five redirects allow six requests. A sixth redirect falls through to the status check and is
    // reported by its HTTP status.
    if (sink.location && redirects < kModelRedirects) {
      url = redirect_target(url, *sink.location);
      if (!address_allowed(source, url)) return fail("Semantic model download was redirected to an address that is not https");
      continue;
    }
    if (sink.status != 0 && (sink.status < 200 || sink.status > 299)) return fail(fmt::format("HTTP status {}", sink.status));
    if (result.outcome != http::Outcome::complete)
      return fail(result.cause.empty() ? std::string("Semantic model download failed") : result.cause);
    return {};
  }
}

// A licence already present is verified and never rewritten. lstat does not follow links, so even
// a dangling link counts as present.
Status install_license(const std::string& parent) {
  const std::string path = parent + "/" + std::string(catalogue_service::kModelLicenseName);
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) return catalogue_service::verify_model_licence(path);
  if (errno != ENOENT) return fail(os_error(errno));
  auto uuid = HALVO_TRY(Uuid::random_v4());
  Staging staging{parent + "/.halvo-bge-license-" + uuid.to_string()};
  {
    auto fd = create_staging(staging.path);
    if (!fd) {
      // The name was not created here, so it is cleared to keep the destructor from unlinking a
      // file that belongs to someone else.
      staging.path.clear();
      return fail(fd.error().message);
    }
    HALVO_TRY_STATUS(write_all(fd->get(), catalogue_service::kModelLicense));
    if (::fsync(fd->get()) != 0) return fail(os_error(errno));
  }
  // linkat fails with EEXIST where a rename would overwrite. That means another installer was
  // faster, and its text must pass the same verification.
  if (::linkat(AT_FDCWD, staging.path.c_str(), AT_FDCWD, path.c_str(), 0) != 0) {
    if (errno != EEXIST) return fail(os_error(errno));
    HALVO_TRY_STATUS(catalogue_service::verify_model_licence(path));
  }
  return sync_directory(parent);
}

}  // namespace

ModelSource packaged_model_source(const catalogue::embedding::EmbeddingModelPaths& paths) {
  return {paths.model_download, paths.model.size, paths.model.sha256, false};
}

Result<ModelInstallReceipt> install_semantic_model(const ModelInstallRequest& request,
                                                   const catalogue::embedding::EmbeddingModelPaths& paths,
                                                   const ModelSource& source, const catalogue::CancelFlag& cancel) {
  HALVO_TRY_STATUS(cancelled(cancel));
  const std::string& model = paths.model_path;
  if (model.empty() || model.front() != '/') return fail("Semantic model destination must be absolute");
  const fs::path parent_path = fs::path(model).parent_path();
  if (!fs::path(model).has_filename() || parent_path.empty() || parent_path == fs::path(model))
    return fail("Semantic model destination has no parent");
  const std::string parent = parent_path.string();
  HALVO_TRY_STATUS(make_parents(parent_path));
  // Done before the model is looked at, so a licence that cannot be placed or verified stops the
  // installation early.
  HALVO_TRY_STATUS(install_license(parent));

  ModelInstallReceipt receipt{model, source.sha256, source.size, false, paths.worker_exists};
  const catalogue::embedding::FileManifest manifest{source.size, source.sha256};
  struct stat st {};
  // An existing file ends the call here, even when a local path was given. If it fails
  // verification the error is returned and the file is left as it is.
  if (::lstat(model.c_str(), &st) == 0) {
    HALVO_TRY_STATUS(catalogue::embedding::verify_model_file(model, manifest, cancel.get()));
    return receipt;
  }
  auto uuid = HALVO_TRY(Uuid::random_v4());
  // Staged in the destination folder because a hard link cannot cross file systems; the random
  // part keeps parallel installers apart.
  Staging staging{parent + "/.halvo-bge-" + uuid.to_string() + ".download"};
  {
    auto fd = create_staging(staging.path);
    if (!fd) {
      staging.path.clear();
      return fail(fd.error().message);
    }
    ModelCopy copy(fd->get(), source, cancel);
    if (request.local_path) HALVO_TRY_STATUS(copy_local(*request.local_path, copy, cancel));
    else HALVO_TRY_STATUS(download(source, copy, cancel));
    HALVO_TRY_STATUS(copy.finish());
    // The contents must be on disk before the final name exists, or a crash could leave that name
    // on an incomplete file.
    if (::fsync(fd->get()) != 0) return fail(os_error(errno));
  }
  HALVO_TRY_STATUS(cancelled(cancel));
  if (::linkat(AT_FDCWD, staging.path.c_str(), AT_FDCWD, model.c_str(), 0) == 0) {
    receipt.installed = true;
  } else {
    if (errno != EEXIST) return fail(os_error(errno));
    // Another installer published first: its file is checked instead.
    HALVO_TRY_STATUS(catalogue::embedding::verify_model_file(model, manifest, cancel.get()));
  }
  // Also reached when another installer published the file, so its name is made durable before
  // success is reported.
  HALVO_TRY_STATUS(sync_directory(parent));
  return receipt;
}

}  // namespace halvo::sources
