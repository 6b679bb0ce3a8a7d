/*
 * Routes one JSON request to the tool that answers it and turns the answer into a typed reply with
 * display text. The request is decoded twice for web operations, first for `op` alone and then
 * with its `text`, while other permitted operations pass on as the original string. An answer
 * stays a tree until the end, because the catalogue is extended in it and the display text needs
 * members that the typed reply may skip. The currency check is separate and works on plain text.
 */
#include "platform/multi_tool/multi_tool.h"

#include <algorithm>
#include <array>

#include <fmt/format.h>

#include "tools/invocation.h"

namespace halvo::multi_tool {
namespace {

using tools::Tree;

// A first reading that needs only `op`, so it suits requests of different shapes. An array must
// then have exactly one element: `["uuid"]` passes, `["web_read","x"]` does not.
struct Operation {
  std::string op;
};
constexpr auto json_table(std::type_identity<Operation>) {
  return json::record<Operation>("Operation", json::lenient, json::required("op", &Operation::op));
}

struct WebRequest {
  std::string op;
  std::string text;
};
constexpr auto json_table(std::type_identity<WebRequest>) {
  return json::record<WebRequest>("WebRequest", json::lenient, json::required("op", &WebRequest::op),
                                  json::required("text", &WebRequest::text));
}

Reply error_reply(std::string message) {
  Reply reply;
  reply.error = std::move(message);
  return reply;
}

// Returns the byte length of the white space character that starts at `i`, or 0 if there is none;
// `i` must be within `s`. Bytes are compared as UTF-8, for instance c2 a0 for the no-break space
// U+00A0, which gives 2.
std::size_t space_length(std::string_view s, std::size_t i) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return 1;
  if (c == 0xc2 && i + 1 < s.size() && (static_cast<unsigned char>(s[i + 1]) == 0x85 || static_cast<unsigned char>(s[i + 1]) == 0xa0))
    return 2;
  // The three-byte spaces are U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000 and U+1680.
  // The length test comes first so that a text cut short is not read past its end.
  if (i + 2 < s.size()) {
    unsigned char b = static_cast<unsigned char>(s[i + 1]), d = static_cast<unsigned char>(s[i + 2]);
    if ((c == 0xe2 && b == 0x80 && (d <= 0x8a || d == 0xa8 || d == 0xa9 || d == 0xaf)) ||
        (c == 0xe2 && b == 0x81 && d == 0x9f) || (c == 0xe3 && b == 0x80 && d == 0x80) || (c == 0xe1 && b == 0x9a && d == 0x80))
      return 3;
  }
  return 0;
}

}  // namespace

Result<Reply> read_reply(std::string_view answer) { return json::decode<Reply>(answer); }

Reply run_request(std::string request, const tool_web::WebTools& web) {
  // Checked before any parsing, so an oversized request costs no decoding.
  if (request.size() > kMaxRequestBytes) return error_reply("Tool request is too large.");
  auto operation = json::decode<Operation>(request);
  if (!operation) return error_reply("Invalid tool request.");
  Tree answer;
  const std::string& op = operation->op;
  if (op == "web_search" || op == "web_read" || op == "web_resolve") {
    auto web_request = json::decode<WebRequest>(request);
    if (!web_request) return error_reply("Invalid web request.");
    if (web_request->text.size() > kMaxWebTextBytes || web_request->text.find('\0') != std::string::npos)
      return error_reply("Web input is too long or invalid.");
    auto result = web.run(web_request->op, web_request->text);
    if (!result) return error_reply(result.error().message);
    answer = std::move(*result);
  } else if (op == "passwords" || op == "bookmarks" || op == "calculate") {
    return error_reply("Open this tool's existing view through Commands.");
  } else {
    answer = tools::execute_json(request);
  }
  // The web tools, calculator and bookmarks are not in the library's own list, so they are
  // appended here, in this order. An answer without a `tools` array is left as it is.
  if (op == "catalogue" && answer.is_object()) {
    for (auto& member : answer.as_object()) {
      if (member.key != "tools" || !member.value.is_array()) continue;
      for (std::string_view id : {"calculator", "bookmarks", "web_search", "web_read", "web_resolve"}) {
        Tree entry = Tree::object();
        entry.set("id", id);
        // Only the three `web_` names are marked as using the network.
        entry.set("network", id.starts_with("web_"));
        member.value.as_array().push_back(std::move(entry));
      }
    }
  }
  // Writing the tree out and reading it back applies the typed reply's rules to each answer, so a
  // member of the wrong type ends in the unreadable reply error.
  auto text = tools::write_compact(answer);
  if (!text) return error_reply(std::string(records::web_tools::kUnreadableReply));
  auto reply = read_reply(*text);
  if (!reply) return error_reply(std::string(records::web_tools::kUnreadableReply));
  apply_reply_text(answer, *reply);
  return std::move(*reply);
}

