#pragma once
// The managed control channel of an owned helper: standard input must be an anonymous pipe
// that only the actual parent writes; one shutdown frame, or its end, stops the service.

#include <string>
#include <string_view>
#include <variant>

#include "foundation/result.h"
#include "foundation/unique_fd.h"

namespace halvo::display::managed {

inline constexpr std::size_t kMaxControlFrameBytes = 1024;
inline constexpr std::string_view kShutdownFrame = "{\"version\":1,\"operation\":\"shutdown\"}\n";
inline constexpr std::string_view kNotAnonymousPipe = "Managed stdin requires an owned unlinked anonymous read pipe";

// Checks the parent and standard input; returns the non-blocking close-on-exec duplicate.
Result<UniqueFd> prepare(std::string_view parent_identity);
// The checks on the duplicate alone (without the parent check), for `prepare` and its tests.
Status verify_managed_stdin(int fd);

struct Pending {};
struct Stop {};
struct Failed {
  std::string message;
};
using Outcome = std::variant<Pending, Stop, Failed>;

// Reads once without waiting.
Outcome poll(int fd, std::string& buffer);
// The outcome of the bytes gathered so far (after a read), for `poll` and its tests.
Outcome judge(std::string& buffer);

}  // namespace halvo::display::managed
