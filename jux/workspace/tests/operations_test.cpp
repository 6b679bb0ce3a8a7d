// The registry operations end to end on a real storage root: leases and fencing, cleanup with
// its proofs and its resumption after a crash, the git probe, builds, reservations, artifacts.

#include "jux/workspace/operations.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "foundation/child_process.h"
#include "jux/workspace/leases.h"
#include "jux/workspace/storage.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace jux::workspace {
namespace {
namespace operations_test {

using halvo::json::Value;
using halvo::testing::TempDir;

// Gives an empty string when the file cannot be opened, which lets a polling loop simply try
// again.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
// `mode` replaces the default truncation instead of adding to it, since a stream cannot be opened
// with both trunc and app. The temporary stream closes at the end of the statement, so the bytes
// are visible to the next call.
void write_file(const std::string& path, const std::string& bytes, std::ios::openmode mode = std::ios::trunc) {
  std::ofstream(path, std::ios::binary | std::ios::out | mode) << bytes;
}

// Drives the registry the way a caller does, by operation name and JSON arguments. The members
// depend on each other in declaration order: `root` needs `dir`, and `handle` needs `root`.
struct Registry {
  TempDir dir;
  std::string root = dir / "state/workspaces";
  RegistryHandle handle = open_storage_root(root).value();

  RegistryOutcome<Value> run(std::string_view op, const std::string& args) const {
    return forward_workspace_op(op, handle, halvo::json::parse(args).value());
  }
  // Records a failure with the operation, its arguments and the message, then returns an empty
  // Value so that the test can go on.
  Value ok(std::string_view op, const std::string& args) const {
    auto result = run(op, args);
    EXPECT_TRUE(result) << op << " " << args << ": " << (result ? "" : result.error().message);
    return result ? *result : Value();
  }
  // Returns "" on success, so comparing with "" also serves as a success check where the result
  // itself is not needed.
  std::string error(std::string_view op, const std::string& args) const {
    auto result = run(op, args);
    return result ? "" : result.error().message;
  }
};

// The key must be present, because the pointer from find is dereferenced unchecked; the same holds
// for num.
std::string str(const Value& v, std::string_view key) { return v.find(key)->as_string(); }
std::uint64_t num(const Value& v, std::string_view key) { return v.find(key)->as_unsigned(); }
// Gives the four fields that identify a holder, without the surrounding braces, so that callers
// can append more fields before closing the object. The token is written as a bare number, the
// other three as strings.
std::string credentials(const Value& lease) {
  return R"("workspace_id":")" + str(lease, "workspace_id") + R"(","owner":")" + str(lease, "owner") +
         R"(","task_id":")" + str(lease, "task_id") + R"(","fencing_token":)" +
         std::to_string(num(lease, "fencing_token"));
}

// A live process-group leader, killed and reaped on demand.
struct Leader {
  // With a process group of its own, the child's pid is also its group id, and signals sent to the
  // test's group do not reach it.
  halvo::Child child = halvo::spawn_child({.program = "sleep", .args = {"60"}, .new_process_group = true}).value();
  void end() {
    // Guards the second call, which the destructor makes after an explicit end(). Without it, kill
    // would get -1 and signal every process the user is allowed to signal.
    if (child.pid <= 0) return;
    ::kill(child.pid, SIGKILL);
    ::waitpid(child.pid, nullptr, 0);
    // Once reaped, the pid may be given to another process, so it must not be used again.
    child.pid = -1;
  }
  ~Leader() { end(); }
};

