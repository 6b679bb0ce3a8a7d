// The worker with a real headless Chromium on the loopback fixture site.
#include <dirent.h>
#include <openssl/sha.h>

#include <array>
#include <fstream>
#include <optional>
#include <set>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "glaze/image/image_decoding.h"
#include "platform/linux_web/tests/browser_fixture.h"
#include "testing/wait_for.h"

namespace halvo::linux_web {
namespace {
namespace worker_test {

using halvo::testing::wait_for;
using namespace std::chrono_literals;

std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string hex;
  for (unsigned char b : digest) hex += fmt::format("{:02x}", b);
  return hex;
}

// Processes whose command line names `needle`.
std::vector<pid_t> processes_naming(const std::string& needle) {
  std::vector<pid_t> found;
  DIR* proc = ::opendir("/proc");
  while (dirent* entry = proc ? ::readdir(proc) : nullptr) {
    pid_t pid = std::atoi(entry->d_name);
    if (pid <= 0) continue;
    std::string cmdline = testing::read_text("/proc/" + std::string(entry->d_name) + "/cmdline");
    if (cmdline.find(needle) != std::string::npos) found.push_back(pid);
  }
  if (proc) ::closedir(proc);
  return found;
}

std::vector<std::string> profiles_in(const std::string& folder) {
  std::vector<std::string> found;
  std::error_code ec;
  for (auto& entry : std::filesystem::directory_iterator(folder, ec))
    if (entry.path().filename().string().starts_with("page-")) found.push_back(entry.path());
  return found;
}

class Worker : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing::have_chromium()) GTEST_SKIP() << "Chromium (/usr/bin/chromium) is not installed; scripts/setup installs it";
    ASSERT_TRUE(site_.ok()) << "the fixture site did not start";
  }
  Result<WebRenderer> open(const std::string& url, std::string policy = "browser") {
    return launch({.url = url, .policy = std::move(policy)}, home_.launch());
  }
  static bool settled(const WebRenderer& r) {
    auto s = snapshot(r);
    return !s.loading && (s.ready || s.error);
  }
  void click(const WebRenderer& r, double x, double y, int count = 1) {
    for (const char* type : {"mousePressed", "mouseReleased"}) {
      json::Value params = json::Value::object({{"type", type}, {"x", x}, {"y", y}, {"button", "left"},
                                                {"buttons", std::string_view(type) == "mousePressed" ? 1 : 0},
                                                {"clickCount", count}});
      ASSERT_TRUE(send_input(r, "Input.dispatchMouseEvent", std::move(params)));
    }
  }

  testing::FixtureSite site_;
  testing::WorkerHome home_;
};

