// Visra in the program itself, on a private X server with the software Vulkan driver and a
// desktop portal standing in for the file dialogs: the Plugins entry opens it, the chosen image
// is read by tesseract and its text shown, a reviewed copy reaches another program through the
// clipboard, and a reviewed save writes exactly that text to a new private file.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::visra {
namespace {
namespace visra_program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(VisraProgram, ReadsAChosenImageThenCopiesAndSavesTheReviewedText) {
  if (::access("/usr/bin/tesseract", X_OK) != 0 || ::access("/usr/bin/convert", X_OK) != 0)
    GTEST_SKIP() << "tesseract or ImageMagick is not installed";
  halvo::testing::TempDir home;
  const fs::path image = fs::path(home.path()) / "hello.png";
  ASSERT_EQ(std::system(("/usr/bin/convert -size 800x200 -gravity center -pointsize 96 label:'HELLO 123' " + image.string()).c_str()), 0);
  const fs::path saved = fs::path(home.path()) / "saved.txt";
  const auto answers = home.write("portal/answers.json",
                                  R"({"interfaces": ["FileChooser"], "responses": {)"
                                  R"("OpenFile": {"code": 0, "uris": ["file://)" + image.string() + R"("]},)"
                                  R"("SaveFile": {"code": 0, "uris": ["file://)" + saved.string() + R"("]}}})");
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, answers}, "org.freedesktop.portal.Desktop"));

  halvo::testing::WorkspaceProgram program({.root = home.path(), .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("visra", "visra-plugins"), "");
  // The view's own sentence: OCR reads it whole where it may join the title's "Local image".
  ASSERT_TRUE(program.window_shows("contents stay on this device", "visra-open", 60s)) << program.window_text("visra-open");

  // "Choose Image…": the status line below says "Choose" too, but not "Image" in capitals.
  auto choose = program.find_word("Image", "visra-choose");
  ASSERT_TRUE(choose) << program.window_text("visra-choose");
  program.click(*choose);
  ASSERT_TRUE(program.window_shows("HELLO 123", "visra-read", 120s)) << program.window_text("visra-read") << program.errors();
  EXPECT_TRUE(program.window_shows("Recognized locally", "visra-recognized", 30s)) << program.window_text("visra-recognized");

  // A reviewed copy: another program pastes exactly the recognised text.
  auto copy = program.find_word("Copy", "visra-review-copy");
  ASSERT_TRUE(copy) << program.window_text("visra-review-copy");
  program.click(*copy);
  ASSERT_TRUE(program.window_shows("replaces the clipboard", "visra-copy-reviewed", 60s))
      << program.window_text("visra-copy-reviewed");
  auto confirm_copy = program.find_word("Reviewed", "visra-confirm-copy");
  ASSERT_TRUE(confirm_copy) << program.window_text("visra-confirm-copy");
  program.click(*confirm_copy);
  EXPECT_TRUE(program.window_shows("text copied", "visra-copied", 60s)) << program.window_text("visra-copied");
  std::string pasted;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        pasted = halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                                .env = {{"DISPLAY", program.display()}}})
                     .out;
        return pasted.find("HELLO 123") != std::string::npos;
      },
      20s, 200ms))
      << pasted;

  auto save = program.find_word("Save", "visra-review-save");
  ASSERT_TRUE(save) << program.window_text("visra-review-save");
  program.click(*save);
  ASSERT_TRUE(program.window_shows("native destination picker", "visra-reviewed", 60s))
      << program.window_text("visra-reviewed");
  auto confirm = program.find_word("Reviewed", "visra-confirm");
  ASSERT_TRUE(confirm) << program.window_text("visra-confirm");
  program.click(*confirm);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return fs::exists(saved); }, 60s, 100ms)) << program.window_text("visra-saving");
  EXPECT_TRUE(program.window_shows("bytes to", "visra-saved", 60s)) << program.window_text("visra-saved");
  const std::string text = read_file(saved);
  EXPECT_NE(text.find("HELLO 123"), std::string::npos) << text;
  struct stat st{};
  ASSERT_EQ(::stat(saved.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Escape over a built-in view opened from the Plugins list goes back to that list, as its Back
// button does: it dropped the view for the Search bar.
TEST(VisraProgram, EscapeGoesBackToThePluginsList) {
  halvo::testing::TempDir home;
  halvo::testing::WorkspaceProgram program({.root = home.path()});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("visra", "visra-escape-plugins"), "");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return program.receipt().find("Builtin(Visra)") != std::string::npos; }, 90s))
      << program.receipt();
  program.key("Escape");
  std::string receipt;
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        receipt = program.receipt();
        return halvo::testing::receipt_member(receipt, "mode") == "plugins" &&
               receipt.find("Builtin(Visra)") == std::string::npos;
      },
      60s))
      << receipt << program.errors();
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace visra_program_test
}  // namespace
}  // namespace halvo::visra
