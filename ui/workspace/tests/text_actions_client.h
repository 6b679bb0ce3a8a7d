#pragma once
// The assistive-technology client the workspace's program tests drive the running window with
// (tests/text_actions_atspi.py, which the test target names as HALVO_TEXT_ACTIONS_CLIENT): each
// step is "verb:argument" ("press:Sign in", "label:Saved links loaded", "set:Field=text"), and the
// client exits 0 once every step held within `deadline`.
//
//   auto said = text_actions::run(program, bus, {"label:Quit again to close without saving drafts."});
//   EXPECT_EQ(said.exit_code, 0) << said.out << said.err;

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::workspace::text_actions {

inline halvo::testing::ProgramRun run(const halvo::testing::WorkspaceProgram& program,
                                      const halvo::testing::SessionBus& bus, std::vector<std::string> steps,
                                      std::chrono::seconds deadline = std::chrono::seconds(60)) {
  std::vector<std::string> args{HALVO_TEXT_ACTIONS_CLIENT, "halvo-glaze", std::to_string(deadline.count())};
  args.insert(args.end(), std::make_move_iterator(steps.begin()), std::make_move_iterator(steps.end()));
  return halvo::testing::run_program(
      "/usr/bin/python3", {.args = std::move(args),
                           .env = {{"DISPLAY", program.display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                           .deadline = deadline + std::chrono::seconds(15)});
}

}  // namespace halvo::workspace::text_actions
