#include "jux/workspace/git_probe.h"

#include <sys/stat.h>

#include <set>
#include <sstream>
#include <vector>

#include "foundation/child_process.h"
#include "jux/workspace/operations.h"

namespace jux::workspace {
namespace {

ProtocolError git_unprovable() { return ProtocolError::conflict("cannot prove Git workspace status"); }

// No fsmonitor, no untracked cache, no global or system configuration, no prompts, a minimal
// environment. Command-line settings reach the git processes that status starts inside
// submodules too, so the overrides given here hold there as well.
halvo::ChildSpec git_probe_command(const std::string& repo, const std::vector<std::string>& tail) {
  halvo::ChildSpec command;
  command.program = "git";
  command.args = {"-c", "core.fsmonitor=false", "-c", "core.untrackedCache=false", "-C", repo};
  command.args.insert(command.args.end(), tail.begin(), tail.end());
  command.environment = std::vector<std::string>{"PATH=/usr/bin:/bin",         "LC_ALL=C",
                                              "GIT_CONFIG_NOSYSTEM=1",      "GIT_CONFIG_GLOBAL=/dev/null",
                                              "GIT_TERMINAL_PROMPT=0",      "HOME=/nonexistent",
                                              "GIT_OPTIONAL_LOCKS=0"};
  return command;
}

RegistryOutcome<halvo::CompletedChild> run_git_probe(halvo::ChildSpec command, std::size_t max_output) {
  auto run = halvo::run_child(std::move(command), "", {.deadline = kGitProbeDeadline, .max_output_bytes = max_output});
  if (!run) return std::unexpected(io_failure(run.error()));
  if (run->timed_out || run->output_truncated) return std::unexpected(git_unprovable());
  return std::move(*run);
}

// Reading configuration runs nothing: the names of the filter drivers one repository defines.
RegistryOutcome<std::set<std::string>> filter_drivers_of(const std::string& repo) {
  auto listed = HALVO_TRY(run_git_probe(
      git_probe_command(repo, {"config", "--name-only", "--get-regexp", "^filter\\."}), kGitProbeOutputBytes));
  if (!listed.exit.success() && listed.exit.exit_code != 1) return std::unexpected(git_unprovable());
  std::set<std::string> drivers;
  std::istringstream names(listed.standard_output);
  for (std::string key; std::getline(names, key);) {
    auto last = key.rfind('.');
    if (last == std::string::npos || last <= 7) continue;
    std::string driver = key.substr(7, last - 7);
    // A name with '=' could not be overridden on the command line.
    if (driver.find('=') != std::string::npos) return std::unexpected(git_unprovable());
    drivers.insert(std::move(driver));
  }
  return drivers;
}

// The checked-out submodules of one repository: its index's gitlinks that have a .git of their own
// (only those does status look inside).
RegistryOutcome<std::vector<std::string>> checked_out_submodules(const std::string& repo) {
  auto listed =
      HALVO_TRY(run_git_probe(git_probe_command(repo, {"ls-files", "-z", "--stage"}), kGitProbeIndexBytes));
  if (!listed.exit.success()) return std::unexpected(git_unprovable());
  std::vector<std::string> found;
  const std::string& out = listed.standard_output;
  for (std::size_t start = 0; start < out.size();) {
    auto end = out.find('\0', start);
    if (end == std::string::npos) end = out.size();
    std::string_view entry(out.data() + start, end - start);
    start = end + 1;
    auto tab = entry.find('\t');
    if (!entry.starts_with("160000 ") || tab == std::string_view::npos) continue;
    std::string path = repo + "/" + std::string(entry.substr(tab + 1));
    struct stat st{};
    if (::lstat((path + "/.git").c_str(), &st) == 0) found.push_back(std::move(path));
  }
  return found;
}

// Every filter driver named in the repository or any checked-out submodule below it.
RegistryOutcome<void> collect_drivers(const std::string& repo, std::size_t depth, std::size_t& visited,
                                      std::set<std::string>& drivers) {
  auto own = HALVO_TRY(filter_drivers_of(repo));
  drivers.insert(own.begin(), own.end());
  for (const auto& submodule : HALVO_TRY(checked_out_submodules(repo))) {
    if (depth + 1 > kGitProbeSubmoduleDepth || ++visited > kGitProbeSubmodules)
      return std::unexpected(git_unprovable());
    HALVO_TRY_STATUS(collect_drivers(submodule, depth + 1, visited, drivers));
  }
  return {};
}

}  // namespace

RegistryOutcome<bool> git_reports_changes(const std::string& repo) {
  std::set<std::string> drivers;
  std::size_t visited = 0;
  HALVO_TRY_STATUS(collect_drivers(repo, 0, visited, drivers));
  std::vector<std::string> overrides;
  for (const auto& driver : drivers)
    for (const char* field : {"clean=", "smudge=", "process=", "required=false"})
      overrides.insert(overrides.end(), {"-c", "filter." + driver + "." + field});
  auto command = git_probe_command(
      repo, {"--no-optional-locks", "status", "--porcelain=v1", "--untracked-files=all", "--ignored"});
  command.args.insert(command.args.begin(), overrides.begin(), overrides.end());
  auto status = HALVO_TRY(run_git_probe(std::move(command), kGitProbeOutputBytes));
  if (!status.exit.success()) return std::unexpected(git_unprovable());
  return !status.standard_output.empty();
}

}  // namespace jux::workspace
