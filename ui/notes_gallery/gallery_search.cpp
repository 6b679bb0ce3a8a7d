/*
 * Computes what the notes gallery shows for one request. compute_snapshot picks or reloads the
 * library, then either lists templates or runs search_notes and list_folders over it and merges
 * their cards, counts and notices. In a note search, query terms starting with a number sign are
 * checked against note_tags, and the others against the title through TitleMatcher, with the
 * folded body as fallback. Query and names are folded before they are compared, and text is cut by
 * code points, not bytes.
 */
#include "ui/notes_gallery/gallery_search.h"

#include <md4c.h>
#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <algorithm>

#include "domain/notes_library/notes_library.h"

namespace halvo::ui::notes_gallery {
namespace {

// Gives one element per code point, so callers can index and count characters. A malformed
// sequence becomes U+FFFD instead of ending the decoding.
std::u32string decode(std::string_view text) {
  std::u32string out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  for (std::int32_t i = 0; i < n;) {
    UChar32 c;
    U8_NEXT(p, i, n, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// Four bytes hold the longest UTF-8 sequence. A value that cannot be encoded, such as a surrogate,
// sets the error flag and adds nothing.
void append(std::string& out, char32_t c) {
  char buf[4];
  std::int32_t at = 0;
  UBool error = false;
  U8_APPEND(buf, at, 4, static_cast<UChar32>(c), error);
  if (!error) out.append(buf, static_cast<std::size_t>(at));
}

// Uses the Unicode White_Space property, so a no-break space separates words just as a blank does.
bool is_space(char32_t c) { return u_isUWhiteSpace(static_cast<UChar32>(c)); }

std::vector<std::string> split_terms(std::string_view folded) {
  std::vector<std::string> terms;
  std::string current;
  for (char32_t c : decode(folded)) {
    if (is_space(c)) {
      if (!current.empty()) terms.push_back(std::exchange(current, {}));
    } else {
      append(current, c);
    }
  }
  if (!current.empty()) terms.push_back(std::move(current));
  return terms;
}

// Works on decoded characters, so white space of several bytes is removed whole. Malformed bytes
// in the middle come back as U+FFFD.
std::string trim(std::string_view text) {
  auto chars = decode(text);
  std::size_t b = 0, e = chars.size();
  while (b < e && is_space(chars[b])) ++b;
  while (e > b && is_space(chars[e - 1])) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) append(out, chars[i]);
  return out;
}

// Removes one pair of equal quotes. The size check keeps a lone quote, which is its own front and
// back, from being taken for a pair.
std::string_view unquote(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

// Trailing slashes are ignored, so "/a/b/" gives "b". For "/" no name is left and the path itself
// is returned, which gives the root folder a visible name.
std::string_view last_component(std::string_view path) {
  std::string_view p = path;
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto slash = p.rfind('/');
  auto name = slash == std::string_view::npos ? p : p.substr(slash + 1);
  return name.empty() ? path : name;
}

// Returns a view into the argument. "/a/b" gives "/a" and "a" gives an empty view; unlike
// parent_of in the controls, "/" gives "/".
std::string_view parent_path(std::string_view path) {
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos) return {};
  return slash == 0 ? path.substr(0, 1) : path.substr(0, slash);
}

// Matches at any depth. The slash check after the prefix keeps "/notes2/a" from counting as part
// of "/notes", and the root needs its own case because its name already ends in that slash.
bool under(std::string_view path, std::string_view folder) {
  if (folder.empty()) return false;
  if (folder == "/") return path.starts_with('/');
  return path.size() > folder.size() && path.starts_with(folder) && path[folder.size()] == '/';
}

// Tags of the front matter (lines between a first "---" and the next one).
void front_matter_tags(std::string_view text, std::set<std::string>& tags) {
  // A byte order mark would otherwise make the first line differ from "---".
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  std::vector<std::string_view> lines;
  for (std::size_t start = 0;;) {
    auto nl = text.find('\n', start);
    auto line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    // Dropping the carriage return lets the comparisons with "---" work for CRLF text too.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  if (lines.empty() || lines[0] != "---") return;
  // True after a "tags:" line without a value, while the lines below it may be "- item" entries.
  bool block = false;
  for (std::size_t i = 1; i < lines.size() && lines[i] != "---"; ++i) {
    std::string_view line = lines[i];
    if (block) {
      // The indentation is trimmed away here, so list items may be indented, while keys further
      // down may not.
      std::string item = trim(strip_yaml_comment(line));
      if (item.empty()) continue;
      // A dash without text is an empty item; the list goes on after it.
      if (item == "-") continue;
      if (item.size() > 1 && item[0] == '-' && (item[1] == ' ' || item[1] == '\t')) {
        if (auto tag = normalize_tag_value(std::string_view(item).substr(2))) tags.insert(*tag);
        continue;
      }
      // There is no continue here: the line that ends the list may itself be a key and is examined
      // below.
      block = false;  // an ordinary line again
    }
    // Indented lines belong to some other key's value, so a nested "tags:" is not taken for the
    // note's own.
    if (line.starts_with(' ') || line.starts_with('\t')) continue;
    auto colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string key = trim(line.substr(0, colon));
    if (unquote(key) != "tags") continue;
    // The comment goes first, so that "[a, b] # mine" ends in the bracket the list test looks for.
    std::string value = trim(strip_yaml_comment(line.substr(colon + 1)));
    if (value.empty()) {
      block = true;
    } else if (value.size() >= 2 && value.front() == '[' && value.back() == ']') {
      // For "[a, b]" the list is "a, b" and the pieces are "a" and " b". A piece that
      // normalize_tag_value turns down is skipped without ending the list.
      std::string_view list = std::string_view(value).substr(1, value.size() - 2);
      for (std::size_t start = 0;;) {
        auto comma = list.find(',', start);
        if (auto tag = normalize_tag_value(list.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                                : comma - start)))
          tags.insert(*tag);
        if (comma == std::string_view::npos) break;
        start = comma + 1;
      }
    } else if (auto tag = normalize_tag_value(value)) {
      tags.insert(*tag);
    }
  }
}

// Number-sign tags in the text, outside code, links, images and wiki links.
struct TextTags {
  // The whole body given to the parser, not one segment: scan looks at characters before its
  // segment and past its end.
  const char* begin;
  std::size_t size;
  std::set<std::string>* tags;
  // Depth counters rather than flags, because an image can sit inside a link: leaving the image
  // must not end the link.
  int code = 0;
  int link = 0;

  // Returns 0 at the start of the body and after a malformed sequence, so neither is reported as a
  // real character.
  char32_t char_before(std::size_t at) const {
    if (at == 0) return 0;
    const auto* p = reinterpret_cast<const std::uint8_t*>(begin);
    auto i = static_cast<std::int32_t>(at);
    UChar32 c;
    U8_PREV(p, 0, i, c);
    return c < 0 ? 0 : static_cast<char32_t>(c);
  }

  // Whether "&#" is completed at `from` into a numeric character reference: decimal digits, or
  // "x"/"X" and hexadecimal digits, then ";". Any other "&#" leaves the "#" free to start a tag.
  bool numeric_reference_after(std::size_t from) const {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const auto is_hex = [&](char c) { return is_digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
    bool hex = false;
    if (from < size && (begin[from] == 'x' || begin[from] == 'X')) hex = true, ++from;
    const std::size_t first = from;
    while (from < size && (hex ? is_hex(begin[from]) : is_digit(begin[from]))) ++from;
    // At least one digit is required: "&#35;" passes, "&#;" and "&#x;" do not.
    return from > first && from < size && begin[from] == ';';
  }

  // The segment must be a view into the buffer at begin, since its offset comes from subtracting
  // the two pointers.
  void scan(std::string_view segment) {
    const std::size_t base = static_cast<std::size_t>(segment.data() - begin);
    for (std::size_t i = 0; i < segment.size(); ++i) {
      if (segment[i] != '#') continue;
      const std::size_t at = base + i;
      // Backslashes pair up, so only an odd number escapes the sign: one before "#a" suppresses
      // the tag, two are an escaped backslash followed by a free "#a".
      std::size_t slashes = 0;
      while (slashes < at && begin[at - 1 - slashes] == '\\') ++slashes;
      if (slashes % 2 == 1) continue;
      if (at >= 1 && begin[at - 1] == '&' && numeric_reference_after(at + 1)) continue;
      char32_t before = char_before(at);
      // A tag has to start on its own: the second sign of "##x", and the one in "/#x", start none.
      if (before == U'#' || before == U'/' || notes_library::is_tag_character(before)) continue;
      std::string tag;
      const auto* p = reinterpret_cast<const std::uint8_t*>(segment.data());
      auto n = static_cast<std::int32_t>(segment.size());
      auto j = static_cast<std::int32_t>(i + 1);
      while (j < n) {
        std::int32_t start = j;
        UChar32 c;
        U8_NEXT(p, j, n, c);
        if (c < 0 || !(c == '/' || notes_library::is_tag_character(static_cast<char32_t>(c)))) {
          j = start;
          break;
        }
        // Copies the source bytes, so the tag keeps its spelling; search_notes folds it when
        // comparing.
        tag.append(segment.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(j - start)));
      }
      while (!tag.empty() && tag.back() == '/') tag.pop_back();
      // The loop above has dropped trailing slashes, so "#work/" is tested and stored as "work".
      // The set absorbs repeated tags.
      if (notes_library::is_valid_tag(tag)) tags->insert(tag);
    }
  }
};

}  // namespace

// The title must already be folded, as match_term folds only the term. The index is the caller's
// own number and comes back with each hit.
void TitleMatcher::push(std::uint32_t index, std::u32string_view folded_title) {
  candidates_.emplace_back(index, folded_title);
}

// Finds the term's characters in order but not necessarily side by side, taking the first place
// where each occurs. A hit scores at least 16, which lets search_notes use 0 for a miss.
std::vector<std::pair<std::uint32_t, std::uint64_t>> TitleMatcher::match_term(std::string_view term) const {
  std::u32string needle = decode(term);
  for (auto& c : needle) c = static_cast<char32_t>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT));
  std::vector<std::pair<std::uint32_t, std::uint64_t>> out;
  if (needle.empty()) return out;
  for (const auto& [index, title] : candidates_) {
    // Title and suffix are read as one string through at_char, without joining them for each
    // candidate.
    const std::size_t size = title.size() + suffix_.size();
    const auto at_char = [&](std::size_t at) { return at < title.size() ? title[at] : suffix_[at - title.size()]; };
    std::size_t at = 0;
    std::uint64_t score = 0;
    std::optional<std::size_t> previous;
    bool matched = true;
    for (char32_t c : needle) {
      while (at < size && at_char(at) != c) ++at;
      if (at == size) {
        matched = false;
        break;
      }
      // Each character earns 16, plus 8 when it directly follows the previous hit and 8 at a word
      // start. For "pl" in "weekly plan", the p after the blank gives 24 and the l beside it 24,
      // so the score is 48.
      score += 16;
      if (previous && *previous + 1 == at) score += 8;
      if (at == 0) {
        score += 8;
      } else if (const char32_t before = at_char(at - 1); is_space(before) || before == U'-' || before == U'_') {
        score += 8;
      }
      // Stepping past the hit makes a doubled letter in the term need two places in the title.
      previous = at++;
    }
    if (matched) out.emplace_back(index, score);
  }
  return out;
}

std::string excerpt(std::string_view text, std::size_t characters) {
  // Only the first 1024 characters are looked at, decoded as they are read: a preview is cut from
  // bodies far longer than itself, once per card of every keystroke.
  constexpr std::size_t kLookedAt = 1024;
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const auto n = static_cast<std::int32_t>(text.size());
  std::string out;
  std::size_t count = 0;
  bool pending_space = false;
  // i counts bytes and read counts characters, white space included, so a long run of blanks also
  // uses up the limit.
  for (std::int32_t i = 0, read = 0; i < n && read < static_cast<std::int32_t>(kLookedAt); ++read) {
    UChar32 decoded;
    U8_NEXT(p, i, n, decoded);
    const char32_t c = decoded < 0 ? U'\uFFFD' : static_cast<char32_t>(decoded);
    if (is_space(c)) {
      // White space before the first written character leaves this false, and a pending blank is
      // written only when another character follows, so the excerpt gets no leading blank.
      pending_space = count > 0;
      continue;
    }
    if (pending_space) {
      // The blank counts as a character: "ab  cd" cut to 4 gives "ab c".
      if (count == characters) break;
      out.push_back(' ');
      ++count;
      pending_space = false;
    }
    if (count == characters) break;
    append(out, c);
    ++count;
  }
  return out;
}

std::vector<Template> builtin_templates() {
  const auto make = [](std::string name, std::string body) {
    // The body is held by a shared pointer, so the cards made by filter_templates refer to it
    // without copying the text.
    return Template{std::move(name), std::make_shared<const std::string>(std::move(body))};
  };
  return {make("Blank", ""), make("Meeting", "# Meeting\n\n## Agenda\n\n- \n\n## Notes\n\n\n## Action items\n\n- [ ] \n"),
          make("Checklist", "# Checklist\n\n- [ ] \n- [ ] \n- [ ] \n"),
          make("Journal", "# Journal\n\n## Today\n\n\n## Reflections\n\n")};
}

// Whatever precedes the comment is returned untrimmed: "a#b # c" gives "a#b " because the first
// sign follows neither a blank nor a tab. Signs inside quotes are kept.
std::string strip_yaml_comment(std::string_view value) {
  char quote = 0;
  bool escaped = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const char c = value[i];
    if (quote) {
      // A backslash escapes only within double quotes. A doubled single quote closes and reopens
      // the string, which leaves the state right without a case of its own.
      if (escaped) escaped = false;
      else if (quote == '"' && c == '\\') escaped = true;
      else if (c == quote) quote = 0;
      continue;
    }
    if (c == '"' || c == '\'') {
      quote = c;
      continue;
    }
    if (c == '#' && (i == 0 || value[i - 1] == ' ' || value[i - 1] == '\t')) return std::string(value.substr(0, i));
  }
  return std::string(value);
}

