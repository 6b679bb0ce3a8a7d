#pragma once
// A workspace lease written straight into a supervisor's registry, for the process tests.

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "jux/supervisor_records/supervisor_records.h"
#include "jux/workspace/leases.h"

namespace jux::foundation_supervisor::test_leases {

// A private directory with an active lease "w1" (token 7) of ann's task "t1" on `repo`.
inline void grant_lease(const std::string& state_dir, const std::string& repo) {
  std::filesystem::create_directories(repo);
  for (const std::string& directory : {state_dir, state_dir + "/workspaces"}) {
    ::mkdir(directory.c_str(), 0700);
    ::chmod(directory.c_str(), 0700);
  }
  struct stat info{};
  if (::stat(repo.c_str(), &info) != 0) return;
  supervisor_records::WorkspaceState registry;
  registry.counter = 7;
  registry.workspaces["w1"] = supervisor_records::Lease{
      .workspace_id = "w1", .owner = "ann", .task_id = "t1", .repo = std::filesystem::canonical(repo),
      .repository = "repo", .repo_device = info.st_dev, .repo_inode = info.st_ino, .fencing_token = 7,
      .created_at_ms = workspace::now_ms(), .expires_at_ms = workspace::now_ms() + 3'600'000, .state = "active"};
  std::string path = state_dir + "/workspaces/registry.json";
  std::ofstream(path, std::ios::binary) << supervisor_records::encode_registry(registry).value();
  ::chmod(path.c_str(), 0600);
}

}  // namespace jux::foundation_supervisor::test_leases
