#include "domain/window_actions/compositor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testing/temp_dir.h"

namespace halvo::window_actions {
namespace {
namespace compositor_test {

// Puts the hyprctl stand-in first on PATH, answering from a private directory.
class HyprctlStandIn {
 public:
  // The link is named hyprctl because the code under test starts the program by that bare name and
  // finds it through PATH.
  HyprctlStandIn() {
    std::filesystem::create_directory(bin_ / "bin");
    std::filesystem::create_symlink(HALVO_HYPRCTL_STAND_IN, bin_ / "bin/hyprctl");
    old_path_ = std::getenv("PATH") ? std::getenv("PATH") : "";
    // The old PATH stays behind the new entry, so other programs can still be found.
    setenv("PATH", (bin_ / "bin" + ":" + old_path_).c_str(), 1);
    setenv("HYPRCTL_STAND_IN_ANSWERS", answers_.path().c_str(), 1);
    // The value is not looked at; being set is enough for the probe to go on and ask.
    setenv("HYPRLAND_INSTANCE_SIGNATURE", "stand-in", 1);
  }
  ~HyprctlStandIn() {
    setenv("PATH", old_path_.c_str(), 1);
    unsetenv("HYPRCTL_STAND_IN_ANSWERS");
    unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  }

  // An answer is a file named after the call. A non-zero status goes into a second file beside it;
  // status 0 writes none.
  void answer(const std::string& name, const std::string& output, int status = 0) {
    answers_.write(name, output);
    if (status != 0) answers_.write(name + ".status", std::to_string(status));
  }
  std::string calls() const {
    std::ifstream in(answers_ / "calls");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

 private:
  testing::TempDir bin_;
  testing::TempDir answers_;
  std::string old_path_;
};

// The arguments joined by underscores, which is how an answer is matched to its call.
constexpr const char* kRounding = "getoption_decoration:rounding_-j";

// The third case repeats the good answer with exit status 1, so only the status makes it false.
// The others vary the number's type, its key or the shape of the text.
TEST(WindowActionsCornerProbe, SquareOnlyForTheIntegerZero) {
  const struct {
    std::string output;
    int status;
    bool square;
  } cases[] = {
      {R"({"option":"decoration:rounding","int":0,"set":true})", 0, true},
      {R"({"option":"decoration:rounding","int":8,"set":true})", 0, false},
      {R"({"option":"decoration:rounding","int":0,"set":true})", 1, false},
      {R"({"option":"decoration:rounding","int":0.0})", 0, false},
      {R"({"int":"0"})", 0, false},
      {R"({"float":0})", 0, false},
      {"rounding: 0", 0, false},
      {"[0]", 0, false},
  };
  for (const auto& c : cases) {
    // A new fixture for each case starts an empty log, so exactly one call is expected each time.
    HyprctlStandIn hyprctl;
    hyprctl.answer(kRounding, c.output, c.status);
    EXPECT_EQ(probe_square_corners(), c.square) << c.output << " status " << c.status;
    EXPECT_EQ(hyprctl.calls(), "getoption decoration:rounding -j\n");
  }
}

TEST(WindowActionsCornerProbe, NotAskedOutsideHyprland) {
  HyprctlStandIn hyprctl;
  hyprctl.answer(kRounding, R"({"int":0})");
  // Must follow the fixture, whose constructor sets the variable.
  unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
  EXPECT_FALSE(probe_square_corners());
  EXPECT_EQ(hyprctl.calls(), "");
}

TEST(WindowActionsCornerProbe, MissingHyprctlAnswersRound) {
  setenv("HYPRLAND_INSTANCE_SIGNATURE", "stand-in", 1);
  std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  testing::TempDir empty;
  // The empty directory is the whole PATH here, so no installed hyprctl can answer; the fixture
  // would have supplied one.
  setenv("PATH", empty.path().c_str(), 1);
  EXPECT_FALSE(probe_square_corners());
  setenv("PATH", old_path.c_str(), 1);
  unsetenv("HYPRLAND_INSTANCE_SIGNATURE");
}

// Needs to be the first use of the kept answer in this process; the other tests here call the
// probe directly and leave it alone.
TEST(WindowActionsCornerProbe, AskedOncePerProcess) {
  HyprctlStandIn hyprctl;
  hyprctl.answer(kRounding, R"({"int":0})");
  EXPECT_TRUE(compositor_draws_square_corners());
  // If asked again, this answer would turn the result to false, so the next check shows that the
  // first one was kept.
  hyprctl.answer(kRounding, R"({"int":5})");
  EXPECT_TRUE(compositor_draws_square_corners());
  EXPECT_EQ(derived_shape_family(), ShapeFamily::squared);
  EXPECT_EQ(hyprctl.calls(), "getoption decoration:rounding -j\n");
}

constexpr const char* kMonitors = R"([
  {"id":0,"name":"DP-1","width":3840,"height":2160,"x":0,"y":0,"scale":2.0,"transform":0,
   "reserved":[0,40,0,0],"focused":true},
  {"id":1,"name":"HDMI-A-1","width":1920,"height":1080,"x":1920,"y":0,"scale":1.0,"transform":1,
   "reserved":[10,0,0,20]}
])";

TEST(WindowActionsDisplays, PlansOverTheCompositorsWorkAreas) {
  HyprctlStandIn hyprctl;
  hyprctl.answer("monitors_-j", kMonitors);
  auto displays = read_displays();
  ASSERT_TRUE(displays.has_value()) << displays.error().message;
  ASSERT_EQ(displays->size(), 2u);
  EXPECT_EQ((*displays)[0], (WindowRect{0, 40, 1920, 1040}));
  // Turned to 1080x1920, then less 10 on the left and 20 at the bottom: x 1920 + 10, width 1070,
  // height 1900.
  EXPECT_EQ((*displays)[1], (WindowRect{1930, 0, 1070, 1900}));  // turned upright

  const std::vector<WindowRect> window = {{2000, 100, 600, 400}};
  auto plan = plan_frames(WindowCommand::top_half, window, 1, 1);
  ASSERT_TRUE(plan.has_value()) << plan.error().message;
  // The window lies on the second display, whose upper half is 1900 / 2 = 950 high.
  EXPECT_EQ(plan->at(0), (WindowRect{1930, 0, 1070, 950}));
}

// An empty array decodes without error yet holds no display, so it ends in the same message as the
// malformed lists.
TEST(WindowActionsDisplays, UnreadableMonitorListMeansNoDisplay) {
  for (const char* output : {"not json", "{}", R"([{"x":0,"y":0,"width":10,"height":10,"scale":1,"transform":0}])",
                             R"([{"x":0,"y":0,"width":10,"height":10,"scale":1,"transform":0,"reserved":[0,0,0]}])",
                             "[]"}) {
    HyprctlStandIn hyprctl;
    hyprctl.answer("monitors_-j", output);
    auto plan = plan_frames(WindowCommand::maximize, std::vector<WindowRect>{{0, 0, 10, 10}}, 1, 1);
    ASSERT_FALSE(plan.has_value()) << output;
    EXPECT_EQ(plan.error().message, "No valid display is available.") << output;
  }
  HyprctlStandIn failing;
  // The text is good; exit status 2 alone makes the read fail.
  failing.answer("monitors_-j", kMonitors, 2);
  EXPECT_FALSE(read_displays().has_value());
}

}  // namespace compositor_test
}  // namespace
}  // namespace halvo::window_actions
