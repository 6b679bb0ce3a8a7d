#pragma once
// The pure text functions every name and content search shares: folding, the bit sets the
// names snapshot stores per name and path, and natural order (also a SQLite collation).

#include <sqlite3.h>

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "foundation/result.h"

namespace halvo::catalogue {

// ASCII code c is bit c % 64 of word c / 64.
using AsciiSet = std::array<std::uint64_t, 2>;
using TrigramSet = std::array<std::uint64_t, 8>;

// One folding for ingest and query alike: ASCII is lower-cased; any other text is decomposed
// (NFD), its marks dropped and then case-folded, so "Café" and "café" both give "cafe".
std::string fold_text(std::string_view text);

// The text with every invalid UTF-8 byte replaced by U+FFFD (paths become text this way).
std::string replace_invalid_utf8(std::string_view bytes);

// Unicode alphabetic or numeric: what begins or continues a word.
bool is_alphanumeric(char32_t c);
// Decodes the character at `i` and advances past it; invalid bytes give U+FFFD one at a time.
char32_t decode_char(std::string_view text, std::size_t& i);

std::uint64_t character_mask(std::string_view text);
AsciiSet ascii_set(std::string_view text);
AsciiSet word_start_set(std::string_view text, bool previous_alphanumeric);
std::uint64_t set_hash(const AsciiSet& set);
AsciiSet digit_pair_set(std::string_view text);
TrigramSet trigram_set(std::string_view text);
std::uint64_t digit_histogram(std::string_view text);

// Negative, zero or positive; digit runs compare by value, then fewer leading zeros first.
int natural_compare(std::string_view a, std::string_view b);
// Byte-wise comparison of two keys is the natural order of the folded texts.
std::string natural_key(std::string_view text);

// Appends a compact key of `text` itself (not folded): byte-wise order of two keys is
// natural_compare of the texts, equal keys only for equal comparison. For sorting many names.
void append_natural_sort_key(std::string_view text, std::string& key);

}  // namespace halvo::catalogue
