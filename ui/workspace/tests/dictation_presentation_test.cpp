/*
 * Replays a saved window presentation into a host that writes down each step, then checks the
 * steps, their order and the state they leave. Each test starts from one full record and changes
 * only the fields it is about. The restore uses the record up, so a second call finds nothing to
 * do. The hand-off runs before the restore and changes the record so that the window is not
 * activated.
 */
#include "ui/workspace/dictation_presentation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>

namespace halvo::workspace {
namespace {
namespace dictation_presentation_test {

// Records the restore's steps as lines, and the state they leave.
struct FakeRestoreHost : DictationRestoreHost {
  bool wayland = false;
  std::vector<std::string> steps;
  // This and the two values below differ from what the records hold, so a step left out of the
  // restore shows in the final state.
  WorkspaceMode mode = WorkspaceMode::files;  // the pane's surface showed files
  std::uint8_t surface = 0;
  bool document_visible = false;
  void set_document_visible(bool visible) override {
    document_visible = visible;
    steps.push_back(fmt::format("document {}", visible));
  }
  void set_surface(std::uint8_t s) override {
    surface = s;
    // fmt prints a std::uint8_t as a number, not a character, hence "surface 255" below.
    steps.push_back(fmt::format("surface {}", s));
  }
  void set_mode(WorkspaceMode m, std::uint8_t chrome) override {
    mode = m;
    steps.push_back(fmt::format("mode {} chrome {}", m.id(), chrome));
  }
  // Not recorded as a step, so the restore may ask at any point without changing the expected
  // list.
  bool native_wayland() const override { return wayland; }
  void request_placement(WorkspaceMode m, std::uint8_t chrome, const PresentationBounds& b) override {
    steps.push_back(fmt::format("place {} {} {} {} {} {}", m.id(), chrome, b.x, b.y, b.width, b.height));
  }
  void clear_requested_placement() override { steps.push_back("clear placement"); }
  void clear_pending_geometry() override { steps.push_back("clear pending"); }
  void sync_native_frame() override { steps.push_back("sync"); }
  void reconcile_native_geometry() override { steps.push_back("reconcile"); }
  // Only the index is written: FocusId{1, 42} gives "focus 42", and the 1 goes unchecked.
  void focus(glaze::FocusId id) override { steps.push_back(fmt::format("focus {}", id.index)); }
  void activate() override { steps.push_back("activate"); }
  void redraw() override { steps.push_back("redraw"); }
};

DictationPresentation from_notes() {
  DictationPresentation saved;
  saved.placement = PresentationBounds{100, 50, 900, 640};
  saved.focus = glaze::FocusId{1, 42};
  saved.chrome = kChromeOptionNone;
  saved.mode = WorkspaceMode::notes;
  saved.document_visible = true;
  saved.surface = kNoSurfaceByte;
  return saved;
}

TEST(DictationPresentation, RestoresNotesWithItsDocumentViewBoundsAndFocusOnce) {
  std::optional<DictationPresentation> record = from_notes();
  FakeRestoreHost host;
  ASSERT_TRUE(restore_dictation_presentation(record, host));
  // The list is exact, so it holds the surface being set both before and after the mode, and focus
  // coming before activation. Notes prints as 5, kChromeOptionNone as 2 and kNoSurfaceByte as 255.
  EXPECT_EQ(host.steps, (std::vector<std::string>{"document true", "surface 255", "mode 5 chrome 2", "surface 255",
                                                  "place 5 2 100 50 900 640", "clear pending", "sync", "reconcile",
                                                  "focus 42", "activate", "redraw"}));
  EXPECT_EQ(host.mode, WorkspaceMode::notes);
  EXPECT_TRUE(host.document_visible);
  EXPECT_FALSE(record);

  host.steps.clear();
  EXPECT_FALSE(restore_dictation_presentation(record, host));
  EXPECT_TRUE(host.steps.empty()) << "a second restore does nothing";
}

// The first row meets all three conditions; each later row breaks just one and must clear the
// placement instead.
TEST(DictationPresentation, PlacementComesBackOnlyWithoutChromeOffNativeWayland) {
  struct Case {
    const char* name;
    bool wayland;
    std::uint8_t chrome;
    bool bounds;
    const char* placement_step;
  };
  const Case cases[] = {
      {"saved bounds", false, kChromeOptionNone, true, "place 5 2 100 50 900 640"},
      {"native Wayland", true, kChromeOptionNone, true, "clear placement"},
      {"a chrome of its own", false, 3, true, "clear placement"},
      {"no bounds saved", false, kChromeOptionNone, false, "clear placement"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto saved = from_notes();
    saved.chrome = c.chrome;
    if (!c.bounds) saved.placement.reset();
    std::optional<DictationPresentation> record = saved;
    FakeRestoreHost host;
    host.wayland = c.wayland;
    restore_dictation_presentation(record, host);
    // An ASSERT, so a short list ends the test before index 4 is read. Document, surface, mode and
    // surface again come first; a new step among them would move the placement.
    ASSERT_GE(host.steps.size(), 5u);
    EXPECT_EQ(host.steps[4], c.placement_step);
  }
}

TEST(DictationPresentation, AfterAnInsertionTheWindowIsNotBroughtToTheFront) {
  auto saved = from_notes();
  // Neither the host's initial 0 nor the record's usual 255, so a 4 afterwards can only come from
  // this record.
  saved.surface = 4;
  std::optional<DictationPresentation> record = saved;
  hand_off_dictation_window(record);
  FakeRestoreHost host;
  restore_dictation_presentation(record, host);
  EXPECT_EQ(host.mode, WorkspaceMode::notes);
  EXPECT_EQ(host.surface, 4);
  EXPECT_EQ(std::ranges::count(host.steps, std::string("activate")), 0);
  EXPECT_EQ(host.steps.back(), "redraw");

  std::optional<DictationPresentation> none;
  hand_off_dictation_window(none);
  EXPECT_FALSE(none) << "no record is made by the hand-off";
}

}  // namespace dictation_presentation_test
}  // namespace
}  // namespace halvo::workspace
