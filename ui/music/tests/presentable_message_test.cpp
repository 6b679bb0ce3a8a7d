// The wording of what the music views show, and the clock texts of the controls.

#include "ui/music/presentable_message.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace halvo::music {
namespace {
namespace presentable_message_test {

// Each row gives a raw message, whether the action may already have taken effect, and the sentence
// expected. The flag can outweigh the text: "No matching tracks." stays as it is with false, but
// with true becomes the advice to check the player. It doesn't replace every sentence, as "Open
// Spotify to play music." comes back unchanged with true. Rows with overlapping words pin the
// order of the rules, so a new rule placed too early shows up here.
TEST(PresentableMessage, FirstMatchingRuleWins) {
  struct Case {
    std::string_view message;
    bool applied;
    std::string_view shown;
  };
  // The upper-case row shows that matching ignores case and accepts text after the matched words.
  // The last row stands for internal errors that no specific rule knows: they end in the general
  // sentence, so their own wording doesn't reach the user.
  for (const Case& c : std::vector<Case>{
           {"Open Spotify to play music.", true, "Open Spotify to play music."},
           {"Connect Spotify in Music settings first.", false, "Connect Spotify to search your music."},
           {"SPOTIFY COULD NOT OPEN the app", false, "Spotify couldn’t open. Check that it’s installed, then try again."},
           // The desktop's refusal may follow a start that reached the player: checked, not retried.
           {"The desktop could not open the Spotify URI handler. Install Spotify or open it directly.", true,
            "Playback may have changed. Check the player before trying again."},
           {"Spotify connection is unavailable.", true, "Spotify connection isn’t available right now."},
           {"No matching tracks.", true, "Playback may have changed. Check the player before trying again."},
           {"Check the player before repeating.", false, "Playback may have changed. Check the player before trying again."},
           {"No matching tracks.", false, "No matching tracks."},
           {"No recently played tracks", false, "No recently played tracks."},
           {"This music library exceeds the current 2,000-row limit. The loaded rows were preserved.", false,
            "This library has more than 2,000 items. Your loaded music is still available."},
           {"Spotify request cancelled.", false, "Connection cancelled."},
           {"Premium required", false, "Spotify requires Premium for this action."},
           {"Apple Music playback is unavailable on this platform.", false, "Apple Music playback isn’t supported here."},
           {"Spotify playback is unavailable on this platform.", false, "Spotify playback isn’t supported here."},
           {"Apple Music is unavailable in this build.", false, "Apple Music isn’t available in this app yet."},
           {"The token expired", false, "Reconnect Spotify to search your music."},
           {"automation denied", false, "Allow music control in System Settings, then try again."},
           {"permission denied", false, "Music access was denied. Check your connection and try again."},
           {"Music is still loading its product adapters.", false, "Loading music…"},
           {"Wait for the current music action to finish.", false, "Finishing the current action…"},
           {"The volume selection is stale", false, "This selection changed. Choose it again."},
           {"The volume action is unavailable or outside 0 to 100.", false, "Volume couldn’t change. Try again."},
           {"Choose a position within the current track.", false, "Playback position couldn’t change. Try again."},
           {"The request timed out", false, "Music couldn’t connect. Try again."},
           {"native serif font preparation has not completed", false, "Something went wrong. Try again."},
       }) {
    // The raw message is printed on failure because many rows share this line, and EXPECT lets the
    // remaining rows run.
    EXPECT_EQ(presentable_message(c.message, c.applied), c.shown) << c.message;
  }
}

// Seconds are cut, not rounded: 3599.6 gives 59:59, where rounding would give 60:00. Minutes don't
// carry into hours, so 3600 is 60:00, and a negative or NaN time reads 0:00.
TEST(PresentableMessage, ClockTruncatesAndFractionClamps) {
  struct Case {
    double seconds;
    std::string_view text;
  };
  for (const Case& c : std::vector<Case>{{3599.6, "59:59"}, {187.9, "3:07"}, {67, "1:07"}, {3600, "60:00"},
                                         {-4, "0:00"}, {std::nan(""), "0:00"}})
    EXPECT_EQ(format_clock(c.seconds), c.text) << c.seconds;
  EXPECT_EQ(progress_fraction(30, 60), 0.5);
  // 90 of 60 seconds would be 1.5 and is held at 1, so a position past the end can't overfill the
  // bar.
  EXPECT_EQ(progress_fraction(90, 60), 1);
  // A track without a known length gives 0 instead of a division by zero.
  EXPECT_EQ(progress_fraction(30, 0), 0);
  // An infinite position counts as invalid and gives 0; it isn't clamped to 1 like 90 of 60.
  EXPECT_EQ(progress_fraction(std::numeric_limits<double>::infinity(), 60), 0);
}

}  // namespace presentable_message_test
}  // namespace
}  // namespace halvo::music
