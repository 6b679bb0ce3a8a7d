#include "ui/chat_dictation/voice_microphone.h"

#include "foundation/uuid/uuid.h"
#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/microphone_service.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_entries.h"

namespace halvo::ui::chat_dictation {
namespace {

// The voice services' owner identity of a 64-character owner token: its first 128 bits.
Uuid owner_uuid(const std::string& token) {
  std::string text = token.substr(0, 8) + "-" + token.substr(8, 4) + "-" + token.substr(12, 4) + "-" +
                     token.substr(16, 4) + "-" + token.substr(20, 12);
  auto parsed = Uuid::parse(text);
  return parsed ? *parsed : Uuid{};
}

class VoiceMicrophone : public DictationMicrophone {
 public:
  VoiceMicrophone(std::filesystem::path directory, const std::string& token)
      : service_(audio::new_microphone_session(std::move(directory))), owner_(owner_uuid(token)), token_(token) {}

  std::expected<DictationRecovery, std::string> recover() override {
    if (auto failed = voice::recover_recording_drafts(*service_); !failed) return std::unexpected(failed.error().message);
    auto status = audio::recording_status(*service_->core());
    DictationRecovery out;
    // The directory is the owner token's own: a recording of another owner names no token of ours.
    if (status.owner) out.owner_token = *status.owner == owner_ ? token_ : std::string("another owner");
    if (status.recovered_dictation)
      if (auto text = voice::rebuild_dictation_journal(*status.recovered_dictation)) out.draft = *text;
    out.segments = status.segments ? status.segments->size() : 0;
    return out;
  }
  std::optional<std::string> start() override {
    auto token = audio::start_recording(service_, owner_, audio::capture_time_now(), std::vector<std::string>{});
    if (!token) return token.error().message;
    return std::nullopt;
  }
  std::optional<std::string> request_stop() override {
    auto stopped = audio::request_recording_stop_message(*service_->core(), owner_);
    if (!stopped) return stopped.error();
    return std::nullopt;
  }
  MicrophoneStatus status() override {
    auto s = audio::recording_status(*service_->core());
    MicrophoneStatus out;
    out.active = audio::is_active(s.phase);
    out.state = static_cast<std::uint8_t>(s.phase);
    out.speech_revision = s.speech_revision;
    out.level = s.level;
    if (s.token) out.recording = s.token->to_string();
    out.transcript = s.transcript;
    out.segments = s.segments ? s.segments->size() : 0;
    if (s.segments)
      for (const auto& segment : *s.segments)
        out.segment_identities.push_back(segment.token.to_string() + ":" + std::to_string(segment.sequence));
    if (s.failure) out.failure = s.failure->message;
    return out;
  }
  std::optional<std::string> check_recovery(std::uint64_t draft_revision, std::string_view typed) override {
    auto s = audio::recording_status(*service_->core());
    if (!s.recovered_dictation || !s.token) return std::nullopt;
    return voice::check_dictation_recovery(*s.recovered_dictation, owner_, *s.token, draft_revision, typed).conflict;
  }
  std::optional<std::string> write_recovery(std::uint64_t, std::uint64_t draft_revision, std::string_view text,
                                            const speech::DictationComposer* merge) override {
    // Only a recording of this session takes its draft; a recovered draft's journal, which holds
    // that draft already, stays as it is until the cleanup.
    auto s = audio::recording_status(*service_->core());
    if (!merge || !s.token) return std::nullopt;
    // Bound from the recording's start: the capture's checkpoints journal every word heard against
    // this draft, and refuse (failing the recording) words heard with no draft bound.
    auto retained = voice::retain_dictation_draft(*service_, owner_, *s.token, draft_revision, std::string(text), *merge);
    if (!retained) return retained.error().message;
    // Once the recording is saved no checkpoint follows: words placed after its last one are
    // journalled here.
    if (!s.segments) return std::nullopt;
    for (const auto& segment : *s.segments) {
      if (segment.token != *s.token) continue;
      auto written = voice::write_dictation_recovery(*service_, segment);
      if (!written) return written.error().message;
    }
    return std::nullopt;
  }
  std::optional<std::string> cleanup() override {
    auto s = audio::recording_status(*service_->core());
    // The drafts holding the words are saved: the segments are accepted as saved first, through
    // the receipt the removal goes by (without one it preserves every unsaved segment).
    if (s.segments && !s.segments->empty()) {
      auto digests = voice::digest_segment_audio(*s.segments);
      if (!digests) return digests.error().message;
      auto accepted = voice::accept_saved_audio(*service_, owner_, *s.segments, *digests);
      if (!accepted) return accepted.error().message;
      return std::nullopt;
    }
    auto cleaned = voice::cleanup_saved_dictation(*service_, s);
    if (!cleaned) return cleaned.error().message;
    return std::nullopt;
  }
  std::optional<std::string> stop_recording(std::chrono::steady_clock::time_point deadline) override {
    auto stopped = audio::stop_recording(service_, owner_, deadline);
    if (!stopped) return stopped.error().message;
    return std::nullopt;
  }

 private:
  audio::SharedMicrophoneService service_;
  Uuid owner_;
  std::string token_;
};

}  // namespace

MicrophoneFactory voice_microphones(std::filesystem::path recordings) {
  return [recordings = std::move(recordings)](const std::string& token) -> std::shared_ptr<DictationMicrophone> {
    return std::make_shared<VoiceMicrophone>(recordings / token, token);
  };
}

}  // namespace halvo::ui::chat_dictation
