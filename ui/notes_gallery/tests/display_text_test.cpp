// The gallery's one-line names: white space collapsed, cut by characters and never inside one.

#include "ui/notes_gallery/display_text.h"

#include <gtest/gtest.h>

namespace halvo::notes {
namespace {
namespace display_text_test {

TEST(DisplayText, CollapsesWhiteSpaceAndCutsWholeCharacters) {
  const std::string e_acute = "\xC3\xA9";
  std::string many;
  for (int i = 0; i < 130; ++i) many += e_acute;
  std::string cut;
  for (int i = 0; i < 120; ++i) cut += e_acute;
  const struct {
    std::string in;
    std::size_t max;
    std::string out;
  } cases[] = {
      {"Weekly\n\n  plans", 120, "Weekly plans"},
      {"\ttabs\tand  spaces ", 120, " tabs and spaces "},
      {many, 120, cut},
      {std::string(119, 'a') + "  bc", 120, std::string(119, 'a') + " "},
      {"abc", 0, ""},
      {"", 120, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(display_text(c.in, c.max), c.out) << c.in;
}

}  // namespace display_text_test
}  // namespace
}  // namespace halvo::notes