TEST(JuxWorkspaceOperations, FencingTokensAdvanceAndStaleHoldersAreRefused) {
  Registry r;
  std::string repo = r.dir / "repo";
  std::filesystem::create_directories(repo + "/sub");
  std::string pid = std::to_string(::getpid());
  // The test's own pid keeps the holder alive for the whole test, so a refused acquire below
  // cannot be due to a dead owner.
  Value first = r.ok("workspace.acquire", R"({"workspace_id":"w1","owner":"ann","task_id":"t1","path":")" + repo +
                                              R"(","pid":)" + pid + "}");
  EXPECT_EQ(num(first, "fencing_token"), 1u);
  EXPECT_EQ(str(first, "repository"), "local");
  // The request names a directory below the leased one. A lease therefore covers its whole
  // subtree, not just the exact path.
  EXPECT_EQ(r.error("workspace.acquire", R"({"owner":"bob","task_id":"t2","path":")" + repo + R"(/sub"})"),
            "workspace already leased; expiry never revokes a live process");
  EXPECT_EQ(r.error("workspace.release", "{" + credentials(first) + "}"), "");
  // The same directory is now given as "repo" instead of "path"; both keys are accepted. The
  // release freed the directory but not the number, so the next token is 2, not 1.
  Value second = r.ok("workspace.acquire", R"({"workspace_id":"w1","owner":"bob","task_id":"t2","repo":")" + repo + R"("})");
  EXPECT_EQ(num(second, "fencing_token"), 2u);
  // Without a pid an adopted directory is held for the supervisor, so it cannot expire under it.
  EXPECT_EQ(num(second, "pid"), static_cast<std::uint64_t>(::getpid()));

  std::string stale = "{" + credentials(first) + "}";
  // Token 1 and owner ann no longer match the current holder. The refusal is worded differently
  // for touch and for status.
  EXPECT_EQ(r.error("workspace.touch", stale), "stale or unauthorized workspace lease");
  EXPECT_EQ(r.error("workspace.status", stale), "unauthorized or stale fencing token");
  EXPECT_EQ(r.error("workspace.touch", "{" + credentials(second) + R"(,"lease_ms":0})"), "lease duration out of range");
  // A renewal keeps the token: it stays 2, so the holder's credentials remain valid after a touch.
  EXPECT_EQ(num(r.ok("workspace.touch", "{" + credentials(second) + R"(,"ttl_seconds":5})"), "fencing_token"), 2u);

  const std::string too_long(4097, 'w');
  // An empty id and one of 4,097 characters get the same refusal from all three operations,
  // although the other fields are filled in.
  for (const std::string& id : {std::string(), too_long})
    for (const char* op : {"workspace.touch", "workspace.release", "workspace.status"})
      EXPECT_EQ(r.error(op, R"({"workspace_id":")" + id + R"(","owner":"ann","task_id":"t1","fencing_token":1,)"
                                R"("path":")" + repo + R"("})"),
                "workspace_id required")
          << op;
  // An acquire takes any string id as it stands, and a pid that is no integer means the supervisor.
  std::filesystem::create_directories(r.dir / "unnamed");
  Value unnamed = r.ok("workspace.acquire", R"({"workspace_id":"","owner":"ann","task_id":"t1","pid":"me","path":")" +
                                                (r.dir / "unnamed") + R"("})");
  EXPECT_EQ(str(unnamed, "workspace_id"), "");
  EXPECT_EQ(num(unnamed, "pid"), static_cast<std::uint64_t>(::getpid()));
  // A created workspace has no supervisor standing in for a missing pid: it starts with pid 0 and
  // no process groups, unlike the adopted directories above.
  Value created = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","create":true,"temporary":true})");
  EXPECT_EQ(num(created, "pid"), 0u);
  EXPECT_TRUE(created.find("process_groups")->as_array().empty());
  std::filesystem::create_directories(r.dir / "other");
  // An explicit pid of 0 is refused as a dead process; it is not treated like an absent or
  // non-integer pid.
  EXPECT_EQ(r.error("workspace.acquire", R"({"owner":"ann","task_id":"t1","path":")" + (r.dir / "other") + R"(","pid":0})"),
            "owner process is not live");
  // The mere presence of "repo" counts as an existing path, even when its value is null.
  EXPECT_EQ(r.error("workspace.acquire", R"({"owner":"ann","task_id":"t1","create":true,"temporary":true,"repo":null})"),
            "creation requires temporary=true and no existing path");
  EXPECT_EQ(r.error("workspace.acquire", R"({"owner":"ann","task_id":"t1","temporary":true,"path":"/x"})"),
            "existing paths cannot be temporary");
  EXPECT_EQ(r.error("workspace.frobnicate", "{}"), "unsupported workspace operation");

  // Once a registry existed, losing it must not restart the fencing generation.
  std::filesystem::remove(r.root + "/registry.json");
  // storage.inspect carries no lease, so this refusal comes from loading the registry and not from
  // a credential check.
  EXPECT_EQ(r.error("storage.inspect", "{}"), "durable registry missing; refusing to reset fencing generation");
}

TEST(JuxWorkspaceOperations, TwoProcessesAcquiringConcurrentlyGetDistinctTokens) {
  Registry r;
  constexpr int kEach = 200;
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    // Separate processes share no memory, so the registry on disk is all that can keep their
    // tokens apart. Each child also opens the root itself instead of using the handle it
    // inherited.
    pid_t child = ::fork();
    if (child == 0) {
      auto handle = open_storage_root(r.root);
      std::string tokens;
      for (int i = 0; handle && i < kEach; ++i) {
        auto lease = forward_workspace_op(
            "workspace.acquire", *handle,
            halvo::json::parse(R"({"owner":"ann","task_id":"t","create":true,"temporary":true})").value());
        // _exit skips destructors. A normal return in the child would destroy its copy of `r` and
        // delete the temporary directory under the parent and the other child. Status 2 means a
        // failed acquire, 3 a root that did not open.
        if (!lease) _exit(2);
        tokens += std::to_string(lease->find("fencing_token")->as_unsigned()) + "\n";
      }
      // The tokens go back through a file for each child, because the parent cannot see what a
      // child changes in its own memory.
      write_file(r.dir / ("tokens" + std::to_string(c)), tokens);
      _exit(handle ? 0 : 3);
    }
    children.push_back(child);
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  std::set<std::uint64_t> tokens;
  for (int c = 0; c < 2; ++c) {
    std::istringstream lines(read_file(r.dir / ("tokens" + std::to_string(c))));
    for (std::uint64_t token; lines >> token;) tokens.insert(token);
  }
  // Together these checks rule out both duplicates and gaps: 2 * 200 = 400 distinct tokens, the
  // highest being 400, and a saved counter of 400. A token handed out twice would shrink the set
  // below 400.
  EXPECT_EQ(tokens.size(), 2u * kEach);
  EXPECT_EQ(*tokens.rbegin(), 2u * kEach);
  EXPECT_EQ(load_registry(r.handle).value().state.counter, 2u * kEach);
}

