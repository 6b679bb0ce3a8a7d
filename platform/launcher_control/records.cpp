/*
 * Maps the control exchange's records to and from JSON and checks the rules that JSON alone does
 * not express. Each json_table overload describes one type, and the encode and decode functions at
 * the end rely on those tables. Replies take a detour through a private wire form, because a
 * failure is nested differently on the wire than in memory. Decoding checks form only: a decoded
 * request still has to pass request_is_valid before it is acted on.
 */
#include "platform/launcher_control/records.h"

#include <array>

#include "foundation/json/record.h"
#include "platform/launcher_control/socket_paths.h"

namespace halvo::launcher_control {

// The JSON forms, all strict: a member the record does not list refuses the whole record.

constexpr auto json_table(std::type_identity<FailureCode>) {
  // These strings are the wire format, independent of the enumerator names; changing one breaks
  // the exchange with a peer that still uses the old string.
  return json::enumeration<FailureCode>("FailureCode", {{FailureCode::invalid_request, "invalid_request"},
                                                        {FailureCode::busy, "busy"},
                                                        {FailureCode::unavailable, "unavailable"},
                                                        {FailureCode::open_failed, "open_failed"},
                                                        {FailureCode::completion_lost, "completion_lost"},
                                                        {FailureCode::transport, "transport"},
                                                        {FailureCode::unsupported, "unsupported"}});
}

constexpr auto json_table(std::type_identity<Command>) {
  return json::enumeration<Command>("Command", {{Command::browse, "browse"}});
}

constexpr auto json_table(std::type_identity<ControlFailure>) {
  using namespace halvo::json;
  return record<ControlFailure>("ControlFailure", strict, required("code", &ControlFailure::code),
                                required("message", &ControlFailure::message),
                                required("mutationMayHaveApplied", &ControlFailure::mutation_may_have_applied));
}

constexpr auto json_table(std::type_identity<Opened>) {
  using namespace halvo::json;
  return record<Opened>("Opened", strict, required("directory", &Opened::directory));
}

namespace {

// On the wire the failed outcome carries the failure under "error".
struct Failed {
  ControlFailure error;
  friend bool operator==(const Failed&, const Failed&) = default;
};
using WireOutcome = std::variant<Opened, Failed>;

// Mirrors WireReply, except that a failure sits inside Failed. A field added to WireReply has to
// be added here, in the table below and in both encode_reply and decode_reply.
struct WireReplyForm {
  std::uint8_t version = 0;
  std::string request_id;
  WireOutcome outcome;
};

constexpr auto json_table(std::type_identity<Failed>) {
  using namespace halvo::json;
  return record<Failed>("Failed", strict, required("error", &Failed::error));
}

constexpr auto json_table(std::type_identity<WireOutcome>) {
  using namespace halvo::json;
  // The "status" member selects the alternative: "opened" goes with Opened and "failed" with
  // Failed.
  return tagged<WireOutcome>("Outcome", "status", alternative<Opened>("opened"), alternative<Failed>("failed"));
}

constexpr auto json_table(std::type_identity<WireReplyForm>) {
  using namespace halvo::json;
  return record<WireReplyForm>("WireReply", strict, required("version", &WireReplyForm::version),
                               required("requestId", &WireReplyForm::request_id),
                               required("outcome", &WireReplyForm::outcome));
}

}  // namespace

constexpr auto json_table(std::type_identity<WireRequest>) {
  using namespace halvo::json;
  return record<WireRequest>("WireRequest", strict, required("version", &WireRequest::version),
                             required("requestId", &WireRequest::request_id),
                             required("command", &WireRequest::command),
                             required("directory", &WireRequest::directory));
}

constexpr auto json_table(std::type_identity<SocketIdentity>) {
  using namespace halvo::json;
  return record<SocketIdentity>("SocketIdentity", strict, required("pid", &SocketIdentity::pid),
                                required("uid", &SocketIdentity::uid), required("device", &SocketIdentity::device),
                                required("inode", &SocketIdentity::inode));
}

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Checks the 8-4-4-4-12 shape only: hyphens at indexes 8, 13, 18 and 23, and hex digits of either
// case elsewhere. The UUID's version and variant digits are not looked at.
bool is_hyphenated_uuid(std::string_view text) {
  if (text.size() != kRequestIdLength) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

}  // namespace

// A failure "X" that may have applied reads "X; the directory may have opened; do not
// automatically retry"; otherwise the message is returned unchanged.
std::string failure_text(const ControlFailure& failure) {
  if (!failure.mutation_may_have_applied) return failure.message;
  return failure.message + "; the directory may have opened; do not automatically retry";
}

// A test of the text alone: "/tmp" passes, "tmp" and "" do not, and whether the directory exists
// is not asked. An embedded NUL is refused because C path calls would stop there and act on a
// shorter path.
bool is_valid_directory(std::string_view directory) {
  return !directory.empty() && directory.front() == '/' && directory.find('\0') == std::string_view::npos;
}

// Kept apart from decoding so that a well-formed but unacceptable request still yields its id,
// which the server needs for its invalid_request reply.
bool request_is_valid(const WireRequest& request) {
  return request.version == kWireVersion && is_hyphenated_uuid(request.request_id) &&
         is_valid_directory(request.directory);
}

Result<std::string> encode_request(const WireRequest& request) { return json::encode(request); }

Result<WireRequest> decode_request(std::string_view text) { return json::decode<WireRequest>(text); }

Result<std::string> encode_reply(const WireReply& reply) {
  // The empty Opened only fills the slot; one of the two branches below replaces it.
  WireReplyForm form{reply.version, reply.request_id, Opened{}};
  if (const auto* failure = std::get_if<ControlFailure>(&reply.outcome))
    form.outcome = Failed{*failure};
  else
    form.outcome = std::get<Opened>(reply.outcome);
  return json::encode(form);
}

// The reverse of encode_reply, taking the failure back out of Failed. Neither the version nor the
// request id is compared with anything here, so that is left to the caller.
Result<WireReply> decode_reply(std::string_view text) {
  auto form = HALVO_TRY(json::decode<WireReplyForm>(text));
  WireReply reply{form.version, std::move(form.request_id), Opened{}};
  if (auto* failed = std::get_if<Failed>(&form.outcome))
    reply.outcome = std::move(failed->error);
  else
    reply.outcome = std::get<Opened>(std::move(form.outcome));
  return reply;
}

Result<std::string> encode_socket_identity(const SocketIdentity& identity) { return json::encode(identity); }

Result<SocketIdentity> decode_socket_identity(std::string_view text) { return json::decode<SocketIdentity>(text); }

}  // namespace halvo::launcher_control
