// Personal Apps in the program as a user reaches it: `halvo-glaze` on a private Xvfb with Mesa's
// software Vulkan, signed in to a loopback stand-in of the account service (a development
// gateway on 127.0.0.1). The Plugins mode offers User Gen; its click opens Personal Apps, which
// lists the account's app from the service; the app's row and "Open selected app" ask the
// service for a claim of its page, and the window says why a claim for a plain-HTTP origin
// opens no private page. Against an HTTPS stand-in the claimed page opens in Chromium, run as an
// unprivileged user, and arrives with the claim's session cookie; the chrome's Back to Personal
// Apps returns to the list.

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "foundation/child_process.h"
#include "foundation/json/value.h"
#include "platform/linux_web/tests/browser_fixture.h"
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

using halvo::linux_web::testing::TestCertificates;
using halvo::testing::receipt_member;

// Whether the receipt names Personal Apps as the surface shown over the mode.
bool shows_user_gen(const std::string& receipt) {
  return receipt.find(R"x("auxiliary": "Builtin(UserGen)")x") != std::string::npos;
}

// Signed in: the Settings connection names the gateway at `origin` and the key of its stored
// native session.
void sign_in(const std::filesystem::path& state, const std::string& origin) {
  ManagedSession session;
  session.version = 1;
  session.origin = origin;
  session.cookie_name = std::string(origin.starts_with("https:") ? kSecureCookieName : kPlainCookieName);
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
  ui::chat::ProviderProfile profile{ui::chat::ProviderKind::halvo_gateway, origin + "/", "", "account-session", false,
                                    false, ""};
  ASSERT_TRUE((*store)->credentials->put(ui::chat::kProviderEntry, ui::chat::encode_provider_profile(profile).value()));
}

// On the plain-HTTP loopback stand-in the claim names a plain-HTTP origin, which the surface
// refuses before any page opens.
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
  sign_in(state, gateway.origin());

  halvo::testing::WorkspaceProgram program({.root = std::filesystem::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+minus");
  // Each receipt may take its own 20 s on a busy machine: room for a few of them.
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "plugins"; }, 90s))
      << program.receipt();
  auto entry = program.find_word("Gen", "personal-apps-plugins");
  ASSERT_TRUE(entry) << "the Plugins mode offers no User Gen entry";
  program.click(*entry);
  ASSERT_TRUE(halvo::testing::wait_for(
      [&] { return shows_user_gen(program.receipt()); }, 90s))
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
  }, 60s)) << "the service was never asked for the page's claim";
  // The claim reached the surface, which refuses it before any page opens.
  EXPECT_TRUE(program.window_shows("require HTTPS", "personal-apps-claim"));
  EXPECT_TRUE(shows_user_gen(program.receipt()));
}

