/*
 * Maps a service's message to one of a fixed set of sentences, and formats the numbers beside the
 * playback controls. Whole sentences are compared first, in their original case; after that the
 * lowercased text is searched for phrases and the first hit decides. The order of the tests is
 * therefore part of the behaviour: moving a broad phrase up changes the result for messages that
 * contain several.
 */
#include "ui/music/presentable_message.h"

#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>

#include <fmt/format.h>

namespace halvo::music {
namespace {

// Folds ASCII letters only; the bytes of a curly apostrophe pass through unchanged, so phrases
// containing one still match.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Matches substrings, not words, so "cancel" also finds "cancelled". Phrases must be written in
// lowercase.
bool has_any(const std::string& text, std::initializer_list<std::string_view> phrases) {
  for (auto phrase : phrases)
    if (text.find(phrase) != std::string::npos) return true;
  return false;
}

}  // namespace

std::string presentable_message(std::string_view message, bool may_have_applied) {
  // These two are the only inputs handed back as they came, and they ignore `may_have_applied`.
  if (message == "Drag a window edge to change the player layout." || message == "Open Spotify to play music.")
    return std::string(message);
  if (message == "Connect Spotify to search your music." || message == "Connect Spotify in Music settings first." ||
      message == "Your music library is unavailable. Connect Spotify first.")
    return "Connect Spotify to search your music.";
  const std::string m = lower(message);
  if (has_any(m, {"spotify could not open", "spotify couldn’t open"}))
    return "Spotify couldn’t open. Check that it’s installed, then try again.";
  if (has_any(m, {"hasn't enabled music access for this account"}))
    return "Spotify hasn’t enabled access for this account. The connection wasn’t saved.";
  if (has_any(m, {"spotify connection is unavailable"})) return "Spotify connection isn’t available right now.";
  // The flag outranks every test below: "Network timed out" with it set warns about changed
  // playback instead of a failed connection.
  if (may_have_applied || has_any(m, {"uncertain", "before repeating"}))
    return "Playback may have changed. Check the player before trying again.";
  if (has_any(m, {"no matching"})) return "No matching tracks.";
  if (has_any(m, {"no recently"})) return "No recently played tracks.";
  if (has_any(m, {"2,000-row limit"})) return "This library has more than 2,000 items. Your loaded music is still available.";
  if (has_any(m, {"cancel"})) return "Connection cancelled.";
  if (has_any(m, {"premium"})) return "Spotify requires Premium for this action.";
  if (has_any(m, {"unavailable on this platform"}))
    return has_any(m, {"apple"}) ? "Apple Music playback isn’t supported here." : "Spotify playback isn’t supported here.";
  // "apple" alone is not enough here; without one of the second phrases the message falls through
  // to the later tests.
  if (has_any(m, {"musickit"}) ||
      (has_any(m, {"apple"}) && has_any(m, {"bundle", "registration", "unavailable in this build"})))
    return "Apple Music isn’t available in this app yet.";
  if (has_any(m, {"connect spotify", "credential", "token", "private", "secret"}))
    return "Reconnect Spotify to search your music.";
  // Tested before "permission", so a message with both words points to System Settings.
  if (has_any(m, {"automation"})) return "Allow music control in System Settings, then try again.";
  if (has_any(m, {"permission"})) return "Music access was denied. Check your connection and try again.";
  if (has_any(m, {"still loading"})) return "Loading music…";
  if (has_any(m, {"current music action", "in flight"})) return "Finishing the current action…";
  if (has_any(m, {"no longer", "stale", "selection"})) return "This selection changed. Choose it again.";
  if (has_any(m, {"volume"})) return "Volume couldn’t change. Try again.";
  // "Seek timed out" stops here and is not reported as a connection failure.
  if (has_any(m, {"position", "progress", "seek"})) return "Playback position couldn’t change. Try again.";
  if (has_any(m, {"timed out", "network", "http"})) return "Music couldn’t connect. Try again.";
  return "Something went wrong. Try again.";
}

std::string format_clock(double seconds) {
  std::int64_t whole = 0;
  // NaN, infinities, zero and negatives keep 0 and print "0:00"; 125.9 prints "2:05" and 3725
  // prints "62:05".
  if (std::isfinite(seconds) && seconds > 0) {
    // The limit is 2^63 as a double; converting a value that large to a 64-bit integer is
    // undefined, so it is clamped.
    whole = seconds >= 9.2233720368547758e18 ? std::numeric_limits<std::int64_t>::max()
                                              : static_cast<std::int64_t>(seconds);
  }
  return fmt::format("{}:{:02}", whole / 60, whole % 60);
}

double progress_fraction(double position, double duration) {
  // `isnormal` turns away zero, subnormal, infinite and NaN durations before the division.
  if (!std::isfinite(position) || !std::isnormal(duration) || duration <= 0) return 0;
  const double f = position / duration;
  // 150 of 120 seconds gives 1.25 and is held at 1; a negative position gives 0.
  return f < 0 ? 0 : f > 1 ? 1 : f;
}

}  // namespace halvo::music
