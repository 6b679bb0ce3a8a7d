// The terminal tray status from the focused pane's session and its latest capture.

#include "ui/workspace/joins/terminal.h"

#include <gtest/gtest.h>

namespace halvo::workspace {
namespace {
namespace terminal_tray_status_test {

using jux::capture::CommandPhase;
using jux::capture::CommandSnapshot;

// Builds a capture in which the process id and the foreground group are the same in every case, so
// a difference in status comes from the session, its status text, the command or the alternate
// screen.
std::shared_ptr<const terminal::CaptureSnapshot> tray_capture(std::string session, std::string status,
                                                          std::optional<CommandSnapshot> command,
                                                          bool alternate_screen = false) {
  auto c = std::make_shared<terminal::CaptureSnapshot>();
  c->session.id = std::move(session);
  c->session.status = std::move(status);
  c->session.process_id = 10;
  c->foreground_group = 10;
  c->command = std::move(command);
  c->alternate_screen = alternate_screen;
  return c;
}

// An empty phase with nothing queued describes a prompt that has not reported a command; `queued`
// alone can make a ready one count as active.
CommandSnapshot tray_command(bool ready, std::optional<CommandPhase> phase, std::uint64_t queued = 0) {
  CommandSnapshot c;
  c.ready = ready;
  c.phase = phase;
  c.queued = queued;
  return c;
}

TEST(TerminalTrayStatus, ActiveReadyOrUnavailable) {
  const std::optional<std::string> s1 = "s1";
  // Conditions outrank each other. A missing session, a missing capture or one of another session
  // gives unavailable, and so does an exited session even if its command still reads as running.
  // Within a running session, a ready command is active when its phase is running or something is
  // queued: two queued with no phase gives 1, none queued gives 0.
  struct Case {
    std::optional<std::string> session;
    std::shared_ptr<const terminal::CaptureSnapshot> capture;
    // The sentence is paired with a number: 0 for ready, 1 for active, 2 for unavailable.
    TrayStatus status;
  } cases[] = {
      {std::nullopt, nullptr, {std::string(kTerminalUnavailable), 2}},
      {s1, nullptr, {std::string(kTerminalUnavailable), 2}},
      // A capture of another session says nothing about the one shown.
      {s1, tray_capture("s2", "Running", tray_command(true, std::nullopt)), {std::string(kTerminalUnavailable), 2}},
      {s1, tray_capture("s1", "Running", tray_command(true, std::nullopt)), {std::string(kTerminalReady), 0}},
      {s1, tray_capture("s1", "Running", tray_command(true, CommandPhase::completed)), {std::string(kTerminalReady), 0}},
      {s1, tray_capture("s1", "Running", tray_command(true, CommandPhase::running)), {std::string(kTerminalActive), 1}},
      {s1, tray_capture("s1", "Running", tray_command(true, std::nullopt, 2)), {std::string(kTerminalActive), 1}},
      {s1, tray_capture("s1", "Running", tray_command(false, std::nullopt)), {std::string(kTerminalUnavailable), 2}},
      // A full-screen program reads its input even without command information.
      {s1, tray_capture("s1", "Running", std::nullopt, true), {std::string(kTerminalActive), 1}},
      {s1, tray_capture("s1", "Running", std::nullopt), {std::string(kTerminalUnavailable), 2}},
      {s1, tray_capture("s1", "Exited", tray_command(true, CommandPhase::running)), {std::string(kTerminalUnavailable), 2}},
  };
  for (const auto& c : cases) {
    // The cases have no names, so a failure is labelled with the capture's session and status. The
    // first two have no capture, which is why the pointer is tested before it is read.
    EXPECT_EQ(terminal_tray_status(c.session, c.capture), c.status)
        << (c.capture ? c.capture->session.id + "/" + c.capture->session.status : "no capture");
  }
}

}  // namespace terminal_tray_status_test
}  // namespace
}  // namespace halvo::workspace
