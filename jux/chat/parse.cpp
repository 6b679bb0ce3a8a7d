#include "jux/chat/parse.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

#include "foundation/utf8.h"
#include "jux/chat/command_words.h"

namespace jux::chat {
namespace {

constexpr std::string_view kOpenFence = "```terminal";
constexpr std::string_view kCloseFence = "```";

constexpr std::array<std::pair<std::string_view, std::string_view>, 16> kDestructive{{
    {"rm-rf/", "recursive force delete at root is blocked"},
    {"rm-rf~", "recursive force delete of the home directory is blocked"},
    {"mkfs", "filesystem formatting is blocked"},
    {"ddif=", "raw disk writes are blocked"},
    {"ddof=/dev/", "raw device writes are blocked"},
    {":(){", "fork bombs are blocked"},
    {"shutdown", "power management is blocked"},
    {"reboot", "power management is blocked"},
    {"halt", "power management is blocked"},
    {"kill-9-1", "killing init is blocked"},
    {"killall", "killing all processes is blocked"},
    {"mkfs.", "filesystem formatting is blocked"},
    {">/dev/sd", "raw device writes are blocked"},
    {"chmod-r777/", "recursive permission resets are blocked"},
    {"chown-r/", "recursive ownership resets are blocked"},
    {":>//dev", "device truncation is blocked"},
}};

bool is_unicode_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

// The character at `at` and its length; invalid bytes count as one non-space character.
std::pair<char32_t, std::size_t> char_at(std::string_view text, std::size_t at) {
  auto* p = reinterpret_cast<const unsigned char*>(text.data()) + at;
  auto* end = reinterpret_cast<const unsigned char*>(text.data()) + text.size();
  if (*p < 0x80) return {*p, 1};
  std::size_t length = halvo::utf8_sequence_length(p, end);
  if (length == 0) return {0xFFFD, 1};
  char32_t c = *p & (0xFF >> (length + 1));
  for (std::size_t i = 1; i < length; ++i) c = (c << 6) | (p[i] & 0x3F);
  return {c, length};
}

// Splits at line feeds, dropping one carriage return before each, as lines are read.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace

std::string_view trim_unicode(std::string_view text) {
  while (!text.empty()) {
    auto [c, length] = char_at(text, 0);
    if (!is_unicode_space(c)) break;
    text.remove_prefix(length);
  }
  while (!text.empty()) {
    std::size_t start = halvo::floor_char_boundary(text, text.size() - 1);
    auto [c, length] = char_at(text, start);
    if (start + length != text.size() || !is_unicode_space(c)) break;
    text.remove_suffix(length);
  }
  return text;
}

std::vector<std::string> new_turn_commands(const std::vector<std::string>& commands, std::vector<std::string>& taken) {
  std::vector<std::string> fresh;
  for (const auto& command : commands) {
    std::string trimmed(trim_unicode(command));
    if (trimmed.empty() || std::find(taken.begin(), taken.end(), trimmed) != taken.end()) continue;
    taken.push_back(std::move(trimmed));
    fresh.push_back(command);
  }
  return fresh;
}

ExtractedReply extract_terminal_blocks(std::string_view reply) {
  ExtractedReply out;
  std::string_view rest = reply;
  for (;;) {
    std::size_t open = rest.find(kOpenFence);
    if (open == std::string_view::npos) break;
    out.visible.append(rest.substr(0, open));
    std::string_view after = rest.substr(open + kOpenFence.size());
    std::size_t close = after.find(kCloseFence);
    std::string_view body = after.substr(0, close);
    for (std::string_view line : split_lines(body)) {
      std::string_view trimmed = trim_unicode(line);
      if (!trimmed.starts_with("$ ")) continue;
      std::string_view command = trim_unicode(trimmed.substr(2));
      if (!command.empty()) out.commands.emplace_back(command);
    }
    rest = close == std::string_view::npos ? std::string_view() : after.substr(close + kCloseFence.size());
  }
  out.visible.append(rest);
  out.visible = std::string(trim_unicode(out.visible));
  return out;
}

std::optional<std::string> destructive_reason(std::string_view command) {
  std::string normal;
  normal.reserve(command.size());
  for (std::size_t at = 0; at < command.size();) {
    auto [c, length] = char_at(command, at);
    if (!is_unicode_space(c)) {
      for (std::size_t i = 0; i < length; ++i) {
        char b = command[at + i];
        normal.push_back(b >= 'A' && b <= 'Z' ? static_cast<char>(b - 'A' + 'a') : b);
      }
    }
    at += length;
  }
  std::vector<std::size_t> by_words = destructive_rows_by_words(command);
  for (std::size_t row = 0; row < kDestructive.size(); ++row) {
    const auto& [pattern, reason] = kDestructive[row];
    if (normal.find(pattern) != std::string::npos ||
        std::find(by_words.begin(), by_words.end(), row) != by_words.end())
      return std::string(reason);
  }
  return std::nullopt;
}

std::string marker_command(std::string_view marker) {
  return "printf '%s:%d\\n' '" + std::string(marker) + "' $?\n";
}

std::string decode_utf8_lossy(std::string_view bytes) { return ::halvo::replace_invalid_utf8(bytes); }

std::optional<std::int32_t> find_exit_code(std::string_view output, std::string_view marker) {
  std::string text = decode_utf8_lossy(output);
  // The terminal echoes the marker command itself first ("...'__MARKER__' $?"): the status is
  // at the occurrence followed by ":", so every occurrence is looked at.
  for (std::size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
    std::string_view rest = std::string_view(text).substr(at + marker.size());
    if (!rest.starts_with(':')) continue;
    rest.remove_prefix(1);
    std::size_t end = rest.find('\n');
    // A status whose line has not ended yet may still gain digits.
    if (end == std::string_view::npos) continue;
    rest = rest.substr(0, end);
    if (rest.ends_with('\r')) rest.remove_suffix(1);
    std::int32_t code = 0;
    const char* first = rest.data();
    if (!rest.empty() && rest.front() == '+') ++first;
    auto [ptr, ec] = std::from_chars(first, rest.data() + rest.size(), code);
    if (ec == std::errc() && ptr == rest.data() + rest.size() && !rest.empty()) return code;
  }
  return std::nullopt;
}

std::string strip_control_sequences(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    char c = text[i];
    if (c != '\x1b') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 >= text.size()) break;
    char kind = text[i + 1];
    i += 2;
    if (kind == '[') {
      while (i < text.size() && !(text[i] >= '@' && text[i] <= '~' && text[i] != '[')) ++i;
      if (i < text.size()) ++i;
    } else if (kind == ']') {
      while (i < text.size()) {
        if (text[i] == '\a') {
          ++i;
          break;
        }
        if (text[i] == '\x1b' && i + 1 < text.size() && text[i + 1] == '\\') {
          i += 2;
          break;
        }
        ++i;
      }
    } else if (static_cast<unsigned char>(kind) >= 0x80) {
      // The removed character is a whole character, not one byte of it.
      auto [ignored, length] = char_at(text, i - 1);
      i += length - 1;
    }
  }
  return out;
}

