// A quicklink template in the program itself, on a private X server with the software Vulkan
// driver, with a stand-in `xdg-open` first on PATH that logs its argument vector: the Search bar
// finds the saved quicklink, choosing it opens its argument form, and the typed value reaches
// the opener percent-encoded inside the link.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::quicklinks {
namespace {

using namespace std::chrono_literals;

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The saved quicklink "Zebra docs" with one argument, and a logging stand-in opener.
void write_quicklink(const halvo::testing::TempDir& root, const std::string& log) {
  root.write("bin/xdg-open", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> " + log + "; done\n", 0755);
  // The saved quicklinks live in the program's private store.
  for (const char* folder : {"state", "state/SearchCatalogues"}) {
    std::filesystem::create_directories(root / folder);
    ASSERT_EQ(::chmod((root / folder).c_str(), 0700), 0);
  }
  root.write("state/SearchCatalogues/quicklinks.json",
             R"({"version":1,"quicklinks":[{"id":"6f1c1a8e-3a5b-4c2d-9e8f-0a1b2c3d4e5f","name":"Zebra docs",)"
             R"("link":"https://example.com/find?q={argument query}","createdAt":"2026-12-17T00:00:00Z"}]})",
             0600);
}

halvo::testing::WorkspaceProgramOptions program_options(const halvo::testing::TempDir& root) {
  const char* path = std::getenv("PATH");
  return {.root = std::filesystem::path(root.path()), .env = {{"PATH", root / "bin" + ":" + (path ? path : "/usr/bin:/bin")}}};
}

// Typing the quicklink's name and choosing its row opens its argument form.
void open_form(const halvo::testing::WorkspaceProgram& program) {
  program.type("zebra");
  program.key("Return");  // the Search bar searches for its text on Enter
  auto row = program.find_word("Zebra", "quicklink-row");
  ASSERT_TRUE(row) << program.window_text("quicklink-row");
  program.click(*row);
  ASSERT_TRUE(program.window_shows("Open with: Default application", "quicklink-form", 60s))
      << program.window_text("quicklink-form");
}

TEST(QuicklinkProgram, ATemplateAsksForItsArgumentAndOpensTheExpandedLink) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  const std::string log = root / "opened.log";
  write_quicklink(root, log);
  halvo::testing::WorkspaceProgram program(program_options(root));
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_NO_FATAL_FAILURE(open_form(program));
  // The form's only field has the keys.
  program.type("a b");
  program.key("Return");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return !read_file(log).empty(); }, 30s)) << program.window_text("quicklink-after");
  EXPECT_EQ(read_file(log), "https://example.com/find?q=a%20b\n");
  EXPECT_TRUE(program.window_shows("accepted the quicklink", "quicklink-accepted")) << program.window_text("quicklink-accepted");
  EXPECT_TRUE(program.quit()) << program.errors();
}

// A click on Cancel abandons the prompt it was drawn for: the form goes, nothing is opened,
// and the workspace is back in the mode the prompt was opened over.
TEST(QuicklinkProgram, CancelAbandonsThePromptWithoutOpening) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  const std::string log = root / "opened.log";
  write_quicklink(root, log);
  halvo::testing::WorkspaceProgram program(program_options(root));
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_NO_FATAL_FAILURE(open_form(program));
  program.key("alt+t");
  const auto mode_is = [&](const char* mode) { return halvo::testing::receipt_member(program.receipt(), "mode") == mode; };
  ASSERT_TRUE(halvo::testing::wait_for([&] { return mode_is("terminal"); }, 60s, 300ms));
  auto cancel = program.find_word("Cancel", "quicklink-cancel");
  ASSERT_TRUE(cancel) << program.window_text("quicklink-cancel");
  program.click(*cancel);
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return program.window_text("quicklink-cancelled").find("Open with") == std::string::npos; }, 30s, 500ms))
      << program.window_text("quicklink-cancelled");
  EXPECT_TRUE(read_file(log).empty());
  EXPECT_TRUE(halvo::testing::wait_for([&] { return mode_is("files"); }, 60s, 300ms));
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::quicklinks
