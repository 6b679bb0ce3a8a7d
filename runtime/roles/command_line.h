#pragma once
// The main application's command line (also read by the standalone music player). A parse
// either yields launch options, or names one small job to do at once, or refuses the line
// with one sentence (status 2). Nothing is started, written or sent before the whole line
// has passed its checks.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace halvo::runtime {

enum class EntryPoint { workspace, music_player };
std::string_view entry_point_name(EntryPoint entry_point);  // "workspace", "music_player"

inline constexpr int kCommandLineRefusedStatus = 2;

// Paths hold the raw bytes of their argument (they need not be UTF-8); texts are UTF-8.
struct LaunchOptions {
  std::optional<std::string> mode;
  std::optional<std::string> files_root;
  std::optional<std::string> catalogue_session;
  std::optional<std::string> state_directory;
  std::optional<std::string> startup_receipt;
  std::optional<std::string> control_directory;
  std::optional<std::int32_t> control_pid;  // greater than 0 when set
  bool music_player = false;
  bool workspace = false;
  bool wide = false;

  friend bool operator==(const LaunchOptions&, const LaunchOptions&) = default;
};

struct PrintHelp {
  friend bool operator==(PrintHelp, PrintHelp) = default;
};
struct PrintIdentity {
  friend bool operator==(PrintIdentity, PrintIdentity) = default;
};
// Headless directory control of an already running interface.
struct ControlBrowse {
  std::int32_t pid;
  std::string directory;
  friend bool operator==(const ControlBrowse&, const ControlBrowse&) = default;
};
struct Refused {
  std::string message;  // printed on standard error with a newline; status 2
  friend bool operator==(const Refused&, const Refused&) = default;
};

using ParsedCommandLine = std::variant<LaunchOptions, PrintHelp, PrintIdentity, ControlBrowse, Refused>;

// Reads the arguments (without the program name). Pure: prints and sends nothing.
ParsedCommandLine parse_arguments(const std::vector<std::string>& args);

// The help text, 12 lines.
std::string_view help_text();

// The answers' output, written and flushed at once (a line gets its newline here).
void write_stdout(std::string_view text);
void write_stderr_line(std::string_view text);

// Answers what needs nothing beyond the line and the build (help, identity, refusals) and returns
// the exit status; nothing for a line that launches or controls a running interface.
std::optional<int> answer_at_once(const ParsedCommandLine& parsed, EntryPoint entry_point);

// Parses the process's arguments and carries out a small job itself (command_line_jobs.cpp, in
// the workspace module: headless control needs the launcher control client). Returns the options to
// launch with, or the exit status when the work is done (0) or refused (1, 2 or 3).
std::variant<LaunchOptions, int> parse_command_line(const std::vector<std::string>& args, EntryPoint entry_point);

}  // namespace halvo::runtime