// A temporary workspace whose files are all preserved, made idle and expired, ready for cleanup.
struct Disposable {
  // Held by reference, so the Registry must outlive this object.
  Registry& r;
  Value lease;
  std::string repo;
  std::map<std::string, std::string> files;
  std::uint64_t bytes = 0;

  // The order matters: acquire with a live leader, write and register the files, shorten the
  // lease, end the leader, then wait. Cleanup retains a workspace while its lease, its retention
  // or a live process still holds it, so each of these has to be out of the way when the
  // constructor returns.
  Disposable(Registry& registry, std::map<std::string, std::string> contents) : r(registry), files(std::move(contents)) {
    Leader leader;
    lease = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","create":true,"temporary":true,"pid":)" +
                                          std::to_string(leader.child.pid) + "}");
    repo = str(lease, "repo");
    for (const auto& [name, content] : files) {
      std::filesystem::create_directories(std::filesystem::path(repo + "/" + name).parent_path());
      write_file(repo + "/" + name, content);
      ::chmod((repo + "/" + name).c_str(), 0600);
      // Registering stores a preserved copy. A file without a matching copy would make cleanup
      // refuse the workspace.
      r.ok("artifact.register", "{" + credentials(lease) + R"(,"path":")" + name + R"("})");
      bytes += content.size();
    }
    // Done after the registrations, which present the same lease. One millisecond is enough to let
    // it lapse, while a duration of 0 would be refused.
    r.ok("workspace.touch", "{" + credentials(lease) + R"(,"lease_ms":1})");
    leader.end();
    r.ok("storage.configure", R"({"temporary_retention_ms":1,"pressure_bytes":67108864,"scan_limit":32})");
    // Waiting until more than 5 ms have passed outlasts both the 1 ms lease and the 1 ms
    // retention, whichever of them started later.
    std::uint64_t until = now_ms() + 5;
    halvo::testing::wait_for([&] { return now_ms() > until; });
  }
  std::string args() const { return "{" + credentials(lease) + "}"; }
};

TEST(JuxWorkspaceOperations, CleanupDeletesAProvenWorkspaceAndReportsTheBytes) {
  Registry r;
  // The sizes are 5, 5,000 and 6 bytes, so `bytes` is 5,011. The 6 bytes below build/ are also
  // counted separately as build_bytes.
  Disposable w(r, {{"a.txt", "alpha"}, {"src/b.txt", std::string(5000, 'b')}, {"build/out.o", "object"}});
  // Status still answers the holder after the lease has expired, and here reports that cleanup may
  // go ahead.
  Value status = r.ok("workspace.status", w.args());
  EXPECT_TRUE(status.find("cleanup_eligible")->as_bool());
  EXPECT_FALSE(status.find("dirty")->as_bool());
  EXPECT_EQ(num(*status.find("accounting"), "workspace_bytes"), w.bytes);
  EXPECT_EQ(num(*status.find("accounting"), "build_bytes"), 6u);

  Value done = r.ok("workspace.cleanup", w.args());
  EXPECT_TRUE(done.find("deleted")->as_bool());
  EXPECT_EQ(num(done, "reclaimed_bytes"), w.bytes);
  EXPECT_EQ(num(done, "before_bytes"), w.bytes);
  EXPECT_EQ(num(done, "after_bytes"), 0u);
  EXPECT_FALSE(std::filesystem::exists(w.repo));
  EXPECT_TRUE(std::filesystem::is_empty(r.root + "/quarantine"));
  // The directory is gone but its record stays, marked "deleted" with the bytes it freed. That
  // record is what lets the repeated cleanup below answer without finding a directory.
  auto lease = load_registry(r.handle).value().state.workspaces.at(str(w.lease, "workspace_id"));
  EXPECT_EQ(lease.state, "deleted");
  EXPECT_EQ(lease.reclaimed_bytes, w.bytes);
  // Repeating a finished cleanup succeeds and reports 0 reclaimed bytes, so a caller that retries
  // does not count the space twice.
  Value again = r.ok("workspace.cleanup", w.args());
  EXPECT_TRUE(again.find("deleted")->as_bool());
  EXPECT_EQ(num(again, "reclaimed_bytes"), 0u);
  // The preserved copies outlive the workspace.
  auto artifacts = load_registry(r.handle).value().state.artifacts;
  EXPECT_EQ(artifacts.size(), 3u);
  for (const auto& [id, artifact] : artifacts)
    EXPECT_TRUE(r.ok("artifact.verify", R"({"artifact_id":")" + id + R"("})").find("valid")->as_bool());
}

