// Projects in the program as a user reaches it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, signed in to a loopback stand-in of the account service. Alt+V opens the
// Projects mode, its workspace view shows the panel, and "Create project" with a name, goal and
// folder adds the project through the real Projects owner, whose store on disk then holds it;
// Ctrl+Q quits through the owner's stop.

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "foundation/json/value.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::projects {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

using halvo::testing::receipt_member;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

TEST(ProjectsProgram, CreatesAProjectThroughTheOwnerFromTheProjectsMode) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway([](const halvo::testing::RecordedRequest& request) {
    if (request.target == "/halvo/v1/account") return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
    return StandInReply{404, {}, ""};
  });

  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  const fs::path home = fs::path(root.path()) / "user";
  const fs::path folder = home / "Halvo/notes";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  fs::create_directories(folder);
  // Signed in: the Settings connection names the gateway and the key of its stored session.
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(state, gateway.origin()), "");

  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+v");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "projects"; }, 30s))
      << program.receipt();
  // The mode's workspace view, as its composer command asks for it.
  program.type("/projects");
  program.key("Return");
  ASSERT_TRUE(program.window_shows("Yolm Projects", "projects-panel", 60s)) << program.window_text("projects-opened");

  const auto fill = [&](const std::string& word, const std::string& text) {
    auto label = program.find_word(word, "projects-field-" + word);
    ASSERT_TRUE(label) << "no field " << word << ": " << program.window_text("projects-missing-" + word);
    program.click(*label);
    program.type(text);
  };
  fill("name", "Zebra notes");
  // "goal" is in the help text below the form too: the topmost one is the field's label.
  std::optional<halvo::testing::OcrWord> goal;
  for (const auto& word : program.window_words("projects-words"))
    if (word.text.find("goal") != std::string::npos && (!goal || word.y < goal->y)) goal = word;
  ASSERT_TRUE(goal) << program.window_text("projects-no-goal");
  program.click(*goal);
  program.type("Sort the notes");
  fill("absolute", folder.string());
  auto create = program.find_word("Create", "projects-create");
  ASSERT_TRUE(create) << program.window_text("projects-form");
  program.click(*create);

  const fs::path file = state / "YolmProjects/projects.json";
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return read_file(file).find("\"name\": \"Zebra notes\"") != std::string::npos; }, 60s))
      << read_file(file) << program.window_text("projects-created");
  const std::string saved = read_file(file);
  EXPECT_NE(saved.find("\"goal\": \"Sort the notes\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"workspacePath\": \"" + folder.string() + "\""), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"accountId\": \"acct-1\""), std::string::npos) << saved;
  // The panel shows the new project selected, paused until it is resumed.
  EXPECT_TRUE(program.window_shows("Paused", "projects-selected"));

  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::ui::projects