namespace {

ShapedOutput strip_then_elide(std::string_view raw) {
  ShapedOutput out;
  std::string text = strip_control_sequences(decode_utf8_lossy(raw));
  if (text.size() > kOutputLimitBytes) {
    out.truncated = true;
    std::size_t head = halvo::floor_char_boundary(text, kOutputKeptHalfBytes);
    std::size_t tail = halvo::floor_char_boundary(text, text.size() - kOutputKeptHalfBytes);
    text = text.substr(0, head) + std::string(kElisionMarker) + text.substr(tail);
  }
  out.text = std::move(text);
  return out;
}

bool trims_to_prompt_residue(std::string_view line) {
  std::string_view t = trim_unicode(line);
  return t.empty() || t == "%" || t == "#";
}

}  // namespace

ShapedOutput shape_command_output(std::string_view raw, std::string_view command, std::string_view marker,
                                  std::int32_t exit_code) {
  ShapedOutput shaped = strip_then_elide(raw);
  std::string c;
  for (char ch : trim_unicode(command))
    if (ch != '\r') c.push_back(ch);
  std::string ending = std::string(marker) + ":" + std::to_string(exit_code);
  std::vector<std::string_view> kept;
  bool skipping_wrapped_echo = false;
  auto lines = split_lines(shaped.text);
  for (std::size_t n = 0; n < lines.size(); ++n) {
    std::string_view line = lines[n];
    // A shell's mode switches leave a carriage return before the line once their escapes are
    // gone; at the start of a line it moves nothing.
    while (line.starts_with('\r')) line.remove_prefix(1);
    if (skipping_wrapped_echo) {
      if (line.ends_with("$?")) skipping_wrapped_echo = false;
      continue;
    }
    if (std::size_t at = line.find(ending); at != std::string_view::npos) {
      std::string_view after = line.substr(at + ending.size());
      if (after.empty() || !(after.front() >= '0' && after.front() <= '9')) {
        if (at > 0) kept.push_back(line.substr(0, at));
        break;
      }
    }
    if (line.find(marker) != std::string_view::npos || line.find("printf '%s:%d") != std::string_view::npos) {
      if (!line.ends_with("$?")) skipping_wrapped_echo = true;
      continue;
    }
    if (n < 3 && !c.empty()) {
      std::string_view t = trim_unicode(line);
      std::string_view unprompted = t.starts_with("$ ") ? t.substr(2) : t;
      if (t.ends_with(c) || unprompted == c) continue;
    }
    kept.push_back(line);
  }
  while (!kept.empty() && trims_to_prompt_residue(kept.back())) kept.pop_back();
  std::string text;
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (i) text.push_back('\n');
    text.append(kept[i]);
  }
  shaped.text = std::move(text);
  return shaped;
}

std::string clean_terminal_output(std::string_view raw) {
  std::string text = strip_control_sequences(decode_utf8_lossy(raw));
  std::string_view view = text;
  while (!view.empty()) {
    std::size_t start = halvo::floor_char_boundary(view, view.size() - 1);
    auto [c, length] = char_at(view, start);
    if (start + length != view.size() || !is_unicode_space(c)) break;
    view.remove_suffix(length);
  }
  return std::string(view);
}

std::string command_result_text(std::string_view command, std::string_view text, std::int32_t exit_code,
                                std::uint64_t duration_ms, bool truncated) {
  std::string out = "$ " + std::string(command) + "\n";
  if (!text.empty()) {
    out.append(text);
    if (!text.ends_with('\n')) out.push_back('\n');
  }
  if (truncated) out.append("[output truncated]\n");
  out.append("[exit " + std::to_string(exit_code) + " in " + std::to_string(duration_ms) + "ms]");
  return out;
}

}  // namespace jux::chat
