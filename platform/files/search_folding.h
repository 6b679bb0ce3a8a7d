#pragma once
// The folding that makes a file name and a typed query comparable: canonical decomposition,
// combining marks dropped, full case folding (no Turkic special cases). "Résumé" and "resume"
// fold alike, and "ß" folds like "ss".

#include <string>
#include <string_view>
#include <vector>

namespace halvo::files {

std::string fold_search_key(std::string_view text);

// True when every byte is below 0x80.
bool is_ascii(std::string_view text);

// The extended grapheme clusters of valid UTF-8 text, in order (views into `text`). Invalid
// bytes each count as one cluster of their own.
std::vector<std::string_view> grapheme_clusters(std::string_view text);

// Full Unicode lower-casing (root locale); the text itself when it cannot be converted.
std::string full_lowercase(std::string_view text);

}  // namespace halvo::files
