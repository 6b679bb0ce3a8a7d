/*
 * Exercises the spoken reply code from stored settings through speech synthesis to the player
 * process. The settings cases work on a private temporary directory, the synthesis cases talk to a
 * scripted local HTTP server, and the player cases start real child processes. Cancels and account
 * switches come from a second thread while the call under test blocks the first one, and
 * steady-clock readings then bound how long that call took to return. Threads are joined before
 * any fatal assertion that follows them, since such an assertion leaves the test at once.
 */
#include "platform/spoken_replies/spoken_replies.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/accounts/account_service.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "platform/private_storage/private_storage.h"
#include "testing/chat_server/chat_server.h"
#include "testing/temp_dir.h"
#include "testing/wait_for.h"

namespace halvo::spoken_replies {
namespace {
namespace spoken_replies_test {

using testing::ChatServer;
using testing::ScriptedResponse;

// A settings directory that lives as long as one test. The member order matters: dir is built from
// temp, so temp must be declared first.
struct Settings {
  testing::TempDir temp;
  std::string dir = temp / "settings";
  // Writes raw bytes through the private store, so malformed JSON can be planted as well. ASSERT
  // needs a function returning void, and a failure here leaves only this helper, not the calling
  // test.
  void preferences(const std::string& bytes) {
    auto store = private_storage::PrivateStore::open(dir, kMaxPreferencesBytes);
    ASSERT_TRUE(store.has_value());
    ASSERT_TRUE(private_storage::write_private(*store, "preferences.json", bytes).has_value());
  }
};

TEST(SpokenReplySettings, ReadsTheVoiceAndValidatesIt) {
  Settings settings;
  // Nothing has been written yet, so this covers the empty case: missing preferences load as the
  // default voice with no key, not as an error.
  auto fresh = load_preferences(settings.dir);
  ASSERT_TRUE(fresh.has_value()) << fresh.error().message;
  EXPECT_EQ(fresh->voice_id, kDefaultVoiceId);
  EXPECT_FALSE(fresh->api_key.has_value());
  struct Case {
    std::string json;
    std::optional<std::string> voice;  // none: refused
    std::string_view message = kInvalidVoice;
  };
  // The cases pin the edges of a voice id: 128 characters pass and 129 are refused, a space or a
  // dot is refused, while underscore, digit and hyphen pass. A null id counts as unset and gives
  // the default. The broken JSON must stay last, because the check after the loop reads the file
  // it leaves behind.
  const Case cases[] = {
      {R"({"elevenLabsVoiceId":")" + std::string(128, 'a') + "\"}", std::string(128, 'a')},
      {R"({"elevenLabsVoiceId":")" + std::string(129, 'a') + "\"}", std::nullopt},
      {R"({"elevenLabsVoiceId":"a b"})", std::nullopt},
      {R"({"elevenLabsVoiceId":"a.b"})", std::nullopt},
      {R"({"elevenLabsVoiceId":null,"other":1})", std::string(kDefaultVoiceId)},
      {R"({"elevenLabsVoiceId":"voice_1-x"})", "voice_1-x"},
      {"{ broken", std::nullopt, kPreferencesUnreadable},
  };
  for (const auto& c : cases) {
    settings.preferences(c.json);
    auto loaded = load_preferences(settings.dir);
    if (c.voice) {
      ASSERT_TRUE(loaded.has_value()) << c.json;
      EXPECT_EQ(loaded->voice_id, *c.voice);
    } else {
      ASSERT_FALSE(loaded.has_value()) << c.json;
      EXPECT_EQ(loaded.error().message, c.message);
    }
  }
  // Loading must not repair or replace a file it cannot parse, so the bytes of the last case are
  // still there.
  std::ifstream kept(settings.dir + "/preferences.json");
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>()), "{ broken");
}

