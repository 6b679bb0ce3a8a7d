#include <gtest/gtest.h>

#include "ui/workspace/mode_drafts.h"

namespace halvo::workspace {
namespace {

// Every mode with a composer keeps the text it is given through the domain's mode-draft route:
// a mode whose route found another draft would lose what was typed.
TEST(ModeDrafts, EveryComposerModeKeepsItsTextThroughTheRoute) {
  for (WorkspaceMode mode : WorkspaceMode::all()) {
    SCOPED_TRACE(mode.id());
    Draft draft = Draft::with_text("old");
    draft.revision = 4;
    route_mode_draft(draft, mode, "héron");
    EXPECT_EQ(draft.text, "héron");
    EXPECT_EQ(draft.revision, 5u);
    EXPECT_EQ(draft.selection.anchor, 6u);
    EXPECT_EQ(draft.selection.head, 6u);
    // The same text again is no new revision.
    route_mode_draft(draft, mode, "héron");
    EXPECT_EQ(draft.revision, 5u);
  }
}

}  // namespace
}  // namespace halvo::workspace
