/*
 * Turns a Markdown note into a list of jump targets and resolves a link target to a byte offset in
 * that note. note_headings runs md4c with callbacks that share one Collector through the user
 * pointer: entering a heading resets it, text fills it and leaving it stores a NoteHeading. Slugs
 * are numbered in a second pass, after the parse. find_heading decodes its target first, then
 * compares it with the headings in note order. Both sides go through the same trim and lowercase,
 * so a change to one side must be made to the other.
 */
#include "ui/document/heading_slugs.h"

#include <md4c.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <map>

#include "foundation/utf8.h"

namespace halvo::ui::document {

namespace {

// Unicode simple lowercasing, character by character.
std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::int32_t i = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    // U8_NEXT moves i past an ill-formed sequence and sets c negative. Such a sequence is dropped,
    // so the loop still ends and the output stays valid UTF-8.
    if (c < 0) continue;
    append_utf8(out, static_cast<char32_t>(u_tolower(c)));
  }
  return out;
}

std::string_view trim(std::string_view text) {
  constexpr std::string_view kSpace = " \t\r\n\f\v";
  const auto first = text.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(kSpace) - first + 1);
}

// Expects lowercased input and changes no case itself. Each whitespace character becomes one
// hyphen, without merging runs, and other punctuation vanishes: "hello, world!" gives
// "hello-world", while "c++ & go" gives "c--go".
std::string slug_of(std::string_view lowered) {
  std::string out;
  std::int32_t i = 0;
  const auto* s = reinterpret_cast<const std::uint8_t*>(lowered.data());
  const auto n = static_cast<std::int32_t>(lowered.size());
  while (i < n) {
    UChar32 c;
    U8_NEXT(s, i, n, c);
    if (c < 0) continue;
    if (u_isUWhiteSpace(c)) out.push_back('-');
    else if (c == '_' || c == '-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
             u_getIntPropertyValue(c, UCHAR_NUMERIC_TYPE) != U_NT_NONE)
      append_utf8(out, static_cast<char32_t>(c));
  }
  return out;
}

// The state of one md_parse run. source has to be the whole note, even when parsing starts after a
// metadata block, because offsets are measured from its first byte.
struct Collector {
  std::string_view source;
  std::vector<NoteHeading> headings;
  bool in_heading = false;
  std::string text;
  std::optional<std::size_t> start;
};

int enter_block(MD_BLOCKTYPE type, void*, void* user) {
  auto* c = static_cast<Collector*>(user);
  if (type == MD_BLOCK_H) {
    c->in_heading = true;
    c->text.clear();
    c->start.reset();
  }
  return 0;
}

int leave_block(MD_BLOCKTYPE type, void*, void* user) {
  auto* c = static_cast<Collector*>(user);
  if (type == MD_BLOCK_H && c->in_heading) {
    c->in_heading = false;
    NoteHeading h;
    h.text = lowercase(trim(c->text));
    h.offset = c->start.value_or(0);
    c->headings.push_back(std::move(h));
  }
  return 0;
}

int text_callback(MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
  auto* c = static_cast<Collector*>(user);
  if (!c->in_heading) return 0;
  const char* base = c->source.data();
  // Only a pointer into the note can be turned into an offset. For text that md4c passes from
  // elsewhere, start stays unset until a piece of the note arrives.
  if (!c->start && text >= base && text < base + c->source.size()) {
    // The heading's source begins at the start of the line of its first text.
    std::size_t at = static_cast<std::size_t>(text - base);
    while (at > 0 && base[at - 1] != '\n') --at;
    c->start = at;
  }
  switch (type) {
    // An underlined heading can span several lines; the space keeps the words around the break
    // apart.
    case MD_TEXT_SOFTBR:
    case MD_TEXT_BR: c->text.push_back(' '); break;
    case MD_TEXT_NORMAL:
    case MD_TEXT_CODE:
    case MD_TEXT_ENTITY:
    case MD_TEXT_LATEXMATH: c->text.append(text, size); break;
    default: break;
  }
  return 0;
}

// md4c calls the span callbacks without a null check, so both need a function. Emphasis marks do
// not reach text_callback: "*Set* up" is collected as "Set up".
int span_callback(MD_SPANTYPE, void*, void*) { return 0; }

}  // namespace

std::vector<NoteHeading> note_headings(std::string_view markdown) {
  Collector collector{markdown, {}, false, {}, {}};
  MD_PARSER parser{};
  parser.flags = MD_FLAG_STRIKETHROUGH;
  parser.enter_block = enter_block;
  parser.leave_block = leave_block;
  parser.enter_span = span_callback;
  parser.leave_span = span_callback;
  parser.text = text_callback;
  // A leading metadata block is not the note's text: headings are looked for after it.
  std::size_t skip = 0;
  if (markdown.starts_with("---\n")) {
    // The search starts at the newline that ends the opening fence, so an empty block closes too:
    // for "---\n---\n" end is 3, line_end is 7 and skip is 8. With no closing fence skip stays 0
    // and the whole note is parsed.
    const auto end = markdown.find("\n---", 3);
    if (end != std::string_view::npos) {
      const auto line_end = markdown.find('\n', end + 4);
      skip = line_end == std::string_view::npos ? markdown.size() : line_end + 1;
    }
  }
  collector.source = markdown;
  (void)md_parse(markdown.data() + skip, static_cast<MD_SIZE>(markdown.size() - skip), &parser, &collector);
  std::map<std::string, std::size_t> seen;
  for (auto& h : collector.headings) {
    std::string base = slug_of(h.text);
    auto& count = seen[base];
    h.slug = count == 0 ? base : base + "-" + std::to_string(count);
    ++count;
  }
  return std::move(collector.headings);
}

std::optional<std::string> decode_heading_target(std::string_view target, bool literal) {
  std::string decoded;
  if (literal) {
    decoded = std::string(target);
  } else {
    const auto hex = [](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      return -1;
    };
    for (std::size_t i = 0; i < target.size(); ++i) {
      if (target[i] != '%') {
        decoded.push_back(target[i]);
        continue;
      }
      // Two digits must follow the percent sign, so a trailing "%4" fails here. "%20" gives 2 * 16
      // + 0 = 32, a space.
      if (i + 2 >= target.size()) return std::nullopt;
      const int hi = hex(target[i + 1]), lo = hex(target[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      decoded.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    // Checked once the whole target is decoded, since one character can be spread over several
    // escapes, as in "%C3%A9".
    if (!is_valid_utf8(decoded)) return std::nullopt;
  }
  return lowercase(trim(decoded));
}

std::optional<std::size_t> find_heading(std::string_view markdown, std::string_view target, bool literal) {
  auto wanted = decode_heading_target(target, literal);
  if (!wanted) return std::nullopt;
  for (const auto& h : note_headings(markdown))
    if (h.text == *wanted || h.slug == *wanted) return h.offset;
  return std::nullopt;
}

}  // namespace halvo::ui::document
