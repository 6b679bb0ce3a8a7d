#pragma once
// Pure text functions of the chat harness: the commands in a model reply, the commands that
// must never run without the user's approval, and the shaping of captured terminal output.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace jux::chat {

// Captured output beyond this is elided to its first and last halves.
inline constexpr std::size_t kOutputLimitBytes = 49'152;
inline constexpr std::size_t kOutputKeptHalfBytes = 24'576;
inline constexpr std::string_view kElisionMarker = "\u2026 [elided output] \u2026";

struct ExtractedReply {
  std::string visible;
  std::vector<std::string> commands;
};

ExtractedReply extract_terminal_blocks(std::string_view reply);
// The commands of one reply still to run in this turn, in order: each whose trimmed text is
// not empty and not among `taken` (the trimmed texts of the turn's earlier commands, which the
// new ones join), so a model repeating itself does not run a command twice.
std::vector<std::string> new_turn_commands(const std::vector<std::string>& commands, std::vector<std::string>& taken);
std::optional<std::string> destructive_reason(std::string_view command);

// The line typed after a command on the embedded backend to print the command's exit status
// behind the marker; the runner finds it in the output with find_exit_code.
std::string marker_command(std::string_view marker);
std::optional<std::int32_t> find_exit_code(std::string_view output, std::string_view marker);

// Removes CSI and OSC sequences and every other two-character escape.
std::string strip_control_sequences(std::string_view text);
// Invalid UTF-8 sequences become U+FFFD.
std::string decode_utf8_lossy(std::string_view bytes);

struct ShapedOutput {
  std::string text;
  bool truncated = false;
};
// Escape sequences are removed before the output is elided, so a sequence cut by the
// elision can never swallow the marker.
ShapedOutput shape_command_output(std::string_view raw, std::string_view command, std::string_view marker,
                                  std::int32_t exit_code);
// The daemon's command output as reported: decoded, control sequences removed, trailing
// white space trimmed.
std::string clean_terminal_output(std::string_view raw);

std::string command_result_text(std::string_view command, std::string_view text, std::int32_t exit_code,
                                std::uint64_t duration_ms, bool truncated);

// Unicode white space at both ends removed.
std::string_view trim_unicode(std::string_view text);

}  // namespace jux::chat
