/*
 * Turns names into forms that can be searched and sorted: folded text, small bit sets that
 * summarise its characters, and keys that order digit runs by value. Decoding goes through one
 * routine that gives U+FFFD for an invalid byte, so masks, comparisons and keys treat damaged text
 * alike. The summaries are lossy, so different texts can share one. Apart from fold_text and
 * natural_key, the functions take text as it stands, so a caller that wants case ignored must fold
 * first. The natural order exists both as a direct comparison and as byte keys, and a change to
 * one must be carried to the others.
 */
#include "platform/catalogue/folding.h"

#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "foundation/utf8.h"

namespace halvo::catalogue {
namespace {

constexpr std::uint32_t kGolden = 0x9E3779B1u;
constexpr char32_t kReplacement = 0xFFFD;

bool all_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (c >= 0x80) return false;
  return true;
}

// Decodes one character at `i`, advancing it; invalid sequences give U+FFFD for one byte.
char32_t next_char(std::string_view text, std::size_t& i) {
  // Reads the byte at i at once, so i must be below text.size().
  auto* p = reinterpret_cast<const unsigned char*>(text.data()) + i;
  auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (*p < 0x80) {
    ++i;
    return *p;
  }
  std::size_t length = utf8_sequence_length(p, end);
  if (length == 0) {
    ++i;
    return kReplacement;
  }
  // The lead byte gives its low bits and each following byte six more: C3 A9 gives 3, then 3 * 64
  // + 0x29 = 0xE9.
  char32_t c = length == 2 ? (p[0] & 0x1F) : length == 3 ? (p[0] & 0x0F) : (p[0] & 0x07);
  for (std::size_t k = 1; k < length; ++k) c = (c << 6) | (p[k] & 0x3F);
  i += length;
  return c;
}

// The top six bits of the 32-bit product pick a bit from 0 to 63; "a" (97) lands on bit 60.
// Characters can share a bit, so a set bit does not prove that a character is present, but a clear
// one proves it absent.
unsigned mask_bit(std::uint32_t value) { return (value * kGolden) >> 26; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Highest byte first, so comparing the bytes gives the same order as comparing the numbers.
void put32(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v >> 24));
  out.push_back(static_cast<char>(v >> 16));
  out.push_back(static_cast<char>(v >> 8));
  out.push_back(static_cast<char>(v));
}

}  // namespace

