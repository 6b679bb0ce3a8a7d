// The account libraries in the program as a user reaches them: `halvo-glaze` on a private Xvfb
// with Mesa's software Vulkan and a private accessibility bus, signed in to a loopback stand-in
// of the account service. In Settings, the Account section's Bookmarks destination
// opens the Bookmarks library, which loads through the library owner; the accessibility
// client's presses go through the "libraries:" router prefix to the panel; a link added there
// is saved through its review into the account's private library on disk. The Password Manager
// runs against its real peers: the program as an unprivileged user inside a rig of its own mount
// namespace, with gnome-keyring on that user's session bus and polkitd with a test agent that
// answers yes; a credential is saved, revealed, copied to the X clipboard and cleared from it.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "foundation/json/value.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/run_program.h"
#include "testing/session_bus.h"
#include "testing/read_file.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"
#include "ui/chat/conversation_store.h"
#include "ui/chat/provider_profile.h"

namespace halvo::ui::account_libraries {
namespace {
namespace account_libraries_program_test {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

using halvo::testing::read_file;

// Every saved-links file under the state directory's libraries, joined.
std::string saved_links(const fs::path& state) {
  std::string out;
  std::error_code error;
  for (fs::recursive_directory_iterator it(state / "Browser", error), end; !error && it != end; it.increment(error))
    if (it->path().filename() == "bookmarks.json") out += read_file(it->path());
  return out;
}

// Signed in to the stand-in account service, on a private accessibility bus, started in Settings:
// where a user finds the libraries.
class AccountLibrariesProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
    fs::create_directories(state);
    fs::permissions(state, fs::perms::owner_all);
    // Signed in: the Settings connection names the gateway and the key of its stored session.
    ASSERT_EQ(halvo::testing::sign_in_to_gateway(state, gateway.origin()), "");
    ASSERT_TRUE(bus.running());
    ASSERT_TRUE(halvo::testing::start_accessibility_bus(bus, root / "a11y"));
    running.emplace(halvo::testing::WorkspaceProgramOptions{
        .root = fs::path(root.path()), .args = {"--mode", "settings"}, .env = {{"DBUS_SESSION_BUS_ADDRESS", bus.address()}}});
    ASSERT_TRUE(running->shown()) << running->errors();
  }

  halvo::testing::ProgramRun press(const std::string& name) {
    return halvo::testing::run_program("/usr/bin/python3",
                                       {.args = {HALVO_LIBRARIES_ATSPI_CLIENT, "halvo-glaze", "press", name, "30"},
                                        .env = {{"DISPLAY", running->display()}, {"DBUS_SESSION_BUS_ADDRESS", bus.address()}},
                                        .deadline = 45s});
  }

  // Its Account & Support group holds the account page; the account is loaded (its saved account
  // shown) before a library acts for it. Then its Bookmarks destination opens the library, which
  // is read from the window until its links are loaded.
  ::testing::AssertionResult open_bookmarks(const std::string& name) {
    WorkspaceProgram& program = *running;
    auto section = program.find_word("Support", name + "-section");
    if (!section) return ::testing::AssertionFailure() << "no Support section: " << program.window_text(name + "-section");
    program.click(*section);
    if (!program.window_shows("Account libraries", name + "-account-page") ||
        !program.window_shows("Saved account", name + "-account-loaded", 60s))
      return ::testing::AssertionFailure() << "no account page: " << program.window_text(name + "-account");
    auto destination = program.find_word("Bookmarks", name + "-destination");
    if (!destination) return ::testing::AssertionFailure() << "no Bookmarks: " << program.window_text(name + "-destination");
    program.click(*destination);
    if (!program.window_shows("Saved links loaded", name + "-loaded", 90s))
      return ::testing::AssertionFailure() << "not loaded: " << program.window_text(name + "-loaded");
    return ::testing::AssertionSuccess();
  }

