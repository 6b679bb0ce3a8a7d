/*
 * Checks by fixed positions whether a whole text has the stored date and time form; it looks at
 * digits and separators, not at whether the month or hour exists.
 */
#include "platform/user_catalogues/timestamp.h"

#include <cctype>
#include <cstddef>

namespace halvo::user_catalogues {
namespace {

// The bounds test comes first, so a field running past the end is false and never read.
bool digits(std::string_view text, std::size_t at, std::size_t count) {
  if (at + count > text.size()) return false;
  for (std::size_t i = at; i < at + count; ++i)
    if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
  return true;
}

}  // namespace

bool is_timestamp(std::string_view t) {
  // 20 is the shortest form, 19 characters plus Z, so t[19] below is always there.
  if (t.size() < 20 || !digits(t, 0, 4) || t[4] != '-' || !digits(t, 5, 2) || t[7] != '-' || !digits(t, 8, 2) ||
      (t[10] != 'T' && t[10] != 't' && t[10] != ' ') || !digits(t, 11, 2) || t[13] != ':' || !digits(t, 14, 2) ||
      t[16] != ':' || !digits(t, 17, 2))
    return false;
  std::size_t i = 19;
  if (t[i] == '.') {
    const std::size_t start = ++i;
    while (i < t.size() && std::isdigit(static_cast<unsigned char>(t[i]))) ++i;
    if (i == start) return false;
  }
  if (i < t.size() && (t[i] == 'Z' || t[i] == 'z')) return i + 1 == t.size();
  // An offset is exactly six characters and must end the text: in 2024-01-01T00:00:00+02:00 i is
  // 19 and the size 25.
  return i + 6 == t.size() && (t[i] == '+' || t[i] == '-') && digits(t, i + 1, 2) && t[i + 3] == ':' &&
         digits(t, i + 4, 2);
}

}  // namespace halvo::user_catalogues
