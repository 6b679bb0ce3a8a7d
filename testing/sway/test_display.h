#pragma once
// A Wayland connection of a test client (a virtual pointer, an input method) to a compositor
// socket given by its path, through the back end's run-time loaded client library, with its
// own event queue.

#include <string>

#include "foundation/result.h"
#include "glaze/platform/linux/wayland/protocols.h"

namespace halvo::testing {

struct TestDisplay {
  wl_display* display = nullptr;
  wl_event_queue* queue = nullptr;
};

Result<TestDisplay> connect_test_display(const std::string& socket);

}  // namespace halvo::testing
