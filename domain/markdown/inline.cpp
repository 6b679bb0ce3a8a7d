/*
 * Parses inline Markdown into styled spans: escapes, code, entities, emphasis, strikethrough,
 * links, images and autolinks. `parse_inline` runs an `InlineParser`, which cuts the text into
 * pieces and then resolves the delimiter runs among them; `push_span` merges the pieces into
 * spans. Link texts are parsed by recursion on a sub-range of the same text. The work is paid from
 * one `ParseBudget`, and when that runs out the parse fails instead of returning part of the
 * result. Targets found in the text must pass `validate_link` before a piece carries them.
 */
#include <unicode/uchar.h>
#include "foundation/utf8.h"
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>

#include "domain/markdown/markdown.h"

namespace halvo::markdown {
namespace {

using Link = std::shared_ptr<const std::string>;

// A run of text as parsed, before emphasis is resolved; a delimiter run is a piece too.
struct Piece {
  std::string text;
  // Shared, so the pieces of one link text don't each copy the target; null means no link.
  Link link;
  bool strong = false;
  bool emphasis = false;
  bool code = false;
  bool strikethrough = false;
};

// A run of `*`, `_` or `~` that may open or close a style. `piece` is an index because the piece
// vector still grows while delimiters are collected. `count` is what is left unpaired, while
// `original` keeps the full length, which the multiple-of-three rule and the search keys need.
struct Delimiter {
  std::size_t piece;
  char character;
  int count;
  int original;
  bool can_open;
  bool can_close;
  bool active = true;
};

bool is_ascii_punctuation(unsigned char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x60) || (c >= 0x7B && c <= 0x7E);
}

bool is_unicode_white_space(UChar32 c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ' || (c >= 0 && u_charType(c) == U_SPACE_SEPARATOR);
}

// ASCII is tested by range because Markdown counts symbols such as `$`, `+` and `<` as
// punctuation, while u_ispunct covers the Unicode punctuation categories and leaves symbols out.
// Negative values, used for the edge of a range, give false.
bool is_unicode_punctuation(UChar32 c) {
  if (c < 0x80) return c >= 0 && is_ascii_punctuation(static_cast<unsigned char>(c));
  return u_ispunct(c);
}

// Code points 0x80 to 0x9F as the HTML numeric-reference rule maps them.
constexpr std::array<char32_t, 32> kC1Replacements{
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

struct NamedReference {
  std::string_view name;
  std::string_view text;
};
// The entries must stay sorted by name in byte order, because `decode_entity` finds them by binary
// search and could miss one that is out of place. Upper and lower case are different names.
constexpr NamedReference kNamedReferences[] = {
#include "domain/markdown/named_references.inc"
};

// Writes U+FFFD when ICU refuses the value, such as a surrogate, so that no ill-formed UTF-8 is
// added.
void append_code_point(std::string& out, char32_t c) {
  char buffer[4];
  int32_t length = 0;
  UBool error = false;
  U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(c), error);
  if (error) {
    out.append("\xEF\xBF\xBD");
    return;
  }
  out.append(buffer, static_cast<std::size_t>(length));
}

class InlineParser {
 public:
  InlineParser(std::string_view text, ParseBudget& budget) : text_(text), budget_(budget) {
    // With the last `]` and `>` known, an opener beyond them is rejected without a scan; otherwise
    // a text of many `[` would have its rest scanned again for each one.
    last_close_bracket_ = text.rfind(']');
    last_close_angle_ = text.rfind('>');
  }

