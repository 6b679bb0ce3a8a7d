#pragma once
// The structured shell: a small hook typed into bash or zsh that reports READY, BEGIN and END
// frames through the terminal output, and the parser that takes those frames out of the
// output before it reaches the screen model.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "jux/capture/capture_records.h"

namespace jux::terminal_server {

inline constexpr std::size_t kMaxShellFrameBytes = 65'536;
inline constexpr std::size_t kMaxQueuedCommands = 64;
inline constexpr std::size_t kCommandPieceBytes = 192;
inline constexpr std::string_view kReadyPrefix = "HALVO_READY_";
inline constexpr std::string_view kBeginPrefix = "HALVO_BEGIN_";
inline constexpr std::string_view kEndPrefix = "HALVO_END_";
inline constexpr std::string_view kFrameEnd = "__HALVO_FRAME_END__";
inline constexpr std::string_view kCompletePrefix = "HALVO_COMPLETE_";
// The shell's completions of one line are cut to this many bytes (a whole frame stays well within
// kMaxShellFrameBytes in base64), and a line to complete is at most kMaxCompletionLineBytes.
inline constexpr std::size_t kMaxCompletionBytes = 32'768;
inline constexpr std::size_t kMaxCompletionLineBytes = 1'024;

enum class ShellDialect : std::uint8_t { Bash, Zsh };
using CommandPhase = capture::CommandPhase;

struct QueuedCommand {
  std::string id;
  std::string token;
  std::string command;
  std::string owner;  // identity of the connection that submitted it
};

struct ActiveCommand {
  std::string id;
  std::string command;
  std::string begin_marker;
  std::string end_marker;
  std::optional<std::int32_t> exit_status;
  bool begun = false;
  CommandPhase phase = CommandPhase::awaiting_begin;
};

struct ShellOutput {
  std::string bytes;
};
struct ShellReady {
  std::string cwd;
};
struct ShellBegin {
  std::string id;
  std::string command;
};
struct ShellEnd {
  std::string id;
  std::string cwd;
  std::int32_t status = 0;
};
struct ShellFailed {
  std::string message;
};
using ShellEvent = std::variant<ShellOutput, ShellReady, ShellBegin, ShellEnd, ShellFailed>;

// 64 lower-case hexadecimal characters.
std::string make_shell_token();
// $'...' with quote and backslash escaped and every byte outside 0x20..0x7E as \ooo.
std::string shell_quote(std::string_view bytes);

class ShellIntegration {
 public:
  // bash or zsh (by the file name of argv[0]) with only the flags the hook tolerates.
  static std::optional<ShellIntegration> detect_shell(const std::vector<std::string>& argv);
  ShellIntegration(ShellDialect dialect, std::string session_token);

  // The command line the shell is started with: start-up files and line editor off.
  std::vector<std::string> launch_argv(const std::vector<std::string>& argv) const;
  // Typed into the shell right after it starts.
  std::string setup_script() const;

  // Takes the frames out of one output chunk; the rest comes out as Output events, in order.
  void parse_shell_frame(std::string_view chunk, std::vector<ShellEvent>& events);
  // The script of the next queued command when the shell can start one now.
  std::optional<std::string> start_next_command();
  bool can_start_command() const;
  // The script that asks the shell, waiting at its prompt with nothing queued, for its own
  // completions of `line` (the command up to the caret): its programmable completion, commands,
  // functions, aliases, variables and files, as at its own prompt. None when it cannot now.
  // The answer comes in a frame of its own; until then no command starts.
  std::optional<std::string> start_completion(std::string_view line);
  bool completion_in_flight() const { return completion_ && !completion_->answer; }
  // The shell's answer once its frame came, taken once: a line "files" or "words" (whether the
  // candidates are file names), then one candidate a line.
  std::optional<std::string> take_completion();
  // The asker stopped waiting: the answer, when it comes, is still taken out of the output.
  void abandon_completion();

  void fail_integration(std::string message, std::vector<ShellEvent>& events);
  void close_integration();
  // Frame bytes held back when the shell is gone.
  std::string take_buffer();

  capture::CommandSnapshot command_snapshot() const;

  ShellDialect dialect() const { return dialect_; }
  // Kept for the tests, which write the shell's control frames themselves.
  const std::string& ready_marker() const { return ready_marker_; }
  bool ready() const { return ready_; }
  // Set up is still on its way: no READY yet, nothing failed, the shell still runs.
  bool awaiting_ready() const { return !ready_seen_ && !failure_ && !closed_; }
  bool closed() const { return closed_; }
  const std::optional<std::string>& failure() const { return failure_; }
  const std::optional<ActiveCommand>& active() const { return active_; }
  std::deque<QueuedCommand>& queue() { return queue_; }
  const std::deque<QueuedCommand>& queue() const { return queue_; }

 private:
  enum class FrameKind : std::uint8_t { None, Ready, Begin, End, Complete };
  struct Completion {
    std::string marker;
    std::optional<std::string> answer;
    bool abandoned = false;
  };

  // Candidate markers in their order: ready, then the active command's begin and end.
  std::vector<std::pair<std::string_view, FrameKind>> candidates() const;
  std::size_t held_tail(std::string_view bytes) const;  // longest tail that is a proper prefix
  void frame_byte(char byte, std::vector<ShellEvent>& events);
  void complete_frame(std::vector<ShellEvent>& events);
  static void emit_output(std::string_view bytes, std::vector<ShellEvent>& events);

  ShellDialect dialect_;
  // The user's start-up files run before the hook, unless the command asked for none (bash
  // --norc, zsh -f).
  bool startup_files_ = true;
  std::string ready_marker_;
  std::deque<QueuedCommand> queue_;
  std::string buffer_;
  std::optional<ActiveCommand> active_;
  std::optional<Completion> completion_;
  std::optional<std::string> failure_;
  bool ready_ = false;
  bool ready_seen_ = false;
  bool closed_ = false;
  FrameKind kind_ = FrameKind::None;
};

}  // namespace jux::terminal_server
