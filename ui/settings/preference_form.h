#pragma once
// The preference fields as text: what the form refresh writes into the panel's text fields, and
// the candidate record a save builds from the draft and those fields. Pure: no file is touched.

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "platform/records/preferences_record.h"

namespace halvo::ui::settings {

inline constexpr std::string_view kEnterScrollback = "Enter a whole scrollback line count.";
inline constexpr std::string_view kEnterFontSize = "Enter a terminal font size.";
inline constexpr std::string_view kEnterGap = "Enter a window gap multiplier.";
inline constexpr std::string_view kEnterInset = "Enter a window inset multiplier.";
inline constexpr std::string_view kEnterGlide = "Enter a window glide duration.";

// The shortest decimal text that reads back as the same 32-bit float (1.0f is "1").
std::string float_text(float value);
// The whole text as a 32-bit float, refusing what does not give a finite one ("inf", "nan",
// "1e39"); no blanks are trimmed.
std::expected<float, std::monostate> parse_float(std::string_view text);
// The whole text as an unsigned 32-bit decimal integer; no blanks are trimmed.
std::expected<std::uint32_t, std::monostate> parse_u32(std::string_view text);

// One entry per line, each trimmed of white space, empty lines dropped, order kept.
std::vector<std::string> split_lines(std::string_view text);
std::string join_lines(const std::vector<std::string>& lines);

// The texts of the fields the preference pages edit.
struct PreferenceTexts {
  std::string ignored_patterns;  // input 4
  std::string note_folders;      // input 5
  std::string snippet_folders;   // input 6
  std::string scrollback;        // input 8
  std::string font_size;         // input 9
  std::string gap;               // input 10
  std::string inset;             // input 11
  std::string glide;             // input 12
  friend bool operator==(const PreferenceTexts&, const PreferenceTexts&) = default;
};

PreferenceTexts preference_texts(const records::Preferences& preferences);
// The draft with the fields' values; the first field that does not parse refuses with its
// sentence, in the order scrollback, font size, gap, inset, glide.
std::expected<records::Preferences, std::string> candidate_preferences(const records::Preferences& draft,
                                                                      const PreferenceTexts& texts);

}  // namespace halvo::ui::settings