  // The pieces of text_[begin, end) with `style`; delimiters resolved within this range.
  ParseResult<std::vector<Piece>> parse(std::size_t begin, std::size_t end, const Piece& style, int depth) {
    std::vector<Piece> pieces;
    std::vector<Delimiter> delimiters;
    std::string pending;
    // Pending plain text must become a piece before another piece is added, or the text would
    // change its order.
    auto flush = [&] {
      if (pending.empty()) return;
      Piece piece = style;
      piece.text = std::move(pending);
      pending.clear();
      pieces.push_back(std::move(piece));
    };
    std::size_t i = begin;
    while (i < end) {
      // One unit per step; plain text pays for its other bytes below, so `abc` costs 3.
      if (!charge(1)) return std::unexpected(ParseFailure::budget_exhausted);
      unsigned char c = static_cast<unsigned char>(text_[i]);
      switch (c) {
        case '\\': {
          // An escaped newline gives the newline itself; before a letter, a digit or a space the
          // backslash stays as text.
          if (i + 1 < end && (is_ascii_punctuation(static_cast<unsigned char>(text_[i + 1])) || text_[i + 1] == '\n')) {
            pending.push_back(text_[i + 1]);
            i += 2;
          } else {
            pending.push_back('\\');
            ++i;
          }
          break;
        }
        case '`': {
          std::size_t run = run_length(i, end, '`');
          auto close = find_backtick_run(i + run, end, run);
          if (failed_) return std::unexpected(ParseFailure::budget_exhausted);
          if (!close) {
            // The whole run becomes text, so its tail is not tried as a shorter opener: in
            // "```a``" the first run stays literal although two backticks follow.
            pending.append(text_.substr(i, run));
            i += run;
            break;
          }
          flush();
          Piece piece = style;
          piece.code = true;
          piece.text = code_content(text_.substr(i + run, *close - (i + run)));
          pieces.push_back(std::move(piece));
          i = *close + run;
          break;
        }
        case '&': {
          if (auto entity = decode_entity(text_.substr(i, end - i))) {
            if (!charge(static_cast<std::int64_t>(entity->bytes_used))) return std::unexpected(ParseFailure::budget_exhausted);
            pending.append(entity->text);
            i += entity->bytes_used;
          } else {
            pending.push_back('&');
            ++i;
          }
          break;
        }
        case '*':
        case '_':
        case '~': {
          std::size_t run = run_length(i, end, static_cast<char>(c));
          if (c == '~' && run > 2) {
            pending.append(text_.substr(i, run));
            i += run;
            break;
          }
          UChar32 before = previous_code_point(begin, i);
          UChar32 after = next_code_point(i + run, end);
          // The edge of the range counts as white space, so a run can open at the start of a link
          // text and close at its end.
          bool before_space = before < 0 || is_unicode_white_space(before);
          bool after_space = after < 0 || is_unicode_white_space(after);
          bool before_punct = before >= 0 && is_unicode_punctuation(before);
          bool after_punct = after >= 0 && is_unicode_punctuation(after);
          // Left-flanking runs can open and right-flanking ones can close. In `a *b*` the first
          // run has a space before it and `b` after it, so it is left only; in `a*b` the run is
          // both.
          bool left = !after_space && (!after_punct || before_space || before_punct);
          bool right = !before_space && (!before_punct || after_space || after_punct);
          bool can_open = left;
          bool can_close = right;
          // `_` is stricter inside words: in `snake_case` the run is both left and right with no
          // punctuation around it, so it can neither open nor close.
          if (c == '_') {
            can_open = left && (!right || before_punct);
            can_close = right && (!left || after_punct);
          }
          flush();
          // Each delimiter run takes from the span allowance even if it is used up later, which
          // also bounds the list that `resolve_emphasis` searches.
          if (--budget_.spans < 0) return std::unexpected(ParseFailure::too_many_spans);
          Piece piece = style;
          piece.text = std::string(text_.substr(i, run));
          pieces.push_back(std::move(piece));
          delimiters.push_back(Delimiter{pieces.size() - 1, static_cast<char>(c), static_cast<int>(run),
                                         static_cast<int>(run), can_open, can_close});
          i += run;
          break;
        }
        case '!':
        case '[': {
          bool image = c == '!';
          if (image && (i + 1 >= end || text_[i + 1] != '[')) {
            pending.push_back('!');
            ++i;
            break;
          }
          std::size_t after = 0;
          auto inner = try_link(i, end, image, style, depth, after);
          if (!inner) return std::unexpected(inner.error());
          if (!*inner) {
            pending.push_back(static_cast<char>(c));
            ++i;
            break;
          }
          flush();
          // These pieces had their emphasis resolved within the link text, so a delimiter inside a
          // link can't pair with one outside; an outer pair can still style them as a whole.
          for (auto& piece : **inner) pieces.push_back(std::move(piece));
          i = after;
          break;
        }
        case '<': {
          std::size_t after = 0;
          auto link = try_autolink(i, end, after);
          if (failed_) return std::unexpected(ParseFailure::budget_exhausted);
          if (!link) {
            pending.push_back('<');
            ++i;
            break;
          }
          flush();
          Piece piece = style;
          piece.text = link->first;
          piece.link = std::make_shared<const std::string>(std::move(link->second));
          pieces.push_back(std::move(piece));
          i = after;
          break;
        }
        default: {
          std::size_t stop = i + 1;
          while (stop < end && !is_special(text_[stop])) ++stop;
          if (!charge(static_cast<std::int64_t>(stop - i - 1))) return std::unexpected(ParseFailure::budget_exhausted);
          pending.append(text_.substr(i, stop - i));
          i = stop;
          break;
        }
      }
    }
    flush();
    if (!resolve_emphasis(pieces, delimiters)) return std::unexpected(ParseFailure::budget_exhausted);
    return pieces;
  }

