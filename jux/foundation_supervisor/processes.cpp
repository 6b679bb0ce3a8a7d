// Supervised processes: the spawn, output capture, exits, signals and shutdown.

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "foundation/thread_name.h"
#include "foundation/utf8.h"
#include "jux/foundation_supervisor/foundation.h"
#include "jux/foundation_supervisor/spawn_configuration.h"
#include "jux/log/log.h"
#include "jux/tolv/uuid.h"
#include "jux/workspace/leases.h"

namespace jux::foundation_supervisor {
namespace {

using halvo::json::Value;
using supervisor_records::ProcessSpawn;

constexpr std::string_view kSpawnArguments =
    "argv, cwd, owner, task_id, workspace_id, fencing_token, idempotency_key required";
constexpr std::string_view kNotLive =
    "process not live in this supervisor; interrupted work is never signalled by stale pid";

struct SignalName {
  std::string_view name;
  int number;
};
constexpr SignalName kSignals[] = {{"TERM", 15}, {"KILL", 9}, {"INT", 2}, {"HUP", 1}, {"STOP", 19}, {"CONT", 18}};

OpResult record_reply(const ProcessRecord& record) {
  auto value = supervisor_records::record_to_json_value(record);
  if (!value) return std::unexpected(ProtocolError::internal(value.error().message));
  return std::move(*value);
}

// Present "owner" and "task_id" must name the record's.
OpOutcome<void> check_scope(const Value& args, const ProcessRecord& record) {
  for (auto [key, expected] : {std::pair<std::string_view, const std::string*>{"owner", &record.request.owner},
                               {"task_id", &record.request.task_id}}) {
    const Value* given = args.find(key);
    if (given && !(given->is_string() && given->as_string() == *expected))
      return std::unexpected(ProtocolError::conflict("process scope mismatch"));
  }
  return {};
}

OpOutcome<int> signal_number(const Value& args) {
  const Value* given = args.find("signal");
  if (given && given->type() == Value::Type::unsigned_integer) {
    for (const auto& entry : kSignals)
      if (given->as_unsigned() == static_cast<std::uint64_t>(entry.number)) return entry.number;
  } else if (given && given->is_string()) {
    std::string_view name = given->as_string();
    while (name.starts_with("SIG")) name.remove_prefix(3);
    for (const auto& entry : kSignals)
      if (name == entry.name) return entry.number;
    return std::unexpected(ProtocolError::bad_request("unsupported signal"));
  }
  return std::unexpected(ProtocolError::bad_request("signal required"));
}

void kill_group(pid_t pid, int signal) { ::kill(-pid, signal); }

// Blocking wait for a child whose exit was seen (or that was just killed).
std::optional<int> reap(pid_t pid) {
  int status = 0;
  for (;;) {
    pid_t got = ::waitpid(pid, &status, 0);
    if (got == pid) return status;
    if (got < 0 && errno == EINTR) continue;
    return std::nullopt;
  }
}

void record_exit(ProcessRecord& record, std::optional<int> status) {
  if (!status) {
    record.state = "interrupted";
    return;
  }
  record.state = "exited";
  record.exit_code.reset();
  record.exit_signal.reset();
  if (WIFEXITED(*status)) record.exit_code = WEXITSTATUS(*status);
  if (WIFSIGNALED(*status)) record.exit_signal = WTERMSIG(*status);
}

// Both streams once more, into the record.
void collect_output(LiveProcess& live, ProcessRecord* record) {
  bool out_truncated = record ? record->stdout_truncated : false;
  bool err_truncated = record ? record->stderr_truncated : false;
  drain_pipe(live.child.stdout_fd.get(), live.stdout_buffer, out_truncated);
  drain_pipe(live.child.stderr_fd.get(), live.stderr_buffer, err_truncated);
  if (!record) return;
  record->stdout_truncated = out_truncated;
  record->stderr_truncated = err_truncated;
  record->stdout_text = capture_text(live.stdout_buffer);
  record->stderr_text = capture_text(live.stderr_buffer);
}

}  // namespace

bool drain_pipe(int fd, std::string& buffer, bool& truncated) {
  bool changed = false;
  char chunk[kDrainChunkBytes];
  for (std::size_t attempt = 0; attempt < kDrainReads; ++attempt) {
    ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::size_t room = kOutputLimitBytes - std::min(buffer.size(), kOutputLimitBytes);
    std::size_t kept = std::min(room, static_cast<std::size_t>(n));
    if (room > 0) changed = true;
    buffer.append(chunk, kept);
    if (kept < static_cast<std::size_t>(n) && !truncated) {
      truncated = true;
      changed = true;
    }
  }
  return changed;
}

std::string capture_text(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    if (*p < 0x80) {
      text.push_back(static_cast<char>(*p++));
      continue;
    }
    std::size_t length = halvo::utf8_sequence_length(p, end);
    if (length == 0) {
      text.append("\xEF\xBF\xBD");
      ++p;
    } else {
      text.append(reinterpret_cast<const char*>(p), length);
      p += length;
    }
  }
  if (text.size() > kOutputLimitBytes) text.resize(halvo::floor_char_boundary(text, kOutputLimitBytes));
  return text;
}