// A number keeps the spelling it had in the JSON, so 21.0 does not become 21.
std::string value_text(const Tree& value) {
  if (value.is_null()) return "\u2014";
  if (value.is_string()) return value.as_string();
  if (value.is_number()) return tools::number_text(value.number());
  return tools::write_compact(value).value_or("\u2014");
}

// A missing member reads as null and so shows as a dash, which lets a partial forecast still
// produce its five opening lines.
std::string format_weather(const Tree& answer) {
  const Tree& current = answer["current"];
  const Tree& units = answer["current_units"];
  std::vector<std::string> lines = {
      fmt::format("{} {}", value_text(current["temperature_2m"]), value_text(units["temperature_2m"])),
      fmt::format("Feels like {} {}", value_text(current["apparent_temperature"]), value_text(units["apparent_temperature"])),
      fmt::format("Humidity {}%", value_text(current["relative_humidity_2m"])),
      fmt::format("Wind {} {}", value_text(current["wind_speed_10m"]), value_text(units["wind_speed_10m"])),
      fmt::format("Updated {} \u00b7 {}", value_text(current["time"]), value_text(answer["timezone"])),
  };
  const Tree& daily = answer["daily"];
  if (daily["time"].is_array()) {
    // The `time` array sets the number of days, at most 16. A shorter column gives a dash for the
    // days it lacks.
    std::size_t days = std::min<std::size_t>(16, daily["time"].as_array().size());
    for (std::size_t i = 0; i < days; ++i)
      lines.push_back(fmt::format("{}: {}\u2013{} {} \u00b7 Rain {}%", value_text(daily["time"].at(i)),
                                  value_text(daily["temperature_2m_min"].at(i)),
                                  value_text(daily["temperature_2m_max"].at(i)), value_text(units["temperature_2m"]),
                                  value_text(daily["precipitation_probability_max"].at(i))));
  }
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) out += (i ? "\n" : "") + lines[i];
  return out;
}

std::string format_data(const Tree& answer) {
  // `find` tells an absent member from one that is null: `{"data":null}` shows `null`, not the
  // whole answer.
  const Tree* data = answer.find("data");
  return tools::write_pretty(data ? *data : answer).value_or(std::string());
}

void apply_reply_text(const Tree& answer, Reply& reply) {
  // The forecast test comes first, so an answer with both a numeric temperature and `data` is
  // shown as weather.
  if (answer["current"]["temperature_2m"].is_number()) {
    reply.formatted = format_weather(answer);
    return;
  }
  if (answer.is_object() && (answer.has("data") || answer.has("answers") || answer.has("status")))
    reply.formatted = format_data(answer);
}

bool mentions_currency(std::string_view text) {
  if (std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) return false;
  if (text.find('$') != std::string_view::npos || text.find("\u00a3") != std::string_view::npos ||
      text.find("\u20ac") != std::string_view::npos)
    return true;
  static constexpr std::array<std::string_view, 33> kCodes = {
      "EUR", "USD", "JPY", "BGN", "CZK", "DKK", "GBP", "HUF", "PLN", "RON", "SEK", "CHF", "ISK", "NOK", "HRK", "RUB", "TRY",
      "AUD", "BRL", "CAD", "CNY", "HKD", "IDR", "ILS", "INR", "KRW", "MXN", "MYR", "NZD", "PHP", "SGD", "THB", "ZAR"};
  // Strips leading digits, signs and points, then compares the remaining three bytes without
  // regard to ASCII case. `-4.5chf` leaves `chf` and matches; `usdt` has four letters and fails.
  auto check = [&](std::string_view word) {
    std::size_t i = 0;
    while (i < word.size() && ((word[i] >= '0' && word[i] <= '9') || word[i] == '+' || word[i] == '-' || word[i] == '.')) ++i;
    std::string_view rest = word.substr(i);
    if (rest.size() != 3) return false;
    std::string upper(rest);
    for (auto& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return std::find(kCodes.begin(), kCodes.end(), upper) != kCodes.end();
  };
  std::size_t start = 0;
  // The loop runs one step past the end and treats that position as a space, so the last word is
  // checked too. In `12 usd` the word `12` is tried at index 2 and `usd` at index 6.
  for (std::size_t i = 0; i <= text.size();) {
    std::size_t n = i < text.size() ? space_length(text, i) : 1;
    if (n > 0) {
      if (i > start && check(text.substr(start, i - start))) return true;
      i += n;
      start = i;
    } else {
      ++i;
    }
  }
  return false;
}

}  // namespace halvo::multi_tool
