/*
 * Finds the helper beside the running application, makes it state its identity, starts it as an
 * owned child and later stops it. Locating yields a path and hash, the probe turns these into a
 * candidate, and launching and verifying measure the real file and process against that candidate.
 * Waits for a child are bounded by deadlines. A child or output reader that outlasts its deadline
 * moves to a process-wide custody list behind a mutex, so its handles are kept and no caller is
 * blocked.
 */
#include "platform/display/helper.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "platform/display/managed.h"
#include "platform/records/service_identity_record.h"

extern char** environ;

namespace halvo::display_runtime {
namespace {

using Clock = std::chrono::steady_clock;
using display::IoError;
using display::IoKind;

constexpr auto kProbeDeadline = std::chrono::seconds(3);
// Extra time for a child that should already be ending, and for its output to reach end of file.
constexpr auto kSettleDeadline = std::chrono::seconds(1);
constexpr auto kStopDeadline = std::chrono::seconds(10);
constexpr std::size_t kMaxStatusBytes = 8192;
constexpr std::size_t kMaxExitMessage = 4096;
constexpr std::string_view kHelperName = "halvo-display";


// A pid of -1 marks an entry whose process has already been reaped and whose output reader alone
// is still running. Nothing removes entries, so the list's size counts everything that was ever
// given up on.
struct CustodyEntry {
  pid_t pid;
  std::optional<OutputReader> reader;
};
std::mutex& custody_mutex() {
  static std::mutex mutex;
  return mutex;
}
std::vector<CustodyEntry>& custody_list() {
  static auto* list = new std::vector<CustodyEntry>();  // lives as long as the process
  return *list;
}

// A zero wait makes this a poll: an empty optional means the child is still running, while an
// error means that its state could not be read.
Result<std::optional<ChildExit>> poll_child(pid_t pid) { return wait_child(pid, std::chrono::milliseconds(0)); }

// Kills nothing: waits up to a second for the child and its reader, else keeps both.
void retire_probe_child(pid_t pid, std::optional<OutputReader> reader) {
  auto deadline = Clock::now() + kSettleDeadline;
  bool exited = false;
  while (Clock::now() < deadline) {
    // Polling stops at the first reported exit. The child has been reaped then, and its pid no
    // longer stands for it.
    if (!exited) {
      auto polled = poll_child(pid);
      exited = polled && *polled;
    }
    if (exited && (!reader || reader->thread.finished())) {
      if (reader) reader->thread.join();
      return;
    }
    std::this_thread::sleep_for(kChildPoll);
  }
  retain_in_custody(pid, std::move(reader));
}


bool bounded_label(std::string_view text, std::size_t most) {
  return !text.empty() && text.size() <= most && !display::has_control_character(text);
}

// Drops any inherited setting before adding its own, so that the variable appears exactly once,
// whatever the parent's environment held.
std::vector<std::string> helper_environment() {
  std::vector<std::string> environment;
  for (char** entry = environ; entry && *entry; ++entry)
    if (!std::string_view(*entry).starts_with("HALVO_DISPLAY_NO_LAUNCH=")) environment.emplace_back(*entry);
  environment.emplace_back("HALVO_DISPLAY_NO_LAUNCH=1");
  return environment;
}

DisplayResult<std::filesystem::path> resolve_links(const std::filesystem::path& path) {
  std::error_code error;
  auto resolved = std::filesystem::canonical(path, error);
  if (error) return refuse(display::os_error_text(error.value()));
  return resolved;
}

}  // namespace

// Reached without stop_owned_helper, for example when a launch fails halfway. Closing the control
// pipe gives the helper end of input; the process is neither killed nor waited for here, only kept
// in custody.
OwnedHelper::~OwnedHelper() {
  if (retired || pid <= 0) return;
  control.reset();
  retain_in_custody(pid, std::move(reader));
}

std::size_t retained_custody_size() {
  std::lock_guard lock(custody_mutex());
  return custody_list().size();
}

void retain_in_custody(pid_t pid, std::optional<OutputReader> reader) {
  std::lock_guard lock(custody_mutex());
  custody_list().push_back({pid, std::move(reader)});
}

// An exit code of 1 gives "exit status: 1", and signal 9 gives "signal: 9 (SIGKILL)". A signal
// without a known abbreviation is shown by its number alone.
std::string describe_exit(const ChildExit& exit) {
  if (exit.exit_code) return fmt::format("exit status: {}", *exit.exit_code);
  if (exit.signal) {
    const char* name = ::sigabbrev_np(*exit.signal);
    return name ? fmt::format("signal: {} (SIG{})", *exit.signal, name) : fmt::format("signal: {}", *exit.signal);
  }
  return "unknown status";
}

// Drains a child's output on a thread of its own, so that the child cannot block on a full pipe
// while its owner waits for it to exit. The result is shared with that thread and may be read only
// after it has finished.
Result<OutputReader> start_output_reader(std::string name, UniqueFd output) {
  OutputReader reader;
  auto fd = std::make_shared<UniqueFd>(std::move(output));
  auto thread = display::WatchedThread::start(std::move(name), [fd, result = reader.result] {
    char buffer[4096];
    // Reads up to one byte beyond the limit, which separates full from too long: with a limit of
    // 10, ten bytes are accepted, while an eleventh ends the loop and shows callers the excess.
    while (result->bytes.size() <= kMaxHelperOutput) {
      ssize_t got = ::read(fd->get(), buffer, std::min(sizeof buffer, kMaxHelperOutput + 1 - result->bytes.size()));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        result->error = display::os_error_text(errno);
        break;
      }
      if (got == 0) break;
      result->bytes.append(buffer, static_cast<std::size_t>(got));
    }
    // Closed as soon as reading stops, even before end of file. A child that writes more than the
    // limit then gets a broken pipe and does not hang on a full one.
    fd->reset();
  });
  if (!thread) return fail(thread.error().message);
  reader.thread = std::move(*thread);
  return reader;
}

