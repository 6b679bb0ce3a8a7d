#pragma once
// One spoken reply from start to finish, on a worker thread: the reply is checked against the
// account and workspace it belongs to, written into the private playback folder, spoken by
// ElevenLabs (decoded by ffmpeg) when a key is stored, else, or when the cloud fails, by the
// system voice (eSpeak NG), and played by pw-play. Only one reply runs in the application at a
// time; a second is refused rather than queued.
//
//   SpokenReplyContext context{owner, private_directory};
//   auto outcome = run_spoken_reply(handoff, context, cancel);   // blocks until played or stopped

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/result.h"
#include "platform/spoken_replies/reply_handoff.h"
#include "platform/spoken_replies/spoken_replies.h"

namespace halvo::spoken_replies {

inline constexpr std::string_view kDecoder = "/usr/bin/ffmpeg";
inline constexpr std::string_view kSystemVoice = "/usr/bin/espeak-ng";
inline constexpr std::size_t kMaxReplyBytes = 65'536;
inline constexpr std::uint64_t kPlaybackLimit = 20'971'520;

inline constexpr std::string_view kAnotherReplyActive = "Another spoken reply is active. Stop it before reading another reply.";
inline constexpr std::string_view kForeignReply = "This reply belongs to a different account or workspace.";
inline constexpr std::string_view kNoBoundedReply = "There is no bounded, completed Halvo reply to read yet.";

enum class ReplyEngine : std::uint8_t { system_voice, eleven_labs };
// "System" or "ElevenLabs", as the status names it.
std::string_view engine_name(ReplyEngine engine);

struct SpokenReplyOutcome {
  std::string conversation_key;
  std::string reply_id;
  std::string text;    // trimmed
  std::string digest;  // SHA-256 of `text`, lower-case hex
  ReplyEngine engine = ReplyEngine::system_voice;
  std::string player;
  pid_t pid = 0;
  std::optional<std::string> cloud_failure;  // why the system voice replaced ElevenLabs
};

SpokenReplyOutcome build_outcome(const SpokenReplyHandoff& handoff, std::string text, ReplyEngine engine,
                                 const PlayedFile& played, std::optional<std::string> cloud_failure);

// The programs a reply runs; tests replace them with stand-ins.
struct ReplyPrograms {
  std::string decoder = std::string(kDecoder);
  std::string system_voice = std::string(kSystemVoice);
  std::string player = std::string(kPlayer);
};

struct SpokenReplyContext {
  SpokenReplyOwner owner;
  // Holds "preferences.json", the credential folder "secrets" and the staging folder "playback".
  std::string private_directory;
  // The lock that admits one reply at a time; the application's own unless a test gives one.
  std::shared_ptr<std::mutex> one_reply = application_reply_lock();
  ReplyPrograms programs;
  SpeechEndpoint endpoint;
  // The account session the reply was started in; no check means no account is followed.
  ReplyAccountBinding binding;
  AccountCheck check;

  static std::shared_ptr<std::mutex> application_reply_lock();
};

// Plays `path` with `player`; the result names the player and its process.
Result<PlayedFile> play_file_with(const std::string& player, const std::string& path, ReplyCancel& cancel,
                                  const ReplyAccountBinding& binding, const AccountCheck& check);

Result<SpokenReplyOutcome> run_spoken_reply(const SpokenReplyHandoff& handoff, const SpokenReplyContext& context,
                                            ReplyCancel& cancel);

// Stores the reply voice as "preferences.json" and reads the preferences back.
Result<SpokenReplySettings> save_voice_id(const std::string& settings_directory, std::string_view voice_id);

}  // namespace halvo::spoken_replies
