#pragma once
// The user's dictation dictionary: word replacements and whole-utterance snippets, in a small
// line-oriented subset of TOML.

#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace halvo::dictation {

inline constexpr std::string_view kDefaultDictionary =
    "[replacements]\n"
    "\"halvo x\" = \"Halvo X\"\n"
    "\"vis ra\" = \"visra\"\n"
    "\"g l a z e\" = \"GLAZE\"\n"
    "\n"
    "[snippets]\n"
    "\"my email signature\" = \"Best,\\n\"\n";
inline constexpr std::size_t kMaxDictionaryBytes = 1024 * 1024;

struct Dictionary {
  std::vector<std::pair<std::string, std::string>> replacements;  // sorted longest key first
  std::map<std::string, std::string> snippets;
};

std::filesystem::path dictionary_path();
std::string parse_dictionary_value(std::string_view text);
Dictionary parse_dictionary(std::string_view text);
// Creates the default file when it does not exist (never rewriting an existing one), then reads it.
Dictionary load_dictionary();

}  // namespace halvo::dictation
