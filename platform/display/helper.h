#pragma once
// The main application's proof of its display helper: the sibling "halvo-display" beside the
// running executable, its "--identity" probe, the check of a running service against it, and
// the owned helper launched with a managed control pipe, stopped with one shutdown frame and
// never killed: children that do not settle stay in a process-wide custody list.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/display/executable_identity.h"
#include "platform/display/unix.h"
#include "platform/display/watched_thread.h"

namespace halvo::display_runtime {

using display::CancelFlag;
using display::DisplayFailure;
using display::DisplayResult;
using display::ExecutableIdentity;

inline constexpr std::size_t kMaxHelperOutput = 65'536;
inline constexpr auto kChildPoll = std::chrono::milliseconds(20);

// A failure of the runtime's own making: nothing reached the service.
inline DisplayFailure not_applied(std::string text) { return DisplayFailure{std::move(text), false}; }
inline std::unexpected<DisplayFailure> refuse(std::string text) { return std::unexpected(not_applied(std::move(text))); }
// Exactly 64 hexadecimal digits of either case.
inline bool is_hex64(std::string_view text) {
  return text.size() == 64 && text.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
}

struct Candidate {
  std::filesystem::path helper_path;
  std::string helper_digest;
  std::string source_digest;
  std::string source_revision;
  ExecutableIdentity probed;
};

struct LocatedHelper {
  std::filesystem::path path;
  std::string digest;
};

// What a reader thread hands back: the output bytes (at most 65,537) or the read error.
struct ReaderResult {
  std::string bytes;
  std::optional<std::string> error;
};

// A thread that reads a child's standard output to its end.
struct OutputReader {
  display::WatchedThread thread;
  std::shared_ptr<ReaderResult> result = std::make_shared<ReaderResult>();
};
Result<OutputReader> start_output_reader(std::string name, UniqueFd output);

struct OwnedHelper {
  pid_t pid = -1;
  UniqueFd control;  // the managed pipe's write end
  std::optional<OutputReader> reader;
  bool retired = false;

  OwnedHelper() = default;
  // A moved-from record owns no child any more.
  OwnedHelper(OwnedHelper&& other) noexcept
      : pid(std::exchange(other.pid, -1)),
        control(std::move(other.control)),
        reader(std::exchange(other.reader, std::nullopt)),
        retired(other.retired) {}
  OwnedHelper& operator=(OwnedHelper&&) = delete;
  // Dropped without a stop: the pipe closes (the helper's end of input) and the child goes
  // into custody.
  ~OwnedHelper();
};

// Children and readers kept for the life of the process.
std::size_t retained_custody_size();
void retain_in_custody(pid_t pid, std::optional<OutputReader> reader);

DisplayResult<LocatedHelper> locate_helper(const CancelFlag& cancel,
                                           const std::optional<std::string>& expected_digest);
DisplayResult<Candidate> probe_helper_identity(const LocatedHelper& helper, std::string_view source_digest,
                                               std::string_view source_revision, const CancelFlag& cancel);
DisplayResult<void> check_endpoint_candidate(const std::filesystem::path& socket_path);
// None when the reply carries no identity.
DisplayResult<std::optional<ExecutableIdentity>> parse_service_identity(const json::Value& reply);
DisplayResult<std::uint64_t> verify_running_helper(const Candidate& candidate, const ExecutableIdentity& identity,
                                                   std::optional<pid_t> peer_pid, bool lifetime_check,
                                                   std::optional<std::uint64_t> expected_start);
display::IoResult<std::uint64_t> read_process_start_time(pid_t pid);
// `connect_error` is why the endpoint did not answer.
DisplayResult<OwnedHelper> launch_owned_helper(const display::IoError& connect_error, const Candidate& candidate,
                                               const std::filesystem::path& socket_path,
                                               const std::filesystem::path& state_directory);
std::vector<std::string> stop_owned_helper(OwnedHelper& helper);
// "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_exit(const ChildExit& exit);

}  // namespace halvo::display_runtime
