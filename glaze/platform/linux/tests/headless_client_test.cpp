// The headless back end: its fixed answers and errors, and its loop: start-up work, timers
// awaited on the main thread, quit and the quit callback.

#include "glaze/platform/linux/headless_client.h"

#include <gtest/gtest.h>

#include <map>

#include "glaze/platform/linux/backend_choice.h"

namespace glaze::linux_platform {
namespace {
namespace headless_client_test {

using namespace std::chrono_literals;

LinuxCommonOptions small() {
  LinuxCommonOptions options;
  options.workers = 2;
  return options;
}

// Its methods do nothing, so the error expected when it is passed must come from the client
// itself.
struct NoopInitializer final : NativeInitializer {
  halvo::Status initialize(WindowId, const RawWindowHandle&, const RawDisplayHandle&) override { return {}; }
  void abort(WindowId) override {}
  void window_closed(WindowId) override {}
};

// Which error comes back depends on the options alone: the same empty handle is refused once
// without an initializer and once with one. The whole text is compared, so rewording either
// message breaks this test.
TEST(LinuxPlatformHeadlessClientAnswers, RefusesWindowsWithExactErrors) {
  HeadlessClient client(small());
  WindowOptions plain;
  auto refused = client.open_window(AnyWindowHandle{}, plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "neither DISPLAY nor WAYLAND_DISPLAY is set. You can run in headless mode");
  WindowOptions with_initializer;
  with_initializer.native_initializer = std::make_shared<NoopInitializer>();
  refused = client.open_window(AnyWindowHandle{}, with_initializer);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "native initializer requires real handles; headless backend has none");
}

TEST(LinuxPlatformHeadlessClientAnswers, FixedAnswersOfTheDisplaylessBackEnd) {
  HeadlessClient client(small());
  EXPECT_EQ(client.compositor_name(), "headless");
  EXPECT_TRUE(client.displays().empty());
  EXPECT_EQ(client.primary_display(), nullptr);
  EXPECT_FALSE(client.active_window());
  EXPECT_FALSE(client.window_stack());
  EXPECT_FALSE(client.screen_capture_supported());
  EXPECT_FALSE(client.should_auto_hide_scrollbars());
  // Written first so that the empty read shows the item was not kept, rather than that nothing had
  // been written.
  client.write_to_clipboard(ClipboardItem{{ClipboardString{"text", std::nullopt}}});
  EXPECT_FALSE(client.read_from_clipboard());
  auto layout = client.keyboard_layout();
  EXPECT_EQ(layout->id(), "unknown");
  EXPECT_EQ(layout->name(), "unknown");
  // No layout is known, so control+a must come back as control+a.
  Keystroke stroke{Modifiers{.control = true}, "a", std::nullopt};
  EXPECT_EQ(client.keyboard_mapper()->map_key_equivalent(stroke), stroke);
  // The result must be ready at once, since this test never runs the loop that could finish it
  // later.
  auto scheme = client.register_url_scheme("halvo");
  ASSERT_TRUE(scheme.is_ready_value());
  auto app_path = client.app_path();
  ASSERT_TRUE(app_path);
  EXPECT_TRUE(app_path->is_absolute());
  // Before any menus are set the answer is an empty list, not an absent one.
  ASSERT_TRUE(client.get_menus());
  EXPECT_TRUE(client.get_menus()->empty());
  client.set_menus({Menu{"File", {}}, Menu{"Edit", {}}}, nullptr);
  auto menus = client.get_menus();
  ASSERT_EQ(menus->size(), 2u);
  EXPECT_EQ((*menus)[0].name, "File");
  EXPECT_EQ((*menus)[1].name, "Edit");
}

// The launch callback runs before the loop takes up queued work, so "launch" precedes a task
// spawned earlier. The task spawned during launch comes behind that one and ends the run through
// its timer.
TEST(LinuxPlatformHeadlessClientLoop, RunsStartupWorkTimersAndQuitCallbackOnce) {
  HeadlessClient client(small());
  std::vector<std::string> events;
  int first_quit_calls = 0;
  int quit_calls = 0;
  client.on_quit([&] { ++first_quit_calls; });
  client.on_quit([&] { ++quit_calls; });  // replaces the first
  auto foreground = client.foreground_executor();
  auto background = client.background_executor();
  // Spawning only queues the step. All the steps that touch the events run on the main thread, so
  // the vector needs no lock.
  foreground.spawn([&] { events.push_back("queued before run"); }).detach();
  client.run([&] {
    events.push_back("launch");
    foreground
        .spawn([&, background]() -> Future<void> {
          // The coroutine suspends here and leaves the loop free. As a foreground task it must
          // resume on the main thread, whichever thread the delay elapsed on.
          co_await background.timer(20ms);
          events.push_back(client.dispatcher()->is_main_thread() ? "timer on main" : "timer elsewhere");
          // Without this quit, run would not return and the checks below would never be reached.
          client.quit();
        })
        .detach();
  });
  EXPECT_EQ(events, (std::vector<std::string>{"launch", "queued before run", "timer on main"}));
  EXPECT_EQ(first_quit_calls, 0);
  EXPECT_EQ(quit_calls, 1);
}

// A quit asked for inside the launch callback must be remembered until the loop starts. If it were
// lost, nothing here would wake the loop and the test would hang rather than fail. The quit
// callback still runs once.
TEST(LinuxPlatformHeadlessClientLoop, QuitDuringStartupEndsRunBeforeWaiting) {
  HeadlessClient client(small());
  int quit_calls = 0;
  client.on_quit([&] { ++quit_calls; });
  client.run([&] { client.quit(); });
  EXPECT_EQ(quit_calls, 1);
}

TEST(LinuxPlatformHeadlessClientLoopDeathTest, SecondRunStopsTheProcess) {
  // This style starts the test binary afresh for the child instead of going on from a bare fork,
  // which is risky in a process that has already started threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The block runs in the child process, so the client is built there. The first run returns
  // normally, and only the second may end the process with this message.
  EXPECT_DEATH(
      {
        HeadlessClient client(small());
        client.run([&] { client.quit(); });
        client.run([] {});
      },
      "App is already running");
}

// With both display variables set, Wayland wins over X11: wayland-0 and :0 give Wayland. With no
// variables at all the choice is headless.
TEST(LinuxPlatformBackendChoice, FollowsTheEnvironmentRules) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    BackendName expected;
  } cases[] = {
      {{{"KIV_HEADLESS", ""}, {"DISPLAY", ":0"}, {"WAYLAND_DISPLAY", "wayland-0"}}, BackendName::Headless},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ":0"}}, BackendName::X11},
      {{{"WAYLAND_DISPLAY", "wayland-0"}, {"DISPLAY", ":0"}}, BackendName::Wayland},
      {{}, BackendName::Headless},
      {{{"WAYLAND_DISPLAY", ""}, {"DISPLAY", ""}}, BackendName::Headless},
  };
  for (const auto& c : cases) {
    // Reads the case's map instead of the process environment, so the outcome does not depend on
    // the machine. An unset variable is reported as nullopt, distinct from one that is set.
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(choose_backend(lookup), c.expected);
  }
}