 private:
  static bool is_special(char c) {
    return c == '\\' || c == '`' || c == '&' || c == '*' || c == '_' || c == '~' || c == '[' || c == '!' || c == '<';
  }

  // Spending down to exactly zero is allowed. Failure is sticky: a helper that returns nothing
  // both for no match and for a spent budget leaves its caller to tell the two apart through
  // `failed_`.
  bool charge(std::int64_t units) {
    budget_.work_units -= units;
    if (budget_.work_units < 0) failed_ = true;
    return !failed_;
  }

  std::size_t run_length(std::size_t i, std::size_t end, char c) const {
    std::size_t n = 0;
    while (i + n < end && text_[i + n] == c) ++n;
    return n;
  }

  // Returns -1 at the start of the range. ICU also gives a negative value for ill-formed UTF-8, so
  // that is mapped to U+FFFD to keep it from passing as an edge.
  UChar32 previous_code_point(std::size_t begin, std::size_t i) const {
    if (i <= begin) return -1;
    auto offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_PREV(reinterpret_cast<const uint8_t*>(text_.data()), static_cast<int32_t>(begin), offset, c);
    return c < 0 ? 0xFFFD : c;
  }

  UChar32 next_code_point(std::size_t i, std::size_t end) const {
    if (i >= end) return -1;
    auto offset = static_cast<int32_t>(i);
    UChar32 c;
    U8_NEXT(reinterpret_cast<const uint8_t*>(text_.data()), offset, static_cast<int32_t>(end), c);
    return c < 0 ? 0xFFFD : c;
  }

  // The start of the next backtick run of exactly `run` characters in [from, end).
  std::optional<std::size_t> find_backtick_run(std::size_t from, std::size_t end, std::size_t run) {
    // Once a length is known to have no closing run after some point, later searches stop at once.
    if (auto known = no_backtick_run_after_.find(run); known != no_backtick_run_after_.end() && from >= known->second.first &&
                                                       end <= known->second.second)
      return std::nullopt;
    std::size_t j = from;
    while (j < end) {
      if (text_[j] != '`') {
        ++j;
        continue;
      }
      std::size_t n = run_length(j, end, '`');
      if (n == run) {
        if (!charge(static_cast<std::int64_t>(j - from))) return std::nullopt;
        return j;
      }
      j += n;
    }
    charge(static_cast<std::int64_t>(end - from));
    // A later opener of this length inside the range now fails without a scan, which keeps many
    // unmatched runs from costing quadratic time.
    no_backtick_run_after_[run] = {from, end};
    return std::nullopt;
  }

  static std::string code_content(std::string_view raw) {
    std::string content(raw);
    std::replace(content.begin(), content.end(), '\n', ' ');
    bool all_spaces = std::all_of(content.begin(), content.end(), [](char c) { return c == ' '; });
    // One space is dropped from each side so that code can begin or end with a backtick: " `a` "
    // gives "`a`". Content of spaces alone is kept as it is.
    if (content.size() >= 2 && content.front() == ' ' && content.back() == ' ' && !all_spaces)
      content = content.substr(1, content.size() - 2);
    return content;
  }

  // The position of the "]" that closes a link text opened at `open`, or nothing.
  ParseResult<std::optional<std::size_t>> find_link_text_end(std::size_t open, std::size_t end) {
    if (last_close_bracket_ == std::string_view::npos || last_close_bracket_ < open) return std::optional<std::size_t>();
    int nesting = 0;
    std::size_t j = open;
    while (j < end) {
      if (!charge(1)) return std::unexpected(ParseFailure::budget_exhausted);
      char c = text_[j];
      if (c == '\\') {
        j += 2;
        continue;
      }
      if (c == '`') {
        std::size_t run = run_length(j, end, '`');
        // Brackets within a code span belong to the code, so a closed span is jumped over: in "[a
        // `]` b]" the last bracket closes the text.
        auto close = find_backtick_run(j + run, end, run);
        if (failed_) return std::unexpected(ParseFailure::budget_exhausted);
        j = close ? *close + run : j + run;
        continue;
      }
      if (c == '[') {
        // Too many nested brackets fail the whole parse, not just this link.
        if (++nesting > kMaxBracketNesting) return std::unexpected(ParseFailure::budget_exhausted);
      } else if (c == ']') {
        if (nesting == 0) return std::optional<std::size_t>(j);
        --nesting;
      }
      ++j;
    }
    return std::optional<std::size_t>();
  }

