/*
 * Checks Uuid from the outside: the accepted spellings must print as one canonical string,
 * malformed ones must give a non-empty reason, and random identifiers must carry their fixed bits
 * and differ from one another.
 */
#include "foundation/uuid/uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace halvo {
namespace {

constexpr std::string_view kCanonical = "67e55044-10b1-426f-9247-bb680e5fe0c8";

TEST(Uuid, ParsesEveryAcceptedForm) {
  for (std::string_view text : {"67e55044-10b1-426f-9247-bb680e5fe0c8", "67E55044-10B1-426F-9247-BB680E5FE0C8",
                                "67e5504410b1426f9247bb680e5fe0c8", "{67e55044-10b1-426f-9247-bb680e5fe0c8}",
                                "urn:uuid:67e55044-10b1-426f-9247-bb680e5fe0c8"}) {
    auto id = Uuid::parse(text);
    ASSERT_TRUE(id.has_value()) << text << ": " << id.error().message;
    EXPECT_EQ(id->to_string(), kCanonical) << text;
  }
}

TEST(Uuid, RefusesMalformedTextWithAReason) {
  // Some entries have 36 characters and so get past the length test: `67e5504-410b1-...` fails on
  // group 0, seven digits where eight are due, and the entry ending in a hyphen fails on group 3,
  // with 16 digits instead of 4.
  for (std::string_view text : {"", "67e55044", "67e55044-10b1-426f-9247-bb680e5fe0cz", "67e5504-410b1-426f-9247-bb680e5fe0c8",
                                "{67e55044-10b1-426f-9247-bb680e5fe0c8", "67e55044-10b1-426f-9247bb680e5fe0c8-",
                                "urn:uuid:67e5504410b1426f9247bb680e5fe0c8", "{67e5504410b1426f9247bb680e5fe0c8}",
                                "67e55044-10b1-426f-9247-bb680e5fe0c8 "}) {
    auto id = Uuid::parse(text);
    ASSERT_FALSE(id.has_value()) << text;
    EXPECT_FALSE(id.error().message.empty());
  }
  // `z` is at index 35 and the message counts from one, hence 36.
  EXPECT_EQ(Uuid::parse("67e55044-10b1-426f-9247-bb680e5fe0cz").error().message,
            "invalid character: expected an optional prefix of `urn:uuid:` followed by [0-9a-fA-F-], found `z` at 36");
}

TEST(Uuid, RandomV4CarriesVersionAndVariant) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    auto id = Uuid::random_v4();
    ASSERT_TRUE(id.has_value());
    EXPECT_EQ(id->version(), 4);
    // Mask 0xC0 keeps the top two bits, which must read 10.
    EXPECT_EQ(id->bytes()[8] & 0xC0, 0x80);
    seen.insert(id->to_string());
  }
  EXPECT_EQ(seen.size(), 64u);
}

}  // namespace
}  // namespace halvo