// The whole way to a private page needs the account service on HTTPS, at the origin the claim
// names. The program's account transport trusts the system's certificate authorities only, so
// the program runs in a mount namespace of its own where the system bundle also holds the test
// authority, as the unprivileged user whose NSS database Chromium reads; making that namespace
// takes root.
TEST(PersonalAppsProgram, AnOpenedAppShowsItsPrivatePageWithTheSessionCookie) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  if (::access("/usr/bin/chromium", X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
  if (!TestCertificates::available()) GTEST_SKIP() << "certutil (libnss3-tools) or openssl is missing";
  if (::geteuid() != 0) GTEST_SKIP() << "the test authority is added to the system bundle in a mount namespace, which takes root";
  if (halvo::testing::run_program("/usr/bin/unshare", {.args = {"--mount", "--propagation", "private", "/bin/true"}})
          .exit_code != 0)
    GTEST_SKIP() << "this machine makes no mount namespace";
  constexpr uid_t kUser = 65534;
  halvo::testing::TempDir root_dir;
  const std::filesystem::path root(root_dir.path());
  for (const char* d : {"state", "cache", "data", "config", "runtime", "display", "user"}) {
    std::filesystem::create_directories(root / d);
    std::filesystem::permissions(root / d, std::filesystem::perms::owner_all);
    (void)::chown((root / d).c_str(), kUser, kUser);
  }
  (void)::chown(root.c_str(), kUser, kUser);
  TestCertificates certificates;
  ASSERT_TRUE(certificates.ok());
  const std::filesystem::path bundle = root / "bundle.pem";
  {
    std::ofstream out(bundle, std::ios::binary);
    out << std::ifstream("/etc/ssl/certs/ca-certificates.crt", std::ios::binary).rdbuf() << "\n"
        << std::ifstream(certificates.ca(), std::ios::binary).rdbuf();
  }
  std::filesystem::permissions(bundle, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write |
                                           std::filesystem::perms::group_read | std::filesystem::perms::others_read);
  const std::vector<std::string> as_user = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  ASSERT_TRUE(certificates.trust((root / "user").string(), as_user, kUser));

  const std::string cookies = (root / "cookies.log").string();
  ChildSpec command;
  command.program = "/usr/bin/python3";
  command.args = {std::string(HALVO_PERSONAL_APPS_TESTS) + "/https_gateway.py", certificates.certificate(),
                  certificates.key(), kId, cookies};
  command.search_path = false;
  command.stdin_spec = StdioNull{};
  command.stdout_spec = StdioPipe{};
  auto started = spawn_child(command);
  ASSERT_TRUE(started) << started.error().message;
  Child gateway = std::move(*started);
  struct Stop {
    pid_t pid;
    ~Stop() {
      ::kill(pid, SIGTERM);
      (void)wait_child(pid, std::chrono::seconds(10));
    }
  } stop{gateway.pid};
  std::string line;
  for (char c; ::read(gateway.stdout_fd.get(), &c, 1) == 1 && c != '\n';) line += c;
  ASSERT_TRUE(line.starts_with("port ")) << line;
  const std::string origin = "https://localhost:" + line.substr(5);

  sign_in(root / "state", origin);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    (void)::lchown(entry.path().c_str(), kUser, kUser);
  (void)::chown(root.c_str(), kUser, kUser);

  halvo::testing::WorkspaceProgram program(
      {.root = root,
       .launcher = {"/usr/bin/unshare", "--mount", "--propagation", "private", "/bin/sh", "-c",
                    "mount --bind \"$1\" /etc/ssl/certs/ca-certificates.crt && shift && exec /usr/bin/setpriv "
                    "--reuid=65534 --regid=65534 --clear-groups -- \"$@\"",
                    "sh", bundle.string()}});
  ASSERT_TRUE(program.shown()) << program.errors();
  program.key("alt+minus");
  ASSERT_TRUE(halvo::testing::wait_for([&] { return receipt_member(program.receipt(), "mode") == "plugins"; }, 90s))
      << program.receipt();
  auto entry = program.find_word("Gen", "personal-apps-https-plugins");
  ASSERT_TRUE(entry) << "the Plugins mode offers no User Gen entry";
  program.click(*entry);
  auto row = program.find_word("Planner", "personal-apps-https-list");
  ASSERT_TRUE(row) << "the list shows no app: " << program.window_text("personal-apps-https-list-text");
  program.click(*row);
  auto open = program.find_word("selected", "personal-apps-https-selected");
  ASSERT_TRUE(open) << "no Open selected app button";
  program.click(*open);
  // The app's page arrives with the claim's secret as its session cookie, and is drawn.
  EXPECT_TRUE(halvo::testing::wait_for([&] {
    std::ifstream in(cookies);
    std::string seen((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return seen.find("__Host-halvo_session=" + std::string(43, 't')) != std::string::npos;
  }, 90s)) << program.window_text("personal-apps-https-page-text");
  ASSERT_TRUE(program.find_word("PLANNER", "personal-apps-https-page")) << program.window_text("personal-apps-https-shown");
  EXPECT_TRUE(shows_user_gen(program.receipt()));
  // The chrome's way back closes the page and shows the list again.
  auto back = program.find_word("Back", "personal-apps-https-back");
  ASSERT_TRUE(back) << "no Back to Personal Apps button: " << program.window_text("personal-apps-https-back-text");
  program.click(*back);
  EXPECT_TRUE(program.window_shows("Open selected app", "personal-apps-https-returned"));
  EXPECT_FALSE(program.window_shows("PLANNER APP", "personal-apps-https-closed", std::chrono::seconds(1)));
}

}  // namespace
}  // namespace halvo::ui::personal_apps
