// Which controls a gallery frame draws and what they carry: the header's conditions, paging by
// 100 cards, card ids that follow the path (not the title), and the labels read aloud.

#include "ui/notes_gallery/gallery_controls.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace halvo::ui::notes_gallery {
namespace {
namespace gallery_controls_test {

// Strips the shared `notes-gallery.` prefix so the tables below stay short. Drawing order is kept,
// so comparing two results checks order as well as presence. Every id must be at least as long as
// the prefix, as `substr` throws when it starts past the end.
std::vector<std::string> ids(const std::vector<GalleryControl>& controls) {
  std::vector<std::string> out;
  for (const auto& c : controls) out.push_back(c.id.substr(std::string("notes-gallery.").size()));
  return out;
}

// Unlike `ids`, this wants the full id, prefix included.
bool has(const std::vector<GalleryControl>& controls, std::string_view id) {
  return std::any_of(controls.begin(), controls.end(), [&](const GalleryControl& c) { return c.id == id; });
}

TEST(GalleryControls, HeaderFollowsTheGalleryState) {
  struct Case {
    const char* what;
    HeaderState state;
    std::vector<std::string> expected;
  };
  // Each state copies an earlier one and changes a field or two, so a change to `one_root` or
  // `below` reaches the states derived from it.
  HeaderState one_root;
  one_root.roots_connected = true;
  HeaderState templates = one_root;
  templates.templates_section = true;
  HeaderState importing = templates;
  importing.importing = true;
  HeaderState naming = one_root;
  naming.new_note_open = true;
  HeaderState creating = naming;
  creating.creating = true;
  HeaderState at_root = one_root;
  at_root.open_folder = "/n";
  at_root.open_folder_is_root = true;
  // `open_folder_is_root` stays unset here, and that is what brings the `parent` control.
  HeaderState below = one_root;
  below.open_folder = "/n/trips";
  HeaderState moving = below;
  // The moving note lives in `/n` while `/n/trips` is open, so "move-here" has somewhere new to
  // put it. `moving_home` opens `/n` itself and loses that control but keeps "cancel-move".
  moving.moving_note = "/n/a.md";
  HeaderState moving_home = moving;
  moving_home.open_folder = "/n";
  moving_home.open_folder_is_root = true;
  HeaderState moving_scan = moving;
  // The scan withholds both "move-here" and the undo, although this state has a move to undo; only
  // "cancel-move" is left of the move controls.
  moving_scan.scanning = true;
  moving_scan.undoable_move = true;
  // These five lead the header in every case of the table, in this order; `with` appends what a
  // state adds.
  const std::vector<std::string> base = {"back", "refresh", "roots", "recents", "templates"};
  auto with = [&](std::vector<std::string> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  const Case cases[] = {
      {"no root: no creation", HeaderState{}, base},
      {"one root", one_root, with({"new-note", "new-folder"})},
      {"templates section", templates, with({"import"})},
      {"an import runs", importing, base},
      {"new-note form", naming, with({"create-note", "cancel-new-note"})},
      {"creating", creating, base},
      {"at a root", at_root, with({"new-note", "new-folder", "all-roots"})},
      {"below a root", below, with({"new-note", "new-folder", "all-roots", "parent"})},
      {"moving elsewhere", moving, with({"new-note", "new-folder", "all-roots", "parent", "move-here", "cancel-move"})},
      {"moving, in its own folder", moving_home, with({"new-note", "new-folder", "all-roots", "cancel-move"})},
      {"moving while a scan runs", moving_scan, with({"new-note", "new-folder", "all-roots", "parent", "cancel-move"})},
  };
  for (const auto& c : cases) EXPECT_EQ(ids(header_controls(c.state)), c.expected) << c.what;

  HeaderState dismiss;
  dismiss.creation_notices = true;
  // Position 2 places the dismissal between "refresh" and "roots" rather than at the end.
  EXPECT_EQ(ids(header_controls(dismiss))[2], "dismiss-creation-notices");
  HeaderState parent = below;
  // With no move and no paging, the parent control is last, and its action carries the folder
  // above `/n/trips`.
  EXPECT_EQ(header_controls(parent).back().action, (NotesGalleryAction{GalleryCommand::OpenFolder, "/n"}));
}

TEST(GalleryControls, PagesHoldAHundredCardsAndTheHundredAndFirstOnlyShowsNext) {
  std::vector<GalleryCard> cards(201);
  for (std::size_t i = 0; i < cards.size(); ++i) cards[i].path = "/n/" + std::to_string(i) + ".md";
  // The result points into `cards`, so that vector must not be resized while a page is in use, and
  // `n` may not exceed its 201 entries.
  auto listed = [&](std::size_t n) {
    std::vector<const GalleryCard*> out;
    for (std::size_t i = 0; i < n; ++i) out.push_back(&cards[i]);
    return out;
  };
  EXPECT_EQ(page_of(listed(100), 0).cards.size(), 100u);
  EXPECT_FALSE(page_of(listed(100), 0).next);
  EXPECT_TRUE(page_of(listed(101), 0).next);
  EXPECT_EQ(page_of(listed(101), 100).cards.size(), 1u);
  // Compares addresses: a page hands back the caller's own card pointers, and offset 100 starts at
  // the 101st card.
  EXPECT_EQ(page_of(listed(101), 100).cards.front(), &cards[100]);

  HeaderState state;
  state.next_page = true;
  EXPECT_EQ(header_controls(state).back().action, (NotesGalleryAction{GalleryCommand::ShowPage, {}, 0, 100}));
  // The previous offset is 100 less, stopping at 0: 300 gives 200, while 50 gives 0 instead of
  // wrapping round as an unsigned subtraction would.
  for (auto [offset, previous] : {std::pair<std::size_t, std::size_t>{100, 0}, {50, 0}, {300, 200}}) {
    HeaderState paged;
    paged.page_offset = offset;
    EXPECT_EQ(header_controls(paged).back().action, (NotesGalleryAction{GalleryCommand::ShowPage, {}, 0, previous}));
  }
  EXPECT_FALSE(has(header_controls(HeaderState{}), "notes-gallery.previous"));
}

TEST(GalleryControls, CardIdsAreThePathsDigestAndLabelsSayWhatAControlDoes) {
  // Both notes have the title "Plan" and differ in path, so an id made from the title would
  // collide.
  GalleryCard a{GalleryCard::Kind::note, "/n/work/Plan.md", {}, "Plan", "first line"};
  GalleryCard b{GalleryCard::Kind::note, "/n/home/Plan.md", {}, "Plan", ""};
  EXPECT_NE(card_id(a), card_id(b));
  EXPECT_EQ(card_id(a).size(), std::string("notes-gallery.note.").size() + 64);
  EXPECT_EQ(move_control_id(a.path).substr(0, 19), "notes-gallery.move.");
  // "notes-gallery.move." and "notes-gallery.note." are both 19 characters long, so the same cut
  // leaves the digest of each, which must be equal for one path.
  EXPECT_EQ(move_control_id(a.path).substr(19), card_id(a).substr(19));
  GalleryCard folder{GalleryCard::Kind::folder, "/n/work", {}, "work", "3 notes"};
  GalleryCard bare_folder{GalleryCard::Kind::folder, "/n/empty", {}, "empty", ""};
  GalleryCard meeting{GalleryCard::Kind::template_, "Meeting", {}, "Meeting", ""};
  EXPECT_EQ(card_id(meeting).substr(0, 23), "notes-gallery.template.");
  EXPECT_EQ(semantic_label(card_control(a)), "Open note Plan");
  // Without a preview line a note's label is its bare title, and a folder without a description
  // behaves alike; a template keeps its full phrase even with an empty description.
  EXPECT_EQ(semantic_label(card_control(b)), "Plan");
  EXPECT_EQ(semantic_label(card_control(folder)), "Open folder work, 3 notes");
  EXPECT_EQ(semantic_label(card_control(bare_folder)), "empty");
  EXPECT_EQ(semantic_label(card_control(meeting)), "Start a note from Meeting template");
  // The spoken name comes from the last part of the action's path, not from the visible text
  // "Move…".
  EXPECT_EQ(semantic_label({"x", "Move…", std::nullopt, {GalleryCommand::StartMove, "/n/work/Plan.md"}}), "Move Plan.md");
}

}  // namespace gallery_controls_test
}  // namespace
}  // namespace halvo::ui::notes_gallery
