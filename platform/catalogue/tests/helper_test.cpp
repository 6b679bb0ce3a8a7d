/*
 * Runs the owner helper in forked children and checks what comes back through its pipes and exit
 * status, then checks how search folders are enabled in the database. A request built as JSON text
 * goes down one pipe, the reply comes up another, and both the reply and the exit status land in
 * an Outcome for the tests to compare. The owner-death test does its own forking, because it needs
 * a process standing between the test and the helper. The sources test starts no process and works
 * on a migrated database directly.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "foundation/json/value.h"
#include "platform/catalogue/database.h"
#include "platform/catalogue/owner_helper.h"
#include "platform/catalogue/snapshot.h"
#include "platform/catalogue/sources.h"
#include "testing/temp_dir.h"

namespace halvo::catalogue {
namespace {
namespace helper_test {

using halvo::testing::TempDir;

// The status stays -1 for a child that did not exit by itself, so a crash can match none of the
// expected codes.
struct Outcome {
  int status = -1;
  std::string output;
};

// Runs the helper in a child of this process with `request` on its input.
Outcome run_helper(const std::string& request, const char* owner = nullptr, bool close_output = false) {
  // One pipe carries the request to the child, the other brings the reply back; index 0 is the
  // read end and index 1 the write end.
  int in[2], out[2];
  EXPECT_EQ(::pipe(in), 0);
  EXPECT_EQ(::pipe(out), 0);
  pid_t pid = ::fork();
  // The child leaves through _exit, so it neither runs the test framework's cleanup nor flushes
  // output buffers it inherited from the parent.
  if (pid == 0) {
    ::close(in[1]);
    ::close(out[0]);
    // The environment changes only in the child. Without an owner the variable is removed, so a
    // value inherited from the shell that started the tests cannot count.
    if (owner) ::setenv("HALVO_CATALOGUE_OWNER_PID", owner, 1);
    else ::unsetenv("HALVO_CATALOGUE_OWNER_PID");
    ::_exit(run_owner_helper(in[0], out[1]));
  }
  ::close(in[0]);
  ::close(out[1]);
  // The child has closed its own copy of this end, so the helper's reply now meets a pipe without
  // a reader.
  if (close_output) ::close(out[0]);
  // A helper that refuses early stops reading: the rest of the request meets a closed pipe,
  // which must be a write error here, not the end of the test process.
  struct sigaction ignore {}, previous {};
  // This is set after the fork, so the child keeps the disposition the test process had before.
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &previous);
  std::size_t done = 0;
  // One write may take only part of the request, so the loop carries on from where it stopped. The
  // reply is not read until this ends: a helper that filled the output pipe before reading its
  // input would leave both sides waiting.
  while (done < request.size()) {
    ssize_t n = ::write(in[1], request.data() + done, request.size() - done);
    if (n <= 0) break;
    done += n;
  }
  ::close(in[1]);
  ::sigaction(SIGPIPE, &previous, nullptr);
  Outcome outcome;
  // Reading ends at end of file, which comes only when every write end is closed. That is why the
  // parent closed its copy of out[1] above.
  if (!close_output) {
    char buffer[4096];
    ssize_t n;
    while ((n = ::read(out[0], buffer, sizeof buffer)) > 0) outcome.output.append(buffer, n);
    ::close(out[0]);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  outcome.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return outcome;
}

// Both texts go in unescaped: the path must hold no quote or backslash, and the roots must already
// be a JSON array.
std::string request_for(const std::string& database, std::uint64_t generation, const std::string& roots = "[]") {
  return "{\"database\":\"" + database + "\",\"configuration\":{\"roots\":" + roots +
         ",\"ignoredPatterns\":[],\"excludedDirectories\":[],\"contentRoots\":[],\"rebuildOnly\":false,\"crawlCursor\":0},"
         "\"generation\":" + std::to_string(generation) + "}";
}

// A reply that does not parse, or has no error text, gives "<no error>", so a comparison fails
// with a readable value instead of reading a missing field.
std::string error_of(const Outcome& o) {
  auto v = json::parse(o.output);
  if (!v || !v->is_object() || !v->find("error") || !v->find("error")->is_string()) return "<no error>";
  return v->find("error")->as_string();
}

TEST(OwnerHelper, AnswersOneRequestWithOneLine) {
  TempDir dir;
  std::string db = dir / "object-catalogue.sqlite";
  // The roots are walked before the snapshot is built: the folder and its file are listed.
  std::string home = dir / "home";
  std::filesystem::create_directories(home);
  std::ofstream(home + "/a.txt") << "x";
  Outcome ok = run_helper(request_for(db, 17, "[\"" + home + "\"]"));
  ASSERT_EQ(ok.status, 0) << ok.output;
  ASSERT_TRUE(ok.output.ends_with("\n"));
  // The first newline is also the last character, so the reply is exactly one line.
  EXPECT_EQ(ok.output.find('\n'), ok.output.size() - 1);
  auto reply = json::decode<HelperReply>(ok.output);
  ASSERT_TRUE(reply) << ok.output;
  EXPECT_EQ(reply->generation, 17u);
  // Two names: the home folder itself and a.txt.
  EXPECT_EQ(reply->count, 2u);
  EXPECT_FALSE(reply->error);
  // This looks at the raw text, since decoding would not show the order of the keys.
  EXPECT_TRUE(ok.output.starts_with("{\"generation\":17,\"snapshotPath\":")) << ok.output;
  auto snap = snapshot::open_names_snapshot(reply->snapshot_path);
  ASSERT_TRUE(snap) << snap.error().message;
  EXPECT_EQ(snap->generation(), 17u);
  EXPECT_EQ(reply->snapshot_bytes, snap->bytes().size());
  EXPECT_TRUE(reply->snapshot_path.find("object-catalogue.names.pending-") != std::string::npos);
  // The array form of the request is read too.
  std::string array = "[\"" + db + "\",{\"roots\":[],\"ignoredPatterns\":[],\"excludedDirectories\":[],"
                      "\"contentRoots\":[],\"rebuildOnly\":true,\"crawlCursor\":0},3]";
  EXPECT_EQ(run_helper(array).status, 0);
  // A root the walk cannot reach costs only its own names: the others are built and the
  // success reply carries the summary.
  Outcome missing = run_helper(request_for(db, 18, "[\"" + home + "\",\"" + (dir / "gone") + "\"]"));
  EXPECT_EQ(missing.status, 0) << missing.output;
  auto partial = json::decode<HelperReply>(missing.output);
  ASSERT_TRUE(partial) << missing.output;
  EXPECT_EQ(partial->count, 2u);
  // The error field alone does not mean failure: here it comes with status 0 and a usable count.
  EXPECT_EQ(partial->error.value_or(""), "1 indexing failures: Search folder unavailable: " + (dir / "gone"));
}

TEST(OwnerHelper, RefusalsAreErrorRepliesWithStatus70) {
  TempDir dir;
  std::string parent = std::to_string(::getpid());
  struct Case {
    std::string request;
    std::optional<std::string> owner;
    std::string message;
  };
  std::string newer = dir / "newer.sqlite";
  {
    auto c = Connection::open(newer, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
    ASSERT_TRUE(c->exec_batch("PRAGMA user_version=11;"));
  }
  // The owner texts "", "-" and a number with a trailing space fail as numbers. "1" and "-7" do
  // parse, so they get past that check and are refused as an owner that is gone.
  std::vector<Case> cases = {
      {request_for("relative.sqlite", 1), std::nullopt, "Invalid catalogue helper database or generation"},
      {request_for(dir / "a.sqlite", 0), std::nullopt, "Invalid catalogue helper database or generation"},
      {request_for(newer, 1), std::nullopt, "Catalogue schema 11 is newer than this app supports"},
      {std::string(kHelperRequestLimit + 1, ' '), std::nullopt, "Catalogue helper request is too large"},
      {request_for(dir / "a.sqlite", 1), "", "Invalid catalogue owner"},
      {request_for(dir / "a.sqlite", 1), "-", "Invalid catalogue owner"},
      {request_for(dir / "a.sqlite", 1), parent + " ", "Invalid catalogue owner"},
      {request_for(dir / "a.sqlite", 1), "1", "Catalogue owner exited"},
      {request_for(dir / "a.sqlite", 1), "-7", "Catalogue owner exited"},
  };
  for (auto& c : cases) {
    // A null pointer leaves the variable unset, which is accepted, while an empty string sets it
    // to nothing, which is refused.
    Outcome o = run_helper(c.request, c.owner ? c.owner->c_str() : nullptr);
    EXPECT_EQ(o.status, kHelperExitError) << c.message;
    EXPECT_EQ(error_of(o), c.message);
  }
  // A leading plus sign is accepted, and the number is this process, the helper's real parent.
  std::string plus = "+" + parent;
  EXPECT_EQ(run_helper(request_for(dir / "b.sqlite", 2), plus.c_str()).status, 0);
  // A request of exactly the limit is read and parsed (here: trailing spaces are allowed JSON).
  std::string padded = request_for(dir / "c.sqlite", 2);
  padded.resize(kHelperRequestLimit, ' ');
  EXPECT_EQ(run_helper(padded).status, 0);
}

TEST(OwnerHelper, ClosedOutputGives74) {
  TempDir dir;
  EXPECT_EQ(run_helper(request_for(dir / "a.sqlite", 1), nullptr, true).status, kHelperExitWriteFailed);
}

TEST(OwnerHelper, EndsWith70SoonAfterItsOwnerDies) {
  // As a subreaper, this process becomes the parent of the helper once the owner dies. Without
  // that, the waitpid on the helper below would fail because it is not a child of this process.
  ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  int in[2], out[2], report[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ASSERT_EQ(::pipe(report), 0);
  pid_t owner = ::fork();
  if (owner == 0) {
    // The helper is a grandchild of the test, so the owner has to send its process id back through
    // the report pipe.
    pid_t helper = ::fork();
    if (helper == 0) {
      ::unsetenv("HALVO_CATALOGUE_OWNER_PID");
      // Input stays open in the test, so the helper waits in its read.
      ::_exit(run_owner_helper(in[0], out[1]));
    }
    ::write(report[1], &helper, sizeof helper);
    ::pause();
    ::_exit(0);
  }
  ::close(out[1]);
  pid_t helper = 0;
  ASSERT_EQ(::read(report[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
  ::usleep(100000);  // the helper is past its owner check and waiting for input
  // The clock starts before the kill, so the measured time covers the whole way from the owner's
  // death to the helper's exit.
  auto killed_at = std::chrono::steady_clock::now();
  ::kill(owner, SIGKILL);
  ::waitpid(owner, nullptr, 0);
  int status = 0;
  ASSERT_EQ(::waitpid(helper, &status, 0), helper);
  auto elapsed = std::chrono::steady_clock::now() - killed_at;
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), kHelperExitError);
  EXPECT_LT(elapsed, std::chrono::milliseconds(1000));
  char byte;
  // A result of 0 is end of file: both other processes are gone and the test has closed its own
  // write end.
  EXPECT_EQ(::read(out[0], &byte, 1), 0);  // nothing was written
  ::close(in[1]);
  ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

TEST(NamesSources, EnableFollowsTheListAndKeepsApps) {
  TempDir dir;
  auto opened = schema::open_and_migrate(dir / "c.sqlite");
  ASSERT_TRUE(opened);
  Connection& db = opened->connection;
  ASSERT_TRUE(db.exec_batch(
      "INSERT INTO source_state(id,root,enabled,names_enabled,content_enabled) VALUES"
      "(1,'halvo://apps',1,1,0),(2,'/old-content',1,1,1),(3,'/old',1,1,0),(4,'/content-only',1,0,1);"));
  // The result has one id for each entry of the list, in its order, so the repeated "/new" gives
  // the same id twice while only one row is added.
  auto ids = sources::enable_names_sources(db, {"/content-only", "/new", "/new"});
  ASSERT_TRUE(ids) << ids.error().message;
  ASSERT_EQ(ids->size(), 3u);
  EXPECT_EQ((*ids)[0], 4);
  EXPECT_EQ((*ids)[1], (*ids)[2]);
  auto rows = db.query("SELECT root,enabled,names_enabled,content_enabled FROM source_state ORDER BY id");
  std::vector<std::string> seen;
  for (auto& r : *rows)
    seen.push_back(std::get<std::string>(r[0]) + ":" + std::to_string(std::get<std::int64_t>(r[1])) +
                   std::to_string(std::get<std::int64_t>(r[2])) + std::to_string(std::get<std::int64_t>(r[3])));
  // The digits are enabled, names_enabled and content_enabled. "/old-content" left the list but
  // stays enabled for its content (101), "/old" has nothing left to serve (000), and the apps row
  // keeps 110 without being listed.
  EXPECT_EQ(seen, (std::vector<std::string>{"halvo://apps:110", "/old-content:101", "/old:000", "/content-only:111",
                                            "/new:110"}));
  auto again = sources::enable_names_sources(db, {"/content-only", "/new", "/new"});
  EXPECT_EQ(*again, *ids);
  // SQLite reports the rows changed by the last completed insert, update or delete, so 0 shows
  // that this statement left the rows alone on the repeated call.
  EXPECT_EQ(sqlite3_changes(db.handle()), 0);

  EXPECT_TRUE(sources::is_outermost_root({"/home/a", "/home/a/docs"}, "/home/a"));
  EXPECT_FALSE(sources::is_outermost_root({"/home/a", "/home/a/docs"}, "/home/a/docs"));
  // "/home/ab" begins with the letters of "/home/a" but is not inside it; the comparison must stop
  // at a path separator.
  EXPECT_TRUE(sources::is_outermost_root({"/home/a", "/home/ab"}, "/home/ab"));
  // With and without the trailing slash it is the same folder twice, so each entry covers the
  // other and neither is outermost.
  EXPECT_FALSE(sources::is_outermost_root({"/home/a", "/home/a/"}, "/home/a"));
  EXPECT_FALSE(sources::is_outermost_root({"/home/a", "/home/a/"}, "/home/a/"));
  // A path equal to a root counts as inside it. One path outside is enough for true, and with no
  // roots every path is outside.
  EXPECT_FALSE(sources::any_path_outside({"/home/a"}, {"/home/a", "/home/a/x"}));
  EXPECT_TRUE(sources::any_path_outside({"/home/a"}, {"/home/a/x", "/home/ab"}));
  EXPECT_TRUE(sources::any_path_outside({}, {"/x"}));
  EXPECT_FALSE(sources::any_path_outside({"/home/a"}, {}));
}

}  // namespace helper_test
}  // namespace
}  // namespace halvo::catalogue
