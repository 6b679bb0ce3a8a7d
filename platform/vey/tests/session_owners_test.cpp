// Who owns a remote session, and that the claim ends with its last holder.
#include <gtest/gtest.h>

#include "platform/vey/session_owners.h"

namespace halvo::platform::vey {
namespace {
namespace session_owners_test {

TEST(VeySessionOwners, AnotherConversationIsRefusedUntilTheOwnerLetsGo) {
  auto owners = SessionOwners::create();
  auto first = owners->claim("https://vey.test/", "s1", "ns:a");
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(owners->owner_of("https://vey.test/", "s1"), "ns:a");

  auto other = owners->claim("https://vey.test/", "s1", "ns:b");
  ASSERT_FALSE(other.has_value());
  EXPECT_EQ(other.error().message, kSessionOwned);
  // The same conversation may claim again (its previous worker is still winding down).
  auto again = owners->claim("https://vey.test/", "s1", "ns:a");
  ASSERT_TRUE(again.has_value());
  // The same session id at another endpoint is another session.
  EXPECT_TRUE(owners->claim("https://other.test/", "s1", "ns:b").has_value());

  first->reset();
  EXPECT_FALSE(owners->claim("https://vey.test/", "s1", "ns:b").has_value()) << "one claim of ns:a remains";
  again->reset();
  EXPECT_EQ(owners->owner_of("https://vey.test/", "s1"), std::nullopt);
  EXPECT_TRUE(owners->claim("https://vey.test/", "s1", "ns:b").has_value());
}

TEST(VeySessionOwners, ASessionCreatedByAWorkerBecomesItsOwn) {
  auto owners = SessionOwners::create();
  auto fresh = owners->claim("https://vey.test/", "", "ns:a");
  ASSERT_TRUE(fresh.has_value());
  EXPECT_EQ((*fresh)->session(), std::nullopt);
  EXPECT_TRUE((*fresh)->adopt("s9"));
  EXPECT_EQ(owners->claim("https://vey.test/", "s9", "ns:b").error().message, kSessionOwned);
  // A claim that outlives the registry releases nothing and does not crash.
  owners.reset();
  fresh->reset();
}

}  // namespace session_owners_test
}  // namespace
}  // namespace halvo::platform::vey