TEST(JuxWorkspaceOperations, CleanupRefusesUnpreservedContentAndForeignWorkspaces) {
  Registry r;
  Disposable w(r, {{"kept.txt", "kept"}});
  // The file grows from 4 to 9 bytes and no longer matches its preserved copy, so deleting it
  // would lose the only copy of "+more".
  write_file(w.repo + "/kept.txt", "+more", std::ios::app);
  EXPECT_EQ(r.error("workspace.cleanup", w.args()), "unpreserved or unique workspace content");
  EXPECT_EQ(read_file(w.repo + "/kept.txt"), "kept+more");
  // The registered bytes are put back first, so that the next refusal can only come from the .git
  // entry. An empty directory of that name is enough to trigger it.
  write_file(w.repo + "/kept.txt", "kept");
  std::filesystem::create_directories(w.repo + "/.git");
  EXPECT_EQ(r.error("workspace.cleanup", w.args()), "repository content is never disposable");
  std::filesystem::remove(w.repo + "/.git");

  std::string adopted = r.dir / "adopted";
  std::filesystem::create_directories(adopted);
  // An adopted directory without a pid is held for the test process, which is alive, so the lease
  // is retained whatever its expiry.
  Value lease = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","path":")" + adopted + R"("})");
  EXPECT_EQ(r.error("workspace.cleanup", "{" + credentials(lease) + "}"),
            "workspace retained: expiry, retention or live owner/execution/build");
  EXPECT_TRUE(std::filesystem::exists(adopted));
}

TEST(JuxWorkspaceOperations, CleanupKilledMidwayResumesAndAnAppendedFileSurvives) {
  Registry r;
  // Large files make the proofs between the quarantine save and the first deletion take a while.
  std::map<std::string, std::string> files;
  // Each file has its own content: f0 and f26 both repeat 'a', but end in "0" and "26". The total
  // is 40,000,070 bytes, below the 67,108,864 that may be proven, and each file is below the
  // 4,194,304 allowed for an artifact.
  for (int i = 0; i < 40; ++i) files["f" + std::to_string(i)] = std::string(1'000'000, static_cast<char>('a' + i % 26)) + std::to_string(i);
  Disposable w(r, files);
  pid_t child = ::fork();
  // The child runs the real cleanup until it is killed. It leaves through _exit, so that it cannot
  // remove the shared temporary directory even if it finishes first.
  if (child == 0) {
    auto handle = open_storage_root(r.root);
    if (handle) (void)forward_workspace_op("workspace.cleanup", *handle, halvo::json::parse(w.args()).value());
    _exit(0);
  }
  // The saved state is the signal to strike: once "quarantined" is on disk, cleanup has begun but
  // still has to prove the files before deleting them. Polling every millisecond keeps the kill
  // inside that window.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_file(r.root + "/registry.json").find("\"quarantined\"") != std::string::npos; },
                                       std::chrono::seconds(20), std::chrono::milliseconds(1)));
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  // The child has been killed and reaped by now, so nothing else changes the registry or the files
  // while the test looks at them.
  auto lease = load_registry(r.handle).value().state.workspaces.at(str(w.lease, "workspace_id"));
  ASSERT_EQ(lease.state, "quarantined");
  // The name must have been saved along with the state; without it, a later cleanup could not tell
  // which quarantine entry belongs to this lease.
  ASSERT_TRUE(lease.cleanup_name);

  // The directory is in one of the two areas; a file appended there now is kept.
  std::string where = std::filesystem::exists(w.repo) ? w.repo : r.root + "/quarantine/" + *lease.cleanup_name;
  std::string survivor;
  // Any remaining file will do, so the loop simply keeps the last one listed. The files lie
  // directly in the workspace, which means no entry is a directory.
  for (const auto& entry : std::filesystem::directory_iterator(where)) survivor = entry.path();
  ASSERT_FALSE(survivor.empty());
  std::string original = read_file(survivor);
  write_file(survivor, "appended", std::ios::app);
  // A resumed cleanup proves the files again instead of relying on what the killed run found, so
  // the changed file stops it and keeps its appended bytes.
  EXPECT_EQ(r.error("workspace.cleanup", w.args()), "unpreserved or unique workspace content");
  EXPECT_EQ(read_file(survivor), original + "appended");

  // With the original bytes back, the same credentials finish the job from the quarantined state.
  // The directory must then be absent from both places it could have been in.
  write_file(survivor, original);
  Value done = r.ok("workspace.cleanup", w.args());
  EXPECT_TRUE(done.find("deleted")->as_bool());
  EXPECT_FALSE(std::filesystem::exists(w.repo));
  EXPECT_FALSE(std::filesystem::exists(r.root + "/quarantine/" + *lease.cleanup_name));
}