std::optional<std::string> normalize_tag_value(std::string_view raw) { return notes_library::tag_value(raw); }

std::set<std::string> note_tags(std::string_view text) {
  std::set<std::string> tags;
  front_matter_tags(text, tags);
  // Offset at which the Markdown starts, so that front matter is not parsed as text.
  const std::size_t body = [&] {
    std::string_view t = text;
    std::size_t start = t.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    if (!t.substr(start).starts_with("---\n")) return start;
    // Searching from start + 3 lets the newline of the opening line also begin the closing one: in
    // "---\n---\n" the match is at 3 and the body starts at 8, right at the end.
    auto close = t.find("\n---\n", start + 3);
    // A closing line that ends the text has no newline after it, and then no body is left. Without
    // any closing line the whole text counts as Markdown.
    if (close == std::string_view::npos) return t.ends_with("\n---") ? t.size() : start;
    return close + 5;
  }();
  std::string_view rest = text.substr(body);
  TextTags walk{rest.data(), rest.size(), &tags};
  MD_PARSER parser{};
  // With wiki links enabled the parser reports them as spans, which the link counter needs in
  // order to leave out their text.
  parser.flags = MD_FLAG_STRIKETHROUGH | MD_FLAG_WIKILINKS | MD_FLAG_TABLES;
  // The callbacks capture nothing, so they convert to the C function pointers md4c takes; the walk
  // reaches them through the user pointer. Returning 0 lets parsing go on.
  parser.enter_block = [](MD_BLOCKTYPE type, void*, void* user) {
    if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML) ++static_cast<TextTags*>(user)->code;
    return 0;
  };
  parser.leave_block = [](MD_BLOCKTYPE type, void*, void* user) {
    if (type == MD_BLOCK_CODE || type == MD_BLOCK_HTML) --static_cast<TextTags*>(user)->code;
    return 0;
  };
  parser.enter_span = [](MD_SPANTYPE type, void*, void* user) {
    if (type == MD_SPAN_A || type == MD_SPAN_IMG || type == MD_SPAN_WIKILINK) ++static_cast<TextTags*>(user)->link;
    return 0;
  };
  parser.leave_span = [](MD_SPANTYPE type, void*, void* user) {
    if (type == MD_SPAN_A || type == MD_SPAN_IMG || type == MD_SPAN_WIKILINK) --static_cast<TextTags*>(user)->link;
    return 0;
  };
  parser.text = [](MD_TEXTTYPE type, const MD_CHAR* text, MD_SIZE size, void* user) {
    auto* w = static_cast<TextTags*>(user);
    if (type != MD_TEXT_NORMAL || w->code > 0 || w->link > 0) return 0;
    // The parser may pass text that does not lie in the source buffer, and scan could not compute
    // an offset for it.
    if (text < w->begin || text + size > w->begin + w->size) return 0;
    w->scan(std::string_view(text, size));
    return 0;
  };
  md_parse(rest.data(), static_cast<MD_SIZE>(rest.size()), &parser, &walk);
  return tags;
}

