// Accepting a completed reply for the spoken replies, and taking the display pair.
#include <gtest/gtest.h>

#include "platform/spoken_replies/reply_handoff.h"

namespace halvo::spoken_replies {
namespace {
namespace reply_handoff_test {

// The conversation and reply names are fixed, so the cases differ only in account, folder and
// text.
SpokenReplyHandoff reply(std::string account, std::string folder, std::string text) {
  return {std::move(account), std::move(folder), "ns:c1", "cloud.1", std::make_shared<const std::string>(std::move(text))};
}

// Extra slashes in the folder are ignored, but the account must match to the letter: another case
// or a trailing space is refused. A folder inside the workspace is refused too.
TEST(SpokenReplyHandoffs, OnlyTheOwnersAccountAndWorkspaceAreAccepted) {
  const SpokenReplyOwner owner{"account-1", "/home/u/work"};
  struct Case {
    std::string account;
    std::string folder;
    bool accepted;
  };
  const std::vector<Case> cases = {
      {"account-1", "/home/u/work", true},     {"account-1", "/home/u/work/", true},
      {"account-1", "/home//u/work", true},    {"Account-1", "/home/u/work", false},
      {"account-1", "/home/u/other", false},   {"account-1", "/home/u/work/sub", false},
      {"account-1 ", "/home/u/work", false},
  };
  for (const auto& c : cases) {
    // Filled anew for each case, so "kept" or "new" afterwards tells whether this handoff replaced
    // the pending one.
    std::optional<SpokenReplyHandoff> pending = reply("account-1", "/home/u/work", "kept");
    auto result = accept_reply_handoff(pending, owner, reply(c.account, c.folder, "new"));
    ASSERT_EQ(result.has_value(), c.accepted) << c.account << " " << c.folder;
    ASSERT_TRUE(pending.has_value());
    if (c.accepted) {
      EXPECT_EQ(*pending->text, "new");
    } else {
      EXPECT_EQ(result.error().message, kForeignHandoff);
      EXPECT_EQ(*pending->text, "kept") << "a refused handoff keeps the reply already pending";
    }
  }
  // An empty handoff always succeeds and clears the pending reply.
  std::optional<SpokenReplyHandoff> pending = reply("account-1", "/home/u/work", "kept");
  EXPECT_TRUE(accept_reply_handoff(pending, owner, std::nullopt).has_value());
  EXPECT_FALSE(pending.has_value());
}

// The calls build on each other: a take that returns true also stores the new pair. That is why
// (true, 3) succeeds once and fails when repeated, and why the last call differs only in dark.
TEST(SpokenReplyHandoffs, TheDisplayPairIsTakenOnlyWhenItChanged) {
  DisplayPair pair{true, 2};
  EXPECT_FALSE(pair.take(true, 2));
  EXPECT_TRUE(pair.take(true, 3));  // only the palette changed
  EXPECT_EQ(pair.palette, 3);
  EXPECT_FALSE(pair.take(true, 3));
  EXPECT_TRUE(pair.take(false, 3));
  EXPECT_FALSE(pair.dark);
}

}  // namespace reply_handoff_test
}  // namespace
}  // namespace halvo::spoken_replies
