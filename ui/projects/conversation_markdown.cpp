/*
 * Builds the whole document as one string in a single pass, taking attempts and events in the
 * order the conversation holds them. The first JSON value that cannot be written ends the call
 * with its error, so a caller gets a full document or none.
 */
#include "ui/projects/conversation_markdown.h"

#include "foundation/json/value.h"

namespace halvo::ui::projects {
namespace {

constexpr std::string_view kFence = "```";

// A fenced JSON block, written compactly.
Status append_json(std::string& out, const json::Value& value) {
  out += '\n';
  out += kFence;
  out += "json\n";
  out += HALVO_TRY(json::write(value));
  out += '\n';
  out += kFence;
  out += '\n';
  return {};
}

}  // namespace

Result<std::string> conversation_markdown(const halvo::projects::receipts::SavedConversation& conversation) {
  std::string out = "# " + conversation.title;
  for (const auto& receipt : conversation.receipts) {
    // The title ends without a newline, so this leading one closes its line. With no receipts the
    // result is just the "# " heading.
    out += "\n## Attempt ";
    out += receipt.attempt_id;
    out += "\n\n### Instruction\n\n";
    out += receipt.instruction;
    out += "\n\n### Confirmed response / captured partial output\n\n";
    out += receipt.text;
    out += '\n';
    for (const auto& event : receipt.events) HALVO_TRY_STATUS(append_json(out, event));
    if (receipt.terminal) {
      out += "\n### Native terminal receipt\n\n";
      out += kFence;
      out += "json\n";
      out += HALVO_TRY(json::write(*receipt.terminal));
      out += '\n';
      out += kFence;
      out += '\n';
    }
  }
  return out;
}

}  // namespace halvo::ui::projects