TEST(SpokenReplySettings, StoresTheKeyTrimmedAndRefusesBadKeys) {
  Settings settings;
  auto saved = save_api_key(settings.dir, std::string("  sk_live_123 \n"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  ASSERT_TRUE(saved->api_key.has_value());
  EXPECT_EQ(saved->api_key->view(), "sk_live_123");
  // In turn: a space inside the key, a non-ASCII letter, 8193 bytes, and blanks that leave nothing
  // after trimming. Each gets the same message.
  for (const std::string& bad : {std::string("sk live"), std::string("sk\xC3\xA9"), std::string(8193, 'k'), std::string("  ")}) {
    auto refused = save_api_key(settings.dir, bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, kInvalidKey);
  }
  EXPECT_EQ(load_preferences(settings.dir)->api_key->view(), "sk_live_123") << "a refused key changes nothing";
  // Passing no key is the way to remove the stored one, unlike a blank key, which is refused.
  auto removed = save_api_key(settings.dir, std::nullopt);
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->api_key.has_value());
}

// Builds a plain audio answer with its whole body in one piece. It is not chunked, so a test can
// set announced_length to differ from the bytes really sent and choose how the answer ends.
ScriptedResponse audio(int status, std::string bytes) {
  ScriptedResponse r;
  r.status = status;
  r.chunked = false;
  r.headers = {{"Content-Type", "audio/mpeg"}};
  r.pieces = {{std::move(bytes)}};
  return r;
}

TEST(ElevenLabsRequest, SendsTheRequestAndMapsEachAnswer) {
  ChatServer server;
  // The base address gets an extra slash here, and the target checked below still has a single
  // one. The second member permits plain http, which the local server needs.
  const SpeechEndpoint endpoint{server.base_url() + "/", true};
  server.route("POST", "/v1/text-to-speech/voice_1", [](const auto&) { return audio(200, "ID3 mp3 bytes"); });
  ReplyCancel cancel;
  auto mp3 = synthesize("Hello \"there\"", "voice_1", "sk_secret", cancel, endpoint);
  ASSERT_TRUE(mp3.has_value()) << mp3.error().message;
  EXPECT_EQ(*mp3, "ID3 mp3 bytes");
  auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/text-to-speech/voice_1?output_format=mp3_44100_128");
  EXPECT_EQ(request.header("xi-api-key"), "sk_secret");
  EXPECT_EQ(request.header("accept"), "audio/mpeg");
  // The quotes in the text must arrive escaped, which shows that the body is encoded as JSON and
  // not pasted together.
  EXPECT_EQ(request.body, R"({"text":"Hello \"there\"","model_id":"eleven_flash_v2_5"})");

  struct Case {
    ScriptedResponse answer;
    std::string message;
  };
  // Announces one byte more than the limit and then stalls without sending any. The refusal must
  // therefore come from the announced length, before a body is read.
  ScriptedResponse declared = audio(200, "");
  declared.announced_length = kMaxAudioBytes + 1;
  declared.ending = ScriptedResponse::Ending::stall;
  // Sends 7 of 100 announced bytes and then closes. Such a torn answer must be an error, not short
  // audio.
  ScriptedResponse cut = audio(200, "partial");
  cut.announced_length = 100;
  cut.ending = ScriptedResponse::Ending::abrupt_close;
  std::vector<Case> cases;
  cases.push_back({audio(401, "{}"), "ElevenLabs rejected the API key. Check the spoken reply settings."});
  cases.push_back({audio(500, "{}"), "ElevenLabs could not read this reply (500)."});
  // A redirect is reported with its own status like any other failure, so the key is not carried
  // on to another host.
  cases.push_back({ChatServer::redirect(302, "https://elsewhere.example/"), "ElevenLabs could not read this reply (302)."});
  cases.push_back({declared, "ElevenLabs audio exceeded its playback limit."});
  cases.push_back({cut, "ElevenLabs audio could not be received."});
  cases.push_back({audio(200, ""), "ElevenLabs returned no audio."});
  for (auto& c : cases) {
    server.route("POST", "/v1/text-to-speech/v", [answer = c.answer](const auto&) { return answer; });
    ReplyCancel fresh;
    auto result = synthesize("hi", "v", "sk_secret", fresh, endpoint);
    ASSERT_FALSE(result.has_value()) << c.message;
    EXPECT_EQ(result.error().message, c.message);
    // No failure message may contain the key, whatever the server answered.
    EXPECT_EQ(result.error().message.find("sk_secret"), std::string::npos);
    // Lets the held answer go, so that a stalled case does not linger into the next one.
    server.release_stalls();
  }
  // The limit is inclusive: exactly kMaxAudioBytes is accepted, where the announced extra byte
  // above was refused.
  server.route("POST", "/v1/text-to-speech/v", [](const auto&) { return audio(200, std::string(kMaxAudioBytes, 'x')); });
  ReplyCancel whole;
  auto largest = synthesize("hi", "v", "sk", whole, endpoint);
  ASSERT_TRUE(largest.has_value()) << largest.error().message;
  EXPECT_EQ(largest->size(), kMaxAudioBytes);
}