TEST_F(Worker, LoadsThePageAndSendsEachDistinctImageOnce) {
  auto renderer = open(site_.a("/plain"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(snapshot(*renderer).loading);
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s)) << snapshot(*renderer).error.value_or("");
  auto shown = snapshot(*renderer);
  EXPECT_TRUE(shown.ready);
  EXPECT_EQ(shown.title, "Plain");
  EXPECT_EQ(shown.url, site_.a("/plain"));
  auto frame = glaze::decode_raster_frames(*shown.frame, glaze::ImageFormat::Png);
  ASSERT_TRUE(frame) << frame.error().message;
  EXPECT_EQ(frame->width, 800u);
  EXPECT_EQ(frame->height, 600u);
  EXPECT_EQ(frame->pixels.size(), 800u * 600u * 4u);

  // A still page brings no further image: the same picture reaches the workspace only once.
  std::set<const void*> frames;
  auto until = std::chrono::steady_clock::now() + 1500ms;
  while (std::chrono::steady_clock::now() < until) {
    frames.insert(snapshot(*renderer).frame.get());
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(frames.size(), 1u);
}

// A page that changes on its own, with no input, resize or navigation to say so, is shown as
// it changes: the page's own paint brings the next image.
TEST_F(Worker, APageThatChangesByItselfIsShownChanged) {
  auto renderer = open(site_.a("/later"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  auto middle = [&]() -> std::optional<std::array<std::uint8_t, 3>> {
    auto s = snapshot(*renderer);
    if (!s.frame) return std::nullopt;
    auto frame = glaze::decode_raster_frames(*s.frame, glaze::ImageFormat::Png);
    if (!frame || frame->pixels.empty()) return std::nullopt;
    const std::size_t at = (std::size_t(frame->height / 2) * frame->width + frame->width / 2) * 4;
    return std::array<std::uint8_t, 3>{frame->pixels[at], frame->pixels[at + 1], frame->pixels[at + 2]};
  };
  // The decoded pixels are blue, green, red, alpha.
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s)) << snapshot(*renderer).error.value_or("");
  EXPECT_TRUE(wait_for([&] {
    auto pixel = middle();
    return pixel && (*pixel)[2] > 200 && (*pixel)[0] < 60;
  }, 30s)) << "the page's own change never reached an image";
}

// Every viewport asked for is the one the next images have, however closely a resize follows
// the captures of the one before (the window narrowing for a mode and widening again), hidden
// or shown.
TEST_F(Worker, ImagesFollowEveryViewport) {
  auto renderer = open(site_.a("/plain"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s)) << snapshot(*renderer).error.value_or("");
  struct Step {
    std::uint32_t width;
    bool hidden_between;  // hidden before the resize, shown again after it
    std::chrono::milliseconds pause;  // before the resize, while captures go on
  };
  const Step steps[] = {{1311, false, 0ms},   {730, true, 1000ms}, {1311, false, 1000ms}, {730, false, 300ms},
                        {1311, false, 300ms}, {730, true, 0ms},    {1311, true, 500ms},   {180, false, 130ms},
                        {1311, false, 250ms}};
  for (const Step& step : steps) {
    std::this_thread::sleep_for(step.pause);
    if (step.hidden_between) { ASSERT_TRUE(set_visible(*renderer, false)); }
    {
      auto locked = renderer->lock();
      ASSERT_TRUE(send_resize_locked(*renderer, locked.state, step.width, 775, 1));
    }
    if (step.hidden_between) { ASSERT_TRUE(set_visible(*renderer, true)); }
    EXPECT_TRUE(wait_for([&] {
      auto s = snapshot(*renderer);
      if (!s.frame) return false;
      auto size = glaze::read_image_size(*s.frame);
      return size && size->width == step.width && size->height == 775;
    }, 15s)) << "no image " << step.width << " px wide";
  }
}

// A page hidden (whose picture the workspace then drops) and shown again at the same size, with
// nothing on it changed, is drawn again: its first image once shown comes even though it matches
// the last one sent.
TEST_F(Worker, APageShownAgainUnchangedGetsItsPictureBack) {
  auto renderer = open(site_.a("/plain"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s)) << snapshot(*renderer).error.value_or("");
  for (int round = 0; round < 3; ++round) {
    ASSERT_TRUE(set_visible(*renderer, false));
    EXPECT_EQ(snapshot(*renderer).frame, nullptr);
    ASSERT_TRUE(set_visible(*renderer, true));
    EXPECT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 15s)) << "no picture after showing " << round;
  }
}

TEST_F(Worker, ACookieTheBrowserRejectsEndsThePage) {
  auto renderer = open(site_.a("/plain"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s));
  // Neither an address nor a domain: the browser refuses it, and the faulty command ends the
  // worker with a final error instead of a note beside a live page.
  WebCommand cookie;
  cookie.add("kind", "cookie").add("cookie", json::Value::object({{"name", "a"}, {"value", "b"}}));
  ASSERT_TRUE(renderer->send(cookie));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).error.has_value(); }, 10s));
  EXPECT_FALSE(snapshot(*renderer).ready);
  EXPECT_FALSE(snapshot(*renderer).loading);
  EXPECT_FALSE(snapshot(*renderer).input_error);
}

TEST_F(Worker, DocumentPolicy) {
  struct Case {
    std::string url;
    std::string policy;
    std::optional<std::string> error;
    std::string title;
  };
  const Case cases[] = {
      {site_.a("/octet"), "browser", "This content type cannot be displayed safely in this view.", ""},
      {site_.a("/octet-redirect"), "browser", std::nullopt, "Plain"},
      {site_.a("/untyped"), "browser", "This content type cannot be displayed safely in this view.", ""},
      {site_.a("/attachment"), "paper", "Downloads cannot open in this view.", ""},
      {site_.a("/missing"), "browser", "The page returned HTTP 404.", ""},
      // The image from the other origin loads (the page's title says so), the link is blocked.
      {site_.a("/follow"), "project", "Navigation outside this view\u2019s origin was blocked.", "loaded 1"},
  };
  for (const auto& c : cases) {
    auto renderer = open(c.url, c.policy);
    ASSERT_TRUE(renderer) << renderer.error().message;
    ASSERT_TRUE(set_visible(*renderer, true));
    ASSERT_TRUE(wait_for([&] {
      auto s = snapshot(*renderer);
      return c.error ? s.error.has_value() : s.ready && s.title == c.title;
    }, 30s)) << c.url << ": " << snapshot(*renderer).error.value_or("(no error)");
    auto s = snapshot(*renderer);
    EXPECT_EQ(s.error, c.error) << c.url;
    EXPECT_EQ(s.title, c.title) << c.url;
  }
}