// A note is kept only if every term matches. Terms that match in the title raise its rank; those
// found only in the body or among the tags just keep it in.
std::expected<NoteSearch, nl::LibraryError> search_notes(const nl::NotesIndex& index, std::string_view query,
                                                         const std::optional<std::string>& selected_folder,
                                                         const std::optional<std::string>& templates_folder,
                                                         const std::atomic<bool>& cancel) {
  if (query.size() > kMaxQueryBytes) return std::unexpected(nl::LibraryError::QueryLimit);
  const auto terms = split_terms(nl::fold_note_text(query));
  if (terms.size() > kMaxQueryTerms) return std::unexpected(nl::LibraryError::QueryLimit);
  std::vector<const nl::NoteDocument*> candidates;
  std::vector<std::size_t> positions;  // each candidate's place in the index
  for (std::size_t n = 0; n < index.iter().size(); ++n) {
    const auto& note = index.iter()[n];
    if (selected_folder && !under(note.path, *selected_folder)) continue;
    if (templates_folder && under(note.path, *templates_folder)) continue;
    candidates.push_back(&note);
    // Filtering shifts the numbering, so the index position is kept for looking up folded titles
    // and bodies.
    positions.push_back(n);
  }
  struct TermInfo {
    bool tag = false;
    std::string text;
    std::vector<std::uint64_t> hits;  // by candidate: the title score, 0 where the title missed
  };
  std::vector<TermInfo> infos;
  std::vector<std::string> tag_terms;
  {
    // A candidate's text is its title, a blank and the word Note.
    TitleMatcher matcher(U" note");
    // Titles are loaded at the first text term, so a query made only of tags skips that work.
    bool pushed = false;
    for (const auto& term : terms) {
      TermInfo info;
      info.text = term;
      // A lone number sign names no tag and is searched for as ordinary text.
      if (term.size() > 1 && term[0] == '#') {
        info.tag = true;
        tag_terms.push_back(term.substr(1));
      } else {
        if (!pushed) {
          for (std::uint32_t i = 0; i < candidates.size(); ++i) matcher.push(i, index.folded_title(positions[i]));
          pushed = true;
        }
        info.hits.assign(candidates.size(), 0);
        for (auto [i, score] : matcher.match_term(term)) info.hits[i] = score;
      }
      infos.push_back(std::move(info));
    }
  }
  struct Ranked {
    const nl::NoteDocument* note;
    std::uint64_t score;
  };
  std::vector<Ranked> kept;
  for (std::uint32_t i = 0; i < candidates.size(); ++i) {
    // Checked once for each candidate, so a newer request can stop a long search between two
    // notes.
    if (cancel.load()) return std::unexpected(nl::LibraryError::Superseded);
    const auto* note = candidates[i];
    std::uint64_t weight = 0;
    std::size_t title_hits = 0;
    // Fetched at the first term that misses the title and then reused for the note's other terms.
    std::optional<std::string_view> folded_body;
    bool dropped = false;
    for (const auto& info : infos) {
      if (info.tag) continue;
      if (info.hits[i] != 0) {
        ++title_hits;
        weight += info.hits[i];
        continue;
      }
      if (!folded_body) folded_body = index.folded_body(positions[i]);
      // The body must contain the term in one piece, unlike the title, where its letters may lie
      // apart.
      if (folded_body->find(info.text) == std::string::npos) {
        dropped = true;
        break;
      }
    }
    if (dropped) continue;
    // Getting the tags means parsing the note's Markdown, so this runs only for notes that passed
    // the text terms.
    if (!tag_terms.empty()) {
      std::set<std::string> folded_tags;
      for (const auto& tag : note_tags(*note->text)) folded_tags.insert(nl::fold_note_text(tag));
      const bool all = std::all_of(tag_terms.begin(), tag_terms.end(), [&](const std::string& wanted) {
        return std::any_of(folded_tags.begin(), folded_tags.end(), [&](const std::string& tag) {
          // A wanted tag also covers the tags nested below it: "work" matches "work" and
          // "work/plans" but not "workshop".
          return tag == wanted || (tag.size() > wanted.size() && tag.starts_with(wanted) && tag[wanted.size()] == '/');
        });
      });
      if (!all) continue;
    }
    // The base sets the tier and the weight orders notes within it. For "plan budget", a title
    // matching both terms starts at 2,000,000, one matching a single term at 1,000,000, and a
    // match in the body alone at 0.
    std::uint64_t base = 0;
    if (!terms.empty() && title_hits == terms.size()) base = 2'000'000;
    else if (title_hits > 0) base = 1'000'000;
    kept.push_back({note, base + weight});
  }
  // Only the cards shown need their order: the rest are counted.
  const auto shown = kept.begin() + static_cast<std::ptrdiff_t>(std::min(kept.size(), kCardCap));
  std::partial_sort(kept.begin(), shown, kept.end(), [](const Ranked& a, const Ranked& b) {
    if (a.score != b.score) return a.score > b.score;
    // Among equal scores the newest note comes first and notes without a time come last. Title and
    // then path settle the remaining ties, so the order does not depend on the index.
    if (a.note->modified != b.note->modified) {
      if (!a.note->modified) return false;
      if (!b.note->modified) return true;
      return *a.note->modified > *b.note->modified;
    }
    if (int c = nl::casefold_compare(a.note->title, b.note->title); c != 0) return c < 0;
    return nl::path_less(a.note->path, b.note->path);
  });
  NoteSearch out;
  // Counts all matches, including those beyond the cap that get no card.
  out.matches = kept.size();
  if (kept.size() > kCardCap) out.notice = std::string(kNotesCapped);
  for (std::size_t i = 0; i < kept.size() && i < kCardCap; ++i) {
    const auto* note = kept[i].note;
    out.cards.push_back({GalleryCard::Kind::note, note->path, note->digest, excerpt(note->title, 120),
                         excerpt(note->body(), 230), nullptr});
  }
  return out;
}