  static bool is_space_or_tab(char c) { return c == ' ' || c == '\t'; }

  // "(" destination [title] ")" starting at `i`; the decoded destination and the position after ")".
  std::optional<std::pair<std::string, std::size_t>> read_destination(std::size_t i, std::size_t end) {
    if (i >= end || text_[i] != '(') return std::nullopt;
    std::size_t k = i + 1;
    auto skip_space = [&] {
      bool newline = false;
      while (k < end && (is_space_or_tab(text_[k]) || (text_[k] == '\n' && !newline))) {
        if (text_[k] == '\n') newline = true;
        ++k;
      }
    };
    skip_space();
    std::string_view raw;
    if (k < end && text_[k] == '<') {
      std::size_t start = ++k;
      while (k < end && text_[k] != '>') {
        if (text_[k] == '\n' || text_[k] == '<') return std::nullopt;
        if (text_[k] == '\\' && k + 1 < end) ++k;
        ++k;
      }
      if (k >= end) return std::nullopt;
      raw = text_.substr(start, k - start);
      ++k;
    } else {
      std::size_t start = k;
      int parens = 0;
      while (k < end) {
        unsigned char c = static_cast<unsigned char>(text_[k]);
        if (c <= 0x20 || c == 0x7F) break;
        if (c == '\\' && k + 1 < end && is_ascii_punctuation(static_cast<unsigned char>(text_[k + 1]))) {
          k += 2;
          continue;
        }
        if (c == '(') {
          if (++parens > kMaxBracketNesting) return std::nullopt;
        } else if (c == ')') {
          // Balanced parentheses belong to the destination: in `(/a(b)c)` the inner pair is kept
          // and the last `)` ends the link.
          if (parens == 0) break;
          --parens;
        }
        ++k;
      }
      if (parens != 0) return std::nullopt;
      raw = text_.substr(start, k - start);
    }
    std::size_t before_title = k;
    skip_space();
    // A title needs white space before it. It is checked for its closing mark and then dropped, as
    // the result holds just the destination.
    if (k < end && k > before_title && (text_[k] == '"' || text_[k] == '\'' || text_[k] == '(')) {
      char close = text_[k] == '(' ? ')' : text_[k];
      ++k;
      while (k < end && text_[k] != close) {
        if (text_[k] == '\\' && k + 1 < end) ++k;
        else if (close == ')' && text_[k] == '(') return std::nullopt;
        ++k;
      }
      if (k >= end) return std::nullopt;
      ++k;
      skip_space();
    }
    if (k >= end || text_[k] != ')') return std::nullopt;
    if (!charge(static_cast<std::int64_t>(k - i))) return std::nullopt;
    return std::pair<std::string, std::size_t>(decode_destination(raw), k + 1);
  }

  static std::string decode_destination(std::string_view raw) {
    std::string out;
    for (std::size_t i = 0; i < raw.size();) {
      char c = raw[i];
      if (c == '\\' && i + 1 < raw.size() && is_ascii_punctuation(static_cast<unsigned char>(raw[i + 1]))) {
        out.push_back(raw[i + 1]);
        i += 2;
      } else if (c == '&') {
        if (auto entity = decode_entity(raw.substr(i))) {
          out.append(entity->text);
          i += entity->bytes_used;
        } else {
          out.push_back('&');
          ++i;
        }
      } else {
        out.push_back(c);
        ++i;
      }
    }
    // Spaces are encoded after entities are decoded, so one written as `&#32;` is covered too;
    // `validate_link` would refuse a target with a space in it.
    std::string encoded;
    for (char c : out) {
      if (c == ' ')
        encoded.append("%20");
      else
        encoded.push_back(c);
    }
    return encoded;
  }

