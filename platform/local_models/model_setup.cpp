/*
 * Turns catalogue entries into verified files in the models directory, one server at a time.
 * install walks the items of a server, skips those already present, and runs download_item and
 * then install_item for the others. The two are joined by the staged file under .staging/, which
 * carries the item's file name: the download leaves it there checked, and the install step opens
 * the same path. Archives are unpacked by tar into a fresh directory, from which the wanted result
 * is moved or copied out. A digest enters the receipt only once the item's files are in place.
 */
#include "platform/local_models/model_setup.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/file_digest.h"
#include "foundation/http/http_transport.h"
#include "foundation/private_file.h"
#include "foundation/unique_fd.h"
#include "foundation/uuid/uuid.h"

namespace halvo::local_models {

namespace {

// A chunk that arrives within this time of the last redraw prints nothing, which keeps a fast
// transfer from flooding the output.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);
// Applies to each cmake run by itself, so configure and compile may take two hours apiece.
constexpr auto kMaxBuildStep = std::chrono::hours(2);
constexpr auto kMaxUnpack = std::chrono::minutes(30);
// Downloads and unpacked archives wait here, inside the models directory, until verified.
constexpr std::string_view kStaging = ".staging/";
// A random id is appended for each unpacking. Staying inside the models directory matters because
// rename cannot move a directory to another filesystem.
constexpr std::string_view kUnpackPrefix = ".staging/unpack-";
// Ten hops are followed, so at most eleven requests are sent; an eleventh redirect is not followed
// and ends as a failure.
constexpr int kMaxRedirects = 10;

Status os_status(int error) { return fail(os_error(error)); }

// Also tightens a directory that already exists. Only the last component gets mode 0700; parents
// created on the way keep the mode the umask gives them.
Status make_private_dir(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return fail(fmt::format("{} (os error {})", ec.message(), ec.value()));
  if (::chmod(path.c_str(), 0700) != 0) return os_status(errno);
  return {};
}

bool url_allowed(const std::string& url, const ModelCatalogue& catalogue) {
  if (url.starts_with("https://")) return true;
  return catalogue.allow_loopback_http && (url.starts_with("http://127.0.0.1:") || url.starts_with("http://127.0.0.1/"));
}

// Streams the body to the staging file, refusing a byte past the catalogue size as it arrives.
class StagingSink : public http::ResponseSink {
 public:
  // Borrows the descriptor, item and stream and closes none of them. The item is held by reference
  // and must outlive the sink.
  StagingSink(int fd, const ModelDownload& item, std::FILE* out) : fd_(fd), item_(item), out_(out) {}

  // Answers true only for 2xx, the statuses whose body belongs in the staging file. For a redirect
  // it keeps the location, which the loop in download_item picks up.
  bool on_response(const http::Response& response) override {
    status = response.status;
    if (status >= 300 && status <= 399) {
      location = response.header("location");
      return false;
    }
    return status >= 200 && status <= 299;
  }
  bool on_body(std::string_view chunk) override {
    // Checked before the write, so the file cannot grow past the catalogue size. With a size of
    // 1000 and 900 bytes written, a chunk of 100 is accepted and one of 101 is refused whole.
    if (total + chunk.size() > item_.size) {
      too_large = true;
      return false;
    }
    if (auto wrote = write_all(fd_, chunk); !wrote) {
      // Kept because the bool result cannot carry the reason; download_item reports it after send
      // returns.
      write_error = wrote.error().message;
      return false;
    }
    total += chunk.size();
    auto now = std::chrono::steady_clock::now();
    if (now - last_progress_ > kProgressInterval) {
      std::fputs(progress_line(item_.label, total, item_.size, "downloading").c_str(), out_);
      std::fflush(out_);
      last_progress_ = now;
    }
    return true;
  }

  // The public fields are the sink's results, read by download_item once send has returned. A
  // status of 0 means that no response head came in.
  std::uint16_t status = 0;
  std::optional<std::string> location;
  std::uint64_t total = 0;
  bool too_large = false;
  std::optional<std::string> write_error;

