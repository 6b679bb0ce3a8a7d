#pragma once
// The chat harness's records: the start record and client frames it reads, the events it
// writes (and the runtime reads back), and its journal lines.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "foundation/json/value.h"
#include "foundation/result.h"

namespace jux::tolv_records {

struct EmbeddedBackend {};
struct DaemonBackend {
  std::string socket;
};
using TerminalBackend = std::variant<EmbeddedBackend, DaemonBackend>;

inline constexpr std::uint32_t kDefaultMaxTokens = 2048;

struct StartConfig {
  std::string session;
  std::optional<std::string> resume;
  bool ask_consent = false;
  std::string base_url;
  std::string api_key;  // never written
  std::string model;
  std::uint32_t max_tokens = kDefaultMaxTokens;
  TerminalBackend terminal_backend;
};

struct ClientFrame {
  std::uint32_t v = 1;
  std::string op;
  std::optional<std::string> id;
  std::optional<std::string> text;
  std::optional<std::string> device;
  std::optional<std::string> resume;
};

struct UserEvent {
  std::string text;
};
struct ReadyEvent {
  std::string conversation;
  std::string session;
  std::string model;
};
struct DeltaEvent {
  std::string text;
};
struct CommandEvent {
  std::string command;
  bool auto_run = false;  // "auto"
};
struct TerminalRunEvent {
  std::string command;
  std::string stdout_text;  // "stdout"
  std::int32_t exit_code = 0;
  std::uint64_t duration_ms = 0;
  bool truncated = false;
};
struct ProposeEvent {
  std::string command;
  std::string reason;
};
struct DoneEvent {
  halvo::json::Value usage;  // null when there is none
};
struct ErrorEvent {
  std::string message;
};
// The harness writes every kind but "user"; the runtime's transcript also keeps "user".
using ReplEvent = std::variant<UserEvent, ReadyEvent, DeltaEvent, CommandEvent, TerminalRunEvent, ProposeEvent,
                               DoneEvent, ErrorEvent>;

struct JournalRecord {
  std::string role;
  std::string content;
};

halvo::Result<StartConfig> decode_start_config(std::string_view text);
halvo::Result<ClientFrame> decode_client_frame(std::string_view text);
// A host's frame as one compact JSON text (no line feed), members in declaration order.
halvo::Result<std::string> encode_client_frame(const ClientFrame& frame);

// One event line: compact JSON, keys in ascending byte order with "v":1, and a line feed.
std::string encode_repl_event(const ReplEvent& event);
// The event's own JSON, as the runtime reads it: compact, no version member, no line feed.
// Fails only on text that is not UTF-8.
halvo::Result<std::string> encode_repl_event_json(const ReplEvent& event);
// The runtime's reader of one event text, or of the "event" member of a stored entry.
halvo::Result<ReplEvent> decode_repl_event(std::string_view text);
halvo::Result<ReplEvent> decode_repl_event_value(const halvo::json::Value& value);

std::string encode_journal_record(const JournalRecord& record);
halvo::Result<JournalRecord> decode_journal_record(std::string_view text);

}  // namespace jux::tolv_records