DisplayResult<LocatedHelper> locate_helper(const CancelFlag& cancel, const std::optional<std::string>& expected) {
  if (cancel && cancel->load()) return refuse(std::string(display::kCancelled));
  auto self = HALVO_TRY(resolve_links("/proc/self/exe"));
  // The root directory is its own parent, so that case is refused together with a path that has no
  // parent.
  if (!self.has_parent_path() || self.parent_path() == self) return refuse("Application has no helper directory");
  std::filesystem::path path = self.parent_path() / kHelperName;
  // Hashed under its unresolved name on purpose: hash_executable refuses a symbolic link, so the
  // sibling must itself be a regular file. Resolving afterwards can then only affect the
  // directories above it.
  auto digest = display::hash_executable(path);
  if (!digest) return refuse(digest.error().message);
  path = HALVO_TRY(resolve_links(path));
  if (expected && *expected != *digest) return refuse("Sibling helper hash differs from the staged package");
  return LocatedHelper{path, *digest};
}

// Runs the helper once with --identity and accepts it only if its statement agrees with the file,
// the expected source and the process that was started. Every early return leaves the child and
// its reader either finished or in custody.
DisplayResult<Candidate> probe_helper_identity(const LocatedHelper& helper, std::string_view source_digest,
                                               std::string_view source_revision, const CancelFlag& cancel) {
  ChildSpec launch;
  launch.program = helper.path.native();
  launch.search_path = false;
  launch.args = {"--identity"};
  launch.stdin_spec = StdioNull{};
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioNull{};
  auto child = spawn_child(launch);
  if (!child) return refuse(child.error().message);
  pid_t pid = child->pid;
  if (!child->stdout_fd) {
    ::kill(pid, SIGKILL);
    retire_probe_child(pid, std::nullopt);
    return refuse("Probe output handle missing");
  }
  // Started before the wait for the exit, since a child with much to print would otherwise never
  // reach its end.
  auto reader = start_output_reader("halvo-display-identity-output", std::move(child->stdout_fd));
  if (!reader) {
    ::kill(pid, SIGKILL);
    retire_probe_child(pid, std::nullopt);
    return refuse(reader.error().message);
  }
  auto deadline = Clock::now() + kProbeDeadline;
  std::optional<ChildExit> exit;
  for (;;) {
    auto polled = poll_child(pid);
    if (!polled) {
      ::kill(pid, SIGKILL);
      retire_probe_child(pid, std::move(*reader));
      return refuse(polled.error().message);
    }
    if (*polled) {
      exit = *polled;
      break;
    }
    // Cancelling and the three-second deadline are handled alike: the child is killed and then
    // given a short time to be reaped.
    if ((cancel && cancel->load()) || Clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      retire_probe_child(pid, std::move(*reader));
      return refuse("Helper identity probe cancelled or timed out");
    }
    std::this_thread::sleep_for(kChildPoll);
  }
  if (!exit->success()) {
    auto settle = Clock::now() + kSettleDeadline;
    while (!reader->thread.finished() && Clock::now() < settle) std::this_thread::sleep_for(kChildPoll);
    if (reader->thread.finished())
      reader->thread.join();
    else
      retain_in_custody(pid, std::move(*reader));
    return refuse("Helper identity probe exited unsuccessfully");
  }
  // The exit of the child does not prove that its output is closed, because a process it started
  // may still hold the pipe. The reader therefore gets one more second, not an unlimited join.
  auto settle = Clock::now() + kSettleDeadline;
  while (!reader->thread.finished() && Clock::now() < settle) std::this_thread::sleep_for(kChildPoll);
  if (!reader->thread.finished()) {
    retain_in_custody(pid, std::move(*reader));
    return refuse("Helper identity output did not close after process exit");
  }
  // A value from join means that the worker itself failed, so its result must not be used.
  if (reader->thread.join()) return refuse("Helper identity output worker failed");
  if (reader->result->error) return refuse(*reader->result->error);
  const std::string& output = reader->result->bytes;
  if (output.size() > kMaxHelperOutput) return refuse("Helper identity output exceeds 64 KiB");
  auto parsed = json::parse(output);
  if (!parsed) return refuse(parsed.error().message);
  auto identity = HALVO_TRY(parse_service_identity(*parsed));
  if (!identity) return refuse("Sibling helper omitted complete source identity");
  if (auto matched = identity->matches_candidate(helper.path, helper.digest, source_digest); !matched)
    return refuse(matched.error().message);
  const json::Value* complete = parsed->find("identityComplete");
  // The stated pid must be that of the child just spawned, which ties the answer to this run and
  // not to some other copy of the helper.
  if (identity->pid != static_cast<std::uint32_t>(pid) || identity->executable_sha256 != helper.digest || !complete ||
      !complete->is_bool() || !complete->as_bool())
    return refuse("Sibling helper identity probe is incomplete or mismatched");
  // The first hash was taken before the helper ran. Hashing again shows that the file is still the
  // one that was located.
  auto again = display::hash_executable(helper.path);
  if (!again) return refuse(again.error().message);
  if (*again != helper.digest) return refuse("Sibling helper changed during identity probing");
  // The source revision is only recorded here; verify_running_helper compares it with the running
  // service.
  return Candidate{helper.path, helper.digest, std::string(source_digest), std::string(source_revision), *identity};
}

