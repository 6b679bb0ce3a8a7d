#pragma once
// What the dispatcher asks of the terminal sessions of a backend daemon: the "session."
// operations, the count that guards shutdown, and the clean-up when a connection ends.

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "jux/tolv/connection.h"
#include "jux/tolv_records/protocol.h"

namespace jux::tolv {

class SessionService {
 public:
  virtual ~SessionService() = default;

  virtual std::size_t session_count() = 0;
  virtual std::size_t live_session_count() = 0;
  // Any op that begins with "session.".
  virtual tolv_records::OpResult dispatch(Connection& connection, const tolv_records::Request& request) = 0;
  // The reply data of an op that the service writes as JSON text itself (a screen capture), so
  // that the text is not parsed into a tree only to be written out again; none for every other
  // op, which then goes to `dispatch`. An empty text: the service has written the reply on the
  // connection itself (a look at the screen that waited for a change, answered by the thread
  // that saw the change), and nothing more is to be sent for the request.
  // `frame` is the line the request came in.
  virtual std::optional<std::expected<std::string, tolv_records::ProtocolError>> dispatch_text(
      Connection&, const tolv_records::Request&, std::string_view /*frame*/) {
    return std::nullopt;
  }
  // Two requests a client sent in a row (keys, then a look at their echo), with the lines they
  // came in, answered in order as `dispatch` would answer each; each reply's data as JSON text
  // (as `dispatch_text` gives it). None when the service takes them one at a time.
  using TextResult = std::expected<std::string, tolv_records::ProtocolError>;
  virtual std::optional<std::pair<TextResult, TextResult>> dispatch_two(Connection&, const tolv_records::Request&,
                                                                        std::string_view /*first_line*/,
                                                                        const tolv_records::Request&,
                                                                        std::string_view /*second_line*/) {
    return std::nullopt;
  }
  // Ends every session and aborts every pending creation (a shutdown with kill_sessions).
  virtual std::expected<void, tolv_records::ProtocolError> end_all_sessions() = 0;
  // The connection's input selection and its subscriptions end with it.
  virtual void connection_ended(Connection& connection) = 0;
  // The daemon is ending: no more requests come.
  virtual void stop() = 0;
};

}  // namespace jux::tolv
