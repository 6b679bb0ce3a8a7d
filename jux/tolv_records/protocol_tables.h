/*
 * Maps the envelope's C++ types to their JSON keys, words and event tags. The codec picks a
 * json_table overload by its type_identity argument, so the tables stand in the same namespace as
 * the types they describe. Encoding writes the keys in the order listed, which makes that order
 * part of the wire text. Reading follows the same tables, and `lenient` lets unknown keys pass.
 */
#pragma once
// The JSON tables of the envelope records (kept out of protocol.h: record.h is heavy).

#include "foundation/json/record.h"
#include "jux/tolv_records/protocol.h"

namespace jux::tolv_records {

constexpr auto json_table(std::type_identity<ErrorCode>) {
  // Each word is paired with its enumerator by name, so reordering ErrorCode changes nothing here.
  // error_code_word reads the same pairs.
  return halvo::json::enumeration<ErrorCode>("ErrorCode", {{ErrorCode::BadRequest, "bad_request"},
                                                           {ErrorCode::NotFound, "not_found"},
                                                           {ErrorCode::Conflict, "conflict"},
                                                           {ErrorCode::Unsupported, "unsupported"},
                                                           {ErrorCode::Io, "io"},
                                                           {ErrorCode::Internal, "internal"}});
}

constexpr auto json_table(std::type_identity<ProtocolError>) {
  using namespace halvo::json;
  return record<ProtocolError>("ProtocolError", lenient, required("code", &ProtocolError::code),
                               required("message", &ProtocolError::message));
}

constexpr auto json_table(std::type_identity<Request>) {
  using namespace halvo::json;
  // `v` and `args` keep their member defaults when absent: version 1 and a null value. `op` has to
  // be there, so "{}" fails with "missing field `op`".
  return record<Request>("Request", lenient, defaulted("v", &Request::v), optional("id", &Request::id),
                         required("op", &Request::op), defaulted("args", &Request::args));
}

constexpr auto json_table(std::type_identity<Response>) {
  using namespace halvo::json;
  // A success leaves `error` empty and a failure leaves `data` empty, and omit_when_none then
  // drops that key instead of writing null. encode_success_text writes this same order by hand, so
  // a change here must be made there too.
  return record<Response>("Response", lenient, required("v", &Response::v),
                          optional("id", &Response::id).omit_when_none(), required("ok", &Response::ok),
                          optional("data", &Response::data).omit_when_none(),
                          optional("error", &Response::error).omit_when_none());
}

constexpr auto json_table(std::type_identity<OutputEvent>) {
  using namespace halvo::json;
  return record<OutputEvent>("OutputEvent", lenient, required("v", &OutputEvent::v),
                             required("session", &OutputEvent::session), required("seq", &OutputEvent::seq),
                             required("data", &OutputEvent::data));
}

constexpr auto json_table(std::type_identity<ExitEvent>) {
  using namespace halvo::json;
  // An unknown status leaves no key behind; a status of -2 is written as "status":-2.
  return record<ExitEvent>("ExitEvent", lenient, required("v", &ExitEvent::v), required("session", &ExitEvent::session),
                           optional("status", &ExitEvent::status).omit_when_none());
}

constexpr auto json_table(std::type_identity<ResizeEvent>) {
  using namespace halvo::json;
  return record<ResizeEvent>("ResizeEvent", lenient, required("v", &ResizeEvent::v),
                             required("session", &ResizeEvent::session), required("rows", &ResizeEvent::rows),
                             required("cols", &ResizeEvent::cols));
}

constexpr auto json_table(std::type_identity<StateEvent>) {
  using namespace halvo::json;
  return record<StateEvent>("StateEvent", lenient, required("v", &StateEvent::v),
                            required("session", &StateEvent::session), required("seq", &StateEvent::seq));
}

constexpr auto json_table(std::type_identity<TerminalEvent>) {
  using namespace halvo::json;
  // The tag is written before the event's own members, as in
  // {"event":"session.exit","v":1,"session":"s1"}. On reading, it selects which alternative's
  // table applies.
  return tagged<TerminalEvent>("TerminalEvent", "event", alternative<OutputEvent>("session.output"),
                               alternative<ExitEvent>("session.exit"), alternative<ResizeEvent>("session.resize"),
                               alternative<StateEvent>("session.state"));
}

}  // namespace jux::tolv_records
