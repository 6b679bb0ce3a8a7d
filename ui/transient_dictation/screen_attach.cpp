#include "ui/transient_dictation/screen_attach.h"

#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <ctime>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/utf8.h"
#include "foundation/uuid/uuid.h"

namespace halvo::transient_dictation {
namespace {

std::string trim_capture(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n\v\f");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n\v\f");
  return std::string(text.substr(first, last - first + 1));
}

std::string utc_now() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

// Removes the capture folder with whatever is in it when the capture ends, however it ends.
struct PrivateFolder {
  std::filesystem::path path;
  ~PrivateFolder() {
    std::error_code ignored;
    if (!path.empty()) std::filesystem::remove_all(path, ignored);
  }
};

// The recognizer's output kept: far more than the 24,000 characters the text is cut to, with
// room for the white space trimmed before the cut.
constexpr std::size_t kMaxRecognizedBytes = 1 << 20;

// The system's reason in the child starter's "Could not start {program}: {reason}." sentence.
std::string start_failure_cause(std::string_view message, std::string_view program) {
  const std::string prefix = fmt::format("Could not start {}: ", program);
  if (message.starts_with(prefix)) message.remove_prefix(prefix.size());
  while (message.ends_with('.')) message.remove_suffix(1);
  return std::string(message);
}

}  // namespace

std::vector<std::string> capture_command(const std::optional<linux_voice::FocusedWindow>& window, bool wayland,
                                         const std::string& file) {
  const auto* g = window && window->geometry ? &*window->geometry : nullptr;
  if (wayland) {
    if (g) return {"grim", "-g", fmt::format("{},{} {}x{}", g->x, g->y, g->width, g->height), file};
    return {"grim", file};
  }
  if (g) return {"import", "-window", "root", "-crop", fmt::format("{}x{}+{}+{}", g->width, g->height, g->x, g->y), file};
  return {"import", "-window", "root", file};
}

ScreenAttachment screen_attachment_of(const std::optional<linux_voice::FocusedWindow>& window, std::string captured_at,
                                      std::string_view text) {
  ScreenAttachment a;
  a.target = window ? "focused-window" : "focused-display";
  a.label = !window ? "Screen" : !window->class_name.empty() ? window->class_name : window->title;
  a.captured_at = std::move(captured_at);
  a.source = std::string(kScreenSource);
  a.text = std::string(first_characters(trim_capture(replace_invalid_utf8(text)), kMaxScreenTextCharacters));
  return a;
}

CaptureEnvironment current_capture_environment() {
  CaptureEnvironment environment;
  environment.window = linux_voice::focused_window();
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  environment.wayland = wayland != nullptr && *wayland != '\0';
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime == '/') environment.base = runtime;
  else if (const char* tmp = std::getenv("TMPDIR"); tmp && *tmp == '/') environment.base = tmp;
  else environment.base = "/tmp";
  return environment;
}

std::expected<ScreenAttachment, std::string> capture_screen_text(const CaptureEnvironment& environment) {
  // The picture never lies where another user could read it: a fresh owner-only folder holds
  // it, the capture program runs under umask 077, and the folder goes with the capture.
  std::string pattern = (environment.base / "halvo-eye-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return std::unexpected(std::string(kScreenNotCaptured));
  PrivateFolder folder{pattern};
  auto id = Uuid::random_v4();
  if (!id) return std::unexpected(std::string(kScreenNotCaptured));
  const std::string file = (folder.path / fmt::format("halvo-eye-{}.png", id->to_string())).string();
  const auto command = capture_command(environment.window, environment.wayland, file);

  ChildSpec child_start;
  child_start.program = "/bin/sh";
  child_start.search_path = false;
  child_start.args = {"-c", "umask 077 && exec \"$@\"", "sh"};
  child_start.args.insert(child_start.args.end(), command.begin(), command.end());
  child_start.stdin_spec = StdioNull{};
  child_start.close_other_descriptors = true;
  auto ran = run_child(std::move(child_start), "", RunLimits{std::chrono::seconds(30), 65'536});
  if (!ran) return std::unexpected(fmt::format("{}: {}", command.front(), ran.error().message));
  // The shell's 127 is its "not found": the program could not be started.
  if (ran->exit.exit_code == 127) return std::unexpected(fmt::format("{}: No such file or directory", command.front()));
  std::error_code missing;
  if (!ran->exit.success() || !std::filesystem::exists(file, missing)) return std::unexpected(std::string(kScreenNotCaptured));

  // The recognizer prints the text it reads; the picture goes as soon as it has been read.
  ChildSpec recognize;
  recognize.program = "tesseract";
  recognize.args = {file, "-", "--psm", "3"};
  recognize.stdin_spec = StdioNull{};
  recognize.close_other_descriptors = true;
  auto read = run_child(std::move(recognize), "", RunLimits{std::chrono::seconds(60), kMaxRecognizedBytes});
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  if (!read) return std::unexpected(fmt::format("tesseract: {}", start_failure_cause(read.error().message, "tesseract")));
  if (!read->exit.success()) return std::unexpected(std::string(kRecognitionFailed));
  return screen_attachment_of(environment.window, utc_now(), read->standard_output);
}

}  // namespace halvo::transient_dictation
