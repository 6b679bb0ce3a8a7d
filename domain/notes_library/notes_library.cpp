/*
 * Turns the bytes of a Markdown note file into a record with title, keyword and links, and parses
 * single tag values. read_note first has admits_note_file check path, digest and size, then reads
 * the front matter, and last runs md4c over the body with a LinkWalk that gathers links through
 * callbacks. The walk writes straight into the record's link list, so the record is moved out only
 * after parsing. Tags take a separate path: tag_value strips the comment and quotes before
 * is_valid_tag judges the rest.
 */
#include "domain/notes_library/notes_library.h"

#include <md4c.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "domain/markdown/markdown.h"
#include "domain/validators/unicode_text.h"
#include "foundation/utf8.h"

namespace halvo::notes_library {
namespace {


// Empty parts are dropped, so "/a//b/" gives "a" and "b". The views point into the given path and
// must not outlive it.
std::vector<std::string_view> components(std::string_view path) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (start <= path.size()) {
    auto slash = path.find('/', start);
    auto part = path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!part.empty()) parts.push_back(part);
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return parts;
}

std::string_view file_name(std::string_view path) {
  auto parts = components(path);
  return parts.empty() ? std::string_view() : parts.back();
}

// The extension of a file name: after its last ".", unless that dot starts the name.
std::optional<std::string_view> extension(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// Follows the same dot rule as extension(): "a.b.md" gives "a.b", and ".md" stays whole because
// its only dot starts the name.
std::string_view stem(std::string_view name) {
  auto dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return name;
  return name.substr(0, dot);
}

// One line of a body, without its "\n" or "\r\n" end, and the offset after it.
std::pair<std::string_view, std::size_t> line_at(std::string_view body, std::size_t start) {
  auto newline = body.find('\n', start);
  std::size_t end = newline == std::string_view::npos ? body.size() : newline;
  std::size_t next = newline == std::string_view::npos ? body.size() : newline + 1;
  std::string_view line = body.substr(start, end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  return {line, next};
}

std::string_view without_trailing_blanks(std::string_view line) {
  while (!line.empty() && (line.back() == ' ' || line.back() == '\t')) line.remove_suffix(1);
  return line;
}

// md4c has no metadata-block extension, so a leading YAML-style block ("---" up to a
// "---" or "..." line, not opened by a blank line) is cut off before parsing; otherwise
// links written in it, as in a CRLF note's unrecognised front matter, would be collected.
std::string_view without_metadata_block(std::string_view body) {
  auto [first, after_first] = line_at(body, 0);
  // The second condition covers a body that ends with this line: there is no block to cut then.
  if (without_trailing_blanks(first) != "---" || after_first >= body.size()) return body;
  if (without_trailing_blanks(line_at(body, after_first).first).empty()) return body;
  // Each turn moves past at least one byte, so the loop ends. A block that is never closed leaves
  // the body uncut.
  for (std::size_t start = after_first; start < body.size();) {
    auto [line, next] = line_at(body, start);
    auto bare = without_trailing_blanks(line);
    if (bare == "---" || bare == "...") return body.substr(next);
    start = next;
  }
  return body;
}

// Letter case is ignored, so "a.MD" counts, but a file named just ".md" has no extension and does
// not.
bool has_md_extension(std::string_view path) {
  auto ext = extension(file_name(path));
  return ext && halvo::equals_ignoring_ascii_case(*ext, "md");
}

// File names may hold arbitrary bytes. U8_NEXT moves i forward and yields a negative value for an
// ill-formed sequence, which becomes a replacement character; valid sequences are copied
// unchanged.
std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
  const auto length = static_cast<int32_t>(bytes.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(data, i, length, c);
    if (c < 0)
      out.append("\xEF\xBF\xBD");
    else
      out.append(bytes.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
  }
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Only a "%" with two hex digits after it is decoded: "a%20b" becomes "a b", while "100%" and
// "%zz" stay as they are. The result can be invalid UTF-8, so the caller has to check it.
std::string percent_decode(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 &&
        hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string attribute_text(const MD_ATTRIBUTE& attribute) {
  std::string out;
  // The offsets array has one more entry than there are parts, and that last entry equals the
  // size. This ends the loop and makes reading i + 1 valid for the last part.
  for (unsigned i = 0; attribute.substr_offsets[i] < attribute.size; ++i) {
    std::string_view part(attribute.text + attribute.substr_offsets[i], attribute.substr_offsets[i + 1] - attribute.substr_offsets[i]);
    switch (attribute.substr_types[i]) {
      case MD_TEXT_ENTITY:
        if (auto decoded = markdown::decode_entity(part))
          out.append(decoded->text);
        else
          out.append(part);
        break;
      case MD_TEXT_NULLCHAR: out.append("\xEF\xBF\xBD"); break;
      default: out.append(part); break;
    }
  }
  return out;
}

// Collects the links of one note body from the Markdown parser's events.
struct LinkWalk {
  std::vector<NoteLink>* links;
  bool truncated = false;
  std::vector<std::optional<std::size_t>> open;  // per open link or image: its collector, if kept

  // A nonzero return from a callback makes md_parse give up. Links gathered so far stay in the
  // note, marked as truncated.
  int stop() {
    truncated = true;
    return 1;
  }

  int enter(MD_SPANTYPE type, void* detail) {
    if (type != MD_SPAN_A && type != MD_SPAN_IMG && type != MD_SPAN_WIKILINK) return 0;
    const MD_ATTRIBUTE* destination = nullptr;
    if (type == MD_SPAN_A) destination = &static_cast<MD_SPAN_A_DETAIL*>(detail)->href;
    if (type == MD_SPAN_IMG) destination = &static_cast<MD_SPAN_IMG_DETAIL*>(detail)->src;
    if (type == MD_SPAN_WIKILINK) destination = &static_cast<MD_SPAN_WIKILINK_DETAIL*>(detail)->target;
    std::string target = attribute_text(*destination);
    if (target.size() > kMaxLinkDestinationBytes) return stop();
    // An empty entry still goes on the stack, because leave() pops one for each link or image and
    // would otherwise remove the collector of an enclosing link.
    if (target.find(':') != std::string::npos || text_has_control_character(target)) {
      open.emplace_back();  // an outside link: its label is not collected
      return 0;
    }
    NoteLink link;
    link.is_image = type == MD_SPAN_IMG;
    link.is_wiki = type == MD_SPAN_WIKILINK;
    std::string_view part = target;
    // The anchor is split off before percent-decoding, so an encoded hash stays in the file name:
    // "a%23b.md#top" gives target "a#b.md" and anchor "top".
    if (auto hash = part.find('#'); hash != std::string_view::npos) {
      link.anchor = std::string(part.substr(hash + 1));
      part = part.substr(0, hash);
    }
    if (link.is_wiki) {
      link.target = std::string(unicode_text::trim(part));
    } else {
      std::string decoded = percent_decode(part);
      // Decoding can bring in control characters or broken UTF-8, hence the second check. An empty
      // target is kept, since "#part" points into the same note. Wiki targets skip this branch and
      // need no extension.
      if (!is_valid_utf8(decoded) || text_has_control_character(decoded) || (!decoded.empty() && !has_md_extension(decoded))) {
        open.emplace_back();
        return 0;
      }
      link.target = std::move(decoded);
    }
    // Checked after the filters, so outside links do not use up the limit.
    if (links->size() >= kMaxLinksPerNote) return stop();
    links->push_back(std::move(link));
    // Stores an index, not a pointer, because a later push_back may move the links in memory.
    open.emplace_back(links->size() - 1);
    return 0;
  }

  int leave(MD_SPANTYPE type) {
    if (type != MD_SPAN_A && type != MD_SPAN_IMG && type != MD_SPAN_WIKILINK) return 0;
    if (!open.empty()) open.pop_back();
    return 0;
  }

  int text(MD_TEXTTYPE type, std::string_view content) {
    std::string piece;
    switch (type) {
      case MD_TEXT_NORMAL:
      case MD_TEXT_CODE: piece = std::string(content); break;
      case MD_TEXT_ENTITY: {
        auto decoded = markdown::decode_entity(content);
        piece = decoded ? decoded->text : std::string(content);
        break;
      }
      case MD_TEXT_NULLCHAR: piece = "\xEF\xBF\xBD"; break;
      case MD_TEXT_SOFTBR:
      case MD_TEXT_BR: piece = " "; break;
      default: return 0;
    }
    // Text goes to all enclosing links that are kept: in "[a ![b](c.md)](d.md)" the outer label
    // becomes "a b" and the image's label "b".
    for (const auto& collector : open) {
      if (!collector) continue;
      auto& label = (*links)[*collector].label;
      std::size_t current = label ? label->size() : 0;
      // Tested before appending, so a stored label stays within the limit.
      if (current + piece.size() > kMaxLinkLabelBytes) return stop();
      if (!label) label.emplace();
      label->append(piece);
    }
    return 0;
  }
};

// At least two characters are required, or a lone quote mark would count as both opening and
// closing.
std::string_view unquote(std::string_view value) {
  if (unicode_text::scalar_count(value) >= 2 &&
      ((value.front() == '"' && value.back() == '"') || (value.front() == '\'' && value.back() == '\'')))
    return value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

bool admits_note_file(std::string_view path, std::string_view root, std::size_t content_bytes, std::string_view digest) {
  if (path.empty() || root.empty() || path.front() != '/' || root.front() != '/') return false;
  auto path_parts = components(path);
  auto root_parts = components(root);
  if (path_parts.size() <= root_parts.size()) return false;
  // Whole components are compared, so root "/notes" does not admit "/notes2/a.md".
  if (!std::equal(root_parts.begin(), root_parts.end(), path_parts.begin())) return false;
  // A ".." below the root could lead out of it again: "/notes/../x.md" matches the root by its
  // first component but is refused here.
  for (std::size_t i = root_parts.size(); i < path_parts.size(); ++i)
    if (path_parts[i] == "." || path_parts[i] == "..") return false;
  if (!has_md_extension(path)) return false;
  if (digest.size() != kDigestHexDigits || !std::all_of(digest.begin(), digest.end(), [](char c) { return hex_digit(c) >= 0; }))
    return false;
  return content_bytes <= kMaxNoteBytes;
}

ReadOutcome read_note(std::string_view path, std::string_view root, std::string_view content, std::string_view digest,
                      ModificationStamp modified, bool is_snippet) {
  ReadOutcome outcome;
  if (!admits_note_file(path, root, content.size(), digest)) return outcome;
  std::string_view name = file_name(path);
  if (name.empty()) return outcome;
  NoteRecord note;
  note.path = std::string(path);
  note.root = std::string(root);
  note.title = lossy_utf8(stem(name));
  note.modified = modified;
  note.is_snippet = is_snippet;
  bool enabled = true;

  std::string_view text = content;
  // A byte order mark is removed first, or the first line would not equal "---".
  if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto newline = text.find('\n', start);
    lines.push_back(text.substr(start, newline == std::string_view::npos ? std::string_view::npos : newline - start));
    if (newline == std::string_view::npos) break;
    start = newline + 1;
  }
  std::optional<std::size_t> closing;
  // The match is exact, so a "---" line with a carriage return does not open front matter here;
  // the text then stays in the body, where without_metadata_block handles it before link parsing.
  if (!lines.empty() && lines[0] == "---") {
    for (std::size_t i = 1; i < lines.size(); ++i)
      if (lines[i] == "---") {
        closing = i;
        break;
      }
  }
  std::string body;
  if (closing) {
    for (std::size_t i = 1; i < *closing; ++i) {
      // Only the first colon separates, so "title: a: b" gives the title "a: b". When a key
      // repeats, the later line wins.
      auto colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view key = lines[i].substr(0, colon);
      std::string_view value = lines[i].substr(colon + 1);
      if (key.empty() || value.empty()) continue;
      key = unicode_text::trim(key);
      value = unquote(unicode_text::trim(value));
      if (key == "name" || key == "title")
        note.title = std::string(value);
      else if (key == "keyword")
        note.keyword = std::string(value);
      else if (key == "enabled")
        enabled = !halvo::equals_ignoring_ascii_case(value, "false");
    }
    for (std::size_t i = *closing + 1; i < lines.size(); ++i) {
      // Newlines go between lines only, which reproduces the text after the closing marker
      // exactly.
      if (i > *closing + 1) body.push_back('\n');
      body.append(lines[i]);
    }
  } else {
    // The heading is used only when there is no front matter. Otherwise a missing title leaves the
    // file name's stem in place, as it does for snippets.
    if (!is_snippet) {
      for (auto line : lines)
        if (line.starts_with("# ")) {
          note.title = std::string(line.substr(2));
          break;
        }
    }
    body = std::string(text);
  }
  if (is_snippet && !enabled) {
    outcome.kind = ReadOutcome::Kind::excluded;
    return outcome;
  }

  LinkWalk walk{&note.links};
  MD_PARSER parser{};
  parser.abi_version = 0;
  parser.flags = MD_FLAG_TABLES | MD_FLAG_STRIKETHROUGH | MD_FLAG_WIKILINKS;
  // md4c calls the block callbacks without testing for null, so they must be set even though they
  // do nothing.
  parser.enter_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.leave_block = [](MD_BLOCKTYPE, void*, void*) { return 0; };
  parser.enter_span = [](MD_SPANTYPE type, void* detail, void* user) { return static_cast<LinkWalk*>(user)->enter(type, detail); };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* user) { return static_cast<LinkWalk*>(user)->leave(type); };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    return static_cast<LinkWalk*>(user)->text(type, std::string_view(text, size));
  };
  std::string_view markdown = without_metadata_block(body);
  md_parse(markdown.data(), static_cast<MD_SIZE>(markdown.size()), &parser, &walk);
  note.links_truncated = walk.truncated;
  outcome.kind = ReadOutcome::Kind::admitted;
  outcome.note = std::move(note);
  return outcome;
}

// Cuts at a "#" that follows white space outside quotes: "a # b" gives "a ", while "a#b" stays
// whole. In double quotes a backslash hides the next character from the quote test; in single
// quotes it has no such effect.
std::string strip_comment(std::string_view value) {
  char quote = 0;
  bool escaped = false;
  bool after_space = true;  // the very start counts
  const auto* bytes = reinterpret_cast<const uint8_t*>(value.data());
  const auto length = static_cast<int32_t>(value.size());
  for (int32_t i = 0; i < length;) {
    int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (quote != 0) {
      if (escaped)
        escaped = false;
      else if (quote == '"' && c == '\\')
        escaped = true;
      else if (c == quote)
        quote = 0;
      after_space = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = static_cast<char>(c);
      after_space = false;
      continue;
    }
    if (c == '#' && after_space) {
      // A "#" that opens the text starts a comment only when white space or nothing follows:
      // "#project/alpha" is a tag written with its hash sign.
      bool opens_tag = start == 0 && i < length && !u_isUWhiteSpace(static_cast<UChar32>(static_cast<unsigned char>(value[static_cast<std::size_t>(i)])));
      if (!opens_tag) return std::string(value.substr(0, static_cast<std::size_t>(start)));
    }
    // Ill-formed bytes give a negative value and count as something other than white space.
    after_space = c >= 0 && u_isUWhiteSpace(c);
  }
  return std::string(value);
}

bool is_tag_character(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (c == '-' || c == '_') return true;
  if (u_isUAlphabetic(u)) return true;
  auto type = u_charType(u);
  if (type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER) return true;
  // Combining marks are accepted beyond ASCII, so letters written with separate accents work in
  // tags.
  return c >= 0x80 && (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0;
}

// Parts between slashes must not be empty, and one letter, "_" or "-" is needed somewhere:
// "2024/q1" passes, while "2024", "/a", "a//b" and "a/" fail.
bool is_valid_tag(std::string_view tag) {
  if (tag.empty()) return false;
  bool has_letter = false;
  bool part_empty = true;
  const auto* bytes = reinterpret_cast<const uint8_t*>(tag.data());
  const auto length = static_cast<int32_t>(tag.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    if (c == '/') {
      if (part_empty) return false;
      part_empty = true;
      continue;
    }
    if (!is_tag_character(static_cast<char32_t>(c))) return false;
    part_empty = false;
    if (u_isUAlphabetic(c) || c == '_' || c == '-') has_letter = true;
  }
  return !part_empty && has_letter;
}

std::optional<std::string> tag_value(std::string_view raw) {
  std::string without_comment = strip_comment(raw);
  std::string_view value = unquote(unicode_text::trim(without_comment));
  // The hash goes after the quotes, so both "#work" and a quoted "#work" give "work". Only one is
  // removed: "##work" keeps a "#" and fails validation.
  if (!value.empty() && value.front() == '#') value.remove_prefix(1);
  if (!is_valid_tag(value)) return std::nullopt;
  return std::string(value);
}

}  // namespace halvo::notes_library
