/*
 * Decides whether the worker executable beside the running application is the one its manifest
 * describes, and computes the path of the private data directory. verify_packaged_worker does the
 * main work in a fixed order: the path, the manifest, the manifest's claims, then the executable's
 * size, mode and digest, and last a second look at the file's metadata. On success it hands over
 * the descriptor that was hashed, so a caller need not open the path again. locate_packaged_worker
 * and check_worker_trusted are thin entries to the same check.
 */
#include "platform/projects/ascii.h"
#include "platform/projects/install.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <memory>
#include <optional>

#include "foundation/json/record.h"

namespace halvo::projects::install {
namespace {

struct Source {
  std::string commit;
  std::string source_sha256;
};
// The parameter carries no data: its template argument lets argument-dependent lookup find this
// table for Source, although it lies in an unnamed namespace.
constexpr auto json_table(std::type_identity<Source>) {
  using namespace json;
  return record<Source>("Source", strict, required("commit", &Source::commit),
                        required("source_sha256", &Source::source_sha256));
}

struct Manifest {
  std::uint64_t schema_version = 0;
  std::string kind, name, executable, sha256;
  std::uint64_t bytes = 0;
  Source source;
};
constexpr auto json_table(std::type_identity<Manifest>) {
  using namespace json;
  return record<Manifest>("Manifest", strict, required("schema_version", &Manifest::schema_version),
                          required("kind", &Manifest::kind), required("name", &Manifest::name),
                          required("executable", &Manifest::executable), required("sha256", &Manifest::sha256),
                          required("bytes", &Manifest::bytes), required("source", &Manifest::source));
}

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

// The root keeps its slash: "/opt/x/app" gives "/opt/x" and "/app" gives "/". A path without a
// slash gives an empty string, which callers refuse.
std::string directory_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

// The root case avoids "//name", which could never equal the canonical path it is later compared
// with.
std::string join(const std::string& directory, std::string_view name) {
  return directory == "/" ? "/" + std::string(name) : directory + "/" + std::string(name);
}

// The installed-file rule, for the manifest and the executable alike.
Result<UniqueFd> open_installed(const std::string& path, const Application& application, struct stat& status) {
  // O_NOFOLLOW refuses a symbolic link as the last component, and O_NONBLOCK keeps the open from
  // hanging on a FIFO, which the regular-file test then refuses.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return refuse("The packaged Yolm producer is missing or unreadable.");
  if (::fstat(fd.get(), &status) != 0) return refuse("The packaged Yolm producer metadata is unreadable.");
  struct stat app{};
  if (::stat(application.executable.c_str(), &app) != 0) return refuse("The application location could not be verified.");
  // Requires one hard link, no write permission for group or others, and the same owner as the
  // application's executable. The values come from fstat on the descriptor, so they describe the
  // opened file even if the path changes meanwhile.
  if (!S_ISREG(status.st_mode) || status.st_nlink != 1 || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
      status.st_uid != app.st_uid)
    return refuse(kNotPrivateFile);
  return fd;
}

// The change time is compared as well as the modification time, because a program can set the
// latter back after a write, but doing so updates the former.
bool same_reading(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
         a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

struct DigestContext {
  void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

// The digest of the open file read to its end in 64 KiB pieces; none on a read failure.
std::optional<std::string> hash_descriptor(int fd) {
  std::unique_ptr<EVP_MD_CTX, DigestContext> context(EVP_MD_CTX_new());
  if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1) return std::nullopt;
  auto piece = std::make_unique<char[]>(kHashPieceBytes);
  for (off_t offset = 0;;) {
    // pread leaves the descriptor's own offset alone, so the caller can still read the file from
    // its start after hashing.
    ssize_t n = ::pread(fd, piece.get(), kHashPieceBytes, offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    if (EVP_DigestUpdate(context.get(), piece.get(), static_cast<std::size_t>(n)) != 1) return std::nullopt;
    offset += n;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  if (EVP_DigestFinal_ex(context.get(), digest, &length) != 1) return std::nullopt;
  return ascii::hex(digest, length);
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return ascii::hex(digest, length);
}

Result<Application> running_application(std::string_view source_revision) {
  char path[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return refuse("The application location could not be verified.");
  // The length comes from n because readlink writes no terminator. If the running file has been
  // deleted, Linux appends " (deleted)" to the link; the directory part still matches, but the
  // stat of that path in open_installed then normally fails.
  return Application{std::string(path, static_cast<std::size_t>(n)), std::string(source_revision)};
}

Result<VerifiedWorker> verify_packaged_worker(std::string_view requested, const Application& application) {
  if (application.executable.empty() || application.executable.front() != '/')
    return refuse("The application location could not be verified.");
  std::string directory = directory_of(application.executable);
  if (directory.empty()) return refuse("The application installation is invalid.");
  std::string expected = join(directory, kWorkerName);
  // The comparison is textual, so another spelling of the same file, such as one with "/./" in it,
  // is refused.
  if (requested.empty() || requested.front() != '/' || requested != expected) return refuse(kNotBeside);
  char* canonical = ::realpath(expected.c_str(), nullptr);
  if (!canonical) return refuse("The packaged Yolm producer is missing.");
  // realpath resolves every component, so this also refuses an installation reached through a
  // linked directory, which O_NOFOLLOW would not notice. The result is compared before the buffer
  // is freed.
  bool canonical_same = expected == canonical;
  std::free(canonical);
  if (!canonical_same) return refuse(kNotBeside);

  struct stat manifest_status{};
  UniqueFd manifest_fd = HALVO_TRY(open_installed(join(directory, kManifestName), application, manifest_status));
  // One byte more than the limit tells a full manifest from an oversized one: 16,384 bytes are
  // accepted, while reading 16,385 means the file is too long.
  std::string text(kMaxManifestBytes + 1, '\0');
  std::size_t have = 0;
  while (have < text.size()) {
    ssize_t n = ::read(manifest_fd.get(), text.data() + have, text.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return refuse("The Yolm producer manifest could not be read.");
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  if (have > kMaxManifestBytes) return refuse("The Yolm producer manifest exceeds its limit.");
  text.resize(have);
  auto manifest = json::decode<Manifest>(text);
  if (!manifest) return refuse("The Yolm producer manifest is invalid.");
  // The commit must equal the application's own build revision, so a worker from another build is
  // refused even if its digest matches its manifest.
  bool provenance = manifest->schema_version == 1 && manifest->kind == kManifestKind &&
                    manifest->name == kWorkerName && manifest->executable == kWorkerName &&
                    ascii::is_lower_hex(manifest->sha256, 64) && manifest->bytes >= 1 && manifest->bytes <= kMaxWorkerBytes &&
                    ascii::is_lower_hex(manifest->source.commit, 40) && ascii::is_lower_hex(manifest->source.source_sha256, 64) &&
                    manifest->source.commit == application.source_revision;
  if (!provenance) return refuse(kProvenance);

  struct stat first{};
  UniqueFd worker = HALVO_TRY(open_installed(expected, application, first));
  // Comparing the size first avoids hashing a file that cannot match. One execute bit, for owner,
  // group or others, is enough.
  if (static_cast<std::uint64_t>(first.st_size) != manifest->bytes || (first.st_mode & 0111) == 0)
    return refuse("The Yolm producer has an invalid installed size or mode.");
  auto digest = hash_descriptor(worker.get());
  if (!digest) return refuse("The Yolm producer could not be verified.");
  // The second fstat shows a change made to the open file during hashing, and the lstat shows
  // whether the path still leads to that file. lstat does not follow links, so a link put in its
  // place is seen as a link.
  struct stat second{};
  if (::fstat(worker.get(), &second) != 0) return refuse("The Yolm producer metadata changed.");
  struct stat by_path{};
  if (::lstat(expected.c_str(), &by_path) != 0) return refuse("The Yolm producer changed.");
  if (*digest != manifest->sha256 || !same_reading(first, second) || !same_reading(first, by_path) ||
      S_ISLNK(by_path.st_mode))
    return refuse(kDigestFailed);
  return VerifiedWorker{expected, std::move(worker)};
}

Result<VerifiedWorker> locate_packaged_worker(const Application& application) {
  std::string directory = directory_of(application.executable);
  if (directory.empty()) return refuse("The application installation is invalid.");
  return verify_packaged_worker(join(directory, kWorkerName), application);
}

Status check_worker_trusted(std::string_view path, const Application& application) {
  // Only the verdict is kept; the verified descriptor is closed on return. Code that starts the
  // worker needs the result of verify_packaged_worker instead.
  if (!verify_packaged_worker(path, application)) return refuse("project_worker_untrusted");
  return {};
}

}  // namespace halvo::projects::install

namespace halvo::persistence {

std::string private_data_directory() {
  std::string base;
  // An empty XDG_DATA_HOME counts as unset and falls through to HOME.
  if (const char* data = std::getenv("XDG_DATA_HOME"); data && *data) {
    base = data;
  } else if (const char* home = std::getenv("HOME")) {
    base = std::string(home) + "/.local/share";
  } else {
    const char* temporary = std::getenv("TMPDIR");
    base = temporary && *temporary ? temporary : "/tmp";
  }
  // "/data/" and "/data" thus give the same result, and a base of "/" becomes empty, so the joined
  // path starts with a single slash.
  if (!base.empty() && base.back() == '/') base.pop_back();
  return base + "/" + std::string(kPrivateDataDirectoryName);
}

}  // namespace halvo::persistence