TEST(ElevenLabsRequest, RefusesPlainHttpAndEndsAtOnceWhenCancelled) {
  ChatServer server;
  ReplyCancel cancel;
  auto plain = synthesize("hi", "v", "sk", cancel, {server.base_url(), false});
  ASSERT_FALSE(plain.has_value());
  EXPECT_EQ(plain.error().message, "The speech endpoint is invalid.");
  EXPECT_EQ(server.request_count(), 0u) << "the key never went out over plain http";

  ScriptedResponse slow = audio(200, "");
  slow.announced_length = 1000;
  slow.ending = ScriptedResponse::Ending::stall;
  server.route("POST", "/v1/text-to-speech/v", [slow](const auto&) { return slow; });
  // Cancels only once the server is holding the answer open, so the cancel meets a transfer under
  // way and not a call that has yet to start.
  std::thread canceller([&] {
    testing::wait_for([&] { return server.stalled() == 1; });
    cancel.cancel();
  });
  const auto start = std::chrono::steady_clock::now();
  auto cancelled = synthesize("hi", "v", "sk", cancel, {server.base_url(), true});
  const auto waited = std::chrono::steady_clock::now() - start;
  // Joined before the assertions: a fatal one returns from the test, and destroying a thread that
  // is still joinable ends the whole process.
  canceller.join();
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().message, kCancelled);
  EXPECT_LT(waited, std::chrono::seconds(5)) << "the 20 s request bound was not waited for";
  server.release_stalls();
}

// An expiry of 4e9 Unix seconds lies in the year 2096, so this binding does not run out during a
// test.
const ReplyAccountBinding kBinding{"account-1", "session-1", 4e9};
// Accepts every binding, so in the tests that use it the account can never be what stops the
// player.
Status same_account(const ReplyAccountBinding&) { return {}; }

TEST(ReplyPlayer, ReportsHowThePlayerEnded) {
  testing::TempDir temp;
  // The script kills its own shell, which gives a child ended by a signal instead of an exit
  // status. Mode 0700 makes it executable.
  auto self_kill = temp.write("self-kill.sh", "#!/bin/sh\nkill -9 $$\n", 0700);
  struct Case {
    ChildSpec command;
    std::string message;
  };
  // One case each for a non-zero exit, a signal and a program that cannot start. The messages are
  // compared as prefixes because the start failure goes on with the system's own reason.
  const Case cases[] = {
      {{.program = "false"}, "player exited without completing the reply: exit status: 1"},
      {{.program = self_kill}, "player exited without completing the reply: signal: 9 (SIGKILL)"},
      {{.program = "/nonexistent/player", .search_path = false}, "player could not start: "},
  };
  for (const auto& c : cases) {
    ReplyCancel cancel;
    auto ran = run_player("player", c.command, cancel, kBinding, same_account);
    ASSERT_FALSE(ran.has_value());
    EXPECT_TRUE(ran.error().message.starts_with(c.message)) << ran.error().message;
  }
  ReplyCancel cancel;
  EXPECT_TRUE(run_player("player", {.program = "true"}, cancel, kBinding, same_account).has_value());
  // A 200 ms limit stands in for the usual one. The child would sleep 700 seconds, longer than ten
  // minutes, so only the limit can end it, and the wording stays the same whatever limit was
  // passed.
  auto limited = run_player("player", {.program = "sleep", .args = {"700"}}, cancel, kBinding, same_account,
                            std::chrono::milliseconds(200));
  ASSERT_FALSE(limited.has_value());
  EXPECT_EQ(limited.error().message, "player stopped at the ten-minute reply limit.");
}

// A player that a signal ended with a core says so, as the process library words it.
TEST(ReplyPlayer, NamesACoreDumpAfterTheSignal) {
  // With no exit code the text is built from the signal, and the suffix depends only on the core
  // flag.
  EXPECT_EQ(describe_exit(ChildExit{std::nullopt, SIGSEGV, true}), "signal: 11 (SIGSEGV) (core dumped)");
  EXPECT_EQ(describe_exit(ChildExit{std::nullopt, SIGQUIT, false}), "signal: 3 (SIGQUIT)");

  // A real core: the player lifts its own core limit and quits with SIGQUIT in a directory of
  // its own. Where the kernel was let write the core there, the reply's failure names it.
  testing::TempDir temp;
  auto quitter = temp.write("quit.sh", "#!/bin/sh\nulimit -c unlimited 2>/dev/null\nkill -QUIT $$\n", 0700);
  ChildSpec command{.program = quitter, .search_path = false};
  // A kernel set to write cores under a relative name puts them in the child's working directory,
  // which is where the search below looks.
  command.working_directory = temp.path();
  ReplyCancel cancel;
  auto ran = run_player("player", command, cancel, kBinding, same_account);
  ASSERT_FALSE(ran.has_value());
  // Whether a core file appears depends on the system's core settings and limits, so the test
  // skips when none is found. A prefix match covers both a bare name and one with a process id
  // added.
  bool core_written = false;
  for (const auto& entry : std::filesystem::directory_iterator(temp.path()))
    core_written = core_written || entry.path().filename().string().starts_with("core");
  if (!core_written) GTEST_SKIP() << "this system writes no core files here: " << ran.error().message;
  EXPECT_EQ(ran.error().message, "player exited without completing the reply: signal: 3 (SIGQUIT) (core dumped)");
}

