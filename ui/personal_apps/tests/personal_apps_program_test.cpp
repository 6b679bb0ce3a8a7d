// Personal Apps in the program as a user reaches it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, signed in to a loopback stand-in of the account service (a development
// gateway on 127.0.0.1). The Plugins mode offers User Gen; its click opens Personal Apps, which
// lists the account's app from the service; the app's row and "Open selected app" ask the
// service for a claim of its page, and the window says why a claim for a plain-HTTP origin
// opens no private page.

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/json/value.h"
#include "glaze/renderer/tests/png_image.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/run_program.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::personal_apps {
namespace {

using namespace std::chrono_literals;
using halvo::testing::RecordedRequest;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;

const std::string kId = "67e55044-10b1-426f-9247-bb680e5fe0c8";
using Word = halvo::testing::OcrWord;

using halvo::testing::receipt_member;

// Whether the receipt names Personal Apps as the surface shown over the mode.
bool shows_user_gen(const std::string& receipt) {
  return receipt.find(R"x("auxiliary": "Builtin(UserGen)")x") != std::string::npos;
}

// The account's session stays on the plain-HTTP loopback stand-in: the program's account
// transport trusts only the system's certificate authorities, so a loopback HTTPS service, and
// with it a claim for a private page on the account's own HTTPS origin, cannot be reached here.
// The private page itself, on HTTPS with a test authority, is driven by the page panel's tests.
TEST(PersonalAppsProgram, UserGenOpensTheAccountsAppsAndAnOpenedAppAsksForItsClaim) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  // Set before the program runs, read by the stand-in's thread only once the program asks.
  auto origin = std::make_shared<std::string>();
  StandInGateway gateway([origin](const RecordedRequest& request) {
    if (request.target == "/halvo/v1/account") return StandInReply{200, {}, R"({"ok":true,"workspaceId":"acct-1"})"};
    if (request.target == "/halvo/v1/apps")
      return StandInReply{200, {}, fmt::format(R"({{"apps":[{{"canEdit":true,"id":"{0}","name":"Planner",)"
                                               R"("description":"Plans the week","activeVersion":"3",)"
                                               R"("updatedAt":"2026-12-01","openPath":"/apps/{0}"}}]}})",
                                               kId)};
    // The claim names the app's page on the service's own origin, which here is plain HTTP.
    if (request.target == "/halvo/v1/apps/claim")
      return StandInReply{200, {}, fmt::format(R"({{"ok":true,"url":"{}/apps/{}","token":"{}","binding":"acct-1",)"
                                               R"("expiresAt":{}}})",
                                               *origin, kId, std::string(43, 't'), now_unix_seconds() + 600)};
    return StandInReply{404, {}, ""};
  });
  *origin = gateway.origin();

  halvo::testing::TempDir root;
  const std::filesystem::path state = std::filesystem::path(root.path()) / "state";
  std::filesystem::create_directories(state);
  std::filesystem::permissions(state, std::filesystem::perms::owner_all);
  // Signed in: the Settings connection names the gateway and the key of its stored session.
  {
    ManagedSession session;
    session.version = 1;
    session.origin = gateway.origin();
    session.cookie_name = "halvo_session";
    session.value = std::string(43, 'v');
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = "acct-1";
    session.transport = std::string(kNativeBearerTransport);
    auto secrets = PrivateCredentialStore::open((state / "secrets").string());
    ASSERT_TRUE(secrets) << secrets.error().message;
    auto encoded = session.encode();
    ASSERT_TRUE(encoded);
    ASSERT_TRUE((*secrets)->put("account-session", encoded->view()));
    auto store = ui::chat::open_chat_store(state.string());
    ASSERT_TRUE(store) << store.error();
    ui::chat::ProviderProfile profile{ui::chat::ProviderKind::halvo_gateway, gateway.origin() + "/", "", "account-session",
                                      false, false, ""};
    ASSERT_TRUE((*store)->credentials->put(ui::chat::kProviderEntry, ui::chat::encode_provider_profile(profile).value()));
  }

  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+minus");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "plugins"; }, 30s))
      << program.receipt();
  auto entry = program.find_word("Gen", "personal-apps-plugins");
  ASSERT_TRUE(entry) << "the Plugins mode offers no User Gen entry";
  program.click(*entry);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return shows_user_gen(program.receipt()); }, 30s))
      << program.window_text("personal-apps-after-click");

  // The account's app, fetched from the service, is the list's one row.
  auto row = program.find_word("Planner", "personal-apps-list");
  ASSERT_TRUE(row) << "the list shows no app";
  program.click(*row);
  auto open = program.find_word("selected", "personal-apps-selected");
  ASSERT_TRUE(open) << "no Open selected app button";
  ASSERT_TRUE(program.window_shows("Plans the week", "personal-apps-detail")) << "the selection shows no detail";
  program.click(*open);
  ASSERT_TRUE(halvo::testing::wait_for([&] {
    for (const auto& r : gateway.requests())
      if (r.target == "/halvo/v1/apps/claim" && r.method == "POST") return r.body == R"({"path":"/apps/)" + kId + R"("})";
    return false;
  }, 30s)) << "the service was never asked for the page's claim";
  // The claim reached the surface, which refuses it before any page opens.
  EXPECT_TRUE(program.window_shows("require HTTPS", "personal-apps-claim"));
  EXPECT_TRUE(shows_user_gen(program.receipt()));
}

}  // namespace
}  // namespace halvo::ui::personal_apps