// ASCII text is only lowercased. Other text is decomposed, loses its marks and is case folded, so
// "Café" gives "cafe". If the normalizer fails, the text comes back unchanged, capitals included.
std::string fold_text(std::string_view text) {
  if (all_ascii(text)) return ascii_lowercase(text);
  UErrorCode status = U_ZERO_ERROR;
  const icu::Normalizer2* nfd = icu::Normalizer2::getNFDInstance(status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString source = icu::UnicodeString::fromUTF8(
      icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  icu::UnicodeString decomposed = nfd->normalize(source, status);
  if (U_FAILURE(status)) return std::string(text);
  icu::UnicodeString kept;
  for (int32_t i = 0; i < decomposed.length();) {
    UChar32 c = decomposed.char32At(i);
    // A character beyond U+FFFF takes two UTF-16 units, so the step depends on the character.
    i += U16_LENGTH(c);
    if ((U_GET_GC_MASK(c) & U_GC_M_MASK) == 0) kept.append(c);
  }
  // Case is folded here too: a name holding one accented letter would otherwise keep its capitals
  // ("Café Menu" stays "Cafe Menu"), and neither "menu" nor "café" would find it.
  kept.foldCase(U_FOLD_CASE_DEFAULT);
  std::string out;
  kept.toUTF8String(out);
  return out;
}

std::string replace_invalid_utf8(std::string_view bytes) { return ::halvo::replace_invalid_utf8(bytes); }

bool is_alphanumeric(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC) ||
         (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0;
}

char32_t decode_char(std::string_view text, std::size_t& i) { return next_char(text, i); }

std::uint64_t character_mask(std::string_view text) {
  std::uint64_t mask = 0;
  for (std::size_t i = 0; i < text.size();) mask |= std::uint64_t{1} << mask_bit(next_char(text, i));
  return mask;
}

AsciiSet ascii_set(std::string_view text) {
  // Text beyond ASCII does not fit in 128 bits, so it claims every character; a test for a missing
  // character then never rules it out.
  if (!all_ascii(text)) return {~std::uint64_t{0}, ~std::uint64_t{0}};
  AsciiSet set{0, 0};
  for (unsigned char c : text) set[c / 64] |= std::uint64_t{1} << (c % 64);
  return set;
}

// previous_alphanumeric tells whether the text continues a word: "foo-bar" gives f and b when it
// is false, but only b when true. Non-ASCII characters are not recorded, yet they still decide
// whether the next one starts a word.
AsciiSet word_start_set(std::string_view text, bool previous_alphanumeric) {
  AsciiSet set{0, 0};
  bool state = previous_alphanumeric;
  for (std::size_t i = 0; i < text.size();) {
    char32_t c = next_char(text, i);
    bool alnum = is_alphanumeric(c);
    if (alnum && !state && c < 0x80) set[c / 64] |= std::uint64_t{1} << (c % 64);
    state = alnum;
  }
  return set;
}

std::uint64_t set_hash(const AsciiSet& set) {
  // All ones means "could hold anything" and must stay all ones. Any other set gets the bits
  // character_mask would give for the same characters.
  if (set[0] == ~std::uint64_t{0} && set[1] == ~std::uint64_t{0}) return ~std::uint64_t{0};
  std::uint64_t hash = 0;
  for (unsigned c = 0; c < 128; ++c)
    if (set[c / 64] >> (c % 64) & 1) hash |= std::uint64_t{1} << mask_bit(c);
  return hash;
}

// Bit 10 * e + d says that digit e occurs somewhere before digit d, not necessarily next to it:
// "2a13" sets bits 21, 23 and 13.
AsciiSet digit_pair_set(std::string_view text) {
  AsciiSet set{0, 0};
  bool seen[10] = {};
  for (char ch : text) {
    if (!is_digit(ch)) continue;
    int d = ch - '0';
    for (int e = 0; e < 10; ++e) {
      if (!seen[e]) continue;
      int bit = 10 * e + d;
      set[bit / 64] |= std::uint64_t{1} << (bit % 64);
    }
    // Marked only after the pairs are set, so bit 11 needs two 1s in the text.
    seen[d] = true;
  }
  return set;
}

TrigramSet trigram_set(std::string_view text) {
  TrigramSet set{};
  auto letter = [](unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  // Written as i + 2 < size because size - 2 would wrap around for texts shorter than two bytes.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    auto b0 = static_cast<unsigned char>(text[i]);
    auto b1 = static_cast<unsigned char>(text[i + 1]);
    auto b2 = static_cast<unsigned char>(text[i + 2]);
    if (!letter(b0) || !letter(b1) || !letter(b2)) continue;
    std::uint32_t t = b0 + 256u * b1 + 65536u * b2;
    for (std::uint32_t multiplier : {0x9E3779B1u, 0x85EBCA77u, 0xC2B2AE3Du}) {
      std::uint32_t h = t * multiplier;
      // Only the low nine bits of h choose the word and the bit, so the high half is mixed into
      // them first.
      h ^= h >> 16;
      set[(h >> 6) % 8] |= std::uint64_t{1} << (h % 64);
    }
  }
  return set;
}

std::uint64_t digit_histogram(std::string_view text) {
  unsigned counts[10] = {};
  // Counts stop at 7, so 7 means seven or more and the top bit of each four-bit field stays clear.
  // "2024" gives 0x10201.
  for (char ch : text)
    if (is_digit(ch) && counts[ch - '0'] < 7) ++counts[ch - '0'];
  std::uint64_t out = 0;
  for (int d = 0; d < 10; ++d) out |= std::uint64_t{counts[d]} << (4 * d);
  return out;
}

int natural_compare(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  for (;;) {
    // Equal ASCII bytes other than digits decode to equal characters; only they are skipped
    // byte-wise, since invalid UTF-8 decodes one byte at a time.
    while (i < a.size() && j < b.size() && a[i] == b[j] && static_cast<unsigned char>(a[i]) < 0x80 &&
           !is_digit(a[i])) {
      ++i;
      ++j;
    }
    // The text that ends first sorts first; both ending together gives 0.
    if (i == a.size() || j == b.size()) return (i == a.size() ? 0 : 1) - (j == b.size() ? 0 : 1);
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ra = i, rb = j;
      while (ra < a.size() && is_digit(a[ra])) ++ra;
      while (rb < b.size() && is_digit(b[rb])) ++rb;
      std::size_t za = i, zb = j;
      while (za < ra && a[za] == '0') ++za;
      while (zb < rb && b[zb] == '0') ++zb;
      std::size_t ma = ra - za, mb = rb - zb;
      // Without leading zeros the longer run is the larger number, so 9 sorts before 10 and no run
      // is converted to an integer that could overflow.
      if (ma != mb) return ma < mb ? -1 : 1;
      int c = a.substr(za, ma).compare(b.substr(zb, mb));
      if (c != 0) return c < 0 ? -1 : 1;
      // Equal values are settled by fewer leading zeros, before any later text is looked at: "a7b"
      // sorts before "a07a".
      std::size_t la = ra - i, lb = rb - j;
      if (la != lb) return la < lb ? -1 : 1;
      i = ra;
      j = rb;
      continue;
    }
    char32_t x = next_char(a, i);
    char32_t y = next_char(b, j);
    if (x != y) return x < y ? -1 : 1;
  }
}

std::string natural_key(std::string_view text) {
  std::string folded = fold_text(text);
  std::string key;
  key.reserve(folded.size() * 4);
  for (std::size_t i = 0; i < folded.size();) {
    if (is_digit(folded[i])) {
      std::size_t end = i;
      while (end < folded.size() && is_digit(folded[end])) ++end;
      std::size_t start = i;
      while (start < end && folded[start] == '0') ++start;
      // A run is written as the mark 0x30, its length without zeros, those digits and its full
      // length, so byte order follows natural_compare on the folded text. For "07" that is 0x30,
      // 1, "7", 2, with each number in four bytes.
      put32(key, 0x30);
      put32(key, static_cast<std::uint32_t>(end - start));
      key.append(folded, start, end - start);
      put32(key, static_cast<std::uint32_t>(end - i));
      i = end;
      continue;
    }
    put32(key, static_cast<std::uint32_t>(next_char(folded, i)));
  }
  return key;
}

namespace {
// A count or length of a digit run: one byte below 0xFF, else 0xFF and four bytes, so the
// encoding keeps order and no encoding is a prefix of another.
void put_count(std::string& out, std::size_t n) {
  // 254 is the single byte FE, while 255 becomes FF 00 00 00 FF.
  if (n < 0xFF) {
    out.push_back(static_cast<char>(n));
    return;
  }
  out.push_back(static_cast<char>(0xFF));
  put32(out, static_cast<std::uint32_t>(std::min<std::size_t>(n, 0xFFFFFFFFu)));
}
}  // namespace

// Appends to key without clearing it and does not fold. Compared as unsigned bytes, the keys sort
// as natural_compare does: "a07" becomes "a", "0", 01, "7", 02.
void append_natural_sort_key(std::string_view text, std::string& key) {
  for (std::size_t i = 0; i < text.size();) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (is_digit(text[i])) {
      std::size_t end = i;
      while (end < text.size() && is_digit(text[end])) ++end;
      std::size_t start = i;
      while (start < end && text[start] == '0') ++start;
      key.push_back('0');
      put_count(key, end - start);
      key.append(text.substr(start, end - start));
      put_count(key, end - i);
      i = end;
    } else if (byte < 0x80) {
      key.push_back(static_cast<char>(byte));
      ++i;
    } else {
      // Every character from U+0080 up sorts after ASCII: three bytes with the top bit set.
      char32_t c = next_char(text, i);
      // The highest code point, U+10FFFF, gives a first byte of 0x90, so the top bit never
      // collides with the value; U+00E9 becomes 80 00 E9.
      key.push_back(static_cast<char>(0x80 | (c >> 16)));
      key.push_back(static_cast<char>((c >> 8) & 0xFF));
      key.push_back(static_cast<char>(c & 0xFF));
    }
  }
}

}  // namespace halvo::catalogue
