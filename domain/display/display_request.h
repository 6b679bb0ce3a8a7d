#pragma once
// Display request frames to DisplayRequest values and back; the order of the checks and their
// texts are part of the protocol (the service returns the first failing text unchanged).

#include <string>
#include <string_view>
#include <variant>

#include "domain/display/display_records.h"

namespace halvo::display {

struct ListViews {
  friend bool operator==(const ListViews&, const ListViews&) = default;
};
struct Subscribe {
  friend bool operator==(const Subscribe&, const Subscribe&) = default;
};

// Kinds in kind order: Show, List, Update, Close, Report, Subscribe, Music.
using DisplayRequestKind = std::variant<ShowView, ListViews, UpdateView, ViewId, ReportView, Subscribe, Music>;

struct DisplayRequest {
  std::string request_id;
  DisplayRequestKind kind;
  friend bool operator==(const DisplayRequest&, const DisplayRequest&) = default;
};

// "show", "list", "update", "close", "report", "subscribe", "spotify".
std::string_view operation_name(const DisplayRequestKind& kind);

Result<DisplayRequest> parse_request(std::string_view line);
Status validate_request(const DisplayRequest& request);
// The frame bytes (JSON text and one line feed).
Result<std::string> encode_request(const DisplayRequest& request);

}  // namespace halvo::display
