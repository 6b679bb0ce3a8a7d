#pragma once
// The Tolv envelope: requests, replies and their errors, and the session events.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "foundation/json/value.h"
#include "foundation/result.h"

namespace jux::tolv_records {

inline constexpr std::uint32_t kProtocolVersion = 1;

enum class ErrorCode : std::uint8_t { BadRequest, NotFound, Conflict, Unsupported, Io, Internal };
std::string_view error_code_word(ErrorCode code);

struct ProtocolError {
  ErrorCode code = ErrorCode::Internal;
  std::string message;

  static ProtocolError bad_request(std::string m) { return {ErrorCode::BadRequest, std::move(m)}; }
  static ProtocolError not_found(std::string m) { return {ErrorCode::NotFound, std::move(m)}; }
  static ProtocolError conflict(std::string m) { return {ErrorCode::Conflict, std::move(m)}; }
  static ProtocolError unsupported(std::string m) { return {ErrorCode::Unsupported, std::move(m)}; }
  static ProtocolError io(std::string m) { return {ErrorCode::Io, std::move(m)}; }
  static ProtocolError internal(std::string m) { return {ErrorCode::Internal, std::move(m)}; }
  friend bool operator==(const ProtocolError&, const ProtocolError&) = default;
};

// The outcome of one operation: the reply's data, or why it failed.
using OpResult = std::expected<halvo::json::Value, ProtocolError>;

struct Request {
  std::uint32_t v = kProtocolVersion;
  std::optional<std::string> id;
  std::string op;
  halvo::json::Value args;  // null when absent
};

// One request line (with or without its line feed). The error text is the decoder's,
// with its position: "missing field `op` at line 1 column 2".
halvo::Result<Request> parse_request(std::string_view line);
// The request as a client writes it: {"v":1,"id":...,"op":...,"args":...}.
halvo::Result<std::string> encode_request(const Request& request);

struct Response {
  std::uint32_t v = kProtocolVersion;
  std::optional<std::string> id;
  bool ok = false;
  std::optional<halvo::json::Value> data;
  std::optional<ProtocolError> error;

  static Response success(std::optional<std::string> id, halvo::json::Value data);
  static Response failure(std::optional<std::string> id, ProtocolError error);
};

// The compact text of a reply, without a line feed.
halvo::Result<std::string> encode_response(const Response& response);
// The compact text of a successful reply whose data is already compact JSON text (a screen
// capture), written as `encode_response` writes it without parsing the data first.
halvo::Result<std::string> encode_success_text(const std::optional<std::string>& id, std::string_view data);

struct OutputEvent {
  std::uint32_t v = kProtocolVersion;
  std::string session;
  std::uint64_t seq = 0;
  std::string data;  // standard base64 of the output bytes
};
struct ExitEvent {
  std::uint32_t v = kProtocolVersion;
  std::string session;
  std::optional<std::int32_t> status;  // the key is left out when unknown
};
struct ResizeEvent {
  std::uint32_t v = kProtocolVersion;
  std::string session;
  std::uint16_t rows = 0;
  std::uint16_t cols = 0;
};
struct StateEvent {
  std::uint32_t v = kProtocolVersion;
  std::string session;
  std::uint64_t seq = 0;
};
using TerminalEvent = std::variant<OutputEvent, ExitEvent, ResizeEvent, StateEvent>;

// The compact text of an event, without a line feed.
halvo::Result<std::string> encode_event(const TerminalEvent& event);

// The data of a plain successful reply line to `id` ({"v":1,"id":…,"ok":true,"data":{…}} and
// no other key), as the text it holds: the envelope is read key by key and the data checked as
// JSON but not built into a tree, so a screen capture is read once, by its own decoder. None for
// any other line (an event, a refusal, another id, data that is not an object, a repeated key,
// text that is not JSON): the caller then reads that line the full way.
std::optional<std::string_view> success_data_text(std::string_view line, std::string_view id);

// The client's readers of an already parsed line.
halvo::Result<Response> decode_response(const halvo::json::Value& line);
halvo::Result<TerminalEvent> decode_event(const halvo::json::Value& line);

// Standard base64 with "=" padding; decoding is strict (padding, alphabet, unused bits).
std::string base64_encode(std::string_view bytes);
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace jux::tolv_records
