/*
 * Hands a URL or path to the desktop, trying the portal over the session bus first for URLs and
 * reveals and then the opener programs one by one. The functions taking a BackgroundExecutor spawn
 * an attempt coroutine and detach it, so its outcome is dropped and a failure shows only in the
 * log. Within an attempt, the target is checked or normalised, portal_open awaits the answer, and
 * a failed request leads to the loop over desktop_openers. The first program that starts ends the
 * loop, and wait_for_opener then stays with it so that it is reaped. Opening a path with the
 * default application skips the portal and runs xdg-open alone.
 */
#include "glaze/platform/linux/desktop/opener.h"

#include <fcntl.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/unique_fd.h"
#include "foundation/url/url.h"
#include "glaze/app/executor.h"
#include "glaze/platform/fatal.h"
#include "glaze/platform/linux/descriptor_wait.h"
#include "glaze/platform/linux/desktop/bus.h"
#include "glaze/platform/linux/desktop/bus_message.h"

extern char** environ;

namespace glaze::desktop {

namespace {

constexpr const char* kOpenUriInterface = "org.freedesktop.portal.OpenURI";
// The portal may show an application chooser, so its answer can take a while.
constexpr auto kPortalAnswerDeadline = std::chrono::seconds(120);
// A started opener is waited for so that it is reaped. The wait holds no thread, so it can be
// long: an opener that hands the target to an application it then waits for outlives a minute.
// One that outlives this is left running.
constexpr auto kOpenerWaitDeadline = std::chrono::hours(24);
// Much shorter than the deadline above because this wait occupies the thread it runs on.
constexpr auto kBlockingWaitDeadline = std::chrono::milliseconds(60'000);

// Looks for either marker in the lowercased kernel release, so "5.15.0-microsoft-standard-WSL2"
// matches. If the file can't be read, the text stays empty and the answer is false.
bool inside_windows_subsystem() {
  std::ifstream release("/proc/sys/kernel/osrelease");
  std::string text;
  std::getline(release, text);
  // The unsigned char parameter matters: std::tolower is undefined for negative values other than
  // EOF, which a plain char above 127 can give.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text.find("microsoft") != std::string::npos || text.find("wsl") != std::string::npos;
}

// Copies this process's environment with exactly one activation token entry. An inherited token is
// dropped first, since with two entries for one name the child could read the old one.
std::vector<std::string> environment_with_token(const std::string& token) {
  std::vector<std::string> out;
  std::string prefix(kActivationTokenVariable);
  prefix += '=';
  // The prefix includes '=', so a longer name that merely begins with XDG_ACTIVATION_TOKEN is
  // kept.
  for (char** it = environ; it && *it; ++it)
    if (!std::string_view(*it).starts_with(prefix)) out.emplace_back(*it);
  out.push_back(prefix + token);
  return out;
}

halvo::ChildSpec command_for(const OpenerCommand& opener) {
  halvo::ChildSpec command;
  command.program = opener.program;
  command.args = opener.args;
  command.search_path = true;
  return command;
}

// Waits for the child's exit through its process descriptor, then reaps it.
Future<void> wait_for_opener(pid_t pid) {
  auto exited = halvo::open_process_descriptor(pid);
  if (!exited) {
    // A kernel without process descriptors: the blocking wait of old, so the child is still reaped.
    auto waited = halvo::wait_child(pid, kBlockingWaitDeadline);
    if (!waited) log_error_at(fmt::format("Failed to wait for the desktop opener: {}", waited.error().describe()));
    co_return;
  }
  // A process descriptor becomes readable when its process exits, so POLLIN here means the child
  // has ended.
  auto ended = co_await linux_platform::wait_for_descriptor(exited->get(), POLLIN, Clock::now() + kOpenerWaitDeadline);
  if (!ended) {
    log_error_at(fmt::format("Failed to wait for the desktop opener: {}", ended.error().describe()));
    co_return;
  }
  // Past the deadline the child may still be running, so it is neither killed nor reaped here.
  if (*ended != linux_platform::DescriptorWaitEnd::Ready) co_return;
  // The exit has already been seen, so a zero timeout is enough to collect the status.
  auto waited = halvo::wait_child(pid, std::chrono::milliseconds(0));
  if (!waited) log_error_at(fmt::format("Failed to wait for the desktop opener: {}", waited.error().describe()));
}

// Resolves against the current directory and removes "." and ".." by text alone: with /home/u
// current, "a/../b.txt" becomes /home/u/b.txt. Symbolic links are not followed, and the path comes
// back as given if it can't be made absolute.
std::filesystem::path absolute_path(const std::filesystem::path& path) {
  std::error_code ignored;
  auto absolute = std::filesystem::absolute(path, ignored);
  return absolute.empty() ? path : absolute.lexically_normal();
}

// Sends one OpenURI-interface request and awaits its answer; false when the request itself
// failed, which is when the fallback runs.
Future<bool> portal_open(const char* method, std::function<int(sd_bus_message*)> leading_arguments,
                         std::optional<std::string> activation_token) {
  // The connection lives in the coroutine frame, so it stays open until the answer has arrived.
  auto bus = Bus::open_session();
  if (!bus) co_return false;
  auto answer = co_await portal_request(
      *bus, kOpenUriInterface, method,
      [&](sd_bus_message* m, const std::string& token) {
        // Arguments are appended in wire order: the method's own first, then the a{sv} options. A
        // negative result skips every later append and is returned to portal_request.
        int r = leading_arguments(m);
        if (r >= 0) r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) r = append_string_option(m, "handle_token", token);
        if (r >= 0 && activation_token) r = append_string_option(m, "activation_token", *activation_token);
        if (r >= 0) r = sd_bus_message_close_container(m);
        return r;
      },
      {}, Clock::now() + kPortalAnswerDeadline);
  co_return answer.has_value();
}

}  // namespace

std::vector<OpenerCommand> desktop_openers(const std::string& target) {
  std::vector<OpenerCommand> openers;
  if (inside_windows_subsystem()) openers.push_back({"wslview", {target}});
  openers.push_back({"xdg-open", {target}});
  openers.push_back({"gio", {"open", target}});
  openers.push_back({"gnome-open", {target}});
  openers.push_back({"kde-open", {"--", target}});
  return openers;
}

// The outcome is ready only once the opener has exited or its wait has ended, not as soon as it
// starts.
Future<OpenOutcome> open_uri_attempt(std::string url, std::optional<std::string> activation_token) {
  auto parsed = halvo::Url::parse(url);
  if (!parsed) {
    log_error_at(fmt::format("Refusing to open \"{}\": {}", url, parsed.error().describe()));
    co_return OpenOutcome{OpenOutcome::Kind::Refused, {}};
  }
  // The parsed form always begins with its scheme, so no opener can take it for an option.
  std::string target = parsed->href();
  bool answered = co_await portal_open(
      "OpenURI", [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", "", target.c_str()); },
      activation_token);
  if (answered) co_return OpenOutcome{OpenOutcome::Kind::PortalAnswered, {}};
  for (const auto& opener : desktop_openers(target)) {
    auto command = command_for(opener);
    if (activation_token) command.environment = environment_with_token(*activation_token);
    auto child = halvo::spawn_child(command);
    // Only a failed start moves on to the next program. One that starts and then exits with an
    // error still counts as ProgramStarted.
    if (!child) continue;
    co_await wait_for_opener(child->pid);
    co_return OpenOutcome{OpenOutcome::Kind::ProgramStarted, opener.program};
  }
  co_return OpenOutcome{OpenOutcome::Kind::NothingStarted, {}};
}

Future<OpenOutcome> reveal_path_attempt(std::filesystem::path given, std::optional<std::string> activation_token) {
  std::filesystem::path path = absolute_path(given);
  // Opening the path also tests it: a missing or unreadable one is refused before the portal or a
  // program is asked. The descriptor is what the portal receives, and it must stay open across the
  // await below.
  halvo::UniqueFd handle(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!handle) {
    log_error_at(fmt::format("Failed to open {} for revealing: {}", path.string(), std::strerror(errno)));
    co_return OpenOutcome{OpenOutcome::Kind::Refused, {}};
  }
  bool answered = co_await portal_open(
      "OpenDirectory", [&](sd_bus_message* m) { return sd_bus_message_append(m, "sh", "", handle.get()); },
      activation_token);
  if (answered) co_return OpenOutcome{OpenOutcome::Kind::PortalAnswered, {}};
  std::error_code ignored;
  // The openers get a directory, so /home/u/b.txt becomes /home/u while a directory is passed as
  // it is.
  std::filesystem::path target = std::filesystem::is_directory(path, ignored) ? path : path.parent_path();
  // Keeps the latest start failure only, and it is logged once, when no opener started.
  std::optional<halvo::Error> last_error;
  for (const auto& opener : desktop_openers(target.string())) {
    auto command = command_for(opener);
    command.stdin_spec = halvo::StdioNull{};
    command.stdout_spec = halvo::StdioNull{};
    command.stderr_spec = halvo::StdioNull{};
    auto child = halvo::spawn_child(command);
    if (!child) {
      last_error = std::move(child).error();
      continue;
    }
    co_await wait_for_opener(child->pid);
    co_return OpenOutcome{OpenOutcome::Kind::ProgramStarted, opener.program};
  }
  if (last_error) log_error_at(fmt::format("Failed to reveal {}: {}", target.string(), last_error->describe()));
  co_return OpenOutcome{OpenOutcome::Kind::NothingStarted, {}};
}

Future<OpenOutcome> open_with_system_attempt(std::filesystem::path path) {
  halvo::ChildSpec command;
  command.program = "xdg-open";
  command.args = {absolute_path(path).string()};
  auto child = halvo::spawn_child(command);
  if (!child) {
    log_error_at(fmt::format("{}: {}", kInvokingXdgOpen, child.error().describe()));
    co_return OpenOutcome{OpenOutcome::Kind::NothingStarted, {}};
  }
  co_await wait_for_opener(child->pid);
  co_return OpenOutcome{OpenOutcome::Kind::ProgramStarted, "xdg-open"};
}

void open_uri_internal(const BackgroundExecutor& background, std::string url,
                       std::optional<std::string> activation_token) {
  // An unparsable URL is refused here, before any task exists.
  if (auto parsed = halvo::Url::parse(url); !parsed) {
    log_error_at(fmt::format("Refusing to open \"{}\": {}", url, parsed.error().describe()));
    return;
  }
  // The attempt takes its parameters by value, so its coroutine frame owns copies and does not
  // depend on the captures of this lambda.
  background.spawn([url = std::move(url), token = std::move(activation_token)] { return open_uri_attempt(url, token); })
      .detach();
}

void reveal_path_internal(const BackgroundExecutor& background, std::filesystem::path path,
                          std::optional<std::string> activation_token) {
  background
      .spawn([path = std::move(path), token = std::move(activation_token)] { return reveal_path_attempt(path, token); })
      .detach();
}

void open_with_system(const BackgroundExecutor& background, std::filesystem::path path) {
  background.spawn([path = std::move(path)] { return open_with_system_attempt(path); }).detach();
}

}  // namespace glaze::desktop
