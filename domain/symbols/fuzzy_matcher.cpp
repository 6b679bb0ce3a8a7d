/*
 * Scores how well a text matches a typed query. The constructor of `FuzzyPattern` splits the query
 * into atoms and folds them; `score` folds the text the same way, gives each character a position
 * bonus, and adds up the atoms' scores. Plain atoms go through a two-row dynamic program, while
 * anchored and substring atoms are scored as one unbroken run. A pattern is not changed by
 * scoring, so one can be used for many texts.
 */
#include "domain/symbols/fuzzy_matcher.h"

#include <unicode/uchar.h>
#include <unicode/unorm2.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <limits>

namespace halvo::symbols {
namespace {

constexpr int kScoreMatch = 16;
constexpr int kScoreGapStart = -3;
constexpr int kScoreGapExtension = -1;
constexpr int kBonusBoundary = kScoreMatch / 2;
constexpr int kBonusNonWord = kScoreMatch / 2;
constexpr int kBonusCamel = kBonusBoundary + kScoreGapExtension;
// Works out to 4, the cost of a gap of two characters (3 + 1), so a run is favoured over skipping
// ahead.
constexpr int kBonusConsecutive = -(kScoreGapStart + kScoreGapExtension);
constexpr int kBonusFirstCharMultiplier = 2;
constexpr int kBonusBoundaryWhite = 10;
constexpr int kBonusBoundaryDelimiter = 9;
constexpr int kMaxPrefixBonus = 8;  // a match starting at the first character, less one per character later
// Limits needle length times text length. A needle of 10 characters is scored against at most
// 104857 characters of text.
constexpr std::size_t kMaxMatrixCells = 1 << 20;
constexpr std::u32string_view kDelimiters = U"/,:;|";

enum class CharClass : std::uint8_t { white_space, non_word, delimiter, lower, upper, letter, number };

CharClass class_of(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (u_isUWhiteSpace(u)) return CharClass::white_space;
  if (kDelimiters.find(c) != std::u32string_view::npos) return CharClass::delimiter;
  if (u_islower(u)) return CharClass::lower;
  if (u_isupper(u)) return CharClass::upper;
  if (u_isdigit(u)) return CharClass::number;
  if (u_isalpha(u)) return CharClass::letter;
  return CharClass::non_word;
}

bool is_word(CharClass c) { return c == CharClass::lower || c == CharClass::upper || c == CharClass::letter || c == CharClass::number; }

// The bonus depends only on a character and the one before it. In "fooBar" the B earns 7 as a
// change of case, in "a b" the b earns 10 after white space, and the second o of "foo" earns 0.
int bonus_for(CharClass previous, CharClass current) {
  if (is_word(current)) {
    if (previous == CharClass::white_space) return kBonusBoundaryWhite;
    if (previous == CharClass::delimiter) return kBonusBoundaryDelimiter;
    if (previous == CharClass::non_word) return kBonusBoundary;
  }
  if ((previous == CharClass::lower && current == CharClass::upper) ||
      (previous != CharClass::number && current == CharClass::number))
    return kBonusCamel;
  if (current == CharClass::non_word || current == CharClass::delimiter) return kBonusNonWord;
  if (current == CharClass::white_space) return kBonusBoundaryWhite;
  return 0;
}

// Folding gives exactly one character for each character, which keeps positions in the folded text
// and the bonus list aligned.
char32_t fold(char32_t c) {
  auto u = static_cast<UChar32>(c);
  if (c >= 0x80 && c < 0x2000) {
    // Latin letters with marks fold to their base letter.
    UErrorCode status = U_ZERO_ERROR;
    static const UNormalizer2* nfkd = unorm2_getNFKDInstance(&status);
    UChar buffer[8];
    status = U_ZERO_ERROR;
    int32_t length = unorm2_getDecomposition(nfkd, u, buffer, 8, &status);
    // The base must be ASCII and all that follows must be marks. So é (e plus an accent) becomes
    // e, but ½ stays itself, because its decomposition 1, slash, 2 holds more than marks. A
    // negative length means there is no decomposition.
    if (U_SUCCESS(status) && length > 0 && buffer[0] < 0x80) {
      bool rest_are_marks = true;
      for (int32_t i = 1; i < length; ++i) rest_are_marks = rest_are_marks && (U_GET_GC_MASK(buffer[i]) & U_GC_M_MASK);
      if (rest_are_marks) u = buffer[0];
    }
  }
  return static_cast<char32_t>(u_tolower(u));
}

std::u32string decode(std::string_view text) {
  std::u32string out;
  const auto* bytes = reinterpret_cast<const uint8_t*>(text.data());
  const auto length = static_cast<int32_t>(text.size());
  for (int32_t i = 0; i < length;) {
    UChar32 c;
    // Advances `i` past the sequence and sets `c` negative for ill-formed bytes, which then become
    // a replacement character instead of ending the text.
    U8_NEXT(bytes, i, length, c);
    out.push_back(c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
  }
  return out;
}

// The two members have the same length: `bonus[j]` belongs to `folded[j]`.
struct Prepared {
  std::u32string folded;
  std::vector<int> bonus;
};

Prepared prepare(std::string_view text) {
  std::u32string raw = decode(text);
  Prepared prepared;
  prepared.folded.reserve(raw.size());
  prepared.bonus.reserve(raw.size());
  CharClass previous = CharClass::white_space;  // the start of the text follows white space
  for (char32_t c : raw) {
    // The class comes from the raw character, since folding removes the upper case that the camel
    // bonus looks for.
    CharClass current = class_of(c);
    prepared.bonus.push_back(bonus_for(previous, current));
    prepared.folded.push_back(fold(c));
    previous = current;
  }
  return prepared;
}

// The best alignment of `needle` as a subsequence of the text.
std::optional<int> fuzzy_score(const std::u32string& needle, const Prepared& text) {
  const std::size_t m = needle.size();
  const std::size_t n = text.folded.size();
  if (m == 0) return 0;
  // A needle longer than the text cannot be a subsequence. Oversized pairs count as no match too,
  // which bounds the time spent on one text.
  if (m > n || m * n > kMaxMatrixCells) return std::nullopt;
  // Quick subsequence check first.
  std::size_t k = 0;
  for (std::size_t j = 0; j < n && k < m; ++j)
    if (text.folded[j] == needle[k]) ++k;
  if (k < m) return std::nullopt;

  // A quarter of the minimum leaves room for penalties, so arithmetic near this marker cannot
  // overflow.
  constexpr int kNone = std::numeric_limits<int>::min() / 4;
  std::vector<int> match_prev(n, kNone), match_cur(n, kNone);   // p[i] matched exactly at j
  std::vector<int> gap_prev(n, kNone), gap_cur(n, kNone);       // last match before j, gap through j
  std::vector<int> chunk_prev(n, 0), chunk_cur(n, 0);           // bonus at the start of a consecutive run
  // Each pass handles one needle character and needs only the row of the character before it, so
  // two rows are enough. Old values left in the current row do no harm: index `j - 1` is rewritten
  // before it is read.
  for (std::size_t i = 0; i < m; ++i) {
    for (std::size_t j = 0; j < n; ++j) {
      int best = kNone;
      int chunk = 0;
      if (text.folded[j] == needle[i]) {
        int b = text.bonus[j];
        if (i == 0) {
          // The first needle character counts its bonus twice and gains from an early position.
          // Matching the f of "files" at 0 gives 16 + 10 * 2 + 8 = 44.
          best = kScoreMatch + b * kBonusFirstCharMultiplier + std::max(0, kMaxPrefixBonus - static_cast<int>(j));
          chunk = b;
        } else if (j > 0) {
          if (match_prev[j - 1] > kNone) {
            // A run carries the bonus of its start along. For "fi" in "files" the i has no bonus
            // of its own but inherits 10 from the f, so the score is 44 + 16 + 10 = 70.
            int consecutive_bonus = std::max({b, kBonusConsecutive, chunk_prev[j - 1]});
            if (b >= kBonusBoundary && b > chunk_prev[j - 1]) consecutive_bonus = b;
            best = match_prev[j - 1] + kScoreMatch + consecutive_bonus;
            chunk = b >= kBonusBoundary && b > chunk_prev[j - 1] ? b : std::max(chunk_prev[j - 1], b);
          }
          // The other way to get here is after a gap, whose penalties are already in `gap_prev`.
          // On a tie the unbroken run is kept.
          if (gap_prev[j - 1] > kNone && gap_prev[j - 1] + kScoreMatch + b > best) {
            best = gap_prev[j - 1] + kScoreMatch + b;
            chunk = b;
          }
        }
      }
      match_cur[j] = best;
      chunk_cur[j] = chunk;
      int gap = kNone;
      // Records the best score when position `j` is skipped. The first skipped character costs 3
      // and each further one 1, so "ab" in "a--b" scores 44 - 4 + 16 + 8 = 64.
      if (j > 0) {
        if (match_cur[j - 1] > kNone) gap = match_cur[j - 1] + kScoreGapStart;
        if (gap_cur[j - 1] > kNone) gap = std::max(gap, gap_cur[j - 1] + kScoreGapExtension);
      }
      gap_cur[j] = gap;
    }
    std::swap(match_prev, match_cur);
    std::swap(gap_prev, gap_cur);
    std::swap(chunk_prev, chunk_cur);
  }
  // After the last swap the final row is in `match_prev`. Taking its maximum lets the match end
  // anywhere, and text after it costs nothing.
  int best = kNone;
  for (std::size_t j = 0; j < n; ++j) best = std::max(best, match_prev[j]);
  if (best <= kNone) return std::nullopt;
  return best;
}

// A contiguous match at `start`, scored as a run of consecutive matches.
int contiguous_score(const std::u32string& needle, const Prepared& text, std::size_t start) {
  // Uses the same rules as the dynamic program without gaps, so atoms of different kinds add up on
  // one scale. The caller must have checked that the needle fits at `start`.
  int score = 0;
  int chunk = 0;
  for (std::size_t i = 0; i < needle.size(); ++i) {
    int b = text.bonus[start + i];
    if (i == 0) {
      score += kScoreMatch + b * kBonusFirstCharMultiplier + std::max(0, kMaxPrefixBonus - static_cast<int>(start));
      chunk = b;
    } else {
      int bonus = std::max({b, kBonusConsecutive, chunk});
      if (b >= kBonusBoundary && b > chunk) chunk = b;
      score += kScoreMatch + bonus;
    }
  }
  return score;
}

bool matches_at(const std::u32string& needle, const std::u32string& folded, std::size_t start) {
  // The length test comes first, because `std::equal` would otherwise read past the end of the
  // text.
  return start + needle.size() <= folded.size() && std::equal(needle.begin(), needle.end(), folded.begin() + static_cast<std::ptrdiff_t>(start));
}

}  // namespace

std::u32string fold_for_matching(std::string_view text) { return prepare(text).folded; }

FuzzyPattern::FuzzyPattern(std::string_view query) {
  std::u32string raw = decode(query);
  std::size_t i = 0;
  while (i < raw.size()) {
    while (i < raw.size() && u_isUWhiteSpace(static_cast<UChar32>(raw[i]))) ++i;
    if (i >= raw.size()) break;
    // One atom up to the next unescaped white space; remember which characters were escaped.
    std::u32string atom;
    std::vector<bool> escaped;
    while (i < raw.size() && !u_isUWhiteSpace(static_cast<UChar32>(raw[i]))) {
      // The next character is taken literally, even a space, which keeps it from ending the atom.
      // A backslash at the very end of the query stands for itself.
      if (raw[i] == U'\\' && i + 1 < raw.size()) {
        atom.push_back(raw[i + 1]);
        escaped.push_back(true);
        i += 2;
      } else {
        atom.push_back(raw[i]);
        escaped.push_back(false);
        ++i;
      }
    }
    Atom parsed;
    std::size_t begin = 0, end = atom.size();
    // Markers are read from the outside in: "!" first, then one of "^" or "'", then a trailing
    // "$". So "!^abc$" is a negated exact atom with the needle "abc".
    if (begin < end && atom[begin] == U'!' && !escaped[begin]) {
      parsed.negative = true;
      ++begin;
    }
    bool prefix = false, postfix = false, substring = false;
    if (begin < end && atom[begin] == U'^' && !escaped[begin]) {
      prefix = true;
      ++begin;
    } else if (begin < end && atom[begin] == U'\'' && !escaped[begin]) {
      substring = true;
      ++begin;
    }
    if (end > begin && atom[end - 1] == U'$' && !escaped[end - 1]) {
      postfix = true;
      --end;
    }
    // Anchors win over the substring mark. A negated plain word is a substring test, so "!cat"
    // rejects "concatenate" but not "coat".
    parsed.kind = prefix && postfix ? Kind::exact
                  : prefix           ? Kind::prefix
                  : postfix          ? Kind::postfix
                  : substring || parsed.negative ? Kind::substring
                                                 : Kind::fuzzy;
    std::string utf8;
    for (std::size_t k = begin; k < end; ++k) {
      char buffer[4];
      int32_t length = 0;
      UBool error = false;
      U8_APPEND(reinterpret_cast<uint8_t*>(buffer), length, 4, static_cast<UChar32>(atom[k]), error);
    (void)error;
      utf8.append(buffer, static_cast<std::size_t>(length));
    }
    // Goes back through UTF-8 so that the needle gets the same folding as the text; otherwise "É"
    // could not match "e".
    parsed.needle = fold_for_matching(utf8);
    // An atom of markers alone, such as "!" or "^$", is dropped. A query made only of these gives
    // an empty pattern, which matches every text with score 0.
    if (parsed.needle.empty()) continue;
    atoms_.push_back(std::move(parsed));
  }
}

std::optional<std::uint32_t> FuzzyPattern::score(std::string_view text_utf8) const {
  Prepared text = prepare(text_utf8);
  long total = 0;
  for (const Atom& atom : atoms_) {
    std::optional<int> atom_score;
    switch (atom.kind) {
      case Kind::fuzzy: atom_score = fuzzy_score(atom.needle, text); break;
      case Kind::substring: {
        auto at = text.folded.find(atom.needle);
        if (at != std::u32string::npos) {
          int best = 0;
          // Tries each occurrence, overlapping ones included, because a later one may start at a
          // word and score higher.
          for (; at != std::u32string::npos; at = text.folded.find(atom.needle, at + 1))
            best = std::max(best, contiguous_score(atom.needle, text, at));
          atom_score = best;
        }
        break;
      }
      case Kind::prefix:
        if (matches_at(atom.needle, text.folded, 0)) atom_score = contiguous_score(atom.needle, text, 0);
        break;
      case Kind::postfix:
        // Compares sizes before subtracting, as the unsigned difference would wrap for a needle
        // longer than the text.
        if (atom.needle.size() <= text.folded.size() &&
            matches_at(atom.needle, text.folded, text.folded.size() - atom.needle.size()))
          atom_score = contiguous_score(atom.needle, text, text.folded.size() - atom.needle.size());
        break;
      case Kind::exact:
        if (atom.needle == text.folded) atom_score = contiguous_score(atom.needle, text, 0);
        break;
    }
    // Negated atoms only veto a text and never add to its score.
    if (atom.negative) {
      if (atom_score) return std::nullopt;
      continue;
    }
    if (!atom_score) return std::nullopt;
    // Long gaps can push an atom below zero; it then adds nothing rather than lowering what the
    // others earned.
    total += std::max(*atom_score, 0);
  }
  return static_cast<std::uint32_t>(std::min<long>(total, std::numeric_limits<std::uint32_t>::max()));
}

}  // namespace halvo::symbols