// Accepts only an absolute control.sock inside a directory with the candidate prefix:
// /run/halvo-glaze-display-a1/control.sock passes, while /run/halvo/control.sock is refused.
DisplayResult<void> check_endpoint_candidate(const std::filesystem::path& socket_path) {
  const std::string& text = socket_path.native();
  std::filesystem::path parent = socket_path.parent_path();
  std::string directory = parent.filename().native();
  if (text.empty() || text.front() != '/' || socket_path.filename() != "control.sock" || parent.empty() ||
      !is_valid_utf8(directory) || !directory.starts_with("halvo-glaze-display-"))
    return refuse("Display runtime refuses an installed or non-candidate endpoint");
  return {};
}

// Has three outcomes: a reply without an identity gives an empty optional, a malformed identity is
// refused, and a well-formed one is returned. Being well formed says nothing about a match;
// callers must still compare it.
DisplayResult<std::optional<ExecutableIdentity>> parse_service_identity(const json::Value& reply) {
  if (!reply.is_object()) return std::optional<ExecutableIdentity>();
  auto read = records::read_service_identity(reply);
  if (!read) return refuse(read.error().message);
  if (!*read) return std::optional<ExecutableIdentity>();
  auto& identity = *read;
  const std::string& path = identity->executable_path.native();
  bool envelope = identity->protocol_version == 1 && identity->pid != 0 && bounded_label(identity->role, 128) &&
                  bounded_label(identity->source_digest, 128) && bounded_label(identity->source_revision, 256) &&
                  bounded_label(identity->os, 64) && bounded_label(identity->arch, 64) && !path.empty() &&
                  path.front() == '/' && is_valid_utf8(path) && path.size() <= 32'768 &&
                  !display::has_control_character(path) && is_hex64(identity->executable_sha256);
  if (!envelope) return refuse("Invalid Display service identity envelope");
  return std::optional<ExecutableIdentity>(std::move(*identity));
}

