// The registry's storage root and the lease updates that supervised executions make.

#include "jux/workspace/leases.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace jux::workspace {
namespace {
namespace leases_test {

using halvo::testing::TempDir;

// A file that cannot be opened reads as an empty string, so a comparison with expected text fails
// without an exception.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Seeds one active lease straight into the registry, without going through an acquire. `identity`
// matches that lease field by field, and token 7 leaves room below it for a stale 6. `dir` is
// declared first because `repo` is built from it.
struct Registry {
  TempDir dir;
  std::string repo = dir / "repo";
  RegistryHandle handle;
  LeaseIdentity identity{"w1", "ann", "t1", 7};

  Registry() {
    std::filesystem::create_directories(repo);
    handle = open_storage_root(dir / "state/workspaces").value();
    // The lease must carry the device and inode of the real directory: check_lease reports a
    // changed repository when the path leads to another one.
    struct stat info{};
    ::stat(repo.c_str(), &info);
    // The registry lock comes with the loaded state and is held until `loaded` goes out of scope,
    // so the save below happens under it.
    auto loaded = load_registry(handle).value();
    loaded.state.workspaces["w1"] = Lease{.workspace_id = "w1", .owner = "ann", .task_id = "t1", .repo = repo,
                                         .repository = "repo", .repo_device = info.st_dev,
                                         .repo_inode = info.st_ino, .fencing_token = 7,
                                         .expires_at_ms = now_ms() + 60'000, .state = "active"};
    EXPECT_TRUE(save_registry(handle, loaded.state));
  }
  // Reloads on each call, so a test sees what was saved rather than a copy in memory.
  Lease lease() { return load_registry(handle).value().state.workspaces.at("w1"); }
};

// Success maps to the empty string, so an expected "" asserts that the call succeeded.
std::string error_of(const RegistryOutcome<void>& outcome) { return outcome ? "" : outcome.error().message; }

TEST(JuxWorkspaceLeases, ChecksTheHolderTheExpiryAndTheRepository) {
  Registry r;
  EXPECT_TRUE(validate_execution_workspace(r.handle, r.identity));
  EXPECT_EQ(read_file(r.dir / "state/workspaces/registry.lock"), "initialized");
  struct Case {
    LeaseIdentity identity;
    std::string error;
  };
  // Each case changes one field of the valid identity. An unknown id has its own message, while a
  // wrong owner, task or token share one.
  for (const auto& c : std::vector<Case>{{{"w2", "ann", "t1", 7}, "workspace not found"},
                                         {{"w1", "bob", "t1", 7}, "stale or unauthorized workspace lease"},
                                         {{"w1", "ann", "t2", 7}, "stale or unauthorized workspace lease"},
                                         {{"w1", "ann", "t1", 6}, "stale or unauthorized workspace lease"}}) {
    auto checked = validate_execution_workspace(r.handle, c.identity);
    EXPECT_EQ(checked ? "" : checked.error().message, c.error) << c.identity.workspace_id << c.identity.owner;
  }
  // One millisecond past its end, the lease is refused when the last argument is true and accepted
  // when it is false; that argument decides whether expiry counts.
  Lease expired = r.lease();
  expired.expires_at_ms = now_ms() - 1;
  EXPECT_EQ(error_of(check_lease(expired, "ann", "t1", 7, true)), "stale or unauthorized workspace lease");
  EXPECT_EQ(error_of(check_lease(expired, "ann", "t1", 7, false)), "");
  // Renaming keeps the old directory and its inode alive, so the new directory at the same path
  // cannot be given the same inode number.
  std::filesystem::rename(r.repo, r.dir / "moved");
  std::filesystem::create_directories(r.repo);
  EXPECT_EQ(error_of(check_lease(r.lease(), "ann", "t1", 7, false)), "repository identity changed");
}

TEST(JuxWorkspaceLeases, AssociatesProcessesAndPendingCreationsOnce) {
  Registry r;
  EXPECT_EQ(error_of(associate_execution_group(r.handle, r.identity, ::getpid())), "");
  // Repeating the association must succeed without a second entry; the lists below hold one pid
  // and one group.
  EXPECT_EQ(error_of(associate_execution_group(r.handle, r.identity, ::getpid())), "");
  Lease lease = r.lease();
  EXPECT_EQ(lease.processes, std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpid())});
  EXPECT_EQ(lease.process_groups, std::vector<std::uint32_t>{static_cast<std::uint32_t>(::getpgrp())});
  EXPECT_TRUE(lease_has_live_processes(lease));
  EXPECT_EQ(error_of(associate_execution_group(r.handle, r.identity, 0)), "execution process is not live");

  EXPECT_EQ(error_of(begin_pending_session(r.handle, r.identity, "c1")), "");
  EXPECT_EQ(error_of(begin_pending_session(r.handle, r.identity, "c1")), "");
  EXPECT_EQ(r.lease().pending_session_creations, std::vector<std::string>{"c1"});
  EXPECT_EQ(error_of(end_pending_session(r.handle, r.identity, "c1")), "");
  EXPECT_TRUE(r.lease().pending_session_creations.empty());
  // The saves made above must leave no `.state-` entry in the storage root; storage.inspect
  // reports such entries as orphan metadata.
  for (const auto& entry : std::filesystem::directory_iterator(r.dir / "state/workspaces"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".state-")) << entry.path();
}

TEST(JuxWorkspaceRegistry, RefusesUnsafeRootsAndAVanishedRegistry) {
  TempDir dir;
  EXPECT_EQ(open_storage_root("relative/root").error().message, "absolute registry path required");
  std::filesystem::create_directories(dir / "real");
  std::filesystem::create_directory_symlink(dir / "real", dir / "link");
  // The link is a parent of the requested root, not the root itself, and is refused all the same.
  EXPECT_FALSE(open_storage_root(dir / "link/root"));
  std::filesystem::create_directories(dir / "wide");
  ::chmod((dir / "wide").c_str(), 0750);
  EXPECT_EQ(open_storage_root(dir / "wide").error().message, "registry must be private and owned by current user");
  EXPECT_EQ(open_beneath(AT_FDCWD, "a/../b", O_RDONLY, 0).error().message, "path traversal rejected");
  EXPECT_EQ(open_beneath(AT_FDCWD, "", O_RDONLY, 0).error().message, "empty relative path");

  auto handle = open_storage_root(dir / "root").value();
  ASSERT_TRUE(load_registry(handle));
  std::filesystem::remove(dir / "root/registry.json");
  // The lock file is still there and marks the root as used, so a missing registry.json counts as
  // a loss. With both files gone, the root is treated as new and the load succeeds.
  auto lost = load_registry(handle);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().message, "durable registry missing; refusing to reset fencing generation");
  std::filesystem::remove(dir / "root/registry.lock");
  EXPECT_TRUE(load_registry(handle));
}

}  // namespace leases_test
}  // namespace
}  // namespace jux::workspace
