#include <gtest/gtest.h>

#include "ui/retained_state/retained_state.h"
#include "ui/workspace/held_drafts.h"

namespace halvo::workspace {
namespace {

// Each Web and Chat destination finds the retained draft it names, and a gone or foreign one
// finds none: a wrong answer would put dictated or routed words into another draft.
TEST(HeldDrafts, EachWebAndChatDestinationFindsItsRetainedDraft) {
  retained::BrowserState browser;
  retained::ConversationsState chats;
  browser.tabs["t1"];
  chats.namespace_name = "ns.a";
  chats.conversations["c1"];
  chats.entry_drafts_by_namespace["ns.b"];
  const Draft* none = nullptr;
  struct Case {
    const char* name;
    DraftDestination destination;
    const Draft* expected;
  };
  const Case cases[] = {
      {"browser entry", DraftDestination::browser_entry(), &browser.entry_draft},
      {"tab", DraftDestination::browser_tab("t1"), &browser.tabs.at("t1").address},
      {"removed tab", DraftDestination::browser_tab("t2"), none},
      {"chat entry", DraftDestination::conversation_entry(), &chats.entry_draft},
      {"current namespace", DraftDestination::conversation_entry_namespace("ns.a"), &chats.entry_draft},
      {"other namespace", DraftDestination::conversation_entry_namespace("ns.b"),
       &chats.entry_drafts_by_namespace.at("ns.b")},
      {"namespace with none", DraftDestination::conversation_entry_namespace("ns.c"), none},
      {"conversation", DraftDestination::conversation("c1"), &chats.conversations.at("c1").draft},
      {"closed conversation", DraftDestination::conversation("c2"), none},
      {"another part", DraftDestination::search(), none},
      {"auxiliary", DraftDestination::auxiliary(WorkspaceMode::system), none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(web_or_chat_draft(browser, chats, c.destination), c.expected);
  }
  // The lookup leaves the retained parts as they were.
  EXPECT_EQ(browser.tabs.size(), 1u);
  EXPECT_EQ(chats.conversations.size(), 1u);
  EXPECT_EQ(chats.entry_drafts_by_namespace.size(), 1u);
}

// The search, capture, music and auxiliary destinations find the retained draft in place; a
// missing auxiliary draft is created there, as composers of those modes always have one.
TEST(HeldDrafts, EachFixedAndAuxiliaryDestinationFindsItsRetainedDraft) {
  retained::RetainedState kept;
  kept.auxiliary_drafts[WorkspaceMode::system].text = "uptime";
  const Draft* none = nullptr;
  struct Case {
    const char* name;
    DraftDestination destination;
    const Draft* expected;
  };
  const Case cases[] = {
      {"search", DraftDestination::search(), &kept.search.query},
      {"notes capture", DraftDestination::capture(WorkspaceMode::notes), &kept.capture.draft},
      {"voice capture", DraftDestination::capture(WorkspaceMode::voice), &kept.voice_capture.draft},
      {"capture of another mode", DraftDestination::capture(WorkspaceMode::music), none},
      {"music query", DraftDestination::music_query(), &kept.music.query},
      {"auxiliary", DraftDestination::auxiliary(WorkspaceMode::system),
       &kept.auxiliary_drafts.at(WorkspaceMode::system)},
      {"another part", DraftDestination::browser_entry(), none},
      {"terminal entry", DraftDestination::terminal_entry(), none},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fixed_or_auxiliary_draft(kept, c.destination), c.expected);
  }
  EXPECT_EQ(kept.auxiliary_drafts.size(), 1u);

  Draft* created = fixed_or_auxiliary_draft(kept, DraftDestination::auxiliary(WorkspaceMode::paper));
  ASSERT_NE(created, nullptr);
  EXPECT_EQ(*created, Draft{});
  EXPECT_EQ(created, &kept.auxiliary_drafts.at(WorkspaceMode::paper));
  EXPECT_EQ(kept.auxiliary_drafts.at(WorkspaceMode::system).text, "uptime");
}

}  // namespace
}  // namespace halvo::workspace
