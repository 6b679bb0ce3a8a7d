/*
 * Runs whole replies through run_spoken_reply in a temporary folder, with shell scripts in place
 * of the decoder, player and, in most tests, the system voice. The scripts log their arguments and
 * the ElevenLabs side is a local scripted server, so the tests compare logs, staged files and
 * requests with the returned outcome. Rig builds this setup; a test adds a key, a server answer or
 * a voice script before it starts the reply.
 */
#include "platform/spoken_replies/reply_worker.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "platform/accounts/credential_store.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::spoken_replies {
namespace {
namespace reply_worker_test {

namespace fs = std::filesystem;
using testing::ChatServer;
using testing::ScriptedResponse;

// A file that does not exist reads as an empty string, which lets a test poll for a log before its
// script has written it.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// A private folder with stand-in programs: each writes its arguments into its own log. The
// decoder creates its output file, the player plays for `play_seconds` and records its pid.
struct Rig {
  // Declared first because the paths below are built from it, and so destroyed last, after the
  // server has gone.
  testing::TempDir temp;
  std::string dir = temp / "HalvoVoice";
  std::string log_dir = temp.path();
  SpokenReplyContext context;
  std::unique_ptr<ChatServer> server;

  explicit Rig(double play_seconds = 0) {
    ::chmod(temp.path().c_str(), 0700);
    context.owner = {"acct-1", temp / "workspace"};
    context.private_directory = dir;
    // A lock of its own keeps a rig from being refused because of a reply running under the
    // application's lock.
    context.one_reply = std::make_shared<std::mutex>();
    // The empty loop leaves the last argument in $last, which is the output path, and the redirect
    // then creates that file empty.
    context.programs.decoder =
        temp.write("decoder.sh", "#!/bin/sh\necho \"$@\" > " + log_dir + "/decoder.log\nfor last; do :; done\n: > \"$last\"\n", 0700);
    // exec puts sleep in the shell's place under the same pid, so the recorded pid is the one that
    // plays. Without it a kill would end the shell and leave sleep running. The pid is written
    // after the path, so once it can be read the log is complete.
    context.programs.player = temp.write(
        "player.sh",
        fmt::format("#!/bin/sh\necho \"$1\" > {0}/player.log\necho $$ > {0}/player.pid\nexec sleep {1}\n", log_dir, play_seconds),
        0700);
  }
  // The script body runs after the arguments are logged and decides the result: create the output
  // file, or exit with a failure.
  void stand_in_voice(const std::string& script_body) {
    context.programs.system_voice = temp.write("espeak.sh", "#!/bin/sh\necho \"$@\" > " + log_dir + "/voice.log\n" + script_body, 0700);
  }
  // Writes straight to the credential store, without the trimming and validation of save_api_key.
  void store_key(const std::string& key) {
    auto secrets = PrivateCredentialStore::open(dir + "/secrets");
    ASSERT_TRUE(secrets.has_value());
    ASSERT_TRUE((*secrets)->put(kApiKeyName, key).has_value());
  }
  // The route names the default voice, which applies because the rig stores no preferences. The
  // endpoint must allow plain http for the local server to be reached.
  void eleven_labs(ScriptedResponse answer) {
    server = std::make_unique<ChatServer>();
    server->route("POST", "/v1/text-to-speech/" + std::string(kDefaultVoiceId), [answer](const auto&) { return answer; });
    context.endpoint = {server->base_url(), true};
  }
  // Joining an empty path adds a trailing slash, so even ordinary replies name the workspace a
  // little differently from the owner.
  SpokenReplyHandoff handoff(std::string text) const {
    return {"acct-1", context.owner.workspace_folder / "", "conversation-7", "reply-3",
            std::make_shared<const std::string>(std::move(text))};
  }
  std::string log(const std::string& name) const { return read_file(fs::path(log_dir) / name); }
};

ScriptedResponse mp3(int status, std::string body) {
  ScriptedResponse r;
  r.status = status;
  r.headers = {{"Content-Type", "audio/mpeg"}};
  r.pieces = {{std::move(body)}};
  return r;
}

TEST(SpokenReplyWorker, SpeaksWithTheSystemVoiceWithoutAKeyAndWithElevenLabsWithOne) {
  // This test sets no voice script and therefore needs the real program.
  if (::access("/usr/bin/espeak-ng", X_OK) != 0) GTEST_SKIP() << "espeak-ng is not installed";
  Rig rig;
  ReplyCancel cancel;
  auto spoken = run_spoken_reply(rig.handoff("  The kettle is on.\n"), rig.context, cancel);
  ASSERT_TRUE(spoken.has_value()) << spoken.error().message;
  EXPECT_EQ(spoken->engine, ReplyEngine::system_voice);
  EXPECT_EQ(spoken->text, "The kettle is on.");
  // The digest covers the trimmed text, not the text with the spaces and line break that was
  // handed over.
  EXPECT_EQ(spoken->digest, "eb65e32dcd8b0d06d08c15429433d19c99a7505ad078fb767f20ad9c10eb098b");
  EXPECT_EQ(spoken->reply_id, "reply-3");
  EXPECT_FALSE(spoken->cloud_failure);
  EXPECT_EQ(spoken->player, rig.context.programs.player);
  const std::string playback = rig.dir + "/playback";
  EXPECT_EQ(read_file(playback + "/reply.txt"), "The kettle is on.");
  // The real system voice wrote the audio the player was given.
  EXPECT_EQ(rig.log("player.log"), playback + "/reply.wav\n");
  EXPECT_EQ(read_file(playback + "/reply.wav").substr(0, 4), "RIFF");
  EXPECT_EQ(std::to_string(spoken->pid) + "\n", rig.log("player.pid"));

  // With a key, ElevenLabs speaks; its MP3 is decoded into the file the player plays.
  rig.store_key("sk_good");
  // The key and server are added between the two runs, so the same rig first speaks locally and
  // then through the cloud.
  rig.eleven_labs(mp3(200, "ID3 stand-in mp3"));
  auto cloud = run_spoken_reply(rig.handoff("The kettle is on."), rig.context, cancel);
  ASSERT_TRUE(cloud.has_value()) << cloud.error().message;
  EXPECT_EQ(cloud->engine, ReplyEngine::eleven_labs);
  EXPECT_EQ(read_file(playback + "/reply.mp3"), "ID3 stand-in mp3");
  EXPECT_EQ(rig.log("decoder.log"),
            "-nostdin -v error -y -i " + playback + "/reply.mp3 -ac 1 -ar 44100 " + playback + "/reply.wav\n");
  EXPECT_EQ(rig.server->requests().at(0).header("xi-api-key"), "sk_good");
}

// The cloud answers 401 in both runs. With a working voice script the reply succeeds and carries
// the cloud error as a note; with one that exits with 3, both errors are joined, the cloud's
// first.
TEST(SpokenReplyWorker, FallsBackToTheSystemVoiceAndReportsBothFailures) {
  Rig rig;
  rig.store_key("sk_rejected");
  rig.eleven_labs(mp3(401, "{}"));
  rig.stand_in_voice("for last; do :; done\n: > \"$last\"\n");
  ReplyCancel cancel;
  auto spoken = run_spoken_reply(rig.handoff("Hello."), rig.context, cancel);
  ASSERT_TRUE(spoken.has_value()) << spoken.error().message;
  EXPECT_EQ(spoken->engine, ReplyEngine::system_voice);
  EXPECT_EQ(spoken->cloud_failure, "ElevenLabs rejected the API key. Check the spoken reply settings.");
  const std::string playback = rig.dir + "/playback";
  EXPECT_EQ(rig.log("voice.log"), "-f " + playback + "/reply.txt -w " + playback + "/reply.wav\n");

  rig.stand_in_voice("exit 3\n");
  auto both = run_spoken_reply(rig.handoff("Hello."), rig.context, cancel);
  ASSERT_FALSE(both.has_value());
  EXPECT_EQ(both.error().message,
            "ElevenLabs rejected the API key. Check the spoken reply settings. System voice also failed: eSpeak NG system "
            "voice exited without completing the reply: exit status: 3");
  // The error text is shown to people, so the stored key must not appear in it.
  EXPECT_EQ(both.error().message.find("sk_rejected"), std::string::npos);
}

TEST(SpokenReplyWorker, RefusesWhatItMustNotRead) {
  Rig rig;
  rig.stand_in_voice("for last; do :; done\n: > \"$last\"\n");
  auto foreign_account = rig.handoff("Hello.");
  foreign_account.account_identity = "ACCT-1";
  auto foreign_folder = rig.handoff("Hello.");
  foreign_folder.workspace_folder = rig.temp / "elsewhere";
  // Covers two accepted limits at once: a text of exactly 65,536 bytes and a folder with doubled
  // and trailing slashes. One byte more is refused in the table below.
  auto doubled = rig.handoff(std::string(kMaxReplyBytes, 'a'));
  doubled.workspace_folder = fs::path(rig.temp.path() + "//workspace/");
  struct Case {
    SpokenReplyHandoff handoff;
    std::optional<std::string_view> refusal;
  };
  const Case cases[] = {
      {foreign_account, kForeignReply},
      {foreign_folder, kForeignReply},
      {rig.handoff(" \n\t "), kNoBoundedReply},
      {rig.handoff(std::string(kMaxReplyBytes + 1, 'a')), kNoBoundedReply},
      {doubled, std::nullopt},
  };
  for (const auto& c : cases) {
    // Cancelling is final, so each case gets a flag of its own.
    ReplyCancel cancel;
    auto spoken = run_spoken_reply(c.handoff, rig.context, cancel);
    if (!c.refusal) {
      EXPECT_TRUE(spoken.has_value()) << spoken.error().message;
      continue;
    }
    ASSERT_FALSE(spoken.has_value()) << *c.refusal;
    EXPECT_EQ(spoken.error().message, *c.refusal);
  }
}

TEST(SpokenReplyWorker, StopEndsThePlayerAndASecondReplyIsRefusedMeanwhile) {
  Rig rig(120);
  rig.stand_in_voice("for last; do :; done\n: > \"$last\"\n");
  ReplyCancel cancel;
  // A failure with other text to begin with, so the final comparison cannot pass unless the thread
  // stored a result.
  Result<SpokenReplyOutcome> first = fail("not run");
  std::thread reply([&] { first = run_spoken_reply(rig.handoff("A long reply."), rig.context, cancel); });
  // Once the pid is on file the first reply holds the lock and its player is running, so the
  // second call below is sure to meet an active reply.
  ASSERT_TRUE(testing::wait_for([&] { return !rig.log("player.pid").empty(); }));
  ReplyCancel other;
  auto second = run_spoken_reply(rig.handoff("Another."), rig.context, other);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, kAnotherReplyActive);
  cancel.cancel();
  // The join must come before first is read, since the other thread writes it.
  reply.join();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message, kCancelled);
  const pid_t player = std::stoi(rig.log("player.pid"));
  // Signal 0 only asks whether the process exists. A killed but unreaped child would still answer
  // 0, so this shows that it was reaped too.
  EXPECT_NE(::kill(player, 0), 0) << "the player was ended and reaped";
}

// The accepted voice has a digit, a hyphen and an underscore; the refused one has a space. Loading
// again after each save checks the file itself and not only the returned settings.
TEST(SpokenReplyWorker, SavesTheVoiceOnlyWhenValid) {
  Rig rig;
  auto saved = save_voice_id(rig.dir, "voice_1-x");
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(saved->voice_id, "voice_1-x");
  EXPECT_EQ(load_preferences(rig.dir)->voice_id, "voice_1-x");
  auto refused = save_voice_id(rig.dir, "voice 1");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message, kInvalidVoice);
  EXPECT_EQ(load_preferences(rig.dir)->voice_id, "voice_1-x") << "the stored voice stays";
}

}  // namespace reply_worker_test
}  // namespace
}  // namespace halvo::spoken_replies
