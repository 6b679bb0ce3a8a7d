/*
 * Drives the workspace's opening actions and built-in views against fakes that write host calls
 * down as short strings, so one vector comparison checks the calls, their arguments and their
 * order. The command tests feed a preset answer through a panel fake and read what reached the
 * host. The multi-tool test needs no fake: it walks a single state object through open, created
 * and failed, and each expectation relies on the calls before it. The viewer and tool surface
 * tests check the mode entered and the place to return to, the latter with a fake that carries its
 * state from call to call.
 */
#include "ui/workspace/surface_openers.h"
#include "ui/workspace/tool_surface.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace halvo::workspace {
namespace {
namespace surface_openers_test {

// Both command calls answer with a value set beforehand and log into the same `ran`, so the log
// gives the command numbers but not which of the two calls was made. Left alone, `window_answer`
// is empty, which stands for a window command with nothing to say.
struct FakeNativeCommands : NativeCommandsControl {
  SystemCommandAnswer system_answer;
  std::optional<std::string> window_answer;
  std::vector<std::uint32_t> ran;
  void refresh_focused_application() override {}
  std::optional<std::string> apply_window_command(std::uint32_t command) override {
    ran.push_back(command);
    return window_answer;
  }
  SystemCommandAnswer run_system_command(std::uint32_t command) override {
    ran.push_back(command);
    return system_answer;
  }
};

struct FakeOpenHost : NativeCommandsOpenHost {
  std::vector<std::string> effects;
  void open_native_commands(NativeCommandList list) override {
    // The list is logged as its enumerator's number, so the expected strings depend on the order
    // of that enum: 1 for the system commands, 0 for the window commands.
    effects.push_back(fmt::format("open list {}", static_cast<int>(list)));
  }
  void set_notice(std::string text) override { effects.push_back("notice " + text); }
  void redraw() override { effects.push_back("redraw"); }
};

TEST(SurfaceOpeners, SystemAndForeignWindowCommandsOpenTheirListWhenTheyAnswer) {
  struct Case {
    const char* name;
    SystemCommandAnswer answer;
    std::vector<std::string> effects;
  };
  // The three alternatives of the answer have growing effects: none, the list alone, or the list
  // followed by the notice and a redraw. The list comes before the notice, and a redraw is
  // expected only where a notice was set.
  const std::vector<Case> cases = {
      {"nothing more", std::monostate{}, {}},
      {"the list without a sentence", ShowSystemCommandList{}, {"open list 1"}},
      {"a sentence", std::string("Finish or cancel the current command first."),
       {"open list 1", "notice Finish or cancel the current command first.", "redraw"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Panel and host are made anew for each case because their logs only grow.
    FakeNativeCommands panel;
    panel.system_answer = c.answer;
    FakeOpenHost host;
    run_system_command_action(9, panel, host);
    // The command number must reach the panel unchanged and exactly once, also when the answer has
    // no effect on the host.
    EXPECT_EQ(panel.ran, std::vector<std::uint32_t>{9});
    EXPECT_EQ(host.effects, c.effects);
  }

  FakeNativeCommands panel;
  FakeOpenHost host;
  run_foreign_window_command(2, panel, host);
  // `window_answer` is still empty here, so the host must stay untouched. The same host serves the
  // second call, whose full list of effects therefore starts from nothing.
  EXPECT_TRUE(host.effects.empty());
  panel.window_answer = "Focus the target application, then open Window Commands.";
  run_foreign_window_command(2, panel, host);
  EXPECT_EQ(host.effects, (std::vector<std::string>{
                              "open list 0", "notice Focus the target application, then open Window Commands.", "redraw"}));
}

TEST(SurfaceOpeners, MultiToolCreatesItsPanelOnceAtATime) {
  using O = MultiToolOpening;
  O opening;
  // The first argument says the program is quitting, which rules out a creation even though none
  // is running.
  EXPECT_TRUE(std::holds_alternative<O::Nothing>(*opening.open(true, false))) << "quitting";
  auto first = opening.open(false, false);
  ASSERT_TRUE(std::holds_alternative<O::StartCreation>(*first));
  EXPECT_TRUE(std::holds_alternative<O::Nothing>(*opening.open(false, false))) << "a creation runs";
  // A completion is matched by generation. One with a different number is refused and leaves the
  // running creation in place, so the right number is still accepted afterwards.
  EXPECT_FALSE(opening.created(std::get<O::StartCreation>(*first).generation + 1)) << "another generation";
  EXPECT_TRUE(opening.creating());
  EXPECT_TRUE(opening.created(std::get<O::StartCreation>(*first).generation));
  EXPECT_FALSE(opening.creating());
  // With the creation finished and the second argument true, opening shows the surface and starts
  // no further creation.
  EXPECT_TRUE(std::holds_alternative<O::OpenSurface>(*opening.open(false, true)));

  // The second argument is false again, so a new creation starts although an earlier one
  // succeeded. Its generation must be greater than the first, or a late completion of the old one
  // could pass for the new.
  auto second = opening.open(false, false);
  ASSERT_TRUE(std::holds_alternative<O::StartCreation>(*second));
  EXPECT_GT(std::get<O::StartCreation>(*second).generation, std::get<O::StartCreation>(*first).generation);
  // A failure reported with the running generation ends that creation. Without this, the next open
  // would answer Nothing, as it did while the first creation ran.
  opening.failed(std::get<O::StartCreation>(*second).generation);
  EXPECT_TRUE(std::holds_alternative<O::StartCreation>(*opening.open(false, false))) << "a failed creation may retry";
}

// `return_target` gives a fixed place, logged as "3 2", and does not follow `set_mode`. It leaves
// no step of its own, so the steps don't show when it was asked.
struct FakeViewerHost : ViewerHost {
  SurfaceReturn back{WorkspaceMode::chat, 2};
  std::vector<std::string> steps;
  SurfaceReturn return_target() const override { return back; }
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override {
    steps.push_back(fmt::format("mode {} {}", mode.id(), presentation));
  }
  void show_viewer(Viewer viewer, SurfaceReturn r) override {
    steps.push_back(fmt::format("viewer {} return {} {}", static_cast<int>(viewer), r.mode.id(), r.presentation));
  }
  void clear_controlled_frame_and_work_area() override { steps.push_back("clear frame"); }
  void sync_native_frame() override { steps.push_back("sync"); }
  void reconcile_native_geometry() override { steps.push_back("reconcile"); }
  void focus_viewer(Viewer viewer) override { steps.push_back(fmt::format("focus {}", static_cast<int>(viewer))); }
};

TEST(SurfaceOpeners, ViewersOpenOverTheirModeAndRememberWhereTheyCameFrom) {
  FakeViewerHost colors;
  open_viewer(Viewer::Colors, colors);
  // The order is part of the expectation: mode first, then the viewer with its return place, then
  // the cleared frame, the sync and the geometry, with focus last. Colors goes to mode 13 in
  // presentation 3 and Calculator to mode 0 in presentation 0, but both return to the same place.
  EXPECT_EQ(colors.steps, (std::vector<std::string>{"mode 13 3", "viewer 0 return 3 2", "clear frame", "sync",
                                                    "reconcile", "focus 0"}));
  FakeViewerHost calculator;
  open_viewer(Viewer::Calculator, calculator);
  EXPECT_EQ(calculator.steps, (std::vector<std::string>{"mode 0 0", "viewer 1 return 3 2", "clear frame", "sync",
                                                        "reconcile", "focus 1"}));
}

// A workspace reduced to what showing a built-in view touches: the mode switch forgets the view
// shown, as the real one does.
struct FakeToolSurfaceHost : ToolSurfaceHost {
  SurfaceReturn now{WorkspaceMode::projects, 3};
  std::optional<std::uint8_t> shown;
  SurfaceReturn back;
  std::vector<std::string> steps;
  std::optional<std::uint8_t> tool_surface() const override { return shown; }
  SurfaceReturn tool_surface_return() const override { return back; }
  SurfaceReturn current() const override { return now; }
  // Because the switch resets `shown`, a surface entered before it would be forgotten, and a
  // caller that needs the earlier view must ask for it first. `back` is not cleared, so it means
  // something only while `shown` is set.
  void set_mode(WorkspaceMode mode, std::uint8_t presentation) override {
    now = SurfaceReturn{mode, presentation};
    shown.reset();
    steps.push_back(fmt::format("mode {} {}", mode.id(), presentation));
  }
  void enter_tool_surface(std::uint8_t destination, SurfaceReturn r) override {
    shown = destination;
    back = r;
    steps.push_back(fmt::format("surface {} return {} {}", destination, r.mode.id(), r.presentation));
  }
  void sync_window() override { steps.push_back("sync"); }
};

TEST(ToolSurface, ShowingAViewSwitchesOnceAndKeepsTheViewTheChainBeganIn) {
  FakeToolSurfaceHost host;
  const int plugins = WorkspaceMode::plugins;
  const int projects = WorkspaceMode::projects;
  // Diagnose from the Projects view: the Plugins mode in the workspace presentation.
  EXPECT_TRUE(show_tool_surface(5, host));
  // The host began in Projects with presentation 3, and that pair is recorded as the return place
  // although the mode has already switched when the surface is entered.
  EXPECT_EQ(host.steps, (std::vector<std::string>{fmt::format("mode {} 2", plugins),
                                                  fmt::format("surface 5 return {} 3", projects), "sync"}));
  // The same view again changes nothing.
  host.steps.clear();
  // The result tells whether anything changed: false here, with no mode switch and no sync.
  EXPECT_FALSE(show_tool_surface(5, host));
  EXPECT_TRUE(host.steps.empty());
  // Scheduled Tasks over Diagnose returns where Diagnose would have, not to Diagnose's Plugins mode.
  EXPECT_TRUE(show_tool_surface(6, host));
  // Before this call `now` is Plugins with presentation 2 while `back` is Projects with 3. The
  // expected return is the latter, so the return place is carried over from the view being
  // replaced.
  EXPECT_EQ(host.steps, (std::vector<std::string>{fmt::format("mode {} 2", plugins),
                                                  fmt::format("surface 6 return {} 3", projects), "sync"}));
  EXPECT_EQ(tool_surface_exit(host), (SurfaceReturn{WorkspaceMode::projects, 3}));
  // With no view shown, Back goes to the Plugins list.
  host.set_mode(WorkspaceMode::files, 0);
  // `back` still holds Projects with presentation 3 at this point, so the answer has to follow
  // from `shown` being empty, not from the stored return place.
  EXPECT_EQ(tool_surface_exit(host), (SurfaceReturn{WorkspaceMode::plugins, 2}));
}

}  // namespace surface_openers_test
}  // namespace
}  // namespace halvo::workspace
