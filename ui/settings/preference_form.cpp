/*
 * Converts preferences between their record and the text of the form fields. One direction renders
 * lists one entry per line and numbers as short decimal text; the other starts from the draft,
 * parses each field and stops at the first bad number with its sentence. The functions keep no
 * state, and the caller's draft is never changed, so a refused form has no partial effect.
 */
#include "ui/settings/preference_form.h"

#include <charconv>
#include <cmath>
#include <system_error>

namespace halvo::ui::settings {

namespace {

// The line feed is left out because split_lines has already cut the text there. The carriage
// return is in, so text with CRLF line ends gives clean entries.
bool form_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && form_blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && form_blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string float_text(float value) {
  // On the float itself, so the text is the shortest one for 32 bits (0.1f is "0.1", not the
  // double's 0.10000000149011612).
  std::array<char, 64> buffer{};
  // 64 bytes are ample: a long case such as "-1.1754944e-38" takes 14.
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
  if (ec != std::errc()) return {};
  return std::string(buffer.data(), end);
}

std::expected<float, std::monostate> parse_float(std::string_view text) {
  float value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // from_chars skips no blanks and takes no leading plus sign, so " 1" and "+1" are refused. For
  // "12px" it stops at the p, and end != last refuses the rest.
  auto [end, ec] = std::from_chars(first, last, value);
  // Out of range ("1e39") reports an error; "inf" and "nan" parse but are no JSON numbers.
  if (text.empty() || ec != std::errc() || end != last || !std::isfinite(value)) return std::unexpected(std::monostate{});
  return value;
}

std::expected<std::uint32_t, std::monostate> parse_u32(std::string_view text) {
  std::uint32_t value = 0;
  const char* first = text.data();
  const char* last = first + text.size();
  // The unsigned type refuses "-1", and "4294967296" is one past the largest value and reports out
  // of range.
  auto [end, ec] = std::from_chars(first, last, value);
  if (text.empty() || ec != std::errc() || end != last) return std::unexpected(std::monostate{});
  return value;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    // With no line feed left, at is npos: substr then takes the whole rest and the text becomes
    // empty, which ends the loop. "a\n\n b " gives "a" and "b".
    const auto at = text.find('\n');
    std::string_view line = text.substr(0, at);
    text = at == std::string_view::npos ? std::string_view() : text.substr(at + 1);
    line = trim_blanks(line);
    if (!line.empty()) out.emplace_back(line);
  }
  return out;
}

// No line feed follows the last entry. split_lines gives the same list back as long as no entry is
// empty, holds a line feed or has outer blanks.
std::string join_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

PreferenceTexts preference_texts(const records::Preferences& p) {
  // Filled by position, and all members are strings, so a swapped pair would compile and show
  // values in the wrong fields. Keep the order of the struct.
  return PreferenceTexts{join_lines(p.ignored_patterns),
                         join_lines(p.note_folders),
                         join_lines(p.snippet_folders),
                         std::to_string(p.terminal_scrollback),
                         float_text(p.terminal_font_size),
                         float_text(p.window_gap_multiplier),
                         float_text(p.window_inset_multiplier),
                         float_text(p.window_glide_duration)};
}

std::expected<records::Preferences, std::string> candidate_preferences(const records::Preferences& draft,
                                                                      const PreferenceTexts& texts) {
  // Starting from a copy carries over the preferences that have no text field here.
  records::Preferences candidate = draft;
  candidate.ignored_patterns = split_lines(texts.ignored_patterns);
  candidate.note_folders = split_lines(texts.note_folders);
  candidate.snippet_folders = split_lines(texts.snippet_folders);
  auto scrollback = parse_u32(texts.scrollback);
  if (!scrollback) return std::unexpected(std::string(kEnterScrollback));
  candidate.terminal_scrollback = *scrollback;
  const std::array<std::pair<const std::string*, float*>, 4> floats{{
      {&texts.font_size, &candidate.terminal_font_size},
      {&texts.gap, &candidate.window_gap_multiplier},
      {&texts.inset, &candidate.window_inset_multiplier},
      {&texts.glide, &candidate.window_glide_duration},
  }};
  // Matched to the table above by index: a new field needs its entry at the same place in both.
  constexpr std::array<std::string_view, 4> refusals{kEnterFontSize, kEnterGap, kEnterInset, kEnterGlide};
  for (std::size_t i = 0; i < floats.size(); ++i) {
    auto value = parse_float(*floats[i].first);
    if (!value) return std::unexpected(std::string(refusals[i]));
    *floats[i].second = *value;
  }
  return candidate;
}

}  // namespace halvo::ui::settings
