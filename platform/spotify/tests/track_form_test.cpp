/*
 * Checks the exact JSON text of the command-line track form and the messages it fails with.
 */
#include "platform/spotify/track_form.h"

#include <gtest/gtest.h>

namespace halvo::music {
namespace {
namespace track_form_test {

const std::string kUri = "spotify:track:" + std::string(22, 'a');

TEST(TrackForm, CommandLineFormHasIntegerDurations) {
  Track whole{kUri, "Song", "Artist", "Album", "https://i.example/a.jpg", 215000.0};
  // Absent album and artwork must appear as null and an absent duration as 0, so no key is ever
  // dropped.
  Track none{kUri, "Other", "Artist", std::nullopt, std::nullopt, std::nullopt};
  EXPECT_EQ(command_line_tracks({whole, none}).value(),
            R"([{"uri":")" + kUri + R"(","title":"Song","artist":"Artist","album":"Album",)"
            R"("artworkUrl":"https://i.example/a.jpg","durationMs":215000},)"
            R"({"uri":")" + kUri + R"(","title":"Other","artist":"Artist","album":null,"artworkUrl":null,"durationMs":0}])");
  // One value has a fraction and the other is 2^63, just past the signed 64-bit range. The valid
  // track placed first shows that one bad track fails the whole list.
  for (double bad : {215000.5, 9223372036854775808.0}) {
    Track t = whole;
    t.durationMs = bad;
    auto out = command_line_tracks({whole, t});
    ASSERT_FALSE(out) << bad;
    EXPECT_EQ(out.error().message, kInvalidIntegerDuration);
  }
  Track bad_uri = whole;
  bad_uri.uri = "spotify:track:short";
  EXPECT_EQ(command_line_tracks({bad_uri}).error().message, kInvalidTrack);
}

}  // namespace track_form_test
}  // namespace
}  // namespace halvo::music
