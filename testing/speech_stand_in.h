// The speech server stand-in on a port the kernel chose for it, so tests side by side never
// meet on one: a port picked from the process id could already be held by another process (a
// client's ephemeral port, another test's server) and the health check then failed or, worse,
// reached someone else's stand-in.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <string>

namespace halvo::testing {

struct SpeechStandIn {
  pid_t pid = -1;
  std::uint16_t port = 0;
};

// Starts the stand-in as "whisper-server" (its script and log variables as the caller set them
// in this process's environment) and waits until it answers its health check; the reason
// otherwise, with the stand-in stopped. The caller stops a started one.
std::expected<SpeechStandIn, std::string> start_speech_stand_in();

}  // namespace halvo::testing