// Process ids are reused, but a later process with the same id has a different start time. The
// pair of pid and start time therefore identifies one process lifetime.
display::IoResult<std::uint64_t> read_process_start_time(pid_t pid) {
  std::string path = fmt::format("/proc/{}/stat", pid);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::unexpected(display::os_error(errno));
  std::string bytes;
  char buffer[4096];
  while (bytes.size() <= kMaxStatusBytes) {
    ssize_t got = ::read(fd.get(), buffer, std::min(sizeof buffer, kMaxStatusBytes + 1 - bytes.size()));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::unexpected(display::os_error(errno));
    if (got == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(got));
  }
  auto invalid = [](std::string text) { return display::io_fail(std::move(text), IoKind::invalid_data); };
  if (bytes.size() > kMaxStatusBytes) return invalid("Native process status exceeds bound");
  if (!is_valid_utf8(bytes)) return invalid("Invalid native process status encoding");
  std::size_t open = bytes.find(" (");
  if (open == std::string::npos) return invalid("Invalid native process status");
  std::uint64_t stated = 0;
  auto [end, error] = std::from_chars(bytes.data(), bytes.data() + open, stated);
  // The digits must fill the whole text before the name and equal the requested pid; "42x" is
  // rejected as well as a different number.
  if (error != std::errc() || end != bytes.data() + open || stated != static_cast<std::uint64_t>(pid))
    return invalid("Native process status PID mismatch");
  // The name may itself contain spaces and parentheses. In "42 (a) b) S 1", the last closing
  // parenthesis ends the name "a) b", and the fields after it cannot contain another.
  std::size_t close = bytes.rfind(')');
  if (close == std::string::npos || close < open) return invalid("Invalid native process name");
  std::string_view rest = std::string_view(bytes).substr(close + 1);
  std::size_t field = 0;
  std::size_t at = 0;
  while (at < rest.size()) {
    at = rest.find_first_not_of(" \t\n", at);
    if (at == std::string_view::npos) break;
    std::size_t stop = rest.find_first_of(" \t\n", at);
    if (stop == std::string_view::npos) stop = rest.size();
    // The first field after the name is the state, field 3 of the line, so the 20th here is field
    // 22, the start time.
    if (++field == 20) {
      std::uint64_t start = 0;
      auto [done, failed] = std::from_chars(rest.data() + at, rest.data() + stop, start);
      if (failed != std::errc() || done != rest.data() + stop || start == 0)
        return invalid("Invalid native process start field");
      return start;
    }
    at = stop;
  }
  return invalid("Invalid native process start field");
}

