/*
 * Turns text into playable audio bytes and supervises the processes that speak or play it.
 * synthesize posts a reply to ElevenLabs and returns the MP3 bytes; run_player starts a child and
 * polls it until it ends, is cancelled, loses its account session or reaches its time limit. A
 * ReplyCancel is shared by both steps: the request is woken through its waker, while the player
 * loop polls its flag. The settings functions keep the voice in a preferences file and the key in
 * a separate credential store, and load_preferences joins the two.
 */
#include "platform/spoken_replies/spoken_replies.h"

#include <signal.h>
#include <string.h>

#include <fmt/format.h>
#include <thread>

#include "foundation/http/http_transport.h"
#include "foundation/json/value.h"
#include "foundation/json/writer.h"
#include "platform/accounts/account_service.h"
#include "platform/accounts/credential_store.h"
#include "platform/accounts/managed_session.h"
#include "platform/private_storage/private_storage.h"

#include <openssl/sha.h>

namespace halvo::spoken_replies {

namespace {

// The result is a view into the caller's buffer, which must outlive it; text made of white space
// alone gives an empty view.
std::string_view trim_space(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// The key is sent as a header value, so spaces, line breaks and bytes outside printable ASCII are
// refused. A key of exactly 8192 bytes still passes.
bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxApiKeyBytes) return false;
  for (unsigned char c : key)
    if (c < 0x21 || c > 0x7e) return false;
  return true;
}

std::string percent_encode_segment(std::string_view text) {
  std::string out;
  for (unsigned char c : text) {
    // Letters, digits and four marks stand as they are, while another byte becomes a percent sign
    // and two upper-case hex digits: "a/b" gives "a%2Fb", which stays one path segment.
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~')
      out.push_back(static_cast<char>(c));
    else
      out += fmt::format("%{:02X}", c);
  }
  return out;
}

std::optional<std::string> speech_url(const SpeechEndpoint& endpoint, std::string_view voice_id) {
  std::string base = endpoint.api_base;
  const bool https = base.starts_with("https://");
  // Each prefix runs on past the host to a colon or slash, or must match the whole base, so a
  // longer host name that merely starts with the loopback digits does not pass.
  const bool loopback_http = endpoint.allow_loopback_http &&
                             (base.starts_with("http://127.0.0.1:") || base.starts_with("http://127.0.0.1/") ||
                              base == "http://127.0.0.1" || base.starts_with("http://localhost:"));
  if (!https && !loopback_http) return std::nullopt;
  // A query or fragment in the base would swallow the path appended below.
  if (base.find_first_of("?#") != std::string::npos) return std::nullopt;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return fmt::format("{}/v1/text-to-speech/{}?output_format=mp3_44100_128", base, percent_encode_segment(voice_id));
}

// The request's stop check: the reply's cancel flag and its wake-up.
class CancelCheck : public http::StopCheck {
 public:
  // Keeps a reference, so the ReplyCancel must outlive the request that uses this check.
  explicit CancelCheck(ReplyCancel& cancel) : cancel_(cancel) {}
  bool stop_requested() const override { return cancel_.cancelled(); }
  void set_waker(std::function<void()> waker) override { cancel_.set_waker(std::move(waker)); }

 private:
  ReplyCancel& cancel_;
};

}  // namespace

// The flag is set before the waker runs, so a woken request already sees cancelled() as true. The
// waker runs with the lock held and must not call back into cancel or set_waker, which would
// deadlock.
void ReplyCancel::cancel() {
  flag_.store(true);
  std::lock_guard guard(lock_);
  if (waker_) waker_();
}

// Waits for a waker that is running, so once an empty one has been set the old one can no longer
// be called. A waker set after cancel() is not fired; its owner has to test cancelled() itself.
void ReplyCancel::set_waker(std::function<void()> waker) {
  std::lock_guard guard(lock_);
  waker_ = std::move(waker);
}

// Gives 64 hex digits for a secret of any length; the zero padding matters, since byte 5 must
// become "05" for two identities to compare digit by digit.
std::string session_identity(std::string_view session_secret) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(session_secret.data()), session_secret.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

// The returned check holds a reference to the service, which must outlive it.
AccountCheck account_service_check(const AccountService& service) {
  return [&service](const ReplyAccountBinding& binding) -> Status {
    // Held until the check returns, so the account, secret and transport compared below come from
    // one consistent session.
    auto guard = service.lock();
    if (!guard) return fail(std::string(kAccountChanged));
    auto session = service.load_session();
    if (!session || session->transport != kNativeBearerTransport) return fail(std::string(kAccountChanged));
    auto account = session->verified_account_id();
    // The secret's digest is compared as well as the account, so signing in again to the same
    // account with a new secret ends the reply. The negated comparison also treats an expiry that
    // is not a number as expired, and the default of 0 has long passed.
    if (!account || *account != binding.account_id || session_identity(session->value) != binding.session_identity ||
        !(now_unix_seconds() < binding.expires_at))
      return fail(std::string(kAccountChanged));
    return {};
  };
}

