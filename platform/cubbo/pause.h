#pragma once
// The wait between two gateway questions: one second, or less when the user stops waiting.
// The caller reads the signal to tell the two apart.

#include <chrono>

#include "platform/cancel_signal/cancel_signal.h"

namespace halvo::cubbo {

inline constexpr std::chrono::seconds kPollPause{1};

inline void pause_or_cancel(const CancelSignal& signal) { (void)signal.wait_for(kPollPause); }

}  // namespace halvo::cubbo
