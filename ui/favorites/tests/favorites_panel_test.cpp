/*
 * Drives the panel model directly, without a window, with the tests answering in place of
 * settings. An edit given to `start_save` or `perform` queues a `SaveRequested`, which
 * `take_events` hands over; the test then passes an outcome to `acknowledge_save` under the
 * request's sequence. A saved outcome replaces the saved record and drops the retained edit, while
 * a conflict or failure keeps the edit until it is applied again or discarded. Further tests cover
 * refused edits, the control tokens tied to one view sequence, and the mapping from stored bar ids
 * to modes.
 */
#include "ui/favorites/favorites_panel.h"

#include <gtest/gtest.h>

#include "platform/settings/settings.h"

namespace halvo::favorites {
namespace {
namespace favorites_panel_test {

using settings_favorites::BarConflict;
using settings_favorites::BarFailed;
using settings_favorites::BarSaveAcknowledgement;
using settings_favorites::BarSaved;

records::Preferences base_preferences() { return settings::default_preferences(); }

struct FavoritesPanelTest : ::testing::Test {
  FavoritesPanel panel;
  void SetUp() override {
    // Both calls matter: a hidden panel refuses control tokens, and one without preferences
    // refuses edits.
    panel.set_visible(true);
    panel.set_saved_preferences(base_preferences());
  }
  // Leaves the save in flight: the caller must acknowledge the returned request, or later edits
  // are refused. An empty optional from `start_save` means there was no refusal.
  settings_favorites::BarSaveRequest start_hiding_chat() {
    EXPECT_FALSE(panel.start_save(SetVisibility{3, false}));
    auto events = panel.take_events();
    EXPECT_EQ(events.size(), 1u);
    return std::get<SaveRequested>(events.at(0)).request;
  }
};

TEST_F(FavoritesPanelTest, ASavedAcknowledgementConfirmsTheEdit) {
  auto request = start_hiding_chat();
  EXPECT_EQ(panel.status, std::string(kSaving));
  ASSERT_TRUE(panel.retained);
  // Builds the record settings would have written, by applying the requested edit to the base the
  // request carries.
  auto written = settings_favorites::apply_edit_to_record(request.base, request.edit).value();
  panel.acknowledge_save({BarSaved{written}, request.sequence});
  EXPECT_EQ(panel.status, std::string(kSaved));
  EXPECT_EQ(panel.saved, written);
  EXPECT_FALSE(panel.retained || panel.in_flight);
  EXPECT_EQ(panel.confirmed_sequence, request.sequence);
}

TEST_F(FavoritesPanelTest, ASaveSurvivesLeavingTheSurface) {
  auto request = start_hiding_chat();
  // Hiding may itself ask for a redraw, so that flag is taken before the acknowledgement; the last
  // check then sees only what the acknowledgement did.
  panel.set_visible(false);
  (void)panel.take_notify();
  auto written = settings_favorites::apply_edit_to_record(request.base, request.edit).value();
  panel.acknowledge_save({BarSaved{written}, request.sequence});
  EXPECT_EQ(panel.saved, written);
  EXPECT_EQ(panel.status, std::string(kSaved));
  EXPECT_FALSE(panel.take_notify()) << "a hidden surface is not redrawn";
}

TEST_F(FavoritesPanelTest, AnAcknowledgementOfAnotherSequenceChangesNothing) {
  auto request = start_hiding_chat();
  auto before_status = panel.status;
  auto before_view = panel.view_sequence;
  panel.acknowledge_save({BarFailed{"late"}, request.sequence + 1});
  panel.acknowledge_save({BarFailed{"early"}, request.sequence - 1});
  EXPECT_EQ(panel.status, before_status);
  EXPECT_EQ(panel.view_sequence, before_view);
  EXPECT_TRUE(panel.in_flight);
}

TEST_F(FavoritesPanelTest, ConflictsAndFailuresKeepTheEditForReview) {
  auto request = start_hiding_chat();
  records::Preferences elsewhere = base_preferences();
  // A change unrelated to the bars is enough to tell this record from the base, so the checks can
  // see that the panel adopted the newer one.
  elsewhere.terminal_scrollback += 1;
  panel.acknowledge_save({BarConflict{elsewhere, "Preferences changed on disk. Review the current layout before "
                                                 "applying your retained edit."},
                          request.sequence});
  EXPECT_EQ(panel.saved, elsewhere);
  EXPECT_TRUE(panel.needs_attention);
  ASSERT_TRUE(panel.retained);
  // Edits use view numbers and records use stored ids: Chat is view 3 but id 2, so hiding it gives
  // {2}.
  EXPECT_EQ(panel.retained->proposed.hidden, (std::vector<std::uint32_t>{2}));
  EXPECT_EQ(panel.status, "Not saved: Preferences changed on disk. Review the current layout before applying your "
                          "retained edit. Your edit is retained for explicit review; no other preferences were overwritten.");

  // A new edit waits for the retained one; applying it sends it again.
  EXPECT_EQ(panel.perform(EditControl{SetVisibility{4, false}}), std::string(kRetainedFirst));
  EXPECT_FALSE(panel.perform(ApplyRetainedControl{}));
  auto retry = std::get<SaveRequested>(panel.take_events().at(0)).request;
  // The retry is built on the record the conflict delivered, so the other change is not
  // overwritten.
  EXPECT_EQ(retry.base, elsewhere);
  panel.acknowledge_save({BarFailed{"Preferences could not be locked: busy"}, retry.sequence});
  EXPECT_EQ(panel.status, "Not saved: Preferences could not be locked: busy Your edit is retained. Retry after "
                          "resolving the error, or discard the unsaved edit.");
  EXPECT_FALSE(panel.perform(DiscardControl{}));
  EXPECT_EQ(panel.status, std::string(kDiscarded));
  EXPECT_FALSE(panel.retained);
}

TEST_F(FavoritesPanelTest, RefusalsBeforeAnyRequest) {
  // Files is already visible, so this is neither a refusal nor a save: the result is empty and
  // only the status line says why nothing was sent.
  EXPECT_EQ(panel.start_save(SetVisibility{0, true}), std::nullopt);
  EXPECT_EQ(panel.status, std::string(kAlreadyMatches));
  EXPECT_TRUE(panel.take_events().empty());

  FavoritesPanel unloaded;
  EXPECT_EQ(unloaded.start_save(SetVisibility{3, false}), std::string(kWaitForPreferences));

  start_hiding_chat();
  EXPECT_EQ(panel.start_save(SetVisibility{4, false}), std::string(kWaitForAcknowledgement));
  EXPECT_EQ(panel.perform(DiscardControl{}), std::string(kSaveInFlight));
}

TEST_F(FavoritesPanelTest, HidingTheLastVisibleBarIsRefusedByTheLayoutRules) {
  records::Preferences one_left = base_preferences();
  // Every stored id except 0 is hidden, which leaves Files as the single visible bar.
  one_left.hidden = {3, 1, 2, 4, 7};
  panel.set_saved_preferences(one_left);
  auto refusal = panel.start_save(SetVisibility{0, false});
  ASSERT_TRUE(refusal);
  EXPECT_TRUE(panel.take_events().empty());
}

TEST_F(FavoritesPanelTest, ControlTokensAreValidForOneViewOnly) {
  std::string token = panel.register_control("back", BackControl{});
  // The token is accepted with the "favorites:" prefix here and bare further down.
  EXPECT_FALSE(panel.handle_control("favorites:" + token));
  EXPECT_EQ(panel.take_events().size(), 1u);
  // A refusal is shown but leaves the drawn controls current.
  const std::uint64_t drawn_at = panel.view_sequence;
  const std::string select = panel.register_control("select-2", SelectControl{2});
  EXPECT_EQ(panel.handle_control("stale:back"), std::string(kControlChanged));
  EXPECT_EQ(panel.status, std::string(kControlChanged));
  EXPECT_TRUE(panel.needs_attention);
  EXPECT_EQ(panel.view_sequence, drawn_at);
  EXPECT_FALSE(panel.handle_control(select));
  EXPECT_EQ(panel.selected, 2);
  panel.bump_view_sequence();
  EXPECT_EQ(panel.handle_control(token), std::string(kControlChanged));
  panel.set_visible(false);
  // The token is registered after hiding and so is current; the refusal comes from visibility, not
  // from age.
  EXPECT_EQ(panel.handle_control(panel.register_control("back", BackControl{})), std::string(kNotVisible));
}

TEST(FavoritesBars, StoredIdsNameTheirModes) {
  // Ids are not positions: 3 is Terminal, 0 is Files and 7 is Notes, while 5 and 8 name no bar.
  std::vector<WorkspaceMode::Value> modes;
  for (std::uint32_t id : {3u, 0u, 7u}) modes.push_back(bar_mode(id).value());
  EXPECT_EQ(modes, (std::vector<WorkspaceMode::Value>{WorkspaceMode::terminal, WorkspaceMode::files, WorkspaceMode::notes}));
  EXPECT_FALSE(bar_mode(5));
  EXPECT_FALSE(bar_mode(8));
}

}  // namespace favorites_panel_test
}  // namespace
}  // namespace halvo::favorites