FolderList list_folders(const std::vector<std::string>& folders, const std::vector<std::string>& roots,
                        const std::optional<std::string>& selected_folder,
                        const std::optional<std::string>& focus_folder, std::string_view query) {
  std::vector<std::string> candidates;
  if (!selected_folder) {
    // With no folder selected the connected roots are the cards; otherwise only the direct
    // children of the selected folder are.
    candidates = roots;
  } else {
    for (const auto& folder : folders)
      if (parent_path(folder) == *selected_folder) candidates.push_back(folder);
  }
  std::optional<std::string> focus;
  if (focus_folder)
    if (auto found = std::find(candidates.begin(), candidates.end(), *focus_folder); found != candidates.end()) {
      // Copied before the erase, which invalidates the iterator. Taken out of the candidates and
      // put first in the kept list, the focused folder passes the query filter and survives the
      // cap without appearing twice.
      focus = *found;
      candidates.erase(found);
    }
  // The query is matched as one string against the folder's own name, not split into terms as it
  // is for notes.
  const std::string wanted = nl::fold_note_text(trim(query));
  std::vector<std::string> kept;
  if (focus) kept.push_back(*focus);
  for (const auto& folder : candidates)
    if (wanted.empty() || nl::fold_note_text(last_component(folder)).find(wanted) != std::string::npos)
      kept.push_back(folder);
  FolderList out;
  // Taken before the list is cut, so the count can exceed the number of cards.
  out.matches = kept.size();
  if (kept.size() > kCardCap) {
    out.notice = std::string(kFoldersCapped);
    kept.resize(kCardCap);
  }
  // Grouped by parent folder: groups in path order, cards in list order within a group.
  std::vector<std::string> parents;
  for (const auto& folder : kept) {
    std::string parent(parent_path(folder));
    if (std::find(parents.begin(), parents.end(), parent) == parents.end()) parents.push_back(parent);
  }
  std::stable_sort(parents.begin(), parents.end(), [](const std::string& a, const std::string& b) { return nl::path_less(a, b); });
  // Each kept folder has exactly one parent in this list, so the nested loops give it exactly one
  // card.
  for (const auto& parent : parents)
    for (const auto& folder : kept)
      if (parent_path(folder) == parent)
        out.cards.push_back({GalleryCard::Kind::folder, folder, {}, excerpt(last_component(folder), 120), {}, nullptr});
  return out;
}

