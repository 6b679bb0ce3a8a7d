// The program-name rule.

#include "jux/foundation_supervisor/entry_role.h"

#include <gtest/gtest.h>

namespace jux::foundation_supervisor {
namespace {
namespace entry_role_test {

TEST(JuxEntryRole, OnlyTheExactNameMakesTheSupervisor) {
  EXPECT_TRUE(is_supervisor_name("jux-supervisor"));
  // Near misses in case, prefix, suffix and length, next to an empty and an unrelated name: a
  // case-blind or starts-with comparison would let some of them through.
  for (std::string_view other : {"", "Jux-supervisor", "jux-supervisor2", "jux-supervisor.exe", "bin/jux-supervisor",
                                 "tolv-daemon", "jux-superviso"})
    EXPECT_FALSE(is_supervisor_name(other)) << other;
}

}  // namespace entry_role_test
}  // namespace
}  // namespace jux::foundation_supervisor
