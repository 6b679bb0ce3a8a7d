/*
 * Runs the handler of a finished native command against a fake panel and a fake host that record
 * what reaches them. The handler acts only when the event's identity equals the panel's and the
 * host is not quitting, and its return value says whether it did. An applied event puts its text
 * in the host's notice, and shows the panel again, in the event's mode, only if asked to.
 */
#include "ui/workspace/native_command_events.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace halvo::workspace {
namespace {
namespace native_command_events_test {

struct FakePanel : NativeCommandsHandle {
  std::uint64_t identity = 7;
  std::vector<std::uint8_t> shown;
  std::uint64_t command_identity() const override { return identity; }
  void show(std::uint8_t mode) override { shown.push_back(mode); }
};

struct FakeHost : NativeCommandHost {
  bool closing = false;
  std::optional<std::string> notice;
  int redraws = 0;
  bool quitting() const override { return closing; }
  void show_notice(std::string text) override {
    notice = std::move(text);
    // Counted with the notice, so one redraw means the notice was shown exactly once.
    ++redraws;
  }
};

TEST(NativeCommandEvents, ShowsTheCurrentCommandsResultAndReopensOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::uint64_t event_identity;
    bool reopen;
    bool quitting;
    bool applied;
    std::vector<std::uint8_t> shown;
  };
  const Case cases[] = {
      {"current, no reopen", 7, false, false, true, {}},
      {"current, reopen in its mode", 7, true, false, true, {2}},
      {"replaced by a newer command", 6, true, false, false, {}},
      {"arrives while quitting", 7, true, true, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // New fakes for each case, so no notice or shown mode carries over.
    FakePanel panel;
    FakeHost host;
    host.closing = c.quitting;
    const NativeCommandFinished event{"Window arrangement verified.", c.event_identity, 2, c.reopen};
    EXPECT_EQ(handle_native_command_finished(event, panel, host), c.applied);
    EXPECT_EQ(panel.shown, c.shown);
    if (c.applied) {
      EXPECT_EQ(host.notice, "Window arrangement verified.");
      EXPECT_EQ(host.redraws, 1);
    } else {
      EXPECT_EQ(host.notice, std::nullopt);
      EXPECT_EQ(host.redraws, 0);
    }
  }
}

}  // namespace native_command_events_test
}  // namespace
}  // namespace halvo::workspace
