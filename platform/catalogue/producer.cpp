/*
 * Checks the installed producer and runs it once per snapshot build. Verification ties together
 * the folder chain, the manifest and the executable's digest, and yields an open descriptor that
 * run_filename_builder() passes on to start the child. The run uses one thread to read the reply
 * while the calling thread writes the request and polls for exit or a newer generation. Scope
 * guards handle every early return: the child is killed and reaped if still running, its pending
 * files are removed, and only then is the reader joined.
 */
#include "platform/catalogue/producer.h"
#include "platform/catalogue/catalogue_file.h"
#include "platform/catalogue/path_text.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/file_digest.h"
#include "foundation/pipe_write.h"
#include "foundation/utf8.h"

extern char** environ;

namespace halvo::catalogue::producer {
namespace {

// Uppercase digits are refused because digests are compared as plain text later on.
bool lower_hex(std::string_view text, std::size_t length) {
  if (text.size() != length) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

// Nobody but the owner (or root) may be able to rename or replace anything on the way to the
// producer: every folder up to "/" is owned by the owner or root and writable by neither group
// nor others, unless it is a root-owned sticky folder such as /tmp, where others cannot move
// what is ours.
Status check_folder_chain(const std::filesystem::path& directory, uid_t owner) {
  for (std::filesystem::path at = directory;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0) return fail(os_error(errno));
    bool shared = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    bool sticky_root = (st.st_mode & S_ISVTX) && st.st_uid == 0;
    if ((st.st_uid != owner && st.st_uid != 0) || (shared && !sticky_root))
      return fail("The catalogue producer folder must not be writable by others");
    // The parent of "/" is "/" itself, so the root folder is checked before the loop ends. The
    // starting path must be absolute, which verify_producer_in() ensures.
    if (at == at.parent_path()) break;
  }
  return {};
}

// The reply reader thread's body: everything the producer writes, then its end.
Result<std::string> read_builder_reply(int fd) {
  std::string bytes;
  char buffer[8192];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(os_error(errno));
    }
    if (n == 0) break;
    // Past the limit the bytes are dropped but reading goes on, so the producer never blocks on a
    // full pipe and can still exit. At most 65536 + 8192 bytes are held.
    if (bytes.size() <= kReplyLimit) bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kReplyLimit) return fail("Filename builder reply exceeds 64 KiB");
  return bytes;
}

// Counts UTF-8 characters, not bytes, by skipping continuation bytes (10xxxxxx). For "aéb" and a
// count of 2 it stops at the fourth byte and returns the three bytes of "aé".
std::string first_chars(const std::string& text, std::size_t count) {
  std::size_t chars = 0, i = 0;
  for (; i < text.size(); ++i) {
    if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
      if (chars == count) break;
      ++chars;
    }
  }
  return text.substr(0, i);
}

// Unlink results are ignored because a build may have stopped before creating some or all of these
// names.
void remove_pending(const std::string& pending) {
  for (const char* suffix : {"", ".new", ".strings"}) ::unlink((pending + suffix).c_str());
}

}  // namespace

Result<UniqueFd> open_installation_file(const std::string& path, uid_t owner) {
  // O_NOFOLLOW refuses a symlink as the last component, and O_NONBLOCK keeps the open from hanging
  // on a FIFO before the type check. The checks use fstat, so they describe the file actually
  // opened, whatever happens to the path.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!fd.valid()) return fail("The packaged catalogue producer is missing or unreadable");
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(os_error(errno));
  if (!S_ISREG(st.st_mode) || st.st_nlink != 1 || (st.st_mode & (S_IWGRP | S_IWOTH)) || st.st_uid != owner)
    return fail("The catalogue producer must be a private regular installation file");
  return fd;
}