TEST(JuxWorkspaceOperations, GitStatusProvesCleanDirtyAndNonRepositoryDirectories) {
  Registry r;
  // The identity is passed on the command line and the system configuration is ignored, so commits
  // do not depend on the machine's setup. A failed ASSERT returns from the lambda alone; the test
  // itself continues.
  auto git = [&](const std::string& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.invalid"});
    auto run = halvo::testing::run_program("git", {.args = args, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  };
  std::string repo = r.dir / "checkout";
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q"});
  write_file(repo + "/tracked", "t");
  git(repo, {"add", "tracked"});
  git(repo, {"commit", "-q", "-m", "first"});
  // The attribute is committed while no driver named "evil" is configured, so Git stores the
  // content unchanged and the checkout starts out clean.
  write_file(repo + "/.gitattributes", "* filter=evil\n");
  git(repo, {"add", ".gitattributes"});
  git(repo, {"commit", "-q", "-m", "attributes"});
  // A repository's own fsmonitor hook and filter drivers must never run inside the supervisor.
  std::string marker = r.dir / "hook-ran";
  // Both commands are configured after the last add and commit. Set any earlier, they could run
  // during the setup and create the marker before the probe is even tried.
  git(repo, {"config", "core.fsmonitor", "touch " + marker});
  git(repo, {"config", "filter.evil.clean", "touch " + marker + "; cat"});

  Value lease = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","path":")" + repo + R"("})");
  EXPECT_FALSE(r.ok("workspace.status", "{" + credentials(lease) + "}").find("dirty")->as_bool());
  write_file(repo + "/tracked", "T");  // same size: status must hash it again
  write_file(repo + "/untracked", "u");
  // Two changes make the checkout dirty, a modified tracked file and an untracked one. A dirty
  // checkout must not be offered for cleanup either.
  Value dirty = r.ok("workspace.inspect", "{" + credentials(lease) + "}");
  EXPECT_TRUE(dirty.find("dirty")->as_bool());
  EXPECT_FALSE(dirty.find("cleanup_eligible")->as_bool());
  // Checked after both probes, since the second had to hash a file that the filter attribute
  // covers.
  EXPECT_FALSE(std::filesystem::exists(marker));

  std::string plain = r.dir / "plain";
  std::filesystem::create_directories(plain);
  Value other = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t2","path":")" + plain + R"("})");
  // An adopted directory outside any repository gives an error rather than "not dirty", because a
  // failed probe proves nothing about its content.
  EXPECT_EQ(r.error("workspace.status", "{" + credentials(other) + "}"), "cannot prove Git workspace status");
}

