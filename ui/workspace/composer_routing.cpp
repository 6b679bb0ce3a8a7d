/*
 * Turns the text of a composer submission into one plan: switch mode, refuse with a sentence, or
 * hand the text to a mode. plan_submission settles the cases that open a view first, then splits a
 * slash command at its first space, and to_destination applies the receiving mode's own checks.
 * Nothing here keeps state or carries out the plan. The order of the tests decides which refusal
 * the user reads, so moving one changes results even where each test stays the same.
 */
#include "ui/workspace/composer_routing.h"

#include <array>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "domain/music/music.h"
#include "domain/validators/unicode_text.h"
#include "ui/workspace/mode_text.h"

namespace halvo::workspace {
namespace {

struct CommandWord {
  std::string_view word;
  WorkspaceMode mode;
};

// Words match whole and case-sensitively, slash included. A mode whose word is here but which
// takes no routed text, such as /system, still needs its entry: with text after it, the refusal
// can then name that mode instead of reporting an unknown command.
constexpr std::array<CommandWord, 15> kCommandWords = {{
    {"/ask", WorkspaceMode::chat},
    {"/chat", WorkspaceMode::chat},
    {"/files", WorkspaceMode::files},
    {"/web", WorkspaceMode::web},
    {"/terminal", WorkspaceMode::terminal},
    {"/notes", WorkspaceMode::notes},
    {"/music", WorkspaceMode::music},
    {"/voice", WorkspaceMode::voice},
    {"/system", WorkspaceMode::system},
    {"/symbols", WorkspaceMode::symbols},
    {"/sources", WorkspaceMode::sources},
    {"/projects", WorkspaceMode::projects},
    {"/plugins", WorkspaceMode::plugins},
    {"/paper", WorkspaceMode::paper},
    {"/settings", WorkspaceMode::settings},
}};

// Texts that open their mode instead of routing anything.
constexpr std::array<std::pair<std::string_view, WorkspaceMode>, 6> kModeCommands = {{
    {"/system", WorkspaceMode::system},
    {"/symbols", WorkspaceMode::symbols},
    {"/sources", WorkspaceMode::sources},
    {"/projects", WorkspaceMode::projects},
    {"/plugins", WorkspaceMode::plugins},
    {"/settings", WorkspaceMode::settings},
}};

std::optional<WorkspaceMode> command_mode(std::string_view word) {
  for (const CommandWord& entry : kCommandWords)
    if (entry.word == word) return entry.mode;
  return std::nullopt;
}

bool blank(std::string_view text) { return unicode_text::trim(text).empty(); }

// Decodes UTF-8 by hand so that white space beyond ASCII is found too. U+3000 is E3 80 80: the
// lead gives length 3 and the bits 0x3, and two continuation bytes of zero bits shift that to
// 0x3000.
bool has_white_space(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    std::size_t len = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    // A sequence cut off by the end of the text is taken one byte at a time, which keeps the inner
    // loop within bounds.
    if (i + len > text.size()) len = 1;
    char32_t c = len == 1 ? lead : lead & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    if (unicode_text::is_white_space(c)) return true;
    i += len;
  }
  return false;
}

// `slash`: the text came through a command word; `routed`: that word names another mode.
SubmitPlan to_destination(WorkspaceMode mode, std::string text, bool routed, bool slash) {
  switch (mode) {
    case WorkspaceMode::files:
    case WorkspaceMode::terminal:
    case WorkspaceMode::web:
    case WorkspaceMode::chat:
    case WorkspaceMode::notes:
    case WorkspaceMode::voice:
      return HandOver{mode, std::move(text), routed};
    case WorkspaceMode::music:
      // Named by a command word, the text is a music query and must be one.
      if (slash) {
        // The state exists only for this check and is dropped; the text handed over is the one
        // that came in. Text typed in the music composer itself skips the check.
        music::MusicState query;
        if (auto valid = music::validate_query(query, text); !valid)
          return Refuse{valid.error().message + " Draft retained."};
      }
      return HandOver{mode, std::move(text), routed};
    case WorkspaceMode::paper:
      if (blank(text)) return Refuse{std::string(kPaperBlank)};
      // The limit counts bytes, not characters, and exactly kPaperRequestBytes still passes.
      if (text.size() > kPaperRequestBytes) return Refuse{std::string(kPaperTooLong)};
      return HandOver{mode, std::move(text), routed};
    default:
      break;
  }
  // Reached only by modes that take no text. With a command word the user is told to open the
  // view; without one the sentence speaks of the composer they typed in.
  if (slash)
    return Refuse{fmt::format("{} does not support routed text. Open that view directly; draft retained.",
                              mode_title(mode))};
  if (mode == WorkspaceMode::settings) return Refuse{std::string(kNoTextComposer)};
  return Refuse{fmt::format("{} service integration is incomplete; draft retained", mode_title(mode))};
}

}  // namespace

