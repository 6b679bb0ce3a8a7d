/*
 * Splits a transcript into lower-cased words, one code point at a time, and joins texts with a
 * single space; the segment join is the plain join run on trimmed input.
 */
#include "platform/dictation/transcript.h"

#include "platform/dictation/unicode_text.h"

namespace halvo::dictation {

std::vector<std::string> transcript_words(std::string_view text) {
  std::vector<std::string> words;
  std::u32string current;
  for (char32_t c : to_chars(lowercase(text))) {
    if (c == U'\'' || is_alphanumeric(c)) {
      current.push_back(c);
    } else if (!current.empty()) {
      words.push_back(to_utf8(current));
      current.clear();
    }
  }
  // The loop stores a word only on meeting a separator, so "now" in "me now" is stored here.
  if (!current.empty()) words.push_back(to_utf8(current));
  return words;
}

std::string join_transcript_segments(std::string_view previous, std::string_view next) {
  return render_join(trim(previous), trim(next));
}

std::string render_join(std::string_view first, std::string_view second) {
  if (first.empty()) return std::string(second);
  if (second.empty()) return std::string(first);
  std::string out(first);
  out.push_back(' ');
  out.append(second);
  return out;
}

}  // namespace halvo::dictation
