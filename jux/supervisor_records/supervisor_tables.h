/*
 * Maps each record's members to JSON keys at compile time, with one `json_table` overload per
 * type. The `std::type_identity` tag selects the overload without needing an object, and
 * argument-dependent lookup finds it through the record's namespace. Records nest, so a table may
 * rely on others: the one for `FoundationState` needs those for tasks, processes and session
 * executions. The key strings are the stored format, so renaming one affects documents already on
 * disk, while renaming a member does not.
 */
#pragma once
// The JSON tables of the supervisor's records (kept out of supervisor_records.h: record.h is heavy).

#include "foundation/json/record.h"
#include "jux/supervisor_records/supervisor_records.h"

namespace jux::supervisor_records {


constexpr auto json_table(std::type_identity<TaskStart>) {
  using namespace halvo::json;
  using namespace halvo::json;
  // Only the goal is defaulted, so a request with just a task id and an owner is enough.
  return record<TaskStart>("TaskStart", lenient, required("task_id", &TaskStart::task_id),
                           required("owner", &TaskStart::owner), defaulted("goal", &TaskStart::goal));
}

// The goal is required here although `TaskStart` may omit it: a stored task always spells it out,
// even when empty.
constexpr auto json_table(std::type_identity<TaskRecord>) {
  using namespace halvo::json;
  using T = TaskRecord;
  return record<T>("TaskRecord", lenient, required("task_id", &T::task_id), required("owner", &T::owner),
                   required("goal", &T::goal), required("state", &T::state), required("checkpoint", &T::checkpoint),
                   required("resume_count", &T::resume_count));
}

// All seven keys are required, so a request lacking its fencing token or idempotency key is
// refused instead of running with 0 or an empty string.
constexpr auto json_table(std::type_identity<ProcessSpawn>) {
  using namespace halvo::json;
  using P = ProcessSpawn;
  return record<P>("ProcessSpawn", lenient, required("argv", &P::argv), required("cwd", &P::cwd),
                   required("owner", &P::owner), required("task_id", &P::task_id),
                   required("workspace_id", &P::workspace_id), required("fencing_token", &P::fencing_token),
                   required("idempotency_key", &P::idempotency_key));
}

// The process id and the two exit fields use `optional`, matching their `std::optional` members.
// The output keys are "stdout" and "stderr", though the members end in `_text`.
constexpr auto json_table(std::type_identity<ProcessRecord>) {
  using namespace halvo::json;
  using P = ProcessRecord;
  return record<P>("ProcessRecord", lenient, required("process_id", &P::process_id), required("request", &P::request),
                   required("state", &P::state), optional("pid", &P::pid), optional("exit_code", &P::exit_code),
                   optional("exit_signal", &P::exit_signal), required("stdout", &P::stdout_text),
                   required("stderr", &P::stderr_text), required("stdout_truncated", &P::stdout_truncated),
                   required("stderr_truncated", &P::stderr_truncated));
}

// The workspace id and fencing token are dropped when empty, so a session without a workspace is
// written with four keys: device_id, agent, owner and task_id.
constexpr auto json_table(std::type_identity<SessionExecution>) {
  using namespace halvo::json;
  using S = SessionExecution;
  return record<S>("SessionExecution", lenient, defaulted("device_id", &S::device_id), required("agent", &S::agent),
                   required("owner", &S::owner), required("task_id", &S::task_id),
                   defaulted<Nullable<Text>>("workspace_id", &S::workspace_id).omit_when_none(),
                   defaulted<Nullable<U64>>("fencing_token", &S::fencing_token).omit_when_none());
}

// Only the device id and the tasks are required; a document without the other three maps still
// decodes. The table's name is "State", which the registry's root uses too.
constexpr auto json_table(std::type_identity<FoundationState>) {
  using namespace halvo::json;
  using F = FoundationState;
  return record<F>("State", lenient, required("device_id", &F::device_id), required("tasks", &F::tasks),
                   defaulted("processes", &F::processes), defaulted("session_executions", &F::session_executions),
                   defaulted("pending_session_creations", &F::pending_session_creations));
}

// The three keys are required inside a policy, though the registry may leave out the policy as a
// whole. A policy that gives only pressure_bytes is therefore refused, not filled up from the
// struct's initial values.
constexpr auto json_table(std::type_identity<StoragePolicy>) {
  using namespace halvo::json;
  using S = StoragePolicy;
  return record<S>("StoragePolicy", lenient, required("temporary_retention_ms", &S::temporary_retention_ms),
                   required("pressure_bytes", &S::pressure_bytes), required<Count>("scan_limit", &S::scan_limit));
}

// Keys up to "artifacts" are required; from "processes" on they are defaulted, so a lease lacking
// the later ones still loads. A key added to this table as required would make registries saved
// without it unreadable.
constexpr auto json_table(std::type_identity<Lease>) {
  using namespace halvo::json;
  using L = Lease;
  return record<L>("Lease", lenient, required("workspace_id", &L::workspace_id), required("owner", &L::owner),
                   required("task_id", &L::task_id), required("repo", &L::repo),
                   required("repository", &L::repository), required("repo_device", &L::repo_device),
                   required("repo_inode", &L::repo_inode), required("fencing_token", &L::fencing_token),
                   required("pid", &L::pid), required("created_at_ms", &L::created_at_ms),
                   required("expires_at_ms", &L::expires_at_ms), required("state", &L::state),
                   required("artifacts", &L::artifacts), defaulted("processes", &L::processes),
                   defaulted("jux_created", &L::jux_created), defaulted("temporary", &L::temporary),
                   defaulted("last_activity_at_ms", &L::last_activity_at_ms),
                   defaulted("process_groups", &L::process_groups),
                   defaulted("pending_session_creations", &L::pending_session_creations),
                   defaulted<Nullable<Text>>("cleanup_name", &L::cleanup_name),
                   defaulted("reclaimed_bytes", &L::reclaimed_bytes));
}

// All eight keys are required, so one incomplete artifact is an error and is not completed with
// zeros.
constexpr auto json_table(std::type_identity<Artifact>) {
  using namespace halvo::json;
  using A = Artifact;
  return record<A>("Artifact", lenient, required("artifact_id", &A::artifact_id),
                   required("workspace_id", &A::workspace_id), required("owner", &A::owner),
                   required("task_id", &A::task_id), required("sha256", &A::sha256),
                   required("size_bytes", &A::size_bytes), required("created_at_ms", &A::created_at_ms),
                   required("retain_until_ms", &A::retain_until_ms));
}

// The pid is required while the process group is defaulted, so a build without a group decodes
// with 0 there. Code that reads the group has to allow for that value.
constexpr auto json_table(std::type_identity<Build>) {
  using namespace halvo::json;
  using B = Build;
  return record<B>("Build", lenient, required("build_id", &B::build_id), required("workspace_id", &B::workspace_id),
                   required("owner", &B::owner), required("task_id", &B::task_id),
                   required("fencing_token", &B::fencing_token), required("output_path", &B::output_path),
                   optional("output_identity", &B::output_identity), defaulted("process_group", &B::process_group),
                   required("pid", &B::pid), required("created_at_ms", &B::created_at_ms),
                   required("expires_at_ms", &B::expires_at_ms), required("state", &B::state));
}

// All seven keys are required, the three amounts included: a reservation that wants no disk has to
// say 0.
constexpr auto json_table(std::type_identity<Reservation>) {
  using namespace halvo::json;
  using R = Reservation;
  return record<R>("Reservation", lenient, required("reservation_id", &R::reservation_id),
                   required("owner", &R::owner), required("task_id", &R::task_id),
                   required("cpu_count", &R::cpu_count), required("memory_bytes", &R::memory_bytes),
                   required("disk_bytes", &R::disk_bytes), required("created_at_ms", &R::created_at_ms));
}

// The smallest registry has a counter and a workspaces map; the rest is defaulted. The scan cursor
// is read as `Count`, like the policy's scan limit, and not as the plain number used for the
// counter.
constexpr auto json_table(std::type_identity<WorkspaceState>) {
  using namespace halvo::json;
  using W = WorkspaceState;
  return record<W>("State", lenient, required("counter", &W::counter), defaulted("policy", &W::policy),
                   defaulted<Count>("scan_cursor", &W::scan_cursor), required("workspaces", &W::workspaces),
                   defaulted("artifacts", &W::artifacts), defaulted("builds", &W::builds),
                   defaulted("reservations", &W::reservations));
}

}  // namespace jux::supervisor_records
