/*
 * Turns the envelope's requests, replies and events into compact JSON text and back, and carries
 * output bytes as base64. Most of the functions hand their record to the generic codec, which
 * follows the tables in protocol_tables.h. Two work by hand to spare a screen capture a parse:
 * encode_success_text pastes finished JSON into a reply, and success_data_text cuts it out again.
 * Both must keep to the key names and version that the Response table uses.
 */
#include "jux/tolv_records/protocol.h"

#include "foundation/json/reader.h"
#include "foundation/json/writer.h"
#include "jux/tolv_records/protocol_tables.h"

namespace jux::tolv_records {
namespace {

constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int base64_digit(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string_view error_code_word(ErrorCode code) { return halvo::json::table_of<ErrorCode>.name_of(code); }

halvo::Result<Request> parse_request(std::string_view line) { return halvo::json::decode<Request>(line); }

halvo::Result<std::string> encode_request(const Request& request) { return halvo::json::encode(request); }

Response Response::success(std::optional<std::string> id, halvo::json::Value data) {
  Response response;
  response.id = std::move(id);
  response.ok = true;
  response.data = std::move(data);
  return response;
}

Response Response::failure(std::optional<std::string> id, ProtocolError error) {
  Response response;
  response.id = std::move(id);
  response.ok = false;
  response.error = std::move(error);
  return response;
}

halvo::Result<std::string> encode_response(const Response& response) { return halvo::json::encode(response); }

// Key order here repeats the Response table (v, id, ok, data), and a missing id drops its key as
// omit_when_none does. Change one and the two encoders stop giving the same bytes. The data goes
// in raw, so the caller must pass one complete JSON value.
halvo::Result<std::string> encode_success_text(const std::optional<std::string>& id, std::string_view data) {
  halvo::json::Writer w(data.size() + 64);
  w.begin_object();
  w.key("v"), w.unsigned_integer(kProtocolVersion);
  if (id) w.key("id"), w.string(*id);
  w.key("ok"), w.boolean(true);
  w.key("data"), w.raw(data);
  w.end_object();
  return std::move(w).finish();
}

halvo::Result<std::string> encode_event(const TerminalEvent& event) { return halvo::json::encode(event); }

// The result is a view into `line`, so it lives no longer than the caller's buffer.
std::optional<std::string_view> success_data_text(std::string_view line, std::string_view id) {
  halvo::json::Reader reader(line);
  if (reader.peek() != '{' || !reader.begin_object()) return std::nullopt;
  bool version = false, identified = false, ok = false;
  std::string_view data;
  std::string_view key;
  bool done = false;
  while (reader.next_key(key, done) && !done) {
    if (!reader.colon()) return std::nullopt;
    const int next = reader.peek();
    // Each key's branch is closed once its flag is set, so a repeated key falls to the last else
    // and gives none.
    if (key == "v" && !version) {
      halvo::json::Number number;
      if (next < '0' || next > '9' || !reader.read_number(number)) return std::nullopt;
      if (number.kind != halvo::json::Number::Kind::unsigned_integer || number.u != kProtocolVersion) return std::nullopt;
      version = true;
    } else if (key == "id" && !identified) {
      std::string_view text;
      if (next != '"' || !reader.read_string(text) || text != id) return std::nullopt;
      identified = true;
    } else if (key == "ok" && !ok) {
      bool value = false;
      if (next != 't' || !reader.read_bool(value) || !value) return std::nullopt;
      // `data` needs no flag of its own: an accepted object is at least "{}", so a non-empty view
      // means the key was seen.
      ok = true;
    } else if (key == "data" && data.empty()) {
      const std::size_t start = reader.offset();
      if (next != '{' || !reader.skip_value()) return std::nullopt;
      data = line.substr(start, reader.offset() - start);
    } else {
      return std::nullopt;
    }
  }
  // The loop also stops when the reader fails, so failure is told from a proper end here, along
  // with trailing text and absent keys.
  if (reader.failed() || !reader.finish() || !version || !identified || !ok || data.empty()) return std::nullopt;
  return data;
}

halvo::Result<Response> decode_response(const halvo::json::Value& line) {
  return halvo::json::decode_value<Response>(line);
}

halvo::Result<TerminalEvent> decode_event(const halvo::json::Value& line) {
  return halvo::json::decode_value<TerminalEvent>(line);
}

std::string base64_encode(std::string_view bytes) {
  std::string text;
  text.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to unsigned char keep a byte such as 0xff from being sign-extended over its
    // neighbours. "foo" makes 0x666f6f, cut into 25, 38, 61, 47: "Zm9v".
    unsigned chunk = (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8) |
                     static_cast<unsigned char>(bytes[i + 2]);
    text += kBase64Alphabet[(chunk >> 18) & 63];
    text += kBase64Alphabet[(chunk >> 12) & 63];
    text += kBase64Alphabet[(chunk >> 6) & 63];
    text += kBase64Alphabet[chunk & 63];
  }
  std::size_t left = bytes.size() - i;
  if (left > 0) {
    // One byte left gives two digits and "==", two give three digits and "=": "f" becomes 25, 32,
    // so "Zg==".
    unsigned chunk = static_cast<unsigned char>(bytes[i]) << 16;
    if (left == 2) chunk |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    text += kBase64Alphabet[(chunk >> 18) & 63];
    text += kBase64Alphabet[(chunk >> 12) & 63];
    text += left == 2 ? kBase64Alphabet[(chunk >> 6) & 63] : '=';
    text += '=';
  }
  return text;
}

std::optional<std::string> base64_decode(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::string bytes;
  bytes.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    bool last = i + 4 == text.size();
    int d[4];
    int padding = 0;
    for (int k = 0; k < 4; ++k) {
      char c = text[i + k];
      // Padding counts only in the last two places of the last group. Elsewhere "=" reaches
      // base64_digit, which gives -1.
      if (c == '=' && last && k >= 2) {
        d[k] = 0;
        ++padding;
        continue;
      }
      if (padding > 0) return std::nullopt;
      d[k] = base64_digit(c);
      if (d[k] < 0) return std::nullopt;
    }
    unsigned chunk = (d[0] << 18) | (d[1] << 12) | (d[2] << 6) | d[3];
    // Bits that no output byte uses must be zero, so each byte string has one spelling: "Zh=="
    // makes 0x661000 and is refused, "Zg==" makes 0x660000 and gives "f".
    if (padding == 2 && (chunk & 0xffff) != 0) return std::nullopt;
    if (padding == 1 && (chunk & 0xff) != 0) return std::nullopt;
    bytes += static_cast<char>((chunk >> 16) & 0xff);
    if (padding < 2) bytes += static_cast<char>((chunk >> 8) & 0xff);
    if (padding < 1) bytes += static_cast<char>(chunk & 0xff);
  }
  return bytes;
}

}  // namespace jux::tolv_records
