#pragma once
// The live-transcript helpers shared with the speech service.

#include <string>
#include <string_view>
#include <vector>

namespace halvo::dictation {

// Lower-cased words: maximal runs of alphanumeric characters and apostrophes.
std::vector<std::string> transcript_words(std::string_view text);

// Both trimmed; the non-empty one alone, or both joined by one space.
std::string join_transcript_segments(std::string_view previous, std::string_view next);

// The rendering join: one space between two texts, or the non-empty one alone (no trimming).
std::string render_join(std::string_view first, std::string_view second);

}  // namespace halvo::dictation

namespace halvo::voice_core::transcript {
using dictation::join_transcript_segments;
using dictation::render_join;
using dictation::transcript_words;
}  // namespace halvo::voice_core::transcript
