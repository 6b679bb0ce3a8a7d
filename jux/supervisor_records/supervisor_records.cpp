/*
 * Converts the supervisor's records between C++ structs and JSON, driven by the tables in
 * supervisor_tables.h. The two whole documents are held to a byte bound in both directions: before
 * parsing on load, after encoding on save. Single records and request arguments pass through with
 * no bound of their own here.
 */
#include "jux/supervisor_records/supervisor_records.h"

#include "jux/supervisor_records/supervisor_tables.h"

namespace jux::supervisor_records {

using namespace halvo::json;

halvo::Result<FoundationState> decode_runtime_state(std::string_view text) {
  // Checked before parsing, so oversized text costs no parse. Text of exactly the limit passes.
  if (text.size() > kMaxRuntimeStateBytes) return halvo::fail(std::string(kStateExceedsLimit));
  return decode<FoundationState>(text);
}

halvo::Result<std::string> encode_runtime_state(const FoundationState& state) {
  std::string text = HALVO_TRY(encode(state));
  if (text.size() > kMaxRuntimeStateBytes) return halvo::fail(std::string(kStateExceedsLimit));
  return text;
}

halvo::Result<WorkspaceState> decode_registry(std::string_view text) {
  if (text.size() > kMaxRegistryBytes) return halvo::fail(std::string(kRegistryLimitExceeded));
  return decode<WorkspaceState>(text);
}

halvo::Result<std::string> encode_registry(const WorkspaceState& state) {
  // The four maps share one allowance: 4,000 workspaces and 96 builds fit, one more reservation is
  // refused. Counting first spares the encoding of a registry that cannot be saved.
  std::size_t entries = state.workspaces.size() + state.artifacts.size() + state.builds.size() + state.reservations.size();
  if (entries > registry_capacity) return halvo::fail(std::string(kRegistryCapacityExceeded));
  std::string text = HALVO_TRY(encode(state));
  // A save that is too long reports the capacity text, while a load that is too long reports
  // `kRegistryLimitExceeded`.
  if (text.size() > kMaxRegistryBytes) return halvo::fail(std::string(kRegistryCapacityExceeded));
  return text;
}

halvo::Result<TaskStart> decode_task_start(const Value& args) { return decode_value<TaskStart>(args); }
halvo::Result<ProcessSpawn> decode_process_spawn(const Value& args) { return decode_value<ProcessSpawn>(args); }
halvo::Result<SessionExecution> decode_session_execution(const Value& execution) {
  return decode_value<SessionExecution>(execution);
}

template <class Record>
halvo::Result<std::string> encode_record(const Record& record) {
  return encode(record);
}

template <class Record>
halvo::Result<Value> record_to_json_value(const Record& record) {
  return to_value(record);
}

// The template bodies are visible only in this source file, so a record type left out of this list
// compiles in a caller but fails to link.
#define JUX_SUPERVISOR_RECORD(R)                                       \
  template halvo::Result<std::string> encode_record<R>(const R&);     \
  template halvo::Result<Value> record_to_json_value<R>(const R&);
JUX_SUPERVISOR_RECORD(TaskStart)
JUX_SUPERVISOR_RECORD(TaskRecord)
JUX_SUPERVISOR_RECORD(ProcessSpawn)
JUX_SUPERVISOR_RECORD(ProcessRecord)
JUX_SUPERVISOR_RECORD(SessionExecution)
JUX_SUPERVISOR_RECORD(FoundationState)
JUX_SUPERVISOR_RECORD(StoragePolicy)
JUX_SUPERVISOR_RECORD(Lease)
JUX_SUPERVISOR_RECORD(Artifact)
JUX_SUPERVISOR_RECORD(Build)
JUX_SUPERVISOR_RECORD(Reservation)
JUX_SUPERVISOR_RECORD(WorkspaceState)
#undef JUX_SUPERVISOR_RECORD

}  // namespace jux::supervisor_records