// Checks a running service against the candidate in three ways: what it states, which process is
// at the other end of the socket, and which file that process really executes. Returns the start
// time, which can serve as expected_start in a later check.
DisplayResult<std::uint64_t> verify_running_helper(const Candidate& candidate, const ExecutableIdentity& identity,
                                                   std::optional<pid_t> peer_pid, bool lifetime_check,
                                                   std::optional<std::uint64_t> expected_start) {
  if (auto matched = identity.matches_candidate(candidate.helper_path, candidate.helper_digest,
                                                candidate.source_digest);
      !matched)
    return refuse(matched.error().message);
  // The peer's pid comes from outside the statement. Without it nothing links the statement to a
  // process, so a missing pid is refused too.
  if (identity.source_revision != candidate.source_revision || !peer_pid ||
      static_cast<std::uint32_t>(*peer_pid) != identity.pid)
    return refuse("Display service source revision/native peer PID differs from its identity");
  auto start = read_process_start_time(*peer_pid);
  if (!start) return refuse(start.error().message);
  if (lifetime_check && expected_start && *start != *expected_start)
    return refuse("Display helper PID was reused by a different process lifetime");
  auto exe = HALVO_TRY(resolve_links(fmt::format("/proc/{}/exe", *peer_pid)));
  if (exe != identity.executable_path) return refuse("Actual running Display helper executable differs from its identity");
  auto digest = display::hash_executable(exe);
  if (!digest) return refuse(digest.error().message);
  if (*digest != identity.executable_sha256)
    return refuse("Actual running Display helper executable differs from its identity");
  // The process could end and its pid pass to another while the file is being hashed. Equal start
  // times before and after show that all the checks concerned one process.
  auto again = read_process_start_time(*peer_pid);
  if (!again) return refuse(again.error().message);
  if (*again != *start) return refuse("Display helper process changed while its executable was verified");
  return *start;
}

DisplayResult<OwnedHelper> launch_owned_helper(const IoError& connect_error, const Candidate& candidate,
                                               const std::filesystem::path& socket_path,
                                               const std::filesystem::path& state_directory) {
  // A missing socket and a refused connection both mean that nobody is listening. After any other
  // error a service may still be there, and a second one must not be started on its endpoint.
  if (connect_error.kind != IoKind::not_found && connect_error.kind != IoKind::connection_refused)
    return refuse("Display endpoint is not safely absent: " + connect_error.message);
  // Time has passed since the probe, so the file is hashed once more right before it is run.
  auto digest = display::hash_executable(candidate.helper_path);
  if (!digest) return refuse(digest.error().message);
  if (*digest != candidate.helper_digest) return refuse("Helper changed before owned startup");
  int ends[2];
  // The write end must not block, or stop_owned_helper could hang on a full pipe beyond its
  // deadline. Close-on-exec keeps it out of other children, whose copies would hold the helper's
  // input open after the owner closed its own.
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return refuse(display::os_error_text(errno));
  UniqueFd read_end(ends[0]);
  UniqueFd write_end(ends[1]);
  ChildSpec launch;
  launch.program = candidate.helper_path.native();
  launch.search_path = false;
  launch.args = {"serve",           "--socket", socket_path.native(), "--state-directory", state_directory.native(),
                 "--managed-stdin", "1",        "--managed-parent",   std::to_string(::getpid())};
  launch.environment = helper_environment();
  launch.stdin_spec = StdioFd{read_end.get()};
  launch.stdout_spec = StdioPipe{};
  launch.stderr_spec = StdioNull{};
  auto child = spawn_child(launch);
  // The child has its own copy now. If the parent kept this end, the pipe would still have a
  // reader after the helper's exit, and a write would not report it as closed.
  read_end.reset();
  if (!child) return refuse(child.error().message);
  // From here a failed return destroys this object, and its destructor puts the running child into
  // custody.
  OwnedHelper owned;
  owned.pid = child->pid;
  owned.control = std::move(write_end);
  if (!child->stdout_fd) return refuse("Owned helper output pipe missing");  // dropped: into custody
  auto reader = start_output_reader("halvo-display-service-output", std::move(child->stdout_fd));
  if (!reader) return refuse(reader.error().message);
  owned.reader = std::move(*reader);
  return owned;
}