  // A link or image at `i`: its pieces, or nothing when "[" is literal text.
  ParseResult<std::optional<std::vector<Piece>>> try_link(std::size_t i, std::size_t end, bool image, const Piece& style,
                                                          int depth, std::size_t& after) {
    std::size_t open = i + (image ? 2 : 1);
    auto close = find_link_text_end(open, end);
    if (!close) return std::unexpected(close.error());
    if (!*close) return std::optional<std::vector<Piece>>();
    auto destination = read_destination(**close + 1, end);
    if (failed_) return std::unexpected(ParseFailure::budget_exhausted);
    if (!destination) return std::optional<std::vector<Piece>>();
    // Each level of nesting parses its text again through recursion, so the depth is capped; going
    // past the cap fails the parse.
    if (depth + 1 > kMaxLinkNesting) return std::unexpected(ParseFailure::budget_exhausted);
    // An image shows its alt text and its own target is dropped, but it keeps the link of an
    // enclosing link text. A link whose target is refused still yields its text, with whatever
    // link it inherits.
    Piece inner = style;
    if (!image) {
      if (auto target = validate_link(destination->first)) inner.link = std::make_shared<const std::string>(std::move(*target));
    }
    auto pieces = parse(open, **close, inner, depth + 1);
    if (!pieces) return std::unexpected(pieces.error());
    after = destination->second;
    return std::optional<std::vector<Piece>>(std::move(*pieces));
  }

  // "<address>" at `i`: the run text and its link.
  std::optional<std::pair<std::string, std::string>> try_autolink(std::size_t i, std::size_t end, std::size_t& after) {
    if (last_close_angle_ == std::string_view::npos || last_close_angle_ < i) return std::nullopt;
    std::size_t close = text_.find('>', i + 1);
    if (close == std::string_view::npos || close >= end) return std::nullopt;
    if (!charge(static_cast<std::int64_t>(close - i))) return std::nullopt;
    std::string_view inside = text_.substr(i + 1, close - i - 1);
    after = close + 1;
    if (auto target = validate_link(inside)) return std::pair<std::string, std::string>(std::string(inside), *target);
    if (auto target = validate_link("mailto:" + std::string(inside)))
      return std::pair<std::string, std::string>(std::string(inside), *target);
    return std::nullopt;
  }

  // Walks the closers from left to right and pairs each with the nearest fitting opener before it,
  // setting style flags on the pieces between them. In `***a***` the first round uses two
  // characters for strong and the second uses one for emphasis, leaving both delimiter pieces
  // empty. Returns false when the budget runs out.
  bool resolve_emphasis(std::vector<Piece>& pieces, std::vector<Delimiter>& delimiters) {
    // The lowest delimiter a closer still needs to look at, per character, closer kind and length mod 3.
    std::array<std::size_t, 18> bottom{};
    auto character_index = [](char c) { return c == '*' ? 0 : c == '_' ? 1 : 2; };
    for (std::size_t closer_index = 0; closer_index < delimiters.size(); ++closer_index) {
      Delimiter& closer = delimiters[closer_index];
      if (!closer.active || !closer.can_close) continue;
      // Three characters, two closer kinds and three remainders make 18 slots: a `_` run of four
      // that can also open has key 1 * 6 + 3 + 1 = 10.
      std::size_t key = static_cast<std::size_t>(character_index(closer.character) * 6 + (closer.can_open ? 3 : 0) +
                                                 closer.original % 3);
      while (closer.active && closer.count > 0) {
        std::optional<std::size_t> opener_index;
        for (std::size_t j = closer_index; j > bottom[key];) {
          --j;
          if (!charge(1)) return false;
          const Delimiter& d = delimiters[j];
          if (!d.active || d.character != closer.character || !d.can_open) continue;
          if (closer.character == '~') {
            // A single tilde doesn't pair with a double one, so tilde runs are used up whole.
            if (d.count != closer.count) continue;
          } else if ((d.can_close || closer.can_open) && (d.original + closer.original) % 3 == 0 &&
                     !(d.original % 3 == 0 && closer.original % 3 == 0)) {
            // When the opener could also close or the closer could also open, lengths that add up
            // to a multiple of three don't pair unless both are multiples of three. In `*a**b*`
            // the `**` would make 3 with either neighbour, so it stays text and the outer pair
            // matches.
            continue;
          }
          opener_index = j;
          break;
        }
        if (!opener_index) {
          // Nothing before this closer fits its key, so later closers with the same key stop here.
          // The closer itself remains in reach, as it may open a later pair.
          bottom[key] = closer_index;
          if (!closer.can_open) closer.active = false;
          break;
        }
        Delimiter& opener = delimiters[*opener_index];
        int used = closer.character == '~' ? closer.count : (opener.count >= 2 && closer.count >= 2 ? 2 : 1);
        Piece& open_piece = pieces[opener.piece];
        // Characters come off the inner sides, so leftovers stay outside the styled text: `**a*`
        // gives a literal `*` followed by an emphasised `a`.
        open_piece.text.erase(open_piece.text.size() - static_cast<std::size_t>(used));
        Piece& close_piece = pieces[closer.piece];
        close_piece.text.erase(0, static_cast<std::size_t>(used));
        opener.count -= used;
        closer.count -= used;
        for (std::size_t p = opener.piece + 1; p < closer.piece; ++p) {
          if (!charge(1)) return false;
          if (closer.character == '~')
            pieces[p].strikethrough = true;
          else if (used == 2)
            pieces[p].strong = true;
          else
            pieces[p].emphasis = true;
        }
        // Pairs must not cross: in `*a _b* c_` the first `_` is switched off here, so the last one
        // finds no opener and stays text.
        for (std::size_t j = *opener_index + 1; j < closer_index; ++j) delimiters[j].active = false;
        if (opener.count == 0) opener.active = false;
        if (closer.count == 0) closer.active = false;
      }
    }
    return true;
  }

