/*
 * Speaks one completed reply and reports which voice and player were used. `run_spoken_reply`
 * checks lock, owner and text, stores the text privately and, if a key is saved, tries the cloud
 * voice first. When that fails without a stop, the system voice speaks the same text. Both ways
 * end in one WAV file given to the player, and cancellation is checked between steps.
 */
#include "platform/spoken_replies/reply_worker.h"

#include <fmt/format.h>
#include <openssl/sha.h>

#include "foundation/json/writer.h"
#include "foundation/utf8.h"
#include "platform/accounts/credential_store.h"
#include "platform/private_storage/private_storage.h"

namespace halvo::spoken_replies {

namespace {

std::string_view trim_reply(std::string_view text) {
  auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!text.empty() && space(text.front())) text.remove_prefix(1);
  while (!text.empty() && space(text.back())) text.remove_suffix(1);
  return text;
}

// Two digits per byte, zero-padded, so a byte of 10 gives "0a" and the result always has 64
// characters.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(text.data()), text.size(), digest);
  std::string out;
  for (unsigned char b : digest) out += fmt::format("{:02x}", b);
  return out;
}

Status write_entry(const private_storage::PrivateStore& store, std::string_view key, std::string_view bytes) {
  if (auto written = private_storage::write_private(store, key, bytes); !written) return fail(written.error().message);
  return {};
}

// Decoder, system voice and player are all started from a spec built here, so these two settings
// apply to each of them.
ChildSpec program(const std::string& path, std::vector<std::string> args) {
  ChildSpec command{.program = path, .args = std::move(args)};
  command.search_path = false;
  command.close_other_descriptors = true;
  return command;
}

// Keeps the engine beside its file, so the outcome names the voice that was really played.
struct Played {
  ReplyEngine engine;
  PlayedFile file;
};

}  // namespace

std::string_view engine_name(ReplyEngine engine) {
  return engine == ReplyEngine::eleven_labs ? "ElevenLabs" : "System";
}

SpokenReplyOutcome build_outcome(const SpokenReplyHandoff& handoff, std::string text, ReplyEngine engine,
                                 const PlayedFile& played, std::optional<std::string> cloud_failure) {
  SpokenReplyOutcome outcome;
  outcome.conversation_key = handoff.conversation_key;
  outcome.reply_id = handoff.reply_id;
  // Hashed before the next line moves `text` away.
  outcome.digest = sha256_hex(text);
  outcome.text = std::move(text);
  outcome.engine = engine;
  outcome.player = played.player;
  outcome.pid = played.pid;
  outcome.cloud_failure = std::move(cloud_failure);
  return outcome;
}

std::shared_ptr<std::mutex> SpokenReplyContext::application_reply_lock() {
  // One mutex for the whole process, created on first use; contexts that take it exclude each
  // other.
  static const auto lock = std::make_shared<std::mutex>();
  return lock;
}

Result<PlayedFile> play_file_with(const std::string& player, const std::string& path, ReplyCancel& cancel,
                                  const ReplyAccountBinding& binding, const AccountCheck& check) {
  auto pid = HALVO_TRY(run_player(player, program(player, {path}), cancel, binding, check));
  return PlayedFile{player, pid};
}

Result<SpokenReplySettings> save_voice_id(const std::string& settings_directory, std::string_view voice_id) {
  // Validated before the store is opened, so a refused id writes nothing. The result at the end is
  // loaded back from disk instead of being built from the argument.
  HALVO_TRY_STATUS(validate_voice_id(voice_id));
  auto store = private_storage::PrivateStore::open(settings_directory, kMaxPreferencesBytes);
  if (!store) return fail(store.error().message);
  json::Writer writer;
  writer.begin_object();
  writer.key("elevenLabsVoiceId"), writer.string(voice_id);
  writer.end_object();
  auto encoded = std::move(writer).finish();
  if (!encoded) return fail(std::string(kInvalidVoice));
  HALVO_TRY_STATUS(write_entry(*store, "preferences.json", *encoded));
  return load_preferences(settings_directory);
}

