// The spoken-replies panel in the program itself, on a private X server with the software Vulkan
// driver, signed in to a loopback stand-in of the account service: the Plugins list's "Halvo
// Voice" opens it with its preferences loaded; an ElevenLabs key typed into its field is drawn as
// bullets, never as text, and is stored privately by "Save API key"; Escape leaves it for the
// Plugins list. Signed out, the entry refuses with its sentence and nothing opens.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/stand_in_gateway.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"
#include "testing/xvfb/signed_in_state.h"
#include "testing/xvfb/workspace_program.h"

namespace halvo::halvo_voice {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using halvo::testing::StandInGateway;
using halvo::testing::StandInReply;
using halvo::testing::WorkspaceProgram;

bool key_stored(const fs::path& state, std::string_view key) {
  auto secrets = PrivateCredentialStore::open((state / "HalvoVoice" / "secrets").string());
  if (!secrets) return false;
  auto value = (*secrets)->get("elevenlabs-api-key");
  return value && *value && (*value)->view() == key;
}

TEST(HalvoVoiceProgram, OpensFromPluginsAndKeepsTheKeyMaskedAndPrivate) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  StandInGateway gateway{halvo::testing::answer_account_check};
  halvo::testing::TempDir root;
  const fs::path state = fs::path(root.path()) / "state";
  ASSERT_EQ(halvo::testing::make_signed_in_state(root.path(), gateway.origin()), "");
  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();

  ASSERT_EQ(program.open_from_plugins("halvo-voice", "voice-plugins"), "");
  ASSERT_TRUE(program.window_shows("Spoken replies", "voice-open", 90s)) << program.window_text("voice-open");
  ASSERT_TRUE(program.window_shows("Replies use this device's system voice", "voice-loaded", 60s))
      << program.window_text("voice-loaded");
  EXPECT_NE(program.receipt().find("Builtin(HalvoVoice)"), std::string::npos) << program.receipt();

  // The key field's placeholder marks where the key is typed; what is typed shows as bullets.
  auto field = program.find_word("(optional)", "voice-key-field");
  ASSERT_TRUE(field) << program.window_text("voice-key-field");
  program.click(*field);
  program.type("sk_visible_nowhere");
  // "Save voice ID" and "Save API key" share a word: the key's button is the lower one.
  auto save = program.find_word("Save", "voice-save-key");
  ASSERT_TRUE(save) << program.window_text("voice-save-key");
  EXPECT_EQ(program.window_text("voice-typed-key").find("visible"), std::string::npos) << "the key was drawn as text";
  program.click(*save);
  ASSERT_TRUE(halvo::testing::wait_for([&] { return key_stored(state, "sk_visible_nowhere"); }, 60s, 200ms))
      << program.window_text("voice-saved") << program.errors();
  ASSERT_TRUE(program.window_shows("ElevenLabs, with system voice fallback", "voice-provider", 60s))
      << program.window_text("voice-provider");
  struct stat key_file {};
  ASSERT_EQ(::stat((state / "HalvoVoice" / "secrets" / "elevenlabs-api-key").c_str(), &key_file), 0);
  EXPECT_EQ(key_file.st_mode & 0777, 0600u);
  EXPECT_EQ(program.window_text("voice-after-save").find("visible"), std::string::npos);

  // Escape leaves the panel for the Plugins list.
  program.key("Escape");
  EXPECT_TRUE(halvo::testing::wait_for(
      [&] { return program.receipt().find("Builtin(HalvoVoice)") == std::string::npos; }, 90s, 500ms))
      << program.receipt();
  EXPECT_EQ(halvo::testing::receipt_member(program.receipt(), "mode"), "plugins");
  EXPECT_TRUE(program.quit()) << program.errors();
}

TEST(HalvoVoiceProgram, SignedOutTheEntryRefusesAndNothingOpens) {
  if (::access("/usr/bin/tesseract", X_OK) != 0) GTEST_SKIP() << "tesseract is not installed";
  halvo::testing::TempDir root;
  WorkspaceProgram program({.root = fs::path(root.path())});
  ASSERT_TRUE(program.shown()) << program.errors();
  ASSERT_EQ(program.open_from_plugins("halvo-voice", "voice-signed-out"), "");
  EXPECT_TRUE(program.window_shows("Sign in with the current native account", "voice-refused", 60s))
      << program.window_text("voice-refused");
  EXPECT_EQ(program.receipt().find("Builtin(HalvoVoice)"), std::string::npos);
  EXPECT_FALSE(fs::exists(program.state() / "HalvoVoice"));
  EXPECT_TRUE(program.quit()) << program.errors();
}

}  // namespace
}  // namespace halvo::halvo_voice
