/*
 * Builds the bounded message of a music failure and checks the form of a Spotify track URI;
 * neither function keeps state.
 */
#include "platform/records/music_records.h"


namespace halvo::music {

MusicFailure MusicFailure::make(std::string_view text, bool mutation_may_have_applied) {
  MusicFailure failure;
  failure.mutation_may_have_applied = mutation_may_have_applied;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < text.size() && characters < kMaxFailureCharacters;) {
    auto byte = static_cast<unsigned char>(text[i]);
    // The lead byte gives the UTF-8 length, so a character is kept or dropped whole and counts
    // once against the limit.
    std::size_t length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : byte >= 0xC0 ? 2 : 1;
    length = std::min(length, text.size() - i);
    // U+0080 to U+009F are 0xC2 followed by 0x80 to 0x9F, so the second byte decides: 0xC2 0xA0 is
    // kept.
    bool control = (byte < 0x20 && byte != '\n') || byte == 0x7F ||
                   (byte == 0xC2 && length == 2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    if (!control) failure.message.append(text.substr(i, length));
    if (!control) ++characters;
    i += length;
  }
  return failure;
}

bool parse_track_uri(std::string_view text) {
  constexpr std::string_view prefix = "spotify:track:";
  // The prefix has 14 characters, so an accepted text has exactly 36.
  if (!text.starts_with(prefix) || text.size() != prefix.size() + 22) return false;
  for (char c : text.substr(prefix.size()))
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
  return true;
}

}  // namespace halvo::music