 private:
  int fd_;
  const ModelDownload& item_;
  std::FILE* out_;
  // Starts at construction, so a transfer that ends within the first interval prints no
  // downloading line.
  std::chrono::steady_clock::time_point last_progress_ = std::chrono::steady_clock::now();
};

// Writes a sibling file, syncs it and renames it over the target, so a reader of the target sees
// either the old file or the complete new one. The sync has to come before the rename, or a crash
// could leave the final name on incomplete data.
Status copy_into_place(int from, const std::filesystem::path& target, unsigned mode) {
  auto temporary = target;
  temporary += ".partial";
  ::unlink(temporary.c_str());
  // O_EXCL insists on a new file, which is why a leftover from an interrupted run is unlinked
  // first. The mode stays 0600 until the content is complete.
  UniqueFd to(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!to) return os_status(errno);
  // The copy starts at byte 0 wherever the caller left the descriptor's offset.
  if (::lseek(from, 0, SEEK_SET) < 0) return os_status(errno);
  std::string buffer(kHashReadBytes, '\0');
  for (;;) {
    ssize_t n = ::read(from, buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return os_status(errno);
    if (n == 0) break;
    if (auto wrote = write_all(to.get(), std::string_view(buffer.data(), static_cast<std::size_t>(n))); !wrote) {
      ::unlink(temporary.c_str());
      return wrote;
    }
  }
  if (::fchmod(to.get(), mode) != 0 || ::fsync(to.get()) != 0) {
    // Saved first because unlink may overwrite errno.
    int error = errno;
    ::unlink(temporary.c_str());
    return os_status(error);
  }
  to.reset();
  if (::rename(temporary.c_str(), target.c_str()) != 0) return os_status(errno);
  // Syncing the directory makes the rename itself durable. The new file is already in place, so a
  // failure here does not fail the copy.
  UniqueFd parent(::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (parent) ::fsync(parent.get());
  return {};
}

// Takes the spec by value so that it can silence the tool's output without touching the caller's
// copy. A non-zero exit, a failed wait and a timeout all give the same message.
Status run_build_step(ChildSpec launch) {
  launch.stdout_spec = StdioNull{};
  launch.stderr_spec = StdioNull{};
  auto child = spawn_child(launch);
  if (!child) return fail(fmt::format("{}; whisper.cpp needs cmake and a C++ compiler", child.error().message));
  auto exit = wait_child(child->pid, kMaxBuildStep);
  if (!exit || !*exit || !(*exit)->success()) {
    // A wait that worked but brought no exit status is treated as a timeout: the child is killed,
    // then waited for briefly so that it is reaped.
    if (exit && !*exit) ::kill(child->pid, SIGKILL), (void)wait_child(child->pid, std::chrono::seconds(5));
    return fail("whisper.cpp did not build.");
  }
  return {};
}

// Expects the staged file that download_item has just verified. Each kind ends by recording the
// digest of the downloaded file, not of what was built or unpacked from it.
Status install_item(const std::filesystem::path& dir, const ModelDownload& item) {
  const auto staged = dir / kStaging / item.file_name;
  switch (item.kind) {
    case ItemKind::Model: {
      UniqueFd from(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!from) return os_status(errno);
      HALVO_TRY_STATUS(copy_into_place(from.get(), dir / item.file_name, 0600));
      return record_in_receipt(dir, item.file_name, item.sha256);
    }
    case ItemKind::LlamaArchive: {
      auto unpack = HALVO_TRY(unpack_archive(dir, staged));
      auto root = unpack / fmt::format("llama-{}", kLlamaBuild);
      struct stat st{};
      // lstat does not follow links, so a symbolic link named llama-server is turned down here.
      if (::lstat((root / "llama-server").c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return fail("The runtime archive does not contain llama-server.");
      auto target = dir / "runtime" / fmt::format("llama-{}", kLlamaBuild);
      std::error_code ignored;
      // rename cannot replace a directory that has content, so an earlier install goes first. The
      // error is ignored because a target that is still in the way makes the rename fail and
      // report it.
      std::filesystem::remove_all(target, ignored);
      // Moves the whole directory, so the files shipped beside llama-server stay beside it.
      if (::rename(root.c_str(), target.c_str()) != 0) return os_status(errno);
      std::filesystem::remove_all(unpack, ignored);
      return record_in_receipt(dir, item.file_name, item.sha256);
    }
    case ItemKind::WhisperSource: {
      auto unpack = HALVO_TRY(unpack_archive(dir, staged));
      auto src = unpack / fmt::format("whisper.cpp-{}", kWhisperVersion);
      auto build = src / "build";
      // Static libraries matter because only the server binary is copied out and the build tree is
      // then deleted; shared ones would be lost with it.
      ChildSpec configure{.program = "cmake",
                          .args = {"-S", src.string(), "-B", build.string(), "-DCMAKE_BUILD_TYPE=Release",
                                   "-DWHISPER_BUILD_SERVER=ON", "-DWHISPER_BUILD_EXAMPLES=ON",
                                   "-DWHISPER_BUILD_TESTS=OFF", "-DBUILD_SHARED_LIBS=OFF"}};
      HALVO_TRY_STATUS(run_build_step(configure));
      ChildSpec compile{.program = "cmake",
                        .args = {"--build", build.string(), "--config", "Release", "--target", "whisper-server", "-j"}};
      HALVO_TRY_STATUS(run_build_step(compile));
      auto runtime = dir / "runtime" / fmt::format("whisper-{}", kWhisperVersion);
      HALVO_TRY_STATUS(make_private_dir(runtime));
      UniqueFd from(::open((build / "bin/whisper-server").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
      if (!from) return os_status(errno);
      // Mode 0700 makes the server executable for its owner, where model files get 0600.
      HALVO_TRY_STATUS(copy_into_place(from.get(), runtime / "whisper-server", 0700));
      std::error_code ignored;
      std::filesystem::remove_all(unpack, ignored);
      return record_in_receipt(dir, item.file_name, item.sha256);
    }
  }
  return {};
}

// Decides what install may skip. A model is checked against its catalogue item, while for the
// runtimes finding the server file is enough.
bool item_installed(const std::filesystem::path& dir, const ModelDownload& item) {
  switch (item.kind) {
    case ItemKind::Model: return model_file_installed(dir, item);
    case ItemKind::LlamaArchive: return regular_file_at(llama_server_path(dir));
    case ItemKind::WhisperSource: return whisper_server_path(dir).has_value();
  }
  return false;
}

}  // namespace

std::vector<ModelDownload> setup_items(LocalModel kind, const std::filesystem::path& dir,
                                       const ModelCatalogue& catalogue) {
  if (kind == LocalModel::Speech) {
    std::vector<ModelDownload> items{catalogue.speech_model};
    // The source is listed only when no whisper server is found, which saves a long build when
    // just the model is absent.
    if (!whisper_server_path(dir)) items.push_back(catalogue.whisper_source);
    return items;
  }
  // The archive is listed even when its runtime exists; install passes over it later through
  // item_installed.
  return {catalogue.dictation_model, catalogue.llama_archive};
}

Status prepare_directories(const std::filesystem::path& dir) {
  HALVO_TRY_STATUS(make_private_dir(dir));
  // kStaging ends in a slash, so parent_path only strips that: /m/.staging/ becomes /m/.staging,
  // not /m.
  HALVO_TRY_STATUS(make_private_dir((dir / kStaging).parent_path()));
  return make_private_dir(dir / "runtime");
}

// The leading carriage return redraws the same terminal line. 512 of 2048 bytes shows 25.0%, and a
// size of 0 is divided as 1 to avoid dividing by zero.
std::string progress_line(const std::string& label, std::uint64_t bytes, std::uint64_t size, const std::string& phase) {
  double percent = static_cast<double>(bytes) * 100.0 / static_cast<double>(size == 0 ? 1 : size);
  return fmt::format("\r{:<40} {:>5.1f}%  {}", label, percent, phase);
}

// Fetches into the staging file, following redirects, then reads the file back to check size and
// digest. Success means that the staged file matches the catalogue entry.
Status download_item(const std::filesystem::path& dir, const ModelDownload& item, const ModelCatalogue& catalogue,
                     std::FILE* out) {
  if (!url_allowed(item.url, catalogue))
    return fail(fmt::format("{} has a download address that is not https.", item.label));
  const auto staged = dir / kStaging / item.file_name;
  // O_TRUNC makes each attempt start from nothing instead of resuming. The mode given to open
  // counts only for a new file, hence the fchmod after it.
  UniqueFd fd(::open(staged.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_status(errno);
  (void)::fchmod(fd.get(), 0600);

  auto client = http::Client::build({.connect_timeout = std::chrono::seconds(kDownloadConnectTimeoutSeconds),
                                     .request_timeout = std::chrono::milliseconds(0)});
  if (!client) return fail(client.error().message);
  std::string url = item.url;
  for (int redirect = 0;; ++redirect) {
    // A new sink for each hop, so status, location and byte count never carry over from the
    // previous answer.
    StagingSink sink(fd.get(), item, out);
    http::Request request{.method = "GET", .url = url};
    request.connect_timeout = std::chrono::seconds(kDownloadConnectTimeoutSeconds);
    auto result = client->send(request, sink);
    // The sink's own reasons come before the transport result, because they say more exactly why a
    // transfer stopped.
    if (sink.too_large) return fail(fmt::format("{} is larger than expected.", item.label));
    if (sink.write_error) return fail(*sink.write_error);
    // A 3xx answer without a location header falls through and is reported by its status.
    if (sink.location && redirect < kMaxRedirects) {
      // Hosting services answer with a signed address elsewhere; only https is followed.
      if (!sink.location->starts_with("https://"))
        return fail(fmt::format("{} download was redirected to an address that is not https.", item.label));
      url = *sink.location;
      continue;
    }
    if (!result.responded) return fail(result.cause.empty() ? "The download could not be sent." : result.cause);
    if (sink.status < 200 || sink.status > 299) return fail(fmt::format("{} download returned {}", item.label, sink.status));
    // A 2xx status alone is not enough, since the connection can break in the middle of the body.
    if (result.outcome != http::Outcome::complete)
      return fail(result.cause.empty() ? fmt::format("{} download was interrupted.", item.label) : result.cause);
    break;
  }
  if (::fsync(fd.get()) != 0) return os_status(errno);
  fd.reset();

  std::fputs(progress_line(item.label, item.size, item.size, "verifying").c_str(), out);
  std::fflush(out);
  // The download descriptor was write-only, so the file is opened again. The checks then cover
  // what was stored, not what the sink counted.
  UniqueFd check(::open(staged.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!check) return os_status(errno);
  struct stat st{};
  if (::fstat(check.get(), &st) != 0) return os_status(errno);
  // Catches a short file, which the sink does not refuse, before the costlier hashing.
  if (static_cast<std::uint64_t>(st.st_size) != item.size)
    return fail(fmt::format("{} has the wrong size ({} bytes, expected {}).", item.label, st.st_size, item.size));
  auto digest = HALVO_TRY(sha256_hex_of_descriptor(check.get(), item.size));
  // Compared as text, so the catalogue digest must use the same letter case as the computed one.
  if (digest != item.sha256) return fail(fmt::format("{} failed its checksum.", item.label));
  return {};
}

// The random name keeps the content apart from any earlier unpacking. On success the returned
// directory is the caller's to remove, as install_item does once it has taken what it needs.
Result<std::filesystem::path> unpack_archive(const std::filesystem::path& dir, const std::filesystem::path& archive) {
  auto id = HALVO_TRY(Uuid::random_v4());
  auto unpack = dir / (std::string(kUnpackPrefix) + id.to_string());
  HALVO_TRY_STATUS(make_private_dir(unpack));
  ChildSpec tar{.program = "tar", .args = {"-xzf", archive.string(), "-C", unpack.string()}};
  tar.stdin_spec = StdioNull{};
  auto child = spawn_child(tar);
  if (!child) return fail(child.error().message);
  auto exit = wait_child(child->pid, kMaxUnpack);
  if (!exit || !*exit || !(*exit)->success()) {
    if (exit && !*exit) ::kill(child->pid, SIGKILL), (void)wait_child(child->pid, std::chrono::seconds(5));
    return fail("The archive could not be unpacked.");
  }
  return unpack;
}

// Can be run again after a failure: items already installed are skipped, and work goes on with the
// first one that is not. The first error ends the whole set-up.
Status install(const std::filesystem::path& dir, LocalModel kind, const ModelCatalogue& catalogue, std::FILE* out) {
  auto items = setup_items(kind, dir, catalogue);
  std::uint64_t total = 0;
  std::string labels;
  for (const auto& item : items) {
    total += item.size;
    labels += (labels.empty() ? "" : " + ") + item.label;
  }
  std::fprintf(out, "Setting up %s in %s\n", labels.c_str(), dir.c_str());
  // Megabytes are decimal here, so 1,500,000,000 bytes prints as 1500 MB.
  std::fputs(fmt::format("Download size {:.0f} MB. Files are checksum-verified and private to your account.\n",
                         static_cast<double>(total) / 1'000'000.0)
                 .c_str(),
             out);
  std::fflush(out);
  // Must precede the downloads, since opening the staging file does not create its directory.
  HALVO_TRY_STATUS(prepare_directories(dir));
  for (const auto& item : items) {
    if (item_installed(dir, item)) continue;
    HALVO_TRY_STATUS(download_item(dir, item, catalogue, out));
    // A download can take long, and install_item needs the runtime directory to be there when it
    // renames or copies into it.
    HALVO_TRY_STATUS(prepare_directories(dir));
    HALVO_TRY_STATUS(install_item(dir, item));
  }
  // Ends the progress line, which the carriage returns have kept open.
  std::fputs("\n", out);
  std::fflush(out);
  return {};
}

}  // namespace halvo::local_models
