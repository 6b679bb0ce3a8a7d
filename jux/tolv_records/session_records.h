#pragma once
// The session records of Tolv replies, as the daemon writes them and the client reads them.
// The client reads each from the reply's already parsed "data" value.

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "foundation/json/value.h"
#include "foundation/result.h"
#include "jux/tolv_records/protocol.h"

namespace jux::tolv_records {

enum class AgentType : std::uint8_t { Shell, CloudAgent, SshGateway };
enum class SessionStatus : std::uint8_t { Starting, Running, Paused, Disconnected, Terminated };
std::string_view agent_type_word(AgentType type);
std::optional<AgentType> agent_type_from_word(std::string_view word);
std::string_view session_status_word(SessionStatus status);

// A session's time stamp, kept in UTC.
struct SessionTime {
  std::int64_t seconds = 0;       // since the Unix epoch
  std::uint32_t nanoseconds = 0;  // within that second
  static SessionTime now();
};
// As RFC 3339 text with the fewest fraction digits (0, 3, 6 or 9) that hold it exactly:
// 2025-03-01T12:00:05Z, 2025-03-01T12:00:05.250Z.
std::string format_session_time(SessionTime time);

struct SessionSnapshot {
  std::string id;
  std::string name;
  std::string agent_type;
  std::string status;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::filesystem::path cwd;  // absent on reading: empty
  std::vector<std::string> command;
  std::optional<std::uint32_t> process_id;
  std::string created_at;
  std::optional<std::uint32_t> exit_code;
  std::uint64_t seq = 0;
};

// The record of "session.create", "session.get", "session.metadata" and each element of
// "session.list", written by the daemon.
struct SessionRecord {
  std::string id;
  std::optional<std::uint32_t> pty_pid;
  std::string agent_type;
  std::string created_at;
  std::string last_active;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
  std::string name;
  std::filesystem::path cwd;
  std::vector<std::string> command;
  std::optional<std::uint32_t> process_id;
  std::optional<std::uint32_t> exit_code;
  std::uint64_t seq = 0;
  std::string status;
};

struct SessionList {
  std::vector<SessionSnapshot> sessions;
};

struct OutputChunk {
  std::uint64_t seq = 0;
  std::string data;  // base64
};

struct CommandReceipt {
  std::string id;
  std::uint64_t queue_position = 0;
};

struct Written {
  std::uint64_t written = 0;
};

struct InputLease {
  std::string session_id;
  std::string token;
};

struct HistoryCopy {
  std::string text;
  bool truncated = false;
};

// The value form that travels in a reply's "data" (keys in ascending byte order). Fails only
// on a path that is not UTF-8: "path contains invalid UTF-8 characters".
halvo::Result<halvo::json::Value> to_value(const SessionSnapshot& record);
halvo::Result<halvo::json::Value> to_value(const SessionRecord& record);
halvo::Result<halvo::json::Value> to_value(const InputLease& record);
halvo::Result<halvo::json::Value> to_value(const CommandReceipt& record);
halvo::Result<halvo::json::Value> to_value(const HistoryCopy& record);
halvo::Result<halvo::json::Value> to_value(const OutputChunk& record);

// The client's readers of a reply's "data".
halvo::Result<SessionSnapshot> decode_session_snapshot(const halvo::json::Value& data);
halvo::Result<SessionList> decode_session_list(const halvo::json::Value& data);
// One chunk of replayed output, as a capture's "output" array carries it.
halvo::Result<OutputChunk> decode_output_chunk(const halvo::json::Value& data);
halvo::Result<CommandReceipt> decode_command_receipt(const halvo::json::Value& data);
halvo::Result<Written> decode_written(const halvo::json::Value& data);
halvo::Result<InputLease> decode_input_lease(const halvo::json::Value& data);
halvo::Result<HistoryCopy> decode_history_copy(const halvo::json::Value& data);

// The client accepts a lease only with a session id and a token of 32 hexadecimal digits.
inline constexpr std::string_view kInvalidInputLease = "terminal owner returned an invalid input lease";
halvo::Status check_input_lease(const InputLease& lease);

// The "command" of "session.create": each element a text without NUL.
std::expected<std::vector<std::string>, ProtocolError> session_command_argv(const halvo::json::Value& command);
// The "env" of "session.create": an object of texts.
std::expected<std::map<std::string, std::string>, ProtocolError> session_environment(const halvo::json::Value& env);

}  // namespace jux::tolv_records