  std::string_view text_;
  ParseBudget& budget_;
  bool failed_ = false;
  std::size_t last_close_bracket_;
  std::size_t last_close_angle_;
  // Per run length: a range known to hold no run of exactly that length.
  std::map<std::size_t, std::pair<std::size_t, std::size_t>> no_backtick_run_after_;
};


// The host may hold ASCII letters and digits, `%`, `-`, `.`, `_` and non-ASCII bytes, and the port
// digits with an optional leading `+`. An authority with `@` or square brackets is thus refused.
bool valid_authority(std::string_view authority) {
  if (authority.empty()) return false;
  auto colon = authority.find(':');
  std::string_view host = authority.substr(0, colon);
  for (unsigned char c : host) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c >= 0x80 || c == '%' ||
              c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  if (colon == std::string_view::npos) return true;
  std::string_view port = authority.substr(colon + 1);
  if (!port.empty() && port[0] == '+') port.remove_prefix(1);
  // At most five digits keep `value` below 100000, so it can't overflow before the range test:
  // 65535 passes and 65536 does not.
  if (port.empty() || port.size() > 5) return false;
  unsigned value = 0;
  for (char c : port) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  return value <= 65535;
}

}  // namespace

// Returns the target unchanged if it is an http or https address with an authority, or a mailto
// address with text on both sides of the `@`. Anything else, relative paths included, gives
// nothing.
std::optional<std::string> validate_link(std::string_view target) {
  if (target.size() > kMaxLinkTargetBytes) return std::nullopt;
  const auto* bytes = reinterpret_cast<const uint8_t*>(target.data());
  const auto length = static_cast<int32_t>(target.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // ICU gives a negative value for ill-formed UTF-8, which the first test refuses along with the
    // control characters.
    if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == '\\' || u_isUWhiteSpace(c)) return std::nullopt;
  }
  auto colon = target.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  std::string_view scheme = target.substr(0, colon);
  std::string_view rest = target.substr(colon + 1);
  if (halvo::equals_ignoring_ascii_case(scheme, "http") || halvo::equals_ignoring_ascii_case(scheme, "https")) {
    if (rest.substr(0, 2) != "//") return std::nullopt;
    rest.remove_prefix(2);
    if (!valid_authority(rest.substr(0, rest.find_first_of("/?#")))) return std::nullopt;
    return std::string(target);
  }
  if (halvo::equals_ignoring_ascii_case(scheme, "mailto")) {
    std::string_view address = rest.substr(0, rest.find_first_of("?#"));
    auto at = address.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= address.size()) return std::nullopt;
    return std::string(target);
  }
  return std::nullopt;
}

