/*
 * Checks the text rules for identifiers, the validation of a retained dictation draft, and the
 * lookup of tool titles. The dictation check builds on the identifier rules: owner and token must
 * be canonical, and the owner must match the recording's.
 */
#include "domain/state/identifiers.h"

#include <gtest/gtest.h>

#include "domain/state/tool_titles.h"

namespace halvo::state {
namespace {
namespace identifiers_test {

constexpr const char* kOwner = "0f8fad5b-d9cb-469f-a165-70867728950e";
constexpr const char* kToken = "7c9e6679-7425-40de-944b-e07fc1f90ae7";
constexpr const char* kNil = "00000000-0000-0000-0000-000000000000";

TEST(StateIdentifiers, Forms) {
  struct Case {
    std::string text;
    bool identifier;
    bool canonical;
  };
  // The refused rows each break the form in their own way: capital letters, a hyphen one place
  // late, one character too few, one too many, a hyphen among the last twelve digits, and
  // characters that are not hexadecimal. kNil has a valid form but is not canonical, which is
  // where the two functions differ.
  const Case cases[] = {
      {kOwner, true, true},
      {kNil, true, false},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", false, false},
      {"0f8fad5bd-9cb-469f-a165-70867728950e", false, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950", false, false},
      {"0f8fad5b-d9cb-469f-a165-70867728950e0", false, false},
      {"0f8fad5b-d9cb-469f-a165-7086772895-e", false, false},
      {"g f8fad5b-d9cb-469f-a165-70867728950", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_identifier_text(c.text), c.identifier) << c.text;
    EXPECT_EQ(is_canonical_identifier(c.text), c.canonical) << c.text;
  }
  EXPECT_TRUE(is_plain_identifier("a-Z.0:_"));
  // 128 characters is the longest plain identifier allowed; the loop below shows that 129 is
  // refused.
  EXPECT_TRUE(is_plain_identifier(std::string(128, 'x')));
  for (std::string bad : {std::string(129, 'x'), std::string("a b"), std::string("a/b"), std::string()})
    EXPECT_FALSE(is_plain_identifier(bad)) << bad;
}

TEST(StateIdentifiers, DictationRecoveryChecksInOrder) {
  // Only the fields that the cases vary are parameters; the remaining two numbers are fixed. The
  // text is made of the requested number of one-byte characters, so its size is exact.
  auto draft = [](std::string owner, std::string token, std::uint64_t speech, std::size_t bytes) {
    return DictationRecoveryDraft{std::move(owner), std::move(token), 1, speech, 4, std::string(bytes, 'a')};
  };
  const std::string mismatch = "The retained dictation owner or recording token is invalid or mismatched.";
  struct Case {
    std::optional<std::string> recording_owner;
    std::optional<DictationRecoveryDraft> draft;
    std::string expected;  // empty: success
  };
  // Having no draft at all is a success. Equal owners are not enough, since both must also be in
  // canonical form. The size limit is inclusive: a text of exactly kMaxPrivateDraftBytes passes
  // and one byte more fails.
  const Case cases[] = {
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, draft(kOwner, kToken, 1, 1), "The retained dictation has no matching recording owner."},
      {"0F8FAD5B-D9CB-469F-A165-70867728950E", draft("0F8FAD5B-D9CB-469F-A165-70867728950E", kToken, 1, 1), mismatch},
      {kNil, draft(kNil, kToken, 1, 1), mismatch},
      {kOwner, draft(kOwner, kNil, 1, 1), mismatch},
      {kOwner, draft(kToken, kToken, 1, 1), mismatch},
      {kOwner, draft(kOwner, kToken, 0, 1), "The retained dictation has no published speech revision."},
      {kOwner, draft(kOwner, kToken, 1, kMaxPrivateDraftBytes), ""},
      {kOwner, draft(kOwner, kToken, 1, kMaxPrivateDraftBytes + 1),
       "The complete retained dictation exceeds its private draft limit."},
  };
  for (const Case& c : cases) {
    Status status = check_dictation_recovery(c.recording_owner, c.draft);
    // Success is mapped to an empty message, so one comparison covers both outcomes.
    EXPECT_EQ(status.has_value() ? std::string() : status.error().message, c.expected);
  }
}

// The match is case-sensitive, and an unknown id is returned unchanged as its own title, as "DNS"
// shows.
TEST(StateToolTitles, ExactIdsOnly) {
  EXPECT_EQ(tool_title("dns"), "DNS Lookup");
  EXPECT_EQ(tool_title("web_resolve"), "Open Web");
  EXPECT_EQ(tool_title("DNS"), "DNS");
  EXPECT_EQ(tool_title(""), "");
}

}  // namespace identifiers_test
}  // namespace
}  // namespace halvo::state
