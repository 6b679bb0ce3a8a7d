/*
 * Checks when the retained project page may be shown and what exactly is asked of the display.
 * ScriptedDisplay offers a snapshot the test edits in place, records each request, and answers
 * with the set refusal, or nullopt for accepted. open_retained_project passes that answer back, or
 * its own message when it stops before asking.
 */
#include "ui/shell_tasks/project_open.h"

#include <gtest/gtest.h>

#include <vector>

namespace halvo::shell_tasks {
namespace {
namespace project_open_test {

struct ScriptedDisplay : ProjectDisplay {
  std::shared_ptr<display_runtime::DisplaySnapshot> current = std::make_shared<display_runtime::DisplaySnapshot>();
  std::vector<display::ShowView> shown;
  std::optional<std::string> refusal;
  std::shared_ptr<const display_runtime::DisplaySnapshot> snapshot() override { return current; }
  std::optional<std::string> submit_show(display::ShowView view) override {
    shown.push_back(std::move(view));
    return refusal;
  }
};

display::DisplaySession project_page() {
  return {.id = "v1", .project = "atlas", .url = "http://127.0.0.1:8123/atlas", .preset = display::DisplayPreset::portrait};
}

TEST(OpenRetainedProject, RefusesUntilAConnectedHelperRetainsAPage) {
  // An absent service gives the same message through a raw pointer and through an empty
  // shared_ptr.
  EXPECT_EQ(open_retained_project(static_cast<ProjectDisplay*>(nullptr)),
            "The candidate Display service is unavailable.");
  EXPECT_EQ(open_retained_project(std::shared_ptr<display_runtime::DisplayRuntime>()),
            "The candidate Display service is unavailable.");

  ScriptedDisplay display;
  display.current->state = display_runtime::RuntimeState::connected;
  EXPECT_EQ(open_retained_project(&display), "No retained project is registered.");

  display.current->projection.last_page = project_page();
  // A page is retained now, so the refusals below come from the connection state alone.
  for (auto state : {display_runtime::RuntimeState::starting, display_runtime::RuntimeState::reconnecting,
                     display_runtime::RuntimeState::stopped}) {
    display.current->state = state;
    EXPECT_EQ(open_retained_project(&display), "The exact candidate Display service is not connected.");
  }
  // None of the refusals above came from the display: submit_show was not reached.
  EXPECT_TRUE(display.shown.empty());
}

TEST(OpenRetainedProject, ShowsTheRetainedPageForFifteenMinutesAndPassesARefusalOn) {
  ScriptedDisplay display;
  display.current->state = display_runtime::RuntimeState::connected;
  display.current->projection.last_page = project_page();
  EXPECT_EQ(open_retained_project(&display), std::nullopt);
  ASSERT_EQ(display.shown.size(), 1u);
  // 900 is the fifteen minutes in seconds, 15 * 60.
  EXPECT_EQ(display.shown[0], (display::ShowView{"http://127.0.0.1:8123/atlas", "atlas", display::DisplayPreset::portrait, 900}));

  // The scripted display records a request even when it refuses it; only the returned text
  // changes.
  display.refusal = "The Display request queue is full.";
  EXPECT_EQ(open_retained_project(&display), "The Display request queue is full.");
}

}  // namespace project_open_test
}  // namespace
}  // namespace halvo::shell_tasks
