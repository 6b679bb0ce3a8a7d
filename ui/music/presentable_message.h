#pragma once
// How the music views word what they show: every error, notice and status text passes through
// `presentable_message`, which turns a service's sentence into one the user can act on. And the
// clock text and progress fraction of the playback controls.

#include <string>
#include <string_view>

namespace halvo::music {

std::string presentable_message(std::string_view message, bool may_have_applied);

// Whole minutes, ":" and two-digit seconds; truncated, never folded into hours.
std::string format_clock(double seconds);
// position / duration within 0..1, or 0 when either is unusable.
double progress_fraction(double position, double duration);

}  // namespace halvo::music
