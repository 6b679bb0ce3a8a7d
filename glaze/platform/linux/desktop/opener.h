#pragma once
// Handing locations to the desktop: open a URL, reveal a path in the file manager, open a path
// with the system's default application. The portal comes first where there is one; the desktop
// opener programs are the fallback. Paths are made absolute before any program sees them, and
// programs get argument vectors only, never a shell, so no target is read as an option.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace glaze {
class BackgroundExecutor;
template <typename T>
class Future;
}

namespace glaze::desktop {

inline constexpr const char* kActivationTokenVariable = "XDG_ACTIVATION_TOKEN";
inline constexpr const char* kInvokingXdgOpen = "invoking xdg-open";

struct OpenerCommand {
  std::string program;
  std::vector<std::string> args;
};

// "xdg-open", "gio open", "gnome-open", "kde-open --", in this order, each with the target
// (preceded by the Windows shell's opener inside the Windows Subsystem for Linux).
std::vector<OpenerCommand> desktop_openers(const std::string& target);

// What one attempt did, for the callers that want to know (the platform operations do not).
struct OpenOutcome {
  enum class Kind { PortalAnswered, ProgramStarted, NothingStarted, Refused };
  Kind kind = Kind::NothingStarted;
  std::string program;  // the program that started
  friend bool operator==(const OpenOutcome&, const OpenOutcome&) = default;
};

// The attempts. Portal answers and started openers are awaited without holding a thread: the
// task is parked until the bus connection or the child's process descriptor is ready.
Future<OpenOutcome> open_uri_attempt(std::string url, std::optional<std::string> activation_token);
Future<OpenOutcome> reveal_path_attempt(std::filesystem::path path, std::optional<std::string> activation_token);
Future<OpenOutcome> open_with_system_attempt(std::filesystem::path path);

// The platform operations: each returns at once; the attempt runs as a detached background task.
void open_uri_internal(const BackgroundExecutor& background, std::string url,
                       std::optional<std::string> activation_token);
void reveal_path_internal(const BackgroundExecutor& background, std::filesystem::path path,
                          std::optional<std::string> activation_token);
void open_with_system(const BackgroundExecutor& background, std::filesystem::path path);

}  // namespace glaze::desktop