  StandInGateway gateway{halvo::testing::answer_account_check};
  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  halvo::testing::SessionBus bus;
  std::optional<WorkspaceProgram> running;
};

TEST_F(AccountLibrariesProgram, SettingsOpensBookmarksAndALinkIsSavedThroughItsReview) {
  WorkspaceProgram& program = *running;
  EXPECT_EQ(program.receipt().find("AccountLibrary"), std::string::npos);
  ASSERT_TRUE(open_bookmarks("libraries"));

  // Presses of assistive technology are "libraries:" commands of the shell router.
  auto add = press("Add");
  ASSERT_EQ(add.exit_code, 0) << add.out << add.err;
  ASSERT_TRUE(program.window_shows("Review save", "libraries-editing", 60s)) << program.window_text("libraries-editing");
  auto title = program.find_word("Title", "libraries-title");
  ASSERT_TRUE(title);
  program.click(*title);
  program.type("Harbour timetable");
  auto target = program.find_word("example.com", "libraries-target");
  ASSERT_TRUE(target) << program.window_text("libraries-target-missing");
  program.click(*target);
  program.type("https://ferry.example/times");
  ASSERT_EQ(press("Review save").exit_code, 0);
  ASSERT_TRUE(program.window_shows("Commit to the local Bookmarks owner", "libraries-review", 60s)) << program.window_text("libraries-review");
  EXPECT_TRUE(saved_links(state).find("ferry.example") == std::string::npos) << "nothing is written before the confirmation";
  ASSERT_EQ(press("Confirm").exit_code, 0);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return saved_links(state).find("https://ferry.example/times") != std::string::npos; }, 60s))
      << program.window_text("libraries-saved") << program.errors();
  EXPECT_NE(saved_links(state).find("Harbour timetable"), std::string::npos);
  EXPECT_TRUE(program.window_shows("Harbour timetable", "libraries-row", 60s));

  // The Browser's start page lists the saved link among its Favorites, by its host.
  program.key("alt+s");
  EXPECT_TRUE(program.window_shows("Favorites", "libraries-start-page", 60s)) << program.window_text("libraries-start-page");
  EXPECT_TRUE(program.window_shows("ferry.example", "libraries-favorite", 60s)) << program.window_text("libraries-favorite");

  // Ctrl+Q ends the program as anywhere else.
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