OpResult Foundation::spawn_process(const Value& args) {
  auto decoded = supervisor_records::decode_process_spawn(args);
  if (!decoded) return std::unexpected(ProtocolError::bad_request(std::string(kSpawnArguments)));
  ProcessSpawn request = std::move(*decoded);
  for (auto key : {"owner", "task_id", "workspace_id", "idempotency_key"}) HALVO_TRY(required_str_arg(args, key));
  std::size_t argv_bytes = 0;
  bool argv_ok = !request.argv.empty() && request.argv.size() <= kMaxArgvEntries;
  for (const auto& entry : request.argv) {
    argv_bytes += entry.size();
    if (entry.find('\0') != std::string::npos) argv_ok = false;
  }
  if (!argv_ok || argv_bytes > kMaxArgvBytes) return std::unexpected(ProtocolError::bad_request("invalid bounded argv"));
  if (!request.cwd.is_absolute()) return std::unexpected(ProtocolError::bad_request("cwd must be absolute"));

  std::lock_guard state_lock(state_lock_);
  for (const auto& [id, record] : state_.processes) {
    if (record.request.owner != request.owner || record.request.task_id != request.task_id ||
        record.request.idempotency_key != request.idempotency_key)
      continue;
    if (record.request != request)
      return std::unexpected(ProtocolError::conflict("idempotency key reused with different payload"));
    if (record.state == "spawn_failed" && record.pid)
      return std::unexpected(ProtocolError::conflict("execution association failed before acknowledgment"));
    return record_reply(record);
  }
  auto task = state_.tasks.find(request.task_id);
  if (task == state_.tasks.end()) return std::unexpected(ProtocolError::not_found("task not found"));
  if (task->second.owner != request.owner || task->second.state != "running")
    return std::unexpected(ProtocolError::conflict("task ownership or running state mismatch"));

  workspace::LeaseIdentity lease{request.workspace_id, request.owner, request.task_id, request.fencing_token};
  Value leased = HALVO_TRY(workspace::validate_execution_workspace(*registry_, lease));
  const Value* repo = leased.find("repo");
  if (!repo || !repo->is_string()) return std::unexpected(ProtocolError::internal("workspace missing repo"));
  std::error_code error;
  auto canonical = std::filesystem::canonical(request.cwd, error);
  if (error) return std::unexpected(ProtocolError::io(error.message()));
  struct stat info{};
  if (::stat(canonical.c_str(), &info) != 0) return std::unexpected(ProtocolError::io(std::string(std::strerror(errno))));
  if (!S_ISDIR(info.st_mode) || !path_within(canonical, repo->as_string()))
    return std::unexpected(ProtocolError::conflict("cwd outside leased workspace"));
  auto directory = open_cwd_nofollow(canonical.string());
  if (!directory) return std::unexpected(ProtocolError::io(directory.error().message));
  struct stat opened{};
  if (::fstat(directory->get(), &opened) != 0) return std::unexpected(ProtocolError::io(std::string(std::strerror(errno))));
  if (opened.st_dev != info.st_dev || opened.st_ino != info.st_ino)
    return std::unexpected(ProtocolError::conflict("cwd changed during validation"));

  std::unique_lock process_lock(process_lock_);
  // Records are kept for ever (they answer repeats of their idempotency key), so the record
  // bound is one on every spawn the state directory will see.
  if (live_.size() >= kMaxLiveProcesses || state_.processes.size() >= kMaxProcessRecords)
    return std::unexpected(ProtocolError::conflict("process limit reached"));

  std::string process_id = tolv::random_uuid_hyphenated();
  ProcessRecord& record = state_.processes[process_id];
  record = ProcessRecord{.process_id = process_id, .request = request, .state = "spawning"};
  process_order_.push_back(process_id);
  HALVO_TRY_STATUS(persist_locked());

  SpawnConfiguration launch;
  launch.command.program = request.argv.front();
  launch.command.args.assign(request.argv.begin() + 1, request.argv.end());
  launch.command.search_path = true;
  launch.command.stdin_spec = halvo::StdioNull{};
  launch.command.stdout_spec = halvo::StdioPipe{};
  launch.command.stderr_spec = halvo::StdioPipe{};
  launch.command.new_process_group = true;
  attach_working_directory(launch, std::move(*directory));
  auto started = spawn_configured(launch);
  auto fail_spawn = [&](ProtocolError failure) -> OpResult {
    record.state = "spawn_failed";
    HALVO_TRY_STATUS(persist_locked());
    return std::unexpected(std::move(failure));
  };
  if (!started) return fail_spawn(ProtocolError::io(started.error().message));
  halvo::Child child = std::move(*started);

  if (auto associated = workspace::associate_execution_group(*registry_, lease, child.pid); !associated) {
    kill_group(child.pid, SIGKILL);
    reap(child.pid);
    record.pid = static_cast<std::uint32_t>(child.pid);
    return fail_spawn(associated.error());
  }
  for (int fd : {child.stdout_fd.get(), child.stderr_fd.get()}) {
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
      std::string failure = std::string(std::strerror(errno));
      kill_group(child.pid, SIGKILL);
      reap(child.pid);
      return fail_spawn(ProtocolError::io(failure));
    }
  }
  record.pid = static_cast<std::uint32_t>(child.pid);
  record.state = "running";
  live_.emplace(process_id, LiveProcess{.child = std::move(child)});
  process_lock.unlock();
  wake_reaper();
  HALVO_TRY_STATUS(persist_locked());
  return record_reply(record);
}

