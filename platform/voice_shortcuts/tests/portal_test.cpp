#include "platform/voice_shortcuts/portal_shortcuts.h"

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::linux_voice {
namespace {
namespace portal_test {

// The portal stand-in on a private session bus, answering from `answers`.
struct Portal {
  testing::TempDir dir;
  testing::SessionBus bus;
  bool started = false;
  explicit Portal(const std::string& answers) {
    auto file = dir.write("answers.json", answers);
    started = bus.start_service("/usr/bin/python3", {HALVO_PORTAL_STAND_IN, file}, "org.freedesktop.portal.Desktop");
  }
  std::string calls() const {
    std::ifstream in(dir / "calls.jsonl");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Calls a method of the stand-in's control interface from a connection of its own.
  void control(const char* member, const char* shortcut) {
    sd_bus* b = nullptr;
    ASSERT_GE(sd_bus_open_user(&b), 0);
    sd_bus_error error = SD_BUS_ERROR_NULL;
    EXPECT_GE(sd_bus_call_method(b, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                 "org.halvo.PortalStandIn", member, &error, nullptr, "s", shortcut),
              0);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(b);
  }
};

std::string run_failed(Portal&, std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  GlobalShortcutContext context;
  std::FILE* err = std::tmpfile();
  run_portal_backend(context, {.portal_deadline = deadline, .diagnostics = err});
  std::rewind(err);
  char line[512] = {};
  std::string text = std::fgets(line, sizeof line, err) ? line : "";
  std::fclose(err);
  EXPECT_TRUE(context.unavailable->load());
  return text;
}

TEST(PortalSession, ReportsEachRefusalOfThePortal) {
  struct Case {
    std::string answers;
    std::string message;
  };
  const Case cases[] = {
      {R"({"interfaces": ["GlobalShortcuts"], "responses": {"CreateSession": {"code": 1}}})",
       "shortcut session was declined"},
      {R"({"interfaces": ["GlobalShortcuts"], "responses": {"BindShortcuts": {"code": 2}}})",
       "shortcut binding was declined"},
      {R"({"interfaces": ["GlobalShortcuts"], "bind_only": ["halvo-eye"]})",
       "the desktop portal did not bind Halvo dictation"},
  };
  for (const auto& c : cases) {
    Portal portal(c.answers);
    ASSERT_TRUE(portal.started);
    EXPECT_EQ(run_failed(portal), std::string(kUnavailablePrefix) + c.message + "\n");
  }
  Portal silent(R"({"interfaces": ["GlobalShortcuts"], "responses": {"CreateSession": {"silent": true}}})");
  ASSERT_TRUE(silent.started);
  EXPECT_EQ(run_failed(silent, std::chrono::milliseconds(1500)),
            std::string(kUnavailablePrefix) + std::string(kPortalSilent) + "\n");
}

// What the D-Bus client answers to a CreateSession asked from a connection of the test's own (or
// why it could not connect): the text a failed step of the session reports.
std::string answer_of_create_session() {
  sd_bus* b = nullptr;
  const int opened = sd_bus_open_user(&b);
  if (opened < 0) return fmt::format("{} (os error {})", std::strerror(-opened), -opened);
  sd_bus_error error = SD_BUS_ERROR_NULL;
  sd_bus_message* reply = nullptr;
  const int rc = sd_bus_call_method(b, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
                                    "org.freedesktop.portal.GlobalShortcuts", "CreateSession", &error, &reply, "a{sv}",
                                    0);
  std::string text = rc < 0 && error.message ? error.message : "";
  sd_bus_error_free(&error);
  sd_bus_message_unref(reply);
  sd_bus_flush_close_unref(b);
  return text;
}

// A step the bus refuses fails with the D-Bus client's own error text, whatever the step.
TEST(PortalSession, ABusRefusalIsTheBusClientsErrorText) {
  const auto failure = [] {
    GlobalShortcutContext context;
    std::FILE* err = std::tmpfile();
    run_portal_backend(context, {.portal_deadline = std::chrono::seconds(20), .diagnostics = err});
    std::rewind(err);
    std::string text;
    char line[512] = {};
    while (std::fgets(line, sizeof line, err)) text += line;
    std::fclose(err);
    return text;
  };
  {
    testing::SessionBus bus;  // a bus with no portal on it
    ASSERT_TRUE(bus.running());
    const std::string answer = answer_of_create_session();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(failure(), std::string(kUnavailablePrefix) + answer + "\n");
  }
  {
    // Not running yet, but the bus starts it when asked: the session goes on to the portal.
    testing::SessionBus bus;
    testing::TempDir dir;
    auto answers = dir.write("answers.json", R"({"interfaces": ["GlobalShortcuts"], "responses": {"CreateSession": {"code": 1}}})");
    ASSERT_TRUE(bus.add_activatable("org.freedesktop.portal.Desktop", {"/usr/bin/python3", HALVO_PORTAL_STAND_IN, answers}));
    EXPECT_EQ(failure(), std::string(kUnavailablePrefix) + "shortcut session was declined\n");
  }
  {
    Portal without_shortcuts(R"({"interfaces": ["Settings", "OpenURI"]})");
    ASSERT_TRUE(without_shortcuts.started);
    const std::string answer = answer_of_create_session();
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(failure(), std::string(kUnavailablePrefix) + answer + "\n");
  }
  testing::TempDir runtime;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:path=" + (runtime / "no-bus")).c_str(), 1);
  ::setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
  EXPECT_EQ(failure(), std::string(kUnavailablePrefix) + answer_of_create_session() + "\n");
}

TEST(PortalSession, DeliversActivationsOnlyFromThePortal) {
  // No host registry here: its Register fails as an unknown method and the session goes on.
  Portal portal(R"({"interfaces": ["GlobalShortcuts"]})");
  ASSERT_TRUE(portal.started);
  GlobalShortcutContext context;
  std::thread shortcuts([context] { run_portal_backend(context, {}); });
  ASSERT_TRUE(testing::wait_for([&] { return portal.calls().find("BindShortcuts") != std::string::npos; }));
  const std::string calls = portal.calls();
  EXPECT_NE(calls.find(R"(["halvo-voice", {"description": "Halvo dictation", "preferred_trigger": "SUPER_R"}])"),
            std::string::npos)
      << calls;
  EXPECT_NE(calls.find(R"({"handle_token": "halvo)"), std::string::npos);

  // Another connection emitting the same signal on the same path and interface is ignored.
  auto session_at = calls.find("\"Session\", \"args\": [\"");
  ASSERT_NE(session_at, std::string::npos);
  auto start = session_at + std::string("\"Session\", \"args\": [\"").size();
  const std::string session = calls.substr(start, calls.find('"', start) - start);
  // The portal's own answer comes first, then the forged one, then the portal's second; only
  // the two from the portal arrive.
  portal.control("Activate", "halvo-voice");
  ASSERT_TRUE(testing::wait_for([&] { return context.actions->try_receive() == kDictationAction; }));
  sd_bus* other = nullptr;
  ASSERT_GE(sd_bus_open_user(&other), 0);
  ASSERT_GE(sd_bus_emit_signal(other, "/org/freedesktop/portal/desktop", "org.freedesktop.portal.GlobalShortcuts",
                               "Activated", "osta{sv}", session.c_str(), "halvo-voice", std::uint64_t{0}, 0),
            0);
  sd_bus_flush(other);
  portal.control("Activate", "halvo-eye");
  auto next = context.actions->receive(std::chrono::steady_clock::now() + std::chrono::seconds(10));
  EXPECT_EQ(next, kHalvoEyeAction) << "the forged activation was delivered";
  sd_bus_flush_close_unref(other);
  context.actions->close_receiver();
  // The back end ends with the bus; its thread holds its own references to the shared state.
  shortcuts.detach();
}

TEST(PortalSession, DerivesTheRequestPath) {
  EXPECT_EQ(portal_request_path(":1.42", "halvo7"), "/org/freedesktop/portal/desktop/request/1_42/halvo7");
}

}  // namespace portal_test
}  // namespace
}  // namespace halvo::linux_voice
