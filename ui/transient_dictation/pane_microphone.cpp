/*
 * Wraps one microphone session of a recording directory and passes the pane's owner to the calls
 * that start, stop, keep or discard audio. Each status call flattens the service's current
 * snapshot into a PaneStatus, and service errors are reduced to their message text. For the
 * optional string results, nothing means success.
 */
#include "ui/transient_dictation/pane_microphone.h"

#include <algorithm>

#include "platform/audio_capture/microphone.h"
#include "platform/voice_records/microphone_service.h"
#include "platform/voice_records/saved_audio.h"
#include "platform/voice_records/voice_entries.h"

namespace halvo::transient_dictation {
namespace {

class VoicePaneMicrophone final : public PaneMicrophone {
 public:
  explicit VoicePaneMicrophone(std::filesystem::path directory)
      : service_(audio::new_microphone_session(std::move(directory))), owner_(pane_owner()) {}

  PaneStatus status() override {
    auto s = audio::recording_status(*service_->core());
    PaneStatus out;
    if (s.failure) out.error = s.failure->message;
    out.speech_text = s.transcript;
    out.revision = s.speech_revision;
    out.live_is_pane = s.speech_owner == owner_;
    out.draft = s.speech_token;
    // True just when an owner exists and is someone else; a session without an owner is not
    // foreign.
    out.foreign_retained = s.owner && *s.owner != owner_;
    // The phase travels as its bare number, so the reader of state depends on the order of the
    // phase enum.
    out.state = static_cast<std::uint8_t>(s.phase);
    out.level = s.level;
    out.segments = s.segments ? s.segments->size() : 0;
    // recovered stays unset when there is no recovered dictation; otherwise it holds the rebuilt
    // text or the reason the rebuild failed, without making status itself fail.
    if (s.recovered_dictation) {
      auto rebuilt = voice::rebuild_dictation_journal(*s.recovered_dictation);
      out.recovered = rebuilt ? std::expected<std::string, std::string>(*rebuilt)
                              : std::expected<std::string, std::string>(std::unexpected(rebuilt.error()));
    }
    return out;
  }
  std::expected<Uuid, std::string> start() override {
    // The empty list means no vocabulary hints are passed.
    auto token = audio::start_recording(service_, owner_, audio::capture_time_now(), std::vector<std::string>{});
    if (!token) return std::unexpected(token.error().message);
    return *token;
  }
  void request_stop() override { (void)audio::request_recording_stop(*service_->core(), owner_); }
  std::optional<std::string> retain(const Uuid& draft, std::uint64_t revision, const std::string& text) override {
    auto retained = voice::retain_dictation_draft(*service_, owner_, draft, revision, text);
    if (!retained) return retained.error().message;
    return std::nullopt;
  }
  std::optional<std::string> stop(std::chrono::steady_clock::time_point deadline) override {
    auto s = audio::recording_status(*service_->core());
    // Stopping when nothing is active counts as success, so callers need not check first.
    if (!audio::is_active(s.phase)) return std::nullopt;
    auto stopped = audio::stop_recording(service_, owner_, deadline);
    if (!stopped) return stopped.error().message;
    return std::nullopt;
  }
  // The handle is type-erased: a caller can keep it alive without knowing the audio types.
  std::shared_ptr<void> hold() override { return audio::microphone_handle(*service_->core()); }
  std::optional<std::string> clear_audio() override {
    auto s = audio::recording_status(*service_->core());
    // With no segments there is nothing to discard, which is success too. Otherwise exactly the
    // segments seen in this snapshot are named for removal.
    if (!s.segments || s.segments->empty()) return std::nullopt;
    auto cleared = voice::discard_retained_audio(*service_, owner_, *s.segments);
    if (!cleared) return cleared.error().message;
    return std::nullopt;
  }
  std::optional<std::string> recover() override {
    auto recovered = voice::recover_recording_drafts(*service_);
    if (!recovered) return recovered.error().message;
    return std::nullopt;
  }

 private:
  audio::SharedMicrophoneService service_;
  Uuid owner_;
};

}  // namespace

Uuid pane_owner() {
  Uuid::Bytes bytes{};
  // The copy takes at most the id's size; a shorter tag would leave the remaining bytes zero. No
  // randomness is involved, so separate calls give equal ids and a session can recognise its own
  // recordings.
  std::copy_n(kOwnerTag.begin(), std::min(bytes.size(), kOwnerTag.size()), bytes.begin());
  return Uuid(bytes);
}

std::shared_ptr<PaneMicrophone> voice_pane_microphone(std::filesystem::path recordings) {
  return std::make_shared<VoicePaneMicrophone>(std::move(recordings));
}

}  // namespace halvo::transient_dictation