// The built-in templates come first and are there even without an index or a templates folder.
std::vector<Template> list_templates(const nl::NotesIndex* index, const std::optional<std::string>& templates_folder) {
  auto out = builtin_templates();
  if (!index || !templates_folder) return out;
  std::vector<Template> own;
  for (const auto& note : index->iter()) {
    // Only notes directly in the folder count; those in its subfolders are skipped.
    if (parent_path(note.path) != *templates_folder) continue;
    std::string_view name = last_component(note.path);
    // Only the last extension goes: "plan.v2.md" becomes "plan.v2". Without a dot, rfind returns
    // npos and substr keeps the whole name.
    auto dot = name.rfind('.');
    own.push_back({std::string(name.substr(0, dot)), note.text});
  }
  std::stable_sort(own.begin(), own.end(),
                   [](const Template& a, const Template& b) { return nl::casefold_compare(a.name, b.name) < 0; });
  for (auto& t : own) out.push_back(std::move(t));
  return out;
}

std::vector<GalleryCard> filter_templates(const std::vector<Template>& templates, std::string_view query) {
  const std::string wanted = nl::fold_note_text(query);
  std::vector<GalleryCard> out;
  for (const auto& t : templates) {
    if (out.size() == kCardCap) break;
    if (!wanted.empty() && nl::fold_note_text(t.name).find(wanted) == std::string::npos) continue;
    // The full name goes where other cards have their path, since the title is cut to 120
    // characters and could not identify a long name.
    out.push_back({GalleryCard::Kind::template_, t.name, {}, excerpt(t.name, 120), excerpt(*t.body, 230), t.body});
  }
  return out;
}