bool valid_application_id(std::string_view id) {
  if (id.empty() || id.size() > 255 || id.front() == '-') return false;
  // Explicit ranges keep the result independent of the locale, and every byte of a non-ASCII
  // character fails them.
  for (char c : id) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

std::string_view outcome_name(CommandOutcome outcome) {
  switch (outcome) {
    case CommandOutcome::UnknownCommand: return "UnknownCommand";
    case CommandOutcome::MalformedCommand: return "MalformedCommand";
    case CommandOutcome::MissingPayload: return "MissingPayload";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so a compiler can
  // warn when a new one is left out.
  return "UnknownCommand";
}

std::string command_refusal(CommandOutcome outcome) {
  return fmt::format(
      "{}: use an exact command followed by a space and text, for example /ask your question. Draft retained.",
      outcome_name(outcome));
}

SubmitPlan plan_submission(WorkspaceMode mode, std::uint8_t presentation, std::string_view text) {
  // Presentations below kWorkspacePresentation, 0 and 1, are the compact ones. There an empty
  // submission in these three modes opens the full view; elsewhere blank text goes on to the later
  // tests.
  const bool compact = presentation < kWorkspacePresentation;
  if (compact && blank(text) &&
      (mode == WorkspaceMode::files || mode == WorkspaceMode::terminal || mode == WorkspaceMode::notes))
    return SwitchTo{mode, kWorkspacePresentation};

  // Must come before the command is split, since a bare "/settings" would otherwise be refused for
  // its missing payload. The match is exact: "/settings " with a trailing space does end in that
  // refusal.
  for (const auto& [command, target] : kModeCommands)
    if (text == command) return SwitchTo{target, kWorkspacePresentation};

  const std::string_view leading = unicode_text::trim(text);
  if (!text.starts_with('/')) {
    // White space before the slash makes a command that is not exact.
    if (leading.starts_with('/')) return Refuse{command_refusal(CommandOutcome::MalformedCommand)};
    return to_destination(mode, std::string(text), false, false);
  }

  const std::size_t space = text.find(' ');
  const std::string_view word = text.substr(0, space);
  const std::optional<WorkspaceMode> target = command_mode(word);
  if (!target) {
    // Only a space ends the word, so "/ask", a tab and "hello" stay together as one word. The
    // white space inside it tells this malformed command from an unknown one such as "/foo bar".
    if (has_white_space(word)) return Refuse{command_refusal(CommandOutcome::MalformedCommand)};
    return Refuse{command_refusal(CommandOutcome::UnknownCommand)};
  }
  // Just the one separating space is removed; further spaces stay in the payload. Without any
  // space the payload is empty, so a bare "/ask" is refused as missing its payload.
  const std::string_view payload = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
  if (blank(payload)) return Refuse{command_refusal(CommandOutcome::MissingPayload)};
  // "/ask hi" sent from the chat composer is not routed, yet still counts as a slash command, so
  // the stricter checks for command words apply to it.
  return to_destination(*target, std::string(payload), *target != mode, true);
}

}  // namespace halvo::workspace