Result<SpokenReplyOutcome> run_spoken_reply(const SpokenReplyHandoff& handoff, const SpokenReplyContext& context,
                                            ReplyCancel& cancel) {
  // Held until the function returns, since replies reuse the same three playback file names. A
  // second caller is refused at once and does not queue.
  std::unique_lock one(*context.one_reply, std::try_to_lock);
  if (!one.owns_lock()) return fail(std::string(kAnotherReplyActive));
  HALVO_TRY_STATUS(check_cancelled(cancel));
  if (handoff.account_identity != context.owner.account_identity ||
      !same_workspace_folder(handoff.workspace_folder, context.owner.workspace_folder))
    return fail(std::string(kForeignReply));
  // A missing text is treated like a blank one. The size limit counts bytes after trimming.
  const std::string_view trimmed = handoff.text ? trim_reply(*handoff.text) : std::string_view();
  if (trimmed.empty() || trimmed.size() > kMaxReplyBytes) return fail(std::string(kNoBoundedReply));
  const std::string text(trimmed);
  // A context without a check gets one that accepts every binding, so the calls below need no null
  // test.
  const AccountCheck check =
      context.check ? context.check : AccountCheck([](const ReplyAccountBinding&) -> Status { return {}; });

  HALVO_TRY_STATUS(check_cancelled(cancel));
  auto settings = HALVO_TRY(load_preferences(context.private_directory));
  HALVO_TRY_STATUS(check_cancelled(cancel));
  auto playback = private_storage::PrivateStore::open(context.private_directory + "/playback", kPlaybackLimit);
  if (!playback) return fail(playback.error().message);
  // Written before any voice is tried, because the system voice reads its text from this file.
  HALVO_TRY_STATUS(write_entry(*playback, "reply.txt", text));
  auto credentials = PrivateCredentialStore::open(context.private_directory + "/secrets");
  if (!credentials) return fail(credentials.error().message);
  auto key = (*credentials)->get(kApiKeyName);
  // A failed read of the key ends the reply, whereas a missing or empty key merely skips the cloud
  // voice.
  if (!key) return fail(key.error().message);
  const std::string folder = playback->directory();
  const std::string txt = folder + "/reply.txt";
  const std::string mp3 = folder + "/reply.mp3";
  const std::string wav = folder + "/reply.wav";

  std::optional<std::string> cloud_failure;
  std::optional<Played> played;
  if (*key && !(*key)->view().empty()) {
    // Inside the lambda an early return leaves only the cloud attempt. Its error, from synthesis
    // through decoding to playback, then becomes `cloud_failure`.
    auto cloud = [&]() -> Result<Played> {
      const std::string_view secret = (*key)->view();
      if (!is_valid_utf8(secret)) return fail("The saved ElevenLabs key is invalid.");
      auto audio = HALVO_TRY(synthesize(text, settings.voice_id, secret, cancel, context.endpoint));
      HALVO_TRY_STATUS(check_cancelled(cancel));
      // The decoder takes a path, so the audio must be on disk first; `-y` lets it overwrite the
      // WAV of an earlier reply.
      HALVO_TRY_STATUS(write_entry(*playback, "reply.mp3", audio));
      (void)HALVO_TRY(run_player("ffmpeg audio decoder",
                                 program(context.programs.decoder, {"-nostdin", "-v", "error", "-y", "-i", mp3, "-ac", "1",
                                                                    "-ar", "44100", wav}),
                                 cancel, context.binding, check));
      auto file = HALVO_TRY(play_file_with(context.programs.player, wav, cancel, context.binding, check));
      return Played{ReplyEngine::eleven_labs, std::move(file)};
    }();
    if (cloud) played = std::move(*cloud);
    // A stop ends the reply; it is never a reason to try another voice.
    else if (cancel.cancelled()) return fail(std::string(kCancelled));
    else cloud_failure = cloud.error().message;
  }
  if (!played) {
    auto system = [&]() -> Result<Played> {
      (void)HALVO_TRY(run_player("eSpeak NG system voice", program(context.programs.system_voice, {"-f", txt, "-w", wav}),
                                 cancel, context.binding, check));
      auto file = HALVO_TRY(play_file_with(context.programs.player, wav, cancel, context.binding, check));
      return Played{ReplyEngine::system_voice, std::move(file)};
    }();
    if (!system) {
      // Both messages are joined only when both voices truly failed. After a stop, or without a
      // cloud attempt, the system error is passed on unchanged.
      if (cloud_failure && !cancel.cancelled())
        return fail(fmt::format("{} System voice also failed: {}", *cloud_failure, system.error().message));
      return std::unexpected(system.error());
    }
    played = std::move(*system);
  }
  // A caller can tell a fallback from a plain system reply: `cloud_failure` is set only if the
  // cloud voice was tried and failed.
  return build_outcome(handoff, text, played->engine, played->file,
                       played->engine == ReplyEngine::system_voice ? cloud_failure : std::nullopt);
}

}  // namespace halvo::spoken_replies
