// The Plugins mode in the program itself, on a private X server with the software Vulkan
// driver: the panel lists the native entries, the builder opens, a template installs into the
// workspace's local plugin folder, and a second start lists it.
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "foundation/json/value.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::plugins {
namespace {

using namespace std::chrono_literals;
using Word = halvo::testing::OcrWord;

std::string receipt_member(const std::string& receipt, const char* key) {
  auto parsed = json::parse(receipt);
  if (!parsed) return {};
  const json::Value* v = parsed->find(key);
  return v && v->is_string() ? v->as_string() : std::string();
}

std::size_t stored_plugins(const std::filesystem::path& state) {
  std::size_t count = 0;
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(state / "Plugins" / "Local", ec))
    if (entry.path().extension() == ".json" && entry.path().filename().string()[0] != '.') ++count;
  return count;
}

void open_plugins(const halvo::testing::WorkspaceProgram& program) {
  program.key("alt+minus");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "plugins"; }, 30s))
      << program.receipt();
}

TEST(PluginsProgram, TheBuilderInstallsATemplateThatTheNextStartLists) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  const std::filesystem::path state = std::filesystem::path(root.path()) / "state";
  {
    halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
    ASSERT_TRUE(program.shown()) << program.errors();
    open_plugins(program);
    // The inventory in place of the placeholder, with User Gen still offered.
    ASSERT_TRUE(program.window_shows("Builder", "plugins-inventory")) << program.window_text("plugins-inventory");
    EXPECT_TRUE(program.window_shows("User Gen", "plugins-user-gen"));
    EXPECT_FALSE(program.window_shows("not part of this build", "plugins-no-placeholder", 2s));

    auto builder = program.find_word("Builder", "plugins-builder-row");
    ASSERT_TRUE(builder);
    program.click(*builder);
    auto daily = program.find_word("Daily", "plugins-templates");
    ASSERT_TRUE(daily) << program.window_text("plugins-templates");
    EXPECT_TRUE(program.window_shows("No local plugins", "plugins-none-yet"));
    program.click(*daily);
    auto install = program.find_word("Install", "plugins-editor");
    ASSERT_TRUE(install) << program.window_text("plugins-editor");
    program.click(*install);
    ASSERT_TRUE(program.window_shows("Installed locally", "plugins-installed")) << program.window_text("plugins-installed");
    EXPECT_EQ(stored_plugins(state), 1u);
    EXPECT_TRUE(program.quit()) << program.errors();
  }
  // The next start loads the store: the saved note is listed under Installed.
  halvo::testing::WorkspaceProgram again({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(again.shown()) << again.errors();
  open_plugins(again);
  auto builder = again.find_word("Builder", "plugins-again-inventory");
  ASSERT_TRUE(builder);
  again.click(*builder);
  // The template row and the installed row both name it.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    std::size_t named = 0;
    for (const auto& w : again.window_words("plugins-again-installed"))
      if (w.text.find("Daily") != std::string::npos) ++named;
    return named >= 2;
  }, 60s, 500ms)) << again.window_text("plugins-again-installed-text");
  EXPECT_TRUE(again.quit()) << again.errors();
}

}  // namespace
}  // namespace halvo::plugins
