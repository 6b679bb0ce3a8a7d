// Dictation outside Chat in the program as a user runs it: `halvo-glaze` on a private Xvfb with
// Mesa's software Vulkan, ALSA's paced test device as the microphone speaking words espeak-ng
// said, the speech stand-in recognising them, and the desktop-portal stand-in on a private
// session bus delivering the dictation shortcut. With the Search bar's composer holding the keys,
// the shortcut dictates into it: the words show in the bar and reach its saved draft; once the
// recording ends it is cleaned up and the draft stays, so the next press starts a new dictation
// there.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include <signal.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include "foundation/child_process.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/spoken_words.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::workspace {
namespace {
namespace field_dictation_x11_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::size_t count_below(const fs::path& dir, const std::string& suffix) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().ends_with(suffix)) ++n;
  return n;
}

std::size_t count_prefixed(const fs::path& dir, const std::string& prefix) {
  std::size_t n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && it->path().filename().string().starts_with(prefix)) ++n;
  return n;
}

std::string listing(const fs::path& dir) {
  std::string out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
    out += it->path().string() + "\n";
  return out;
}

// Presses a shortcut of the portal stand-in, as the desktop does when its keys are pressed.
bool activate(const char* shortcut) {
  sd_bus* bus = nullptr;
  if (sd_bus_open_user(&bus) < 0) return false;
  sd_bus_error error = SD_BUS_ERROR_NULL;
  const int rc = sd_bus_call_method(bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                    "org.halvo.PortalStandIn", "Activate", &error, nullptr, "s", shortcut);
  sd_bus_error_free(&error);
  sd_bus_flush_close_unref(bus);
  return rc >= 0;
}

class FieldDictationInTheProgram : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(bus.running()); }
  void TearDown() override {
    if (speech_server > 0) {
      ::kill(speech_server, SIGTERM);
      (void)wait_child(speech_server, 5s);
    }
  }
  // The microphone speaks `words` and then keeps silent for a minute and a half, so the
  // recording runs until it is stopped; the speech stand-in recognises them as `heard`.
  void speak(const std::string& words, const std::string& heard) {
    halvo::testing::speak_to_program(home, {.words = words, .heard = heard, .silence_after = 90},
                                     speech_server);
  }

  pid_t speech_server = -1;
  halvo::testing::SessionBus bus;
  halvo::testing::TempDir home;
};

TEST_F(FieldDictationInTheProgram, TheDictationShortcutDictatesIntoTheSearchBar) {
  const auto answers = home.write("portal/answers.json", R"({"interfaces": ["GlobalShortcuts"]})");
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, answers}, "org.freedesktop.portal.Desktop"));
  ASSERT_NO_FATAL_FAILURE(speak("hello world", "Hello world"));
  halvo::testing::WorkspaceProgram program({.root = home.path(),
                                            .args = {"--mode", "files"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 300s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const std::string calls = fs::path(answers).parent_path() / "calls.jsonl";
  ASSERT_TRUE(halvo::testing::wait_for([&] { return read_text(calls).find("BindShortcuts") != std::string::npos; }, 60s))
      << read_text(calls) << program.errors();

  // The window has the keys, which its Search bar holds after the start.
  program.key("shift");
  ASSERT_TRUE(activate("halvo-voice"));
  EXPECT_TRUE(program.window_shows("Hello world", "field-dictated", 90s)) << program.errors();
  // The Search bar's draft holds the words, saved as the program saves its drafts.
  const fs::path retained = program.state() / "Recovery" / "retained-state.json";
  EXPECT_TRUE(halvo::testing::wait_for([&] { return read_text(retained).find("Hello world") != std::string::npos; }, 60s, 300ms))
      << read_text(retained) << program.errors();

  // A second press ends the recording, with nothing to say of it; the draft is saved and then
  // the recording goes.
  std::string shown;
  const auto shows_stop = [&] {
    shown = program.window_text("field-dictation-stop");
    return shown.find("Stop") != std::string::npos;
  };
  // Recording on until the press: nothing of the recording failed.
  EXPECT_TRUE(shows_stop()) << shown;
  EXPECT_EQ(shown.find("typed-draft"), std::string::npos) << shown;
  ASSERT_TRUE(activate("halvo-voice"));
  EXPECT_TRUE(halvo::testing::wait_for([&] { return !shows_stop(); }, 120s, 500ms)) << program.errors();
  EXPECT_NE(shown.find("Hello world"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("typed-draft"), std::string::npos) << shown;
  const fs::path recordings = program.state() / "Dictation";
  const auto retained_files = [&] { return count_below(recordings, ".wav") + count_prefixed(recordings, "halvo-dictation-"); };
  EXPECT_TRUE(halvo::testing::wait_for([&] { return retained_files() == 0; }, 90s, 300ms))
      << program.window_text("field-dictation-retained") << listing(recordings) << program.errors();
  EXPECT_NE(read_text(retained).find("Hello world"), std::string::npos) << read_text(retained);
  // Nothing of it is retained any more: the next press starts a new dictation for the same
  // field, with its Stop in the bar, where a recording kept back would be refused until its
  // draft was saved.
  std::optional<std::chrono::steady_clock::time_point> pressed;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        if (shows_stop()) return true;
        if (!pressed || std::chrono::steady_clock::now() - *pressed > 5s) {
          (void)activate("halvo-voice");
          pressed = std::chrono::steady_clock::now();
        }
        return false;
      },
      120s, 1s))
      << program.window_text("field-dictation-again") << listing(recordings) << program.errors();

  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

}  // namespace field_dictation_x11_test
}  // namespace
}  // namespace halvo::workspace