std::expected<SnapshotResult, std::string> compute_snapshot(const SnapshotRequest& request) {
  // Stands in when the request has no cancel flag. It is static, so the reference stays valid, and
  // its value stays false.
  static const std::atomic<bool> never{false};
  const std::atomic<bool>& cancel = request.cancel ? *request.cancel : never;
  std::shared_ptr<const nl::NotesLibrary> library = request.library;
  if (request.reload) {
    auto loaded = nl::load_library(request.roots, cancel);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    // A partial reload does not replace a library the caller already has; it is accepted only when
    // there is none.
    if (loaded->incomplete && request.library) return std::unexpected(std::string(kRefreshIncomplete));
    library = std::make_shared<const nl::NotesLibrary>(std::move(*loaded));
  }
  if (!library) return std::unexpected(std::string(nl::kNoReadableRoot));
  // Stays empty without a destination: then no notes are left out of the search and only the
  // built-in templates are listed.
  std::optional<std::string> templates_folder;
  if (request.destination) templates_folder = *request.destination + "/" + std::string(kTemplatesFolder);
  SnapshotResult result;
  result.library = library;
  auto& snap = result.snapshot;
  // Returns before any search, so the note and folder lists of this snapshot stay empty.
  if (request.showing_templates) {
    snap.templates = filter_templates(list_templates(library->index.get(), templates_folder), request.query);
    snap.notice = library->warning;
    return result;
  }
  auto notes = search_notes(*library->index, request.query, request.selected_folder, templates_folder, cancel);
  if (!notes) {
    if (notes.error() == nl::LibraryError::QueryLimit) return std::unexpected(std::string(kQueryLimit));
    return std::unexpected(std::string(nl::library_error_text(notes.error())));
  }
  auto folders = list_folders(library->folders, request.roots, request.selected_folder, request.focus_folder, request.query);
  snap.notes = std::move(notes->cards);
  snap.note_matches = notes->matches;
  snap.folders = std::move(folders.cards);
  snap.folder_matches = folders.matches;
  // There is room for one notice: the cap on notes comes first, then the cap on folders, then the
  // library's own warning.
  snap.notice = notes->notice ? notes->notice : folders.notice ? folders.notice : library->warning;
  return result;
}

}  // namespace halvo::ui::notes_gallery
