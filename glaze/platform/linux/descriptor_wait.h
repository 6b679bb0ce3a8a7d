#pragma once
// Waiting for a foreign descriptor without holding a thread. The future completes once the
// descriptor is ready or its deadline has passed; meanwhile the task awaiting it is parked, not
// running, so a child's process descriptor or a bus connection's socket can be awaited from the
// main thread or a worker at no cost to either. One thread, "Descriptors", started by the first
// wait, watches every waited-for descriptor with ppoll(2) and wakes the awaiting task, which
// resumes on its own executor.

#include <cstdint>

#include "foundation/result.h"
#include "glaze/app/future.h"
#include "glaze/platform/dispatcher.h"

namespace glaze::linux_platform {

inline constexpr const char* kDescriptorThreadName = "Descriptors";

enum class DescriptorWaitEnd : std::uint8_t { Ready, DeadlinePassed };

// `events` are poll(2) bits; an error or a hang-up on the descriptor counts as ready. The watch
// keeps a duplicate of `fd`, so the caller may close its own at any time; dropping the future
// ends the watch at once. Fails only when the watch cannot be set up.
Future<halvo::Result<DescriptorWaitEnd>> wait_for_descriptor(int fd, short events, Instant deadline);

}  // namespace glaze::linux_platform
