#pragma once
// The live transcript of one dictation, shared by the capture session, the speech worker, the
// dictation recovery and the views. One mutex guards it all.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "foundation/uuid/uuid.h"

namespace halvo::speech {

// The capture session's phases that the speech service reads or sets.
inline constexpr std::uint8_t kPhaseStarting = 1;
inline constexpr std::uint8_t kPhaseOpening = 2;
inline constexpr std::uint8_t kPhaseRecording = 3;
inline constexpr std::uint8_t kPhaseStopping = 4;
inline constexpr std::uint8_t kPhaseInterrupted = 6;

struct LiveTranscript {
  bool has_pending = false;
  double pending_start = 0;  // seconds from the stream's start
  std::string pending;
  std::string committed;
  std::string render() const;
};

struct SpeechState {
  std::mutex lock;
  LiveTranscript transcript;
  std::optional<std::string> error;
  std::shared_ptr<const std::string> text = std::make_shared<const std::string>();
  std::uint64_t revision = 0;
  std::uint64_t speech_revision = 0;
  std::optional<Uuid> owner;
  std::optional<Uuid> token;
  std::uint8_t phase = 0;
};

struct SpeechSnapshot {
  std::optional<std::string> error;
  std::shared_ptr<const std::string> text;
  std::uint64_t revision = 0;
  std::uint64_t speech_revision = 0;
  std::optional<Uuid> owner;
  std::optional<Uuid> token;
  std::uint8_t phase = 0;
};

SpeechSnapshot snapshot_speech_state(SpeechState& state);
// Caller holds the lock.
void publish_transcript(SpeechState& state);
void finish_speech_state(SpeechState& state);
void fail_speech_state(SpeechState& state, std::uint8_t phase, std::string message);

}  // namespace halvo::speech
