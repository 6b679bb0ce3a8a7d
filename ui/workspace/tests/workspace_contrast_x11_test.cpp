// What the workspace draws around the panels stands out as the X server shows it: the mode
// chooser's highlighted pod against the pods around it, and the window's own controls over the
// Music mode's dark backdrop, each at the 3:1 of an indicator. `halvo-glaze` runs on Xvfb in the
// light appearance it starts with.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "testing/contrast.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::workspace {
namespace {
namespace workspace_contrast_x11_test {

using namespace std::chrono_literals;
using halvo::testing::OcrWord;
using halvo::testing::Rgb;

TEST(WorkspaceContrast, TheHighlightedModePodStandsOutFromTheOthers) {
  halvo::testing::TempDir dir;
  halvo::testing::WorkspaceProgram program({.root = dir.path(), .deadline = 120s});
  ASSERT_TRUE(program.shown()) << program.errors();
  // The chooser over the Search bar; its first pods name these modes. The reading may miss the
  // highlighted title, so three of the four place the row.
  const std::vector<std::string> titles{"Search", "Terminal", "Browser", "Chat"};
  std::map<std::string, OcrWord> pods;
  std::optional<glaze::gpu::testing::RgbaImage> shot;
  bool opened = false;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        if (!opened) program.key("ctrl+shift+k");
        shot = program.grab();
        pods.clear();
        // A glyph beside a title may join its word in the reading.
        for (const auto& w : program.window_words("mode-chooser"))
          for (const auto& title : titles)
            if (w.text.find(title) != std::string::npos) pods.emplace(title, w);
        opened = !pods.empty();
        return shot && pods.size() >= 3;
      },
      60s, 500ms))
      << program.window_text("mode-chooser", "11");

  // A pod's fill is the ground around its title; the fill most pods share is the plain pod's.
  std::map<Rgb, int> fills;
  int row = 0;
  for (const auto& [title, w] : pods) {
    ++fills[halvo::testing::text_contrast(*shot, halvo::testing::box_around(w.x, w.y, int(title.size()) * 3, 4)).ground];
    row = w.y;
  }
  const Rgb plain = std::max_element(fills.begin(), fills.end(), [](const auto& a, const auto& b) {
                      return a.second < b.second;
                    })->first;
  // Across the pods' upper edges, above their titles and glyphs: the columns with a pixel at 3:1
  // or more against the plain fill. They make one run, the highlighted pod's.
  std::vector<std::pair<int, int>> runs;
  double most = 1.0;
  for (int x = 0; x < int(shot->width); ++x) {
    bool marked = false;
    for (int y = std::max(row - 26, 0); y < row - 12; ++y) {
      const double ratio = halvo::testing::contrast_ratio(halvo::testing::pixel_at(*shot, x, y), plain);
      most = std::max(most, ratio);
      marked = marked || ratio >= 3.0;
    }
    if (!marked) continue;
    if (!runs.empty() && runs.back().second == x - 1) runs.back().second = x;
    else runs.emplace_back(x, x);
  }
  std::string seen = fmt::format("plain pod {}, strongest edge {:.2f}:1;", halvo::testing::colour_name(plain), most);
  for (const auto& [from, to] : runs) seen += fmt::format(" {}..{}", from, to);
  ASSERT_EQ(runs.size(), 1u) << seen;
  EXPECT_GE(runs.front().second - runs.front().first, 20) << seen;
}

TEST(WorkspaceContrast, TheWindowControlsShowOverTheMusicBackdrop) {
  halvo::testing::TempDir dir;
  halvo::testing::WorkspaceProgram program({.root = dir.path(), .deadline = 120s});
  ASSERT_TRUE(program.shown()) << program.errors();
  std::optional<std::chrono::steady_clock::time_point> pressed;
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] {
        const auto now = std::chrono::steady_clock::now();
        if (!pressed || now - *pressed > 5s) {
          program.key("ctrl+alt+7");
          pressed = now;
        }
        const std::string receipt = program.receipt();
        return halvo::testing::receipt_member(receipt, "mode") == "music" &&
               halvo::testing::receipt_member(receipt, "presentation") != "CommandBar";
      },
      60s, 500ms))
      << program.receipt();
  // Minimise, zoom and close sit in the window's top right corner, over the backdrop.
  halvo::testing::ColourPair controls;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        const auto shot = program.grab();
        if (!shot) return false;
        const int w = int(shot->width);
        controls = halvo::testing::text_contrast(*shot, {w - 96, 4, w - 8, 40});
        return controls.ratio >= 3.0;
      },
      20s, 500ms))
      << controls.describe();
}

}  // namespace workspace_contrast_x11_test
}  // namespace
}  // namespace halvo::workspace
