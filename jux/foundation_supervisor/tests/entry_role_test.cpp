// The program-name rule and the journal line reader.

#include "jux/foundation_supervisor/entry_role.h"

#include <sstream>

#include <gtest/gtest.h>

namespace jux::foundation_supervisor {
namespace {
namespace entry_role_test {

TEST(JuxEntryRole, OnlyTheExactNameMakesTheSupervisor) {
  EXPECT_TRUE(is_supervisor_name("jux-supervisor"));
  for (std::string_view other : {"", "Jux-supervisor", "jux-supervisor2", "jux-supervisor.exe", "bin/jux-supervisor",
                                 "tolv-daemon", "jux-superviso"})
    EXPECT_FALSE(is_supervisor_name(other)) << other;
}

TEST(JuxJournalLines, TrimsOneLineEndingAndReportsTheEnd) {
  std::istringstream in("first\n\r\nsecond\r\r\nlast\r");
  std::vector<std::string> lines;
  for (;;) {
    auto line = read_line_trimmed(in);
    ASSERT_TRUE(line) << line.error().message;
    if (!*line) break;
    lines.push_back(**line);
  }
  EXPECT_EQ(lines, (std::vector<std::string>{"first", "", "second\r", "last\r"}));
  EXPECT_FALSE(*read_line_trimmed(in));

  std::istringstream unfinished("whole line");
  EXPECT_EQ(**read_line_trimmed(unfinished), "whole line");
  EXPECT_FALSE(*read_line_trimmed(unfinished));

  std::istringstream invalid("bad \xff byte\n");
  EXPECT_FALSE(read_line_trimmed(invalid));
}

}  // namespace entry_role_test
}  // namespace
}  // namespace jux::foundation_supervisor
