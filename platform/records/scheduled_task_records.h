#pragma once
// Saved scheduled commands and the receipts of their runs. Every record here is strict.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>

#include "foundation/json/record.h"

namespace halvo::records::scheduled {

// The account a task belongs to (snake_case form; projects use "accountId").
struct Binding {
  std::string origin;
  std::string account_id;
  friend bool operator==(const Binding&, const Binding&) = default;
};
constexpr auto json_table(std::type_identity<Binding>) {
  using namespace json;
  return record<Binding>("Binding", strict, required("origin", &Binding::origin),
                         required("account_id", &Binding::account_id));
}

struct WorkspaceIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  friend bool operator==(const WorkspaceIdentity&, const WorkspaceIdentity&) = default;
};
constexpr auto json_table(std::type_identity<WorkspaceIdentity>) {
  using namespace json;
  return record<WorkspaceIdentity>("WorkspaceIdentity", strict, required("device", &WorkspaceIdentity::device),
                                   required("inode", &WorkspaceIdentity::inode));
}

enum class Cadence { hourly, daily, weekly };
constexpr auto json_table(std::type_identity<Cadence>) {
  using enum Cadence;
  return json::enumeration<Cadence>("Cadence", {{hourly, "Hourly"}, {daily, "Daily"}, {weekly, "Weekly"}});
}

struct ScheduledTask {
  std::string id;
  std::uint64_t revision = 0;
  Binding binding;
  std::string name;
  std::string command;
  Cadence cadence = Cadence::hourly;
  bool enabled = false;
  std::filesystem::path workspace;
  WorkspaceIdentity workspace_identity;
  std::optional<std::uint64_t> last_run;
  bool review_required = false;
  friend bool operator==(const ScheduledTask&, const ScheduledTask&) = default;
};
constexpr auto json_table(std::type_identity<ScheduledTask>) {
  using namespace json;
  return record<ScheduledTask>(
      "ScheduledTask", strict, required("id", &ScheduledTask::id), required("revision", &ScheduledTask::revision),
      required("binding", &ScheduledTask::binding), required("name", &ScheduledTask::name),
      required("command", &ScheduledTask::command), required("cadence", &ScheduledTask::cadence),
      required("enabled", &ScheduledTask::enabled), required("workspace", &ScheduledTask::workspace),
      required("workspace_identity", &ScheduledTask::workspace_identity),
      optional("last_run", &ScheduledTask::last_run), required("review_required", &ScheduledTask::review_required));
}

enum class ReceiptStatus { running, completed, failed, cancelled, timed_out, uncertain, not_launched };
constexpr auto json_table(std::type_identity<ReceiptStatus>) {
  using enum ReceiptStatus;
  return json::enumeration<ReceiptStatus>("ReceiptStatus", {{running, "Running"},
                                                            {completed, "Completed"},
                                                            {failed, "Failed"},
                                                            {cancelled, "Cancelled"},
                                                            {timed_out, "TimedOut"},
                                                            {uncertain, "Uncertain"},
                                                            {not_launched, "NotLaunched"}});
}

struct Receipt {
  std::string id;
  std::string task_id;
  std::uint64_t task_revision = 0;
  Binding binding;
  std::string command;
  std::filesystem::path workspace;
  std::string kind;
  std::uint64_t started_at = 0;
  std::optional<std::uint64_t> finished_at;
  ReceiptStatus status = ReceiptStatus::running;
  std::optional<std::int32_t> exit_code;
  std::string output;
  friend bool operator==(const Receipt&, const Receipt&) = default;
};
constexpr auto json_table(std::type_identity<Receipt>) {
  using namespace json;
  return record<Receipt>("Receipt", strict, required("id", &Receipt::id), required("task_id", &Receipt::task_id),
                         required("task_revision", &Receipt::task_revision), required("binding", &Receipt::binding),
                         required("command", &Receipt::command), required("workspace", &Receipt::workspace),
                         required("kind", &Receipt::kind), required("started_at", &Receipt::started_at),
                         optional("finished_at", &Receipt::finished_at), required("status", &Receipt::status),
                         optional("exit_code", &Receipt::exit_code), required("output", &Receipt::output));
}

}  // namespace halvo::records::scheduled
