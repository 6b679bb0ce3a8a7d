/*
 * Plain value types that hold the supervisor's state in memory, with the functions that turn them
 * into JSON and back. Two structs are document roots, `FoundationState` and `WorkspaceState`; they
 * own their records by value in maps, and links between records are id strings, which nothing here
 * checks. The JSON keys, and which of them may be missing, are set in supervisor_tables.h, so a
 * new field needs an entry there as well.
 */
#pragma once
// The execution supervisor's records: its runtime document (runtime.json) and its storage
// registry (registry.json), and the same records as request arguments and reply data.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"

namespace jux::supervisor_records {

// 16 MiB (16 × 1,024 × 1,024), counted in bytes of JSON text.
inline constexpr std::size_t kMaxRuntimeStateBytes = 16'777'216;
// 8 MiB, half the bound of the runtime document.
inline constexpr std::size_t kMaxRegistryBytes = 8'388'608;
// Records of the four registry maps together that a save accepts.
inline constexpr std::size_t registry_capacity = 4'096;
inline constexpr std::string_view kStateExceedsLimit = "JUX state exceeds limit";
// Given when a registry is too long to load.
inline constexpr std::string_view kRegistryLimitExceeded = "registry limit exceeded";
// Given on a save, both for too many entries and for too many bytes.
inline constexpr std::string_view kRegistryCapacityExceeded = "durable registry capacity exceeded";

// The request that starts a task. The goal may be missing from its JSON; the other two keys may
// not.
struct TaskStart {
  std::string task_id;
  std::string owner;
  std::string goal;
  friend bool operator==(const TaskStart&, const TaskStart&) = default;
};

// A task as the runtime document stores it: the fields of the request, then its progress.
struct TaskRecord {
  std::string task_id;
  std::string owner;
  std::string goal;
  std::string state;
  // Held as a parsed JSON value; no shape is fixed for it here.
  halvo::json::Value checkpoint;
  std::uint64_t resume_count = 0;
  friend bool operator==(const TaskRecord&, const TaskRecord&) = default;
};

// Unlike a `SessionExecution`, a spawn has no optional fields: workspace and fencing token must be
// given.
struct ProcessSpawn {
  std::vector<std::string> argv;
  std::filesystem::path cwd;
  std::string owner;
  std::string task_id;
  std::string workspace_id;
  std::uint64_t fencing_token = 0;
  std::string idempotency_key;
  friend bool operator==(const ProcessSpawn&, const ProcessSpawn&) = default;
};

struct ProcessRecord {
  std::string process_id;
  // The whole request is kept inside the record, so its owner, task and workspace are read from
  // here and not stored twice.
  ProcessSpawn request;
  std::string state;
  std::optional<std::uint32_t> pid;
  std::optional<std::int32_t> exit_code;
  std::optional<std::int32_t> exit_signal;
  // `stdout` and `stderr` are macros in <cstdio>, so these two members are named differently from
  // their JSON keys.
  std::string stdout_text;  // "stdout"
  std::string stderr_text;  // "stderr"
  bool stdout_truncated = false;
  bool stderr_truncated = false;
  friend bool operator==(const ProcessRecord&, const ProcessRecord&) = default;
};

// Used both as a request argument and as a stored record, in two maps of `FoundationState`.
struct SessionExecution {
  std::string device_id;
  std::string agent;
  std::string owner;
  std::string task_id;
  // `record_session_execution` binds a process group only when this and the fencing token are both
  // set.
  std::optional<std::string> workspace_id;    // left out when none
  std::optional<std::uint64_t> fencing_token;  // left out when none
  friend bool operator==(const SessionExecution&, const SessionExecution&) = default;
};

// The root of runtime.json. `record_session_execution` changes it under the caller's mutex and
// passes it whole to the save callback.
struct FoundationState {
  std::string device_id;
  std::map<std::string, TaskRecord> tasks;
  std::map<std::string, ProcessRecord> processes;
  // Keyed by session id; a second record under the same id replaces the first.
  std::map<std::string, SessionExecution> session_executions;
  std::map<std::string, SessionExecution> pending_session_creations;
  friend bool operator==(const FoundationState&, const FoundationState&) = default;
};

struct StoragePolicy {
  // One day: 24 × 3,600 × 1,000 ms.
  std::uint64_t temporary_retention_ms = 86'400'000;
  // 64 MiB.
  std::uint64_t pressure_bytes = 67'108'864;
  std::uint64_t scan_limit = 32;
  friend bool operator==(const StoragePolicy&, const StoragePolicy&) = default;
};

// One workspace, with the process ids, process groups and pending creations tied to it. The zero
// and false initial values belong to a newly constructed lease.
struct Lease {
  std::string workspace_id;
  std::string owner;
  std::string task_id;
  std::filesystem::path repo;
  std::string repository;
  std::uint64_t repo_device = 0;
  std::uint64_t repo_inode = 0;
  std::uint64_t fencing_token = 0;
  std::uint32_t pid = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  std::string state;
  std::vector<std::string> artifacts;
  std::vector<std::uint32_t> processes;
  bool jux_created = false;
  bool temporary = false;
  std::uint64_t last_activity_at_ms = 0;
  std::vector<std::uint32_t> process_groups;
  std::vector<std::string> pending_session_creations;
  std::optional<std::string> cleanup_name;
  std::uint64_t reclaimed_bytes = 0;
  friend bool operator==(const Lease&, const Lease&) = default;
};

struct Artifact {
  std::string artifact_id;
  std::string workspace_id;
  std::string owner;
  std::string task_id;
  std::string sha256;
  std::uint64_t size_bytes = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t retain_until_ms = 0;
  friend bool operator==(const Artifact&, const Artifact&) = default;
};

// Carries its own fencing token, pid and expiry beside the id of its workspace.
struct Build {
  std::string build_id;
  std::string workspace_id;
  std::string owner;
  std::string task_id;
  std::uint64_t fencing_token = 0;
  std::filesystem::path output_path;
  // Empty until set, so an unset identity stays distinct from a pair of zeros.
  std::optional<std::pair<std::uint64_t, std::uint64_t>> output_identity;
  std::uint32_t process_group = 0;
  std::uint32_t pid = 0;
  std::uint64_t created_at_ms = 0;
  std::uint64_t expires_at_ms = 0;
  std::string state;
  friend bool operator==(const Build&, const Build&) = default;
};

// Names an owner and a task but no workspace, and has no expiry field, unlike `Lease` and `Build`.
struct Reservation {
  std::string reservation_id;
  std::string owner;
  std::string task_id;
  std::uint64_t cpu_count = 0;
  std::uint64_t memory_bytes = 0;
  std::uint64_t disk_bytes = 0;
  std::uint64_t created_at_ms = 0;
  friend bool operator==(const Reservation&, const Reservation&) = default;
};

// The root of registry.json. Only the four maps count towards `registry_capacity`; the counter,
// policy and cursor do not.
struct WorkspaceState {
  std::uint64_t counter = 0;
  StoragePolicy policy;
  std::uint64_t scan_cursor = 0;
  std::map<std::string, Lease> workspaces;
  std::map<std::string, Artifact> artifacts;
  std::map<std::string, Build> builds;
  std::map<std::string, Reservation> reservations;
  friend bool operator==(const WorkspaceState&, const WorkspaceState&) = default;
};

// Whole documents: decoding refuses text over the document's bound, encoding refuses a
// document that would exceed it (and, for the registry, more than 4,096 entries).
halvo::Result<FoundationState> decode_runtime_state(std::string_view text);
halvo::Result<std::string> encode_runtime_state(const FoundationState& state);
halvo::Result<WorkspaceState> decode_registry(std::string_view text);
// Fails without writing anything: the caller gets either the complete text or an error.
halvo::Result<std::string> encode_registry(const WorkspaceState& state);

// Request arguments, already parsed (errors carry no position).
halvo::Result<TaskStart> decode_task_start(const halvo::json::Value& args);
halvo::Result<ProcessSpawn> decode_process_spawn(const halvo::json::Value& args);
halvo::Result<SessionExecution> decode_session_execution(const halvo::json::Value& execution);

// The writer form of one record, and its value form for reply data (keys in byte order).
template <class Record>
halvo::Result<std::string> encode_record(const Record& record);
// Both templates are available only for the record types instantiated in supervisor_records.cpp.
template <class Record>
halvo::Result<halvo::json::Value> record_to_json_value(const Record& record);

}  // namespace jux::supervisor_records
