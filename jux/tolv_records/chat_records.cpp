#include "jux/tolv_records/chat_records.h"

#include "foundation/json/record.h"

namespace jux::tolv_records {

constexpr auto json_table(std::type_identity<EmbeddedBackend>) {
  using namespace halvo::json;
  return record<EmbeddedBackend>("variant TerminalBackend::Embedded", lenient);
}

constexpr auto json_table(std::type_identity<DaemonBackend>) {
  using namespace halvo::json;
  return record<DaemonBackend>("variant TerminalBackend::Daemon", strict, required("socket", &DaemonBackend::socket));
}

constexpr auto json_table(std::type_identity<TerminalBackend>) {
  using namespace halvo::json;
  return tagged<TerminalBackend>("TerminalBackend", "kind", alternative<EmbeddedBackend>("embedded"),
                                 alternative<DaemonBackend>("daemon"));
}

constexpr auto json_table(std::type_identity<StartConfig>) {
  using namespace halvo::json;
  using S = StartConfig;
  return record<S>("StartConfig", strict, required("session", &S::session), optional("resume", &S::resume),
                   defaulted("ask_consent", &S::ask_consent), required("base_url", &S::base_url),
                   required("api_key", &S::api_key), required("model", &S::model),
                   defaulted("max_tokens", &S::max_tokens), required("terminal_backend", &S::terminal_backend));
}

// The optional members may also be cut off the end of the array form.
constexpr auto json_table(std::type_identity<ClientFrame>) {
  using namespace halvo::json;
  using F = ClientFrame;
  return record<F>("ClientFrame", lenient, defaulted("v", &F::v), required("op", &F::op),
                   defaulted<Nullable<Text>>("id", &F::id), defaulted<Nullable<Text>>("text", &F::text),
                   defaulted<Nullable<Text>>("device", &F::device), defaulted<Nullable<Text>>("resume", &F::resume));
}

constexpr auto json_table(std::type_identity<UserEvent>) {
  using namespace halvo::json;
  return record<UserEvent>("ReplEvent::User", lenient, required("text", &UserEvent::text));
}
constexpr auto json_table(std::type_identity<ReadyEvent>) {
  using namespace halvo::json;
  return record<ReadyEvent>("ReplEvent::Ready", lenient, required("conversation", &ReadyEvent::conversation),
                            required("session", &ReadyEvent::session), required("model", &ReadyEvent::model));
}
constexpr auto json_table(std::type_identity<DeltaEvent>) {
  using namespace halvo::json;
  return record<DeltaEvent>("ReplEvent::Delta", lenient, required("text", &DeltaEvent::text));
}
constexpr auto json_table(std::type_identity<CommandEvent>) {
  using namespace halvo::json;
  return record<CommandEvent>("ReplEvent::Command", lenient, required("command", &CommandEvent::command),
                              required("auto", &CommandEvent::auto_run));
}
constexpr auto json_table(std::type_identity<TerminalRunEvent>) {
  using namespace halvo::json;
  using T = TerminalRunEvent;
  return record<T>("ReplEvent::Terminal", lenient, required("command", &T::command),
                   required("stdout", &T::stdout_text), required("exit_code", &T::exit_code),
                   required("duration_ms", &T::duration_ms), required("truncated", &T::truncated));
}
constexpr auto json_table(std::type_identity<ProposeEvent>) {
  using namespace halvo::json;
  return record<ProposeEvent>("ReplEvent::Propose", lenient, required("command", &ProposeEvent::command),
                              required("reason", &ProposeEvent::reason));
}
// "done" is read with any members and written with its usage.
constexpr auto json_table(std::type_identity<DoneEvent>) {
  using namespace halvo::json;
  return record<DoneEvent>("ReplEvent::Done", lenient, defaulted("usage", &DoneEvent::usage));
}
constexpr auto json_table(std::type_identity<ErrorEvent>) {
  using namespace halvo::json;
  return record<ErrorEvent>("ReplEvent::Error", lenient, required("message", &ErrorEvent::message));
}

constexpr auto json_table(std::type_identity<ReplEvent>) {
  using namespace halvo::json;
  return tagged<ReplEvent>("ReplEvent", "event", alternative<UserEvent>("user"), alternative<ReadyEvent>("ready"),
                           alternative<DeltaEvent>("delta"), alternative<CommandEvent>("command"),
                           alternative<TerminalRunEvent>("terminal"), alternative<ProposeEvent>("propose"),
                           alternative<DoneEvent>("done"), alternative<ErrorEvent>("error"));
}

constexpr auto json_table(std::type_identity<JournalRecord>) {
  using namespace halvo::json;
  return record<JournalRecord>("JournalRecord", lenient, required("role", &JournalRecord::role),
                               required("content", &JournalRecord::content));
}

namespace {
constexpr std::string_view kEncodeFailedEvent = "{\"event\":\"error\",\"message\":\"encode failed\",\"v\":1}\n";
}

halvo::Result<StartConfig> decode_start_config(std::string_view text) { return halvo::json::decode<StartConfig>(text); }

halvo::Result<ClientFrame> decode_client_frame(std::string_view text) { return halvo::json::decode<ClientFrame>(text); }

halvo::Result<std::string> encode_client_frame(const ClientFrame& frame) { return halvo::json::encode(frame); }

std::string encode_repl_event(const ReplEvent& event) {
  auto value = halvo::json::to_value(event);
  if (!value) return std::string(kEncodeFailedEvent);
  value->set("v", halvo::json::Value(std::uint64_t{1}));
  auto text = halvo::json::write(*value);
  if (!text) return std::string(kEncodeFailedEvent);
  return std::move(*text) + "\n";
}

halvo::Result<std::string> encode_repl_event_json(const ReplEvent& event) { return halvo::json::encode(event); }

halvo::Result<ReplEvent> decode_repl_event(std::string_view text) { return halvo::json::decode<ReplEvent>(text); }

halvo::Result<ReplEvent> decode_repl_event_value(const halvo::json::Value& value) {
  return halvo::json::decode_value<ReplEvent>(value);
}

std::string encode_journal_record(const JournalRecord& record) {
  auto text = halvo::json::encode(record);
  return text ? std::move(*text) : std::string();
}

halvo::Result<JournalRecord> decode_journal_record(std::string_view text) {
  return halvo::json::decode<JournalRecord>(text);
}

}  // namespace jux::tolv_records