TEST(JuxWorkspaceOperations, GitStatusRunsNoFilterDriverOfASubmodule) {
  Registry r;
  // Adding a submodule clones from a local path, which Git may refuse for submodules unless the
  // file protocol is allowed.
  auto git = [&](const std::string& repo, std::vector<std::string> args) {
    args.insert(args.begin(), {"-C", repo, "-c", "user.name=t", "-c", "user.email=t@example.invalid", "-c",
                               "protocol.file.allow=always"});
    auto run = halvo::testing::run_program("git", {.args = args, .env = {{"GIT_CONFIG_NOSYSTEM", "1"}}});
    ASSERT_EQ(run.exit_code, 0) << run.err;
  };
  std::string inner = r.dir / "inner";
  std::filesystem::create_directories(inner);
  git(inner, {"init", "-q"});
  write_file(inner + "/.gitattributes", "* filter=nested\n");
  write_file(inner + "/data", "d");
  git(inner, {"add", "."});
  git(inner, {"commit", "-q", "-m", "inner"});
  std::string repo = r.dir / "checkout";
  std::filesystem::create_directories(repo);
  git(repo, {"init", "-q"});
  // The clone brings the committed .gitattributes into sub, so "data" is bound to the filter there
  // before any driver exists.
  git(repo, {"submodule", "add", "-q", inner, "sub"});
  git(repo, {"commit", "-q", "-m", "with submodule"});
  // The driver lives only in the submodule's own configuration, where the top repository's does not list it.
  std::string marker = r.dir / "driver-ran";
  git(repo + "/sub", {"config", "filter.nested.clean", "touch " + marker + "; cat"});
  // For a required filter, Git treats a missing or failing driver as an error instead of passing
  // the content through. The probe must therefore still get an answer when it keeps this driver
  // from running.
  git(repo + "/sub", {"config", "filter.nested.required", "true"});

  Value lease = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","path":")" + repo + R"("})");
  EXPECT_FALSE(r.ok("workspace.status", "{" + credentials(lease) + "}").find("dirty")->as_bool());
  write_file(repo + "/sub/data", "D");  // same size: status must hash it again inside the submodule
  // A change inside the submodule makes the outer workspace dirty, even though no file of the
  // outer repository itself was touched.
  EXPECT_TRUE(r.ok("workspace.status", "{" + credentials(lease) + "}").find("dirty")->as_bool());
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST(JuxWorkspaceOperations, StoragePolicyBoundsAndTheScanCursor) {
  Registry r;
  struct Case {
    std::string args, error;
  };
  // Takes the values as text so that a case can place a string, a negative number or a fraction
  // where an integer belongs.
  auto policy = [](std::string retention, std::string pressure, std::string limit) {
    return R"({"temporary_retention_ms":)" + retention + R"(,"pressure_bytes":)" + pressure + R"(,"scan_limit":)" +
           limit + "}";
  };
  // The first two cases are accepted and sit at the ends of the ranges, the second with a
  // retention of 2,592,000,000 ms, which is 30 days. Each later case breaks one value, by going
  // just outside its range or by having the wrong type.
  const std::vector<Case> cases = {
      {policy("1", "1", "1"), ""},
      {policy("2592000000", "67108864", "128"), ""},
      {policy("2592000001", "1", "1"), "storage policy outside bounded range"},
      {policy("1", "67108865", "1"), "storage policy outside bounded range"},
      {policy("1", "0", "1"), "storage policy outside bounded range"},
      {policy("1", "1", "129"), "storage policy outside bounded range"},
      {policy("1", "1", "0"), "storage policy outside bounded range"},
      {policy("1", "1", "\"3\""), "scan_limit must be an unsigned integer"},
      {policy("1", "1", "-1"), "scan_limit must be an unsigned integer"},
      {policy("1", "1", "3.5"), "scan_limit must be an unsigned integer"},
  };
  for (const auto& c : cases) EXPECT_EQ(r.error("storage.configure", c.args), c.error) << c.args;
  r.ok("storage.configure", policy("1", "1", "16"));
  auto loaded = load_registry(r.handle).value();
  // With a scan limit of 16, the cursor would move to 32,776. The expected 8 shows that it wraps
  // at 32,768.
  loaded.state.scan_cursor = 32'760;
  ASSERT_TRUE(save_registry(r.handle, loaded.state));
  // The lock must be given up before the next operation, which loads the registry itself and would
  // otherwise wait for this very thread.
  loaded.lock.reset();
  Value report = r.ok("storage.inspect", "{}");
  EXPECT_EQ(load_registry(r.handle).value().state.scan_cursor, 8u);
  EXPECT_EQ(num(report, "max_storage_bytes"), 67'108'864u);
  EXPECT_FALSE(report.find("workspace_scan_incomplete")->as_bool());

  // A stray entry in the temporary area is reported, never adopted.
  std::filesystem::create_directories(r.root + "/temporary/stray");
  ::chmod((r.root + "/temporary/stray").c_str(), 0700);
  write_file(r.root + "/.state-left", "");
  report = r.ok("storage.inspect", "{}");
  // The stray directory has no lease, so it is listed by name among the orphans. The leftover
  // `.state-` file in the root is reported separately, as metadata.
  ASSERT_EQ(report.find("workspace_orphans")->as_array().size(), 1u);
  EXPECT_EQ(str(report.find("workspace_orphans")->as_array()[0], "name"), "stray");
  EXPECT_EQ(report.find("orphan_metadata")->as_array()[0].as_string(), ".state-left");

  // A workspace holding a link cannot be accounted: recorded, and the report says pressure.
  Value linked = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","create":true,"temporary":true})");
  std::filesystem::create_symlink("/etc/passwd", str(linked, "repo") + "/link");
  report = r.ok("storage.inspect", "{}");
  // One workspace that cannot be scanned does not fail the report: the error is listed under its
  // id. The totals are then incomplete, so the report signals pressure and offers no cleanup
  // candidates.
  ASSERT_EQ(report.find("workspace_scan_errors")->as_array().size(), 1u);
  EXPECT_EQ(str(report.find("workspace_scan_errors")->as_array()[0], "workspace_id"), str(linked, "workspace_id"));
  EXPECT_TRUE(report.find("workspace_scan_incomplete")->as_bool());
  EXPECT_TRUE(report.find("pressure")->as_bool());
  EXPECT_TRUE(report.find("cleanup_candidates")->as_array().empty());
}

TEST(JuxWorkspaceOperations, AnOperationWaitsForTheRegistryLockAndSeesTheHoldersSave) {
  Registry r;
  auto held = load_registry(r.handle).value();  // another operation holding the lock
  // `loaded` is atomic because the main thread reads it while the waiter may write it.
  // `seen_counter` can be a plain integer, as it is read after the join.
  std::atomic<bool> loaded{false};
  std::uint64_t seen_counter = 0;
  std::thread waiter([&] {
    auto waited = load_registry(r.handle);
    ASSERT_TRUE(waited) << waited.error().message;
    seen_counter = waited->state.counter;
    loaded = true;
  });
  // Gives the waiter ample time to reach the lock. If the load did not block, the flag would
  // normally be set by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(loaded.load()) << "the lock was not waited for";
  // Changed while the waiter is blocked and saved before the lock is released. Seeing 41 proves
  // that the waiter reads the state after it gets the lock, not before.
  held.state.counter = 41;
  ASSERT_TRUE(save_registry(r.handle, held.state));
  held.lock.reset();
  waiter.join();
  EXPECT_EQ(seen_counter, 41u);
}

