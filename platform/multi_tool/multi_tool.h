#pragma once
// The one entry through which the multi tool view runs a tool: a request as JSON text in, one
// Reply out. Web operations go to the web tools; the password, bookmark and calculator
// operations are refused with a pointer to their own views; everything else goes unchanged to
// the tool invocation library. The adapter adds its own tools to the catalogue and makes the
// reply's display text.
//
//   auto reply = multi_tool::run_request(R"({"op":"uuid"})", web);
//   *reply.value;   // "0b5e…"

#include <string>
#include <string_view>

#include "platform/records/web_tool_records.h"
#include "platform/tool_web/web_tools.h"
#include "tools/json_tree.h"

namespace halvo::multi_tool {

using records::web_tools::Reply;

inline constexpr std::size_t kMaxRequestBytes = 131'072;
inline constexpr std::size_t kMaxWebTextBytes = 8'192;

// Never fails as a call: a failure is a Reply whose only member is `error`.
Reply run_request(std::string request, const tool_web::WebTools& web);

// Reads a tool answer's JSON text into a Reply (members it does not name are skipped; a member
// given twice is refused).
Result<Reply> read_reply(std::string_view answer);

// The display text of one value: "—" for null, a string's text, compact JSON otherwise.
std::string value_text(const tools::Tree& value);
std::string format_weather(const tools::Tree& answer);
std::string format_data(const tools::Tree& answer);
// Sets `formatted` for forecasts and data answers; otherwise leaves the reply alone.
void apply_reply_text(const tools::Tree& answer, Reply& reply);

// True when the expression needs exchange rates.
bool mentions_currency(std::string_view text);

}  // namespace halvo::multi_tool
