#pragma once
// Text rules shared by the account libraries: Unicode white-space trimming, Base64 in the
// standard and URL-safe alphabets (with and without padding, decoding only the canonical text),
// and hexadecimal digests.

#include <optional>
#include <string>
#include <string_view>

namespace halvo::account_libraries {

// Removes Unicode White_Space characters at both ends of UTF-8 text (invalid bytes are kept).
std::string_view trim_unicode_space(std::string_view text);

enum class Base64Alphabet { standard, url_safe };

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet, bool padded);
// Decodes only text that encoding the result again gives back byte for byte: padding exactly
// as `padded` says, no white space, no stray bits in the last character.
std::optional<std::string> base64_decode_canonical(std::string_view text, Base64Alphabet alphabet, bool padded);

std::string hex_lower(std::string_view bytes);
// SHA-256 of `bytes`, 32 raw bytes.
std::string sha256(std::string_view bytes);

}  // namespace halvo::account_libraries
