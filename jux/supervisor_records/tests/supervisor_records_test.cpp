#include "jux/supervisor_records/supervisor_records.h"

#include <gtest/gtest.h>

#include "jux/supervisor_records/supervisor_tables.h"

namespace jux::supervisor_records {
namespace {
namespace supervisor_records_test {

using halvo::json::parse;

template <class T>
std::string decode_error(std::string_view text) {
  auto r = halvo::json::decode<T>(text);
  if (r) return "";
  auto m = r.error().message;
  return m.substr(0, m.find(" at line"));
}

// Only the tables are under test; decode<T> finds them through the entry points below.
std::string task_start_error(std::string_view json) {
  auto r = decode_task_start(parse(json).value());
  return r ? "" : r.error().message;
}

TEST(TolvSupervisorRecords, DecodesTaskStartArguments) {
  auto start = decode_task_start(parse(R"({"task_id":"t1","owner":"a"})").value());
  ASSERT_TRUE(start);
  EXPECT_EQ(start->goal, "");
  EXPECT_EQ(task_start_error(R"({"task_id":"t1"})"), "missing field `owner`");
  EXPECT_EQ(task_start_error(R"(["t1","a"])"), "");
  EXPECT_EQ(task_start_error(R"(["t1"])"), "invalid length 1, expected struct TaskStart with 3 elements");
  EXPECT_EQ(task_start_error(R"(["t1","a","g","x"])"), "invalid length 4, expected fewer elements in array");
  EXPECT_EQ(task_start_error(R"("t1")"), "invalid type: string \"t1\", expected struct TaskStart");
}

TEST(TolvSupervisorRecords, ReadsAndWritesTheRuntimeDocument) {
  auto state = decode_runtime_state(R"({"device_id":"d","tasks":{},"extra":[1,{"a":2}]})");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_EQ(encode_runtime_state(*state).value(),
            R"({"device_id":"d","tasks":{},"processes":{},"session_executions":{},"pending_session_creations":{}})");
  auto null_processes = decode_runtime_state(R"({"device_id":"d","tasks":{},"processes":null})");
  ASSERT_FALSE(null_processes);
  EXPECT_TRUE(null_processes.error().message.starts_with("invalid type: null, expected a map")) << null_processes.error().message;
  auto twice = decode_runtime_state(R"({"device_id":"d","tasks":{},"tasks":{}})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().message.starts_with("duplicate field `tasks`"));
  EXPECT_EQ(decode_runtime_state(std::string(16'777'217, ' ')).error().message, "JUX state exceeds limit");

  std::string task = R"({"task_id":"t","owner":"o","goal":"g","state":"running","resume_count":0)";
  EXPECT_EQ(decode_error<FoundationState>(R"({"device_id":"d","tasks":{"t":)" + task + ",\"checkpoint\":null}}}"), "");
  EXPECT_EQ(decode_error<FoundationState>(R"({"device_id":"d","tasks":{"t":)" + task + "}}}"),
            "missing field `checkpoint`");
  EXPECT_EQ(decode_error<FoundationState>(R"({"device_id":"d","tasks":{"t":{"task_id":"t","owner":"o","goal":"g","state":"s","checkpoint":1,"resume_count":-1}}})"),
            "invalid value: integer `-1`, expected u64");
}

TEST(TolvSupervisorRecords, WritesProcessAndExecutionRecords) {
  std::string spawn = R"({"argv":["ls"],"cwd":"/","owner":"o","task_id":"t","workspace_id":"w","fencing_token":1,"idempotency_key":"k"})";
  std::string process = R"({"process_id":"p","request":)" + spawn +
                        R"(,"state":"running","stdout":"","stderr":"","stdout_truncated":false,"stderr_truncated":false})";
  auto state = decode_runtime_state(R"({"device_id":"d","tasks":{},"processes":{"p":)" + process + "}}");
  ASSERT_TRUE(state) << state.error().message;
  EXPECT_FALSE(state->processes.at("p").pid);
  auto written = encode_record(state->processes.at("p")).value();
  EXPECT_NE(written.find(R"("state":"running","pid":null,"exit_code":null,"exit_signal":null,)"), std::string::npos);

  auto bad_pid = decode_runtime_state(R"({"device_id":"d","tasks":{},"processes":{"p":{"process_id":"p","request":)" +
                                      spawn + R"(,"state":"s","pid":4294967296}}})");
  ASSERT_FALSE(bad_pid);
  EXPECT_TRUE(bad_pid.error().message.starts_with("invalid value: integer `4294967296`, expected u32"));

  auto nine = halvo::json::parse(R"(["p",)" + spawn + R"(,"s",null,null,null,"","",false])").value();
  auto short_array = halvo::json::decode_value<ProcessRecord>(nine);
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().message, "invalid length 9, expected struct ProcessRecord with 10 elements");

  auto execution = decode_session_execution(parse(R"({"agent":"a","owner":"o","task_id":"t"})").value());
  ASSERT_TRUE(execution);
  EXPECT_EQ(encode_record(*execution).value(), R"({"device_id":"","agent":"a","owner":"o","task_id":"t"})");
  execution->fencing_token = 5;
  EXPECT_EQ(halvo::json::write(record_to_json_value(*execution).value()).value(),
            R"({"agent":"a","device_id":"","fencing_token":5,"owner":"o","task_id":"t"})");
  TaskRecord record{"t1", "a", "g", "running", {}, 0};
  EXPECT_EQ(halvo::json::write(record_to_json_value(record).value()).value(),
            R"({"checkpoint":null,"goal":"g","owner":"a","resume_count":0,"state":"running","task_id":"t1"})");
}

TEST(TolvSupervisorRecords, ReadsAndWritesTheRegistry) {
  auto empty = decode_registry(R"({"counter":0,"workspaces":{}})");
  ASSERT_TRUE(empty);
  EXPECT_EQ(encode_registry(*empty).value(),
            R"({"counter":0,"policy":{"temporary_retention_ms":86400000,"pressure_bytes":67108864,"scan_limit":32},)"
            R"("scan_cursor":0,"workspaces":{},"artifacts":{},"builds":{},"reservations":{}})");
  EXPECT_TRUE(decode_registry(R"({"counter":0,"workspaces":{},"policy":{"temporary_retention_ms":1,"pressure_bytes":2}})")
                  .error().message.starts_with("missing field `scan_limit`"));
  EXPECT_TRUE(decode_registry(R"({"counter":0,"workspaces":{},"policy":null})").error().message.starts_with("invalid type: null"));
  EXPECT_EQ(decode_registry(std::string(8'388'609, ' ')).error().message, "registry limit exceeded");

  std::string lease_head = R"("w","o","t","/repo","r",1,2,3,4,5,6,"active",[])";
  auto lease = halvo::json::decode<Lease>("[" + lease_head + "]");
  ASSERT_TRUE(lease) << lease.error().message;
  EXPECT_FALSE(lease->cleanup_name);
  EXPECT_NE(encode_record(*lease).value().find(R"("cleanup_name":null,"reclaimed_bytes":0})"), std::string::npos);
  EXPECT_EQ(decode_error<Lease>(R"(["w","o","t","/repo","r",1,2,3,4,5,6,"active"])"),
            "invalid length 12, expected struct Lease with 21 elements");
  EXPECT_EQ(decode_error<Lease>(R"({"workspace_id":"w","owner":"o","task_id":"t","repo":"/r","repository":"r","repo_device":1,"repo_inode":2,"fencing_token":3,"pid":4,"created_at_ms":5,"expires_at_ms":6,"state":"s"})"),
            "missing field `artifacts`");

  std::string build = R"({"build_id":"b","workspace_id":"w","owner":"o","task_id":"t","fencing_token":1,"output_path":"/o","pid":2,"created_at_ms":3,"expires_at_ms":4,"state":"s")";
  auto plain = halvo::json::decode<Build>(build + "}");
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->process_group, 0u);
  EXPECT_FALSE(plain->output_identity);
  EXPECT_EQ(decode_error<Build>(build + R"(,"process_group":null})"), "invalid type: null, expected u32");
  EXPECT_EQ(decode_error<Build>(build + R"(,"output_identity":[1]})"), "invalid length 1, expected a tuple of size 2");
  EXPECT_EQ(decode_error<Reservation>(R"({"reservation_id":"r","owner":"o","task_id":"t","cpu_count":1,"memory_bytes":2,"disk_bytes":3,"created_at_ms":1.5})"),
            "invalid type: floating point `1.5`, expected u64");
  EXPECT_EQ(decode_error<Reservation>(R"({"reservation_id":"r","owner":"o","task_id":"t","cpu_count":1,"memory_bytes":2,"created_at_ms":3})"),
            "missing field `disk_bytes`");

  WorkspaceState two;
  two.workspaces["w2"] = *lease;
  two.workspaces["w10"] = *lease;
  auto text = encode_registry(two).value();
  EXPECT_LT(text.find("\"w10\""), text.find("\"w2\""));

  WorkspaceState full;
  for (int i = 0; i <= 4096; ++i) full.reservations["r" + std::to_string(i)] = Reservation{};
  EXPECT_EQ(encode_registry(full).error().message, "durable registry capacity exceeded");
}

}  // namespace supervisor_records_test
}  // namespace
}  // namespace jux::supervisor_records
