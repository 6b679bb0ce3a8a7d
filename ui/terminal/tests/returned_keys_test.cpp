// What of the key bytes a shell refused can go back into a command line.

#include <gtest/gtest.h>

#include "ui/terminal/returned_keys.h"

namespace halvo::terminal {
namespace {
namespace returned_keys_test {

TEST(ReturnedKeysTest, OnlyTextGoesBackIntoTheCommandLine) {
  struct Case {
    std::string bytes, text;
  };
  for (const auto& c : {Case{"e", "e"}, Case{"ls -l", "ls -l"}, Case{"ls\r", "ls"}, Case{"a\x7f" "b", "ab"},
                        Case{"\x1b[A", ""}, Case{"x\x1b[1;5Cy", "xy"}, Case{"\x1bOP", ""}, Case{"\x1b", ""},
                        Case{"\x03", ""}, Case{"gr\xc3\xbc\xc3\x9f", "gr\xc3\xbc\xc3\x9f"}})
    EXPECT_EQ(command_line_text(c.bytes), c.text) << c.bytes;
}

}  // namespace returned_keys_test
}  // namespace
}  // namespace halvo::terminal