TEST(JuxWorkspaceOperations, BuildsAndReservations) {
  Registry r;
  std::string repo = r.dir / "repo";
  std::filesystem::create_directories(repo + "/out/sub");
  std::string pid = std::to_string(::getpid());
  Value lease = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","path":")" + repo + R"(","pid":)" + pid + "}");
  // The output exists, so the build records an identity for it besides the path. A path below it,
  // such as out/sub, then collides with the lease.
  Value build = r.ok("build.acquire", "{" + credentials(lease) + R"(,"output_path":")" + repo + R"(/out","pid":)" + pid + "}");
  EXPECT_TRUE(build.find("output_identity")->is_array());
  EXPECT_EQ(r.error("build.acquire", "{" + credentials(lease) + R"(,"output_path":")" + repo + R"(/out/sub"})"),
            "build output leased; live processes are never expired silently");
  EXPECT_EQ(r.error("build.acquire", "{" + credentials(lease) + R"(,"output_path":"/"})"), "root output prohibited");
  // A hard link names the same output under another path.
  write_file(repo + "/artifact.bin", "x");
  ASSERT_EQ(::link((repo + "/artifact.bin").c_str(), (repo + "/alias.bin").c_str()), 0);
  r.ok("build.acquire", "{" + credentials(lease) + R"(,"output_path":")" + repo + R"(/artifact.bin","pid":)" + pid + "}");
  EXPECT_EQ(r.error("build.acquire", "{" + credentials(lease) + R"(,"output_path":")" + repo + R"(/alias.bin"})"),
            "build output leased; live processes are never expired silently");
  // A path that does not exist yet can be leased too; it has no file to identify, hence the null
  // identity.
  Value missing = r.ok("build.acquire", "{" + credentials(lease) + R"(,"output_path":")" + repo + R"(/new/deep"})");
  EXPECT_TRUE(missing.find("output_identity")->is_null());
  // The builds acquired above are still active, and a workspace cannot be released from under
  // them.
  EXPECT_EQ(r.error("workspace.release", "{" + credentials(lease) + "}"), "workspace still has an active build");
  // A build is addressed by its id, owner and task; the workspace's fencing token is not needed
  // here.
  std::string build_args = R"({"build_id":")" + str(build, "build_id") + R"(","owner":"ann","task_id":"t1"})";
  EXPECT_EQ(r.error("build.status", R"({"build_id":")" + str(build, "build_id") + R"(","owner":"bob","task_id":"t1"})"),
            "unauthorized build access");
  Value released = r.ok("build.release", build_args);
  EXPECT_FALSE(released.find("active")->as_bool());
  EXPECT_EQ(str(*released.find("build"), "state"), "released");

  // This takes exactly the whole memory budget of 536,870,912 bytes, so the next request fails
  // over a single byte. A CPU count of 0 is accepted.
  Value held = r.ok("resource.reserve", R"({"owner":"ann","task_id":"t1","cpu_count":0,"memory_bytes":536870912,"disk_bytes":1})");
  EXPECT_EQ(r.error("resource.reserve", R"({"owner":"ann","task_id":"t1","cpu_count":0,"memory_bytes":1,"disk_bytes":0})"),
            "insufficient resource budget");
  // One disk byte is already reserved. Adding the largest 64-bit value would wrap around to 0 and
  // look like no use at all, so the overflow is reported as an error of its own.
  EXPECT_EQ(r.error("resource.reserve",
                    R"({"owner":"ann","task_id":"t1","cpu_count":0,"memory_bytes":0,"disk_bytes":18446744073709551615})"),
            "resource overflow");
  // Left open after "task_id": so that the wrong and the right task can complete the same request.
  std::string release = R"({"reservation_id":")" + str(held, "reservation_id") + R"(","owner":"ann","task_id":)";
  EXPECT_EQ(r.error("resource.release", release + R"("t2"})"), "unauthorized reservation release");
  EXPECT_TRUE(r.ok("resource.release", release + R"("t1"})").find("released")->as_bool());
}

