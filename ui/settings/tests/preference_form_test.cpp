// The preference fields as text: the numbers a save accepts and refuses, each with its field's
// sentence, and the texts the form refresh writes, which read back as the same values.

#include <gtest/gtest.h>

#include <cmath>

#include "platform/settings/settings.h"
#include "ui/settings/preference_form.h"

namespace halvo::ui::settings {
namespace {
namespace preference_form_test {

// Feeds form texts to candidate_preferences, which returns either converted preferences or an
// error holding the sentence to show, and checks float_text and join_lines in the other direction.
// Cases start from the texts of the default preferences and overwrite one field, so a refusal can
// only come from the text under test.
PreferenceTexts valid_texts() { return preference_texts(::halvo::settings::default_preferences()); }

TEST(PreferenceForm, EachNumberFieldRefusesWhatIsNoFiniteValueWithItsOwnSentence) {
  struct Case {
    std::string PreferenceTexts::*field;
    std::string text;
    std::string_view refusal;  // empty: accepted
  };
  // 4294967295 is the largest 32-bit unsigned value and 4294967296 is one past it. 1e39 would fit
  // a double but lies above the float maximum of about 3.4e38, so it is refused like "inf".
  const std::vector<Case> cases{
      {&PreferenceTexts::scrollback, " 5", kEnterScrollback},
      {&PreferenceTexts::scrollback, "5 ", kEnterScrollback},
      {&PreferenceTexts::scrollback, "4294967296", kEnterScrollback},
      {&PreferenceTexts::scrollback, "-1", kEnterScrollback},
      {&PreferenceTexts::scrollback, "", kEnterScrollback},
      {&PreferenceTexts::scrollback, "5", {}},
      {&PreferenceTexts::scrollback, "4294967295", {}},
      {&PreferenceTexts::font_size, "inf", kEnterFontSize},
      {&PreferenceTexts::font_size, "nan", kEnterFontSize},
      {&PreferenceTexts::font_size, "1e39", kEnterFontSize},
      {&PreferenceTexts::font_size, "12px", kEnterFontSize},
      {&PreferenceTexts::font_size, "13.5", {}},
      {&PreferenceTexts::gap, "-inf", kEnterGap},
      {&PreferenceTexts::inset, "", kEnterInset},
      {&PreferenceTexts::glide, "NaN", kEnterGlide},
      {&PreferenceTexts::glide, "0.25", {}},
  };
  for (const auto& c : cases) {
    PreferenceTexts texts = valid_texts();
    texts.*c.field = c.text;
    auto candidate = candidate_preferences(::halvo::settings::default_preferences(), texts);
    if (c.refusal.empty()) {
      // The streamed part is evaluated only when the assertion fails, so error() is not read from
      // a candidate that holds a value.
      ASSERT_TRUE(candidate.has_value()) << "'" << c.text << "': " << candidate.error();
      EXPECT_TRUE(std::isfinite(candidate->terminal_font_size));
    } else {
      ASSERT_FALSE(candidate.has_value()) << "'" << c.text << "' was accepted";
      EXPECT_EQ(candidate.error(), c.refusal) << c.text;
    }
  }
  PreferenceTexts five = valid_texts();
  five.scrollback = "5";
  EXPECT_EQ(candidate_preferences(::halvo::settings::default_preferences(), five)->terminal_scrollback, 5u);
}

TEST(PreferenceForm, TheRefreshWritesTheShortestTextOfTheFloatThatReadsBackTheSame) {
  // Widening 0.1f to double before printing would give 0.10000000149011612, so the shortest text
  // has to be found at float precision.
  const std::vector<std::pair<float, std::string>> cases{{1.0f, "1"}, {0.1f, "0.1"}, {1e-7f, "1e-07"}, {0.18f, "0.18"}};
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(float_text(value), text);
    auto back = parse_float(float_text(value));
    ASSERT_TRUE(back.has_value()) << text;
    EXPECT_EQ(*back, value) << text;
  }
}

TEST(PreferenceForm, ListFieldsKeepTrimmedNonEmptyLinesInOrder) {
  PreferenceTexts texts = valid_texts();
  // The first line loses its spaces, the third its carriage return, and the empty and blank lines
  // drop out. /b before /a shows that nothing is sorted.
  texts.note_folders = "  /b/notes \n\n/a/notes\r\n   \n";
  auto candidate = candidate_preferences(::halvo::settings::default_preferences(), texts);
  ASSERT_TRUE(candidate.has_value());
  EXPECT_EQ(candidate->note_folders, (std::vector<std::string>{"/b/notes", "/a/notes"}));
  EXPECT_EQ(join_lines(candidate->note_folders), "/b/notes\n/a/notes");
}

}  // namespace preference_form_test
}  // namespace
}  // namespace halvo::ui::settings
