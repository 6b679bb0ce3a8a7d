#pragma once
// The records of a Vey conversation and the rules by which one line of the Vey event stream
// changes them. Each line is applied to a copy of the snapshot, so a line that breaks a rule
// leaves the snapshot as it was.

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "foundation/json/record.h"
#include "foundation/service_error.h"

namespace halvo::platform::vey {


inline constexpr std::string_view kInvalidStream = "The Vey service returned an invalid or unsupported stream.";
inline constexpr std::string_view kOverLimit = "The Vey request, stream or history exceeds its size limit.";
inline constexpr std::string_view kEmptyMessage = "Write an Vey message before sending.";
inline constexpr std::string_view kFailedTurn = "Vey could not complete this response. The partial transcript is retained.";
inline constexpr std::size_t kMaxEventTypeBytes = 80;
inline constexpr std::size_t kMaxIdentifierBytes = 256;

struct VeyMessage {
  std::string id;
  std::string role;
  std::string text;
  friend bool operator==(const VeyMessage&, const VeyMessage&) = default;
};
constexpr auto json_table(std::type_identity<VeyMessage>) {
  using namespace json;
  using T = VeyMessage;
  return record<T>("VeyMessage", lenient, required("id", &T::id), required("role", &T::role), required("text", &T::text));
}

struct VeyInputOption {
  std::string id;
  std::string label;
  std::optional<std::string> description;
  friend bool operator==(const VeyInputOption&, const VeyInputOption&) = default;
};
constexpr auto json_table(std::type_identity<VeyInputOption>) {
  using namespace json;
  using T = VeyInputOption;
  return record<T>("VeyInputOption", lenient, required("id", &T::id), required("label", &T::label),
                   optional("description", &T::description));
}

struct VeyInputRequest {
  std::string request_id;
  std::string kind;
  std::string prompt;
  std::optional<std::vector<VeyInputOption>> options;
  std::optional<bool> allow_freeform;
  friend bool operator==(const VeyInputRequest&, const VeyInputRequest&) = default;
};
constexpr auto json_table(std::type_identity<VeyInputRequest>) {
  using namespace json;
  using T = VeyInputRequest;
  return record<T>("VeyInputRequest", lenient, required("requestId", &T::request_id), required("kind", &T::kind),
                   required("prompt", &T::prompt), optional("options", &T::options),
                   optional("allowFreeform", &T::allow_freeform));
}

struct VeyAuditEvent {
  std::string id;
  std::string kind;
  std::optional<std::string> turn_id;
  friend bool operator==(const VeyAuditEvent&, const VeyAuditEvent&) = default;
};
constexpr auto json_table(std::type_identity<VeyAuditEvent>) {
  using namespace json;
  using T = VeyAuditEvent;
  return record<T>("VeyAuditEvent", lenient, required("id", &T::id), required("kind", &T::kind),
                   optional("turn_id", &T::turn_id));
}

struct VeyReceipt {
  std::vector<std::uint8_t> payload;  // the exact turn request body
  std::optional<std::string> idempotency_key;
  bool dispatched = false;
  bool accepted = false;
  friend bool operator==(const VeyReceipt&, const VeyReceipt&) = default;
};
constexpr auto json_table(std::type_identity<VeyReceipt>) {
  using namespace json;
  using T = VeyReceipt;
  return record<T>("VeyReceipt", lenient, required("payload", &T::payload),
                   optional("idempotency_key", &T::idempotency_key), required("dispatched", &T::dispatched),
                   required("accepted", &T::accepted));
}

struct VeySnapshot {
  std::string invitation_id;
  std::string endpoint;
  std::optional<std::string> session_id;
  std::optional<std::string> turn_id;
  std::uint64_t cursor = 0;
  std::vector<VeyMessage> messages;
  std::vector<VeyInputRequest> requests;
  std::vector<VeyAuditEvent> audit;
  std::vector<std::string> applied_append_ids;  // a set: distinct, no defined order
  std::uint64_t applied_append_through_cursor = 0;
  std::vector<std::string> completed_message_ids;  // a set
  std::optional<VeyReceipt> receipt;
  bool active = false;
  bool awaiting_turn = false;
  bool confirmed_parked = false;
  bool ended = false;
  bool cancellation_requested = false;
  bool cancellation_accepted = false;
  std::uint64_t cancellation_after_cursor = 0;
  bool requires_authorization = false;
  friend bool operator==(const VeySnapshot&, const VeySnapshot&) = default;
};
constexpr auto json_table(std::type_identity<VeySnapshot>) {
  using namespace json;
  using S = VeySnapshot;
  return record<S>("VeySnapshot", lenient, defaulted("invitation_id", &S::invitation_id),
                   defaulted("endpoint", &S::endpoint), defaulted("session_id", &S::session_id),
                   defaulted("turn_id", &S::turn_id), defaulted("cursor", &S::cursor),
                   defaulted("messages", &S::messages), defaulted("requests", &S::requests),
                   defaulted("audit", &S::audit), defaulted("applied_append_ids", &S::applied_append_ids),
                   defaulted("applied_append_through_cursor", &S::applied_append_through_cursor),
                   defaulted("completed_message_ids", &S::completed_message_ids), defaulted("receipt", &S::receipt),
                   defaulted("active", &S::active), defaulted("awaiting_turn", &S::awaiting_turn),
                   defaulted("confirmed_parked", &S::confirmed_parked), defaulted("ended", &S::ended),
                   defaulted("cancellation_requested", &S::cancellation_requested),
                   defaulted("cancellation_accepted", &S::cancellation_accepted),
                   defaulted("cancellation_after_cursor", &S::cancellation_after_cursor),
                   defaulted("requires_authorization", &S::requires_authorization));
}

// The transport limits of one Vey conversation, in the order the invitation loader hands them over.
struct VeyLimits {
  std::size_t payload_bytes = 262'144;          // one turn's request body (a receipt payload)
  std::uint64_t stream_body_bytes = 33'554'432;  // all bytes of one stream response
  std::size_t body_bytes = 262'144;             // one reply body; one stream line
  std::size_t transcript_bytes = 8'388'608;     // the texts of all messages together
  std::size_t message_bytes = 1'048'576;        // the text of one message
  std::size_t messages = 4'096;                 // messages; completed message identifiers
  std::size_t audit = 16'384;                   // audit events; applied and remembered event identifiers
  std::size_t requests = 128;                   // pending input requests; input responses in one payload
  std::size_t options = 32;                     // the options of one input request
  std::chrono::milliseconds request_time{125'000};  // each request, its whole body included
};

enum class Boundary : std::uint8_t { parked = 0, completed = 1, cancelled = 2 };

// What one worker remembers across the lines it applies.
struct EventMemory {
  std::set<std::string> applied_ids;
  bool service_failure = false;  // the service reported a failed turn or session
};

bool is_identifier(std::string_view text);
bool is_path_identifier(std::string_view text);
// "vey:" + byte length of the session id + ":" + session + ":" + turn + ":" + step.
std::string message_identifier(std::string_view session, std::string_view turn, std::int64_t step);

// Applies one stream line; the boundary it reached, if any.
ServiceResult<std::optional<Boundary>> apply_event(VeySnapshot& snapshot, EventMemory& memory, std::string_view line,
                                                   std::optional<int> stream_version, const VeyLimits& limits);
ServiceResult<json::Value> validate_turn_payload(std::string_view payload, std::size_t byte_limit,
                                                 std::size_t response_limit);
// One turn's submission as the panel builds it: a message, or answers to input requests.
struct VeyAnswer {
  std::string request_id;
  std::optional<std::string> option_id;
  std::optional<std::string> text;
};
using VeyPayload = std::variant<std::string, std::vector<VeyAnswer>>;
// The exact request body of the turn, checked as the service will receive it.
ServiceResult<std::string> build_submission(const VeyPayload& payload, const VeyLimits& limits);

Result<std::string> encode_snapshot(const VeySnapshot& snapshot);
Result<VeySnapshot> decode_snapshot(std::string_view text);
ServiceResult<void> check_snapshot(const VeySnapshot& snapshot, const VeyLimits& limits);

}  // namespace halvo::platform::vey