TEST_F(Worker, APageThatNeverLoadsEndsAtTheDeadline) {
  auto renderer = open(site_.a("/never"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  // The worker's 30-second deadline counts from the navigation, after Chromium has started,
  // which alone can take many seconds on a busy machine: give up only far beyond both.
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).error.has_value(); }, 150s));
  EXPECT_EQ(snapshot(*renderer).error, "The page did not finish before the observation deadline. Reload to retry.");
  EXPECT_FALSE(snapshot(*renderer).loading);
}

TEST_F(Worker, TextInputEditsAndSelection) {
  auto renderer = open(site_.a("/page"));
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s));
  click(*renderer, 50, 120);  // the textarea
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).text_input != nullptr; }, 10s));
  ASSERT_TRUE(send_edit_command(*renderer, std::nullopt, "a\U0001F600b", false, std::nullopt));
  ASSERT_TRUE(wait_for([&] {
    auto s = snapshot(*renderer);
    return s.text_input && s.text_input->text == "a\U0001F600b";
  }, 10s));
  auto observed = *snapshot(*renderer).text_input;
  EXPECT_EQ(observed.version, sha256_hex("a\U0001F600b"));
  EXPECT_EQ(observed.start, 4u);  // UTF-16 units
  EXPECT_EQ(observed.end, 4u);
  ASSERT_TRUE(observed.bounds);
  EXPECT_EQ((*observed.bounds)[0], 10);
  EXPECT_EQ((*observed.bounds)[1], 100);

  // An edit of the observed owner's text against `version`, sent under the lock that also
  // clears what the workspace holds: a frame arriving between the two would put the current
  // observation (or the last refusal) back.
  const auto replace_against = [&](const std::string& version, Range16 range) {
    auto locked = renderer->lock();
    locked->input_sequence += 1;
    WebCommand command;
    command.add("kind", "edit")
        .add("generation", locked->generation)
        .add("owner", observed.owner)
        .add("version", version)
        .add("input_sequence", locked->input_sequence)
        .add("range", json::Value(json::Value::Array{json::Value(range.start), json::Value(range.end)}))
        .add("text", "Z")
        .add("marked", false)
        .add("selected", json::Value(nullptr));
    const bool sent = static_cast<bool>(renderer->send(command));
    locked->text_input.reset();
    locked->input_error.reset();
    return sent;
  };

  // A replacement made against a text that has changed since is refused.
  ASSERT_TRUE(replace_against(sha256_hex("something else"), Range16{0, 1}));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).input_error.has_value(); }, 10s));
  EXPECT_EQ(snapshot(*renderer).input_error, "The editor text changed; replacement was refused.");
  // The refusal answers the last edit until another one comes, whatever frames follow it.
  std::this_thread::sleep_for(600ms);
  EXPECT_EQ(snapshot(*renderer).input_error, "The editor text changed; replacement was refused.");

  // With the current owner and version, the astral character (UTF-16 units 1 to 3) is replaced.
  ASSERT_TRUE(replace_against(observed.version, Range16{1, 3}));
  ASSERT_TRUE(wait_for([&] {
    auto s = snapshot(*renderer);
    return (s.text_input && s.text_input->text == "aZb") || s.input_error;
  }, 10s));
  EXPECT_EQ(snapshot(*renderer).input_error, std::nullopt);
  EXPECT_EQ(snapshot(*renderer).text_input ? snapshot(*renderer).text_input->text : "", "aZb");

  // A composition is marked in the page and in the observation, then committed.
  ASSERT_TRUE(send_edit_command(*renderer, std::nullopt, "ka", true, std::nullopt));
  ASSERT_TRUE(wait_for([&] {
    auto s = snapshot(*renderer);
    return (s.text_input && s.text_input->marked) || s.input_error;
  }, 10s)) << snapshot(*renderer).input_error.value_or("");
  auto composing = *snapshot(*renderer).text_input;
  EXPECT_EQ(composing.text, "aZkab");  // at the caret, after the replacement
  EXPECT_EQ(composing.marked, (std::pair<std::uint64_t, std::uint64_t>{2, 4}));
  ASSERT_TRUE(send_edit_command(*renderer, std::nullopt, "ka", false, std::nullopt));
  ASSERT_TRUE(wait_for([&] {
    auto s = snapshot(*renderer);
    return s.text_input && !s.text_input->marked && s.text_input->text == "aZkab";
  }, 10s)) << (snapshot(*renderer).text_input ? snapshot(*renderer).text_input->text : "(none)");

  // A double click selects a word, and the selection command reads it.
  click(*renderer, 30, 20, 2);
  std::uint64_t generation, sequence;
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).text_input == nullptr && snapshot(*renderer).ready; }, 5s));
  std::this_thread::sleep_for(300ms);
  {
    auto locked = renderer->lock();
    generation = locked->generation;
    sequence = locked->input_sequence;
    WebCommand command;
    command.add("kind", "selection").add("request", std::uint64_t{9}).add("generation", generation).add("input_sequence", sequence);
    ASSERT_TRUE(renderer->send(command));
  }
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).selection.has_value(); }, 10s));
  auto reply = *snapshot(*renderer).selection;
  EXPECT_EQ(reply.request, 9u);
  EXPECT_TRUE(reply.ok()) << reply.text();
  EXPECT_EQ(reply.text(), "Select");
}