bool Foundation::reap_pass() {
  bool changed = false;
  bool ended_any = false;
  auto now = std::chrono::steady_clock::now();
  for (auto it = live_.begin(); it != live_.end();) {
    LiveProcess& live = it->second;
    auto found = state_.processes.find(it->first);
    ProcessRecord* record = found == state_.processes.end() ? nullptr : &found->second;
    if (live.kill_deadline && now >= *live.kill_deadline) {
      kill_group(live.child.pid, SIGKILL);
      live.kill_deadline.reset();
    }
    bool out_truncated = record ? record->stdout_truncated : false;
    bool err_truncated = record ? record->stderr_truncated : false;
    bool out = drain_pipe(live.child.stdout_fd.get(), live.stdout_buffer, out_truncated);
    bool err = drain_pipe(live.child.stderr_fd.get(), live.stderr_buffer, err_truncated);
    if (record && out) {
      record->stdout_truncated = out_truncated;
      record->stdout_text = capture_text(live.stdout_buffer);
    }
    if (record && err) {
      record->stderr_truncated = err_truncated;
      record->stderr_text = capture_text(live.stderr_buffer);
    }
    changed = changed || ((out || err) && record);

    siginfo_t info{};
    int seen = ::waitid(P_PID, static_cast<id_t>(live.child.pid), &info, WEXITED | WNOHANG | WNOWAIT);
    bool done = false;
    if (seen != 0) {
      if (record) record->state = "interrupted";
      done = true;
    } else if (info.si_pid != 0) {
      kill_group(live.child.pid, SIGKILL);  // no descendant outlives the process
      auto status = reap(live.child.pid);
      if (status) collect_output(live, record);
      if (record) record_exit(*record, status);
      done = true;
    }
    if (done) {
      it = live_.erase(it);
      changed = true;
      ended_any = true;
    } else {
      ++it;
    }
  }
  if (ended_any) keep_finished_output_budget();
  return changed;
}

