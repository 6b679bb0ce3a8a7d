/*
 * Checks the key's length and alphabet rules at their edges, and that a history, once bound,
 * accepts just its own invitation and origin.
 */
#include "platform/projects/vey_checks.h"

#include <gtest/gtest.h>

namespace halvo::vey {
namespace {
namespace vey_checks_test {

TEST(VeyChecks, IdempotencyKeys) {
  struct Case {
    std::string key;
    bool valid;
  };
  // Lengths 15 and 129 fall just outside the range 16 to 128; the dot and space keys are 17 bytes
  // long, so it is the character that fails them.
  for (const auto& c : std::vector<Case>{{std::string(15, 'a'), false},
                                         {std::string(16, '-'), true},
                                         {std::string(128, 'Z'), true},
                                         {std::string(129, 'Z'), false},
                                         {"abcdefgh.ijklmnop", false},
                                         {"abcdefgh ijklmnop", false},
                                         {"abc_DEF-0123456789", true}})
    EXPECT_EQ(is_valid_idempotency_key(c.key), c.valid) << c.key;
}

TEST(VeyChecks, HistoryBoundOnce) {
  HistoryBinding history;
  ASSERT_TRUE(check_history_binding("invite-1", "https://vey.example/v1/sessions", history));
  EXPECT_EQ(history.endpoint_origin, "https://vey.example");
  // The copy shows that a refusal writes neither field.
  HistoryBinding kept = history;
  EXPECT_EQ(check_history_binding("invite-2", "https://vey.example/v1", history).error().message, kForeignHistory);
  EXPECT_EQ(check_history_binding("invite-1", "https://vey.example:8443/v1", history).error().message, kForeignHistory);
  EXPECT_EQ(history, kept);
  // Host case, the default port 443 and the path do not count towards the origin, so this is the
  // same endpoint.
  EXPECT_TRUE(check_history_binding("invite-1", "https://VEY.example:443/other", history));
}

}  // namespace vey_checks_test
}  // namespace
}  // namespace halvo::vey
