/*
 * Prepares text for searching: it folds names and queries to a comparable form, splits text into
 * user-visible characters and lower-cases it. Folding and splitting use utf8proc, while
 * lower-casing goes through ICU, which works on UTF-16 and so needs a conversion each way. The
 * functions share no state and can be called in any order. Input that a library cannot handle
 * falls back to the original bytes instead of an error.
 */
#include "platform/files/search_folding.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <utf8proc.h>

#include <cstdlib>
#include <memory>

namespace halvo::files {

bool is_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

std::string fold_search_key(std::string_view text) {
  // ASCII has nothing to decompose or strip, and folds to its lower case: no allocation by the
  // library for the names most folders hold.
  if (is_ascii(text)) {
    // Must agree with the library path below, since an ASCII query may meet a key folded there:
    // "README" gives "readme" here, and "Résumé" gives "resume" there.
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
  }
  utf8proc_uint8_t* folded = nullptr;
  // Marks can be stripped only once decomposition has split them off: "é" becomes "e" plus U+0301,
  // and the second part is dropped.
  const auto options =
      static_cast<utf8proc_option_t>(UTF8PROC_DECOMPOSE | UTF8PROC_STRIPMARK | UTF8PROC_CASEFOLD);
  const utf8proc_ssize_t length = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                               static_cast<utf8proc_ssize_t>(text.size()), &folded, options);
  // Not valid UTF-8 (names are decoded lossily, so this is a query from elsewhere): compared as is.
  if (length < 0) return std::string(text);
  // utf8proc_map allocates the result with malloc, so it is released with free, after the returned
  // string has copied it.
  std::unique_ptr<utf8proc_uint8_t, decltype(&std::free)> owned(folded, &std::free);
  return std::string(reinterpret_cast<const char*>(folded), static_cast<std::size_t>(length));
}

std::vector<std::string_view> grapheme_clusters(std::string_view text) {
  std::vector<std::string_view> clusters;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const auto size = static_cast<utf8proc_ssize_t>(text.size());
  // `start` opens the pending cluster and `at` is the next code point. For "e", U+0301, "x", no
  // break falls before the mark, so reaching "x" at offset 3 emits bytes 0 to 2; the "x" itself is
  // emitted after the loop.
  utf8proc_ssize_t start = 0, at = 0;
  utf8proc_int32_t previous = -1, state = 0;
  while (at < size) {
    utf8proc_int32_t code = 0;
    utf8proc_ssize_t step = utf8proc_iterate(bytes + at, size - at, &code);
    if (step <= 0) {
      // An invalid byte stands alone.
      if (at > start) clusters.emplace_back(text.substr(start, at - start));
      clusters.emplace_back(text.substr(at, 1));
      at += 1;
      start = at;
      // Forgetting the previous code point and the break state makes the text after an invalid
      // byte start a fresh cluster.
      previous = -1;
      state = 0;
      continue;
    }
    if (previous >= 0 && utf8proc_grapheme_break_stateful(previous, code, &state)) {
      clusters.emplace_back(text.substr(start, at - start));
      start = at;
    }
    previous = code;
    at += step;
  }
  if (at > start) clusters.emplace_back(text.substr(start, at - start));
  return clusters;
}

std::string full_lowercase(std::string_view text) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_length = 0;
  // Called with no buffer, ICU only measures and reports an overflow, which is expected here and
  // not a failure. Each of the three conversions measures first, then resets the status, because
  // ICU functions return at once when handed a failing one.
  u_strFromUTF8WithSub(nullptr, 0, &wide_length, text.data(), static_cast<int32_t>(text.size()), 0xFFFD, nullptr,
                       &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string wide(static_cast<std::size_t>(wide_length), u'\0');
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_length, nullptr, text.data(), static_cast<int32_t>(text.size()), 0xFFFD,
                       nullptr, &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  // Measured separately because lower-casing can change the length: "İ" is one UTF-16 unit and
  // becomes two, "i" plus U+0307. The empty locale name selects the root rules.
  int32_t lower_length = u_strToLower(nullptr, 0, wide.data(), wide_length, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::u16string lower(static_cast<std::size_t>(lower_length), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_length, wide.data(), wide_length, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  status = U_ZERO_ERROR;
  int32_t out_length = 0;
  u_strToUTF8(nullptr, 0, &out_length, lower.data(), lower_length, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(out_length), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_length, nullptr, lower.data(), lower_length, &status);
  if (U_FAILURE(status)) return std::string(text);
  return out;
}

}  // namespace halvo::files
