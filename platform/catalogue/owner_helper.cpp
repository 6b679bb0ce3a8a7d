/*
 * Takes one request through a fixed sequence: check that the parent is the expected owner, start a
 * thread that ends the process once that parent is gone, read and decode the request, open the
 * database, optionally crawl, then build the snapshot. work() does all of this and returns a reply
 * or an error, and run_owner_helper() turns either into one JSON line and an exit code. The
 * snapshot path comes from the database path, pid and generation, so the parent can work it out
 * without being told.
 */
#include "platform/catalogue/owner_helper.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <thread>

#include <fmt/format.h>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "platform/catalogue/crawl.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/sources.h"
#include "platform/catalogue/throttle.h"

namespace halvo::catalogue {
namespace {

constexpr auto kOwnerPoll = std::chrono::milliseconds(50);

// When the variable is set it must name the current parent; otherwise the parent itself is taken
// as owner. A leading sign is accepted, so "+812" passes under parent 812, while an empty value or
// a lone sign is refused.
Result<pid_t> owner_pid() {
  const char* text = std::getenv("HALVO_CATALOGUE_OWNER_PID");
  pid_t parent = ::getppid();
  pid_t owner = parent;
  if (text) {
    std::string_view v = text;
    if (!is_valid_utf8(v)) return fail("Invalid catalogue owner");
    bool negative = false;
    if (!v.empty() && (v[0] == '+' || v[0] == '-')) {
      negative = v[0] == '-';
      v.remove_prefix(1);
    }
    if (v.empty()) return fail("Invalid catalogue owner");
    std::int64_t n = 0;
    for (char c : v) {
      if (c < '0' || c > '9') return fail("Invalid catalogue owner");
      n = n * 10 + (c - '0');
      // Checked for each digit so that a long number cannot overflow n. The bound lets -2147483648
      // through; +2147483648 also gets past here and is refused once the sign is known.
      if (n > 2147483648ll) return fail("Invalid catalogue owner");
    }
    if (negative) n = -n;
    if (n > 2147483647ll || n < -2147483648ll) return fail("Invalid catalogue owner");
    owner = static_cast<pid_t>(n);
  }
  // A process whose parent ends is given a new one, so a mismatch means the owner is already gone.
  // The lower bound also refuses negative values and pid 1.
  if (owner < 2 || owner != parent) return fail("Catalogue owner exited");
  return owner;
}

Status start_owner_watch(pid_t owner) {
  try {
    std::thread([owner] {
      set_current_thread_name("halvo-catalogue-owner");
      for (;;) {
        // _exit works from this detached thread without waiting for the main thread, which may be
        // busy crawling or blocked in a read.
        if (::getppid() != owner) ::_exit(kHelperExitError);
        std::this_thread::sleep_for(kOwnerPoll);
      }
    }).detach();
  } catch (const std::system_error& error) {
    return fail(fmt::format("Cannot monitor catalogue owner: {}", error.what()));
  }
  return {};
}

Result<std::string> read_request(int fd) {
  std::string bytes;
  char buffer[65536];
  while (bytes.size() <= kHelperRequestLimit) {
    // Reads at most one byte past the limit, which is enough to tell a full request from an
    // oversized one. With 262144 bytes held, want is 1: end of input accepts the request, one more
    // byte refuses it.
    std::size_t want = std::min(sizeof buffer, kHelperRequestLimit + 1 - bytes.size());
    ssize_t n = ::read(fd, buffer, want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(fmt::format("{} (os error {})", std::strerror(errno), errno));
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  if (bytes.size() > kHelperRequestLimit) return fail("Catalogue helper request is too large");
  return bytes;
}

Result<HelperReply> work(int input_fd) {
  pid_t owner = HALVO_TRY(owner_pid());
  // Must come before the read, which lasts until the writer closes its end; a helper still waiting
  // for input then ends with its owner too.
  HALVO_TRY_STATUS(start_owner_watch(owner));
  std::string text = HALVO_TRY(read_request(input_fd));
  Request request = HALVO_TRY(json::decode<Request>(text));
  if (request.database.empty() || !request.database.starts_with("/") || request.generation == 0)
    return fail("Invalid catalogue helper database or generation");
  CatalogueDatabase db = HALVO_TRY(schema::open_and_migrate(request.database));
  std::optional<std::string> failure_summary;
  if (!request.configuration.rebuild_only) {
    // The names sources follow the configuration, in one write transaction.
    HALVO_TRY_STATUS(db.connection.exec_batch("BEGIN IMMEDIATE"));
    auto enabled = sources::enable_names_sources(db.connection, request.configuration.roots);
    if (!enabled) {
      // The transaction is closed before returning, and the caller gets the error that caused the
      // rollback, not the rollback's own result.
      db.connection.exec_batch("ROLLBACK");
      return std::unexpected(enabled.error());
    }
    HALVO_TRY_STATUS(db.connection.exec_batch("COMMIT"));
    // Then the roots are walked into the database the snapshot is built from; the writer's
    // event path may record paths meanwhile, and those win over what the walk saw.
    const std::atomic<std::uint64_t> current{request.generation};
    WriterContext context{db.connection, request.database,
                          static_cast<std::int64_t>(request.configuration.crawl_cursor)};
    service::CrawlRequest crawl{.configuration = request.configuration,
                                .roots = request.configuration.roots,
                                .generation = request.generation,
                                .current_generation = &current,
                                .artifacts = service::catalogue_artifacts(request.database)};
    // One unreadable folder or vanished file costs only its own names: the rest are built and
    // the summary goes with the reply.
    if (auto summary = HALVO_TRY(service::crawl_sources_reporting(context, crawl)))
      failure_summary = std::string(first_characters(*summary, kHelperErrorExcerpt));
  }
  std::string output = pending_snapshot_path(request.database, ::getpid(), request.generation);
  // The snapshot build yields to a busy machine or a low battery, for a rebuild as well.
  HALVO_TRY_STATUS(throttle::wait_for_headroom({.stop_test = [] { return Status{}; }}));
  auto built = HALVO_TRY(snapshot::build_whole_names_snapshot(db, output, request.generation));
  HelperReply reply;
  reply.generation = request.generation;
  reply.snapshot_path = output;
  reply.count = built.locations;
  reply.snapshot_bytes = built.bytes;
  // A negative revision becomes 0; cast directly, -1 would turn into 18446744073709551615.
  reply.event_epoch = static_cast<std::uint64_t>(std::max<std::int64_t>(0, built.names_event_revision));
  // A crawl summary does not make the reply a failure: the snapshot fields are filled in beside
  // it.
  reply.error = std::move(failure_summary);
  return reply;
}

bool write_line(int fd, const std::string& line) {
  std::size_t done = 0;
  while (done < line.size()) {
    ssize_t n = ::write(fd, line.data() + done, line.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::string error_line(const std::string& message) {
  json::Writer writer;
  writer.begin_object();
  writer.key("error");
  writer.string(message);
  writer.end_object();
  return writer.text() + "\n";
}

}  // namespace

// For "/data/cat.db", pid 812 and generation 7 this gives "/data/cat.names.pending-812-7";
// replace_extension supplies the dot.
std::string pending_snapshot_path(const std::string& database_path, std::int64_t pid, std::uint64_t generation) {
  std::filesystem::path p(database_path);
  p.replace_extension(fmt::format("names.pending-{}-{}", pid, generation));
  return p.string();
}

int run_owner_helper(int input_fd, int output_fd) {
  // A closed reader must give a write error, not end the process.
  ::signal(SIGPIPE, SIG_IGN);
  Result<HelperReply> reply = fail("Catalogue helper failed");
  try {
    reply = work(input_fd);
  } catch (...) {
    reply = fail("Catalogue helper failed");
  }
  std::string line;
  if (reply) {
    auto encoded = json::encode(*reply);
    line = encoded ? *encoded + "\n" : error_line("Catalogue helper failed");
  } else {
    line = error_line(reply.error().message);
  }
  // A failed write takes precedence over the outcome of the work, since the reader has no complete
  // line to go by.
  if (!write_line(output_fd, line)) return kHelperExitWriteFailed;
  return reply ? 0 : kHelperExitError;
}

}  // namespace halvo::catalogue