// Asks the helper to shut down, waits for its exit and its output, and returns the failures; an
// empty list means a clean stop. One ten-second deadline covers all three phases, so a slow write
// leaves less time for the rest.
std::vector<std::string> stop_owned_helper(OwnedHelper& helper) {
  if (helper.retired) return {"Owned helper was already retired"};
  // Set before anything can fail, so a second call is turned away and the destructor does nothing.
  // Each path that gives up on a live child or reader must therefore put it into custody itself.
  helper.retired = true;
  auto deadline = Clock::now() + kStopDeadline;
  std::optional<std::string> channel_failure;
  std::string_view frame = display::managed::kShutdownFrame;
  std::size_t written = 0;
  while (written < frame.size() && Clock::now() < deadline && helper.control) {
    // The pipe may take only part of the frame, so each attempt continues from the bytes already
    // sent. A closed pipe comes back as an error only while SIGPIPE is ignored or blocked; its
    // default action ends the process.
    ssize_t sent = ::write(helper.control.get(), frame.data() + written, frame.size() - written);
    if (sent > 0) {
      written += static_cast<std::size_t>(sent);
      continue;
    }
    if (sent == 0 || errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
      std::this_thread::sleep_for(kChildPoll);
      continue;
    }
    // The helper has already closed its end: it is stopping or has stopped, and its exit and
    // output below say how it ended. Reporting the closed pipe instead would call a finished
    // shutdown unfinished, and the quit that waits on it could never complete.
    if (errno == EPIPE) break;
    // Remembered and not returned yet, because the child must still be waited for and reaped.
    channel_failure = "Owned helper shutdown channel failed: " + display::os_error_text(errno);
    break;
  }
  // Closing gives the helper end of input after the frame, even when the frame could not be sent
  // in full.
  helper.control.reset();
  std::optional<ChildExit> exit;
  while (!exit) {
    auto polled = poll_child(helper.pid);
    if (!polled) {
      retain_in_custody(helper.pid, std::move(helper.reader));
      return {"Owned helper reaping failed: " + polled.error().message};
    }
    if (*polled) {
      exit = *polled;
      break;
    }
    if (Clock::now() >= deadline) {
      retain_in_custody(helper.pid, std::move(helper.reader));
      // A failed shutdown channel explains why the helper did not stop, so it is reported in place
      // of the plain timeout.
      if (channel_failure) return {*channel_failure};
      return {fmt::format("Owned Display helper PID {} did not retire at its deadline; custody retained", helper.pid)};
    }
    std::this_thread::sleep_for(kChildPoll);
  }
  std::string output;
  if (helper.reader) {
    while (!helper.reader->thread.finished() && Clock::now() < deadline) std::this_thread::sleep_for(kChildPoll);
    if (!helper.reader->thread.finished()) {
      // The process has been reaped, so only the reader goes into custody and -1 stands in for its
      // pid.
      retain_in_custody(-1, std::move(helper.reader));
      return {"Owned helper output did not close after exit; custody retained"};
    }
    if (helper.reader->thread.join()) return {"Owned helper output reader panicked"};
    if (helper.reader->result->error) return {*helper.reader->result->error};
    output = helper.reader->result->bytes;
  }
  if (channel_failure) return {*channel_failure};
  // A normal run of the service prints nothing, so even a successful exit status counts as a
  // failure if there is output.
  if (exit->success() && output.empty()) return {};
  std::string detail = "no bounded typed failure receipt was returned";
  if (output.size() > kMaxHelperOutput) {
    detail = "helper output exceeds 64 KiB";
  } else if (auto parsed = json::parse(output); parsed && parsed->is_object()) {
    const json::Value* error = parsed->find("error");
    const json::Value* message = error && error->is_object() ? error->find("message") : nullptr;
    // The text comes from another process and ends up in a message, so it is used only when it is
    // at most 4096 bytes long and has no control characters. Exit code 1 with
    // {"error":{"message":"busy"}} gives "Owned Display helper exited with exit status: 1: busy".
    if (message && message->is_string() && message->as_string().size() <= kMaxExitMessage &&
        !display::has_control_character(message->as_string()))
      detail = message->as_string();
  }
  return {"Owned Display helper exited with " + describe_exit(*exit) + ": " + detail};
}

}  // namespace halvo::display_runtime
