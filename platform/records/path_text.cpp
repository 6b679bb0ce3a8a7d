/*
 * Carries file paths, which may hold arbitrary bytes, through JSON strings. Valid UTF-8 is passed
 * on unchanged, and other paths become a NUL followed by two hex digits a byte. The readers check
 * the JSON type first, then use the leading NUL to choose the form.
 */
#include <string>
#include <string_view>

#include "foundation/utf8.h"
#include "platform/records/record_kinds.h"

namespace halvo::retained {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// Accepts only the lowercase digits that the writer produces; 'A' gives -1.
int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

}  // namespace

std::string path_to_wire(std::string_view bytes) {
  // A path that itself starts with NUL must be escaped too, or the reader would take it for the
  // hex form. The bytes 2F FF become NUL and "2fff".
  if (is_valid_utf8(bytes) && !bytes.starts_with('\0')) return std::string(bytes);
  std::string out(1, '\0');
  out.reserve(1 + 2 * bytes.size());
  for (unsigned char c : bytes) {
    out.push_back(kHexDigits[c >> 4]);
    out.push_back(kHexDigits[c & 0xF]);
  }
  return out;
}

bool path_from_wire(std::string_view text, std::string& out) {
  if (!text.starts_with('\0')) {
    out.assign(text);
    return true;
  }
  text.remove_prefix(1);
  if (text.size() % 2 != 0) return false;
  out.clear();
  out.reserve(text.size() / 2);
  for (std::size_t i = 0; i < text.size(); i += 2) {
    const int high = hex_value(text[i]);
    const int low = hex_value(text[i + 1]);
    // On this failure out already holds the bytes decoded so far, so callers must not use it.
    if (high < 0 || low < 0) return false;
    out.push_back(static_cast<char>(high << 4 | low));
  }
  return true;
}

bool PathText::read(json::Reader& r, std::string& out) {
  if (r.peek() != '"') return r.invalid_type("a string");
  std::string_view text;
  if (!r.read_string(text)) return false;
  if (!path_from_wire(text, out)) return r.fail(std::string(kInvalidPathBytes));
  return true;
}

bool PathText::read(json::Reader& r, std::filesystem::path& out) {
  if (r.peek() != '"') return r.invalid_type("path string");
  std::string bytes;
  if (!read(r, bytes)) return false;
  out = std::filesystem::path(std::move(bytes));
  return true;
}

}  // namespace halvo::retained
