#pragma once
// Reading a finished chat reply aloud: the spoken-reply settings and key, the ElevenLabs request
// and the supervised run of a player or speech process.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/child_process.h"
#include "foundation/result.h"
#include "foundation/secret_bytes.h"

namespace halvo {
class AccountService;
}

namespace halvo::spoken_replies {

inline constexpr std::string_view kDefaultVoiceId = "21m00Tcm4TlvDq8ikWAM";
inline constexpr std::string_view kApiKeyName = "elevenlabs-api-key";
inline constexpr std::string_view kDefaultApiBase = "https://api.elevenlabs.io";
inline constexpr std::size_t kMaxPreferencesBytes = 16384;
inline constexpr std::size_t kMaxVoiceIdBytes = 128;
inline constexpr std::size_t kMaxApiKeyBytes = 8192;
inline constexpr std::uint64_t kMaxAudioBytes = 20'971'520;
inline constexpr auto kConnectTimeout = std::chrono::seconds(10);
inline constexpr auto kRequestTimeout = std::chrono::seconds(20);
inline constexpr auto kPlayerPoll = std::chrono::milliseconds(40);
inline constexpr auto kAccountRecheck = std::chrono::seconds(1);
inline constexpr auto kReplyLimit = std::chrono::seconds(600);
inline constexpr std::string_view kPlayer = "/usr/bin/pw-play";

inline constexpr std::string_view kPreferencesUnreadable =
    "Spoken reply preferences could not be read; their bytes were retained.";
inline constexpr std::string_view kInvalidVoice =
    "Enter an ElevenLabs voice ID containing letters, digits, hyphens or underscores.";
inline constexpr std::string_view kInvalidKey = "Enter a valid ElevenLabs API key.";
inline constexpr std::string_view kCancelled = "Spoken reply cancelled.";
inline constexpr std::string_view kAccountChanged =
    "The Halvo Voice account session changed or expired. The reply was stopped.";

struct SpokenReplySettings {
  std::string voice_id;
  std::optional<SecretBytes> api_key;
};

// One per running reply; setting it is final.
class ReplyCancel {
 public:
  bool cancelled() const { return flag_.load(); }
  void cancel();
  // The wake-up of a request waiting for the service; empty to clear.
  void set_waker(std::function<void()> waker);

 private:
  std::atomic<bool> flag_{false};
  std::mutex lock_;
  std::function<void()> waker_;
};

struct ReplyAccountBinding {
  std::string account_id;
  std::string session_identity;
  double expires_at = 0;  // Unix seconds
};

// Whether the current account session still is the one the reply was produced in.
using AccountCheck = std::function<Status(const ReplyAccountBinding&)>;
// The check against the account service's stored session (its lock held for the check).
AccountCheck account_service_check(const AccountService& service);
// The identity of a session for its binding: a digest of its secret, never the secret.
std::string session_identity(std::string_view session_secret);

// Where the request goes; plain http only to a loopback host, and only when a test allows it.
struct SpeechEndpoint {
  std::string api_base = std::string(kDefaultApiBase);
  bool allow_loopback_http = false;
};

Result<SpokenReplySettings> load_preferences(const std::string& settings_directory);
Status validate_voice_id(std::string_view voice_id);
Result<SpokenReplySettings> save_api_key(const std::string& settings_directory, const std::optional<std::string>& key);

Result<std::string> synthesize(std::string_view text, std::string_view voice_id, std::string_view api_key,
                               ReplyCancel& cancel, const SpeechEndpoint& endpoint = {});

Status check_cancelled(const ReplyCancel& cancel);
Status check_account(const AccountCheck& check, const ReplyAccountBinding& binding);

// "exit status: 1", "signal: 9 (SIGKILL)".
std::string describe_exit(const ChildExit& exit);
Result<pid_t> run_player(std::string_view label, ChildSpec command, ReplyCancel& cancel,
                         const ReplyAccountBinding& binding, const AccountCheck& check,
                         std::chrono::milliseconds limit = kReplyLimit);
struct PlayedFile {
  std::string player;
  pid_t pid = 0;
};
Result<PlayedFile> play_file(const std::string& path, ReplyCancel& cancel, const ReplyAccountBinding& binding,
                             const AccountCheck& check);
inline Result<PlayedFile> play_wav(const std::string& path, ReplyCancel& cancel, const ReplyAccountBinding& binding,
                                   const AccountCheck& check) {
  return play_file(path, cancel, binding, check);
}

}  // namespace halvo::spoken_replies

namespace halvo {
namespace voice_replies = spoken_replies;
}  // namespace halvo
