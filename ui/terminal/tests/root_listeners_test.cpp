// The workspace root's back step, window move and modes menu over a stand-in workspace shell.

#include <gtest/gtest.h>

#include "glaze/elements/div.h"
#include "testing/glaze/window_fixture.h"
#include "ui/terminal/root_listeners.h"

namespace halvo::terminal::root {
namespace {
namespace root_listeners_test {

using glaze::App;
using glaze::Context;
using glaze::Window;

// Records which shell step ran.
struct Shell {
  // The tests set these flags directly to put the shell into a state, and the methods below report
  // them back.
  bool overlay = false, chooser = false, launcher = false, system_back_view = false;
  int mode = kTerminalMode, presentation = 0;
  bool compositor = false;
  std::optional<glaze::Entity<workspace::TerminalWorkspace>> terminal;
  std::optional<std::string> refusal;
  std::string status;
  std::vector<std::string> steps;

  bool tabs_overlay_shown() const { return overlay; }
  // Clears the flag as well as recording the step, so that the next back step finds the overlay
  // gone and moves on to the next thing.
  void hide_tabs_overlay(Context<Shell>&) { overlay = false, steps.push_back("overlay"); }
  int current_mode() const { return mode; }
  std::optional<glaze::Entity<workspace::TerminalWorkspace>> terminal_workspace() const { return terminal; }
  bool mode_chooser_open() const { return chooser; }
  void close_mode_chooser(Window&, Context<Shell>&) { chooser = false, steps.push_back("chooser"); }
  bool launcher_menu_open() const { return launcher; }
  bool system_can_go_back(const App&) const { return system_back_view; }
  bool system_back(Window&, Context<Shell>&) { return steps.push_back("system"), true; }
  void general_back(Window&, Context<Shell>&) { steps.push_back("back"); }
  bool program_takes_escape = false;
  bool escape_to_terminal_program(Window&, Context<Shell>&) {
    // Recorded only when the program takes the key, so with the default of false the attempt
    // leaves no trace in steps.
    if (program_takes_escape) steps.push_back("program escape");
    return program_takes_escape;
  }
  void transition_to_mode(int m, Window&, Context<Shell>&) { steps.push_back(fmt::format("mode {}", m)); }
  void prepare_quit(Window&, Context<Shell>&) { steps.push_back("quit"); }
  void choose_mode(Window&, Context<Shell>&) { steps.push_back("choose"); }
  void toggle_focus(Window&, Context<Shell>&) {}
  void toggle_fullsize(Window&, Context<Shell>&) {}
  void toggle_size(Window&, Context<Shell>&) {}
  void toggle_footer(Window&, Context<Shell>&) {}
  int presentation_state() const { return presentation; }
  bool compositor_places_window() const { return compositor; }
  // The name is recorded even when the action is refused. An empty result means it was accepted.
  std::optional<std::string> apply_menu_action(std::string_view name, Window&, Context<Shell>&) {
    steps.push_back(std::string(name));
    return refusal;
  }
  void set_status_text(std::string text, Context<Shell>&) { status = std::move(text); }
  // The stand-in answers for itself.
  friend Shell& root_shell(Shell& shell) { return shell; }
};
static_assert(RootShell<Shell>);

class RootTest : public ::testing::Test, public glaze::test::WindowTest {
 protected:
  // The order matters: the focus handle comes from the shell's context, and the window's builder
  // dereferences it and takes weak handles to the shell.
  void SetUp() override {
    shell = with([](App& app) { return app.new_entity<Shell>([](Context<Shell>&) { return Shell{}; }); });
    focus = with([&](App& app) { return shell.update(app, [](Shell&, Context<Shell>& cx) { return cx.focus_handle(); }); });
    open([this](Window&, App&) {
      // As the workspace's root takes them.
      auto root = glaze::div().id(glaze::ElementId::name("root")).track_focus(*focus).size_full();
      add_root_actions<Shell>(root, shell.downgrade());
      add_root_pointer<Shell>(root, shell.downgrade());
      return glaze::into_any_element(std::move(root));
    });
  }
  template <typename F>
  auto run(F&& f) {
    // Enters the window first and the shell inside it, so that f gets the shell, the window and
    // the context together. Its result is passed back out.
    return update_window([&](Window& window, App& app) {
      return shell.update(app, [&](Shell& s, Context<Shell>& cx) { return f(s, window, cx); });
    });
  }
  std::vector<std::string> back() {
    return run([](Shell& s, Window& window, Context<Shell>& cx) {
      // Clearing first makes the result the steps of this one call, so an empty list means that
      // the shell itself was asked to do nothing.
      s.steps.clear();
      go_back(s, window, cx);
      return s.steps;
    });
  }
  glaze::Entity<Shell> shell;
  std::optional<glaze::FocusHandle> focus;
};

// Several things are open at once, and each call of back() must close just the front one and leave
// the others for later calls.
TEST_F(RootTest, TheBackStepLeavesOneThingAtATime) {
  auto terminal = with([](App& app) {
    return app.new_entity<workspace::TerminalWorkspace>([](workspace::TerminalWorkspace::Cx& cx) {
      return workspace::TerminalWorkspace::create({.default_directory = "/tmp"}, nullptr, cx);
    });
  });
  run([&](Shell& s, Window& window, Context<Shell>& cx) {
    s.terminal = terminal;
    terminal.update(cx.app(), [&](workspace::TerminalWorkspace& t, workspace::TerminalWorkspace::Cx& tcx) {
      t.set_presentation(true, false, tcx);
      (void)t.handle_action(t.owner_for("terminal.workspace.actions", tcx.app()), &window, tcx);
    });
    s.overlay = true;
    s.chooser = true;
    return 0;
  });
  // The overlay goes first, and the check after it shows that the actions menu beneath is still
  // open.
  EXPECT_EQ(back(), std::vector<std::string>{"overlay"});
  EXPECT_TRUE(with([&](App& app) { return terminal.read(app).actions_menu_open(); }));
  EXPECT_EQ(back(), std::vector<std::string>{});  // the actions menu closed, nothing else
  EXPECT_FALSE(with([&](App& app) { return terminal.read(app).actions_menu_open(); }));
  EXPECT_EQ(back(), std::vector<std::string>{"chooser"});
  // With nothing left to close, the general back step runs.
  EXPECT_EQ(back(), std::vector<std::string>{"back"});
  // In system mode a view that can go back takes the step instead of the general one.
  run([](Shell& s, Window&, Context<Shell>&) { return s.mode = kSystemMode, s.system_back_view = true; });
  EXPECT_EQ(back(), std::vector<std::string>{"system"});
  // The system view could still go back, but an open launcher menu comes before it and sends the
  // step to the general back.
  run([](Shell& s, Window&, Context<Shell>&) { return s.launcher = true; });
  EXPECT_EQ(back(), std::vector<std::string>{"back"});
}

TEST_F(RootTest, TheMiddleButtonMovesOnlyAFramedWindowAndTheRightOneOpensModesOnlyUnframed) {
  struct Case {
    int presentation;
    bool compositor;
    bool moves, modes;
  };
  // State 0 has no frame and gives the modes menu, and state 2 is framed and can be moved. In the
  // last case the compositor places the window, and neither button does anything.
  for (const auto& c : {Case{0, false, false, true}, Case{2, false, true, false}, Case{4, true, false, false}}) {
    // Cleared for each case, so that the count below covers this click alone.
    native->operations.clear();
    auto [moved, modes, steps] = run([&](Shell& s, Window& window, Context<Shell>& cx) {
      s.presentation = c.presentation;
      s.compositor = c.compositor;
      s.steps.clear();
      const bool m = on_root_mouse_down(s, window);
      const bool r = on_root_right_click(s, window, cx);
      return std::tuple{m, r, s.steps};
    });
    EXPECT_EQ(moved, c.moves) << c.presentation;
    // Ties the returned value to the effect: true must go with exactly one move started on the
    // native window, false with none.
    EXPECT_EQ(moved, std::count(native->operations.begin(), native->operations.end(), "start_window_move") == 1);
    EXPECT_EQ(modes, c.modes) << c.presentation;
    EXPECT_EQ(steps, c.modes ? std::vector<std::string>{"modes"} : std::vector<std::string>{});
  }
  // A refusal of the modes menu becomes the status text.
  auto status = run([](Shell& s, Window& window, Context<Shell>& cx) {
    // The loop left the state at 4, where the right click does nothing, so it is set back to 0 to
    // reach the menu action and its refusal.
    s.presentation = 0;
    s.refusal = "No modes here.";
    (void)on_root_right_click(s, window, cx);
    return s.status;
  });
  EXPECT_EQ(status, "No modes here.");
}

}  // namespace root_listeners_test
}  // namespace
}  // namespace halvo::terminal::root
