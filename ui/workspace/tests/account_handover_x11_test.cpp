// Signing in through Settings in the running program, and what the other panels make of it:
// `halvo-glaze` on a private Xvfb with a private home and accessibility bus, its Chat bound to a
// loopback stand-in of the account service that approves a device sign-in at once, and a
// stand-in `xdg-open` that takes the approval page. An assistive-technology client starts the
// sign-in from Settings; then the account libraries, Favorites and Diagnose must each act for
// the signed-in account (none of them does while signed out).

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/accounts/managed_session.h"
#include "platform/diagnostics/report.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/read_file.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "testing/xvfb/xvfb.h"
#include "ui/workspace/tests/text_actions_client.h"

namespace halvo::workspace {
namespace {
namespace account_handover_x11_test {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using halvo::testing::RecordedRequest;
using halvo::testing::StandInReply;


// The account service: a device sign-in approved at once, then the account and its profile.
struct AccountService {
  halvo::testing::StandInGateway gateway{[this](const RecordedRequest& r) { return answer(r); }};

  StandInReply answer(const RecordedRequest& request) const {
    const std::string origin = gateway.origin();
    if (request.target == "/auth/device/code") {
      const std::string verify = origin + "/auth/device/verify";
      return {200, {{"Content-Type", "application/json"}},
              fmt::format(R"({{"device_code":"{}","user_code":"ABCD-EFGH","verification_uri":"{}",)"
                          R"("verification_uri_complete":"{}?user_code=ABCD-EFGH","expires_in":60,"interval":1}})",
                          std::string(43, 'd'), verify, verify)};
    }
    if (request.target == "/auth/device/token")
      return {200, {{"Content-Type", "application/json"}},
              fmt::format(R"({{"access_token":"{0}","expiresAt":{1:.3f},"ok":true,"token_type":"Bearer",)"
                          R"("value":"{0}","origin":"{2}","cookieName":"halvo_session","expires_in":3600}})",
                          std::string(42, 'f') + "-", now_unix_seconds() + 3600, origin)};
    if (request.target == "/halvo/v1/account")
      return {200, {{"Content-Type", "application/json"}}, R"({"ok":true,"workspaceId":"acct-1"})"};
    if (request.target == "/halvo/v1/profile")
      return {200, {{"Content-Type", "application/json"}}, R"({"ok":true,"profile":{"displayName":"Ada"}})"};
    return {404, {}, ""};
  }
};

TEST(AccountHandOverInTheProgram, SigningInThroughSettingsReachesThePanelsThatActForTheAccount) {
  (void)halvo::testing::shared_xvfb();
  AccountService service;
  halvo::testing::TempDir root;
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  const fs::path state = fs::path(root.path()) / "state";
  fs::create_directories(state);
  fs::permissions(state, fs::perms::owner_all);
  ASSERT_EQ(halvo::testing::write_gateway_profile(state, service.gateway.origin()), "");
  const std::string opened = root / "opened.log";
  root.write("bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + opened + "'\n", 0755);
  const char* path = std::getenv("PATH");
  halvo::testing::WorkspaceProgram program(
      {.root = fs::path(root.path()),
       .args = {"--mode", "settings"},
       .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}, {"PATH", root / "bin" + ":" + (path ? path : "/usr/bin:/bin")}},
       .deadline = 300s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto client = [&](std::vector<std::string> steps) { return text_actions::run(program, bus, std::move(steps)); };
  // The rail's account entry leads to the account page, whose sign-in approves at once; the
  // entry then names the signed-in account.
  auto signed_in = client({"press:Sign in to Halvo\nSigned out", "press:Sign in or create an account", "button:Ada\nSigned in"});
  ASSERT_EQ(signed_in.exit_code, 0) << signed_in.out << signed_in.err << program.errors();
  EXPECT_NE(halvo::testing::read_file(opened).find("/auth/device/verify?user_code=ABCD-EFGH"), std::string::npos);

  // The account libraries act for it: Bookmarks, from the account page, loads its links.
  auto bookmarks = client({"press:Bookmarks", "label:Saved links loaded"});
  EXPECT_EQ(bookmarks.exit_code, 0) << bookmarks.out << bookmarks.err;

  // The Plugins inventory in front, with no tool surface over it: Alt+- until the receipt says so
  // (pressed again only when a window busy with the last step missed it).
  const auto show_plugins = [&] {
    std::optional<std::chrono::steady_clock::time_point> pressed;
    return halvo::testing::wait_for(
        [&] {
          const std::string receipt = program.receipt();
          if (halvo::testing::receipt_member(receipt, "mode") == "plugins" &&
              receipt.find(R"("auxiliary": null)") != std::string::npos)
            return true;
          if (!pressed || std::chrono::steady_clock::now() - *pressed > 5s) {
            program.key("alt+minus");
            pressed = std::chrono::steady_clock::now();
          }
          return false;
        },
        120s, 500ms);
  };

  // Diagnose keeps a saved report with the signed-in account's own reviews.
  ASSERT_TRUE(show_plugins()) << program.receipt();
  auto diagnose = client({"press:Diagnose", "press:Collect local report"});
  EXPECT_EQ(diagnose.exit_code, 0) << diagnose.out << diagnose.err;
  const fs::path reviews =
      state / "Diagnose" / diagnostics::ownership_key(service.gateway.origin() + ":acct-1", state.string()) / "review.v1.json";
  // The save is offered once the collection has ended; until then a press is refused.
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] {
        if (!fs::exists(reviews)) diagnose = client({"press:Save report and draft privately"});
        return fs::exists(reviews);
      },
      90s, 2s))
      << reviews << diagnose.out;
  (void)client({"press:Close Diagnose"});

