#pragma once

namespace halvo {

// Asks the scheduler for a short time slice for the calling thread: a thread that wakes for a
// moment's work (a key to pass on, a reply to read) then runs at once, ahead of a thread in the
// middle of a long stretch of work on the same core, instead of waiting for that stretch to end.
// Where the kernel has no such setting, nothing changes.
void ask_for_short_time_slice();

}  // namespace halvo
