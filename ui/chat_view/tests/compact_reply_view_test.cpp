#include "ui/chat_view/compact_reply_view.h"

#include <gtest/gtest.h>

#include <string>

namespace halvo::ui::chat_view {
namespace {
namespace compact_reply_view_test {

// The compact bar's reply grows the window by its rows: each line one row for every started run
// of 45 characters (not bytes), and an empty line still one.
TEST(CompactReplyRows, CountEachLineByItsStartedRunsOfFortyFiveCharacters) {
  struct Case {
    std::string reply;
    std::size_t rows;
  };
  std::string accented;
  for (int i = 0; i < 45; ++i) accented += "\xC3\xA9";  // 45 characters in 90 bytes
  const std::vector<Case> cases{
      {"", 1},
      {"Hi", 1},
      {std::string(45, 'a'), 1},
      {std::string(46, 'a'), 2},
      {std::string(91, 'a'), 3},
      {"one\ntwo", 2},
      {"one\n\nthree", 3},
      {"ends with a line feed\n", 2},
      {accented, 1},
      {accented + "x", 2},
  };
  for (const auto& c : cases) EXPECT_EQ(compact_reply_rows(c.reply), c.rows) << c.reply;
}

}  // namespace compact_reply_view_test
}  // namespace
}  // namespace halvo::ui::chat_view
