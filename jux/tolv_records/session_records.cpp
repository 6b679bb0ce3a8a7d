/*
 * Converts the session records between C++ structs and the JSON values that travel in a reply's
 * data, and checks what arrives from the other side. The tables at the top drive the to_value and
 * decode functions; snapshot_text writes one record by hand and has to agree with its table. The
 * last functions check leases, commands and environments, with rules that the tables can't
 * express. Session times and the words for types and states are made here as well.
 */
#include "jux/tolv_records/session_records.h"
#include "jux/tolv_records/snapshot_text.h"

#include <ctime>

#include <fmt/format.h>

#include "foundation/json/record.h"

namespace jux::tolv_records {

constexpr auto json_table(std::type_identity<SessionSnapshot>) {
  using namespace halvo::json;
  using S = SessionSnapshot;
  // `defaulted` covers an absent key, not a null one: without "cwd" the path is empty, but
  // "cwd":null is refused. The optional numbers accept both. A member added here must also be
  // written in snapshot_text, at its sorted place.
  return record<S>("SessionSnapshot", lenient, required("id", &S::id), required("name", &S::name),
                   required("agent_type", &S::agent_type), required("status", &S::status),
                   required("rows", &S::rows), required("cols", &S::cols), defaulted("cwd", &S::cwd),
                   defaulted("command", &S::command), optional("process_id", &S::process_id),
                   required("created_at", &S::created_at), optional("exit_code", &S::exit_code),
                   defaulted("seq", &S::seq));
}

constexpr auto json_table(std::type_identity<SessionRecord>) {
  using namespace halvo::json;
  using S = SessionRecord;
  // Holds every key of SessionSnapshot plus `pty_pid` and `last_active`. Since the snapshot's
  // table is lenient, the client can read such a record as a snapshot, as decode_session_list does
  // with its elements. Renaming a shared key here would break that reading.
  return record<S>("SessionRecord", lenient, required("id", &S::id), optional("pty_pid", &S::pty_pid),
                   required("agent_type", &S::agent_type), required("created_at", &S::created_at),
                   required("last_active", &S::last_active), required("rows", &S::rows), required("cols", &S::cols),
                   required("name", &S::name), required("cwd", &S::cwd), required("command", &S::command),
                   optional("process_id", &S::process_id), optional("exit_code", &S::exit_code),
                   required("seq", &S::seq), required("status", &S::status));
}

constexpr auto json_table(std::type_identity<SessionList>) {
  using namespace halvo::json;
  // The key must be present even when there are no sessions: {"sessions":[]} gives an empty list,
  // while {} fails with "missing field `sessions`".
  return record<SessionList>("List", lenient, required("sessions", &SessionList::sessions));
}

constexpr auto json_table(std::type_identity<OutputChunk>) {
  using namespace halvo::json;
  return record<OutputChunk>("OutputChunk", lenient, required("seq", &OutputChunk::seq),
                             required("data", &OutputChunk::data));
}

constexpr auto json_table(std::type_identity<CommandReceipt>) {
  using namespace halvo::json;
  return record<CommandReceipt>("CommandReceipt", lenient, required("id", &CommandReceipt::id),
                                required<Count>("queue_position", &CommandReceipt::queue_position));
}

constexpr auto json_table(std::type_identity<Written>) {
  using namespace halvo::json;
  return record<Written>("Written", lenient, required<Count>("written", &Written::written));
}

constexpr auto json_table(std::type_identity<InputLease>) {
  using namespace halvo::json;
  return record<InputLease>("InputLease", lenient, required("session_id", &InputLease::session_id),
                            required("token", &InputLease::token));
}

constexpr auto json_table(std::type_identity<HistoryCopy>) {
  using namespace halvo::json;
  return record<HistoryCopy>("HistoryCopy", lenient, required("text", &HistoryCopy::text),
                             required("truncated", &HistoryCopy::truncated));
}

namespace {

// Indexed by the enumerator's number, so the words must stay in the order of AgentType: CloudAgent
// is 1 and finds the second word. The status words below depend on SessionStatus in the same way.
// A new enumerator needs its word at the same place, or the lookup reads the wrong word or runs
// past the end.
constexpr std::string_view kAgentTypes[] = {"Shell", "CloudAgent", "SshGateway"};
constexpr std::string_view kStatuses[] = {"Starting", "Running", "Paused", "Disconnected", "Terminated"};

template <class T>
halvo::Result<T> decode_data(const halvo::json::Value& data) {
  return halvo::json::decode_value<T>(data);
}

}  // namespace

std::string_view agent_type_word(AgentType type) { return kAgentTypes[static_cast<std::size_t>(type)]; }

// Matches the exact spelling, so "shell" gives none where "Shell" gives AgentType::Shell.
std::optional<AgentType> agent_type_from_word(std::string_view word) {
  for (std::size_t i = 0; i < std::size(kAgentTypes); ++i)
    if (kAgentTypes[i] == word) return static_cast<AgentType>(i);
  return std::nullopt;
}

std::string_view session_status_word(SessionStatus status) { return kStatuses[static_cast<std::size_t>(status)]; }

// Expects nanoseconds below 1'000'000'000; a larger number would spill over the fixed fraction
// widths.
std::string format_session_time(SessionTime time) {
  const std::uint32_t nanoseconds = time.nanoseconds;
  std::time_t when = static_cast<std::time_t>(time.seconds);
  std::tm utc{};
  ::gmtime_r(&when, &utc);
  // The C calendar counts years from 1900 and months from 0, hence the two corrections.
  std::string text = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", utc.tm_year + 1900, utc.tm_mon + 1,
                                 utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec);
  if (nanoseconds != 0) {
    // The shortest exact fraction wins. 250'000 ns is no whole number of milliseconds but is 250
    // microseconds, so it is written ".000250"; 7 ns needs all nine digits.
    if (nanoseconds % 1'000'000 == 0)
      text += fmt::format(".{:03}", nanoseconds / 1'000'000);
    else if (nanoseconds % 1'000 == 0)
      text += fmt::format(".{:06}", nanoseconds / 1'000);
    else
      text += fmt::format(".{:09}", nanoseconds);
  }
  return text + "Z";
}

SessionTime SessionTime::now() {
  // The wall clock, since the stamp is shown as a date; it can step backwards when the system time
  // is set. Its nanosecond part stays below one second, as format_session_time expects.
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  return SessionTime{now.tv_sec, static_cast<std::uint32_t>(now.tv_nsec)};
}

// The qualified name matters: an unqualified call would choose this overload again and recurse
// without end.
halvo::Result<halvo::json::Value> to_value(const SessionSnapshot& r) { return halvo::json::to_value(r); }

halvo::Result<std::string> snapshot_text(const SessionSnapshot& r) {
  // The keys in ascending byte order, as a value writes them; optional members as null.
  halvo::json::Writer w(256 + r.cwd.native().size() + r.name.size());
  auto optional = [&](const std::optional<std::uint32_t>& number) {
    // A missing number still gets its key, with null, because the table has no omit_when_none for
    // these members.
    if (number) w.unsigned_integer(*number); else w.null();
  };
  w.begin_object();
  w.key("agent_type"), w.string(r.agent_type);
  w.key("cols"), w.unsigned_integer(r.cols);
  w.key("command"), w.begin_array();
  for (const std::string& word : r.command) w.string(word);
  w.end_array();
  w.key("created_at"), w.string(r.created_at);
  // A path that is not UTF-8 makes the whole text fail. The writer's calls are not checked one by
  // one; the error comes out of finish().
  w.key("cwd"), w.path_string(r.cwd.native());
  w.key("exit_code"), optional(r.exit_code);
  w.key("id"), w.string(r.id);
  w.key("name"), w.string(r.name);
  w.key("process_id"), optional(r.process_id);
  w.key("rows"), w.unsigned_integer(r.rows);
  w.key("seq"), w.unsigned_integer(r.seq);
  w.key("status"), w.string(r.status);
  w.end_object();
  return std::move(w).finish();
}

halvo::Result<halvo::json::Value> to_value(const SessionRecord& r) { return halvo::json::to_value(r); }
halvo::Result<halvo::json::Value> to_value(const InputLease& r) { return halvo::json::to_value(r); }
halvo::Result<halvo::json::Value> to_value(const CommandReceipt& r) { return halvo::json::to_value(r); }
halvo::Result<halvo::json::Value> to_value(const HistoryCopy& r) { return halvo::json::to_value(r); }
halvo::Result<halvo::json::Value> to_value(const OutputChunk& r) { return halvo::json::to_value(r); }

halvo::Result<SessionSnapshot> decode_session_snapshot(const halvo::json::Value& d) { return decode_data<SessionSnapshot>(d); }
halvo::Result<SessionList> decode_session_list(const halvo::json::Value& d) { return decode_data<SessionList>(d); }
halvo::Result<OutputChunk> decode_output_chunk(const halvo::json::Value& d) { return decode_data<OutputChunk>(d); }
halvo::Result<CommandReceipt> decode_command_receipt(const halvo::json::Value& d) { return decode_data<CommandReceipt>(d); }
halvo::Result<Written> decode_written(const halvo::json::Value& d) { return decode_data<Written>(d); }
halvo::Result<InputLease> decode_input_lease(const halvo::json::Value& d) { return decode_data<InputLease>(d); }
halvo::Result<HistoryCopy> decode_history_copy(const halvo::json::Value& d) { return decode_data<HistoryCopy>(d); }

// Decoding takes a token of any shape, so this check is a separate step for the client. Both
// letter cases count as hexadecimal, and an empty id or a bad token gives the same message.
halvo::Status check_input_lease(const InputLease& lease) {
  bool token_ok = lease.token.size() == 32;
  for (char c : lease.token)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) token_ok = false;
  if (lease.session_id.empty() || !token_ok) return halvo::fail(std::string(kInvalidInputLease));
  return {};
}

std::expected<std::vector<std::string>, ProtocolError> session_command_argv(const halvo::json::Value& command) {
  if (!command.is_array()) return std::unexpected(ProtocolError::bad_request("'command' must be an array of strings"));
  std::vector<std::string> argv;
  // Element types are settled for the whole array before NUL is looked for, so an array with both
  // faults reports the type. An empty argument is accepted; an empty array is not.
  for (const auto& element : command.as_array()) {
    if (!element.is_string()) return std::unexpected(ProtocolError::bad_request("'command' must be an array of strings"));
    argv.push_back(element.as_string());
  }
  if (argv.empty()) return std::unexpected(ProtocolError::bad_request("'command' cannot be empty"));
  // Program arguments are passed to the system as NUL-terminated strings, so an inner NUL would
  // cut the argument short.
  for (const auto& argument : argv)
    if (argument.find('\0') != std::string::npos)
      return std::unexpected(ProtocolError::bad_request("'command' must contain strings without NUL"));
  return argv;
}

std::expected<std::map<std::string, std::string>, ProtocolError> session_environment(const halvo::json::Value& env) {
  if (!env.is_object()) return std::unexpected(ProtocolError::bad_request("'env' must be an object of strings"));
  std::map<std::string, std::string> entries;
  for (const auto& member : env.as_object()) {
    if (!member.value.is_string())
      return std::unexpected(ProtocolError::bad_request("environment values must be strings"));
    const std::string& value = member.value.as_string();
    // The explicit length 2 keeps the NUL in the search set; a plain literal would end before it.
    // "=" is barred from names because it separates name from value in an environment entry. A
    // value may contain "=" or be empty.
    if (member.key.empty() || member.key.find_first_of(std::string_view("=\0", 2)) != std::string::npos ||
        value.find('\0') != std::string::npos)
      return std::unexpected(ProtocolError::bad_request("invalid environment entry"));
    entries[member.key] = value;
  }
  return entries;
}

}  // namespace jux::tolv_records
