// Projects in the program as a user reaches it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, signed in to a loopback stand-in of the account service. Alt+V opens the
// Projects mode, its workspace view shows the panel, and "Create project" with a name, goal and
// folder adds the project through the real Projects owner, whose store on disk then holds it; its
// lead's conversation opens read-only in the document panel; Ctrl+Q quits through the owner's stop.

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
#include "testing/read_file.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"
#include "ui/projects/tests/project_program_steps.h"

namespace halvo::ui::projects {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

TEST(ProjectsProgram, CreatesAProjectThroughTheOwnerFromTheProjectsMode) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway(halvo::testing::answer_account_check);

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
  ASSERT_NO_FATAL_FAILURE(program_steps::create_project_from_projects_mode(program, state, folder));

  // The lead's conversation opens read-only in the document panel, over the Files mode.
  // The lead's "Open chat" is the topmost "chat": the queued task's own "Open task chat" below it
  // may already be listed.
  auto open_chat = program.find_word("chat", "projects-open-chat");
  ASSERT_TRUE(open_chat) << program.window_text("projects-no-open-chat");
  for (const auto& word : program.window_words("projects-open-chat"))
    if (word.text.find("chat") != std::string::npos && word.y < open_chat->y) open_chat = word;
  program.click(*open_chat);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return halvo::testing::receipt_member(program.receipt(), "mode") == "files"; }, 60s))
      << program.receipt() << program.window_text("projects-conversation-pending");
  EXPECT_TRUE(program.window_shows("Project conversation", "projects-conversation", 60s))
      << program.window_text("projects-conversation-missing");
  EXPECT_TRUE(program.window_shows("read-only", "projects-conversation-read-only", 30s))
      << program.window_text("projects-conversation-status");

  EXPECT_TRUE(program.quit()) << program.errors();
}

// Resuming the new project sets its lead to plan the goal: the program's packaged worker runs the
// attempt and its model request reaches the stand-in gateway, under the attempt's managed key
// and the signed-in account's bearer credential, with the goal in its messages.
TEST(ProjectsProgram, AResumedProjectsWorkerRequestReachesTheGateway) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway([](const halvo::testing::RecordedRequest& request) {
    if (request.target.starts_with("/api/portal-repository"))
      return StandInReply{404, {{"content-type", "application/json"}}, R"({"ok":false,"code":"document_not_found"})"};
    if (request.target.ends_with("/chat/completions"))
      return StandInReply{503, {{"content-type", "application/json"}}, R"({"error":{"message":"busy"}})"};
    return halvo::testing::answer_account_check(request);
  });

  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  const fs::path folder = fs::path(root.path()) / "user/Halvo/plans";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  fs::create_directories(folder);
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(state, gateway.origin()), "");

  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_NO_FATAL_FAILURE(program_steps::create_project_from_projects_mode(program, state, folder));
  auto resume = program.find_word("Resume", "projects-resume");
  ASSERT_TRUE(resume) << program.window_text("projects-no-resume");
  program.click(*resume);

  auto model_request = [&]() -> std::optional<halvo::testing::RecordedRequest> {
    for (const auto& request : gateway.requests())
      if (request.method == "POST" && request.target.ends_with("/chat/completions")) return request;
    return std::nullopt;
  };
  ASSERT_TRUE(halvo::testing::wait_for([&] { return model_request().has_value(); }, 120s))
      << program.window_text("projects-no-model-request") << halvo::testing::read_file(state / "YolmProjects/projects.json");
  const auto request = *model_request();
  EXPECT_TRUE(request.headers.at("idempotency-key").starts_with("halvo-managed-")) << request.headers.at("idempotency-key");
  EXPECT_EQ(request.headers.at("authorization"), "Bearer " + std::string(43, 'v'));
  auto body = json::parse(request.body);
  ASSERT_TRUE(body && body->is_object()) << request.body;
  ASSERT_TRUE(body->find("messages") && body->find("messages")->is_array()) << request.body;
  EXPECT_NE(request.body.find("Sort the notes"), std::string::npos) << request.body;
  EXPECT_EQ(body->find("project_scope"), nullptr) << request.body;

  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::ui::projects
