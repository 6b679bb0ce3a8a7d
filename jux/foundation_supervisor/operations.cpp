#include <sched.h>
#include <sys/statvfs.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>

#include "foundation/json/reader.h"
#include "jux/foundation_supervisor/foundation.h"
#include "jux/workspace/operations.h"
#include "jux/workspace/storage.h"

namespace jux::foundation_supervisor {
namespace {

using halvo::json::Value;
using supervisor_records::TaskRecord;

constexpr std::string_view kFoundationOperations[] = {
    "device.capabilities", "device.health",  "process.spawn", "process.status",  "process.signal", "process.terminate",
    "task.start",          "task.status",    "task.checkpoint", "task.resume",   "resource.inspect",
};
using workspace::kWorkspaceOperations;
constexpr std::string_view kMeminfo = "/proc/meminfo";
constexpr std::size_t kMeminfoBytes = 1 << 20;

constexpr std::uint64_t kProtocolVersion = 1;

// In runtime.json a checkpoint sits below the document, its "tasks" object and its task: a
// checkpoint nested deeper than the reader's limit allows there would be saved and then stop
// every later start from reading the state back.
constexpr int kCheckpointStoredDepth = 3;

int nesting_depth(const Value& value) {
  int deepest = 0;
  if (value.is_array())
    for (const Value& item : value.as_array()) deepest = std::max(deepest, nesting_depth(item));
  else if (value.is_object())
    for (const auto& member : value.as_object()) deepest = std::max(deepest, nesting_depth(member.value));
  else
    return 0;
  return deepest + 1;
}

#if defined(__x86_64__)
constexpr std::string_view kArch = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArch = "aarch64";
#else
constexpr std::string_view kArch = "unknown";
#endif

template <std::size_t N>
bool listed(const std::string_view (&names)[N], std::string_view op) {
  return std::find(std::begin(names), std::end(names), op) != std::end(names);
}

OpResult task_reply(const TaskRecord& task) {
  auto value = supervisor_records::record_to_json_value(task);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

OpOutcome<void> check_task_owner(const Value& args, const TaskRecord& task) {
  const Value* owner = args.find("owner");
  if (owner && !(owner->is_string() && owner->as_string() == task.owner))
    return std::unexpected(ProtocolError::conflict("task owner mismatch"));
  return {};
}

std::optional<std::uint64_t> parse_decimal(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

std::string read_small_file(std::string_view path) {
  std::ifstream in{std::string(path), std::ios::binary};
  std::string text(kMeminfoBytes, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  text.resize(static_cast<std::size_t>(in.gcount()));
  return text;
}

}  // namespace

halvo::Result<std::uint64_t> mem_available_bytes(std::string_view meminfo) {
  constexpr std::string_view kLabel = "MemAvailable:";
  std::size_t at = 0;
  while (at < meminfo.size()) {
    std::size_t end = meminfo.find('\n', at);
    std::string_view line = meminfo.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    if (line.starts_with(kLabel)) {
      line.remove_prefix(kLabel.size());
      std::size_t start = line.find_first_not_of(" \t");
      if (start == std::string_view::npos) break;
      line.remove_prefix(start);
      auto kib = parse_decimal(line.substr(0, line.find_first_of(" \t")));
      if (!kib || *kib > UINT64_MAX / 1024) break;
      return *kib * 1024;
    }
    if (end == std::string_view::npos) break;
    at = end + 1;
  }
  return halvo::fail("available memory missing");
}

bool is_foundation_op(std::string_view op) {
  return listed(kFoundationOperations, op) || listed(kWorkspaceOperations, op);
}


OpResult Foundation::dispatch_foundation_op(std::string_view op, const Value& args) {
  if (is_workspace_op(op)) return workspace::forward_workspace_op(op, *registry_, args);
  if (op == "device.capabilities") return device_capabilities(args);
  if (op == "device.health") return device_health();
  if (op.starts_with("task.") && listed(kFoundationOperations, op)) return task_op(op, args);
  if (op == "process.signal" || op == "process.terminate") return process_signal(op, args);
  if (op == "process.status") return process_status(args);
  if (op == "process.spawn") return spawn_process(args);
  if (op == "resource.inspect") return resource_inspect();
  return std::unexpected(ProtocolError::unsupported("unsupported foundation operation"));
}

OpResult Foundation::resource_inspect() const {
  auto cpus = workspace::available_cpus();
  if (!cpus) return std::unexpected(ProtocolError::io(cpus.error().message));
  struct statvfs disk{};
  if (::statvfs(state_dir_.c_str(), &disk) != 0) return std::unexpected(ProtocolError::io(std::strerror(errno)));
  auto memory = mem_available_bytes(read_small_file(kMeminfo));
  if (!memory) return std::unexpected(ProtocolError::io(memory.error().message));
  return Value::object({{"cpu_count", *cpus},
                        {"memory_available_bytes", *memory},
                        {"disk_available_bytes", static_cast<std::uint64_t>(disk.f_bavail) * disk.f_frsize}});
}

OpResult Foundation::device_capabilities(const Value& args) const {
  if (const Value* versions = args.find("protocol_versions")) {
    bool common = versions->is_array() &&
                  std::any_of(versions->as_array().begin(), versions->as_array().end(), [](const Value& v) {
                    return v.type() == Value::Type::unsigned_integer && v.as_unsigned() == kProtocolVersion;
                  });
    if (!common) return std::unexpected(ProtocolError::unsupported("no common protocol version"));
  }
  Value::Array operations;
  for (auto name : kFoundationOperations) operations.emplace_back(name);
  for (auto name : kWorkspaceOperations) operations.emplace_back(name);
  return Value::object({
      {"protocol_versions", Value::Array{Value(kProtocolVersion)}},
      {"protocol_version", kProtocolVersion},
      {"operations", std::move(operations)},
      {"process_recovery", "interrupted"},
      {"output_limit_bytes", std::uint64_t{kOutputLimitBytes}},
  });
}

OpResult Foundation::device_health() const {
  std::lock_guard lock(state_lock_);
  return Value::object({{"state", "healthy"}, {"device_id", state_.device_id}, {"os", "linux"}, {"arch", kArch}});
}

OpResult Foundation::task_op(std::string_view op, const Value& args) {
  std::string task_id = HALVO_TRY(required_str_arg(args, "task_id"));
  std::lock_guard lock(state_lock_);
  bool inserted = false;
  if (op == "task.start") {
    auto start = supervisor_records::decode_task_start(args);
    const Value* goal = args.find("goal");
    // The goal is required here, although the record's decoder defaults it.
    if (!start || !goal || !goal->is_string())
      return std::unexpected(ProtocolError::bad_request("task_id and owner required"));
    std::string owner = HALVO_TRY(required_str_arg(args, "owner"));
    if (auto found = state_.tasks.find(task_id); found != state_.tasks.end()) {
      if (found->second.owner != owner || found->second.goal != start->goal)
        return std::unexpected(ProtocolError::conflict("task id already belongs to different work"));
    } else {
      // Tasks are never removed, so a full table refuses new work for good.
      if (state_.tasks.size() >= kMaxTasks) return std::unexpected(ProtocolError::conflict("task limit reached"));
      inserted = true;
      state_.tasks.emplace(task_id, TaskRecord{.task_id = task_id,
                                               .owner = owner,
                                               .goal = start->goal,
                                               .state = "running",
                                               .checkpoint = Value(),
                                               .resume_count = 0});
    }
  }
  auto found = state_.tasks.find(task_id);
  if (found == state_.tasks.end()) return std::unexpected(ProtocolError::not_found("task not found"));
  TaskRecord& task = found->second;
  const TaskRecord before = task;
  HALVO_TRY_STATUS(check_task_owner(args, task));
  if (op == "task.checkpoint") {
    const Value* checkpoint = args.find("checkpoint");
    if (!checkpoint) return std::unexpected(ProtocolError::bad_request("checkpoint required"));
    auto text = halvo::json::write(*checkpoint);
    if (!text) return std::unexpected(ProtocolError::bad_request(text.error().message));
    if (text->size() > kMaxCheckpointBytes) return std::unexpected(ProtocolError::bad_request("checkpoint too large"));
    if (kCheckpointStoredDepth + nesting_depth(*checkpoint) >= halvo::json::kMaxNestingLevels)
      return std::unexpected(ProtocolError::bad_request("checkpoint nested too deeply"));
    task.checkpoint = *checkpoint;
  } else if (op == "task.resume") {
    if (task.state != "interrupted")
      return std::unexpected(ProtocolError::conflict("only interrupted tasks may resume"));
    if (task.resume_count == UINT64_MAX) return std::unexpected(ProtocolError::conflict("resume count exhausted"));
    task.state = "running";
    ++task.resume_count;
  }
  auto reply = task_reply(task);
  if (op == "task.status") return reply;
  auto written = persist_locked();
  if (!written && written.error().message == supervisor_records::kStateExceedsLimit) {
    // A change that cannot fit the document at all is undone, so later saves still succeed.
    if (inserted) {
      state_.tasks.erase(task_id);
    } else {
      task = before;
    }
  }
  if (!written) return std::unexpected(written.error());
  return reply;
}

}  // namespace jux::foundation_supervisor