// The opened library holds the keyboard, and the workspace's own keys still reach the window:
// the state receipt's, a mode key, and Ctrl+Q, which ends the program cleanly.
TEST_F(AccountLibrariesProgram, TheWorkspaceKeysWorkWhileTheLibraryHoldsTheKeyboard) {
  WorkspaceProgram& program = *running;
  ASSERT_TRUE(open_bookmarks("keys"));
  // Tab is the library's own: it moves the focus on to one of the library's controls.
  program.key("Tab");
  const std::string receipt = program.receipt();
  EXPECT_NE(receipt.find(R"x("auxiliary": "Builtin(AccountLibrary(Bookmarks))")x"), std::string::npos) << receipt;
  program.key("alt+n");
  EXPECT_TRUE(halvo::testing::wait_for([&] { return halvo::testing::receipt_member(program.receipt(), "mode") == "notes"; }, 90s))
      << program.receipt();
  // Back in the library, Ctrl+Q quits.
  program.key("ctrl+comma");
  ASSERT_TRUE(open_bookmarks("keys-again"));
  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

// Owned by `uid` from `root` down, so that a program run as that user finds its private files its own.
bool give_to(const fs::path& root, uid_t uid) {
  if (::lchown(root.c_str(), uid, uid) != 0) return false;
  std::error_code error;
  for (fs::recursive_directory_iterator it(root, error), end; !error && it != end; it.increment(error))
    if (::lchown(it->path().c_str(), uid, uid) != 0) return false;
  return !error;
}

std::string clipboard(const std::string& display) {
  auto read = halvo::testing::run_program("/usr/bin/xclip", {.args = {"-o", "-selection", "clipboard"},
                                                             .env = {{"DISPLAY", display}},
                                                             .deadline = 10s});
  return read.exit_code == 0 ? read.out : "<xclip: " + read.err + ">";
}

TEST(PasswordManagerProgram, ACredentialIsSavedRevealedAfterTheOwnersYesCopiedAndClearedFromTheClipboard) {
  for (const char* tool : {"/usr/bin/tesseract", "/usr/bin/xclip", "/usr/bin/unshare", "/usr/bin/gnome-keyring-daemon",
                           "/usr/lib/polkit-1/polkitd", "/usr/bin/setpriv"})
    if (::access(tool, X_OK) != 0) GTEST_SKIP() << tool << " is not installed";
  if (::geteuid() != 0) GTEST_SKIP() << "the polkit rig needs root to make a mount namespace and start polkitd";
  constexpr uid_t kUser = 1000;  // the rig's unprivileged user
  StandInGateway gateway{halvo::testing::answer_account_check};
  halvo::testing::TempDir root;
  const fs::path base(root.path());
  for (const char* folder : {"state", "user", "cache", "data", "config", "runtime", "display", "a11y"})
    ASSERT_EQ(::mkdir((base / folder).c_str(), 0700), 0) << folder;
  ASSERT_EQ(halvo::testing::sign_in_to_gateway(base / "state", gateway.origin()), "");
  ASSERT_TRUE(give_to(base, kUser));
  WorkspaceProgram program({.root = base,
                            .deadline = 420s,
                            .launcher = {"/usr/bin/unshare", "-m", HALVO_LIBRARIES_RIG, "--policy", HALVO_LIBRARIES_POLICY,
                                         "--agent", "yes", "--keyring", "--atspi", base / "a11y", "--bus-file",
                                         base / "bus", "--home", "--until-exit", "--"}});
  ASSERT_TRUE(program.shown()) << program.errors();
  // An assistive-technology client of the program's user, on the program's session bus.
  const auto assistive = [&](const char* client, const char* what, const std::string& name) {
    auto run = halvo::testing::run_program(
        "/usr/bin/setpriv", {.args = {"--reuid=1000", "--regid=1000", "--clear-groups", "--", "/usr/bin/python3", client,
                                      "halvo-glaze", what, name, "30"},
                             .env = {{"DISPLAY", program.display()}, {"DBUS_SESSION_BUS_ADDRESS", read_file(base / "bus")},
                                     {"HOME", base / "user"}},
                             .deadline = 45s});
    return ::testing::AssertionResult(run.exit_code == 0) << what << " " << name << ": " << run.out << run.err;
  };

  // Ctrl+, opens Settings; its Account & Support group holds the account page and its libraries.
  program.key("ctrl+comma");
  auto section = program.find_word("Support", "vault-section");
  ASSERT_TRUE(section) << program.window_text("vault-section");
  program.click(*section);
  ASSERT_TRUE(program.window_shows("Saved account", "vault-account", 60s)) << program.window_text("vault-account");
  auto vault = program.find_word("Manager", "vault-destination");
  ASSERT_TRUE(vault) << program.window_text("vault-destination");
  program.click(*vault);
  ASSERT_TRUE(program.window_shows("Vault metadata loaded", "vault-loaded", 90s)) << program.window_text("vault-loaded");

  const auto press = [&](const std::string& word, const std::string& name) {
    auto control = program.find_word(word, name);
    ASSERT_TRUE(control) << word << ": " << program.window_text(name + "-missing");
    program.click(*control);
  };
  const std::string password = "hunter2-kestrel";
  press("Add", "vault-add");
  press("Title", "vault-title");
  program.type("Mailbox");
  press("Username", "vault-user");
  program.type("ada.lovelace");
  press("blank", "vault-password");
  program.type(password);
  press("save", "vault-review-save");
  ASSERT_TRUE(program.window_shows("password hidden", "vault-review", 60s)) << program.window_text("vault-review");
  EXPECT_TRUE(assistive(HALVO_LIBRARIES_FIND_CLIENT, "find-text", "Commit to the local Password Manager owner?"));
  press("Confirm", "vault-confirm");
  ASSERT_TRUE(program.window_shows("ada.lovelace", "vault-saved", 90s)) << program.window_text("vault-saved") << program.errors();
  EXPECT_EQ(program.window_text("vault-no-password").find("kestrel"), std::string::npos) << "a saved password stays hidden";

  // Reveal: owner verification asks polkit, whose agent says yes.
  press("ada.lovelace", "vault-select");
  ASSERT_TRUE(program.window_shows("Verify owner", "vault-selected", 60s)) << program.window_text("vault-selected");
  // A screen reader's press, through the shell router's "libraries:" commands.
  ASSERT_TRUE(assistive(HALVO_LIBRARIES_ATSPI_CLIENT, "press", "Verify owner and reveal"));
  ASSERT_TRUE(program.window_shows("Password revealed", "vault-revealed", 90s)) << program.window_text("vault-revealed") << program.errors();
  EXPECT_TRUE(assistive(HALVO_LIBRARIES_FIND_CLIENT, "find-text", "Password revealed for 30 seconds."));

  // The copy goes through its own review; the X clipboard then holds the password.
  press("clipboard", "vault-copy");
  ASSERT_TRUE(program.window_shows("shared clipboard", "vault-copy-review", 60s)) << program.window_text("vault-copy-review");
  auto confirm = program.find_word("Confirm", "vault-copy-confirm");
  ASSERT_TRUE(confirm) << program.window_text("vault-copy-confirm-missing");
  const auto before_copy = std::chrono::steady_clock::now();  // the copy cannot be older
  program.click(*confirm);
  ASSERT_TRUE(program.window_shows("Copied for 30 seconds", "vault-copied", 60s)) << program.window_text("vault-copied");
  EXPECT_EQ(clipboard(program.display()), password);
  EXPECT_TRUE(assistive(HALVO_LIBRARIES_FIND_CLIENT, "find-text", "Copied for 30 seconds."));

  // Thirty seconds on, the program's own copy is gone from the clipboard.
  EXPECT_TRUE(halvo::testing::wait_for([&] { return clipboard(program.display()).find(password) == std::string::npos; }, 120s, 500ms))
      << clipboard(program.display());
  EXPECT_GE(std::chrono::steady_clock::now() - before_copy, 30s) << "cleared before its 30 seconds";
  EXPECT_EQ(clipboard(program.display()), "");

  EXPECT_TRUE(program.quit()) << program.errors();
  EXPECT_EQ(program.run().exit_code, 0) << program.errors();
}

}  // namespace account_libraries_program_test
}  // namespace
}  // namespace halvo::ui::account_libraries