  // Favorites saves a changed bar order, which only a signed-in account may. It is opened from
  // the Plugins search: its entry lies below the inventory's fold, where a press from assistive
  // technology is refused without a word.
  ASSERT_TRUE(show_plugins()) << program.receipt();
  auto favorites = client({"set:Find a plugin=Favorites"});
  ASSERT_EQ(favorites.exit_code, 0) << favorites.out << favorites.err;
  program.key("Return");
  favorites = client({"label:Saved bar layout", "press:Move Terminal earlier", "label:Bar layout saved"});
  EXPECT_EQ(favorites.exit_code, 0) << favorites.out << favorites.err;
  EXPECT_TRUE(program.quit()) << program.errors();
}

// Signed in, the Plugins inventory opens the account libraries as Settings does: their entries
// once said "Integration required: this native plugin's Root owner is not connected." because
// the panel's list of what it may open was kept by hand and missed them.
TEST(AccountHandOverInTheProgram, SignedInThePluginsInventoryOpensBookmarks) {
  (void)halvo::testing::shared_xvfb();
  halvo::testing::StandInGateway gateway(halvo::testing::answer_account_check);
  halvo::testing::TempDir root;
  halvo::testing::SessionBus bus;
  ASSERT_TRUE(bus.running());
  ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
  ASSERT_EQ(halvo::testing::make_signed_in_state(root.path(), gateway.origin()), "");
  halvo::testing::WorkspaceProgram program({.root = fs::path(root.path()),
                                            .args = {"--mode", "plugins"},
                                            .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                            .deadline = 240s});
  ASSERT_TRUE(program.shown()) << program.errors();
  const auto client = [&](std::vector<std::string> steps) { return text_actions::run(program, bus, std::move(steps)); };
  auto search = client({"set:Find a plugin=Bookmarks"});
  ASSERT_EQ(search.exit_code, 0) << search.out << search.err;
  program.key("Return");
  auto opened = client({"label:Saved links loaded"});
  EXPECT_EQ(opened.exit_code, 0) << opened.out << opened.err;
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace account_handover_x11_test
}  // namespace
}  // namespace halvo::workspace