Status validate_voice_id(std::string_view voice_id) {
  if (voice_id.empty() || voice_id.size() > kMaxVoiceIdBytes) return fail(std::string(kInvalidVoice));
  // The unsigned type is needed: std::isalnum is undefined for negative values, which bytes above
  // 0x7f can be as plain char.
  for (unsigned char c : voice_id)
    if (!std::isalnum(c) && c != '-' && c != '_') return fail(std::string(kInvalidVoice));
  return {};
}

Result<SpokenReplySettings> load_preferences(const std::string& settings_directory) {
  auto store = private_storage::PrivateStore::open(settings_directory, kMaxPreferencesBytes);
  if (!store) return fail(store.error().message);
  auto bytes = private_store::read_private_data(*store, "preferences.json");
  if (!bytes) return fail(bytes.error().message);
  SpokenReplySettings settings;
  settings.voice_id = std::string(kDefaultVoiceId);
  // With no stored file the default voice stays; a file that exists but does not parse to an
  // object is an error and is not replaced by defaults.
  if (*bytes) {
    auto value = json::parse((*bytes)->view());
    if (!value || !value->is_object()) return fail(std::string(kPreferencesUnreadable));
    // An absent or null voice means the default, while a value of another type, such as a number,
    // fails.
    if (const json::Value* voice = value->find("elevenLabsVoiceId"); voice && !voice->is_null()) {
      if (!voice->is_string()) return fail(std::string(kPreferencesUnreadable));
      settings.voice_id = voice->as_string();
    }
  }
  // The file may hold any string, so the stored voice passes the same rule as an entered one.
  HALVO_TRY_STATUS(validate_voice_id(settings.voice_id));
  auto credentials = PrivateCredentialStore::open(settings_directory + "/secrets");
  if (!credentials) return fail(credentials.error().message);
  auto key = (*credentials)->get(kApiKeyName);
  if (!key) return fail(key.error().message);
  settings.api_key = std::move(*key);
  return settings;
}

// A key replaces the stored one and nullopt removes it. An invalid key is refused before the store
// is written, so the previous key stays. The answer is read back through load_preferences and
// shows what is now stored.
Result<SpokenReplySettings> save_api_key(const std::string& settings_directory, const std::optional<std::string>& key) {
  auto credentials = PrivateCredentialStore::open(settings_directory + "/secrets");
  if (!credentials) return fail(credentials.error().message);
  if (key) {
    const std::string_view trimmed = trim_space(*key);
    if (!valid_key(trimmed)) return fail(std::string(kInvalidKey));
    if (auto put = (*credentials)->put(kApiKeyName, trimmed); !put) return fail(put.error().message);
  } else if (auto removed = (*credentials)->remove(kApiKeyName); !removed) {
    return fail(removed.error().message);
  }
  return load_preferences(settings_directory);
}

Result<std::string> synthesize(std::string_view text, std::string_view voice_id, std::string_view api_key,
                               ReplyCancel& cancel, const SpeechEndpoint& endpoint) {
  auto runtime = http::Runtime::create();
  if (!runtime) return fail("The ElevenLabs transport could not start.");
  auto url = speech_url(endpoint, voice_id);
  if (!url) return fail("The speech endpoint is invalid.");
  json::Writer body;
  body.begin_object();
  body.key("text"), body.string(text);
  body.key("model_id"), body.string("eleven_flash_v2_5");
  body.end_object();
  auto encoded = std::move(body).finish();
  if (!encoded) return fail("The speech endpoint is invalid.");
  http::Request request;
  request.method = "POST";
  request.url = *url;
  request.headers.push_back({"xi-api-key", std::string(api_key), true});
  request.headers.push_back({"Accept", "audio/mpeg"});
  request.headers.push_back({"Content-Type", "application/json"});
  request.body = std::move(*encoded);
  request.timeout = kRequestTimeout;
  request.connect_timeout = kConnectTimeout;
  request.direct = true;
  // A reply cancelled while the request was being built sends nothing to the service.
  if (cancel.cancelled()) return fail(std::string(kCancelled));
  http::BodyCollector sink(kMaxAudioBytes, true);
  CancelCheck stop(cancel);
  auto result = (*runtime)->run(request, sink, &stop);
  // Tested before the other outcomes, so a cancel that lands as the response completes discards
  // the audio and is not reported as a service failure.
  if (result.outcome == http::Outcome::stopped || cancel.cancelled()) return fail(std::string(kCancelled));
  if (result.outcome == http::Outcome::refused_locally) return fail("The speech endpoint is invalid.");
  if (!sink.responded) return fail("ElevenLabs could not read this reply. The system voice will be tried.");
  const auto status = sink.response.status;
  if (status == 401) return fail("ElevenLabs rejected the API key. Check the spoken reply settings.");
  if (status != 200) return fail(fmt::format("ElevenLabs could not read this reply ({}).", status));
  // Comes before the outcome test so that too much audio gets its own message, not the general one
  // about a failed transfer.
  if (sink.over_limit) return fail("ElevenLabs audio exceeded its playback limit.");
  if (result.outcome != http::Outcome::complete) return fail("ElevenLabs audio could not be received.");
  if (sink.body.empty()) return fail("ElevenLabs returned no audio.");
  // The body is a member of sink, so without the explicit move up to 20 MB would be copied.
  return std::move(sink.body);
}

