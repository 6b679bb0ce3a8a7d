/*
 * Carries out the workspace, build, artifact, storage and resource operations that a caller names
 * by string, working on a registry state held in memory. forward_workspace_op loads that state,
 * dispatch_workspace_op picks the handler, and the state is written back once the handler
 * succeeds, so an error normally leaves the stored registry as it was. workspace_cleanup differs:
 * it also saves midway, so that an interrupted removal can be taken up again. Builds and artifacts
 * are made under a lease and copy its owner and task, and acquiring or releasing a workspace looks
 * at the builds before it changes the lease.
 */
#include "jux/workspace/operations.h"

#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/utf8.h"
#include "jux/tolv/uuid.h"
#include "jux/tolv_records/protocol.h"
#include "jux/workspace/git_probe.h"
#include "jux/workspace/leases.h"
#include "jux/workspace/storage.h"

namespace jux::workspace {
namespace {

using halvo::json::Value;
using supervisor_records::Artifact;
using supervisor_records::Build;
using supervisor_records::Reservation;
using Outcome = RegistryOutcome<Value>;


// Handlers often call this after they have changed the state. A record that cannot be converted
// becomes an internal error, and forward_workspace_op then returns without saving that change.
template <class Record>
Outcome reply(const Record& record) {
  auto value = supervisor_records::record_to_json_value(record);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

// A missing key and a value that is not a boolean both count as false, so the string "true" does
// not switch a flag on.
bool flag(const Value& args, std::string_view key) {
  const Value* value = args.find(key);
  return value && value->is_bool() && value->as_bool();
}

// One path equals the other or lies inside it, component by component.
bool contains_either(const std::string& a, const std::string& b) {
  // The character after the shared prefix must be a slash, so "/srv/a" holds "/srv/a/b" but not
  // "/srv/ab". Root needs its own case: for outer "/" and inner "/srv" the character at index 1 is
  // "s", and the general test would fail. The equality test comes first, so the index is reached
  // with a longer inner path.
  auto inside = [](const std::string& outer, const std::string& inner) {
    if (outer == "/") return true;
    return inner == outer || (inner.starts_with(outer) && inner[outer.size()] == '/');
  };
  return inside(a, b) || inside(b, a);
}

// Either condition is enough: an unexpired build is live even if its process has ended, and an
// expired one stays live while its process or group still runs.
bool build_live(const Build& build, std::uint64_t now) { return now < build.expires_at_ms || build_alive(build); }

// Decides whether a lease still blocks others from its directory. An expired or released lease
// goes on blocking while a session creation is pending or an attached process or group is alive.
bool holds_directory(const Lease& lease) {
  if (lease.state == "active" || !lease.pending_session_creations.empty()) return true;
  if (std::any_of(lease.processes.begin(), lease.processes.end(), [](std::uint32_t p) { return pid_alive(p); }))
    return true;
  // workspace_acquire records the owner pid as a group when it leads one, without adding it to the
  // processes. That group is skipped here unless the pid is also listed as a process. Otherwise a
  // lease held for supervisor 500, with groups {500} and no processes, would block its directory
  // after release for as long as the supervisor ran.
  bool own_listed = std::find(lease.processes.begin(), lease.processes.end(), lease.pid) != lease.processes.end();
  return std::any_of(lease.process_groups.begin(), lease.process_groups.end(), [&](std::uint32_t g) {
    return (g != lease.pid || own_listed) && group_alive(g);
  });
}

// The workspace id argument: the registry's 1 to 4,096-byte rule, for every operation.
RegistryOutcome<std::string> workspace_id_arg(const Value& args) { return required_str_arg(args, "workspace_id"); }

// The pointer leads to the entry inside the state, so a write through it changes the registry
// state itself. Take a copy first when a later step may still fail.
RegistryOutcome<Lease*> find_lease(WorkspaceState& state, const std::string& id) {
  auto found = state.workspaces.find(id);
  if (found == state.workspaces.end()) return std::unexpected(ProtocolError::not_found("workspace not found"));
  return &found->second;
}

// The range is tested before the value is narrowed to 32 bits, so a large number cannot turn into
// some other process id. Null, a wrong type, an id out of range and a dead process all give the
// same error.
RegistryOutcome<std::uint32_t> live_pid(const Value* value) {
  if (!value || value->type() != Value::Type::unsigned_integer || value->as_unsigned() < 1 ||
      value->as_unsigned() > kMaxPid || !pid_alive(static_cast<std::int64_t>(value->as_unsigned())))
    return std::unexpected(ProtocolError::bad_request("owner process is not live"));
  return static_cast<std::uint32_t>(value->as_unsigned());
}

// realpath needs the whole path to exist and returns one spelling of it. The overlap tests compare
// text, so paths must pass through here before they are stored or compared.
RegistryOutcome<std::string> canonical(const std::string& path) {
  char resolved[PATH_MAX];
  if (!::realpath(path.c_str(), resolved)) return std::unexpected(errno_io());
  return std::string(resolved);
}

// Makes an empty directory with a random name in the registry's temporary area. mkdirat fails if
// the name exists, so an existing directory is never taken over.
RegistryOutcome<std::string> create_temporary_workspace(const RegistryHandle& handle) {
  std::string name = tolv::random_uuid_hyphenated();
  auto area = open_beneath(handle.root.get(), "temporary", O_RDONLY | O_DIRECTORY, 0);
  if (!area) return std::unexpected(io_failure(area.error()));
  if (::mkdirat(area->get(), name.c_str(), 0700) != 0) return std::unexpected(errno_io());
  if (auto checked = ensure_private_dir(area->get(), name); !checked) return std::unexpected(io_failure(checked.error()));
  // Syncing the parent makes the new directory entry durable before a lease can refer to it.
  if (::fsync(area->get()) != 0) return std::unexpected(errno_io());
  return handle.path + "/temporary/" + name;
}

// Grants a lease in a fixed order: settle the directory, refuse conflicts with builds and other
// leases, check pid and duration, then take a token and store the record. The argument checks come
// before the token, so a refused request does not use one up.
Outcome workspace_acquire(const RegistryHandle& handle, const Value& args, WorkspaceState& state) {
  std::string workspace_id;
  if (const Value* id = args.find("workspace_id"); id && id->is_string())
    workspace_id = id->as_string();
  else
    workspace_id = tolv::random_uuid_hyphenated();
  std::string owner = HALVO_TRY(required_str_arg(args, "owner"));
  std::string task_id = HALVO_TRY(required_str_arg(args, "task_id"));
  bool create = flag(args, "create");
  bool temporary = flag(args, "temporary");
  std::string path;
  if (create) {
    // The mere presence of "path" or "repo" is refused here, whatever its value, because a created
    // workspace gets its location from the registry.
    if (!temporary || args.find("path") || args.find("repo"))
      return std::unexpected(ProtocolError::bad_request("creation requires temporary=true and no existing path"));
    path = HALVO_TRY(create_temporary_workspace(handle));
  } else {
    if (temporary) return std::unexpected(ProtocolError::bad_request("existing paths cannot be temporary"));
    // "path" wins when both keys are present. If it is not a string the request fails, with no
    // fallback to "repo".
    const Value* chosen = args.find("path") ? args.find("path") : args.find("repo");
    if (!chosen || !chosen->is_string()) return std::unexpected(ProtocolError::bad_request("path required"));
    path = chosen->as_string();
  }
  std::string repository = "local";
  if (const Value* label = args.find("repository"); label && label->is_string()) repository = label->as_string();
  if (auto valid = validate_absolute_path(path); !valid) return std::unexpected(io_failure(valid.error()));
  // The canonical text is what gets stored and compared, so "/srv//a" and "/srv/a" meet as the
  // same path in contains_either.
  std::string repo = HALVO_TRY(canonical(path));
  struct stat info{};
  if (::stat(repo.c_str(), &info) != 0) return std::unexpected(errno_io());
  if (!S_ISDIR(info.st_mode)) return std::unexpected(ProtocolError::bad_request("repo must be a directory"));

  std::uint64_t now = now_ms();
  // holds_directory does not look at builds, so this loop covers a lease that has lapsed while a
  // build under it is still live. Such a build blocks both the reuse of its workspace id and any
  // directory that overlaps its workspace.
  for (const auto& [id, build] : state.builds) {
    if (build.state != "active" || !build_live(build, now)) continue;
    auto lease = state.workspaces.find(build.workspace_id);
    if (lease != state.workspaces.end() &&
        (lease->second.workspace_id == workspace_id || contains_either(lease->second.repo.native(), repo)))
      return std::unexpected(ProtocolError::conflict("workspace still has an active build process"));
  }
  // This must run before the conflict loop, since holds_directory treats every "active" lease as
  // blocking. A lease past its expiry with live processes keeps its active state and therefore
  // still conflicts.
  for (auto& [id, lease] : state.workspaces)
    if (lease.state == "active" && now >= lease.expires_at_ms && !lease_has_live_processes(lease))
      lease.state = "expired";
  for (const auto& [id, lease] : state.workspaces) {
    if (!holds_directory(lease)) continue;
    // Device and inode catch one directory reached under two unrelated paths, such as a bind
    // mount, which the text comparison would miss.
    bool same = lease.repo_device == info.st_dev && lease.repo_inode == info.st_ino;
    if (id == workspace_id || same || contains_either(lease.repo.native(), repo))
      return std::unexpected(ProtocolError::conflict("workspace already leased; expiry never revokes a live process"));
  }
  // A created workspace without a pid has no owner process: it lives by its expiry and its
  // executions. An adopted directory is otherwise held for the supervisor itself, so its lease
  // never expires away from a running supervisor.
  std::uint32_t pid = 0;
  const Value* given = args.find("pid");
  if (create) {
    if (given) pid = HALVO_TRY(live_pid(given));
  } else {
    const Value supervisor(static_cast<std::uint64_t>(::getpid()));
    // For an adopted directory, a pid that is missing or not an unsigned integer is replaced by
    // this process's own. For a created workspace, a pid that is present has to pass live_pid
    // itself.
    pid = HALVO_TRY(live_pid(given && given->type() == Value::Type::unsigned_integer ? given : &supervisor));
  }
  std::uint64_t duration = HALVO_TRY(lease_duration_ms(args));
  // Tokens only grow, and the counter stops at its maximum instead of wrapping, so no two grants
  // share a token. If a workspace was granted with token 7 and is later granted again with 8, the
  // earlier holder can be told apart from the new one.
  if (state.counter == UINT64_MAX) return std::unexpected(ProtocolError::conflict("fencing token exhausted"));
  std::uint64_t token = ++state.counter;
  // The clock is read again so that the duration runs from the grant and not from before the
  // conflict checks.
  now = now_ms();
  Lease lease{.workspace_id = workspace_id,
              .owner = owner,
              .task_id = task_id,
              .repo = repo,
              .repository = repository,
              .repo_device = static_cast<std::uint64_t>(info.st_dev),
              .repo_inode = static_cast<std::uint64_t>(info.st_ino),
              .fencing_token = token,
              .pid = pid,
              .created_at_ms = now,
              .expires_at_ms = now + duration,
              .state = "active",
              .jux_created = create,
              .temporary = temporary,
              .last_activity_at_ms = now};
  // The group is recorded only when the process leads it. The group of a non-leader is named after
  // another process and may hold unrelated ones, which would keep the lease alive. Pid 0 stands
  // for no owner process.
  if (pid != 0 && ::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid)) lease.process_groups.push_back(pid);
  // A former record under the same id is overwritten here. The loop above has already refused the
  // request if that record still held its directory.
  state.workspaces[workspace_id] = lease;
  return reply(lease);
}

// The new expiry counts from now and is not added to the old one, so a touch can also shorten a
// lease: with 50,000 ms left, a touch with lease_ms 10,000 leaves 10,000.
Outcome workspace_touch(const Value& args, WorkspaceState& state) {
  Lease* lease = HALVO_TRY(find_lease(state, HALVO_TRY(workspace_id_arg(args))));
  HALVO_TRY_STATUS(lease_from_args(*lease, args, true));
  // The changes go into a copy, so an invalid duration leaves the stored lease untouched,
  // including its activity time.
  Lease changed = *lease;
  changed.last_activity_at_ms = now_ms();
  std::uint64_t duration = HALVO_TRY(lease_duration_ms(args));
  changed.expires_at_ms = now_ms() + duration;
  *lease = changed;
  return reply(*lease);
}

// The lease is checked without requiring it to be live, so a holder can still release it after it
// has run out. The record stays in the state with a new status, where status and cleanup can find
// it.
Outcome workspace_release(const Value& args, WorkspaceState& state) {
  const Value* raw = args.find("workspace_id");
  std::string wanted = raw && raw->is_string() ? raw->as_string() : std::string();
  std::uint64_t now = now_ms();
  for (const auto& [id, build] : state.builds)
    if (build.workspace_id == wanted && build.state == "active" && build_live(build, now))
      return std::unexpected(ProtocolError::conflict("workspace still has an active build"));
  Lease* lease = HALVO_TRY(find_lease(state, HALVO_TRY(workspace_id_arg(args))));
  HALVO_TRY_STATUS(lease_from_args(*lease, args, false));
  // Pending creations and single processes block the release, but process groups are not
  // consulted. A live group still counts in holds_directory when someone next asks for the
  // directory.
  if (!lease->pending_session_creations.empty() ||
      std::any_of(lease->processes.begin(), lease->processes.end(), [](std::uint32_t p) { return pid_alive(p); }))
    return std::unexpected(ProtocolError::conflict("workspace has unresolved or attached live execution processes"));
  lease->state = "released";
  lease->last_activity_at_ms = now_ms();
  return reply(*lease);
}

// The common start of status, inspect and cleanup; none when the lease is already deleted.
struct Started {
  // A copy, so that cleanup can prepare changes and write them back to the state at points of its
  // own choosing.
  Lease copy;
  // Kept as an outcome and not unwrapped, because a refusal means different things to the two
  // callers: status reports its message as the reason, while cleanup returns it as the error.
  RegistryOutcome<std::vector<FileProof>> eligibility;
};

// deleted_reply is filled only when the result is empty, and the caller must then return it as the
// whole answer. The token check asks for identity alone, so released and expired leases get
// through.
RegistryOutcome<std::optional<Started>> common_start(const RegistryHandle& handle, const Value& args,
                                                     WorkspaceState& state, Value& deleted_reply) {
  Lease* lease = HALVO_TRY(find_lease(state, HALVO_TRY(workspace_id_arg(args))));
  HALVO_TRY_STATUS(check_fencing_token(*lease, args));
  Lease copy = *lease;
  // This comes before the eligibility check because a deleted workspace has no directory left to
  // examine. It also makes a repeated cleanup succeed, with zero bytes reclaimed.
  if (copy.state == "deleted") {
    Value record = HALVO_TRY(reply(copy));
    deleted_reply = Value::object(
        {{"workspace", std::move(record)}, {"deleted", true}, {"cleanup_eligible", false}, {"reclaimed_bytes", 0u}});
    return std::nullopt;
  }
  auto eligibility = cleanup_eligibility(handle, state, copy);
  return Started{std::move(copy), std::move(eligibility)};
}

// Serves both status and inspect. Eligibility is worked out as it is for cleanup, but a refusal
// becomes part of the report instead of failing the call.
Outcome workspace_status(const RegistryHandle& handle, const Value& args, WorkspaceState& state) {
  Value deleted;
  auto started = HALVO_TRY(common_start(handle, args, state, deleted));
  if (!started) return deleted;
  const Lease& lease = started->copy;
  bool eligible = started->eligibility.has_value();
  // For a created workspace, dirty means not eligible for cleanup, whatever the reason. For an
  // adopted one git is asked, and a failure there fails the whole request.
  bool dirty = lease.jux_created ? !eligible : HALVO_TRY(git_reports_changes(lease.repo.native()));
  std::uint64_t now = now_ms();
  Value report = HALVO_TRY(inspect_storage(handle, state));
  Value record = HALVO_TRY(reply(lease));
  // "expired" and "active" can both be true, when a lease has passed its expiry but still has live
  // processes. "process_alive" looks at the owner pid alone, so it is false for a workspace
  // created without one.
  return Value::object({
      {"workspace", std::move(record)},
      {"expired", now >= lease.expires_at_ms},
      {"process_alive", pid_alive(lease.pid)},
      {"dirty", dirty},
      {"active", now < lease.expires_at_ms || lease_has_live_processes(lease)},
      {"cleanup_eligible", eligible},
      {"deleted", false},
      {"reason", eligible ? Value() : Value(started->eligibility.error().message)},
      {"accounting", std::move(report)},
  });
}

// Used on directories as well as files: syncing a directory is what makes the renames, creations
// and removals inside it durable.
RegistryOutcome<void> sync(int fd) {
  if (::fsync(fd) != 0) return std::unexpected(errno_io());
  return {};
}

RegistryOutcome<halvo::UniqueFd> open_area(const RegistryHandle& handle, const std::string& name) {
  auto area = open_beneath(handle.root.get(), name, O_RDONLY | O_DIRECTORY, 0);
  if (!area) return std::unexpected(io_failure(area.error()));
  return std::move(*area);
}

// Identity and content must both match. A file replaced by an identical copy fails on its inode,
// and one edited in place to the same length fails on its hash.
bool same_proof(const FileProof& proof, const struct stat& info, const Proven& proven) {
  return static_cast<std::uint64_t>(info.st_dev) == proof.device &&
         static_cast<std::uint64_t>(info.st_ino) == proof.inode && proven.size == proof.size &&
         proven.sha256 == proof.sha256;
}

// The identity and the hash come from one descriptor, so they describe the same file even if the
// name is pointed elsewhere in between.
RegistryOutcome<std::pair<struct stat, Proven>> open_and_prove(int directory, const std::string& name) {
  auto file = open_beneath(directory, name, O_RDONLY, 0);
  if (!file) return std::unexpected(io_failure(file.error()));
  struct stat info{};
  if (::fstat(file->get(), &info) != 0) return std::unexpected(errno_io());
  Proven proven = HALVO_TRY(prove_file(file->get()));
  return std::pair{info, proven};
}

// Removes a created workspace in steps that can be resumed: save a quarantine name, move the
// directory there, delete the proven files one by one, then remove the emptied tree. A rerun finds
// cleanup_name already set and goes on from where the directory now is. Any mismatch or newly live
// process stops the work and leaves what remains in place.
Outcome workspace_cleanup(const RegistryHandle& handle, const Value& args, WorkspaceState& state) {
  Value deleted;
  auto started = HALVO_TRY(common_start(handle, args, state, deleted));
  if (!started) return deleted;
  Lease copy = std::move(started->copy);
  if (!started->eligibility) return std::unexpected(started->eligibility.error());
  auto temporary = HALVO_TRY(open_area(handle, "temporary"));
  auto quarantine = HALVO_TRY(open_area(handle, "quarantine"));
  if (!copy.cleanup_name) {
    HALVO_TRY_STATUS(cleanup_eligibility(handle, state, copy));
    copy.cleanup_name = tolv::random_uuid_hyphenated();
    copy.state = "quarantined";
    state.workspaces[copy.workspace_id] = copy;
    // The quarantine name has to be stored before the rename. If the process stopped between the
    // two in the other order, the registry would not know where the directory had gone.
    HALVO_TRY_STATUS(save_registry(handle, state));
  }
  HALVO_TRY_STATUS(cleanup_eligibility(handle, state, copy));
  auto custody = HALVO_TRY(open_workspace_custody(handle, copy));
  if (!custody.quarantined) {
    std::string name = copy.repo.filename().native();
    if (name.empty() || !halvo::is_valid_utf8(name))
      return std::unexpected(ProtocolError::conflict("invalid temporary name"));
    // The rename refuses an existing target, so nothing already in quarantine is overwritten. It
    // changes two directories, and both are synced afterwards.
    HALVO_TRY_STATUS(rename_noreplace(temporary.get(), name, quarantine.get(), *copy.cleanup_name));
    HALVO_TRY_STATUS(sync(temporary.get()));
    HALVO_TRY_STATUS(sync(quarantine.get()));
  }
  // The proofs are taken afresh after the move, so the list of files to delete describes the tree
  // as it stands in quarantine.
  auto proofs = HALVO_TRY(cleanup_eligibility(handle, state, copy));
  auto directory = HALVO_TRY(open_disposable_workspace(handle, copy));
  std::uint64_t total = 0, allocated = 0;
  for (const auto& proof : proofs) {
    total += proof.size;  // bounded by the scan's 64 MiB
    // Allocated sizes are not covered by the scan's bound, so this sum stops at the maximum
    // instead of wrapping.
    allocated = allocated > UINT64_MAX - proof.allocated ? UINT64_MAX : allocated + proof.allocated;
  }
  for (const auto& proof : proofs) {
    if (lease_has_live_processes(copy))
      return std::unexpected(ProtocolError::conflict("execution became live during cleanup"));
    // Proof paths are relative to the workspace: "src/a.txt" splits into parent "src" and name
    // "a.txt", while "a.txt" has an empty parent and uses the workspace directory itself.
    std::filesystem::path relative(proof.path);
    std::string parent_path = relative.parent_path().native();
    halvo::UniqueFd parent;
    if (parent_path.empty()) {
      // The descriptor is duplicated so that parent can close its own at the end of each pass
      // while directory stays open for the next file.
      parent.reset(::fcntl(directory.get(), F_DUPFD_CLOEXEC, 0));
      if (!parent) return std::unexpected(errno_io());
    } else {
      auto opened = open_beneath(directory.get(), parent_path, O_RDONLY | O_DIRECTORY, 0);
      if (!opened) return std::unexpected(io_failure(opened.error()));
      parent = std::move(*opened);
    }
    std::string name = relative.filename().native();
    if (!halvo::is_valid_utf8(name)) return std::unexpected(ProtocolError::conflict("invalid entry name"));
    auto [before, proven] = HALVO_TRY(open_and_prove(parent.get(), name));
    if (!same_proof(proof, before, proven))
      return std::unexpected(ProtocolError::conflict("workspace changed during cleanup"));
    std::string capture = ".entry-" + tolv::random_uuid_hyphenated();
    // Moving the file to a random name in quarantine first means that the deletion concerns one
    // entry that can be checked, not a name in the tree that may come to mean something else.
    HALVO_TRY_STATUS(rename_noreplace(parent.get(), name, quarantine.get(), capture));
    HALVO_TRY_STATUS(sync(parent.get()));
    HALVO_TRY_STATUS(sync(quarantine.get()));
    // The name could have changed between the first proof and the rename, so the entry that was
    // really moved is proven again. If it differs, it is kept under its capture name and not
    // deleted.
    auto captured = open_and_prove(quarantine.get(), capture);
    if (!captured || !same_proof(proof, captured->first, captured->second))
      return std::unexpected(ProtocolError::conflict("substituted inode retained in quarantine; no bytes reclaimed"));
    // Proving the file takes time, so liveness is tested once more just before the removal that
    // cannot be undone.
    if (lease_has_live_processes(copy))
      return std::unexpected(ProtocolError::conflict("execution became live; captured file retained"));
    HALVO_TRY_STATUS(unlink_entry(quarantine.get(), capture, false));
    HALVO_TRY_STATUS(sync(quarantine.get()));
  }
  HALVO_TRY_STATUS(remove_directory_tree(directory.get(), 0));
  directory.reset();
  {
    // Opens the quarantine name anew and compares it with the device and inode recorded at
    // acquisition, which a rename leaves unchanged. The final removal goes by name, so the name
    // must still lead to the leased directory.
    auto moved = open_beneath(quarantine.get(), *copy.cleanup_name, O_RDONLY | O_DIRECTORY, 0);
    if (!moved) return std::unexpected(io_failure(moved.error()));
    struct stat info{};
    if (::fstat(moved->get(), &info) != 0) return std::unexpected(errno_io());
    if (info.st_dev != copy.repo_device || info.st_ino != copy.repo_inode)
      return std::unexpected(ProtocolError::conflict("quarantine identity changed"));
  }
  HALVO_TRY_STATUS(unlink_entry(quarantine.get(), *copy.cleanup_name, true));
  HALVO_TRY_STATUS(sync(quarantine.get()));
  copy.state = "deleted";
  // The lease adds this run's bytes to its stored total and stops at the maximum, while the reply
  // below reports this run alone.
  copy.reclaimed_bytes = copy.reclaimed_bytes > UINT64_MAX - total ? UINT64_MAX : copy.reclaimed_bytes + total;
  state.workspaces[copy.workspace_id] = copy;
  return Value::object({{"workspace_id", copy.workspace_id},
                        {"deleted", true},
                        {"reclaimed_bytes", total},
                        {"reclaimed_allocated_bytes", allocated},
                        {"before_bytes", total},
                        {"after_bytes", 0u}});
}

// All three values are required and the policy is replaced as a whole. Zero is refused for each of
// them, and the upper limits are themselves allowed.
Outcome storage_configure(const Value& args, WorkspaceState& state) {
  std::uint64_t retention = HALVO_TRY(require_u64(args, "temporary_retention_ms"));
  std::uint64_t pressure = HALVO_TRY(require_u64(args, "pressure_bytes"));
  std::uint64_t limit = HALVO_TRY(require_u64(args, "scan_limit"));
  if (retention < 1 || retention > kMaxRetentionMs || pressure < 1 || pressure > kMaxPressureBytes || limit < 1 ||
      limit > kMaxScanLimit)
    return std::unexpected(ProtocolError::bad_request("storage policy outside bounded range"));
  state.policy = {retention, pressure, limit};
  return reply(state.policy);
}

Outcome storage_inspect(const RegistryHandle& handle, WorkspaceState& state) {
  Value report = HALVO_TRY(inspect_storage(handle, state));
  // Successive inspections move the cursor on by the scan limit and wrap at the modulus: from 10
  // below the modulus, a limit of 25 leads to 15, given a modulus above 15. workspace_status uses
  // the same report without this step.
  auto cursor = static_cast<std::uint32_t>(state.scan_cursor) + static_cast<std::uint32_t>(state.policy.scan_limit);
  state.scan_cursor = cursor % kScanCursorModulus;
  return report;
}

// The output path with its missing tail re-appended to the canonical first existing ancestor.
RegistryOutcome<std::filesystem::path> resolve_output(const std::string& given) {
  std::filesystem::path current(given);
  std::vector<std::filesystem::path> tail;
  for (;;) {
    struct stat info{};
    // lstat also succeeds on a symbolic link whose target is missing, so the walk stops at the
    // link and canonical then fails, instead of the link being treated as a missing part.
    if (::lstat(current.c_str(), &info) == 0) break;
    // A missing path that ends in a slash has no file name and is refused here.
    if (!current.has_filename())
      return std::unexpected(ProtocolError::bad_request("invalid output path"));
    tail.push_back(current.filename());
    if (!current.has_parent_path() || current.parent_path() == current)
      return std::unexpected(ProtocolError::bad_request("output ancestor missing"));
    current = current.parent_path();
  }
  std::filesystem::path resolved(HALVO_TRY(canonical(current.native())));
  // The tail was gathered from the end backwards, so it is appended in reverse. For "/srv/out/x"
  // with only "/srv" present, it holds x, out and is rebuilt as out/x.
  for (auto part = tail.rbegin(); part != tail.rend(); ++part) resolved /= *part;
  // Root contains every path, so a build holding it would conflict with all other outputs.
  if (resolved == resolved.root_path()) return std::unexpected(ProtocolError::bad_request("root output prohibited"));
  return resolved;
}

// Reserves an output path for a process under a live lease. The build copies the lease's token,
// which later ties it to that one grant of the workspace.
Outcome build_acquire(const Value& args, WorkspaceState& state) {
  Lease* lease = HALVO_TRY(find_lease(state, HALVO_TRY(workspace_id_arg(args))));
  HALVO_TRY_STATUS(lease_from_args(*lease, args, true));
  if (lease->temporary) {
    std::uint64_t leader = HALVO_TRY(require_u64(args, "pid"));
    // getpgid returns -1 for a process that does not exist, so this one comparison demands both a
    // running process and a group leader. In other workspaces the pid may be left out and defaults
    // to this process.
    if (leader < 1 || leader > kMaxPid || ::getpgid(static_cast<pid_t>(leader)) != static_cast<pid_t>(leader))
      return std::unexpected(ProtocolError::bad_request(
          "temporary builds require an explicit live scoped process-group leader PID"));
  }
  std::string output = HALVO_TRY(required_str_arg(args, "output_path"));
  if (auto valid = validate_absolute_path(output); !valid) return std::unexpected(io_failure(valid.error()));
  std::filesystem::path resolved = HALVO_TRY(resolve_output(output));
  std::optional<std::pair<std::uint64_t, std::uint64_t>> identity;
  // If the output does not exist yet there is no identity, and conflicts are then found by path
  // alone.
  if (struct stat info{}; ::stat(resolved.c_str(), &info) == 0)
    identity = std::pair{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino)};
  std::uint64_t now = now_ms();
  for (auto& [id, build] : state.builds) {
    // Stale builds are expired before the conflict test, so a lapsed build with no live process
    // does not block the output. Nested outputs do conflict: an active "/srv/out" refuses
    // "/srv/out/debug".
    if (build.state == "active" && now >= build.expires_at_ms && !build_alive(build)) build.state = "expired";
    // Two spellings of one file or folder (a hard link, a bind mount) are one output.
    const bool same_output = identity && build.output_identity && *identity == *build.output_identity;
    if (build.state == "active" && (same_output || contains_either(build.output_path.native(), resolved.native())))
      return std::unexpected(ProtocolError::conflict("build output leased; live processes are never expired silently"));
  }
  std::uint64_t pid = 0;
  if (const Value* given = args.find("pid"); given && given->type() == Value::Type::unsigned_integer)
    pid = given->as_unsigned();
  else
    pid = static_cast<std::uint64_t>(::getpid());
  if (pid < 1 || pid > kMaxPid || !pid_alive(static_cast<std::int64_t>(pid)))
    return std::unexpected(ProtocolError::bad_request("build process is not live"));
  std::string build_id = tolv::random_uuid_hyphenated();
  now = now_ms();
  // Zero means that the process does not lead a group, so no group is tracked for the build.
  auto group = ::getpgid(static_cast<pid_t>(pid)) == static_cast<pid_t>(pid) ? static_cast<std::uint32_t>(pid) : 0u;
  std::uint64_t duration = HALVO_TRY(lease_duration_ms(args));
  Build build{.build_id = build_id,
              .workspace_id = lease->workspace_id,
              .owner = lease->owner,
              .task_id = lease->task_id,
              .fencing_token = lease->fencing_token,
              .output_path = resolved,
              .output_identity = identity,
              .process_group = group,
              .pid = static_cast<std::uint32_t>(pid),
              .created_at_ms = now,
              .expires_at_ms = now + duration,
              .state = "active"};
  lease->last_activity_at_ms = now;
  state.builds[build_id] = build;
  return reply(build);
}

// Release and status share the lookup and the ownership checks, and differ only in the change of
// state. A fencing token in the arguments is optional, but is checked when given.
Outcome build_release_or_status(bool release, const Value& args, WorkspaceState& state) {
  std::string build_id = HALVO_TRY(required_str_arg(args, "build_id"));
  auto found = state.builds.find(build_id);
  if (found == state.builds.end()) return std::unexpected(ProtocolError::not_found("build not found"));
  Build& build = found->second;
  auto unauthorized = [] { return std::unexpected(ProtocolError::conflict("unauthorized build access")); };
  if (HALVO_TRY(required_str_arg(args, "owner")) != build.owner) return unauthorized();
  if (HALVO_TRY(required_str_arg(args, "task_id")) != build.task_id) return unauthorized();
  Lease* lease = HALVO_TRY(find_lease(state, build.workspace_id));
  if (args.find("fencing_token")) HALVO_TRY_STATUS(check_fencing_token(*lease, args));
  // If the workspace has been granted again since, its lease has a newer token and the build
  // belongs to the earlier grant: a build with token 7 is refused once the lease holds 8.
  if (build.fencing_token != lease->fencing_token)
    return std::unexpected(ProtocolError::conflict("stale build ownership"));
  // The change takes effect even if the process is still running. The reply then has "active"
  // false, and "process_alive" can still be true.
  if (release) build.state = "released";
  std::uint64_t now = now_ms();
  Value record = HALVO_TRY(reply(build));
  return Value::object({{"build_id", build_id},
                        {"build", std::move(record)},
                        {"active", build.state == "active" && build_live(build, now)},
                        {"expired", now >= build.expires_at_ms},
                        {"process_alive", build_alive(build)}});
}

Outcome resource_reserve(const RegistryHandle& handle, const Value& args, WorkspaceState& state) {
  std::string owner = HALVO_TRY(required_str_arg(args, "owner"));
  std::string task_id = HALVO_TRY(required_str_arg(args, "task_id"));
  std::uint64_t cpu = HALVO_TRY(require_u64(args, "cpu_count"));
  std::uint64_t memory = HALVO_TRY(require_u64(args, "memory_bytes"));
  std::uint64_t disk = HALVO_TRY(require_u64(args, "disk_bytes"));
  ResourceBudget budget = HALVO_TRY(resource_budget(handle.root.get()));
  // The totals start at the request and add every held reservation whatever its age, since a
  // reservation counts until it is released. With 2 and 4 CPUs held, a request for 3 makes 9 and
  // is refused under a budget of 8.
  std::uint64_t cpu_total = cpu, memory_total = memory, disk_total = disk;
  // Tests for overflow before adding, because a wrapped sum would look small and pass the budget
  // check. With the total 5 below the maximum, adding 6 returns false.
  auto add = [](std::uint64_t& total, std::uint64_t more) {
    if (total > UINT64_MAX - more) return false;
    total += more;
    return true;
  };
  for (const auto& [id, held] : state.reservations)
    if (!add(cpu_total, held.cpu_count) || !add(memory_total, held.memory_bytes) || !add(disk_total, held.disk_bytes))
      return std::unexpected(ProtocolError::conflict("resource overflow"));
  if (disk_total > budget.disk_bytes || memory_total > budget.memory_bytes || cpu_total > budget.cpu)
    return std::unexpected(ProtocolError::conflict("insufficient resource budget"));
  Reservation reservation{tolv::random_uuid_hyphenated(), owner, task_id, cpu, memory, disk, now_ms()};
  state.reservations[reservation.reservation_id] = reservation;
  return reply(reservation);
}

// Owner and task must both match those of the reservation. The erase comes last and invalidates
// the iterator, which is why the reply is built from the id argument.
Outcome resource_release(const Value& args, WorkspaceState& state) {
  std::string id = HALVO_TRY(required_str_arg(args, "reservation_id"));
  auto found = state.reservations.find(id);
  if (found == state.reservations.end()) return std::unexpected(ProtocolError::not_found("reservation not found"));
  auto unauthorized = [] { return std::unexpected(ProtocolError::conflict("unauthorized reservation release")); };
  if (HALVO_TRY(required_str_arg(args, "owner")) != found->second.owner) return unauthorized();
  if (HALVO_TRY(required_str_arg(args, "task_id")) != found->second.task_id) return unauthorized();
  state.reservations.erase(found);
  return Value::object({{"released", true}, {"reservation_id", id}});
}

// Reads until the end of the file or the limit, retrying interrupted reads and accepting short
// ones. Callers pass one byte more than they allow, so a file that is too large shows up as
// content over the maximum.
RegistryOutcome<std::string> read_descriptor(int fd, std::size_t limit) {
  std::string content;
  char chunk[65'536];
  while (content.size() < limit) {
    ssize_t n = ::read(fd, chunk, std::min(sizeof chunk, limit - content.size()));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::unexpected(errno_io());
    if (n == 0) break;
    content.append(chunk, static_cast<std::size_t>(n));
  }
  return content;
}

// The change time is compared as well, because a program can set the modification time back after
// an edit, while the change time still moves.
bool same_file_times(const struct stat& a, const struct stat& b) {
  return a.st_size == b.st_size && a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
         a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

// Copies a workspace file into the blob area. The content is made durable there before the record
// enters the state, so a saved record does not precede its bytes.
Outcome artifact_register(const RegistryHandle& handle, const Value& args, WorkspaceState& state) {
  Lease* lease = HALVO_TRY(find_lease(state, HALVO_TRY(workspace_id_arg(args))));
  HALVO_TRY_STATUS(lease_from_args(*lease, args, true));
  std::string path = HALVO_TRY(required_str_arg(args, "path"));
  std::string repo = lease->repo.native();
  std::string relative = path;
  if (path.starts_with("/")) {
    if (!(repo == "/" || path == repo || (path.starts_with(repo) && path[repo.size()] == '/')))
      return std::unexpected(ProtocolError::bad_request("artifact outside workspace"));
    // Turns an absolute path into one relative to the workspace: for "/srv/w" the cut is at 7, and
    // "/srv/w/out/a" becomes "out/a". When the path is the workspace itself, min keeps the cut
    // within the string, as substr throws past the end.
    relative = repo == "/" ? path.substr(1) : path.substr(std::min(path.size(), repo.size() + 1));
  }
  halvo::UniqueFd root_dir(::open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!root_dir) return std::unexpected(errno_io());
  halvo::UniqueFd repo_dir;
  if (repo == "/") {
    repo_dir = std::move(root_dir);
  } else {
    // The lookup is relative to the root descriptor, so the leading slash is dropped.
    auto opened = open_beneath(root_dir.get(), repo.substr(1), O_RDONLY | O_DIRECTORY, 0);
    if (!opened) return std::unexpected(io_failure(opened.error()));
    repo_dir = std::move(*opened);
  }
  auto file = open_beneath(repo_dir.get(), relative, O_RDONLY, 0);
  if (!file) return std::unexpected(io_failure(file.error()));
  struct stat before{};
  if (::fstat(file->get(), &before) != 0) return std::unexpected(errno_io());
  // More than one link means that the file has another name, perhaps outside the workspace. The
  // size is tested here so that a huge file is refused before it is read.
  if (!S_ISREG(before.st_mode) || before.st_nlink != 1 || static_cast<std::uint64_t>(before.st_size) > kMaxArtifactBytes)
    return std::unexpected(ProtocolError::bad_request("artifact must be bounded regular file without hardlinks"));
  std::string content = HALVO_TRY(read_descriptor(file->get(), kMaxArtifactBytes + 1));
  struct stat after{};
  if (::fstat(file->get(), &after) != 0) return std::unexpected(errno_io());
  // A file that grew past the limit or was touched during the read is refused, as the content
  // could mix two versions.
  if (content.size() > kMaxArtifactBytes || !same_file_times(before, after))
    return std::unexpected(ProtocolError::conflict("artifact changed while preserving"));
  auto blobs = HALVO_TRY(open_area(handle, "blobs"));
  std::uint64_t held = HALVO_TRY(account_blobs(blobs.get()));
  // The sum stops at the maximum so that it cannot wrap and slip under the area limit. When the
  // area is full the request fails, and no older blob is removed to make room.
  std::uint64_t wanted = held > UINT64_MAX - content.size() ? UINT64_MAX : held + content.size();
  if (wanted > kBlobAreaBytes)
    return std::unexpected(ProtocolError::conflict("artifact storage pressure; preservation never evicted automatically"));
  std::string artifact_id = tolv::random_uuid_hyphenated();
  {
    // O_EXCL ensures that an existing blob is never overwritten. Mode 0600 matters later, because
    // artifact_read rejects a blob with any group or other permission bits.
    auto blob = open_beneath(blobs.get(), artifact_id, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (!blob) return std::unexpected(io_failure(blob.error()));
    std::size_t done = 0;
    while (done < content.size()) {
      ssize_t n = ::write(blob->get(), content.data() + done, content.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::unexpected(errno_io());
      done += static_cast<std::size_t>(n);
    }
    HALVO_TRY_STATUS(sync(blob->get()));
  }
  // Syncing the file does not make its name durable, so the directory is synced too.
  HALVO_TRY_STATUS(sync(blobs.get()));
  std::uint64_t now = now_ms();
  Artifact artifact{artifact_id, lease->workspace_id, lease->owner, lease->task_id, sha256_hex(content),
                    content.size(), now, now + kArtifactRetentionMs};
  lease = HALVO_TRY(find_lease(state, HALVO_TRY(workspace_id_arg(args))));
  lease->artifacts.push_back(artifact_id);
  lease->last_activity_at_ms = now;
  state.artifacts[artifact_id] = artifact;
  return reply(artifact);
}

// Verify and retrieve run the same checks on the stored blob, and differ only in whether the reply
// carries the data.
Outcome artifact_read(bool retrieve, const RegistryHandle& handle, const Value& args, WorkspaceState& state) {
  std::string id = HALVO_TRY(required_str_arg(args, "artifact_id"));
  auto found = state.artifacts.find(id);
  if (found == state.artifacts.end()) return std::unexpected(ProtocolError::not_found("artifact not found"));
  const Artifact& artifact = found->second;
  // The id has already matched a key in the registry, so text that is not a registered id does not
  // become part of a path.
  auto blob = open_beneath(handle.root.get(), "blobs/" + id, O_RDONLY, 0);
  if (!blob) return std::unexpected(io_failure(blob.error()));
  struct stat info{};
  if (::fstat(blob->get(), &info) != 0) return std::unexpected(errno_io());
  // The blob must still look as it did when it was written: a single link, the recorded size and
  // owner-only access. Mode 0600 passes, while 0640 leaves 040 under the mask and is refused.
  if (!S_ISREG(info.st_mode) || info.st_nlink != 1 || (info.st_mode & 077) != 0 ||
      static_cast<std::uint64_t>(info.st_size) != artifact.size_bytes ||
      static_cast<std::uint64_t>(info.st_size) > kMaxArtifactBytes)
    return std::unexpected(ProtocolError::conflict("artifact preservation corrupted"));
  std::string content = HALVO_TRY(read_descriptor(blob->get(), kMaxArtifactBytes + 1));
  blob->reset();
  if (sha256_hex(content) != artifact.sha256) return std::unexpected(ProtocolError::conflict("artifact hash mismatch"));
  if (retrieve)
    return Value::object({{"data", tolv_records::base64_encode(content)}, {"sha256", artifact.sha256}, {"artifact_id", id}});
  return Value::object({{"valid", true}, {"sha256", artifact.sha256}, {"artifact_id", id}});
}

}  // namespace

// The list of names is separate from the chain in dispatch_workspace_op, so a new operation must
// be added to both. One that is only in the list is recognised here but then answered as
// unsupported.
bool is_workspace_op(std::string_view op) {
  return std::find(std::begin(kWorkspaceOperations), std::end(kWorkspaceOperations), op) !=
         std::end(kWorkspaceOperations);
}

// Changes the state in memory and leaves the saving to the caller. Handlers may already have
// changed files on disk by the time this returns.
RegistryOutcome<Value> dispatch_workspace_op(std::string_view op, const RegistryHandle& handle, const Value& args,
                                             WorkspaceState& state) {
  if (op == "workspace.acquire") return workspace_acquire(handle, args, state);
  if (op == "workspace.touch") return workspace_touch(args, state);
  if (op == "workspace.release") return workspace_release(args, state);
  if (op == "workspace.status" || op == "workspace.inspect") return workspace_status(handle, args, state);
  if (op == "workspace.cleanup") return workspace_cleanup(handle, args, state);
  if (op == "storage.inspect") return storage_inspect(handle, state);
  if (op == "storage.configure") return storage_configure(args, state);
  if (op == "artifact.register") return artifact_register(handle, args, state);
  if (op == "artifact.verify") return artifact_read(false, handle, args, state);
  if (op == "artifact.retrieve") return artifact_read(true, handle, args, state);
  if (op == "build.acquire") return build_acquire(args, state);
  if (op == "build.release") return build_release_or_status(true, args, state);
  if (op == "build.status") return build_release_or_status(false, args, state);
  if (op == "resource.reserve") return resource_reserve(handle, args, state);
  if (op == "resource.release") return resource_release(args, state);
  return std::unexpected(ProtocolError::unsupported("unsupported workspace operation"));
}

RegistryOutcome<Value> forward_workspace_op(std::string_view op, const RegistryHandle& handle, const Value& args) {
  auto loaded = load_registry(handle);
  if (!loaded) return std::unexpected(loaded.error());
  auto result = dispatch_workspace_op(op, handle, args, loaded->state);
  // Returning here skips the save, which also drops side changes such as leases marked expired
  // during a refused acquire.
  if (!result) return result;
  // The save follows every successful operation, including those that only report. The result is
  // handed out after it, so a caller is not told of a lease or reservation that could not be
  // stored.
  HALVO_TRY_STATUS(save_registry(handle, loaded->state));
  return result;
}

}  // namespace jux::workspace