std::optional<DecodedEntity> decode_entity(std::string_view text) {
  if (text.size() < 3 || text[0] != '&') return std::nullopt;
  // Index 1 up to the ";" holds at most kMaxEntityCharacters characters.
  std::size_t limit = std::min(text.size(), kMaxEntityCharacters + 1);
  if (text[1] == '#') {
    bool hex = text.size() > 2 && (text[2] == 'x' || text[2] == 'X');
    std::size_t start = hex ? 3 : 2;
    std::size_t j = start;
    // Saturates past Unicode so that long digit runs still give U+FFFD.
    std::uint32_t value = 0;
    while (j < limit) {
      char c = text[j];
      int digit = -1;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (hex && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (hex && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      if (digit < 0) break;
      if (value <= 0x10FFFF) value = value * (hex ? 16u : 10u) + static_cast<std::uint32_t>(digit);
      ++j;
    }
    if (j == start || j >= text.size() || text[j] != ';') return std::nullopt;
    char32_t code = value;
    // Zero, surrogates and values beyond Unicode become U+FFFD. `&#128;` is 0x80 and takes entry 0
    // of the table, U+20AC, using 6 bytes of input.
    if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
    else if (code >= 0x80 && code <= 0x9F) code = kC1Replacements[code - 0x80];
    DecodedEntity decoded;
    append_code_point(decoded.text, code);
    decoded.bytes_used = j + 1;
    return decoded;
  }
  std::size_t j = 1;
  while (j < limit && ((text[j] >= 'a' && text[j] <= 'z') || (text[j] >= 'A' && text[j] <= 'Z') ||
                       (text[j] >= '0' && text[j] <= '9')))
    ++j;
  // The `;` is required, so `&amp` without it stays text. A name past the length limit has a
  // letter or digit at this position and is refused too.
  if (j == 1 || j >= text.size() || text[j] != ';') return std::nullopt;
  std::string_view name = text.substr(1, j - 1);
  auto found = std::lower_bound(std::begin(kNamedReferences), std::end(kNamedReferences), name,
                                [](const NamedReference& entry, std::string_view key) { return entry.name < key; });
  if (found == std::end(kNamedReferences) || found->name != name) return std::nullopt;
  return DecodedEntity{std::string(found->text), j + 1};
}

// Text in the same style as the last span is joined to it without using the span allowance. A new
// span pays for the full length of its link, so a long target split over many styles can exhaust
// the budget.
ParseStatus push_span(Spans& spans, std::string_view text, const SpanStyle& style, ParseBudget& budget) {
  if (text.empty()) return {};
  if (!spans.empty()) {
    InlineSpan& last = spans.back();
    if (last.strong == style.strong && last.emphasis == style.emphasis && last.code == style.code &&
        last.strikethrough == style.strikethrough && last.link == style.link) {
      last.text.append(text);
      return {};
    }
  }
  if (--budget.spans < 0) return std::unexpected(ParseFailure::too_many_spans);
  if (style.link) {
    auto bytes = static_cast<std::int64_t>(style.link->size());
    budget.work_units -= bytes;
    budget.link_bytes -= bytes;
    if (budget.work_units < 0 || budget.link_bytes < 0) return std::unexpected(ParseFailure::budget_exhausted);
  }
  spans.push_back(InlineSpan{std::string(text), style.link, style.strong, style.emphasis, style.code, style.strikethrough});
  return {};
}

ParseResult<Spans> parse_inline(std::string_view text, const SpanStyle& base, ParseBudget& budget) {
  InlineParser parser(text, budget);
  Piece style;
  if (base.link) style.link = std::make_shared<const std::string>(*base.link);
  style.strong = base.strong;
  style.emphasis = base.emphasis;
  style.code = base.code;
  style.strikethrough = base.strikethrough;
  auto pieces = parser.parse(0, text.size(), style, 0);
  if (!pieces) return std::unexpected(pieces.error());
  Spans spans;
  SpanStyle run_style;
  for (const Piece& piece : *pieces) {
    // Delimiter runs that were used up are empty by now; skipping them lets text of equal style on
    // both sides join into one span.
    if (piece.text.empty()) continue;
    run_style.link = piece.link ? std::optional<std::string>(*piece.link) : std::nullopt;
    run_style.strong = piece.strong;
    run_style.emphasis = piece.emphasis;
    run_style.code = piece.code;
    run_style.strikethrough = piece.strikethrough;
    auto pushed = push_span(spans, piece.text, run_style, budget);
    if (!pushed) return std::unexpected(pushed.error());
  }
  return spans;
}

}  // namespace halvo::markdown
