// Selectable characters against code points: combining marks and emoji modifiers make one
// character of several code points, and AT-SPI offsets count the code points.

#include <gtest/gtest.h>

#include "foundation/utf8.h"
#include "ui/accessibility/atspi/atspi_roles.h"
#include "ui/accessibility/atspi/text_offsets.h"
#include "ui/semantic/semantic_tree.h"

namespace halvo::accessibility {
namespace {

// "a", "e" + combining acute, thumbs up + skin tone, "x": 4 characters, 6 code points.
const std::string kText = "a" "e\xCC\x81" "\xF0\x9F\x91\x8D\xF0\x9F\x8F\xBD" "x";
const std::vector<std::uint8_t> kLengths{1, 3, 8, 1};

TEST(AtspiTextOffsets, CharactersAndCodePointsConvertBothWays) {
  EXPECT_EQ(halvo::utf8_char_count(kText), 6u);
  struct Case {
    std::size_t character;
    std::size_t code_point;
  };
  for (Case c : {Case{0, 0}, Case{1, 1}, Case{2, 3}, Case{3, 5}, Case{4, 6}}) {
    EXPECT_EQ(code_point_of_character(kText, kLengths, c.character), c.code_point) << c.character;
    EXPECT_EQ(character_of_code_point(kText, kLengths, c.code_point), c.character) << c.code_point;
  }
  // A code point inside a character rounds down to its start; past the end gives the count.
  EXPECT_EQ(character_of_code_point(kText, kLengths, 2), 1u);
  EXPECT_EQ(character_of_code_point(kText, kLengths, 4), 2u);
  EXPECT_EQ(character_of_code_point(kText, kLengths, 99), 4u);
  EXPECT_EQ(code_point_of_character(kText, kLengths, 99), 6u);
}

TEST(AtspiTextOffsets, SlicesByCodePoints) {
  EXPECT_EQ(code_point_slice(kText, 1, 3), "e\xCC\x81");
  EXPECT_EQ(code_point_slice(kText, 5, 99), "x");
  EXPECT_EQ(code_point_slice(kText, 4, 2), "");
  EXPECT_EQ(byte_offset_of_code_point(kText, 3), 4u);
}

TEST(AtspiRoles, SemanticRolesMapOntoAtspiRoles) {
  using semantic::Role;
  struct Case {
    Role role;
    std::uint32_t atspi;
    const char* name;
  };
  for (Case c : {Case{Role::Window, 23, "frame"}, Case{Role::Label, 29, "label"}, Case{Role::Group, 39, "panel"},
                 Case{Role::TextInput, 79, "entry"}, Case{Role::MultilineTextInput, 79, "entry"},
                 Case{Role::PasswordInput, 40, "password text"}, Case{Role::Button, 43, "push button"},
                 Case{Role::Tab, 37, "page tab"}, Case{Role::Grid, 55, "table"},
                 Case{Role::Unknown, 67, "unknown"}}) {
    EXPECT_EQ(atspi_role(static_cast<std::uint8_t>(c.role)), c.atspi);
    EXPECT_STREQ(atspi_role_name(c.atspi), c.name);
  }
}

}  // namespace
}  // namespace halvo::accessibility