TEST(ReplyPlayer, StopsAtOnceOnCancelAndWithinASecondOnAnotherAccount) {
  ReplyCancel cancel;
  // Written on the cancelling thread and read on this one. The time is taken just before cancel(),
  // so the measured span covers the whole path from the cancel to the return.
  std::atomic<std::int64_t> cancelled_at{0};
  std::thread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    cancelled_at = std::chrono::steady_clock::now().time_since_epoch().count();
    cancel.cancel();
  });
  auto ran = run_player("sleep", {.program = "sleep", .args = {"700"}}, cancel, kBinding, same_account);
  const auto returned = std::chrono::steady_clock::now().time_since_epoch().count();
  canceller.join();
  ASSERT_FALSE(ran.has_value());
  EXPECT_EQ(ran.error().message, kCancelled);
  EXPECT_LT(std::chrono::nanoseconds(returned - cancelled_at.load()), std::chrono::milliseconds(100));
  // With WNOHANG, 0 would mean a child still running and a positive result one that nobody had
  // waited for. Only -1 shows that this process has no children left.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the player was reaped";

  std::atomic<bool> signed_in_elsewhere{false};
  // Succeeds until the flag flips, so the run can end early only if run_player asks again while
  // the player is running.
  AccountCheck account = [&](const ReplyAccountBinding&) -> Status {
    if (signed_in_elsewhere) return fail("other account");
    return {};
  };
  ReplyCancel second;
  std::thread sign_in([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    signed_in_elsewhere = true;
  });
  const auto before = std::chrono::steady_clock::now();
  auto stopped = run_player("sleep", {.program = "sleep", .args = {"700"}}, second, kBinding, account);
  sign_in.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, kAccountChanged);
  // 300 ms pass before the switch and up to one second until it is noticed, which leaves 200 ms of
  // slack.
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
}

// The account service's stored session decides: another sign-in stops the reply.
TEST(ReplyPlayer, FollowsTheStoredAccountSession) {
  testing::TempDir temp;
  auto store = *PrivateCredentialStore::open(temp / "secrets");
  auto service = *settings_account::build_account_transport("https://gateway.example.com", store,
                                                             settings_account::kSettingsSessionKey);
  // Puts a session under the key the service reads, replacing the one before it. Its expiry is an
  // hour ahead, counted from the reference epoch, hence the subtraction, while a binding's expiry
  // is in plain Unix seconds.
  auto store_session = [&](const std::string& account, const std::string& secret) {
    ManagedSession session;
    session.version = 1;
    session.cookie_name = "__Host-halvo_session";
    session.origin = "https://gateway.example.com";
    session.value = secret;
    session.expires_at = now_unix_seconds() + 3600 - kReferenceEpochOffset;
    session.account_id = account;
    session.transport = std::string(kNativeBearerTransport);
    ASSERT_TRUE(store->put(service.session_key(), std::string(session.encode()->view())).has_value());
  };
  const std::string secret(43, 'v');
  store_session("acct-1", secret);
  const ReplyAccountBinding binding{"acct-1", session_identity(secret), now_unix_seconds() + 3600};
  const AccountCheck check = account_service_check(service);
  // The stored session matches the first binding. The next two each change one thing, the account
  // id or an expiry one second in the past, and either alone is enough to be refused.
  EXPECT_TRUE(check_account(check, binding).has_value());
  EXPECT_FALSE(check_account(check, {"acct-2", session_identity(secret), binding.expires_at}).has_value());
  EXPECT_FALSE(check_account(check, {"acct-1", session_identity(secret), now_unix_seconds() - 1}).has_value());
  // The identity kept in a binding must not reveal the session secret it was made from.
  EXPECT_EQ(session_identity(secret).find(secret), std::string::npos);

  ReplyCancel cancel;
  std::thread sign_in([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    // Replaces both account and secret in the store while the player runs. The check was built
    // before this, so the test passes only if it looks at the stored session afresh.
    store_session("acct-2", std::string(43, 'w'));
  });
  const auto before = std::chrono::steady_clock::now();
  auto stopped = run_player("sleep", {.program = "sleep", .args = {"700"}}, cancel, binding, check);
  sign_in.join();
  ASSERT_FALSE(stopped.has_value());
  EXPECT_EQ(stopped.error().message, kAccountChanged);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
}

}  // namespace spoken_replies_test
}  // namespace
}  // namespace halvo::spoken_replies
