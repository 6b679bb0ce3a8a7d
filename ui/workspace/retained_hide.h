#pragma once
// The wait for the compositor's answer to a retained hide of the workspace window: a main-thread
// task that looks at the answer every 25 ms without ever blocking, ends quietly on success and
// puts a failure into the workspace notice word for word.
//
//   await_retained_hide([handle] { return compositor_window::try_hide_result(handle); }, cx);

#include <chrono>
#include <functional>
#include <optional>

#include "foundation/result.h"
#include "glaze/app/context.h"

namespace halvo::workspace {

class Workspace;

inline constexpr auto kRetainedHideLookInterval = std::chrono::milliseconds(25);

// None while nothing has arrived; the answer once it has.
using RetainedHideLook = std::function<std::optional<Status>()>;

// Spawned and detached: nothing cancels it, and a workspace gone by the time of a failure gets
// nothing.
void await_retained_hide(RetainedHideLook look, glaze::Context<Workspace>& cx);

}  // namespace halvo::workspace
