// A saved project conversation as the document it opens as, byte for byte.

#include "ui/projects/conversation_markdown.h"

#include <gtest/gtest.h>

namespace halvo::ui::projects {
namespace {
namespace conversation_markdown_test {

namespace pj = halvo::projects;

pj::ExecutionReceipt receipt(std::string attempt, std::string instruction, std::string text) {
  pj::ExecutionReceipt r;
  r.attempt_id = std::move(attempt);
  r.instruction = std::move(instruction);
  r.text = std::move(text);
  return r;
}

TEST(ConversationMarkdown, WritesEachAttemptWithItsEventsAndTerminalReceipt) {
  pj::receipts::SavedConversation conversation;
  conversation.title = "Notes \u2014 Yolm";
  pj::ExecutionReceipt first = receipt("a-1", "Write the notes", "Partial");
  first.events.push_back(*json::parse(R"({"kind":"delta","text":"Par"})"));
  first.events.push_back(*json::parse(R"({"kind":"tool","name":"read_file","args":{"path":"docs/a.md"}})"));
  first.terminal = *json::parse(R"({"kind":"failed","error":"tool_refused"})");
  conversation.receipts.push_back(first);
  // An attempt without events and without a terminal record: only its heading, instruction and text.
  conversation.receipts.push_back(receipt("a-2", "Try again", ""));

  const std::string expected =
      "# Notes \u2014 Yolm"
      "\n## Attempt a-1\n\n### Instruction\n\nWrite the notes"
      "\n\n### Confirmed response / captured partial output\n\nPartial\n"
      "\n```json\n{\"kind\":\"delta\",\"text\":\"Par\"}\n```\n"
      "\n```json\n{\"args\":{\"path\":\"docs/a.md\"},\"kind\":\"tool\",\"name\":\"read_file\"}\n```\n"
      "\n### Native terminal receipt\n\n```json\n{\"error\":\"tool_refused\",\"kind\":\"failed\"}\n```\n"
      "\n## Attempt a-2\n\n### Instruction\n\nTry again"
      "\n\n### Confirmed response / captured partial output\n\n\n";
  auto markdown = conversation_markdown(conversation);
  ASSERT_TRUE(markdown) << markdown.error().message;
  // Written compactly, members in the records' key order.
  EXPECT_EQ(*markdown, expected);

  pj::receipts::SavedConversation empty;
  empty.title = "Drafter";
  EXPECT_EQ(conversation_markdown(empty).value(), "# Drafter");
}

}  // namespace conversation_markdown_test
}  // namespace
}  // namespace halvo::ui::projects