TEST(JuxWorkspaceOperations, ArtifactsArePreservedBoundedAndVerified) {
  Registry r;
  std::string repo = r.dir / "repo";
  std::filesystem::create_directories(repo);
  Value lease = r.ok("workspace.acquire", R"({"owner":"ann","task_id":"t1","path":")" + repo + R"(","pid":)" +
                                              std::to_string(::getpid()) + "}");
  auto register_file = [&](const std::string& name) {
    return r.run("artifact.register", "{" + credentials(lease) + R"(,"path":")" + name + R"("})");
  };
  // The limit is inclusive: 4,194,304 bytes are accepted and one byte more is refused.
  write_file(repo + "/exact", std::string(kMaxArtifactBytes, 'x'));
  write_file(repo + "/over", std::string(kMaxArtifactBytes + 1, 'x'));
  write_file(repo + "/empty", "");
  ::link((repo + "/empty").c_str(), (repo + "/linked").c_str());
  // An absolute path inside the workspace works like the relative names below; /etc/passwd is
  // refused because it lies outside.
  EXPECT_TRUE(register_file(repo + "/exact"));
  EXPECT_EQ(register_file("over").error().message, "artifact must be bounded regular file without hardlinks");
  EXPECT_EQ(register_file("linked").error().message, "artifact must be bounded regular file without hardlinks");
  EXPECT_EQ(register_file("/etc/passwd").error().message, "artifact outside workspace");
  // Dropping the second name brings the link count back to 1. The file refused under the name
  // "linked" is now accepted as "empty", so it was the link that mattered and not the zero size.
  std::filesystem::remove(repo + "/linked");
  Value empty = register_file("empty").value();
  std::string id = str(empty, "artifact_id");
  Value retrieved = r.ok("artifact.retrieve", R"({"artifact_id":")" + id + R"("})");
  EXPECT_EQ(str(retrieved, "data"), "");
  EXPECT_EQ(str(retrieved, "sha256"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

  Value small = [&] {
    write_file(repo + "/small", "0123456789");
    return register_file("small").value();
  }();
  // The preserved copy lies in blobs under the artifact's id, which lets the test alter it behind
  // the registry's back.
  std::string blob = r.root + "/blobs/" + str(small, "artifact_id");
  // The replacement also has 10 bytes, so a size check would not notice it and the digest has to.
  write_file(blob, "9876543210");
  EXPECT_EQ(r.error("artifact.verify", R"({"artifact_id":")" + str(small, "artifact_id") + R"("})"), "artifact hash mismatch");
  ::chmod(blob.c_str(), 0640);
  // The content is still wrong, yet the message changes once the group can read the copy: its mode
  // is examined before its hash.
  EXPECT_EQ(r.error("artifact.verify", R"({"artifact_id":")" + str(small, "artifact_id") + R"("})"),
            "artifact preservation corrupted");
}

}  // namespace operations_test
}  // namespace
}  // namespace jux::workspace

namespace jux::workspace {
namespace {
namespace operations_test {

TEST(JuxWorkspaceRegistryCap, AFullRegistryRefusesNewRecordsAndKeepsEveryOldOne) {
  Registry r;
  WorkspaceState state;
  // 4,095 workspaces and the one build below make 4,096 records, so the limit counts the kinds
  // together. The ids run from r10001 to r14095, and the activity times rise with them, which
  // makes r10001 the least recently active.
  for (std::uint64_t i = 1; i <= 4'095; ++i) {
    std::string id = "r" + std::to_string(10'000 + i);
    state.workspaces[id] = Lease{.workspace_id = id, .repo = "/nowhere", .state = "released", .last_activity_at_ms = i};
  }
  state.builds["b-old"] = Build{.build_id = "b-old", .workspace_id = "none", .created_at_ms = 1, .state = "released"};
  ASSERT_TRUE(save_registry(r.handle, state)) << "exactly 4,096 records are saved";
  const std::string before = read_file(r.root + "/registry.json");

  // One record more, through an operation: refused as a conflict, nothing written.
  auto reserved = r.run("resource.reserve", R"({"owner":"ann","task_id":"t1","cpu_count":0,"memory_bytes":1,"disk_bytes":0})");
  // The reservation would be record 4,097. It is a third kind of record, and the registry is just
  // as full for it.
  ASSERT_FALSE(reserved);
  EXPECT_EQ(reserved.error(), ProtocolError::conflict("durable registry capacity exceeded"));
  state.workspaces["newer"] = Lease{.workspace_id = "newer", .repo = "/nowhere", .state = "released"};
  // A direct save of one workspace too many is refused like the operation, so the limit is
  // enforced by the save itself.
  EXPECT_EQ(save_registry(r.handle, state).error(), ProtocolError::conflict("durable registry capacity exceeded"));
  // Comparing the whole file shows that neither refused save changed a byte.
  EXPECT_EQ(read_file(r.root + "/registry.json"), before);
  auto saved = load_registry(r.handle).value().state;
  // Released and old, b-old and r10001 would be the natural ones to drop. Both are still there: a
  // full registry refuses the new record and evicts nothing to make room.
  EXPECT_TRUE(saved.builds.contains("b-old"));
  EXPECT_TRUE(saved.workspaces.contains("r10001"));
  EXPECT_EQ(saved.workspaces.size(), 4'095u);
  EXPECT_TRUE(saved.reservations.empty());
}

}  // namespace operations_test
}  // namespace
}  // namespace jux::workspace
