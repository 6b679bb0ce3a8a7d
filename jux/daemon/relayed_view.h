#pragma once
// A look at a session's screen as the backend wrote it, passed on by the supervisor with only
// its session record annotated: a capture of thousands of cells is not parsed into a tree only
// to be written out again.

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/json/value.h"
#include "jux/tolv_records/protocol.h"

namespace jux::daemon {

using SessionAnnotation = std::function<std::expected<void, tolv_records::ProtocolError>(halvo::json::Value& session)>;

// The reply data of `line`, the backend's plain success reply to `id`, with its "session"
// member replaced by what `annotate` made of it (data without a session is passed on as it is).
// None when the line is anything else, or its session cannot be read: the caller then reads the
// line whole. An annotation that fails is that failure.
std::optional<std::expected<std::string, tolv_records::ProtocolError>> relayed_view_data(
    std::string_view line, std::string_view id, const SessionAnnotation& annotate);

}  // namespace jux::daemon