void Foundation::wake_reaper() {
  {
    std::lock_guard lock(wake_lock_);
    woken_ = true;
  }
  wake_.notify_all();
}

void Foundation::reaper_loop() {
  halvo::set_current_thread_name("jux-process-reaper");
  while (!stop_.load(std::memory_order_acquire)) {
    bool idle = false;
    {
      std::lock_guard state_lock(state_lock_);
      std::lock_guard process_lock(process_lock_);
      if (reap_pass()) {
        if (auto written = persist_locked(); !written)
          jux::log::error("jux::foundation: " + std::string(kPersistenceFailed) + written.error().message);
      }
      idle = live_.empty();
    }
    std::unique_lock lock(wake_lock_);
    if (idle)
      wake_.wait(lock, [&] { return woken_ || stop_.load(std::memory_order_acquire); });
    else
      wake_.wait_for(lock, kReaperInterval, [&] { return stop_.load(std::memory_order_acquire); });
    woken_ = false;
  }
}

OpResult Foundation::process_status(const Value& args) {
  std::string process_id = HALVO_TRY(required_str_arg(args, "process_id"));
  std::lock_guard state_lock(state_lock_);
  {
    std::lock_guard process_lock(process_lock_);
    if (reap_pass()) HALVO_TRY_STATUS(persist_locked());
  }
  auto found = state_.processes.find(process_id);
  if (found == state_.processes.end()) return std::unexpected(ProtocolError::not_found("process not found"));
  HALVO_TRY_STATUS(check_scope(args, found->second));
  return record_reply(found->second);
}

OpResult Foundation::process_signal(std::string_view op, const Value& args) {
  std::string process_id = HALVO_TRY(required_str_arg(args, "process_id"));
  int signal = op == "process.terminate" ? SIGTERM : HALVO_TRY(signal_number(args));
  std::lock_guard state_lock(state_lock_);
  auto found = state_.processes.find(process_id);
  if (found == state_.processes.end()) return std::unexpected(ProtocolError::not_found("process not found"));
  HALVO_TRY_STATUS(check_scope(args, found->second));
  std::lock_guard process_lock(process_lock_);
  auto live = live_.find(process_id);
  if (live == live_.end()) return std::unexpected(ProtocolError::conflict(std::string(kNotLive)));
  if (::kill(-live->second.child.pid, signal) != 0) return std::unexpected(ProtocolError::io(std::string(std::strerror(errno))));
  if (op == "process.terminate") {
    live->second.kill_deadline = std::chrono::steady_clock::now() + kTerminateGrace;
    ::kill(-live->second.child.pid, SIGCONT);  // a stopped group must be able to act on TERM
  }
  return Value::object({{"process_id", process_id},
                        {"signal", static_cast<std::uint64_t>(signal)},
                        {"state", "signal_sent"}});
}

halvo::Status Foundation::shutdown_processes() {
  std::lock_guard state_lock(state_lock_);
  std::lock_guard process_lock(process_lock_);
  for (auto& [id, live] : live_) {
    kill_group(live.child.pid, SIGKILL);
    auto status = reap(live.child.pid);
    auto found = state_.processes.find(id);
    if (found == state_.processes.end()) continue;
    collect_output(live, &found->second);
    record_exit(found->second, status);
  }
  live_.clear();
  keep_finished_output_budget();
  auto written = persist_locked();
  if (!written) return halvo::fail(written.error().message);
  return {};
}

}  // namespace jux::foundation_supervisor
