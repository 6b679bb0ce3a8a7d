// The exported interface, driven by a C program that loads the built library.

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <vector>

#include "jux/chat/ffi.h"
#include "jux/chat/protocol.h"
#include "testing/wait_for.h"

#include "testing/chat_server/chat_server.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"

namespace {
namespace ffi_test {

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

struct Events {
  std::mutex lock;
  std::vector<std::string> lines;
  std::atomic<bool> stopped{false};
  std::atomic<int> late{0};
};

void collect(void* user, const char* event) {
  auto* events = static_cast<Events*>(user);
  if (events->stopped) ++events->late;
  std::lock_guard lock(events->lock);
  events->lines.emplace_back(event);
}

TEST(ChatLibrary, FramesUpToTheWireBoundAreTakenAndOneByteMoreIsNot) {
  halvo::testing::TempDir state;
  ::setenv("XDG_STATE_HOME", state.path().c_str(), 1);
  Events events;
  void* chat = jux_chat_start(R"({"session":"bound","base_url":"http://127.0.0.1:9/v1","api_key":"k","model":"m",)"
                              R"("terminal_backend":{"kind":"embedded"}})",
                              collect, &events);
  ASSERT_NE(chat, nullptr);
  EXPECT_EQ(jux_chat_send(chat, nullptr), 0);
  std::string frame = R"({"op":"approve"})";
  frame.append(jux::chat::kMaxFrameBytes - frame.size(), ' ');
  EXPECT_EQ(jux_chat_send(chat, frame.c_str()), 1);
  frame.push_back(' ');
  EXPECT_EQ(jux_chat_send(chat, frame.c_str()), 0);
  EXPECT_EQ(jux_chat_send(chat, "not json"), 1);
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    std::lock_guard lock(events.lock);
    return events.lines.size() >= 2;
  }));
  {
    std::lock_guard lock(events.lock);
    // The approve of the bound's size came before hello; the invalid frame is reported without
    // its line feed.
    ASSERT_EQ(events.lines.size(), 2u);
    EXPECT_EQ(events.lines[0], R"({"event":"error","message":"send hello first","v":1})");
    EXPECT_TRUE(events.lines[1].starts_with(R"({"event":"error","message":"invalid frame: )")) << events.lines[1];
    EXPECT_FALSE(events.lines[1].ends_with("\n"));
  }
  jux_chat_stop(chat);
  events.stopped = true;
  jux_chat_stop(nullptr);
  EXPECT_EQ(events.late.load(), 0);
  EXPECT_EQ(jux_chat_start(nullptr, collect, &events), nullptr);
}

}  // namespace ffi_test
}  // namespace
