#include "ui/notes_gallery/display_text.h"

namespace halvo::notes {

namespace {

bool is_space(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// A UTF-8 continuation byte belongs to the character before it.
bool continues(unsigned char c) { return (c & 0xC0) == 0x80; }

}  // namespace

std::string display_text(std::string_view text, std::size_t max_characters) {
  std::string out;
  std::size_t characters = 0;
  bool in_space = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (is_space(c)) {
      in_space = true;
      continue;
    }
    if (in_space) {
      if (characters == max_characters) break;
      out.push_back(' ');
      ++characters;
      in_space = false;
    }
    if (!continues(c)) {
      if (characters == max_characters) break;
      ++characters;
    }
    out.push_back(static_cast<char>(c));
  }
  // Trailing white space still counts as one space when there is room for it.
  if (in_space && characters < max_characters) out.push_back(' ');
  return out;
}

}  // namespace halvo::notes