Result<VerifiedProducer> verify_producer_in(const std::string& directory, const Provenance& provenance) {
  std::string candidate = (std::filesystem::path(directory) / "halvo-catalogue").string();
  if (candidate.empty() || !candidate.starts_with("/")) return fail("Catalogue can use only its adjacent packaged producer");
  std::error_code error;
  auto canonical = std::filesystem::canonical(candidate, error);
  if (error) return fail("The packaged catalogue producer is missing");
  // The two differ when any component is a symlink. If "/opt/app" links to "/opt/app-2", the
  // canonical path names app-2 and the producer is refused.
  if (canonical != std::filesystem::path(candidate).lexically_normal())
    return fail("Catalogue can use only its adjacent packaged producer");
  struct stat st {};
  if (::stat(candidate.c_str(), &st) != 0) return fail(os_error(errno));
  // The executable's owner sets the standard for the rest: the manifest must have the same owner,
  // and each folder must belong to that owner or root.
  uid_t owner = st.st_uid;
  HALVO_TRY_STATUS(check_folder_chain(std::filesystem::path(candidate).parent_path(), owner));

  std::string manifest_text;
  {
    UniqueFd manifest = HALVO_TRY(open_installation_file(
        (std::filesystem::path(directory) / "halvo-catalogue.producer.json").string(), owner));
    char buffer[4096];
    while (manifest_text.size() <= kManifestLimit) {
      ssize_t n = ::read(manifest.get(), buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(os_error(errno));
      }
      if (n == 0) break;
      manifest_text.append(buffer, static_cast<std::size_t>(n));
    }
    if (manifest_text.size() > kManifestLimit) return fail("Catalogue producer manifest exceeds its limit");
  }
  auto manifest = json::decode<Manifest>(manifest_text);
  if (!manifest) return fail("Invalid catalogue producer manifest");
  constexpr const char* kProvenance = "Catalogue producer provenance does not match this application";
  // The application's own source digest is checked for form as well, so an empty or malformed
  // value cannot pass merely because the manifest holds the same text.
  if (manifest->schema_version != 1 || manifest->kind != "native-catalogue-worker" || manifest->name != "halvo-catalogue" ||
      manifest->executable != "halvo-catalogue" || manifest->source.commit != provenance.commit ||
      manifest->source.source_sha256 != provenance.source_sha256 ||
      manifest->source.upstream_commit != provenance.upstream_commit || !lower_hex(provenance.source_sha256, 64) ||
      !lower_hex(manifest->sha256, 64) || manifest->bytes < 1 || manifest->bytes > kMaxProducerBytes)
    return fail(kProvenance);

  UniqueFd file = HALVO_TRY(open_installation_file(candidate, owner));
  struct stat first {};
  if (::fstat(file.get(), &first) != 0) return fail(os_error(errno));
  // Comparing the size first avoids hashing a file that cannot match.
  if (static_cast<std::uint64_t>(first.st_size) != manifest->bytes || (first.st_mode & 0111) == 0)
    return fail("Invalid catalogue producer size or executable mode");
  std::string digest = HALVO_TRY(sha256_hex_of_descriptor(file.get(), manifest->bytes));
  struct stat second {}, unfollowed {};
  // The second fstat shows whether the file changed while it was being hashed, and the lstat shows
  // whether the path still names the same inode.
  if (::fstat(file.get(), &second) != 0) return fail(os_error(errno));
  if (::lstat(candidate.c_str(), &unfollowed) != 0) return fail(os_error(errno));
  auto same_time = [](const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; };
  if (digest != manifest->sha256 || first.st_dev != unfollowed.st_dev || first.st_ino != unfollowed.st_ino ||
      static_cast<std::uint64_t>(second.st_size) != manifest->bytes || !same_time(first.st_mtim, second.st_mtim) ||
      !same_time(first.st_ctim, second.st_ctim) || S_ISLNK(unfollowed.st_mode))
    return fail("Catalogue producer failed its exact installed digest check");
  // The descriptor is handed over open so that the file started is the one hashed, even if the
  // path is replaced afterwards.
  return VerifiedProducer{candidate, std::move(file)};
}

Result<VerifiedProducer> verify_producer(const Provenance& provenance) {
  std::error_code error;
  // The link gives the running executable's location regardless of the working directory or
  // argv[0].
  auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return fail(fmt::format("{} (os error {})", error.message(), error.value()));
  if (!self.has_parent_path()) return fail("Invalid application installation");
  return verify_producer_in(self.parent_path().string(), provenance);
}

std::string pending_snapshot_path(const std::string& database_path, pid_t pid, std::uint64_t generation) {
  return catalogue::pending_snapshot_path(database_path, pid, generation);
}