TEST_F(Worker, SafeStartHugeWindowsAndCleanRelease) {
  // A json.py in the working folder would run as the worker's json module without -I.
  std::string folder = home_.path() + "/work";
  std::filesystem::create_directory(folder);
  std::ofstream(folder + "/json.py") << "import os\nos._exit(7)\n";
  home_.hand_over(folder);
  auto launch_in = home_.launch();
  launch_in.working_directory = folder;
  auto renderer = launch({.url = site_.a("/plain")}, launch_in);
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(set_visible(*renderer, true));
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).frame != nullptr; }, 30s)) << snapshot(*renderer).error.value_or("");

  // A window 5,000 logical pixels wide keeps its page: the viewport sent is clamped.
  {
    auto locked = renderer->lock();
    ASSERT_TRUE(send_resize_locked(*renderer, locked.state, 5000, 700, 1));
  }
  ASSERT_TRUE(wait_for([&] {
    auto s = snapshot(*renderer);
    if (!s.frame) return false;
    auto size = glaze::read_image_size(*s.frame);
    return size && size->width == 4096;
  }, 30s)) << snapshot(*renderer).error.value_or("");
  EXPECT_FALSE(snapshot(*renderer).error);

  auto profiles = profiles_in(home_.profiles());
  ASSERT_EQ(profiles.size(), 1u);
  ASSERT_FALSE(processes_naming("--user-data-dir=" + profiles[0]).empty());
  pid_t worker = *renderer->process_id();
  renderer->release();
  EXPECT_TRUE(wait_for([&] { return !testing::process_exists(worker); }, 20s));
  EXPECT_TRUE(wait_for([&] { return processes_naming("--user-data-dir=" + profiles[0]).empty(); }, 20s));
  // The profile goes once the reaper has seen the process group end, a moment after the last
  // browser process.
  EXPECT_TRUE(wait_for([&] { return profiles_in(home_.profiles()).empty(); }, 20s));
}

// As root Chromium will not start: the page says why, and the worker that ended with that word
// is reaped while the page still holds its renderer.
TEST_F(Worker, AsRootThePageSaysWhyAndLeavesNoZombie) {
  if (::geteuid() != 0) GTEST_SKIP() << "runs only as root";
  WorkerLaunch as_root = home_.launch();
  as_root.wrapper.clear();
  auto renderer = launch({.url = site_.a("/"), .policy = "browser"}, as_root);
  ASSERT_TRUE(renderer) << renderer.error().message;
  ASSERT_TRUE(renderer->process_id());
  pid_t worker = *renderer->process_id();
  ASSERT_TRUE(wait_for([&] { return snapshot(*renderer).error.has_value(); }, 30s));
  EXPECT_EQ(snapshot(*renderer).error, std::string(kRendererAsRoot));
  EXPECT_TRUE(wait_for([&] { return !testing::process_exists(worker); }, 20s));
  EXPECT_FALSE(renderer->process_id());
}

}  // namespace worker_test
}  // namespace
}  // namespace halvo::linux_web
