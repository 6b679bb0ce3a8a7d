// The note links list over a real Notes folder's index: how each link resolves, the incoming
// links, and the 200-entry cap with its notice.

#include "ui/document/document_notes.h"

#include <gtest/gtest.h>

#include "testing/temp_dir.h"

namespace halvo::ui::document_notes {
namespace {
namespace document_notes_test {

// Never set, so loading the library always runs to its end.
std::atomic<bool> no_cancel{false};

// Comparing the labels as one list checks their order and number as well as their text.
std::vector<std::string> labels(const std::vector<NoteLinkEntry>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e.label);
  return out;
}

TEST(NoteLinksList, ResolvesLinksListsIncomingOnesAndCapsAt200) {
  testing::TempDir dir;
  const std::string long_title(300, 'T');
  // One link for each way to resolve: found, missing, ambiguous between the two Twin.md files,
  // outside the library, and a wiki link.
  dir.write("Notes/Hub.md", "[Plan](Plan.md) [gone](gone.md) [[Twin]] [up](../Elsewhere.md) [[Plan]]\n");
  dir.write("Notes/Plan.md", "# " + long_title + "\n[back](Hub.md)\n");
  dir.write("Notes/A/Twin.md", "a\n");
  dir.write("Notes/B/Twin.md", "b\n");
  std::string many, hundred_in;
  for (int i = 0; i < 250; ++i) many += "[l" + std::to_string(i) + "](n" + std::to_string(i) + ".md) ";
  dir.write("Notes/Many.md", many + "\n");
  std::string some;
  // 150 outgoing links and 100 incoming ones make 250, so the cap falls among the incoming.
  for (int i = 0; i < 150; ++i) some += "[s" + std::to_string(i) + "](Many.md) ";
  dir.write("Notes/Some.md", some + "\n");
  for (int i = 0; i < 100; ++i) dir.write("Notes/In/i" + std::to_string(i) + ".md", "[x](../Some.md)\n");
  auto library = notes_library::load_library({dir / "Notes"}, no_cancel);
  ASSERT_TRUE(library);
  const auto* index = library->index.get();

  auto hub = note_links(index, dir / "Notes/Hub.md");
  // Plan is linked twice and listed twice: repeats are not merged. The backlink shows Plan's
  // 300-character title cut to 160.
  EXPECT_EQ(labels(hub), (std::vector<std::string>{"→ Plan", "Missing: gone", "Twin: 2 matches — choose a file",
                                                   "Outside connected folder: up", "→ Plan",
                                                   "← " + long_title.substr(0, 160)}));
  EXPECT_EQ(hub[0].resolved, dir / "Notes/Plan.md");
  // A missing link opens nothing; a backlink opens the note that links here.
  EXPECT_EQ(hub[1].resolved, std::nullopt);
  ASSERT_TRUE(hub.back().resolved.has_value());
  EXPECT_EQ(hub.back().resolved, hub.back().path);

  auto capped = note_links(index, dir / "Notes/Many.md");
  // 200 links and the notice, which comes on top of the cap.
  ASSERT_EQ(capped.size(), 201u);
  EXPECT_EQ(capped.back().label, "Some note links were omitted by the library limit.");

  auto both = note_links(index, dir / "Notes/Some.md");
  ASSERT_EQ(both.size(), 201u);
  // Outgoing links come first, at 0 to 149; 50 incoming ones fill 150 to 199, and the notice is at
  // 200.
  EXPECT_EQ(both[149].label, "→ s149");
  EXPECT_TRUE(both[150].label.starts_with("← "));
  EXPECT_EQ(both.back().label, "Some note links were omitted by the library limit.");

  // Without an index the list is empty, with no notice.
  EXPECT_TRUE(note_links(nullptr, dir / "Notes/Hub.md").empty());
}

}  // namespace document_notes_test
}  // namespace
}  // namespace halvo::ui::document_notes
