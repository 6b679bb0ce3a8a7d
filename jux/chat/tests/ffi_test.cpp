// The exported interface, driven by a C program that loads the built library.

#include <gtest/gtest.h>

#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {

using halvo::testing::ChatServer;

TEST(ChatLibrary, QueueBoundStopAndNoCallbackAfterIt) {
  halvo::testing::TempDir state;
  ChatServer server;
  server.route("POST", "/v1/chat/completions", [](const auto&) {
    auto response = ChatServer::sse({ChatServer::delta_event("thinking")});
    response.ending = halvo::testing::ScriptedResponse::Ending::stall;
    return response;
  });
  std::string config = R"({"session":"ffi","base_url":")" + server.base_url() +
                       R"(/v1","api_key":"k","model":"stub","terminal_backend":{"kind":"embedded"}})";
  halvo::testing::ProgramOptions options;
  options.args = {halvo::testing::built_program("libjux.so"), config};
  options.env["XDG_STATE_HOME"] = state.path();
  options.deadline = std::chrono::seconds(60);
  auto run = halvo::testing::run_program(halvo::testing::test_artifact("jux_chat_c_host"), options);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("relative=null\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("null=0\n"), std::string::npos);
  EXPECT_NE(run.out.find(R"(event {"conversation":)"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find(R"(event {"event":"delta","text":"thinking","v":1})"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("accepted=32 last=0\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("LATE"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("stopped\n"), std::string::npos);
}

}  // namespace