// The encoding and the modifier are dropped and the underscore becomes a hyphen: fr_FR.UTF-8 gives
// fr-FR and sr_RS@latin gives sr-RS. LANGUAGE is a colon-separated list that goes before LANG, so
// pt_BR:pt gives pt-BR; a lone colon holds no candidate and LANG is used. With nothing set the
// answer is en-US.
TEST(LinuxPlatformLocale, FirstCandidateOfTheLocaleVariables) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    const char* expected;
  } cases[] = {
      {{{"LC_ALL", ""}, {"LANG", "fr_FR.UTF-8"}}, "fr-FR"},
      {{{"LANGUAGE", "pt_BR:pt"}, {"LANG", "de_DE.UTF-8"}}, "pt-BR"},
      {{{"LANGUAGE", ":"}, {"LANG", "de_DE.UTF-8"}}, "de-DE"},
      {{{"LC_MESSAGES", "sr_RS@latin"}}, "sr-RS"},
      {{}, "en-US"},
  };
  for (const auto& c : cases) {
    auto lookup = [&](const char* name) -> std::optional<std::string> {
      auto it = c.env.find(name);
      if (it == c.env.end()) return std::nullopt;
      return it->second;
    };
    EXPECT_EQ(user_locale(lookup), c.expected);
  }
}

}  // namespace headless_client_test
}  // namespace
}  // namespace glaze::linux_platform
