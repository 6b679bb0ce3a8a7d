// Diagnose in the program itself, on a private X server with the software Vulkan driver: the
// Plugins entry opens it, a click collects one local report that is saved privately, the user
// marks it reviewed and exports it, the exported file holds exactly the report shown, and a
// draft hand-over leaves the user's own unsent Chat draft untouched.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/diagnostics/report.h"
#include "platform/diagnostics/saved_review.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::diagnose {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::vector<fs::path> exports_in(const fs::path& folder) {
  std::vector<fs::path> out;
  std::error_code ignored;
  for (const auto& entry : fs::directory_iterator(folder, ignored))
    if (entry.path().filename().string().starts_with("Diagnose-")) out.push_back(entry.path());
  return out;
}

// The word `text` read right after `before` (several labels share words), read again until it
// shows.
std::optional<halvo::testing::OcrWord> word_after(const halvo::testing::WorkspaceProgram& program, const std::string& before,
                                                  const std::string& text, const std::string& name) {
  std::optional<halvo::testing::OcrWord> found;
  halvo::testing::wait_for(
      [&] {
        const auto words = program.window_words(name);
        // Tesseract may read a short label as one word ("Collectlocalreport"): that counts too.
        for (std::size_t i = 0; i < words.size() && !found; ++i)
          if (words[i].text.starts_with(before + text) ||
              (i > 0 && words[i - 1].text == before && words[i].text.starts_with(text)))
            found = words[i];
        return found.has_value();
      },
      60s, 500ms);
  return found;
}

TEST(DiagnoseProgram, CollectsReviewsAndExportsTheReport) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  // A draft of the user's own waits in Chat's composer; Diagnose must not replace it.
  program.key("alt+h");
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return halvo::testing::receipt_member(program.receipt(), "mode") == "chat"; }, 90s, 200ms));
  program.type("unrelated words");
  ASSERT_TRUE(program.window_shows("unrelated words", "diagnose-chat-draft", 60s))
      << program.window_text("diagnose-chat-draft");
  ASSERT_EQ(program.open_from_plugins("diagnose", "diagnose-plugins"), "");
  ASSERT_TRUE(program.window_shows("Close Diagnose", "diagnose-open", 60s)) << program.window_text("diagnose-open");

  const fs::path folder =
      program.state() / "Diagnose" / diagnostics::ownership_key("signed-out", program.state().string());
  auto collect = word_after(program, "Collect", "local", "diagnose-collect");
  ASSERT_TRUE(collect) << program.window_text("diagnose-collect");
  program.click(*collect);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return fs::exists(folder / "review.v1.json"); }, 60s, 100ms));
  ASSERT_TRUE(program.window_shows("saved privately", "diagnose-saved", 60s)) << program.window_text("diagnose-saved");
  auto review = diagnostics::decode_saved_review(read_file(folder / "review.v1.json"));
  ASSERT_TRUE(review && review->snapshot) << read_file(folder / "review.v1.json");

  auto reviewed = word_after(program, "I", "reviewed", "diagnose-review");
  ASSERT_TRUE(reviewed) << program.window_text("diagnose-review");
  program.click(*reviewed);
  ASSERT_TRUE(program.window_shows("marked reviewed", "diagnose-reviewed", 60s)) << program.window_text("diagnose-reviewed");
  auto exporting = word_after(program, "Export", "private", "diagnose-export");
  ASSERT_TRUE(exporting) << program.window_text("diagnose-export");
  program.click(*exporting);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return exports_in(folder).size() == 1; }, 60s, 100ms));
  const fs::path exported = exports_in(folder).front();
  // The report shown, with its storage paths omitted as they are by default.
  EXPECT_EQ(read_file(exported), diagnostics::render_report(*review->snapshot, false));
  EXPECT_EQ(fs::status(exported).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(program.window_shows("Exported privately", "diagnose-exported", 60s)) << program.window_text("diagnose-exported");

  auto draft = word_after(program, "Draft", "reviewed", "diagnose-draft");
  ASSERT_TRUE(draft) << program.window_text("diagnose-draft");
  program.click(*draft);
  EXPECT_TRUE(program.window_shows("already has an unsent draft", "diagnose-draft-refused", 60s))
      << program.window_text("diagnose-draft-refused");
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::diagnose