Result<HelperReply> run_filename_builder(const VerifiedProducer& producer, const std::string& database_path,
                                         const Configuration& configuration, std::uint64_t generation,
                                         const std::atomic<std::uint64_t>& current_generation) {
  Request request{HALVO_TRY(path_to_string(database_path)), configuration, generation};
  std::string encoded = HALVO_TRY(json::encode(request));
  // The helper refuses anything above the same limit, so an oversized request fails here before a
  // process is started.
  if (encoded.size() > kHelperRequestLimit) return fail("Filename builder configuration too large");

  // An inherited owner variable is dropped before this process's pid is added, leaving a single
  // value. The helper compares it with its getppid(), so it has to be a direct child of this
  // process.
  std::vector<std::string> environment;
  for (char** e = environ; e && *e; ++e)
    if (!std::string_view(*e).starts_with("HALVO_CATALOGUE_OWNER_PID=")) environment.emplace_back(*e);
  environment.push_back(fmt::format("HALVO_CATALOGUE_OWNER_PID={}", ::getpid()));
  ChildSpec child_spec{.program = producer.path,
                 .environment = environment,
                 .stdin_spec = StdioPipe{},
                 .stdout_spec = StdioPipe{},
                 .stderr_spec = StdioNull{},
                 .program_fd = producer.file.get(),
                 .search_path = false};
  auto started = spawn_child(child_spec);
  if (!started) return fail(fmt::format("Cannot start filename builder: {}", started.error().message));
  Child child = std::move(*started);
  // The child's pid is part of the name, so this can only be computed after the start. It must
  // equal the path the helper builds from its own getpid().
  std::string pending = pending_snapshot_path(database_path, child.pid, generation);
  // The reader thread writes this, so it is declared before the thread to outlive it and is read
  // only after the join.
  Result<std::string> reply_bytes = fail("Filename builder reply reader failed");
  bool keep = false;
  bool reaped = false;
  // Declared before the guard so the producer is stopped before the reader is joined.
  std::thread reader;
  struct Join {
    std::thread& t;
    ~Join() {
      if (t.joinable()) t.join();
    }
  } join{reader};
  // Whatever happens below, the producer is stopped and reaped and its files removed.
  struct ProducerRun {
    pid_t pid;
    const std::string& pending;
    bool& keep;
    bool& reaped;
    ~ProducerRun() {
      if (!reaped) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, nullptr, 0);
      }
      if (!keep) remove_pending(pending);
    }
  } run{child.pid, pending, keep, reaped};

  if (!child.stdout_fd.valid()) return fail("Filename builder output unavailable");
  // Reading starts before the request is written, so neither side can stall with both pipes full.
  // The thread owns the descriptor and closes it when done.
  reader = std::thread([&, fd = std::move(child.stdout_fd)]() mutable {
    reply_bytes = read_builder_reply(fd.get());
    fd.reset();
  });

  if (!child.stdin_fd.valid()) return fail("Filename builder input unavailable");
  {
    // Owned by this block so that it closes at the end: the helper reads until end of input and
    // would otherwise wait forever.
    UniqueFd input = std::move(child.stdin_fd);
    // A producer that ended before reading its request says why through its exit status.
    const int error = write_all_to_pipe(input.get(), encoded);
    if (error == EIO) return fail("failed to write whole buffer");
    if (error != 0 && error != EPIPE) return fail(os_error(error));
  }
  int status = 0;
  for (;;) {
    // Tested before each waitpid, so a build already finished is also dropped if a newer
    // generation has begun. Returning here lets the guard kill the child.
    if (current_generation.load() != generation) return fail("Index refresh superseded");
    pid_t got = ::waitpid(child.pid, &status, WNOHANG);
    if (got == child.pid) break;
    if (got < 0 && errno != EINTR) return fail(os_error(errno));
    std::this_thread::sleep_for(kPollInterval);
  }
  // Once reaped, the pid may be given to another process, so the guard must not signal it from
  // here on.
  reaped = true;
  reader.join();
  if (!reply_bytes) return std::unexpected(reply_bytes.error());
  // The exit is judged before the reply is decoded, because a failing helper sends an error object
  // rather than a HelperReply. Exit code 70 reads "exit status: 70" and a kill reads "signal: 9
  // (SIGKILL)". builder_was_killed() matches the start of this message, so the wording must change
  // in both places.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::string how = WIFEXITED(status) ? fmt::format("exit status: {}", WEXITSTATUS(status))
                                        : fmt::format("signal: {} ({}){}", WTERMSIG(status), sigabbrev_np(WTERMSIG(status))
                                                                                                  ? fmt::format("SIG{}", sigabbrev_np(WTERMSIG(status)))
                                                                                                  : std::string("unknown"),
                                                      WCOREDUMP(status) ? " (core dumped)" : "");
    // Invalid bytes are replaced before cutting, so the excerpt is counted on well-formed text.
    return fail(fmt::format("Filename builder exited {}: {}", how, first_chars(replace_invalid_utf8(*reply_bytes), kFailureExcerpt)));
  }
  auto reply = json::decode<HelperReply>(*reply_bytes);
  if (!reply) return fail(fmt::format("Invalid filename builder reply: {}", reply.error().message));
  // The reply must name the very file the guard would clean up; otherwise a kept snapshot and the
  // pending path could be different files. Normalising lets spellings such as "/data/./x" and
  // "/data/x" agree.
  if (reply->generation != generation ||
      std::filesystem::path(reply->snapshot_path).lexically_normal() != std::filesystem::path(pending).lexically_normal())
    return fail("Filename builder generation does not match");
  // Set only after every check has passed, so any earlier return deletes the pending files. From
  // here on the snapshot is left for the caller, even when the reply carries a crawl summary in
  // its error field.
  keep = true;
  return *reply;
}

}  // namespace halvo::catalogue::producer