Status check_cancelled(const ReplyCancel& cancel) {
  if (cancel.cancelled()) return fail(std::string(kCancelled));
  return {};
}

// A missing check fails, as calling an empty std::function would throw. The check's own error text
// is replaced by the one account message.
Status check_account(const AccountCheck& check, const ReplyAccountBinding& binding) {
  if (!check) return fail(std::string(kAccountChanged));
  if (!check(binding)) return fail(std::string(kAccountChanged));
  return {};
}

std::string describe_exit(const ChildExit& exit) {
  if (exit.exit_code) return fmt::format("exit status: {}", *exit.exit_code);
  if (exit.signal) {
    // sigabbrev_np gives null for a number without a known name, and then the number stands alone.
    // Signal 11 with a core dump reads "signal: 11 (SIGSEGV) (core dumped)".
    const char* name = sigabbrev_np(*exit.signal);
    const std::string_view core = exit.core_dumped ? " (core dumped)" : "";
    return name ? fmt::format("signal: {} (SIG{}){}", *exit.signal, name, core)
                : fmt::format("signal: {}{}", *exit.signal, core);
  }
  return "exit status: unknown";
}

Result<pid_t> run_player(std::string_view label, ChildSpec command, ReplyCancel& cancel,
                         const ReplyAccountBinding& binding, const AccountCheck& check, std::chrono::milliseconds limit) {
  // Both checks come before the spawn, so a cancelled or outdated reply starts no process.
  HALVO_TRY_STATUS(check_cancelled(cancel));
  HALVO_TRY_STATUS(check_account(check, binding));
  command.stdin_spec = StdioNull{};
  command.stdout_spec = StdioNull{};
  command.stderr_spec = StdioNull{};
  auto child = spawn_child(command);
  if (!child)
    return fail(fmt::format(
        "{} could not start: {}. Linux spoken replies require eSpeak NG and PipeWire; cloud MP3 also requires ffmpeg.",
        label, child.error().message));
  const pid_t pid = child->pid;
  const auto start = std::chrono::steady_clock::now();
  // The steady clock keeps the limit right when the system time is changed.
  const auto deadline = start + limit;
  auto next_check = start + kAccountRecheck;
  // Ends the child on the early exits of the loop. It polls once first, because a child that has
  // already been reaped has given up its pid, and the signal could then reach another process.
  auto stop = [&](std::string message) -> Result<pid_t> {
    auto exited = wait_child(pid, std::chrono::milliseconds(0));
    if (!exited || !*exited) {
      ::kill(pid, SIGKILL);
      (void)wait_child(pid, std::chrono::seconds(5));
    }
    return fail(std::move(message));
  };
  for (;;) {
    if (cancel.cancelled()) return stop(std::string(kCancelled));
    const auto now = std::chrono::steady_clock::now();
    if (now >= next_check) {
      // Leaves through stop and not by a plain return, which would let the player go on speaking
      // for the old session.
      if (auto ok = check_account(check, binding); !ok) return stop(ok.error().message);
      next_check = std::chrono::steady_clock::now() + kAccountRecheck;
    }
    auto exited = wait_child(pid, std::chrono::milliseconds(0));
    if (!exited) return stop(fmt::format("{} completion could not be read: {}", label, exited.error().message));
    if (*exited) {
      if (!(*exited)->success())
        return fail(fmt::format("{} exited without completing the reply: {}", label, describe_exit(**exited)));
      // The last poll may be up to 40 ms old, so a cancel or account change in that gap still
      // turns a clean exit into a failure.
      HALVO_TRY_STATUS(check_cancelled(cancel));
      HALVO_TRY_STATUS(check_account(check, binding));
      return pid;
    }
    // Tested after the exit poll, so a player found finished at the deadline counts as having
    // completed.
    if (std::chrono::steady_clock::now() >= deadline)
      return stop(fmt::format("{} stopped at the ten-minute reply limit.", label));
    // Short sleeps so a cancel ends the player well within a poll.
    const auto until = std::chrono::steady_clock::now() + kPlayerPoll;
    while (!cancel.cancelled() && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The returned pid is for reporting only: the process has been reaped by then and must not be
// signalled.
Result<PlayedFile> play_file(const std::string& path, ReplyCancel& cancel, const ReplyAccountBinding& binding,
                             const AccountCheck& check) {
  ChildSpec command{.program = std::string(kPlayer), .args = {path}};
  command.search_path = false;
  auto pid = HALVO_TRY(run_player(kPlayer, std::move(command), cancel, binding, check));
  return PlayedFile{std::string(kPlayer), pid};
}

}  // namespace halvo::spoken_replies
